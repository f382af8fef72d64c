#pragma once

#include "services/text.h"

#include <string>

namespace quillop::testing {

// Test texts are written in UTF-8; the core speaks GBK.
inline std::string g(const std::string& utf8) {
    return services::utf8ToGbk(utf8);
}
inline std::string u(const std::string& gbk) {
    return services::gbkToUtf8(gbk);
}

} // namespace quillop::testing
