/*
 * Runs a program as a child process and collects its output, error text and exit code for a test.
 * The constructor starts the child and keeps the read ends of two pipes. The wait functions move
 * data from them into result_ through readAvailable, and a descriptor of -1 marks a stream that
 * has ended. wait drains both streams before it reaps the child and sets ended_, after which
 * neither signal nor the destructor touches the process id.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillop::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::string>& standardInput) {
    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the executed program; the copies that dup2 makes on 0,
    // 1 and 2 do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || (standardInput && pipe2(in, O_CLOEXEC) != 0)) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Has the kernel kill the child if the test dies first, when no destructor would run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (standardInput) {
            dup2(in[0], 0);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // The child must not inherit the test's blocked signals.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent holds a write end, its own reads would never report end of file.
    close(out[1]);
    close(err[1]);
    if (standardInput) {
        close(in[0]);
        // Fits the pipe's buffer, so the write never waits for the child.
        [[maybe_unused]] const ssize_t written = write(in[1], standardInput->data(), standardInput->size());
        close(in[1]);
    }
    outFd_ = out[0];
    errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

void ChildProcess::readAvailable(int timeoutMs) {
    // poll ignores a negative descriptor, so a stream that has ended can stay in the array.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        // A closed pipe with nothing left to read may report POLLHUP alone; the read then returns
        // 0 and the stream is marked as ended.
        if (fds[i].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                close(fds[i].fd);
                (i == 0 ? outFd_ : errFd_) = -1;
            }
        }
    }
}

// stream and fd are references to members that readAvailable changes, so each round sees fresh
// values. The text is looked for before fd is tested, so output that arrives just before the end
// still counts.
bool ChildProcess::waitFor(const std::string& text, const std::string& stream, const int& fd,
                           std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stream.find(text) == std::string::npos) {
        if (fd < 0 || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        readAvailable(50);
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) {
    return waitFor(text, result_.out, outFd_, limit);
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::seconds limit) {
    return waitFor(text, result_.err, errFd_, limit);
}

void ChildProcess::signal(int number) {
    if (pid_ > 0 && !ended_) {
        kill(pid_, number);
    }
}

ProcessResult ChildProcess::wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The loop goes on after the kill until both pipes end, so output written before it is
            // still collected.
            kill(pid_, SIGKILL);
        }
        if (outFd_ < 0) {
            pollfd fd{errFd_, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(errFd_, buf, sizeof buf);
                if (n > 0) {
                    result_.err.append(buf, static_cast<std::size_t>(n));
                } else {
                    close(errFd_);
                    errFd_ = -1;
                }
            }
        } else {
            readAvailable(50);
        }
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        // A child ended by a signal reports 128 plus its number, so one killed at the limit by
        // SIGKILL, 9, gives 137.
        result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ended_ = true;
    return result_;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::seconds limit, const std::optional<std::string>& standardInput) {
    ChildProcess child(program, arguments, standardInput);
    return child.wait(limit);
}

std::string cliProgram() {
    return std::string(QUILLOP_BINARY_DIR) + "/src/quillop-cli";
}

} // namespace quillop::testing
