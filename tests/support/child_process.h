#pragma once

// A program of ours run as a real process for a test, started with an argument list (never through a shell),
// its stdout and stderr collected.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillop::testing {

struct ProcessResult {
    int exitCode = -1; // 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // `standardInput`, when given, is what the program reads on stdin (then end of file); small texts only.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::optional<std::string>& standardInput = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until stdout holds `text` (true) or the process ends or the time runs out (false).
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    // The same for stderr.
    bool waitForError(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    void signal(int number);
    // Waits for the end (killing the process after `limit`) and returns what it wrote.
    ProcessResult wait(std::chrono::seconds limit = std::chrono::seconds(120));

private:
    void readAvailable(int timeoutMs);
    bool waitFor(const std::string& text, const std::string& stream, const int& fd, std::chrono::seconds limit);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ProcessResult result_;
    bool ended_ = false;
};

// Runs a program to its end.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::seconds limit = std::chrono::seconds(120),
                         const std::optional<std::string>& standardInput = std::nullopt);

// Paths of the project's programs in the build tree.
std::string cliProgram();

} // namespace quillop::testing
