/*
 * Drives the run control on a headless UI thread, with scripts in place of the real item work.
 * Five workers claim the list rows, the records they add are joined and passed to an import file
 * writer, and the figures go to completion subscribers. Callbacks fill the fixture's vectors under
 * its mutex, while the list, the log, starts and stops go through the UI thread. Tests hold
 * workers at a gate to pause, stop or edit the list at a known moment. The journal tests add real
 * files and prepared answers to the questions a run can ask.
 */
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
#include <map>
#include <mutex>
#include <regex>
#include <thread>

using namespace quillop::shell;
using quillop::testing::FixedClock;
using quillop::testing::g;
using quillop::testing::readFile;
using quillop::testing::TempDir;
using quillop::testing::u;
namespace fs = std::filesystem;

namespace {

// Lets the test hold items in their work until it opens the gate.
class Gate {
public:
    // The entry is counted and announced before waiting, so waitForEntered can see it while the
    // item is still held. The wait gives up the mutex, which lets further items enter. Once the
    // gate is open it stays open, and later items pass straight through.
    void enterAndWait() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // At least count, not exactly, because more items can enter between the notice and the test
    // waking up.
    void waitForEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// Per-item work driven by a script the test gives.
class ScriptedWork : public ItemWork {
public:
    explicit ScriptedWork(std::function<void(WorkerContext&, const ItemListRow&)> script)
        : script_(std::move(script)) {}
    void process(WorkerContext& context, const ItemListRow& row) override { script_(context, row); }

private:
    std::function<void(WorkerContext&, const ItemListRow&)> script_;
};

class RunControlTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so ui is ready when log takes it.
    RunControlTest() : log(ui) {
        shared.output.savePath = dir.file("out.csv");
        deriveOutputTarget(shared.output, shared.output.savePath);
        control = std::make_unique<RunControl>(ui, list, log, shared);
        // Stands in for the file writer and records its arguments. Success or failure comes from
        // writerSucceeds, which a test sets before the write it is meant for.
        control->setImportFileWriter([this](const std::string& rows, int layout, const std::string& path) {
            std::lock_guard lock(mutex);
            writes.push_back({rows, layout, path});
            return writerSucceeds;
        });
        control->subscribeCompletion([this](const RunFigures& f) {
            std::lock_guard lock(mutex);
            completions.push_back(f);
            completed.notify_all();
        });
    }
    // The control goes first: its callbacks use the mutex and vectors declared after it, which
    // would otherwise be destroyed while workers could still call back.
    ~RunControlTest() override { control.reset(); }

    void setScript(std::function<void(WorkerContext&, const ItemListRow&)> script) {
        // Each ScriptedWork holds its own copy of the script, but what the script captures by
        // reference is shared, so scripts lock before they add to a test's vectors.
        control->setItemWorkFactory([script](int) { return std::make_unique<ScriptedWork>(script); });
    }
    void addRows(int count, int firstId = 1) {
        // The list is filled on the UI thread in one step. Ids run from firstId, so a second call
        // can add rows that are told apart from the first.
        ui.run([&] {
            for (int i = 0; i < count; ++i) {
                std::string id = std::to_string(firstId + i);
                list.addRow({"item" + id, "1", "http://item.localhost/item.htm?id=" + id, id});
            }
        });
    }
    void start() {
        ui.run([&] { control->start(); });
    }
    // Counts completions since the fixture was built, not since the last start, so a test with
    // several runs has to pass a running total.
    void waitForCompletions(std::size_t count) {
        std::unique_lock lock(mutex);
        completed.wait(lock, [&] { return completions.size() >= count; });
    }
    std::string logText() {
        return u(ui.call([&] { return log.text(); }));
    }
    RunButtons buttons() {
        return ui.call([&] { return control->buttons(); });
    }

    struct Write {
        std::string rows;
        int layout;
        std::string path;
    };

    TempDir dir;
    HeadlessUiThread ui;
    ItemList list;
    OperationLog log;
    SharedState shared;
    std::unique_ptr<RunControl> control;

