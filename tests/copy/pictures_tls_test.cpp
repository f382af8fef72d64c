/*
 * Runs description picture downloads against a sandbox server with a TLS port, using a fixture
 * that stands on its own. Each test writes addresses into the record's description, runs the
 * download, and then compares the rewritten description with the saved files or the log. The
 * covered cases are https and schemeless addresses, an empty answer, the Taobao host filter and an
 * expired certificate. The certificate file ties the parts together: the sandbox receives its path
 * at start, and the client finds it through SSL_CERT_FILE.
 */
#include "copy/pictures.h"
#include "services/file_io.h"
#include "services/md5.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/worker_harness.h"

#include <gtest/gtest.h>

using namespace quillop;
using quillop::testing::g;
using quillop::testing::SandboxProcess;
using quillop::testing::TempDir;
using quillop::testing::u;

namespace {

// Description pictures as pages written today give them: https, or without a scheme.
class SecurePictureTest : public ::testing::Test, public quillop::testing::WorkerHarness {
protected:
    // Extra arguments shape the server for derived fixtures. The sandbox starts before this body
    // runs, but the variable is set before any test downloads, so the client finds the authority
    // in time.
    explicit SecurePictureTest(std::vector<std::string> sandboxArguments = {})
        : WorkerHarness(4), sandbox(withAuthority(std::move(sandboxArguments))) {
        environment.set("SSL_CERT_FILE", dir.file("authority.pem"));
        setPictureFolder(dir.path() + "/pictures");
        services::makeFolder(dir.path() + "/pictures");
        record.title = g("测试宝贝");
        record.itemId = "1001";
    }

    // Adds the authority file after the caller's own arguments, so every fixture built on this one
    // has a certificate file to trust.
    std::vector<std::string> withAuthority(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--tls-authority-file", dir.file("authority.pem")});
        return arguments;
    }
    std::string imageTag(const std::string& address) {
        return "<p><IMG align=\"\"absmiddle\"\" src=\"\"" + address + "\"\"></p>";
    }
    // Tests read this after the download, so the title must stay as the constructor set it for the
    // paths to match.
    std::string folder() { return dir.path() + "/pictures/" + u(copy::descriptionFolderName(record.title)); }
    // The file a picture is saved to: named after its address less the scheme, whichever scheme it has.
    std::string fileOf(const std::string& rest, const std::string& extension) {
        return folder() + "/" + services::md5LowerHex(rest).substr(8, 16) + "." + extension;
    }
    // Returns false when the run is cut short; a single picture that fails still gives true, as
    // the tests below rely on.
    bool download(int policy, bool taobaoOnly = false) {
        return copy::downloadDescriptionPictures(*context, record, copy::PictureOptions{taobaoOnly, policy, {}}, tools);
    }

    // Must stay above the sandbox, whose start arguments contain a path inside this folder.
    TempDir dir;
    quillop::testing::ScopedEnvironment environment;
    SandboxProcess sandbox;
    copy::ItemRecord record;
    copy::PictureTools tools;
};

TEST_F(SecurePictureTest, HttpsAndSchemelessPicturesAreSavedAndMadeLocal) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string png = sandbox.secureUrl("img01.taobaocdn", "/imgextra/i1/a.png");
    const std::string gif = sandbox.secureUrl("pic", "/photos/b.gif");
    const std::string plainBmp = sandbox.url("pic", "/photos/c.bmp");
    const std::string schemeless = gif.substr(6); // "//pic.localhost:PORT/photos/b.gif"
    // Three spellings of an address pass through one run: with https, with no scheme and with
    // http. The background repeats the first.
    record.desc =
        imageTag(png) + imageTag(schemeless) + imageTag(plainBmp) + "<td background=\"\"" + png + "\"\">x</td>";
    ASSERT_TRUE(download(1));

    // The cut lengths differ, 8 and 7, so that each name is hashed from the host onwards.
    const std::string pngFile = fileOf(png.substr(8), "png");
    const std::string gifFile = fileOf(gif.substr(8), "gif");
    const std::string bmpFile = fileOf(plainBmp.substr(7), "bmp");
    std::string bytes;
    ASSERT_TRUE(services::readWholeFile(g(pngFile), bytes));
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    ASSERT_TRUE(services::readWholeFile(g(gifFile), bytes));
    EXPECT_EQ(bytes.substr(0, 3), "GIF");
    EXPECT_EQ(u(record.desc), imageTag("file://" + pngFile) + imageTag("file://" + gifFile) +
                                  imageTag("file://" + bmpFile) + "<td background=\"\"file://" + pngFile +
                                  "\"\">x</td>");
}

TEST_F(SecurePictureTest, ASchemelessPictureThatFailsLeavesTheAttributeAsAPlainOneWould) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    // Cutting 6 characters removes "https:" and leaves the two slashes in front of the host.
    const std::string empty = sandbox.secureUrl("pic", "/empty/photos/c.jpg").substr(6);
    record.desc = imageTag(empty);
    // Policy 2 removes the address at once, with no second download.
    ASSERT_TRUE(download(2));
    EXPECT_EQ(u(record.desc), "<p><IMG align=\"\"absmiddle\"\" src=\"\"\"\"></p>");
    EXPECT_NE(logText().find("个宝贝 描述图片 字节集为0 已经删除 1/1\r\n"), std::string::npos) << logText();
}

TEST_F(SecurePictureTest, TheTaobaoSpaceIncludesAlicdn) {
    // Replacing the fetch keeps the test off the network; these bytes start with a GIF signature,
    // so each accepted picture is stored as a gif.
    tools.fetch = [](const std::string&) { return std::string("GIF89a"); };
    record.desc = imageTag("https://img.alicdn.com/imgextra/i1/a.gif") + imageTag("//gw.alicdn.com/b.gif") +
                  imageTag("https://alicdn.com.example/c.gif") + imageTag("http://img.other.cn/d.gif");
    ASSERT_TRUE(download(3, true));
    const std::string desc = u(record.desc);
    EXPECT_EQ(desc.find("img.alicdn.com"), std::string::npos) << desc;
    EXPECT_EQ(desc.find("gw.alicdn.com"), std::string::npos) << desc;
    // A host must end in alicdn.com, not merely contain it, so this address has to survive the
    // filter.
    EXPECT_NE(desc.find("https://alicdn.com.example/c.gif"), std::string::npos) << desc;
    EXPECT_NE(desc.find("http://img.other.cn/d.gif"), std::string::npos) << desc;
}

class ExpiredPictureTest : public SecurePictureTest {
protected:
    // Only the certificate's validity is at fault here; the authority is still trusted, so the
    // logged reason must be expiry.
    ExpiredPictureTest() : SecurePictureTest({"--tls-fault", "expired"}) {}
};

TEST_F(ExpiredPictureTest, ASecureFailureIsNamedByItsHost) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string png = sandbox.secureUrl("img01.taobaocdn", "/imgextra/i1/a.png?sign=x");
    record.desc = imageTag(png);
    // Returns true although the connection failed, and the next check shows the address untouched,
    // ready for another attempt.
    ASSERT_TRUE(download(1));
    EXPECT_EQ(u(record.desc), imageTag(png));
    const std::string log = logText();
    EXPECT_NE(log.find(" 线程：1  安全连接失败：证书已过期 img01.taobaocdn.localhost\r\n"), std::string::npos) << log;
    // The query was part of the requested address, so its absence shows that the log line is built
    // from the host alone.
    EXPECT_EQ(log.find("sign=x"), std::string::npos) << log;
}

} // namespace
