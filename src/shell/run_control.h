#pragma once

// A copy run: five workers take the rows of the item list one at a time, do the per-item work, and the last
// worker to finish has the import file written. Pause and stop act at the workers' check points.

#include "shell/item_list.h"
#include "shell/operation_log.h"
#include "shell/run_journal.h"
#include "shell/shared_state.h"
#include "shell/ui_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillop::shell {

inline constexpr int kWorkerCount = 5;

// The questions run control puts to the user. It decides whether to ask and what each answer does; the window
// puts the question, the command line answers it from its options, and an unanswered one takes its default.
enum class RunQuestionKind { Overwrite, Continue, KeepDone, ExitDuringRun };

struct RunQuestion {
    RunQuestionKind kind = RunQuestionKind::Overwrite;
    std::string title; // GBK
    std::string text;  // GBK
    bool yesIsDefault = false;
};

// True for 是.
using RunQuestionPort = std::function<bool(const RunQuestion&)>;

// One copy run. Every field is guarded by the process's run lock; a new start never shares it with the
// workers of an earlier run.
struct RunState {
    std::int32_t totalItems = 0;
    std::int32_t claimedItems = 0;
    std::int32_t finishedWorkers = 0;
    std::int32_t succeededItems = 0;
    std::int32_t failedItems = 0;
    std::string importRows;
    OutputTarget target;
    int layout = 5;
    bool paused = false;
    bool stopped = false;
    // Set once the run's end has begun its write; a stop is ignored from then on.
    bool committed = false;
    std::vector<std::thread> workers;
    // Rows already done by the run this one continues (index: row from 1); fixed before the workers start.
    std::vector<bool> journaled;
    // The records of the items finished without a stop, in the order they finished (continued ones first).
    std::string doneRows;
    std::int32_t doneRecords = 0;
    std::unique_ptr<RunJournal> journal;
    bool journalOpened = false;
    // The picture folder was made to take a generated name: removed at the end when it stayed empty.
    bool reservedPictureFolder = false;

    // Wakes waiting workers when `paused` or `stopped` changes.
    std::condition_variable changed;
    // Workers of this run that have not yet left their thread function.
    std::atomic<int> runningWorkers{0};
};

struct RunButtons {
    bool startEnabled = true;
    bool pauseEnabled = false;
    bool stopEnabled = false;
    bool pauseShowsResume = false; // the caption reads "继续" instead of "暂停"
};

struct RunFigures {
    std::int32_t totalItems = 0;
    std::int32_t succeededItems = 0;
    std::int32_t failedItems = 0;
    // The path the import file was written to, or should have been (GBK).
    std::string savePath;
    bool fileWritten = false;
    // Why the import file could not be written (GBK); empty when it was.
    std::string writeFailure;
};

// A run's progress as the status bar shows it: items whose done line is in the log, of the run's total.
struct RunProgress {
    bool running = false;
    bool paused = false;
    std::int32_t finishedItems = 0;
    std::int32_t totalItems = 0;
};

// The outcome of writing an import file; `reason` (GBK) says why it was not written.
struct ImportWriteResult {
    ImportWriteResult(bool written = false, std::string reason = {}) : written(written), reason(std::move(reason)) {}
    explicit operator bool() const { return written; }
    bool written;
    std::string reason;
};

class RunControl;

// What the per-item work of one worker sees of its run.
class WorkerContext {
public:
    WorkerContext(RunControl& control, std::shared_ptr<RunState> run, int workerNumber)
        : control_(control), run_(std::move(run)), workerNumber_(workerNumber) {}

    int workerNumber() const { return workerNumber_; }
    // The row being processed (from 1) and the run's row count, for progress lines.
    std::int32_t rowNumber() const { return rowNumber_; }
    std::int32_t totalItems() const { return totalItems_; }
    void setRow(std::int32_t rowNumber, std::int32_t totalItems) {
        rowNumber_ = rowNumber;
        totalItems_ = totalItems;
        itemRecord_.reset();
    }
    // Waits while the run is paused; false once it is stopped.
    bool checkpoint();
    // Waits up to `milliseconds` on the run's condition; false at once when the run is stopped.
    bool waitMilliseconds(std::int64_t milliseconds);
    // Appends to the operation log unless the run has been stopped.
    void log(const std::string& text);
    // Appends a record to the run's import rows and counts the item as succeeded (dropped after a stop).
    void addImportRecord(const std::string& record);
    // The record the current item gave, if any; taken once its work is done.
    std::optional<std::string> takeItemRecord() { return std::exchange(itemRecord_, std::nullopt); }

    // Copies taken when the run started.
    const OutputTarget& target() const { return run_->target; }
    int layout() const { return run_->layout; }

    std::mutex& runLock();
    UiThread& ui();
    SharedState& shared();

private:
    RunControl& control_;
    std::shared_ptr<RunState> run_;
    int workerNumber_;
    std::int32_t rowNumber_ = 0;
    std::int32_t totalItems_ = 0;
    std::optional<std::string> itemRecord_;
};

