#pragma once

// MD5 digests of byte strings, in the two written forms the system uses: upper-case hexadecimal for request
// signatures, lower-case for picture names.

#include <string>
#include <string_view>

namespace quillop::services {

// 32 upper-case hexadecimal digits; empty only if the digest could not be computed.
std::string md5UpperHex(std::string_view bytes);
// 32 lower-case hexadecimal digits; empty only if the digest could not be computed.
std::string md5LowerHex(std::string_view bytes);

} // namespace quillop::services
