// quillop-cli: the headless front end. stdout carries the operation log (UTF-8, one LF per line) and, after a
// completed copy run, the completion figures; everything else goes to stderr.

#include "app/application.h"
#include "app/command_line.h"
#include "app/copy_setup.h"
#include "app/credential_list.h"
#include "app/housekeeping.h"
#include "app/install_paths.h"
#include "cli/add_command.h"
#include "cli/credentials_command.h"
#include "cli/run_place.h"
#include "cli/terminal.h"
#include "services/file_io.h"
#include "services/text.h"
#include "shell/headless_ui_thread.h"
#include "shell/settings.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillop;

constexpr const char* kUsage = "usage:\n"
                               "  quillop-cli copy --list FILE [--save PATH] [--resume | --fresh] [--run-dir DIR]\n"
                               "  quillop-cli add --mode item|list|shop [--list FILE] [--run-dir DIR] ADDRESS\n"
                               "  quillop-cli credentials add KEY | list | remove KEY | test [KEY] [--run-dir DIR]\n"
                               "  quillop-cli --help | --version\n";

using cli::forTerminal;
using cli::writeOut;

// Prints the message, if there is one, then the usage text, and returns 2, so that a caller can
// end with the result of this call as the exit code.
int usageError(const std::string& message) {
    if (!message.empty()) {
        writeOut(stderr, "quillop-cli: " + message + "\n");
    }
    writeOut(stderr, kUsage);
    return 2;
}

// The splash window's statuses, on stderr.
class StderrSplash : public app::SplashPort {
public:
    void setStatus(const std::string& gbkText) override { writeOut(stderr, forTerminal(gbkText) + "\n"); }
    void setProgress(int) override {}
};

// Filled by parseArguments and only read afterwards. Paths stay as typed and are made absolute
// where they are used, so a message can still quote the user's own words. An empty string means
// the option was not given.
struct Arguments {
    std::string command;
    std::string list;
    std::string save;
    std::string mode;
    std::string address;
    std::string runDirectory;
    // What to do with an unfinished run of the same list: continue it, or discard it and start over.
    bool resume = false;
    bool fresh = false;
};

// Parses everything after the program name; false with a message on wrong usage.
bool parseArguments(int argc, char** argv, Arguments& args, std::string& error) {
    if (argc < 2) {
        error = "a command is needed";
        return false;
    }
    args.command = argv[1];
    // The command is settled before the options because several options belong to one command
    // only: "add --save x" falls through the chain below and ends as "unknown option: --save".
    if (args.command != "copy" && args.command != "add") {
        error = "unknown command: " + args.command;
        return false;
    }
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next word as the option's value, whatever it looks like, and moves i past it:
        // "--save --fresh" stores "--fresh" as the path and leaves fresh false. An option that is
        // the last word fails with "needs a value".
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--list") {
            if (!value(args.list)) {
                return false;
            }
        } else if (a == "--save" && args.command == "copy") {
            if (!value(args.save)) {
                return false;
            }
        } else if (a == "--resume" && args.command == "copy") {
            args.resume = true;
        } else if (a == "--fresh" && args.command == "copy") {
            args.fresh = true;
        } else if (a == "--mode" && args.command == "add") {
            if (!value(args.mode)) {
                return false;
            }
        } else if (a == "--run-dir") {
            if (!value(args.runDirectory)) {
                return false;
            }
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option: " + a;
            return false;
        } else {
            // Words without a leading "--" are collected and judged after the loop, so the ADDRESS
            // may stand before, between or after the options.
            positional.push_back(a);
        }
    }
    if (args.command == "copy") {
        if (args.list.empty()) {
            error = "copy needs --list FILE";
            return false;
        }
        if (!positional.empty()) {
            error = "unexpected argument: " + positional.front();
            return false;
        }
        if (args.resume && args.fresh) {
            error = "--resume and --fresh exclude each other";
            return false;
        }
    } else {
        if (args.mode != "item" && args.mode != "list" && args.mode != "shop") {
            error = "add needs --mode item, list or shop";
            return false;
        }
        if (positional.size() != 1) {
            error = "add needs exactly one ADDRESS";
            return false;
        }
        args.address = positional.front();
    }
    return true;
}