// The per-item work of one worker, created on the worker's own thread and kept for its whole life.
class ItemWork {
public:
    virtual ~ItemWork() = default;
    virtual void process(WorkerContext& context, const ItemListRow& row) = 0;
};

using ItemWorkFactory = std::function<std::unique_ptr<ItemWork>(int workerNumber)>;
// Writes the whole import file: the run's records, its layout, the path; written when written completely.
using ImportFileWriter =
    std::function<ImportWriteResult(const std::string& importRows, int layout, const std::string& gbkPath)>;

class RunControl {
public:
    RunControl(UiThread& ui, ItemList& items, OperationLog& log, SharedState& shared);
    // Stops the current run and waits for every worker thread of every run.
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    void setItemWorkFactory(ItemWorkFactory factory) { workFactory_ = std::move(factory); }
    void setImportFileWriter(ImportFileWriter writer) { importWriter_ = std::move(writer); }
    void setQuestionPort(RunQuestionPort port) { questions_ = std::move(port); }
    // Runs without a journal (for measuring what the journal costs); on by default.
    void setJournalEnabled(bool enabled) { journalEnabled_ = enabled; }

    // The three buttons' commands; UI thread only. A start takes its target from the save path as it reads
    // then (refusing a path no file can be written to), offers to continue an unfinished run of the same list
    // and settings, and journals every finished item.
    void start();
    void togglePause();
    // Ignored once the run is committed to its write.
    void stop();
    // The unfinished run of the list and settings as they are now, which a start would offer to continue.
    std::optional<JournalContents> continuableRun() const;
    // The question to put before ending the program, while a run is going; none otherwise. UI thread only.
    std::optional<RunQuestion> exitQuestion() const;
    // Whether the current run has begun writing its import file. UI thread only.
    bool committed() const;

    // UI thread only.
    const RunButtons& buttons() const { return buttons_; }
    void subscribeButtons(std::function<void()> listener) { buttonListeners_.push_back(std::move(listener)); }
    // Called on the UI thread when a run has ended (not when it was stopped), with the completion figures.
    void subscribeCompletion(std::function<void(const RunFigures&)> listener) {
        completionListeners_.push_back(std::move(listener));
    }
    // UI thread only; listeners hear every change of the progress.
    const RunProgress& progress() const { return progress_; }
    void subscribeProgress(std::function<void()> listener) { progressListeners_.push_back(std::move(listener)); }

    // The records of the last ended run whose import file could not be written stay here until they are saved
    // elsewhere or given up. UI thread only.
    bool hasUnsavedRecords() const { return unsaved_.has_value(); }
    ImportWriteResult saveUnsavedRecords(const std::string& gbkPath);
    void discardUnsavedRecords() { unsaved_.reset(); }

    std::mutex& runLock() { return runLock_; }
    UiThread& ui() { return ui_; }
    SharedState& shared() { return shared_; }

    // Waits until every worker thread started so far has ended (callable on the UI thread: it keeps the
    // port's queue running meanwhile).
    void waitForWorkers();

    // Run-control steps a worker takes; public so that the per-item work and the tests can reach them.
    std::optional<std::int32_t> claimNextRow(RunState& run);
    bool checkpoint(RunState& run);
    void addImportRecord(RunState& run, const std::string& record);
    bool workerFinished(RunState& run);
    void logForRun(RunState& run, const std::string& text);

private:
    void workerMain(std::shared_ptr<RunState> run, int workerNumber);
    void endOfRun(RunState& run, int workerNumber, std::int32_t lastRow);
    void writeAndFinish(RunState& run, std::string rows, RunFigures figures);
    bool ask(RunQuestionKind kind, const std::string& text, bool yesIsDefault);
    // The target of a new start, the overwrite question asked; false when the start does not go on.
    bool chooseTarget(OutputTarget& target, bool& reserved, bool continuing);
    // Keeps the finished records of a stopped run when the user wants them.
    void offerDoneRecords(const std::shared_ptr<RunState>& run);
    void setButtons(const RunButtons& buttons);
    void setProgress(const RunProgress& progress);
    // Appends an item's done line and counts the item as finished, unless the run has been stopped.
    void logDoneLine(RunState& run, const std::string& text);
    void joinFinishedRuns();

    UiThread& ui_;
    ItemList& items_;
    OperationLog& log_;
    SharedState& shared_;
    ItemWorkFactory workFactory_;
    ImportFileWriter importWriter_;
    RunQuestionPort questions_;
    bool journalEnabled_ = true;

    mutable std::mutex runLock_;
    std::shared_ptr<RunState> current_;
    // Every run whose threads have not been joined yet (UI thread only).
    std::vector<std::shared_ptr<RunState>> runs_;

    RunButtons buttons_;
    std::vector<std::function<void()>> buttonListeners_;
    std::vector<std::function<void(const RunFigures&)>> completionListeners_;
    RunProgress progress_;
    std::vector<std::function<void()>> progressListeners_;

    struct UnsavedRecords {
        std::string importRows;
        int layout = 5;
        // The journal that keeps them on disk meanwhile; removed when they are saved.
        std::string journalPath;
    };
    std::optional<UnsavedRecords> unsaved_;
};

} // namespace quillop::shell
