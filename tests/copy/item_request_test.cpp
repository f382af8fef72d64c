/*
 * Pins the exact text of an item request address, of its signature and of the timestamp inside it.
 * The expected addresses are whole literals, so a change in parameter order, field list or
 * separators fails the comparison. The same address is reached once from a timestamp passed in and
 * once from a fixed clock, which ties the two ways of calling together. Signing and timestamp
 * formatting are then checked alone.
 */
#include "copy/item_request.h"
#include "support/fixed_clock.h"

#include <gtest/gtest.h>
#include <string>

namespace quillop::copy {
namespace {

const shell::AppCredential credential{"21783645", "5f07af43a37abcfc82134b5cb3b83004"};
// Goes into the address byte for byte, repeated names and trailing space included. The signatures
// cover it, so tidying the list invalidates both expected addresses.
const std::string fields =
    "prop_img.url,prop_img.properties,item_img.url,desc,title,cid,price,num,post_fee,input_str,input_pids,"
    "seller_cids,props,input_pids,input_str,property_alias,sku,outer_id,approve_status,has_discount,has_invoice,"
    "has_warranty,has_showcase,valid_thru,list_time,modified,delist_time,postage_id,location,freight_payer,"
    "post_fee,express_fee,ems_fee,has_warranty ";

// Signatures computed independently of this code base over the same bytes.
const std::string expectedUrl = "http://gw.localhost:8080/router/rest?app_key=21783645&fields=" + fields +
                                "&format=xml&method=taobao.item.get&num_iid=36549871234&sign_method=md5"
                                "&timestamp=2013-07-09 08:05:03&v=2.0&sign=C9D4905E61503DD206BD0939C54C4ACE";
const std::string expectedUrlWithoutItem = "http://gw.localhost:8080/router/rest?app_key=21783645&fields=" + fields +
                                           "&format=xml&method=taobao.item.get&sign_method=md5"
                                           "&timestamp=2013-07-09 08:05:03&v=2.0&sign=8813F88A61074C2239079BD4AEF12B2F";

TEST(ItemRequestUrl, IsSortedSignedAndUnescaped) {
    EXPECT_EQ(buildItemRequestUrl("36549871234", credential, "gw.localhost:8080", "2013-07-09 08:05:03"), expectedUrl);
}

// The call leaves out the timestamp argument, so the fixed clock must still be alive when it runs.
TEST(ItemRequestUrl, TakesTheTimeStampFromTheClock) {
    testing::FixedClock fixed(2013, 7, 9, 8, 5, 3);
    EXPECT_EQ(buildItemRequestUrl("36549871234", credential, "gw.localhost:8080"), expectedUrl);
}

// The whole num_iid pair disappears rather than staying as "num_iid=", and the signature changes
// with it.
TEST(ItemRequestUrl, EmptyItemIdIsLeftOutOfQueryAndSignature) {
    EXPECT_EQ(buildItemRequestUrl("", credential, "gw.localhost:8080", "2013-07-09 08:05:03"), expectedUrlWithoutItem);
}

TEST(ItemRequestUrl, CredentialWithoutKeyOrSecretGivesNoAddress) {
    // One missing half is enough to get the empty string.
    const shell::AppCredential incomplete[] = {{"", "secret"}, {"21783645", ""}, {"", ""}};
    for (const auto& c : incomplete) {
        EXPECT_EQ(buildItemRequestUrl("36549871234", c, "gw.localhost", "2013-07-09 08:05:03"), "")
            << "key '" << c.appKey << "' secret '" << c.appSecret << "'";
    }
}

TEST(SignParameters, SignsSecretNamesValuesSecretInGivenOrder) {
    // MD5 of "sabcs" (upper case): the secret wraps the name-value bytes.
    EXPECT_EQ(signParameters({{"a", "b"}, {"c", ""}}, "s"), "75B8B1F92F4BD5A0B30402CDA0BA6BF7");
    // Signing does not sort: "sa1b2s" and "sb2a1s" give different digests, so the order has to be
    // settled before the call.
    EXPECT_NE(signParameters({{"a", "1"}, {"b", "2"}}, "s"), signParameters({{"b", "2"}, {"a", "1"}}, "s"));
}

struct StampCase {
    const char* name;
    int year, month, day, hour, minute, second;
    const char* text;
};

class RequestTimestampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(RequestTimestampTest, PadsEveryPartButTheYear) {
    const auto& c = GetParam();
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so July 2013 is stored as 113 and 6.
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    EXPECT_EQ(requestTimestamp(local), c.text);
}

// The name field becomes the suffix of the test name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Stamps, RequestTimestampTest,
                         ::testing::Values(StampCase{"SingleDigits", 2013, 7, 7, 9, 5, 3, "2013-07-07 09:05:03"},
                                           StampCase{"DoubleDigits", 2013, 12, 31, 23, 59, 59, "2013-12-31 23:59:59"},
                                           StampCase{"Midnight", 2024, 1, 1, 0, 0, 0, "2024-01-01 00:00:00"}),
                         [](const ::testing::TestParamInfo<StampCase>& info) { return info.param.name; });

} // namespace
} // namespace quillop::copy
