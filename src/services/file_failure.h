#pragma once

// Why a file could not be read or written, told to the user in Chinese (GBK). The path is looked at as it is
// now; `error` (the errno the failed call left) tells what the path alone does not. An error without a text
// of its own reads "系统错误 N", never the system's English text.

#include <string>
#include <string_view>

namespace quillop::services {

std::string writeFailureReason(std::string_view gbkPath, int error);
std::string readFailureReason(std::string_view gbkPath, int error);
// The reason for a failed write told by its error number alone.
std::string writeErrorReason(int error);

} // namespace quillop::services
