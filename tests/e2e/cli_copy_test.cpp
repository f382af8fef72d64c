// quillop-cli copy as a user runs it, against the sandbox.

#include "services/file_io.h"
#include "shell/run_journal.h"
#include "support/child_process.h"
#include "support/csv_reader.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

// The first `count` lines of a list file.
std::string firstLines(const std::string& text, int count) {
    // end stays just past the last CR LF found, so whole rows are returned with their line ends.
    // For "a\r\nb\r\nc\r\n" and a count of 2 it goes 0, 3, 6 and the first six bytes come back; a
    // count of 0 gives an empty string.
    std::size_t end = 0;
    for (int i = 0; i < count && end != std::string::npos; ++i) {
        end = text.find("\r\n", end);
        if (end != std::string::npos) {
            end += 2;
        }
    }
    // With fewer line ends than count, end is npos here and substr returns the whole text.
    return text.substr(0, end);
}

// Compares raw bytes, so a Chinese column name has to be passed in GBK, as the file holds it.
// Callers must rule out -1 before casting the result to size_t, where it would become a huge
// index.
int fieldIndex(const CsvRecord& header, const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i].text == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class CliCopyTest : public ::testing::Test {
protected:
    // A run directory pointing at a sandbox started with `arguments`, and a list of `items` catalog items.
    void prepare(std::vector<std::string> arguments, int items, const std::string& settings) {
        // The sandbox writes the full catalog to catalog.txt, so it has to be running before the
        // list is cut from that file. hosts.ini takes its contents from the running sandbox too.
        arguments.push_back("--list-file");
        arguments.push_back(dir.file("catalog.txt"));
        sandbox = std::make_unique<SandboxProcess>(arguments);
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        fs::create_directories(dir.file("run/options"));
        std::ofstream(dir.file("run/options/hosts.ini")) << sandbox->hostSettings();
        std::ofstream(dir.file("run/options/options.ini")) << settings;
        std::ofstream(dir.file("list.txt")) << firstLines(readFile(dir.file("catalog.txt")), items);
    }
    std::vector<std::string> copyArguments() {
        return {"copy",      "--list",       dir.file("list.txt"), "--save", dir.file("run/items.csv"),
                "--run-dir", dir.file("run")};
    }

    // Declared before the sandbox, so it is destroyed after it: the folder with the sandbox's list
    // file outlives the process object.
    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
};

// \xD5\xE6 spells GBK bytes in a UTF-8 source. A hex escape takes as many hex digits as follow, so
// it ends here at the backslash of \r; a digit or a letter from a to f straight after it would be
// swallowed.
std::string settingsText(int layout) {
    // "真" in GBK: description pictures on, the retry policy.
    return "[DL_PIC]\r\ndownload=\xD5\xE6\r\nfall=3\r\n[SAVE]\r\ntype=" + std::to_string(layout) + "\r\n";
}

class CliCopyLayoutTest : public CliCopyTest, public ::testing::WithParamInterface<int> {};

