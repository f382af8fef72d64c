/*
 * Drives RunControl through started, stopped, continued and refused runs, and checks what the run
 * journal under "runs" keeps, offers and loses. The fixture replaces item work, the import file
 * writer and the question port with callbacks that record what they are given under one mutex. A
 * typical test sets a script, starts on the UI thread, waits for finished items or completions,
 * lets the workers end, and only then compares the recorded data. Order matters: a gate must be
 * opened before waiting for workers it holds, and the mutex must not be held while calling a
 * helper that locks it.
 */
#include "services/file_io.h"
#include "shell/headless_ui_thread.h"
#include "shell/run_control.h"
#include "shell/run_journal.h"
#include "support/fixed_clock.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace quillop::shell;
using quillop::testing::FixedClock;
using quillop::testing::g;
using quillop::testing::readFile;
using quillop::testing::TempDir;
using quillop::testing::u;
namespace fs = std::filesystem;

namespace {

class ScriptedWork : public ItemWork {
public:
    explicit ScriptedWork(std::function<void(WorkerContext&, const ItemListRow&)> script)
        : script_(std::move(script)) {}
    void process(WorkerContext& context, const ItemListRow& row) override { script_(context, row); }

private:
    std::function<void(WorkerContext&, const ItemListRow&)> script_;
};

// Holds items whose id is above a limit until opened.
class Gate {
public:
    // The predicate covers spurious wakeups and the case where open() came first, in which the
    // wait returns at once.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    // There is no way to close a gate again, so a test that needs to hold items a second time puts
    // a new Gate in the fixture before it starts the run.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A record holding CR and LF bytes inside, as a description can.
std::string recordOf(const std::string& id) {
    return "r" + id + "\n\"a\r\nb\"\r" + "\r\n";
}

// Fixture with ten items whose ids equal their row numbers, 1 to 10. Script, writer and question
// callbacks capture `this`, so the fixture's members have to outlive the RunControl that holds
// them.
class RunJournalTest : public ::testing::Test {
protected:
    RunJournalTest() : log(ui) {
        shared.runDirectory = dir.path();
        shared.output.savePath = dir.file("out.csv");
        control = std::make_unique<RunControl>(ui, list, log, shared);
        // Rows are recorded before the outcome is decided, so `writes` also counts failed
        // attempts. A real file appears only on success, which is what makes a later start on the
        // same path meet an existing target.
        control->setImportFileWriter([this](const std::string& rows, int, const std::string& path) {
            std::lock_guard lock(mutex);
            writes.push_back(rows);
            if (writerSucceeds) {
                std::ofstream(path) << rows;
            }
            return ImportWriteResult(writerSucceeds, writerSucceeds ? "" : "full");
        });
        control->subscribeCompletion([this](const RunFigures& f) {
            std::lock_guard lock(mutex);
            completions.push_back(f);
            completed.notify_all();
        });
        // A question with no entry in `answers` gets its own default, so a test sets only the
        // answers that must differ. Overwrite and KeepDone default to no, Continue to yes.
        control->setQuestionPort([this](const RunQuestion& q) {
            std::lock_guard lock(mutex);
            questions.push_back(q);
            auto answer = answers.find(q.kind);
            return answer == answers.end() ? q.yesIsDefault : answer->second;
        });
        ui.run([&] {
            for (int i = 1; i <= 10; ++i) {
                const std::string id = std::to_string(i);
                list.addRow({"item" + id, "1", "http://item.localhost/item.htm?id=" + id, id});
            }
        });
    }
    // Members are destroyed in reverse order of declaration, which would take the mutex, the gate
    // and the recorded vectors away before `control`. Resetting it here ends it while everything
    // its callbacks touch still exists.
    ~RunJournalTest() override { control.reset(); }

