/*
 * Carries a run from the start button to the written import file. start, on the UI thread, settles
 * target and journal, builds a RunState and starts kWorkerCount threads; each claims rows,
 * processes them and records the outcome, and the last to finish writes the file, while a stop
 * offers to write what is done. runLock_ guards a run's counters, flags and records; buttons_,
 * progress_ and runs_ belong to the UI thread. Code holding runLock_ must not enter ui_.run,
 * because UI steps take the same lock. A stopped run accepts no more results.
 */
#include "shell/run_control.h"

#include "services/file_io.h"
#include "services/text.h"

#include <chrono>

namespace quillop::shell {

using services::decimal;

bool WorkerContext::checkpoint() {
    return control_.checkpoint(*run_);
}

// Waits on the run's own condition, so a stop ends the wait at once. True only means not stopped;
// a pause is honoured by checkpoint, not here.
bool WorkerContext::waitMilliseconds(std::int64_t milliseconds) {
    std::unique_lock lock(control_.runLock());
    run_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return run_->stopped; });
    return !run_->stopped;
}

void WorkerContext::log(const std::string& text) {
    control_.logForRun(*run_, text);
}

void WorkerContext::addImportRecord(const std::string& record) {
    // The record goes two ways: itemRecord_ is taken for the journal entry when the item is over,
    // and the control adds it to the rows written at a normal end. The optional stays empty until
    // the first record, which tells an item without one from an item with an empty one.
    itemRecord_ = itemRecord_.value_or(std::string()) + record;
    control_.addImportRecord(*run_, record);
}

std::mutex& WorkerContext::runLock() {
    return control_.runLock();
}

UiThread& WorkerContext::ui() {
    return control_.ui();
}

SharedState& WorkerContext::shared() {
    return control_.shared();
}

RunControl::RunControl(UiThread& ui, ItemList& items, OperationLog& log, SharedState& shared)
    : ui_(ui), items_(items), log_(log), shared_(shared) {}

RunControl::~RunControl() {
    {
        // Earlier runs were stopped or finished before start became possible again, so only the
        // current one needs the flag. The workers use this object and must end before its members
        // go.
        std::lock_guard lock(runLock_);
        if (current_) {
            current_->stopped = true;
            current_->changed.notify_all();
        }
    }
    waitForWorkers();
}

void RunControl::start() {
    if (!buttons_.startEnabled || items_.count() == 0) {
        return;
    }
    if (shared_.output.savePath.empty()) {
        ui_.messageBox(QL_GBK("提示"), QL_GBK("请检查保存的文件名是否正确！"));
        return;
    }
    // A stopped run's workers may still be busy with their last item; such a run stays in runs_
    // and is joined later.
    joinFinishedRuns();

    const auto total = static_cast<std::int32_t>(items_.count());
    JournalContents journal;
    journal.identity = runIdentity(items_, shared_);
    const std::string journalPath = journalPathFor(shared_.runDirectory, journal.identity);
    JournalContents earlier;
    bool continuing = false;
    const bool journaling = journalEnabled_ && !shared_.runDirectory.empty();
    switch (!journaling ? JournalReadResult::Missing : readJournal(journalPath, earlier)) {
    case JournalReadResult::Damaged:
        log_.appendOnUiThread(QL_GBK("  采集记录文件已损坏，不能接着采集：") + journalPath + "\r\n");
        break;
    case JournalReadResult::Read:
        if (earlier.identity == journal.identity && earlier.totalItems == total) {
            continuing =
                ask(RunQuestionKind::Continue,
                    QL_GBK("上次的采集没有完成（已完成 ") + decimal(static_cast<long long>(earlier.entries.size())) +
                        "/" + decimal(total) + QL_GBK(" 个宝贝），是否接着采集？"),
                    true);
            if (!continuing) {
                removeJournal(journalPath);
            }
        }
        break;
    case JournalReadResult::Missing:
        break;
    }

    OutputTarget target;
    bool reserved = false;
    if (continuing) {
        target.savePath = earlier.savePath;
        deriveOutputTarget(target, target.savePath);
    }
    if (!chooseTarget(target, reserved, continuing)) {
        return;
    }
    shared_.output = target;

    auto run = std::make_shared<RunState>();
    run->totalItems = total;
    run->target = target;
    run->layout = shared_.options.importLayout;
    run->reservedPictureFolder = reserved;
    if (!reserved) {
        // A missing parent or an existing folder is not reported: the picture writes fail or succeed on their own.
        services::makeFolder(run->target.pictureFolder);
    }
    // Rows count from 1, so index 0 stays unused.
    run->journaled.assign(static_cast<std::size_t>(total) + 1, false);
    if (continuing) {
        journal.entries = std::move(earlier.entries);
        // Carries earlier results over: 5 entries of which 4 have a record give 4 successes here,
        // while the progress below starts at 5. An entry without a record is a failed item; it
        // counts as finished and is not tried again.
        for (const JournalEntry& entry : journal.entries) {
            run->journaled[static_cast<std::size_t>(entry.row)] = true;
            if (entry.record) {
                run->importRows += *entry.record;
                run->doneRows += *entry.record;
                ++run->doneRecords;
            }
        }
        run->succeededItems = run->doneRecords;
    }
    journal.savePath = target.savePath;
    journal.pictureFolder = target.pictureFolder;
    journal.totalItems = total;
    std::string reason;
    // Without a run directory (a bare model in a test harness) there is no place for a journal.
    if (journaling) {
        run->journal = RunJournal::create(journalPath, journal, reason);
    }
    run->journalOpened = run->journal != nullptr;
    if (!run->journal && journaling) {
        log_.appendOnUiThread(QL_GBK("  无法创建采集记录文件：") + reason + QL_GBK("，本次采集中断后不能接着采集") +
                              "\r\n");
    }
    {
        std::lock_guard lock(runLock_);
        current_ = run;
    }
    runs_.push_back(run);
    // Set before the first thread starts, since each worker subtracts itself when it ends.
    run->runningWorkers = kWorkerCount;
    for (int k = 1; k <= kWorkerCount; ++k) {
        run->workers.emplace_back(&RunControl::workerMain, this, run, k);
    }
    setButtons({false, true, true, false});
    setProgress({true, false, static_cast<std::int32_t>(journal.entries.size()), run->totalItems});
}

