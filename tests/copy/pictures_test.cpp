/*
 * Checks how pictures are recognised, named, downloaded and recorded for an item. The first tests
 * call the helper functions on plain bytes; the fixture tests then run whole downloads against a
 * local sandbox server. There, addresses go into the record's description or an XML answer, the
 * download rewrites the record and saves files, and the tests compare the record, the files, the
 * worker log and the sandbox's request log. Console text and paths are written here as UTF-8,
 * while the record holds GBK, so g and u convert at each border between them.
 */
#include "copy/pictures.h"
#include "services/file_io.h"
#include "services/md5.h"
#include "support/fixed_clock.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/worker_harness.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace quillop;
using quillop::testing::g;
using quillop::testing::SandboxProcess;
using quillop::testing::TempDir;
using quillop::testing::u;

namespace {

TEST(PictureType, SignatureTableInItsOrder) {
    struct Case {
        std::string bytes;
        const char* extension;
    };
    // Rows with NUL bytes at the front pass an explicit length, since a string built from a bare
    // literal ends at the first NUL. Five bytes are needed to part "tga" from "cur": both can
    // start 00 00 02 00, and only the fifth byte, 00 or 01, decides.
    const Case cases[] = {{"\xFF\xD8\xFF\xE0", "jpg"},
                          {"<!DOCTYPE html>", "jpg"},
                          {std::string("\x00\x00\x02\x00\x00", 5), "tga"},
                          {std::string("\x00\x00\x10\x00\x00", 5), "tga"},
                          {"GIF89a", "gif"},
                          {"GIF87a", "gif"},
                          {"\x89PNG\r\n", "png"},
                          {"BM\x36", "bmp"},
                          {"\x0A\x05\x01", "pcx"},
                          {"MM\x00\x2A", "tiff"},
                          {"II*", "tiff"},
                          {std::string("\x00\x00\x01\x00\x01\x00\x20\x20", 8), "ico"},
                          {std::string("\x00\x00\x02\x00\x01\x00\x20\x20", 8), "cur"},
                          {"FORM", "iff"},
                          {"RIFF", "ani"}};
    for (const auto& c : cases) {
        EXPECT_EQ(copy::detectPictureType(c.bytes), c.extension) << c.extension;
    }
}

TEST(PictureType, AnUnrecognisedPictureIsSavedAsJpg) {
    // The literal is in two pieces because a hex escape swallows every hex digit after it, and the
    // f of "ftyp" would otherwise join \x1C.
    EXPECT_EQ(copy::detectPictureType("\x00\x00\x00\x1C"
                                      "ftypavif"),
              "jpg");
    EXPECT_EQ(copy::detectPictureType(""), "jpg");
    // The detector's own verdict still names the first ten bytes.
    EXPECT_EQ(u(copy::pictureSignatureVerdict("0123456789ABC")), "你杯具了 无法识别 特征码:30313233343536373839");
}

// Slashes and control bytes are escaped too, and small values keep their leading zero, as in %0A.
// A whole address passed through this would lose its separators.
TEST(Pictures, PercentEncodingWritesEveryByte) {
    EXPECT_EQ(copy::percentEncodeBytes(g("中")), "%D6%D0");
    EXPECT_EQ(copy::percentEncodeBytes("\x0A/"), "%0A%2F");
    EXPECT_EQ(copy::percentEncodeBytes(""), "");
}

// Title, id and time are the same in all 50 calls, so the names can differ only through something
// that changes between calls. A set drops duplicates, so one repeated name would leave fewer than
// 50.
TEST(Pictures, NamesStayUniqueWhenTheClockStandsStill) {
    quillop::testing::FixedClock clock(2013, 7, 9, 12, 0, 0);
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const std::string name = copy::nextPictureName(g("标题"), "123");
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}")));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50u);
}

// Slash and backslash would split the title into nested folders; the text around the dropped
// characters closes up.
TEST(Pictures, DescriptionFolderNameDropsSlashesAndDots) {
    EXPECT_EQ(copy::descriptionFolderName(g("新款/T恤.2013\\夏")), g("新款T恤2013夏"));
}

