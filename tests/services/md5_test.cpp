/*
 * Checks the MD5 functions against known digests of inputs that are empty, short, longer than a
 * block, or hold zero and high bytes. A row stores only the lowercase digest, and the uppercase
 * one is derived from it, so both functions answer to one expected value.
 */
#include "services/md5.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace quillop::services {
namespace {

struct DigestCase {
    const char* name;
    // A std::string rather than a character pointer, since its length can reach past a zero byte.
    std::string input;
    std::string lowerHex;
};

class Md5Test : public ::testing::TestWithParam<DigestCase> {};

// The lambda takes an unsigned char because toupper is undefined for negative values other than
// EOF. Digits pass through unchanged.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST_P(Md5Test, GivesBothHexadecimalForms) {
    const auto& c = GetParam();
    EXPECT_EQ(md5LowerHex(c.input), c.lowerHex);
    EXPECT_EQ(md5UpperHex(c.input), upper(c.lowerHex));
}

// The 80 digits fill one block and leave 16 bytes for the next. The explicit length 3 is needed
// because a string built from the bare literal would end after the "a".
INSTANTIATE_TEST_SUITE_P(
    KnownVectors, Md5Test,
    ::testing::Values(DigestCase{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                      DigestCase{"OneLetter", "a", "0cc175b9c0f1b6a831c399e269772661"},
                      DigestCase{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                      DigestCase{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      // Longer than one 64-byte block.
                      DigestCase{"EightyDigits",
                                 "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                 "57edf4a22be3c955ac49da2e2107b67a"},
                      // A zero byte inside must be hashed, not taken for the end.
                      DigestCase{"EmbeddedZeroByte", std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
                      // GBK bytes of 宝贝, all above 0x7F.
                      DigestCase{"HighBytes", "\xB1\xA6\xB1\xB4", "231e21ac3661871b543342eaa41bbb1e"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

} // namespace
} // namespace quillop::services
