/*
 * Checks how loadHostSettings splits an address into a scheme and a host, and what it falls back
 * on. The parameterised test writes an ini file and reads it back; the other test loads a path
 * with no file and then the shipped template. A host written without a scheme gets the plain one,
 * whereas a missing file gives https defaults.
 */
#include "services/file_io.h"
#include "shell/host_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quillop::shell {
namespace {

struct HostLine {
    const char* name;
    std::string value; // as written after "itemPageHost="
    std::string scheme;
    std::string host;
};

class HostSettingSchemeTest : public ::testing::TestWithParam<HostLine> {};

TEST_P(HostSettingSchemeTest, SplitsTheSchemeOffAtLoad) {
    const HostLine& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir.file("hosts.ini");
    // The same value goes under three keys, so one case covers the splitting for each of them. The
    // scheme comes out in lower case, a port stays with the host and a closing slash is cut.
    ASSERT_TRUE(services::writeFileAtomically(path, "[HOSTS]\r\nitemPageHost=" + c.value + "\r\napiGatewayHost=" +
                                                        c.value + "\r\nmallItemPageHost=" + c.value + "\r\n"));
    const HostSettings s = loadHostSettings(path);
    EXPECT_EQ(s.itemPageScheme, c.scheme);
    EXPECT_EQ(s.itemPageHost, c.host);
    EXPECT_EQ(s.apiGatewayScheme, c.scheme);
    EXPECT_EQ(s.apiGatewayHost, c.host);
    EXPECT_EQ(s.mallItemPageScheme, c.scheme);
    EXPECT_EQ(s.mallItemPageHost, c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostSettingSchemeTest,
    ::testing::Values(HostLine{"BareHostStaysPlain", "item.localhost:8080", "http://", "item.localhost:8080"},
                      HostLine{"Https", "https://gw.api.taobao.com", "https://", "gw.api.taobao.com"},
                      HostLine{"HttpsWithPortAndSlash", "https://item.localhost:8443/", "https://",
                               "item.localhost:8443"},
                      HostLine{"SchemeInUpperCase", "HTTPS://item.x", "https://", "item.x"},
                      HostLine{"PlainSchemeGiven", "http://item.x", "http://", "item.x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostSettingsDefaults, TheMarketplaceIsReachedOverHttpsUnlessTheFileSaysOtherwise) {
    testing::TempDir dir;
    // Nothing was written to the fresh folder, so the values below are the built-in defaults.
    const HostSettings missing = loadHostSettings(dir.file("none.ini"));
    EXPECT_EQ(missing.apiGatewayScheme + missing.apiGatewayHost, "https://gw.api.taobao.com");
    EXPECT_EQ(missing.itemPageScheme + missing.itemPageHost, "https://item.taobao.com");
    EXPECT_EQ(missing.mallItemPageScheme + missing.mallItemPageHost, "https://detail.tmall.com");
    // The shop address is one whole string with its scheme and closing slash, unlike the split
    // hosts above.
    EXPECT_EQ(missing.shopAddress, "https://shop.taobao.com/");

    // The shipped template names the same hosts with their scheme.
    const HostSettings shipped = loadHostSettings(QUILLOP_TEST_DATA_DIR "/../../data/hosts.ini");
    EXPECT_EQ(shipped.itemPageScheme + shipped.itemPageHost, "https://item.taobao.com");
    EXPECT_EQ(shipped.apiGatewayScheme + shipped.apiGatewayHost, "https://gw.api.taobao.com");
    EXPECT_EQ(shipped.shopAddress, "https://shop.taobao.com/");
}

} // namespace
} // namespace quillop::shell