// SIGINT and SIGTERM act as the stop button. They are blocked in every thread and taken by one thread that
// waits for them, so that no handler runs in the middle of a worker.
class StopSignals {
public:
    // A new thread inherits the signal mask of its creator, so this must run before other threads
    // are started; one started earlier could still take SIGINT with its default action, which ends
    // the process. SIGUSR1 is blocked as well because stopWaiting sends it to wake the waiter.
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~StopSignals() { stopWaiting(); }
    // Ends the waiting thread; called before whatever its action uses is destroyed.
    void stopWaiting() {
        // joinable() is false before onStop and again after a join, so a repeated call does
        // nothing. runCopy needs that: EndWaiterFirst calls this first and the destructor calls it
        // again.
        if (waiter_.joinable()) {
            pthread_kill(waiter_.native_handle(), SIGUSR1);
            waiter_.join();
        }
    }
    void onStop(std::function<void()> action) {
        // Assigning over a joinable std::thread terminates the program, so onStop is for one call
        // per object. The loop goes on after the action returns: a second SIGINT runs the action
        // again.
        waiter_ = std::thread([this, action = std::move(action)] {
            int signal = 0;
            while (sigwait(&set_, &signal) == 0) {
                if (signal == SIGUSR1) {
                    return;
                }
                action();
            }
        });
    }

private:
    sigset_t set_;
    std::thread waiter_;
};

