#pragma once

// Output of the headless front end: stdout carries the operation log, stderr everything else, both UTF-8.

#include "services/text.h"

#include <cstdio>
#include <string>

namespace quillop::cli {

inline void writeOut(std::FILE* stream, const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

// A GBK text for a terminal: UTF-8, with CR LF as one LF. The line ends are replaced while the text is still
// GBK: the GBK-aware search would take a UTF-8 byte before the CR for a lead byte and miss the pair.
inline std::string forTerminal(const std::string& gbk) {
    return services::gbkToUtf8(services::replaceAll(gbk, "\r\n", "\n"));
}

} // namespace quillop::cli
