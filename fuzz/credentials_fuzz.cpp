// The credentials document over arbitrary bytes: one entry per child element of the root, each with the
// attributes it holds. A document written from plain keys and secrets reads back as written.

#include "app/credential_list.h"
#include "fuzz_support.h"
#include "services/xml_document.h"

#include <string>
#include <string_view>

using quillop::fuzz::check;

namespace {

std::string plainText(std::string_view piece) {
    std::string out;
    for (char c : piece) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = quillop::app::readCredentialList(bytes);
    quillop::services::XmlDocument document;
    document.Load(bytes);
    const std::int32_t children = document.ChildCount("@1");
    check(entries.size() == static_cast<std::size_t>(children < 0 ? 0 : children));

    // The same pieces as a well-formed document of plain keys and secrets.
    const auto pieces = quillop::fuzz::splitInput(bytes, '\n');
    std::string written = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<apps>\r\n";
    std::vector<std::pair<std::string, std::string>> expected;
    for (std::size_t i = 0; i + 1 < pieces.size() && expected.size() < 20; i += 2) {
        expected.emplace_back(plainText(pieces[i]), plainText(pieces[i + 1]));
        written +=
            "  <app appkey=\"" + expected.back().first + "\" appsecret=\"" + expected.back().second + "\" />\r\n";
    }
    written += "</apps>\r\n";
    const auto read = quillop::app::readCredentialList(written);
    check(read.size() == expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        check(read[i].appKey == expected[i].first && read[i].appSecret == expected[i].second);
    }
    return 0;
}
