#pragma once

// Small helpers shared by the fuzz targets: splitting one input into parts, and the checks they trap on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::fuzz {

// Ends the run with a crash the fuzzer records, whatever the build's assertion settings.
[[noreturn]] inline void fail() {
    __builtin_trap();
}

inline void check(bool condition) {
    if (!condition) {
        fail();
    }
}

// The input cut at every `separator` byte.
inline std::vector<std::string> splitInput(std::string_view bytes, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = bytes.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(bytes.substr(start));
            return parts;
        }
        parts.emplace_back(bytes.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace quillop::fuzz