// Runs one copy from start-up to the final report and returns the exit code: 0 when the import
// file was written, 1 when the run failed, was refused or was stopped before the write, 2 when the
// save path is not accepted or contradicts --resume. Failed items alone do not change the code: 3
// failures out of 10 still give 0 if the file was written.
int runCopy(const Arguments& args, const app::RunPlace& place) {
    // Declared first so that the signals are already blocked when the UI thread and the
    // application come into being.
    StopSignals signals;
    shell::HeadlessUiThread ui;
    ui.setMessageSink([](const std::string&, const std::string& text) { writeOut(stderr, forTerminal(text) + "\n"); });
    app::Application application(ui, place.runDirectory);
    application.setDefaultSaveFolder(place.saveFolder);
    // A progress bar on a terminal's stderr, redrawn under each log line.
    const bool progressBar = isatty(STDERR_FILENO) != 0;
    std::size_t doneItems = 0;
    application.log().subscribe([&](const std::string& text) {
        if (progressBar) {
            // Returns to the start of the line and erases the bar, which has no line end of its
            // own; otherwise the log text would be appended to it.
            writeOut(stderr, "\r\033[K");
        }
        writeOut(stdout, forTerminal(text));
        if (!progressBar) {
            return;
        }
        // Finished items are counted by recognizing their log line, so a change to that wording in
        // the log would leave the bar standing still.
        if (services::findText(text, QL_GBK(" 个宝贝 下载完成！") + "\r\n") != services::npos) {
            ++doneItems;
        }
        const std::size_t total = application.items().count();
        // With 4 of 12 items done, 4 * 30 / 12 gives 10 marks and 20 blanks. An empty list avoids
        // the division by zero, and the cap of 30 keeps the unsigned 30 - filled below from
        // wrapping around.
        const std::size_t filled = total ? std::min<std::size_t>(30, doneItems * 30 / total) : 0;
        writeOut(stderr, "[" + std::string(filled, '#') + std::string(30 - filled, ' ') + "] " +
                             std::to_string(doneItems) + "/" + std::to_string(total));
    });

    // Guards completed, stopped and figures, which callbacks set while this thread waits on the
    // condition variable. fileWritten is atomic because it is set outside this lock.
    std::mutex mutex;
    std::condition_variable ended;
    bool completed = false;
    bool stopped = false;
    bool stopRequested = false; // read and written on the UI thread only
    shell::RunFigures figures;
    std::atomic<bool> fileWritten{false};

    // A stop taken before the run starts keeps it from starting; the flag and the start are both decided on
    // the UI thread, so a signal cannot fall between them.
    signals.onStop([&] {
        // Once the run is committed to its write, the write finishes and its result is the exit code.
        const bool ignored = ui.call([&] {
            // Set even when the run is already committed. Before the start it is the only trace of
            // the signal, and the start below looks at it.
            stopRequested = true;
            if (application.runControl().committed()) {
                return true;
            }
            application.runControl().stop();
            return false;
        });
        // stopped stays false here, so the wait further down goes on until the run reports its
        // completion.
        if (ignored) {
            return;
        }
        std::lock_guard lock(mutex);
        stopped = true;
        ended.notify_all();
    });
    // Locals are destroyed in reverse order, so on every return from here on this one goes before
    // the mutex, the application and the UI thread that the stop action refers to.
    struct EndWaiterFirst {
        StopSignals& signals;
        ~EndWaiterFirst() { signals.stopWaiting(); }
    } endWaiterFirst{signals};
    auto stoppedBeforeTheRun = [&] {
        if (!ui.call([&] { return stopRequested; })) {
            return false;
        }
        writeOut(stderr, "quillop-cli: stopped; no import file was written\n");
        return true;
    };

    // Start-up stages, on the UI thread as in the window: hosts, credentials, save path, settings.
    bool started = ui.call([&] {
        application.loadHosts();
        StderrSplash splash;
        splash.setStatus(QL_GBK("正在连接服务器--"));
        app::CredentialFile localFile;
        // A result of 0 ends start-up at once: the save path, the settings and the notice of
        // unfinished runs are skipped, and the command exits with 1.
        if (app::loadCredentialList(application.shared(), splash, &localFile) == 0) {
            writeOut(stderr, forTerminal(QL_GBK("预定信息 加载失败，请重新启动--")) + "\n" +
                                 forTerminal(app::credentialLoadFailureDetail(application.shared(), localFile)) +
                                 "\nquillop-cli: add an app key of your own with: quillop-cli credentials add KEY\n");
            return false;
        }
        application.prepareSavePath();
        application.loadSettings();
        application.announceUnfinishedRuns();
        return true;
    });
    // A failed start-up has printed its own reason; the short circuit keeps the stop message from
    // being added to it.
    if (!started || stoppedBeforeTheRun()) {
        return 1;
    }
    // As in the window: from the end of start-up on, the process keeps to one processor.
    app::restrictToLowestProcessor();

    if (!args.save.empty()) {
        // Applied after prepareSavePath and loadSettings, so neither of them can run over the path
        // given on the command line.
        const std::string chosen = app::absoluteArgumentPath(args.save);
        bool ok = ui.call([&] { return shell::browseSavePath(application.shared().output, chosen, ui); });
        if (!ok) {
            return 2;
        }
    }

    const std::string listPath = app::absoluteArgumentPath(args.list);
    if (!services::pathExists(listPath)) {
        writeOut(stderr, "quillop-cli: no such list file: " + args.list + "\n");
        return 1;
    }
    auto imported = ui.call([&] { return application.items().importListFile(listPath); });
    if (imported == shell::ListImportResult::OpenFailed) {
        writeOut(stderr, "quillop-cli: cannot read the list file: " + args.list + "\n");
        return 1;
    }
    // An import that did not fail to open the file can still leave the list empty, so the count is
    // checked separately.
    if (ui.call([&] { return application.items().count(); }) == 0) {
        writeOut(stderr, "quillop-cli: the list file holds no items: " + args.list + "\n");
        return 1;
    }

    // For the benchmark that measures what the journal costs.
    if (const char* journal = std::getenv("QUILLOP_RUN_JOURNAL"); journal && std::strcmp(journal, "off") == 0) {
        // Only the exact value "off" gets here; an unset variable or another value leaves the
        // journal setting alone.
        application.runControl().setJournalEnabled(false);
    }
    // Thousands of finished items are never thrown away by accident: an unfinished run of this list is
    // continued or discarded only when the command says which.
    const auto unfinished = ui.call([&] { return application.runControl().continuableRun(); });
    if (unfinished && !args.resume && !args.fresh) {
        writeOut(stderr, "quillop-cli: an unfinished run of this list exists (" +
                             std::to_string(unfinished->entries.size()) + "/" + std::to_string(unfinished->totalItems) +
                             " items done, import file " + forTerminal(unfinished->savePath) +
                             "); run again with --resume to continue it or --fresh to discard it and start over\n");
        return 1;
    }
    // Compared only when --save was given: naming the unfinished run's own file passes, another
    // file is wrong usage, and without --save the run's path needs no check.
    if (unfinished && args.resume && !args.save.empty() &&
        ui.call([&] { return application.shared().output.savePath; }) != unfinished->savePath) {
        return usageError("--resume continues into " + forTerminal(unfinished->savePath) +
                          "; --save may not name another file");
    }
    // Answers the questions the run would otherwise put to a user. An unfinished run without
    // either flag was refused above, so for such a run a false answer to Continue means --fresh.
    // Other kinds of question get false.
    application.runControl().setQuestionPort([&](const shell::RunQuestion& question) {
        switch (question.kind) {
        case shell::RunQuestionKind::Continue:
            return args.resume;
        case shell::RunQuestionKind::Overwrite:
            // The command line names its file itself, as it always did.
            return true;
        default:
            return false;
        }
    });
    // Records the result of the write apart from completion, for a stop that arrives between the
    // two.
    app::setUpCopyRun(application, [&](bool written) { fileWritten = written; });
    // The figures are stored before completed is set, both under the lock, so the waiting thread
    // cannot see the flag without them.
    application.runControl().subscribeCompletion([&](const shell::RunFigures& f) {
        std::lock_guard lock(mutex);
        figures = f;
        completed = true;
        ended.notify_all();
    });
    // A start button still enabled after start() means that the run did not begin; waiting for its
    // completion would then never end.
    bool running = ui.call([&] {
        if (stopRequested) {
            return false;
        }
        application.runControl().start();
        return !application.runControl().buttons().startEnabled;
    });
    if (!running) {
        // Called for its message alone, which appears only if a signal prevented the start. The
        // exit code is 1 either way.
        stoppedBeforeTheRun();
        return 1;
    }
    {
        // The condition is tested before sleeping, so a run that ended before this line is not
        // missed, and a spurious wake-up goes back to waiting.
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return completed || stopped; });
    }
    // After a stop, workers may still be finishing. Waiting for them makes fileWritten final
    // before it decides between exit codes 0 and 1.
    application.runControl().waitForWorkers();
    if (progressBar) {
        writeOut(stderr, "\n");
    }
    // When both flags are set, completion wins: the figures are there and are reported as for an
    // undisturbed run.
    if (stopped && !completed) {
        // A stop can land after the last worker wrote the file but before the run completed.
        if (fileWritten) {
            writeOut(stderr, "quillop-cli: stopped after the import file was written: " +
                                 forTerminal(application.shared().output.savePath) + "\n");
            return 0;
        }
        writeOut(stderr, "quillop-cli: stopped; no import file was written\n");
        // Asked again after the stop, so that --resume is suggested only when there is a run to
        // continue.
        if (ui.call([&] { return application.runControl().continuableRun().has_value(); })) {
            writeOut(stderr, "quillop-cli: the finished items are kept; run the same command with --resume to "
                             "continue\n");
        }
        return 1;
    }
    writeOut(stdout, forTerminal(QL_GBK("复制已经完成：")) + "\n");
    writeOut(stdout, forTerminal(QL_GBK("下载总数： ")) + std::to_string(figures.totalItems) + "\n");
    writeOut(stdout, forTerminal(QL_GBK("成功下载： ")) + std::to_string(figures.succeededItems) + "\n");
    writeOut(stdout, forTerminal(QL_GBK("下载失败： ")) + std::to_string(figures.failedItems) + "\n");
    // The figures above are printed even if the write failed; this decides the exit code.
    if (!figures.fileWritten) {
        writeOut(stderr, "quillop-cli: the import file could not be written: " + forTerminal(figures.savePath) + ": " +
                             forTerminal(figures.writeFailure) + "\n");
        return 1;
    }
    writeOut(stderr, "quillop-cli: import file: " + forTerminal(figures.savePath) + "\n");
    const std::string pictures = ui.call([&] { return application.shared().output.pictureFolder; });
    writeOut(stderr, services::isFolder(pictures) ? "quillop-cli: pictures: " + forTerminal(pictures) + "/\n"
                                                  : std::string("quillop-cli: no pictures were saved\n"));
    return 0;
}