    std::mutex mutex;
    std::condition_variable completed;
    std::vector<RunFigures> completions;
    std::vector<Write> writes;
    bool writerSucceeds = true;
};

TEST_F(RunControlTest, ThreeRowsOnFiveWorkersTheLastWorkerWritesNamingItsOwnLastRow) {
    // Repeated, since which worker finishes last changes from run to run.
    for (int round = 1; round <= 20; ++round) {
        ui.run([&] { list.clearList(); });
        // With three rows for five workers, at least two workers find no row to take.
        addRows(3);
        setScript([](WorkerContext& c, const ItemListRow& row) { c.addImportRecord("rec" + row.itemId + "\r\n"); });
        // Length of the log so far, so that the searches below see this round's lines and not an
        // earlier round's.
        const std::size_t mark = logText().size();
        start();
        waitForCompletions(static_cast<std::size_t>(round));
        // A completion alone does not mean that the workers have returned, so this waits before
        // the log is read.
        control->waitForWorkers();

        const std::string thisRun = logText().substr(mark);
        std::map<int, int> lastRowOfWorker;
        std::regex claim("线程：(\\d)  开始下载 第：(\\d)/3 个宝贝:item\\d\r\n");
        for (std::sregex_iterator it(thisRun.begin(), thisRun.end(), claim), end; it != end; ++it) {
            // A later claim overwrites the earlier one, which leaves the last row each worker
            // took.
            lastRowOfWorker[std::stoi((*it)[1])] = std::stoi((*it)[2]);
        }
        std::smatch summary;
        ASSERT_TRUE(std::regex_search(thisRun, summary,
                                      std::regex(" 线程：(\\d) 第：(\\d)/3 个宝贝 下载完成！成功： 3 失败：0 "
                                                 "正在写文件...\r\n 文件写成功！\r\n$")))
            << thisRun;
        const int k = std::stoi(summary[1]);
        // A worker that took no row can still be the last to finish; it then names row 0.
        const int expectedRow = lastRowOfWorker.count(k) ? lastRowOfWorker[k] : 0;
        EXPECT_EQ(std::stoi(summary[2]), expectedRow);

        std::lock_guard lock(mutex);
        ASSERT_EQ(writes.size(), static_cast<std::size_t>(round));
        // The order of the records depends on the workers, so the length is compared: three
        // records of 6 bytes, 18 in all.
        EXPECT_EQ(writes.back().rows.size(), 3 * std::string("recN\r\n").size());
        EXPECT_EQ(writes.back().path, dir.file("out.csv"));
        EXPECT_EQ(completions.back().totalItems, 3);
        EXPECT_EQ(completions.back().succeededItems, 3);
        EXPECT_EQ(completions.back().failedItems, 0);
    }
    RunButtons b = buttons();
    EXPECT_TRUE(b.startEnabled);
    EXPECT_FALSE(b.pauseEnabled);
    EXPECT_FALSE(b.stopEnabled);
}

TEST_F(RunControlTest, FortyRowsWithoutRecordsEndWithAHeaderOnlyWriteAndFortyFailed) {
    addRows(40);
    setScript([](WorkerContext&, const ItemListRow&) {});
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    std::lock_guard lock(mutex);
    ASSERT_EQ(writes.size(), 1u);
    // The writer is called even without records, with an empty string. An item that adds none
    // counts as failed, which gives 40.
    EXPECT_EQ(writes[0].rows, "");
    EXPECT_EQ(writes[0].layout, 5);
    EXPECT_EQ(completions[0].totalItems, 40);
    EXPECT_EQ(completions[0].succeededItems, 0);
    EXPECT_EQ(completions[0].failedItems, 40);
}

TEST_F(RunControlTest, AFailedWriteLeavesOutTheSuccessLineButStillCompletes) {
    writerSucceeds = false;
    addRows(2);
    setScript([](WorkerContext& c, const ItemListRow&) { c.addImportRecord("r\r\n"); });
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    const std::string text = logText();
    // The line before the write is there, the success line is not, and the start button comes back
    // all the same.
    EXPECT_NE(text.find("正在写文件...\r\n"), std::string::npos);
    EXPECT_EQ(text.find("文件写成功"), std::string::npos);
    EXPECT_TRUE(buttons().startEnabled);
}

TEST_F(RunControlTest, PauseThenStopKeepsTheResumeCaptionUntilTheNextStart) {
    addRows(8);
    Gate gate;
    setScript([&](WorkerContext& c, const ItemListRow&) {
        gate.enterAndWait();
        c.log("late line\r\n");
        c.addImportRecord("r\r\n");
    });
    start();
    // Five of the eight rows are now held, one by each worker.
    gate.waitForEntered(5);
    ui.run([&] { control->togglePause(); });
    EXPECT_TRUE(buttons().pauseShowsResume);
    ui.run([&] { control->stop(); });
    RunButtons b = buttons();
    EXPECT_TRUE(b.startEnabled);
    EXPECT_FALSE(b.pauseEnabled);
    EXPECT_FALSE(b.stopEnabled);
    EXPECT_TRUE(b.pauseShowsResume);

    // Taken before the gate opens: the five held items then log and add records for a run that has
    // been stopped, and waiting for the workers gives that output its chance to show up.
    const std::string before = logText();
    gate.open();
    control->waitForWorkers();
    EXPECT_EQ(logText(), before) << "a stopped run's lines reached the log";
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(writes.empty());
        EXPECT_TRUE(completions.empty());
    }