// Makes the same checks as start but asks and changes nothing, so a caller can tell in advance
// whether start would find a run to continue.
std::optional<JournalContents> RunControl::continuableRun() const {
    if (!journalEnabled_ || shared_.runDirectory.empty()) {
        return std::nullopt;
    }
    const std::string identity = runIdentity(items_, shared_);
    JournalContents earlier;
    if (readJournal(journalPathFor(shared_.runDirectory, identity), earlier) != JournalReadResult::Read ||
        earlier.identity != identity || earlier.totalItems != static_cast<std::int32_t>(items_.count())) {
        return std::nullopt;
    }
    return earlier;
}

// Settles where the run writes. A continued run keeps its earlier path, a generated name may move
// to a free one and is remembered, and a user's path is taken as given. False calls the start off.
bool RunControl::chooseTarget(OutputTarget& target, bool& reserved, bool continuing) {
    if (!continuing) {
        if (!runTargetFromPath(target, shared_.output.savePath)) {
            ui_.messageBox(QL_GBK("提示"), QL_GBK("请检查文件名是否正确！"));
            return false;
        }
        // Only a name the program made up moves on to a free one; a path the user gave is never renamed.
        if (shared_.output.savePath == shared_.generatedSavePath) {
            reserved = reserveGeneratedTarget(target);
            shared_.generatedSavePath = target.savePath;
        }
    }
    return reserved || !services::pathExists(target.savePath) ||
           ask(RunQuestionKind::Overwrite, QL_GBK("文件已存在，是否覆盖？\n") + target.savePath, false);
}

bool RunControl::ask(RunQuestionKind kind, const std::string& text, bool yesIsDefault) {
    RunQuestion question{kind, QL_GBK("提示"), text, yesIsDefault};
    // Without a question handler the default stands: an interrupted run is continued, an existing
    // file is not overwritten and a stopped run's records are not written.
    return questions_ ? questions_(question) : yesIsDefault;
}

std::optional<RunQuestion> RunControl::exitQuestion() const {
    std::lock_guard lock(runLock_);
    if (!progress_.running || !current_) {
        return std::nullopt;
    }
    std::string text = QL_GBK("正在采集中，退出将停止本次采集。\n");
    // Tests journalOpened rather than the journal pointer, which writeAndFinish clears before the
    // run is shown as over.
    if (current_->journalOpened) {
        text += QL_GBK("已完成的宝贝会保留，下次开始采集时可以接着采集。\n");
    }
    return RunQuestion{RunQuestionKind::ExitDuringRun, QL_GBK("退出程序？"), text + QL_GBK("你是否确定退出程序！"),
                       true};
}