// Joins three sources: the picture names in the import file, the files saved under run/items, and
// the bodies the sandbox serves for the addresses in its request log. A picture passes if its
// saved bytes equal one of those bodies; which address it came from is not compared.
TEST_P(CliCopyLayoutTest, CopiesTwentyItemsIntoTheImportFileWithTheirPictures) {
    const int layout = GetParam();
    prepare({}, 20, settingsText(layout));
    const ProcessResult r = runProcess(cliProgram(), copyArguments());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("复制已经完成：\n下载总数： 20\n成功下载： 20\n下载失败： 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // Where everything went is said on stderr; stdout stays the log's.
    EXPECT_NE(r.err.find("quillop-cli: import file: " + dir.file("run/items.csv") +
                         "\nquillop-cli: pictures: " + dir.file("run/items") + "/\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("quillop-cli:"), std::string::npos);

    const auto records = readCsv(readFile(dir.file("run/items.csv")));
    // Layout 4 has one header line, which holds the column names; layout 5 has three, with the
    // names in the second. Twenty items therefore give 21 or 23 records.
    const std::size_t headerLines = layout == 4 ? 1 : 3;
    ASSERT_EQ(records.size(), headerLines + 20);
    const CsvRecord& header = records[layout == 4 ? 0 : 1];
    const int pictureColumn = fieldIndex(header, layout == 4 ? g("新图片") : "picture");
    const int descriptionColumn = fieldIndex(header, layout == 4 ? g("宝贝描述") : "description");
    ASSERT_GE(pictureColumn, 0);
    ASSERT_GE(descriptionColumn, 0);

    // What the sandbox served for every picture the run asked for (its answers do not change between asks).
    std::set<std::string> servedPictures;
    std::istringstream log(sandbox->requestLog());
    // The log was copied into the stream before the loop, so fetching the pictures again in the
    // loop body does not lengthen what is being read. A log line starts with host, method and
    // target, separated by tabs.
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        std::string host, method, target;
        std::getline(fields, host, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, target, '\t');
        if (host == "pic" || host.find("taobaocdn") != std::string::npos) {
            // An empty answer enters the set as an empty string, which is what lets a saved file
            // of zero bytes pass the checks below.
            servedPictures.insert(loopbackRequest(sandbox->url(host, target)).body);
        }
    }
    ASSERT_FALSE(servedPictures.empty());

    int localDescriptionPictures = 0;
    for (std::size_t i = headerLines; i < records.size(); ++i) {
        const CsvRecord& rec = records[i];
        ASSERT_EQ(rec.size(), layout == 4 ? 46u : 44u) << i;
        EXPECT_FALSE(rec[0].text.empty());
        // Every picture entry names a file the run saved, holding exactly what the sandbox served (nothing for an
        // empty answer).
        const std::string entries = rec[static_cast<std::size_t>(pictureColumn)].text;
        // The group catches the 32 hex digits that, with .tbi added, name the saved file. After
        // them an entry may go on with 1:0: and then |; at once, since [^|]* may be empty, or
        // carry an address in between.
        std::regex entry("([0-9a-f]{32}):[0-9:]*[^|]*\\|;");
        int count = 0;
        for (std::sregex_iterator it(entries.begin(), entries.end(), entry), end; it != end; ++it, ++count) {
            const std::string file = dir.file("run/items/" + (*it)[1].str() + ".tbi");
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_TRUE(servedPictures.count(readFile(file))) << file;
        }
        // Without a match the loop body does not run and checks nothing, so a record without a
        // picture entry has to fail here.
        EXPECT_GT(count, 0) << i;
        // Description pictures point at files in the item's folder.
        const std::string description = u(rec[static_cast<std::size_t>(descriptionColumn)].text);
        std::regex local("file://(" + dir.path() + "/run/items/[^\"]+)\"");
        for (std::sregex_iterator it(description.begin(), description.end(), local), end; it != end; ++it) {
            const std::string file = (*it)[1].str();
            // The path is UTF-8 at this point: the standard library gets it through u8path, while
            // readWholeFile is handed the same path converted to GBK.
            ASSERT_TRUE(fs::exists(fs::u8path(file))) << file;
            std::string bytes;
            EXPECT_TRUE(quillop::services::readWholeFile(g(file), bytes)) << file;
            EXPECT_TRUE(servedPictures.count(bytes)) << file;
            ++localDescriptionPictures;
        }
    }
    // The total over twenty items has to exceed 20, so there is more than one description picture
    // per item on average; a single item may have none.
    EXPECT_GT(localDescriptionPictures, 20);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliCopyLayoutTest, ::testing::Values(4, 5),
                         [](const auto& info) { return "layout" + std::to_string(info.param); });

// The latency of 150 ms stretches the run, so that the signal arrives before the write stage. Two
// results are told apart: the import file, which must not appear, and pictures already on disk,
// which must stay.
TEST_F(CliCopyTest, SigintStopsTheRunWithoutAnImportFileButKeepsSavedPictures) {
    prepare({"--latency-ms", "150"}, 20, settingsText(5));
    ChildProcess child(cliProgram(), copyArguments());
    ASSERT_TRUE(child.waitForOutput("张 宝贝主图数据")) << "no picture was being downloaded";
    // The return value is not checked. The wait lets a download be reported as finished before the
    // signal; whether a picture was really saved is settled by the last check.
    child.waitForOutput("下载完毕 第：");
    child.signal(SIGINT);
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("run/items.csv")));
    EXPECT_EQ(r.out.find("复制已经完成："), std::string::npos);
    // The log announces the write with this text. Its absence shows that the write stage was not
    // entered, which a missing file alone would not tell from a failed write.
    EXPECT_EQ(r.out.find("正在写文件"), std::string::npos);
    bool anyPicture = false;
    for (const auto& e : fs::directory_iterator(dir.file("run/items"))) {
        anyPicture = anyPicture || e.path().extension() == ".tbi";
    }
    EXPECT_TRUE(anyPicture);
}