    // Every item but id 3 gives a record; items above `holdAbove` wait for the gate.
    void setScript(int holdAbove) {
        // `holdAbove` is captured by value because the factory runs after setScript has returned.
        // A limit of 0 holds all items, 4 lets items 1 to 4 through, and 100 holds none of the
        // ten.
        control->setItemWorkFactory([this, holdAbove](int) {
            return std::make_unique<ScriptedWork>([this, holdAbove](WorkerContext& c, const ItemListRow& row) {
                const int id = std::stoi(row.itemId);
                if (id > holdAbove) {
                    // The local copy keeps this gate alive while the worker waits in it, even if a
                    // test puts a new one in `gate` meanwhile.
                    std::shared_ptr<Gate> held = gate;
                    held->wait();
                }
                {
                    std::lock_guard lock(mutex);
                    processed.push_back(id);
                }
                // An item that adds no record counts as failed but still as finished, so a full
                // run gives 9 succeeded and 1 failed.
                if (id != 3) {
                    c.addImportRecord(recordOf(row.itemId));
                }
            });
        });
    }
    void start() {
        ui.run([&] { control->start(); });
    }
    // Polls on the UI thread, up to 4000 times with 2 ms between, and then returns whether or not
    // the count was reached. A shortfall shows up in the caller's later checks.
    void waitForDone(int count) {
        for (int i = 0; i < 4000 && ui.call([&] { return control->progress().finishedItems; }) < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // `count` is the total since the fixture was built, not since the last start. There is no
    // timeout, so calling this for a run that reports no completion blocks for good.
    void waitForCompletions(std::size_t count) {
        std::unique_lock lock(mutex);
        completed.wait(lock, [&] { return completions.size() >= count; });
    }
    // The directory iterator throws if "runs" does not exist, so an empty result also means the
    // folder itself is still there.
    std::vector<std::string> journals() {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.file("runs"))) {
            found.push_back(e.path().string());
        }
        return found;
    }
    // Runs four items (1 to 4), then stops with the stop question answered as given.
    void runFourThenStop(bool keep) {
        answers[RunQuestionKind::KeepDone] = keep;
        setScript(4);
        start();
        waitForDone(4);
        ui.run([&] { control->stop(); });
        gate->open();
        control->waitForWorkers();
    }

public:
    TempDir dir;
    HeadlessUiThread ui;
    ItemList list;
    OperationLog log;
    SharedState shared;
    std::unique_ptr<RunControl> control;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    std::mutex mutex;
    std::condition_variable completed;
    std::vector<RunFigures> completions;
    std::vector<std::string> writes;
    std::vector<RunQuestion> questions;
    std::map<RunQuestionKind, bool> answers;
    std::vector<int> processed;
    bool writerSucceeds = true;
};

TEST_F(RunJournalTest, AStoppedRunContinuesWithoutAskingForItsFinishedItemsAgain) {
    runFourThenStop(false);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].kind, RunQuestionKind::KeepDone);
        EXPECT_EQ(u(questions[0].text), "已停止。是否把已完成的 3 个宝贝写入导入文件？");
        EXPECT_FALSE(questions[0].yesIsDefault);
        EXPECT_TRUE(writes.empty());
        // Answering no to the stop question reports no completion at all. Tests that stop this way
        // must not wait for one.
        EXPECT_TRUE(completions.empty());
        // Items released by the gate after the stop also put their ids here, so the list is
        // emptied before the continued run is measured.
        processed.clear();
        questions.clear();
    }
    ASSERT_EQ(journals().size(), 1u);
    // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function. Four entries are expected though only three have a record: item 3 is journaled as
    // finished with none and adds an empty string.
    const std::string firstRecords = [&] {
        JournalContents contents;
        EXPECT_EQ(readJournal(journals()[0], contents), JournalReadResult::Read);
        std::string rows;
        for (const auto& e : contents.entries) {
            rows += e.record.value_or("");
        }
        EXPECT_EQ(contents.entries.size(), 4u);
        return rows;
    }();

    // The next start on the same list asks, with 是 as the default, and goes on with the six others only.
    ui.run([&] { shared.output.savePath = dir.file("other.csv"); });
    setScript(100);
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    // Taken only after waitForCompletions, which locks the same non-recursive mutex.
    std::lock_guard lock(mutex);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, RunQuestionKind::Continue);
    EXPECT_EQ(u(questions[0].text), "上次的采集没有完成（已完成 4/10 个宝贝），是否接着采集？");
    EXPECT_TRUE(questions[0].yesIsDefault);
    // Workers may finish in any order, so the ids are sorted before comparing. Item 3 is not among
    // them: a failed item is finished too and is not tried again.
    std::sort(processed.begin(), processed.end());
    EXPECT_EQ(processed, (std::vector<int>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(completions[0].totalItems, 10);
    EXPECT_EQ(completions[0].succeededItems, 9);
    EXPECT_EQ(completions[0].failedItems, 1);
    // Into the journal's target, the earlier records first; then the journal is gone.
    EXPECT_EQ(completions[0].savePath, dir.file("out.csv"));
    EXPECT_EQ(ui.call([&] { return shared.output.savePath; }), dir.file("out.csv"));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].substr(0, firstRecords.size()), firstRecords);
    // Nine records, of which the one for id 10 is a byte longer: 9 * 12 + 1 = 109.
    EXPECT_EQ(writes[0].size(), 9 * recordOf("1").size() + 1);
    EXPECT_TRUE(journals().empty());
}

