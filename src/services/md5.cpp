/*
 * Computes MD5 digests through OpenSSL's EVP interface and spells them in hexadecimal; the two
 * public functions share one helper and differ in the digit table they pass it.
 */
#include "services/md5.h"

#include "services/openssl_lifetime.h"

#include <openssl/evp.h>

namespace quillop::services {

namespace {

std::string md5Hex(std::string_view bytes, const char* digits) {
    keepOpenSslUntilExit();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: the byte 0x3A gives '3' and then 'A'.
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

} // namespace

std::string md5UpperHex(std::string_view bytes) {
    return md5Hex(bytes, "0123456789ABCDEF");
}

std::string md5LowerHex(std::string_view bytes) {
    return md5Hex(bytes, "0123456789abcdef");
}

} // namespace quillop::services