// Pictures downloaded from the sandbox's picture hosts into a real folder.
class PictureDownloadTest : public ::testing::Test, public quillop::testing::WorkerHarness {
protected:
    // With `tls`, the sandbox has a TLS port too (shaped by `tlsArguments`), its authority trusted through
    // SSL_CERT_FILE.
    explicit PictureDownloadTest(bool tls = false, std::vector<std::string> tlsArguments = {})
        : WorkerHarness(4), sandbox(tls ? withAuthority(std::move(tlsArguments)) : std::vector<std::string>{}) {
        // The sandbox was started in the initialiser list with this same file name, so the client
        // trusts the authority that belongs to this test's server.
        if (tls) {
            environment.set("SSL_CERT_FILE", dir.file("authority.pem"));
        }
        setPictureFolder(dir.path() + "/pictures");
        services::makeFolder(dir.path() + "/pictures");
        record.title = g("测试宝贝");
        record.itemId = "1001";
    }

    // A description as the record holds it after its clean-up: quotes doubled.
    std::string imageTag(const std::string& address) {
        // With the address removed, the two doubled quotes meet as four in a row, which the
        // failure tests look for.
        return "<p><IMG align=\"\"absmiddle\"\" src=\"\"" + address + "\"\"></p>";
    }
    // Depends on the record's current title, and converts it back from GBK to join it to the UTF-8
    // path.
    std::string folder() { return dir.path() + "/pictures/" + u(copy::descriptionFolderName(record.title)); }

    // The policy decides what happens to a picture that arrives empty: 0 and 1 keep its address, 2
    // removes it, 3 downloads again and removes it if that fails too. The empty third option means
    // that the settings stay fixed for the run.
    bool download(int policy, bool taobaoOnly = false) {
        return copy::downloadDescriptionPictures(*context, record, copy::PictureOptions{taobaoOnly, policy, {}}, tools);
    }
    // Runs while the fixture is still being constructed and reads dir, so dir must already exist
    // by then.
    std::vector<std::string> withAuthority(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--tls-authority-file", dir.file("authority.pem")});
        return arguments;
    }

    // Declaration order matters here: members are built from top to bottom, and the sandbox's
    // arguments need the folder's path. Destruction runs the other way, so the sandbox goes before
    // the folder it was given.
    TempDir dir;
    quillop::testing::ScopedEnvironment environment;
    SandboxProcess sandbox;
    copy::ItemRecord record;
    // Left at its defaults, it downloads from the sandbox; a test can replace its fetch function
    // to answer without a server.
    copy::PictureTools tools;
};

TEST_F(PictureDownloadTest, SavesDescriptionPicturesAndMakesTheirAddressesLocal) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string png = sandbox.url("img01.taobaocdn", "/imgextra/i1/a.png");
    const std::string gif = sandbox.url("pic", "/photos/b.gif");
    const std::string bmp = sandbox.url("pic", "/photos/c.bmp");
    // The first picture appears twice, to show that each occurrence is rewritten, and the third
    // sits in a background attribute instead of an IMG tag.
    record.desc = imageTag(png) + imageTag(gif) + imageTag(png) + "<td background=\"\"" + bmp + "\"\">x</td>";
    ASSERT_TRUE(download(1));

    const std::string pngName = services::md5LowerHex(png.substr(7)).substr(8, 16) + ".png";
    const std::string gifName = services::md5LowerHex(gif.substr(7)).substr(8, 16) + ".gif";
    const std::string pngFile = folder() + "/" + pngName;
    const std::string gifFile = folder() + "/" + gifName;
    const std::string bmpFile = folder() + "/" + services::md5LowerHex(bmp.substr(7)).substr(8, 16) + ".bmp";
    std::string bytes;
    // The folder is named after the Chinese title, so the path is converted to GBK before the file
    // is opened.
    ASSERT_TRUE(services::readWholeFile(g(pngFile), bytes));
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    ASSERT_TRUE(services::readWholeFile(g(gifFile), bytes));
    EXPECT_EQ(bytes.substr(0, 3), "GIF");
    // Both occurrences and the background are local now, as "file://" and the absolute path.
    EXPECT_EQ(u(record.desc), imageTag("file://" + pngFile) + imageTag("file://" + gifFile) +
                                  imageTag("file://" + pngFile) + "<td background=\"\"file://" + bmpFile +
                                  "\"\">x</td>");
    const std::string log = logText();
    // The IMG tags are counted with their repeat, giving 3, while the background picture has a
    // count of its own, giving 1/1.
    EXPECT_NE(log.find(" 线程：1  正在下载第:1/1 个宝贝 描述图片 1/3\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  正在下载第:1/1 个宝贝 描述图片 1/1\r\n"), std::string::npos) << log;
}