    // The next start shows "暂停" again and its first click pauses. The
    // run is held until the buttons are read: a finished run disables pause.
    Gate nextGate;
    setScript([&](WorkerContext&, const ItemListRow&) { nextGate.enterAndWait(); });
    start();
    nextGate.waitForEntered(1);
    EXPECT_FALSE(buttons().pauseShowsResume);
    EXPECT_TRUE(buttons().pauseEnabled);
    nextGate.open();
    waitForCompletions(1);
}

TEST_F(RunControlTest, PausedWorkersWaitAndResumeWithoutSkippingRows) {
    addRows(12);
    std::mutex seenMutex;
    std::vector<std::string> seen;
    Gate gate;
    setScript([&](WorkerContext& c, const ItemListRow& row) {
        // Holding row 1 keeps the run from finishing before the pause is in place.
        if (row.itemId == "1") {
            gate.enterAndWait();
        }
        std::lock_guard lock(seenMutex);
        seen.push_back(row.itemId);
        c.addImportRecord("r\r\n");
    });
    start();
    gate.waitForEntered(1);
    ui.run([&] { control->togglePause(); });
    gate.open();
    // While paused nobody completes; after resuming every row is done exactly once.
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(completions.empty());
    }
    ui.run([&] { control->togglePause(); });
    waitForCompletions(1);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), 12u);
    // unique finds equal neighbours only, hence the sort above. With 12 entries and no repeats,
    // each row was worked on once.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    std::lock_guard lock(mutex);
    EXPECT_EQ(completions[0].succeededItems, 12);
}

TEST_F(RunControlTest, StopThenStartAtOnceKeepsTheStoppedRunOutOfTheNewOne) {
    addRows(10);
    Gate oldGate;
    setScript([&](WorkerContext& c, const ItemListRow&) {
        oldGate.enterAndWait();
        c.log("old run line\r\n");
        c.addImportRecord("old\r\n");
    });
    start();
    oldGate.waitForEntered(5);
    ui.run([&] { control->stop(); });

    // The factory is replaced while five workers of the stopped run still hold their old script,
    // so the two runs can be told apart by their records.
    setScript([](WorkerContext& c, const ItemListRow&) { c.addImportRecord("new\r\n"); });
    start();
    // The new run finishes while the old workers are still held, so it does not wait for them.
    // Opening the old gate afterwards sends their late lines and records in after the new run's
    // write.
    waitForCompletions(1);
    oldGate.open();
    control->waitForWorkers();

    EXPECT_EQ(logText().find("old run line"), std::string::npos);
    std::lock_guard lock(mutex);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].rows.find("old"), std::string::npos);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].totalItems, 10);
    EXPECT_EQ(completions[0].succeededItems, 10);
}

TEST_F(RunControlTest, RowsRemovedDuringARunReadEmptyAndRowsAddedAreNotProcessed) {
    addRows(6);
    Gate gate;
    std::mutex idsMutex;
    std::vector<std::string> ids;
    setScript([&](WorkerContext& c, const ItemListRow& row) {
        // The empty id of a removed row is ruled out first, since stoi throws on an empty string.
        if (row.itemId != "" && std::stoi(row.itemId) <= 5) {
            gate.enterAndWait();
        }
        std::lock_guard lock(idsMutex);
        ids.push_back(row.itemId);
        (void)c;
    });
    start();
    gate.waitForEntered(5);
    // Rows 1 to 5 have been read; row 5 and 6 go, one row is added: row 6 is now beyond the end.
    ui.run([&] {
        // Positions count from 0, so 4 and 5 are rows 5 and 6. Six rows less two plus the added
        // one make five, and position 5, still to be claimed, then reads as an empty row.
        list.setSelected(4, true);
        list.setSelected(5, true);
        list.deleteSelectedRows();
    });
    addRows(1, 100);
    gate.open();
    waitForCompletions(1);

    std::sort(ids.begin(), ids.end());
    // Row 5 was read before it was deleted and is still there. The empty id is row 6, and 100 is
    // absent because the total was fixed at 6 by the start.
    EXPECT_EQ(ids, (std::vector<std::string>{"", "1", "2", "3", "4", "5"}));
    EXPECT_NE(logText().find("开始下载 第：6/6 个宝贝:\r\n"), std::string::npos);
    std::lock_guard lock(mutex);
    EXPECT_EQ(completions[0].totalItems, 6);
}

