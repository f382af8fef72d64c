// The profile file over arbitrary file texts. The first bytes choose a section, a key and a value to write; the
// rest is the file. A read after the write gives the value, every other key reads as before, and every byte
// outside the key's line is kept.

#include "fuzz_support.h"
#include "services/profile_file.h"

#include <array>
#include <string>
#include <string_view>

using quillop::fuzz::check;
using quillop::services::profileValue;
using quillop::services::withProfileValue;

namespace {

constexpr std::array<std::string_view, 4> kSections{"S", "s", "T", "OPTIONS"};
constexpr std::array<std::string_view, 5> kKeys{"k", "K", "b", "path", "x y"};

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::string_view section = kSections[data[0] % kSections.size()];
    const std::string_view key = kKeys[data[1] % kKeys.size()];
    // A value the profile functions keep as written: no line break, no blank at either end.
    std::string value;
    for (std::size_t i = 0; i < data[2] % 8; ++i) {
        value += static_cast<char>('a' + (data[2] + i) % 26);
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    const std::string written = withProfileValue(text, section, key, value);
    const auto read = profileValue(written, section, key);
    check(read.has_value() && *read == value);

    for (std::string_view otherSection : kSections) {
        for (std::string_view otherKey : kKeys) {
            if (sameName(otherSection, section) && sameName(otherKey, key)) {
                continue;
            }
            check(profileValue(text, otherSection, otherKey) == profileValue(written, otherSection, otherKey));
        }
    }
    // Every byte of the file outside the key's one line is kept: what the write took out of the file is at most
    // a part of one line, and nothing when the key was not there.
    std::size_t prefix = 0;
    while (prefix < text.size() && prefix < written.size() && text[prefix] == written[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < text.size() - prefix && suffix < written.size() - prefix &&
           text[text.size() - 1 - suffix] == written[written.size() - 1 - suffix]) {
        ++suffix;
    }
    std::string_view removed = text.substr(prefix, text.size() - prefix - suffix);
    if (!profileValue(text, section, key)) {
        check(removed.empty());
    }
    if (removed.ends_with("\r\n")) {
        removed.remove_suffix(2);
    } else if (removed.ends_with("\n") || removed.ends_with("\r")) {
        removed.remove_suffix(1);
    }
    check(removed.find_first_of("\r\n") == std::string_view::npos);

    // A second write of the same key changes nothing more.
    check(withProfileValue(written, section, key, value) == written);
    return 0;
}