void RunControl::togglePause() {
    if (!buttons_.pauseEnabled || !current_) {
        return;
    }
    RunButtons next = buttons_;
    {
        std::lock_guard lock(runLock_);
        // Workers notice a pause at their next checkpoint, so setting the flag is enough; resuming
        // must wake those already waiting there.
        if (!buttons_.pauseShowsResume) {
            current_->paused = true;
            next.pauseShowsResume = true;
        } else {
            current_->paused = false;
            current_->changed.notify_all();
            next.pauseShowsResume = false;
        }
    }
    setButtons(next);
    RunProgress progress = progress_;
    progress.paused = next.pauseShowsResume;
    setProgress(progress);
}

void RunControl::stop() {
    if (!buttons_.stopEnabled || !current_) {
        return;
    }
    std::shared_ptr<RunState> run = current_;
    {
        std::lock_guard lock(runLock_);
        // A committed run is already being written, so a stop comes too late.
        if (run->committed) {
            return;
        }
        run->stopped = true;
        run->changed.notify_all();
    }
    // The caption stays as it is: a stopped pause still reads "继续" until the next start.
    setButtons({true, false, false, buttons_.pauseShowsResume});
    setProgress({});
    offerDoneRecords(run);
}

// No item can be added once stopped is set, because workerMain tests it under the same lock before
// recording; the number in the question is therefore the number written.
void RunControl::offerDoneRecords(const std::shared_ptr<RunState>& run) {
    std::int32_t done;
    {
        std::lock_guard lock(runLock_);
        done = run->doneRecords;
    }
    if (done == 0 || !ask(RunQuestionKind::KeepDone,
                          QL_GBK("已停止。是否把已完成的 ") + decimal(done) + QL_GBK(" 个宝贝写入导入文件？"), false)) {
        // The journal is not removed here, so a later start can offer to continue.
        if (run->reservedPictureFolder) {
            services::removeEmptyFolder(run->target.pictureFolder);
        }
        return;
    }
    RunFigures figures;
    std::string rows;
    {
        std::lock_guard lock(runLock_);
        run->committed = true;
        rows = run->doneRows;
        figures.totalItems = run->totalItems;
        figures.succeededItems = run->doneRecords;
        // Rows never reached count as failed: 10 items with 4 records give 4 and 6.
        figures.failedItems = run->totalItems - run->doneRecords;
    }
    log_.appendOnUiThread(timestampNow() + QL_GBK(" 已停止 成功： ") + decimal(figures.succeededItems) +
                          QL_GBK(" 失败：") + decimal(figures.failedItems) + QL_GBK(" 正在写文件...") + "\r\n");
    writeAndFinish(*run, std::move(rows), figures);
}

bool RunControl::committed() const {
    std::lock_guard lock(runLock_);
    return current_ && current_->committed;
}

// Steps past rows an earlier run finished: with 5 rows, 1 and 2 of them journaled, the first call
// returns 3. Claiming under the lock keeps two workers from getting the same row.
std::optional<std::int32_t> RunControl::claimNextRow(RunState& run) {
    std::lock_guard lock(runLock_);
    while (run.claimedItems < run.totalItems) {
        const std::int32_t row = ++run.claimedItems;
        // A row the continued run finished is not asked for again.
        if (static_cast<std::size_t>(row) >= run.journaled.size() || !run.journaled[static_cast<std::size_t>(row)]) {
            return row;
        }
    }
    return std::nullopt;
}

bool RunControl::checkpoint(RunState& run) {
    std::unique_lock lock(runLock_);
    // A stop ends the wait even while paused is still set; otherwise paused workers could not
    // finish.
    run.changed.wait(lock, [&] { return !run.paused || run.stopped; });
    return !run.stopped;
}

// Each call counts one success, so call it once per item: a second call would make the failed
// figure one too low. Records arriving after a stop are dropped.
void RunControl::addImportRecord(RunState& run, const std::string& record) {
    std::lock_guard lock(runLock_);
    if (run.stopped) {
        return;
    }
    run.importRows += record;
    ++run.succeededItems;
}

// Workers that leave because of a stop are not counted, so the total is reached only when all have
// run out of rows, and exactly one caller gets true.
bool RunControl::workerFinished(RunState& run) {
    std::lock_guard lock(runLock_);
    return ++run.finishedWorkers == kWorkerCount;
}

