#include "shell/headless_ui_thread.h"
#include "shell/run_control.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

using namespace quillop::shell;
using quillop::testing::g;
using quillop::testing::TempDir;
using quillop::testing::u;

namespace {

// Lets the test hold items in their work until it opens the gate.
class Gate {
public:
    void enterAndWait() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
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
    RunControlTest() : log(ui) {
        shared.output.savePath = dir.file("out.csv");
        deriveOutputTarget(shared.output, shared.output.savePath);
        control = std::make_unique<RunControl>(ui, list, log, shared);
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
    ~RunControlTest() override { control.reset(); }

    void setScript(std::function<void(WorkerContext&, const ItemListRow&)> script) {
        control->setItemWorkFactory([script](int) { return std::make_unique<ScriptedWork>(script); });
    }
    void addRows(int count, int firstId = 1) {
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
        addRows(3);
        setScript([](WorkerContext& c, const ItemListRow& row) { c.addImportRecord("rec" + row.itemId + "\r\n"); });
        const std::size_t mark = logText().size();
        start();
        waitForCompletions(static_cast<std::size_t>(round));
        control->waitForWorkers();

        const std::string thisRun = logText().substr(mark);
        std::map<int, int> lastRowOfWorker;
        std::regex claim("线程：(\\d)  开始下载 第：(\\d)/3 个宝贝:item\\d\r\n");
        for (std::sregex_iterator it(thisRun.begin(), thisRun.end(), claim), end; it != end; ++it) {
            lastRowOfWorker[std::stoi((*it)[1])] = std::stoi((*it)[2]);
        }
        std::smatch summary;
        ASSERT_TRUE(std::regex_search(thisRun, summary,
                                      std::regex(" 线程：(\\d) 第：(\\d)/3 个宝贝 下载完成！成功： 3 失败：0 "
                                                 "正在写文件...\r\n 文件写成功！\r\n$")))
            << thisRun;
        const int k = std::stoi(summary[1]);
        const int expectedRow = lastRowOfWorker.count(k) ? lastRowOfWorker[k] : 0;
        EXPECT_EQ(std::stoi(summary[2]), expectedRow);

        std::lock_guard lock(mutex);
        ASSERT_EQ(writes.size(), static_cast<std::size_t>(round));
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
    gate.waitForEntered(5);
    ui.run([&] { control->togglePause(); });
    EXPECT_TRUE(buttons().pauseShowsResume);
    ui.run([&] { control->stop(); });
    RunButtons b = buttons();
    EXPECT_TRUE(b.startEnabled);
    EXPECT_FALSE(b.pauseEnabled);
    EXPECT_FALSE(b.stopEnabled);
    EXPECT_TRUE(b.pauseShowsResume);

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

    setScript([](WorkerContext& c, const ItemListRow&) { c.addImportRecord("new\r\n"); });
    start();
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
        list.setSelected(4, true);
        list.setSelected(5, true);
        list.deleteSelectedRows();
    });
    addRows(1, 100);
    gate.open();
    waitForCompletions(1);

    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"", "1", "2", "3", "4", "5"}));
    EXPECT_NE(logText().find("开始下载 第：6/6 个宝贝:\r\n"), std::string::npos);
    std::lock_guard lock(mutex);
    EXPECT_EQ(completions[0].totalItems, 6);
}

TEST_F(RunControlTest, StartNeedsRowsAndASavePath) {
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
        std::lock_guard lock(mutex);
        EXPECT_FALSE(completions[0].fileWritten);
        EXPECT_EQ(completions[0].savePath, dir.file("out.csv"));
        EXPECT_FALSE(completions[0].writeFailure.empty());
        EXPECT_EQ(completions[0].succeededItems, 2);
    }
    ASSERT_TRUE(ui.call([&] { return control->hasUnsavedRecords(); }));

    // A second failure keeps them; a write that succeeds hands over the run's records and layout, and lets go.
    const std::string elsewhere = dir.file("elsewhere.csv");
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
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p = progress();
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
        EXPECT_EQ(ui.call([&] { return control->hasUnsavedRecords(); }), !succeeds);
        EXPECT_NE(logText().rfind(succeeds ? " 文件写成功！\r\n" : " 文件写失败！"), std::string::npos);
        EXPECT_TRUE(buttons().startEnabled);
        ui.run([&] { control->discardUnsavedRecords(); });
    }
}

} // namespace