TEST_F(RunControlTest, StartNeedsRowsAndASavePath) {
    // Without rows a start does nothing and says nothing; with rows but no save path it gives one
    // message.
    start();
    EXPECT_TRUE(buttons().startEnabled);
    EXPECT_TRUE(ui.messages().empty());

    addRows(1);
    ui.run([&] { shared.output.savePath.clear(); });
    start();
    EXPECT_TRUE(buttons().startEnabled);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(u(ui.messages()[0].title), "提示");
    EXPECT_EQ(u(ui.messages()[0].text), "请检查保存的文件名是否正确！");
}

TEST_F(RunControlTest, ClaimAndDoneLinesHaveTheirExactForm) {
    ui.run([&] { list.addRow({g("纯棉衬衫"), "1", "a", "7"}); });
    setScript([](WorkerContext&, const ItemListRow&) {});
    start();
    waitForCompletions(1);
    const std::string text = logText();
    // The hour, minute and second are nested optional parts, so a minute needs an hour before it.
    // The claim line has no blank between the time and the worker, while the done line below has
    // one.
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex("^\\d+年\\d+月\\d+日(\\d+时(\\d+分(\\d+秒)?)?)?线程：\\d  开始下载 第：1/1 个宝贝:纯棉衬衫\r\n")))
        << text;
    EXPECT_TRUE(
        std::regex_search(text, std::regex("日(\\d+时(\\d+分(\\d+秒)?)?)? 线程：\\d 第：1/1 个宝贝 下载完成！\r\n")))
        << text;
}

TEST_F(RunControlTest, AFailedWriteIsLoggedAndItsRecordsWaitUntilSavedElsewhere) {
    writerSucceeds = false;
    addRows(2);
    setScript([](WorkerContext& c, const ItemListRow& row) { c.addImportRecord("r" + row.itemId + "\r\n"); });
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    EXPECT_NE(logText().find("正在写文件...\r\n 文件写失败！" + dir.file("out.csv") + "\r\n"), std::string::npos)
        << logText();
    {
        // The braces give the mutex back before saveUnsavedRecords, because the writer it calls
        // locks the same mutex and would otherwise wait for ever.
        std::lock_guard lock(mutex);
        EXPECT_FALSE(completions[0].fileWritten);
        EXPECT_EQ(completions[0].savePath, dir.file("out.csv"));
        EXPECT_FALSE(completions[0].writeFailure.empty());
        EXPECT_EQ(completions[0].succeededItems, 2);
    }
    ASSERT_TRUE(ui.call([&] { return control->hasUnsavedRecords(); }));

    // A second failure keeps them; a write that succeeds hands over the run's records and layout, and lets go.
    const std::string elsewhere = dir.file("elsewhere.csv");
    // This is the second of three writes; the successful one below is writes[2].
    EXPECT_FALSE(ui.call([&] { return control->saveUnsavedRecords(elsewhere).written; }));
    EXPECT_TRUE(ui.call([&] { return control->hasUnsavedRecords(); }));
    writerSucceeds = true;
    EXPECT_TRUE(ui.call([&] { return control->saveUnsavedRecords(elsewhere).written; }));
    EXPECT_FALSE(ui.call([&] { return control->hasUnsavedRecords(); }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].path, elsewhere);
    EXPECT_EQ(writes[2].layout, 5);
    const std::string rows = writes[2].rows;
    // Either order is right, as the two items are finished by workers in no fixed order.
    EXPECT_TRUE(rows == "r1\r\nr2\r\n" || rows == "r2\r\nr1\r\n") << rows;
}