void RunControl::logForRun(RunState& run, const std::string& text) {
    ui_.run([&] {
        // Stop runs on the UI thread too, so the answer cannot change before this append is done.
        {
            std::lock_guard lock(runLock_);
            if (run.stopped) {
                return;
            }
        }
        log_.appendOnUiThread(text);
    });
}

// The line and the progress count change in one UI step. Failed items count too, and the current_
// test keeps an older run from moving the progress of a newer one.
void RunControl::logDoneLine(RunState& run, const std::string& text) {
    ui_.run([&] {
        {
            std::lock_guard lock(runLock_);
            if (run.stopped) {
                return;
            }
        }
        log_.appendOnUiThread(text);
        if (current_.get() == &run && progress_.running) {
            RunProgress progress = progress_;
            ++progress.finishedItems;
            setProgress(progress);
        }
    });
}

void RunControl::workerMain(std::shared_ptr<RunState> run, int workerNumber) {
    std::unique_ptr<ItemWork> work;
    try {
        if (workFactory_) {
            work = workFactory_(workerNumber);
        }
    } catch (...) {
        // Without work the worker still claims rows; they end without a record and count as
        // failed.
        work.reset();
    }
    WorkerContext context(*this, run, workerNumber);
    std::int32_t total;
    {
        std::lock_guard lock(runLock_);
        total = run->totalItems;
    }
    const std::string k = decimal(workerNumber);
    std::int32_t lastRow = 0;
    bool finishedNormally = false;
    // The pause comes before the claim, so a worker waiting here holds no unprocessed row.
    while (checkpoint(*run)) {
        std::optional<std::int32_t> claimed = claimNextRow(*run);
        if (!claimed) {
            finishedNormally = true;
            break;
        }
        const std::int32_t n = *claimed;
        lastRow = n;
        // n counts from 1, list positions from 0. The row is copied on the UI thread and comes
        // back empty if the list has become too short.
        ItemListRow row = ui_.call([&] { return items_.row(static_cast<std::size_t>(n - 1)); });
        logForRun(*run, timestampNow() + QL_GBK("线程：") + k + QL_GBK("  开始下载 第：") + decimal(n) + "/" +
                            decimal(total) + QL_GBK(" 个宝贝:") + row.name + "\r\n");
        context.setRow(n, total);
        try {
            if (work) {
                work->process(context, row);
            }
        } catch (...) {
            // A failing item counts as failed; nothing crosses the thread boundary.
        }
        {
            // The stop test and the bookkeeping share one lock, so doneRows, doneRecords and the
            // journal agree; an item that ends after a stop is left out of all three.
            std::lock_guard lock(runLock_);
            if (run->stopped) {
                break;
            }
            // Journaled before its done line shows, so nothing the log calls done is lost to a crash.
            JournalEntry entry{n, context.takeItemRecord()};
            if (entry.record) {
                run->doneRows += *entry.record;
                ++run->doneRecords;
            }
            if (run->journal) {
                run->journal->append(entry);
            }
        }
        logDoneLine(*run, timestampNow() + QL_GBK(" 线程：") + k + QL_GBK(" 第：") + decimal(n) + "/" + decimal(total) +
                              QL_GBK(" 个宝贝 下载完成！") + "\r\n");
    }
    if (finishedNormally && workerFinished(*run)) {
        endOfRun(*run, workerNumber, lastRow);
    }
    // The work is destroyed before the count drops, and the worker makes no UI step afterwards, so
    // a join on the UI thread that waits for zero cannot deadlock with it.
    work.reset();
    run->runningWorkers.fetch_sub(1);
}

// Takes rows and figures in one locked step, for example 10 items with 7 successes and 3 failures,
// then writes outside the UI step so that the UI thread is free meanwhile.
void RunControl::endOfRun(RunState& run, int workerNumber, std::int32_t lastRow) {
    RunFigures figures;
    std::string rows;
    bool committed = false;
    // The run is committed to its write in the same UI step that says so, so a stop either comes before the
    // "正在写文件..." line and wins, or after it and is ignored: never between the line and the write.
    ui_.run([&] {
        {
            std::lock_guard lock(runLock_);
            if (run.stopped) {
                return;
            }
            run.committed = true;
            run.failedItems = run.totalItems - run.succeededItems;
            figures.totalItems = run.totalItems;
            figures.succeededItems = run.succeededItems;
            figures.failedItems = run.failedItems;
            rows = std::move(run.importRows);
        }
        committed = true;
        log_.appendOnUiThread(timestampNow() + QL_GBK(" 线程：") + decimal(workerNumber) + QL_GBK(" 第：") +
                              decimal(lastRow) + "/" + decimal(figures.totalItems) +
                              QL_GBK(" 个宝贝 下载完成！成功： ") + decimal(figures.succeededItems) +
                              QL_GBK(" 失败：") + decimal(figures.failedItems) + QL_GBK(" 正在写文件...") + "\r\n");
        setButtons({false, false, false, buttons_.pauseShowsResume});
    });
    // A stop got in first; offerDoneRecords deals with the records instead.
    if (!committed) {
        return;
    }
    writeAndFinish(run, std::move(rows), figures);
}