int runAdd(const Arguments& args, const std::string& runDirectory) {
    return cli::runAddCommand(args.mode, args.list, args.address, runDirectory);
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string error;
    // This option, --version and credentials are handled before parseArguments, which accepts only
    // copy and add as the first word. They also need no run place from this function.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        writeOut(stdout, kUsage);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        writeOut(stdout, app::versionLine("quillop-cli"));
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "credentials") == 0) {
        // Passes on only the words after "credentials": for "quillop-cli credentials add KEY",
        // argc is 4 and the command receives the 2 words "add" and "KEY".
        return cli::runCredentialsCommand(argc - 2, argv + 2);
    }
    if (!parseArguments(argc, argv, args, error)) {
        return usageError(error);
    }
    app::RunPlace place;
    // A bad --run-dir argument is a usage error with exit code 2; a failure to prepare the place
    // is exit code 1 without the usage text.
    switch (cli::chooseRunPlace(args.runDirectory, place, error)) {
    case cli::RunPlaceChoice::WrongUsage:
        return usageError(error);
    case cli::RunPlaceChoice::Failed:
        writeOut(stderr, "quillop-cli: " + error + "\n");
        return 1;
    case cli::RunPlaceChoice::Chosen:
        break;
    }
    if (args.command == "copy") {
        return runCopy(args, place);
    }
    // parseArguments let only two commands through, so what is not copy is add.
    return runAdd(args, place.runDirectory);
}
