// The marketplace as it is served today, over TLS only, against runs that must come out as they do over plain
// HTTP, and the addresses people copy from a browser or the phone app.

#include "services/file_io.h"
#include "support/child_process.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string replaced(std::string text, const std::regex& pattern, const std::string& with) {
    return std::regex_replace(text, pattern, with);
}

// Each test runs against a plain sandbox and then against one that plays today's marketplace on the same port
// number (as its TLS port), so that every address differs only in its scheme.
class HttpsOnlyTest : public ::testing::Test {
protected:
    void startPlain(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"--list-file", dir.file("catalog.txt")});
        sandbox = std::make_unique<SandboxProcess>(arguments);
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        port = sandbox->port();
        writeRunDirectory(sandbox->hostSettings());
    }
    void startHttpsOnly(std::vector<std::string> arguments = {}) {
        sandbox.reset();
        arguments.insert(arguments.end(), {"--https-only", "--tls-authority-file", dir.file("authority.pem"),
                                           "--list-file", dir.file("catalog.txt")});
        if (port != 0) {
            arguments.insert(arguments.end(), {"--tls-port", std::to_string(port)});
        }
        sandbox = std::make_unique<SandboxProcess>(arguments);
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        ASSERT_GT(sandbox->tlsPort(), 0);
        environment.set("SSL_CERT_FILE", dir.file("authority.pem"));
        writeRunDirectory(sandbox->secureHostSettings());
    }
    void writeRunDirectory(const std::string& hosts) {
        fs::remove_all(dir.file("run"));
        fs::create_directories(dir.file("run/options"));
        std::ofstream(dir.file("run/options/hosts.ini")) << hosts;
        // "真" in GBK: description pictures on, the retry policy, the layout with the item link.
        std::ofstream(dir.file("run/options/options.ini"))
            << "[DL_PIC]\r\ndownload=\xD5\xE6\r\nfall=3\r\n[SAVE]\r\ntype=4\r\n";
    }
    ProcessResult add(const std::string& mode, const std::string& address) {
        return runProcess(cliProgram(), {"add", "--mode", mode, "--run-dir", dir.file("run"), address});
    }
    std::string listText() { return readText(dir.file("run/list.txt")); }
    std::string readText(const std::string& path) {
        std::string text;
        quillop::services::readWholeFile(path, text);
        return text;
    }
    std::string itemId(int index) {
        const std::string line = sortedLines(readText(dir.file("catalog.txt")))[static_cast<std::size_t>(index)];
        const std::size_t at = line.find("||") + 2;
        return line.substr(at, line.find("||", at) - at);
    }

    TempDir dir;
    ScopedEnvironment environment;
    std::unique_ptr<SandboxProcess> sandbox;
    int port = 0;
};

TEST_F(HttpsOnlyTest, AShopCrawlGivesThePlainRunsRowsWithHttpsAddresses) {
    startPlain();
    const ProcessResult plain = add("shop", "http://" + sandbox->host("shop2") + "/");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string plainList = listText();

    startHttpsOnly();
    // Pasted as a browser shows it: upper-case scheme and a fragment.
    const ProcessResult secure = add("shop", "HTTPS://shop2.localhost:" + std::to_string(port) + "/#tab");
    ASSERT_EQ(secure.exitCode, 0) << secure.err << secure.out;
    const std::string secureList = listText();
    EXPECT_NE(secureList.find("||https://item.localhost:" + std::to_string(port) + "/item.htm?id="), std::string::npos)
        << secureList;
    EXPECT_EQ(sortedLines(replaced(secureList, std::regex("https://"), "http://")), sortedLines(plainList));
    EXPECT_EQ(sandbox->requestLog().find("\tshop2\tGET\t/search.htm"), std::string::npos)
        << "every page came over TLS, and the plain port only redirected";
}