void RunControl::writeAndFinish(RunState& run, std::string rows, RunFigures figures) {
    const std::string& path = run.target.savePath;
    ImportWriteResult written = importWriter_ ? importWriter_(rows, run.layout, path) : ImportWriteResult();
    std::string journalPath;
    {
        std::lock_guard lock(runLock_);
        if (run.journal) {
            // The path is copied before reset destroys the journal that supplies it.
            journalPath = run.journal->path();
            run.journal.reset();
        }
    }
    if (written.written && !journalPath.empty()) {
        // The file is on the disk before the journal that could rebuild it goes.
        services::syncFileAndFolder(path);
        removeJournal(journalPath);
    }
    if (run.reservedPictureFolder) {
        services::removeEmptyFolder(run.target.pictureFolder);
    }
    figures.savePath = path;
    figures.fileWritten = written.written;
    ui_.run([&] {
        if (written.written) {
            log_.appendOnUiThread(QL_GBK(" 文件写成功！") + "\r\n");
        } else {
            // Said where the success line would stand, so the log never ends on "正在写文件..." as if it were done.
            log_.appendOnUiThread(QL_GBK(" 文件写失败！") + path + "\r\n");
            figures.writeFailure = written.reason.empty() ? QL_GBK("无法写入文件") : written.reason;
            // Rows and journal path are kept for saveUnsavedRecords, and set before the listeners
            // run so that one of them can save elsewhere at once.
            unsaved_ = UnsavedRecords{std::move(rows), run.layout, journalPath};
        }
        // The run is over before its listeners hear of it: one may ask the user about a failed write.
        setButtons({true, false, false, buttons_.pauseShowsResume});
        setProgress({});
        for (const auto& listener : completionListeners_) {
            listener(figures);
        }
    });
}

// After a failed attempt the records stay, so another path can be tried. The journal goes only
// after the new file is synced.
ImportWriteResult RunControl::saveUnsavedRecords(const std::string& gbkPath) {
    if (!unsaved_ || !importWriter_) {
        return {};
    }
    ImportWriteResult written = importWriter_(unsaved_->importRows, unsaved_->layout, gbkPath);
    if (written.written) {
        if (!unsaved_->journalPath.empty()) {
            services::syncFileAndFolder(gbkPath);
            removeJournal(unsaved_->journalPath);
        }
        unsaved_.reset();
    } else if (written.reason.empty()) {
        written.reason = QL_GBK("无法写入文件");
    }
    return written;
}

void RunControl::setButtons(const RunButtons& buttons) {
    // Listeners get no argument and must read the state back, so it is stored first.
    buttons_ = buttons;
    for (const auto& listener : buttonListeners_) {
        listener();
    }
}

void RunControl::setProgress(const RunProgress& progress) {
    progress_ = progress;
    for (const auto& listener : progressListeners_) {
        listener();
    }
}

void RunControl::joinFinishedRuns() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        // At zero a worker only has to return, so join hardly waits. Runs still at work stay for a
        // later call, and current_ holds its own share of an erased run.
        if ((*it)->runningWorkers.load() == 0) {
            for (auto& t : (*it)->workers) {
                t.join();
            }
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

// Waits but stops nothing, so a paused run keeps it here until resumed or stopped. The list is
// copied because a UI step run meanwhile may erase from runs_.
void RunControl::waitForWorkers() {
    const bool onUi = ui_.isUiThread();
    std::vector<std::shared_ptr<RunState>> runs = onUi ? runs_ : ui_.call([&] { return runs_; });
    for (auto& run : runs) {
        while (run->runningWorkers.load() != 0) {
            if (onUi) {
                // Workers may be waiting for a UI step; without running the queue here both sides
                // would wait forever.
                ui_.processPending();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ui_.run([&] { joinFinishedRuns(); });
}

} // namespace quillop::shell