// An empty picture does not fail the item: the download returns true under all four policies, and
// only the description and the log differ.
TEST_F(PictureDownloadTest, EmptyPicturesFollowTheFailurePolicy) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    struct Case {
        int policy;
        bool addressKept;
        const char* line;
    };
    // A null line goes with a kept address, and the loop reads the line only for removed ones.
    const Case cases[] = {{1, true, nullptr},
                          {0, true, nullptr},
                          {2, false, "个宝贝 描述图片 字节集为0 已经删除 1/1\r\n"},
                          {3, false, "个宝贝 描述图片 字节集为0 重新下载失败===已经删除图片 1/1\r\n"}};
    const std::string empty = sandbox.url("pic", "/empty/photos/c.jpg");
    for (const auto& c : cases) {
        record.desc = imageTag(empty);
        // The log keeps growing across the cases, so each one looks only at the text added after
        // this point.
        const std::size_t before = logText().size();
        ASSERT_TRUE(download(c.policy));
        const std::string log = logText().substr(before);
        if (c.addressKept) {
            EXPECT_EQ(u(record.desc), imageTag(empty)) << c.policy;
        } else {
            // The address goes; the attribute keeps its four quotes.
            EXPECT_EQ(u(record.desc), "<p><IMG align=\"\"absmiddle\"\" src=\"\"\"\"></p>") << c.policy;
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        // Policy 3 logs the retry as well as the final failure, so both messages must be present.
        if (c.policy == 3) {
            EXPECT_NE(log.find("个宝贝 描述图片 字节集为0 正在重新下载 1/1\r\n"), std::string::npos) << log;
        }
    }
}

TEST_F(PictureDownloadTest, ChineseCharactersAreSavedFromTheirPercentEncodedAddress) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    // Only the Chinese characters are expected in encoded form; the slash between the two names,
    // "01.jpg" and the query stay as they are. That sets this apart from percentEncodeBytes, which
    // would escape them too.
    const std::string address = sandbox.url("img01.taobaocdn", "/imgextra/宝贝详情/细节图01.jpg?a=1&amp;b=2");
    record.desc = g(imageTag(address));
    ASSERT_TRUE(download(3));
    // Even with two forms of the address in use, the description ends up with a local path, so the
    // replacement has to match the original spelling.
    EXPECT_EQ(u(record.desc).find("http://"), std::string::npos) << u(record.desc);
    const std::string requests = sandbox.requestLog();
    // The type is read from the address without "amp;"; the picture is saved from the address with its
    // Chinese characters as GBK percent-encodings, where "amp;" stays.
    EXPECT_NE(requests.find("%B1%A6%B1%B4%CF%EA%C7%E9/%CF%B8%BD%DA%CD%BC01.jpg?a=1&b=2"), std::string::npos)
        << requests;
    EXPECT_NE(requests.find("%B1%A6%B1%B4%CF%EA%C7%E9/%CF%B8%BD%DA%CD%BC01.jpg?a=1&amp;b=2"), std::string::npos)
        << requests;
}

// A skipped picture still counts towards the total, hence 1/2 in the log, and its tag must survive
// unchanged while the second picture is made local.
TEST_F(PictureDownloadTest, TaobaoOnlySkipsOtherHosts) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string other = sandbox.url("pic", "/photos/d.jpg");
    const std::string taobao = sandbox.url("img01.taobaocdn", "/imgextra/i1/e.jpg");
    record.desc = imageTag(other) + imageTag(taobao);
    ASSERT_TRUE(download(3, true));
    EXPECT_NE(u(record.desc).find(imageTag(other)), std::string::npos);
    EXPECT_EQ(u(record.desc).find(taobao), std::string::npos);
    EXPECT_NE(logText().find("个宝贝 描述图片 1/2  非淘宝空间图片 已跳过\r\n"), std::string::npos) << logText();
}