// Each case stops a run after four items, changes one thing, and starts again. The Continue
// question may come only if nothing changed.
TEST_F(RunJournalTest, ContinuingIsOfferedOnlyForTheSameListAndSettings) {
    struct Case {
        const char* name;
        std::function<void(RunJournalTest&)> change;
        bool offered;
    };
    const Case cases[] = {
        {"unchanged", [](RunJournalTest&) {}, true},
        {"price rule", [](RunJournalTest& t) { t.shared.options.pricePercent = "120"; }, false},
        {"layout", [](RunJournalTest& t) { t.shared.options.importLayout = 4; }, false},
        {"replacement", [](RunJournalTest& t) { t.shared.options.replacements[1].to = "x"; }, false},
        {"mall host", [](RunJournalTest& t) { t.shared.hosts.mallItemPageHost = "m.localhost"; }, false},
        {"another list",
         [](RunJournalTest& t) {
             t.list.addRow({"item11", "1", "a", "11"});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.file("runs"));
        ui.run([&] {
            // All cases share one fixture, so settings, list and journal folder are put back
            // first. Otherwise the change of one case would carry over into the next.
            shared = SharedState();
            shared.runDirectory = dir.path();
            shared.output.savePath = dir.file("out.csv");
            list.clearList();
            for (int i = 1; i <= 10; ++i) {
                const std::string id = std::to_string(i);
                list.addRow({"item" + id, "1", "a", id});
            }
        });
        gate = std::make_shared<Gate>();
        runFourThenStop(false);
        ui.run([&] { c.change(*this); });
        {
            std::lock_guard lock(mutex);
            questions.clear();
        }
        // Answering no makes the unchanged case run from the beginning too, so all cases end in a
        // completion that can be waited for.
        answers[RunQuestionKind::Continue] = false;
        // Stays set for the later cases: each finished case leaves an out.csv, and the default no
        // would keep the next run from starting.
        answers[RunQuestionKind::Overwrite] = true;
        // Completions add up over the cases, while the stopped run adds none. In the second case
        // this is 1, and the wait is for 2.
        const std::size_t before = completions.size();
        setScript(100);
        start();
        waitForCompletions(before + 1);
        control->waitForWorkers();
        std::lock_guard lock(mutex);
        // Searches all questions, since the Overwrite question can be among them as well.
        const bool offered = std::any_of(questions.begin(), questions.end(),
                                         [](const RunQuestion& q) { return q.kind == RunQuestionKind::Continue; });
        EXPECT_EQ(offered, c.offered);
        answers.erase(RunQuestionKind::Continue);
    }
}

TEST_F(RunJournalTest, TheStopQuestionsYesWritesWhatIsDoneAndRemovesTheJournal) {
    runFourThenStop(true);
    waitForCompletions(1);
    std::lock_guard lock(mutex);
    ASSERT_EQ(writes.size(), 1u);
    // Items 1, 2 and 4 only, 3 * 12 = 36 bytes. Held items add their records after the stop, and
    // these must not reach the file. The 7 failures are item 3 and the six items not finished by
    // then.
    EXPECT_EQ(writes[0].size(), 3 * recordOf("1").size());
    EXPECT_EQ(completions[0].succeededItems, 3);
    EXPECT_EQ(completions[0].failedItems, 7);
    EXPECT_TRUE(completions[0].fileWritten);
    const std::string text = u(ui.call([&] { return log.text(); }));
    EXPECT_NE(text.find(" 已停止 成功： 3 失败：7 正在写文件...\r\n 文件写成功！\r\n"), std::string::npos) << text;
    EXPECT_TRUE(journals().empty());
}

TEST_F(RunJournalTest, TheJournalGoesAfterAGoodWriteAndStaysAfterAFailedOneUntilSaved) {
    writerSucceeds = false;
    setScript(100);
    start();
    // A completion is reported even when the write fails, so this wait returns.
    waitForCompletions(1);
    control->waitForWorkers();
    EXPECT_EQ(journals().size(), 1u);
    writerSucceeds = true;
    // The unsaved records can go to a path other than the run's target, and the journal is removed
    // all the same.
    EXPECT_TRUE(ui.call([&] { return control->saveUnsavedRecords(dir.file("elsewhere.csv")).written; }));
    EXPECT_TRUE(journals().empty());

    start();
    waitForCompletions(2);
    control->waitForWorkers();
    EXPECT_TRUE(journals().empty());
    std::lock_guard lock(mutex);
    // A Continue question here would mean that the saved run was still being offered.
    EXPECT_TRUE(questions.empty() || questions.back().kind == RunQuestionKind::Overwrite);
}

TEST_F(RunJournalTest, ATornOrGarbageJournalNeverPutsABrokenRecordInTheFile) {
    runFourThenStop(false);
    const std::string path = journals().at(0);
    const std::string whole = readFile(path);
    JournalContents contents;
    ASSERT_EQ(readJournal(path, contents), JournalReadResult::Read);
    ASSERT_EQ(contents.entries.size(), 4u);

    struct Case {
        const char* name;
        std::string text;
        JournalReadResult result;
        std::size_t entries;
    };
    // The damaged variants are all made from the bytes of one good journal with four entries, so
    // each differs from it in a single way.
    std::string flipped = whole;
    flipped[flipped.size() - 5] ^= 0x20; // inside the last record: its checksum no longer matches
    // Damage in or after the entries costs only what follows the last whole entry, while damage in
    // the head makes the whole journal unreadable. The version case swaps the first 22 bytes for a
    // line of equal length, leaving the rest as it was. The garbage literal is split because
    // "\x7fE" would be read as one longer hex escape.
    const Case cases[] = {
        {"torn last entry", whole.substr(0, whole.size() - 3), JournalReadResult::Read, 3},
        {"changed byte in the last record", flipped, JournalReadResult::Read, 3},
        {"garbage after the entries", whole + "\x01\xff garbage\n", JournalReadResult::Read, 4},
        {"garbage",
         "\x7f"
         "ELF garbage \r\n\r\n",
         JournalReadResult::Damaged, 0},
        {"newer version", "QUILLOP-RUN-JOURNAL 2\n" + whole.substr(22), JournalReadResult::Damaged, 0},
        {"head cut short", whole.substr(0, 40), JournalReadResult::Damaged, 0},
        {"empty", "", JournalReadResult::Damaged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before readJournal opens it. Binary mode keeps CR and LF as they are.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        JournalContents read;
        EXPECT_EQ(readJournal(path, read), c.result);
        EXPECT_EQ(read.entries.size(), c.entries);
        for (const auto& e : read.entries) {
            if (e.record) {
                // Rows count from 1 and match the item ids in this list, so the row number alone
                // gives the expected record.
                EXPECT_EQ(*e.record, recordOf(std::to_string(e.row)));
            }
        }
    }

    // A damaged journal is said and run over afresh.
    {
        std::lock_guard lock(mutex);
        questions.clear();
        processed.clear();
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "garbage";
    setScript(100);
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    EXPECT_NE(u(ui.call([&] { return log.text(); })).find("  采集记录文件已损坏，不能接着采集：" + path + "\r\n"),
              std::string::npos);
    std::lock_guard lock(mutex);
    // All ten, including the four finished before the stop, since nothing could be taken over from
    // the damaged journal.
    EXPECT_EQ(processed.size(), 10u);
}

TEST_F(RunJournalTest, TheExitQuestionDuringARunSaysWhetherFinishedItemsAreKept) {
    EXPECT_FALSE(ui.call([&] { return control->exitQuestion(); }).has_value());
    for (const bool journaled : {true, false}) {
        SCOPED_TRACE(journaled ? "journal" : "no journal");
        fs::remove_all(dir.file("runs"));
        if (!journaled) {
            // A plain file with the folder's name makes creating the journal fail. The run must go
            // on without one, and the exit question must then promise nothing about finished
            // items.
            std::ofstream(dir.file("runs")) << "a file where the folder would go";
        }
        // The previous pass left its gate open. With a new one and a limit of 0 all items wait, so
        // the run is still going when the exit question is asked.
        gate = std::make_shared<Gate>();
        setScript(0);
        start();
        auto question = ui.call([&] { return control->exitQuestion(); });
        ASSERT_TRUE(question.has_value());
        EXPECT_EQ(u(question->text),
                  journaled ? "正在采集中，退出将停止本次采集。\n已完成的宝贝会保留，下次开始采集时可以接着采集。\n"
                              "你是否确定退出程序！"
                            : "正在采集中，退出将停止本次采集。\n你是否确定退出程序！");
        if (!journaled) {
            EXPECT_NE(u(ui.call([&] { return log.text(); })).find("  无法创建采集记录文件："), std::string::npos);
        }
        ui.run([&] { control->stop(); });
        gate->open();
        control->waitForWorkers();
        fs::remove_all(dir.file("runs"));
    }
}

TEST_F(RunJournalTest, TheTargetIsTakenFromTheSavePathAsItReadsAtTheStart) {
    fs::create_directories(dir.file("folder.csv"));
    struct Case {
        const char* name;
        std::string typed;
        // Also what completions report as savePath for an accepted name.
        std::string target; // empty: refused
    };
    const Case cases[] = {
        {"typed with .csv", dir.file("typed.csv"), dir.file("typed.csv")},
        {"typed without .csv", dir.file("typed"), dir.file("typed.csv")},
        {"relative", "typed.csv", ""},
        {"a folder", dir.file("folder.csv"), ""},
        {"no base name", dir.file(".csv"), ""},
    };
    setScript(100);
    // Needed because the first two cases lead to the same typed.csv, which the first one has
    // already written.
    answers[RunQuestionKind::Overwrite] = true;
    // Counts accepted starts only. A refused start gives one message and no completion, so waiting
    // for one would never end.
    std::size_t done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.file("runs"));
        const std::size_t messagesBefore = ui.messages().size();
        ui.run([&] { shared.output.savePath = c.typed; });
        start();
        if (c.target.empty()) {
            EXPECT_TRUE(ui.call([&] { return control->buttons().startEnabled; }));
            ASSERT_EQ(ui.messages().size(), messagesBefore + 1);
            EXPECT_EQ(u(ui.messages().back().text), "请检查文件名是否正确！");
            continue;
        }
        waitForCompletions(++done);
        control->waitForWorkers();
        std::lock_guard lock(mutex);
        EXPECT_EQ(completions.back().savePath, c.target);
        // The pictures go beside the file, in the folder named after it.
        const std::string pictures = c.target.substr(0, c.target.size() - 4);
        // Checked although no picture was saved: for a typed name the folder stays, unlike for the
        // generated names in the last test.
        EXPECT_TRUE(fs::is_directory(pictures));
    }
}

TEST_F(RunJournalTest, AnExistingTargetIsAskedAboutOnceAndNoKeepsTheRunFromStarting) {
    std::ofstream(dir.file("out.csv")) << "earlier";
    answers[RunQuestionKind::Overwrite] = false;
    setScript(100);
    start();
    EXPECT_TRUE(ui.call([&] { return control->buttons().startEnabled; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(u(questions[0].text), "文件已存在，是否覆盖？\n" + dir.file("out.csv"));
        EXPECT_FALSE(questions[0].yesIsDefault);
    }
    EXPECT_EQ(readFile(dir.file("out.csv")), "earlier");
    answers[RunQuestionKind::Overwrite] = true;
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    std::lock_guard lock(mutex);
    // One question for each start, so the run that was allowed did not ask again when it wrote the
    // file.
    EXPECT_EQ(questions.size(), 2u);
}

// With the clock stopped, both runs begin with the same generated path. The first keeps it and the
// second must move to the name of the next second.
TEST_F(RunJournalTest, TwoRunsOfAGeneratedNameInOneSecondWriteTwoFiles) {
    FixedClock clock(2026, 5, 1, 12, 0, 0);
    ItemList otherList;
    OperationLog otherLog(ui);
    SharedState otherShared;
    RunControl other(ui, otherList, otherLog, otherShared);
    std::vector<std::string> paths;
    for (auto* s : {&shared, &otherShared}) {
        ui.run([&] {
            s->runDirectory = dir.path();
            s->output.savePath = defaultSavePath(dir.path());
            s->generatedSavePath = s->output.savePath;
        });
    }
    ui.run([&] { otherList.addRow({"item1", "1", "a", "1"}); });
    // `paths` receives only the second run's writes, as the first run uses the fixture's writer.
    // This writer creates no file.
    other.setImportFileWriter([&](const std::string&, int, const std::string& path) {
        std::lock_guard lock(mutex);
        paths.push_back(path);
        return ImportWriteResult(true);
    });
    // Both runs hold their items until both have started, so both names are taken at the same time.
    setScript(0);
    other.setItemWorkFactory([this](int) {
        return std::make_unique<ScriptedWork>([this](WorkerContext&, const ItemListRow&) { gate->wait(); });
    });
    start();
    ui.run([&] { other.start(); });
    const std::string first = ui.call([&] { return shared.output.savePath; });
    const std::string second = ui.call([&] { return otherShared.output.savePath; });
    EXPECT_NE(first, second);
    EXPECT_EQ(first, defaultSavePath(dir.path()));
    // Moving the clock by one second makes defaultSavePath give the very name the second run is
    // expected to have taken.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(second, defaultSavePath(dir.path()));
    gate->open();
    waitForCompletions(1);
    control->waitForWorkers();
    // The completion list belongs to `control` alone, so the second run is waited for through its
    // workers.
    other.waitForWorkers();
    // A run that saved no picture leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(first.substr(0, first.size() - 4)));
    EXPECT_FALSE(fs::exists(second.substr(0, second.size() - 4)));
    std::lock_guard lock(mutex);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], second);
}

} // namespace