TEST_F(CliCopyTest, EmptyDescriptionPicturesFollowThePolicyThroughTheWholeChain) {
    // The catalog's third item has an empty answer for its first description picture.
    prepare({}, 3, settingsText(5));
    struct Case {
        const char* fall;
        bool addressKept;
        const char* line;
    };
    // Policy 1 leaves the address in the description, 2 removes it at once, and 3 asks again first
    // and removes it when the retry brings nothing either.
    const Case cases[] = {{"1", true, nullptr},
                          {"2", false, "个宝贝 描述图片 字节集为0 已经删除 1/"},
                          {"3", false, "个宝贝 描述图片 字节集为0 重新下载失败===已经删除图片 1/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fall);
        // Opening truncates the file, so each pass starts from its own policy while list, sandbox
        // and run folder stay the same.
        std::ofstream(dir.file("run/options/options.ini"))
            << "[DL_PIC]\r\ndownload=\xD5\xE6\r\nfall=" << c.fall << "\r\n[SAVE]\r\ntype=5\r\n";
        const ProcessResult r = runProcess(cliProgram(), copyArguments());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string importFile = u(readFile(dir.file("run/items.csv")));
        EXPECT_EQ(importFile.find("/empty/imgextra/") != std::string::npos, c.addressKept);
        if (c.line != nullptr) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        // The conversion to std::string makes this a comparison of text; == on two const char*
        // would compare addresses. Policy 3 has two log lines, and the table holds the final one.
        if (std::string(c.fall) == "3") {
            EXPECT_NE(r.out.find("个宝贝 描述图片 字节集为0 正在重新下载 1/"), std::string::npos) << r.out;
        }
    }
}

TEST_F(CliCopyTest, AStopDuringStartUpKeepsTheRunFromStarting) {
    // A slow vendor service holds start-up in the credentials download while the signal comes.
    prepare({"--latency-ms", "1500"}, 5, settingsText(5));
    ChildProcess child(cliProgram(), copyArguments());
    // The text appears on stderr when loading starts, and each answer takes 1.5 seconds, so the
    // signal falls inside start-up, before a first download line can reach stdout.
    ASSERT_TRUE(child.waitForError("正在加载预定信息--"));
    child.signal(SIGINT);
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.find("开始下载"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("stopped; no import file was written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("run/items.csv")));
}

TEST_F(CliCopyTest, AFailingFirstCredentialIsRotatedPastAndEveryItemIsCopied) {
    // One credential per line, key and secret parted by a space. k1 stands first and is made to
    // fail by --fail, so the run has to move on to the next one.
    std::ofstream(dir.file("credentials.txt")) << "k1 s1\nk2 s2\nk3 s3\n";
    prepare({"--credentials", dir.file("credentials.txt"), "--fail", "k1:always"}, 6, settingsText(5));
    const ProcessResult r = runProcess(cliProgram(), copyArguments());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  通过当前App参数调用'淘宝官方接口'失败！正在尝试下一组App\n"), std::string::npos);
    EXPECT_NE(r.out.find("成功下载： 6\n"), std::string::npos) << r.out;
    EXPECT_EQ(readCsv(readFile(dir.file("run/items.csv"))).size(), 3u + 6u);
}

TEST_F(CliCopyTest, AnItemThePlatformRefusesAndARowWithoutIdEndAndTheRunKeepsTheRest) {
    prepare({}, 4, settingsText(5));
    // Rows 2 and 4: an id the sandbox does not know (every credential's answer is an "isv." error), and none.
    const std::string good = readFile(dir.file("list.txt"));
    std::vector<std::string> goodRows;
    for (std::size_t at = 0, end; (end = good.find("\r\n", at)) != std::string::npos; at = end + 2) {
        goodRows.push_back(good.substr(at, end - at + 2));
    }
    ASSERT_EQ(goodRows.size(), 4u);
    // The list becomes six rows: good, unknown id, good, blank id, good, good. A row is name, id,
    // price and address, parted by ||. Good rows follow both bad ones, so the run has to go on
    // past them.
    std::ofstream(dir.file("list.txt"), std::ios::binary)
        << goodRows[0] << "gone||123||9.90||http://item.localhost/item.htm?id=123\r\n"
        << goodRows[1] << "noid||  ||9.90||http://item.localhost/item.htm?id=\r\n"
        << goodRows[2] << goodRows[3];

    const ProcessResult r = runProcess(cliProgram(), copyArguments());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("复制已经完成：\n下载总数： 6\n成功下载： 4\n下载失败： 2\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[^\n]*日[^ \n]* 线程：[1-5] 第：2/6 个宝贝 "
                                                    "淘宝接口拒绝：Remote service error 宝贝不存在\n")))
        << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\n[^\n]*日[^ \n]* 线程：[1-5] 第：4/6 个宝贝 没有宝贝ID，已跳过\n")))
        << r.out;
    EXPECT_EQ(r.out.find("淘宝接口忙"), std::string::npos) << r.out;
    EXPECT_EQ(readCsv(readFile(dir.file("run/items.csv"))).size(), 3u + 4u);

    std::istringstream log(sandbox->requestLog());
    int gatewayRequests = 0;
    for (std::string line; std::getline(log, line);) {
        // The row with a blank id must not reach the gateway; one request for it would push the
        // count checked below from 7 to 8.
        if (line.find("\t/router/rest?") != std::string::npos) {
            ++gatewayRequests;
            EXPECT_NE(line.find("num_iid="), std::string::npos) << line;
        }
    }
    // Four good items and one pass over the three credentials for the unknown one.
    EXPECT_EQ(gatewayRequests, 4 + 3);
}

TEST_F(CliCopyTest, UserErrorsGetOneClearLineAndTheirExitCode) {
    prepare({}, 3, settingsText(5));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 2 stands for a command line or run folder the program will not start with, 1 for a
    // well-formed command that fails at a file. In emptyBaseName the save path run/.csv has
    // nothing before its extension.
    const Case cases[] = {
        {"noCommand", {}, 2, "usage"},
        {"unknownCommand", {"paste"}, 2, "unknown command"},
        {"copyWithoutList", {"copy", "--run-dir", dir.file("run")}, 2, "--list"},
        {"unknownOption", {"copy", "--list", dir.file("list.txt"), "--fast"}, 2, "unknown option"},
        {"emptyBaseName",
         {"copy", "--list", dir.file("list.txt"), "--save", dir.file("run/.csv"), "--run-dir", dir.file("run")},
         2,
         "请检查文件名是否正确！"},
        {"missingList", {"copy", "--list", dir.file("none.txt"), "--run-dir", dir.file("run")}, 1, "none.txt"},
        {"missingRunDir", {"copy", "--list", dir.file("list.txt"), "--run-dir", dir.file("nowhere")}, 2, "nowhere"},
        {"unwritableSaveFolder",
         {"copy", "--list", dir.file("list.txt"), "--save", dir.file("run/missing/x.csv"), "--run-dir",
          dir.file("run")},
         1,
         "could not be written"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = runProcess(cliProgram(), c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST_F(CliCopyTest, AnUnwritableSavePathIsSaidInTheLogAndOnStderr) {
    prepare({}, 3, settingsText(5));
    const std::string unwritable = dir.file("run/missing/items.csv");
    const ProcessResult r = runProcess(
        cliProgram(), {"copy", "--list", dir.file("list.txt"), "--save", unwritable, "--run-dir", dir.file("run")});
    // The copy itself succeeds, with 3 of 3 items, so the exit code of 1 comes from the write
    // alone.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Where the success line would stand, without a time stamp, then the completion lines all the same.
    EXPECT_NE(r.out.find(" 正在写文件...\n 文件写失败！" + unwritable +
                         "\n复制已经完成：\n下载总数： 3\n成功下载： 3\n"
                         "下载失败： 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("文件写成功"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(unwritable + ": 文件夹不存在\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("文件写失败"), std::string::npos) << "the log line is stdout's only";
    EXPECT_FALSE(fs::exists(dir.file("run/missing")));
}

TEST_F(CliCopyTest, CtrlCOnceTheWriteHasBegunLetsItFinishAndItDecidesTheExitCode) {
    struct Case {
        const char* name;
        const char* save;
        int exitCode;
    };
    // The signal comes at the same stage in both cases; what differs is whether the target folder
    // exists. The exit code follows the outcome of the write, not the signal.
    const Case cases[] = {{"written", "run/items.csv", 0}, {"write fails", "run/missing/items.csv", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare({}, 10, settingsText(5));
        ChildProcess child(cliProgram(), {"copy", "--list", dir.file("list.txt"), "--save", dir.file(c.save),
                                          "--run-dir", dir.file("run")});
        ASSERT_TRUE(child.waitForOutput("正在写文件..."));
        child.signal(SIGINT);
        const ProcessResult r = child.wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.out.find("复制已经完成：\n下载总数： 10\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("stopped"), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(dir.file(c.save)), c.exitCode == 0);
        // prepare() builds the new sandbox before the assignment drops the old one, so without
        // this reset two of them would run side by side for a moment.
        sandbox.reset();
    }
}

TEST_F(CliCopyTest, NoCredentialsEndsBeforeAnyCopy) {
    std::ofstream(dir.file("empty.xml")) << "";
    // A credentials document of zero bytes gives the run no credential. The load error goes to
    // stderr, and stdout must stay empty, which shows that the copy log was not started.
    prepare({"--credentials-document", dir.file("empty.xml")}, 3, settingsText(5));
    const ProcessResult r = runProcess(cliProgram(), copyArguments());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("预定信息 加载失败，请重新启动--"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.file("run/items.csv")));
}

TEST_F(CliCopyTest, ARunKeepsItsConnectionsAlive) {
    prepare({}, 20, settingsText(0));
    const ProcessResult r = runProcess(cliProgram(), copyArguments());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream log(sandbox->requestLog());
    std::string line;
    long requests = 0;
    while (std::getline(log, line)) {
        ++requests;
    }
    // The count's own request and the list file's are not in the log, each on a connection of its own.
    const long connections = std::stol(loopbackRequest(sandbox->url("control", "/connections")).body);
    EXPECT_GT(requests, 100) << "the run made fewer requests than twenty items take";
    // Asks for more than three requests per connection on average. With 120 requests, 39
    // connections pass (117 < 120) and 40 do not.
    EXPECT_LT(connections * 3, requests) << connections << " connections for " << requests << " requests";
}

// The item ids the sandbox was asked for, one entry per item call.
std::multiset<std::string> itemCalls(const std::string& requestLog) {
    // A multiset, so an item asked for twice is in it twice and shows up as a difference. Log
    // lines without num_iid are skipped.
    std::multiset<std::string> ids;
    std::regex id("num_iid=(\\d+)");
    std::istringstream lines(requestLog);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, id)) {
            ids.insert(m[1].str());
        }
    }
    return ids;
}

// An import file's header lines and its records sorted: five workers finish items in no fixed order, and a
// main picture's file name carries the moment it was saved, so those names are masked.
std::vector<std::string> sortedRecords(const std::string& text, std::size_t headerLines) {
    auto records = readCsv(text);
    std::vector<std::string> out;
    for (const CsvRecord& r : records) {
        std::string joined;
        for (const auto& f : r) {
            // The separator keeps field borders visible: without it the fields "ab","c" and
            // "a","bc" would join to the same text.
            joined += f.text + '\x1f';
        }
        out.push_back(std::regex_replace(joined, std::regex("[0-9a-f]{32}"), "<picture>"));
    }
    // The sort starts after the header lines, so these keep their places; min() keeps the start
    // inside the vector when there are fewer records than header lines.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(std::min(headerLines, out.size())), out.end());
    return out;
}

// A complete run gives the reference file. A second run is killed midway, refused without a
// switch, then continued with --resume. The request log must show just the missing items, and the
// finished file must equal the reference apart from record order and picture names.
TEST_F(CliCopyTest, AKilledRunIsContinuedWithResumeWithoutAskingForItsJournaledItemsAgain) {
    prepare({"--items", "200", "--latency-ms", "5"}, 200, settingsText(5));
    // The uninterrupted run to compare with, moved aside (its records name the picture folder of its target).
    const ProcessResult whole = runProcess(cliProgram(), copyArguments());
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    fs::rename(dir.file("run/items.csv"), dir.file("run/whole.csv"));
    ASSERT_TRUE(fs::is_empty(dir.file("run/runs"))) << "a finished run leaves no journal";

    ChildProcess child(cliProgram(), copyArguments());
    // Rows are claimed in order by five workers: once row 156 is claimed, at least 150 are done.
    ASSERT_TRUE(child.waitForOutput("开始下载 第：156/200 个宝贝:"));
    // SIGKILL cannot be caught, so the program gets no chance to save anything on the way out.
    // Whatever the journal holds was written while the run was going.
    child.signal(SIGKILL);
    child.wait();
    EXPECT_FALSE(fs::exists(dir.file("run/items.csv")));
    std::vector<fs::path> journals(fs::directory_iterator(dir.file("run/runs")), fs::directory_iterator());
    ASSERT_EQ(journals.size(), 1u);
    quillop::shell::JournalContents journal;
    ASSERT_EQ(quillop::shell::readJournal(journals[0].string(), journal), quillop::shell::JournalReadResult::Read);
    // 156 claimed rows less at most five in progress leave 151, so the lower bound has one to
    // spare. The upper bound makes sure that something is left for --resume to do.
    ASSERT_GE(journal.entries.size(), 150u);
    ASSERT_LT(journal.entries.size(), 200u);

    // Without --resume or --fresh the run is refused, so the finished items are not thrown away by accident.
    const ProcessResult refused = runProcess(cliProgram(), copyArguments());
    EXPECT_EQ(refused.exitCode, 1);
    // The log's first lines name the unfinished run.
    EXPECT_NE(refused.out.find("有未完成的采集（已完成 " + std::to_string(journal.entries.size()) +
                               "/200 个宝贝），导入文件：" + dir.file("run/items.csv")),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.err.find("--resume"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--fresh"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::exists(journals[0]));

    // Clears what the complete and the killed run asked for, so that the log compared below holds
    // just the continued run's requests.
    ASSERT_TRUE(sandbox->resetRequestLog());
    std::vector<std::string> resume = copyArguments();
    resume.push_back("--resume");
    const ProcessResult continued = runProcess(cliProgram(), resume);
    ASSERT_EQ(continued.exitCode, 0) << continued.err;
    EXPECT_NE(continued.out.find("下载总数： 200\n"), std::string::npos) << continued.out;

    // Exactly the items the journal lacks were asked for, each once.
    std::set<std::string> journaled;
    for (const auto& e : journal.entries) {
        journaled.insert(std::to_string(e.row));
    }
    std::multiset<std::string> expected;
    const std::string list = readFile(dir.file("list.txt"));
    std::istringstream rows(list);
    // The journal names finished items by row, counted from 1, so row is raised before it is
    // looked up. The ids of the remaining rows are read from their item addresses; getline leaves
    // a CR at the line's end, which the digits pattern does not touch.
    int row = 0;
    for (std::string line; std::getline(rows, line);) {
        ++row;
        std::smatch m;
        if (!journaled.count(std::to_string(row)) && std::regex_search(line, m, std::regex("id=(\\d+)"))) {
            expected.insert(m[1].str());
        }
    }
    // A journal that named a row twice would have more entries than distinct rows, and this
    // comparison would fail.
    EXPECT_EQ(expected.size(), 200 - journal.entries.size());
    EXPECT_EQ(itemCalls(sandbox->requestLog()), expected);

    EXPECT_TRUE(sortedRecords(readFile(dir.file("run/items.csv")), 3) ==
                sortedRecords(readFile(dir.file("run/whole.csv")), 3));
    EXPECT_TRUE(fs::is_empty(dir.file("run/runs")));
}

TEST_F(CliCopyTest, FreshDiscardsAnUnfinishedRunAndCopiesEverything) {
    prepare({"--latency-ms", "100"}, 20, settingsText(5));
    ChildProcess child(cliProgram(), copyArguments());
    // Waits for a finished item, so that the stopped run leaves something a resume could use.
    ASSERT_TRUE(child.waitForOutput("个宝贝 下载完成！\n"));
    child.signal(SIGINT);
    const ProcessResult stopped = child.wait();
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_NE(stopped.err.find("--resume"), std::string::npos) << stopped.err;

    ASSERT_TRUE(sandbox->resetRequestLog());
    std::vector<std::string> fresh = copyArguments();
    fresh.push_back("--fresh");
    const ProcessResult r = runProcess(cliProgram(), fresh);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // All twenty are asked for again, including items the stopped run had finished.
    EXPECT_EQ(itemCalls(sandbox->requestLog()).size(), 20u);
    EXPECT_TRUE(fs::is_empty(dir.file("run/runs")));
}

} // namespace