TEST_F(RunControlTest, ProgressCountsTheDoneLinesOfTheRunningRun) {
    addRows(8);
    Gate gate;
    setScript([&](WorkerContext&, const ItemListRow&) { gate.enterAndWait(); });
    std::vector<RunProgress> seen;
    ui.run([&] { control->subscribeProgress([&] { seen.push_back(control->progress()); }); });
    auto progress = [&] { return ui.call([&] { return control->progress(); }); };
    EXPECT_FALSE(progress().running);

    start();
    gate.waitForEntered(5);
    RunProgress p = progress();
    EXPECT_TRUE(p.running);
    EXPECT_EQ(p.finishedItems, 0);
    EXPECT_EQ(p.totalItems, 8);
    ui.run([&] { control->togglePause(); });
    EXPECT_TRUE(progress().paused);
    gate.open();
    // The five items under way finish; the workers then wait at their check points.
    for (int i = 0; i < 2000 && progress().finishedItems < 5; ++i) {
        // Waits at most 2000 times 5 ms, so a missing done line ends in a failed check instead of
        // a hang.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p = progress();
    // Five and no further: rows 6 to 8 stay unfinished for as long as the run is paused.
    EXPECT_EQ(p.finishedItems, 5);
    EXPECT_TRUE(p.running && p.paused);
    ui.run([&] { control->togglePause(); });
    waitForCompletions(1);
    control->waitForWorkers();
    p = progress();
    EXPECT_FALSE(p.running);
    ui.run([&] {
        // Every change was seen, one done line at a time.
        int last = 0;
        for (const RunProgress& s : seen) {
            if (s.running) {
                // A notice may repeat the number or raise it by one; a jump would mean that a done
                // line was not announced.
                EXPECT_TRUE(s.finishedItems == last || s.finishedItems == last + 1);
                last = s.finishedItems;
            }
        }
        EXPECT_EQ(last, 8);
    });
}

TEST_F(RunControlTest, AStoppedRunsLateDoneLinesAreNotCounted) {
    addRows(6);
    Gate gate;
    setScript([&](WorkerContext&, const ItemListRow&) { gate.enterAndWait(); });
    std::vector<RunProgress> seen;
    ui.run([&] { control->subscribeProgress([&] { seen.push_back(control->progress()); }); });
    start();
    gate.waitForEntered(5);
    ui.run([&] { control->stop(); });
    EXPECT_FALSE(ui.call([&] { return control->progress().running; }));
    // The next run's items wait for the same gate, so the stopped run's five finish while it runs.
    addRows(1, 100);
    // The new run has seven rows and uses the gate the old one waits at, so opening it finishes
    // five old items and seven new ones together. Counting all twelve would take the figure past
    // 7.
    start();
    gate.open();
    waitForCompletions(1);
    control->waitForWorkers();
    ui.run([&] {
        RunProgress last;
        for (const RunProgress& p : seen) {
            if (p.running) {
                EXPECT_LE(p.finishedItems, p.totalItems);
                last = p;
            }
        }
        EXPECT_EQ(last.totalItems, 7);
        EXPECT_EQ(last.finishedItems, 7);
    });
}

TEST_F(RunControlTest, AStopDuringTheWriteIsIgnoredAndTheWriteEndsTheRunAsUsual) {
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "succeeding writer" : "failing writer");
        Gate writing;
        // The writer itself is held here, which keeps the run inside its write while a stop is
        // tried. The gate is local to this round, so the workers are waited for below before it
        // goes out of scope.
        control->setImportFileWriter([&](const std::string& rows, int layout, const std::string& path) {
            writing.enterAndWait();
            std::lock_guard lock(mutex);
            writes.push_back({rows, layout, path});
            return ImportWriteResult(succeeds, succeeds ? "" : "full");
        });
        ui.run([&] { list.clearList(); });
        addRows(3);
        setScript([](WorkerContext& c, const ItemListRow& row) { c.addImportRecord("r" + row.itemId + "\r\n"); });
        const std::size_t before = completions.size();
        start();
        writing.waitForEntered(1);
        // The write has begun: the stop button is off and a stop changes nothing.
        EXPECT_FALSE(buttons().stopEnabled);
        EXPECT_TRUE(ui.call([&] { return control->committed(); }));
        ui.run([&] { control->stop(); });
        writing.open();
        waitForCompletions(before + 1);
        control->waitForWorkers();
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(completions.back().fileWritten, succeeds);
            EXPECT_EQ(completions.back().succeededItems, 3);
        }
        // The records stay with the control exactly when the write failed.
        EXPECT_EQ(ui.call([&] { return control->hasUnsavedRecords(); }), !succeeds);
        EXPECT_NE(logText().rfind(succeeds ? " 文件写成功！\r\n" : " 文件写失败！"), std::string::npos);
        EXPECT_TRUE(buttons().startEnabled);
        ui.run([&] { control->discardUnsavedRecords(); });
    }
}

// A record holding CR and LF bytes inside, as a description can.
std::string recordOf(const std::string& id) {
    // This is 12 bytes for a one-digit id and 13 for 10. With CR and LF inside, code that split
    // records at line breaks would fail the comparisons of text and length.
    return "r" + id + "\n\"a\r\nb\"\r" + "\r\n";
}