TEST_F(HttpsOnlyTest, ACopyRunWritesThePlainRunsImportFileWithHttpsAddresses) {
    constexpr int items = 12;
    startPlain({"--items", std::to_string(items)});
    // The catalog is the list; both sandboxes write the same one but for the scheme of its addresses.
    const std::vector<std::string> copy{
        "copy", "--list", dir.file("catalog.txt"), "--save", dir.file("run/items.csv"), "--run-dir", dir.file("run")};
    const ProcessResult plain = runProcess(cliProgram(), copy);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string plainImport = readText(dir.file("run/items.csv"));

    startHttpsOnly({"--items", std::to_string(items)});
    const ProcessResult secure = runProcess(cliProgram(), copy);
    ASSERT_EQ(secure.exitCode, 0) << secure.err;
    EXPECT_NE(secure.out.find("成功下载： " + std::to_string(items)), std::string::npos) << secure.out;
    const std::string secureImport = readText(dir.file("run/items.csv"));

    // Main and property pictures are named after the moment they were saved; description pictures after their
    // address less its scheme, so those names must match.
    const std::regex stampName("[0-9a-f]{32}");
    EXPECT_NE(secureImport.find("https://detail.localhost:" + std::to_string(port) + "/item.htm?id="),
              std::string::npos);
    EXPECT_EQ(secureImport.find("\"\"//pic.localhost"), std::string::npos) << "schemeless pictures made local";
    // Records come in the order the workers finish them.
    const auto secureLines =
        sortedLines(replaced(replaced(secureImport, stampName, "NAME"), std::regex("https://"), "http://"));
    const auto plainLines = sortedLines(replaced(plainImport, stampName, "NAME"));
    ASSERT_EQ(secureLines.size(), plainLines.size());
    for (std::size_t i = 0; i < plainLines.size(); ++i) {
        EXPECT_EQ(secureLines[i], plainLines[i]) << "record " << i;
    }
}

TEST_F(HttpsOnlyTest, ShareTextsShortLinksAndPhoneAddressesAddTheCanonicalItemPage) {
    startHttpsOnly();
    const std::string at = ".localhost:" + std::to_string(sandbox->tlsPort());
    const std::string first = itemId(0);
    const std::string second = itemId(1);
    const std::string third = itemId(2);
    const std::string fourth = itemId(3);
    struct Case {
        std::string pasted;
        std::string id;
    };
    const Case cases[] = {
        {"【淘宝】https://m.tb" + at + "/h." + first + "?tk=Ab12 「好物」 点击链接直接打开", first},
        {"https://m.tb" + at + "/p." + second, second},
        {"https://h5.m.taobao" + at + "/awp/core/detail.htm?ft=t&id=" + third + "&spm=1", third},
        {"  复制这条信息 https://item" + at + "/item.htm?spm=a1z10.1&id=" + fourth + "&ns=1#x 打开 ", fourth},
    };
    for (const Case& c : cases) {
        const ProcessResult r = add("item", c.pasted);
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out << c.pasted;
    }
    const std::string list = listText();
    for (const Case& c : cases) {
        EXPECT_NE(list.find("||https://item" + at + "/item.htm?id=" + c.id + "\r\n"), std::string::npos) << list;
    }

    // An item page address pasted as it is stays as pasted, less blanks and the fragment.
    const std::string pasted = "https://item" + at + "/item.htm?spm=a&id=" + first + "&ns=1";
    ASSERT_EQ(add("item", "  " + pasted + "#desc ").exitCode, 0);
    EXPECT_NE(listText().find("||" + pasted + "\r\n"), std::string::npos) << listText();
}

TEST_F(HttpsOnlyTest, AnUntrustedMarketplaceIsSaidAsSuchAndAddsNothing) {
    startHttpsOnly({"--tls-fault", "expired"});
    const std::string address = "https://item.localhost:" + std::to_string(sandbox->tlsPort()) + "/item.htm?id=1";
    const ProcessResult item = add("item", address);
    EXPECT_NE(item.exitCode, 0);
    EXPECT_NE(item.out.find("  安全连接失败：证书已过期 item.localhost"), std::string::npos) << item.out;
    const ProcessResult shop = add("shop", "https://shop1.localhost:" + std::to_string(sandbox->tlsPort()) + "/");
    EXPECT_NE(shop.out.find("  安全连接失败：证书已过期 shop1.localhost"), std::string::npos) << shop.out;
    EXPECT_EQ(shop.out.find("店铺地址输入不正确"), std::string::npos) << shop.out;
}

} // namespace