TEST_F(PictureDownloadTest, SettingsChangedDuringAnItemTakeEffectAtTheNextPicture) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string first = sandbox.url("pic", "/photos/f.jpg");
    const std::string second = sandbox.url("pic", "/photos/s.jpg");
    record.desc = imageTag(first) + imageTag(second);
    // The user ticks "只下载淘宝空间图片" while the first picture downloads.
    int asked = 0;
    copy::PictureOptions options{false, 3, {}};
    // Runs once before each picture. The counter is read before it is raised, so the first call
    // sees 0 and leaves the filter off, and the second sees 1 and turns it on. The second host is
    // outside the Taobao space, so that picture is skipped.
    options.refresh = [&](copy::PictureOptions& current) { current.taobaoSpaceOnly = asked++ > 0; };
    ASSERT_TRUE(copy::downloadDescriptionPictures(*context, record, options, tools));
    // Two pictures and two calls: the settings are neither read just once for the item nor read
    // again in between.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(u(record.desc).find(first), std::string::npos);
    EXPECT_NE(u(record.desc).find(imageTag(second)), std::string::npos);
    EXPECT_NE(logText().find("个宝贝 描述图片 2/2  非淘宝空间图片 已跳过\r\n"), std::string::npos) << logText();
}

TEST_F(PictureDownloadTest, MainAndPropertyPicturesBecomeTbiFilesAndEntries) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    // The answer lists three main pictures, the second of them empty, and one property picture
    // with its property pair.
    services::XmlDocument answer;
    const std::string xml =
        "<item_get_response><item><item_imgs><item_img><url>" + sandbox.url("pic", "/photos/1.jpg") +
        "</url></item_img><item_img><url>" + sandbox.url("pic", "/empty/photos/2.jpg") +
        "</url></item_img><item_img><url>" + sandbox.url("pic", "/photos/3.png") +
        "</url></item_img></item_imgs><prop_imgs><prop_img><url>" + sandbox.url("pic", "/photos/4.gif") +
        "</url><properties>1627207:28341</properties></prop_img></prop_imgs></item>"
        "</item_get_response>";
    ASSERT_TRUE(answer.Load(xml));
    // Both calls append to the same record field, so the order here decides the order of the
    // entries matched below.
    ASSERT_TRUE(copy::downloadMainPictures(*context, answer, record, tools));
    ASSERT_TRUE(copy::downloadPropertyPictures(*context, answer, record, tools));

    std::smatch m;
    // Each entry reads name, kind, index, properties, then "|;". Kind 0 is a main picture and 1 a
    // property picture, and the index starts again at 0 for each kind. The third main picture
    // gives "name:0:2:|;" and the property picture "name:1:0:1627207:28341|;". The empty picture
    // keeps its place at index 1, so later pictures do not move up.
    ASSERT_TRUE(std::regex_match(record.pictures, m,
                                 std::regex("([0-9a-f]{32}):0:0:\\|;([0-9a-f]{32}):0:1:\\|;([0-9a-f]{32}):0:2:\\|;"
                                            "([0-9a-f]{32}):1:0:1627207:28341\\|;")))
        << record.pictures;
    // The empty second start compares nothing, so for that picture the loop only proves that a
    // readable file was written.
    const char* expectedStarts[] = {"\xFF\xD8", "", "\x89PNG", "GIF"};
    for (int i = 0; i < 4; ++i) {
        std::string bytes;
        // Group 0 is the whole match, so picture i is in group i + 1. The groups point into
        // record.pictures, which must not change while they are in use.
        ASSERT_TRUE(services::readWholeFile(dir.path() + "/pictures/" + m[i + 1].str() + ".tbi", bytes)) << i;
        EXPECT_EQ(bytes.substr(0, std::strlen(expectedStarts[i])), expectedStarts[i]) << i;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("  开始下载 第：1/1  个宝贝   宝贝主图数据！\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  正在下载 第：3/3  张 宝贝主图数据... \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  下载完毕 第：1/1  个宝贝   销售属性图片数据！\r\n"), std::string::npos) << log;
}

TEST_F(PictureDownloadTest, AStoppedRunDownloadsNoMore) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    record.desc = imageTag(sandbox.url("pic", "/photos/1.jpg"));
    // The stop comes before the download starts, so the call must return false without a single
    // request for the picture reaching the sandbox.
    stopRun();
    EXPECT_FALSE(download(3));
    EXPECT_EQ(sandbox.requestLog().find("/photos/1.jpg"), std::string::npos);
}