class RunJournalTest : public RunControlTest {
protected:
    RunJournalTest() {
        // Run journals are kept in the folder "runs" below this one; see journals().
        shared.runDirectory = dir.path();
        // This writer leaves a real file, as the continue path checks what exists.
        control->setImportFileWriter([this](const std::string& rows, int layout, const std::string& path) {
            std::lock_guard lock(mutex);
            writes.push_back({rows, layout, path});
            if (writerSucceeds) {
                std::ofstream(path) << rows;
            }
            return ImportWriteResult(writerSucceeds, writerSucceeds ? "" : "full");
        });
        control->setQuestionPort([this](const RunQuestion& q) {
            std::lock_guard lock(mutex);
            questions.push_back(q);
            // A question without a prepared answer gets its default, so a test need only set the
            // kinds it wants answered otherwise.
            auto answer = answers.find(q.kind);
            return answer == answers.end() ? q.yesIsDefault : answer->second;
        });
        addRows(10);
    }

    // Every item but id 3 gives a record; items above `holdAbove` wait for the gate.
    void setHeldScript(int holdAbove) {
        control->setItemWorkFactory([this, holdAbove](int) {
            return std::make_unique<ScriptedWork>([this, holdAbove](WorkerContext& c, const ItemListRow& row) {
                const int id = std::stoi(row.itemId);
                // With holdAbove 4, items 1 to 4 run through and the rest wait; 0 holds all ten
                // and 100 holds none.
                if (id > holdAbove) {
                    // The local copy keeps this gate alive while the item waits, even when a test
                    // puts a new one into the member for its next run.
                    std::shared_ptr<Gate> held = gate;
                    held->enterAndWait();
                }
                {
                    std::lock_guard lock(mutex);
                    processed.push_back(id);
                }
                // Item 3 is done without a record, so four finished items make three records, and
                // the figures can tell finished from succeeded.
                if (id != 3) {
                    c.addImportRecord(recordOf(row.itemId));
                }
            });
        });
    }
    void waitForDone(int count) {
        // Gives up after 4000 tries of 2 ms and returns without a word, so it is left to the
        // checks that follow to notice.
        for (int i = 0; i < 4000 && ui.call([&] { return control->progress().finishedItems; }) < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::vector<std::string> journals() {
        std::vector<std::string> found;
        // directory_iterator throws when the folder does not exist, so call this after a run has
        // made it.
        for (const auto& e : fs::directory_iterator(dir.file("runs"))) {
            found.push_back(e.path().string());
        }
        return found;
    }
    // Runs four items (1 to 4), then stops with the stop question answered as given.
    void runFourThenStop(bool keep) {
        answers[RunQuestionKind::KeepDone] = keep;
        setHeldScript(4);
        start();
        waitForDone(4);
        // The stop comes while the workers hold items from 5 on. The gate is opened afterwards, so
        // those do not count as done.
        ui.run([&] { control->stop(); });
        gate->open();
        control->waitForWorkers();
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::vector<RunQuestion> questions;
    std::map<RunQuestionKind, bool> answers;
    std::vector<int> processed;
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
        EXPECT_TRUE(completions.empty());
        processed.clear();
        questions.clear();
    }
    ASSERT_EQ(journals().size(), 1u);
    const std::string firstRecords = [&] {
        JournalContents contents;
        EXPECT_EQ(readJournal(journals()[0], contents), JournalReadResult::Read);
        std::string rows;
        for (const auto& e : contents.entries) {
            // Item 3 has an entry without a record: it is finished and is not worked on again.
            rows += e.record.value_or("");
        }
        EXPECT_EQ(contents.entries.size(), 4u);
        return rows;
    }();

    // The next start on the same list asks, with 是 as the default, and goes on with the six others only.
    ui.run([&] { shared.output.savePath = dir.file("other.csv"); });
    setHeldScript(100);
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    std::lock_guard lock(mutex);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, RunQuestionKind::Continue);
    EXPECT_EQ(u(questions[0].text), "上次的采集没有完成（已完成 4/10 个宝贝），是否接着采集？");
    EXPECT_TRUE(questions[0].yesIsDefault);
    std::sort(processed.begin(), processed.end());
    EXPECT_EQ(processed, (std::vector<int>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(completions[0].totalItems, 10);
    EXPECT_EQ(completions[0].succeededItems, 9);
    // The one failure is item 3, carried over from the stopped run.
    EXPECT_EQ(completions[0].failedItems, 1);
    // Into the journal's target, the earlier records first; then the journal is gone.
    EXPECT_EQ(completions[0].savePath, dir.file("out.csv"));
    // The path was changed to other.csv before this start. A continued run goes to the target
    // stored with its journal and sets the path back to it.
    EXPECT_EQ(ui.call([&] { return shared.output.savePath; }), dir.file("out.csv"));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].rows.substr(0, firstRecords.size()), firstRecords);
    // Nine records of 12 bytes, plus one byte because the id 10 has two digits: 109.
    EXPECT_EQ(writes[0].rows.size(), 9 * recordOf("1").size() + 1);
    EXPECT_TRUE(journals().empty());
}

TEST_F(RunJournalTest, ContinuingIsOfferedOnlyForTheSameListAndSettings) {
    struct Case {
        const char* name;
        std::function<void(SharedState&, ItemList&)> change;
        bool offered;
    };
    const Case cases[] = {
        {"unchanged", [](SharedState&, ItemList&) {}, true},
        {"price rule", [](SharedState& s, ItemList&) { s.options.pricePercent = "120"; }, false},
        {"layout", [](SharedState& s, ItemList&) { s.options.importLayout = 4; }, false},
        {"replacement", [](SharedState& s, ItemList&) { s.options.replacements[1].to = "x"; }, false},
        {"mall host", [](SharedState& s, ItemList&) { s.hosts.mallItemPageHost = "m.localhost"; }, false},
        {"another list",
         [](SharedState&, ItemList& l) {
             l.addRow({"item11", "1", "a", "11"});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without journals, or one left by the case before could be the one
        // offered.
        fs::remove_all(dir.file("runs"));
        ui.run([&] {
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
        // The change is made after the stop and before the next start, so the journal was written
        // under the old list and settings.
        ui.run([&] { c.change(shared, list); });
        {
            std::lock_guard lock(mutex);
            questions.clear();
        }
        // Declining lets a run start from the beginning, so both outcomes end in a completion to
        // wait for. The overwrite answer is needed from the second case on, when out.csv exists,
        // and it stays set for the cases after it.
        answers[RunQuestionKind::Continue] = false;
        answers[RunQuestionKind::Overwrite] = true;
        const std::size_t before = completions.size();
        setHeldScript(100);
        start();
        waitForCompletions(before + 1);
        control->waitForWorkers();
        std::lock_guard lock(mutex);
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
    EXPECT_EQ(writes[0].rows.size(), 3 * recordOf("1").size());
    EXPECT_EQ(completions[0].succeededItems, 3);
    // Out of all ten rows, the seven are item 3 and the six that were not finished before the
    // stop.
    EXPECT_EQ(completions[0].failedItems, 7);
    EXPECT_TRUE(completions[0].fileWritten);
    const std::string text = u(ui.call([&] { return log.text(); }));
    EXPECT_NE(text.find(" 已停止 成功： 3 失败：7 正在写文件...\r\n 文件写成功！\r\n"), std::string::npos) << text;
    EXPECT_TRUE(journals().empty());
}

TEST_F(RunJournalTest, TheJournalGoesAfterAGoodWriteAndStaysAfterAFailedOneUntilSaved) {
    writerSucceeds = false;
    setHeldScript(100);
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    // No file was written, so the journal is kept. Saving the records elsewhere is what removes
    // it, and the next start then has nothing to continue.
    EXPECT_EQ(journals().size(), 1u);
    writerSucceeds = true;
    EXPECT_TRUE(ui.call([&] { return control->saveUnsavedRecords(dir.file("elsewhere.csv")).written; }));
    EXPECT_TRUE(journals().empty());

    start();
    waitForCompletions(2);
    control->waitForWorkers();
    EXPECT_TRUE(journals().empty());
    std::lock_guard lock(mutex);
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
    std::string flipped = whole;
    flipped[flipped.size() - 5] ^= 0x20; // inside the last record: its checksum no longer matches
    // Damage at the tail costs the last entry at most and the read still succeeds; damage in the
    // head makes the whole journal unreadable. substr(22) drops as many bytes as the new first
    // line has.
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
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        JournalContents read;
        EXPECT_EQ(readJournal(path, read), c.result);
        EXPECT_EQ(read.entries.size(), c.entries);
        for (const auto& e : read.entries) {
            if (e.record) {
                // Rows count from 1 and match the ids the fixture added, so the row number gives
                // the record to expect.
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
    setHeldScript(100);
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    EXPECT_NE(u(ui.call([&] { return log.text(); })).find("  采集记录文件已损坏，不能接着采集：" + path + "\r\n"),
              std::string::npos);
    std::lock_guard lock(mutex);
    // All ten items are worked on again, so nothing was taken from the damaged file.
    EXPECT_EQ(processed.size(), 10u);
}

TEST_F(RunJournalTest, TheExitQuestionDuringARunSaysWhetherFinishedItemsAreKept) {
    EXPECT_FALSE(ui.call([&] { return control->exitQuestion(); }).has_value());
    for (const bool journaled : {true, false}) {
        SCOPED_TRACE(journaled ? "journal" : "no journal");
        fs::remove_all(dir.file("runs"));
        if (!journaled) {
            // A regular file under the folder's name keeps the journal from being created. The run
            // still starts, and the question leaves out the sentence about kept items.
            std::ofstream(dir.file("runs")) << "a file where the folder would go";
        }
        gate = std::make_shared<Gate>();
        setHeldScript(0);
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
    // A folder with a file's name, for the case in which the target exists but cannot be written
    // as a file.
    fs::create_directories(dir.file("folder.csv"));
    struct Case {
        const char* name;
        std::string typed;
        std::string target; // empty: refused
    };
    const Case cases[] = {
        {"typed with .csv", dir.file("typed.csv"), dir.file("typed.csv")},
        {"typed without .csv", dir.file("typed"), dir.file("typed.csv")},
        {"relative", "typed.csv", ""},
        {"a folder", dir.file("folder.csv"), ""},
        {"no base name", dir.file(".csv"), ""},
    };
    setHeldScript(100);
    // The second case ends up at typed.csv, which the first has just written, so it needs this
    // answer.
    answers[RunQuestionKind::Overwrite] = true;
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
            // A refused start brings no completion, so waiting for one would hang; done counts the
            // accepted starts only.
            continue;
        }
        waitForCompletions(++done);
        control->waitForWorkers();
        std::lock_guard lock(mutex);
        EXPECT_EQ(completions.back().savePath, c.target);
        // The pictures go beside the file, in the folder named after it.
        const std::string pictures = c.target.substr(0, c.target.size() - 4);
        // The folder is expected even though these scripts save no picture; for the generated
        // names in the last test it is expected to be gone.
        EXPECT_TRUE(fs::is_directory(pictures));
    }
}

TEST_F(RunJournalTest, AnExistingTargetIsAskedAboutOnceAndNoKeepsTheRunFromStarting) {
    std::ofstream(dir.file("out.csv")) << "earlier";
    answers[RunQuestionKind::Overwrite] = false;
    setHeldScript(100);
    start();
    EXPECT_TRUE(ui.call([&] { return control->buttons().startEnabled; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(u(questions[0].text), "文件已存在，是否覆盖？\n" + dir.file("out.csv"));
        EXPECT_FALSE(questions[0].yesIsDefault);
    }
    EXPECT_EQ(readFile(dir.file("out.csv")), "earlier");
    // The second start asks again, as a No is not remembered, and that makes two questions for two
    // starts.
    answers[RunQuestionKind::Overwrite] = true;
    start();
    waitForCompletions(1);
    control->waitForWorkers();
    std::lock_guard lock(mutex);
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(RunJournalTest, TwoRunsOfAGeneratedNameInOneSecondWriteTwoFiles) {
    FixedClock clock(2026, 5, 1, 12, 0, 0);
    ItemList otherList;
    OperationLog otherLog(ui);
    SharedState otherShared;
    RunControl other(ui, otherList, otherLog, otherShared);
    std::vector<std::string> paths;
    // Both runs get the same path, also noted as generated, at a clock that stands still, so they
    // compete for one name.
    for (auto* s : {&shared, &otherShared}) {
        ui.run([&] {
            s->runDirectory = dir.path();
            s->output.savePath = defaultSavePath(dir.path());
            s->generatedSavePath = s->output.savePath;
        });
    }
    ui.run([&] { otherList.addRow({"item1", "1", "a", "1"}); });
    other.setImportFileWriter([&](const std::string&, int, const std::string& path) {
        std::lock_guard lock(mutex);
        paths.push_back(path);
        return ImportWriteResult(true);
    });
    // Both runs hold their items until both have started, so both names are taken at the same time.
    setHeldScript(0);
    other.setItemWorkFactory([this](int) {
        return std::make_unique<ScriptedWork>([this](WorkerContext&, const ItemListRow&) { gate->enterAndWait(); });
    });
    start();
    ui.run([&] { other.start(); });
    const std::string first = ui.call([&] { return shared.output.savePath; });
    const std::string second = ui.call([&] { return otherShared.output.savePath; });
    EXPECT_NE(first, second);
    EXPECT_EQ(first, defaultSavePath(dir.path()));
    // The run that started later took the name of the following second: with the clock moved on by
    // one, the default name equals it.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(second, defaultSavePath(dir.path()));
    gate->open();
    waitForCompletions(1);
    control->waitForWorkers();
    // No completion subscriber is set on other, so its end is awaited through its workers.
    other.waitForWorkers();
    // A run that saved no picture leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(first.substr(0, first.size() - 4)));
    EXPECT_FALSE(fs::exists(second.substr(0, second.size() - 4)));
    std::lock_guard lock(mutex);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], second);
}

} // namespace