// Description pictures as pages written today give them: https, or without a scheme.
class SecurePictureTest : public PictureDownloadTest {
protected:
    // The plain port stays available beside the TLS one, so a test can mix both kinds of address.
    SecurePictureTest() : PictureDownloadTest(true) {}
    // The file a picture is saved to: named after its address less the scheme, whichever scheme it has.
    std::string fileOf(const std::string& rest, const std::string& extension) {
        return folder() + "/" + services::md5LowerHex(rest).substr(8, 16) + "." + extension;
    }
};

TEST_F(SecurePictureTest, HttpsAndSchemelessPicturesAreSavedAndMadeLocal) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string png = sandbox.secureUrl("img01.taobaocdn", "/imgextra/i1/a.png");
    const std::string gif = sandbox.secureUrl("pic", "/photos/b.gif");
    const std::string plainBmp = sandbox.url("pic", "/photos/c.bmp");
    const std::string schemeless = gif.substr(6); // "//pic.localhost:PORT/photos/b.gif"
    // The https picture is used in a tag and in a background, and both must end up pointing to the
    // same file.
    record.desc =
        imageTag(png) + imageTag(schemeless) + imageTag(plainBmp) + "<td background=\"\"" + png + "\"\">x</td>";
    ASSERT_TRUE(download(1));

    const std::string pngFile = fileOf(png.substr(8), "png");
    // The tag held the address without a scheme, yet the name is computed from the host onwards,
    // so the leading "//" is not hashed either.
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
    const std::string empty = sandbox.secureUrl("pic", "/empty/photos/c.jpg").substr(6);
    record.desc = imageTag(empty);
    ASSERT_TRUE(download(2));
    // The two leading slashes must go with the rest of the address, or "//" would remain between
    // the quotes.
    EXPECT_EQ(u(record.desc), "<p><IMG align=\"\"absmiddle\"\" src=\"\"\"\"></p>");
    EXPECT_NE(logText().find("个宝贝 描述图片 字节集为0 已经删除 1/1\r\n"), std::string::npos) << logText();
}

TEST_F(SecurePictureTest, TheTaobaoSpaceIncludesAlicdn) {
    // Each address gets the same GIF bytes without a connection, so the outcome depends on the
    // host filter alone and the sandbox need not be running.
    tools.fetch = [](const std::string&) { return std::string("GIF89a"); };
    // The first two hosts end in alicdn.com and count as Taobao space. The third only contains
    // that text before another ending, and the fourth shares just the "img." prefix, so both are
    // skipped.
    record.desc = imageTag("https://img.alicdn.com/imgextra/i1/a.gif") + imageTag("//gw.alicdn.com/b.gif") +
                  imageTag("https://alicdn.com.example/c.gif") + imageTag("http://img.other.cn/d.gif");
    ASSERT_TRUE(download(3, true));
    const std::string desc = u(record.desc);
    EXPECT_EQ(desc.find("img.alicdn.com"), std::string::npos) << desc;
    EXPECT_EQ(desc.find("gw.alicdn.com"), std::string::npos) << desc;
    EXPECT_NE(desc.find("https://alicdn.com.example/c.gif"), std::string::npos) << desc;
    EXPECT_NE(desc.find("http://img.other.cn/d.gif"), std::string::npos) << desc;
}

class ExpiredPictureTest : public PictureDownloadTest {
protected:
    // The sandbox presents an expired certificate, so connections fail although its authority is
    // trusted.
    ExpiredPictureTest() : PictureDownloadTest(true, {"--tls-fault", "expired"}) {}
};

TEST_F(ExpiredPictureTest, ASecureFailureIsNamedByItsHost) {
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    const std::string png = sandbox.secureUrl("img01.taobaocdn", "/imgextra/i1/a.png?sign=x");
    record.desc = imageTag(png);
    // A failed secure connection is handled like an empty picture: under policy 1 the address
    // stays and the item still succeeds.
    ASSERT_TRUE(download(1));
    EXPECT_EQ(u(record.desc), imageTag(png));
    const std::string log = logText();
    EXPECT_NE(log.find(" 线程：1  安全连接失败：证书已过期 img01.taobaocdn.localhost\r\n"), std::string::npos) << log;
    // The message carries the host without port, path or query, so values in the query must not
    // reach the log.
    EXPECT_EQ(log.find("sign=x"), std::string::npos) << log;
}

} // namespace
