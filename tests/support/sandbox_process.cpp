/*
 * Starts the sandbox binary with fork and exec, and learns its ports from the first line it prints
 * through a pipe. A failed start does not throw: it leaves a text in error_ and the port at 0.
 * Once it runs, the control methods are plain HTTP requests to the sandbox's control host, and the
 * settings methods build text from the learned ports. Stopping reaps the process and clears the
 * ports, so addresses must be taken while it runs.
 */
#include "support/sandbox_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillop::testing {

namespace {

const char* const sandboxBinary = QUILLOP_BINARY_DIR "/sandbox/quillop-sandbox";
constexpr std::string_view readyText = "listening on 127.0.0.1:";
constexpr std::string_view tlsReadyText = ", tls 127.0.0.1:";
// Sanitizer builds start slowly.
constexpr auto startTimeout = std::chrono::seconds(30);
constexpr auto stopTimeout = std::chrono::seconds(10);

// libcurl ends the transfer with an error unless the callback returns the full number of bytes it
// was given.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// A process ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

LoopbackAnswer loopbackRequest(const std::string& url, bool post) {
    LoopbackAnswer answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
        return answer;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Keeps proxy settings in the environment from diverting loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (post) {
        // Setting the fields, even to an empty text, is what turns the request into a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        // The text belongs to the curl handle, so it is copied before cleanup; it stays null when
        // the reply has no content type.
        char* type = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            answer.contentType = type;
        }
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &answer.seconds);
    }
    curl_easy_cleanup(curl);
    return answer;
}

SandboxProcess::SandboxProcess(std::vector<std::string> arguments) {
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a == "--port" || a.starts_with("--port="); })) {
        arguments.insert(arguments.begin(), {"--port", "0"});
    }
    // Built before the fork because the child must not allocate. The pointers lead into arguments,
    // which must not change from here on.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(sandboxBinary));
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int output[2];
    // Both ends close at exec, but the copy dup2 makes on stdout does not inherit the flag and
    // stays open.
    if (pipe2(output, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(output[1], STDOUT_FILENO);
        execv(sandboxBinary, argv.data());
        _exit(127);
    }
    // With the parent's copy closed, read reports end of file when the sandbox exits early,
    // instead of waiting out the time limit.
    close(output[1]);
    if (pid_ < 0) {
        close(output[0]);
        error_ = "fork failed";
        return;
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    // The line may arrive in pieces, and each poll gets only the time left until the one deadline.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{output[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            error_ = "the sandbox did not say it listens within the time allowed";
            break;
        }
        char buffer[256];
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error_ = "the sandbox ended before it listened";
            break;
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    if (!error_.empty()) {
        stop();
        return;
    }
    line.erase(line.find('\n'));
    if (!line.starts_with(readyText)) {
        error_ = "unexpected first line from the sandbox: " + line;
        stop();
        return;
    }
    port_ = std::atoi(line.c_str() + readyText.size());
    if (const std::size_t tls = line.find(tlsReadyText); tls != std::string::npos) {
        tlsPort_ = std::atoi(line.c_str() + tls + tlsReadyText.size());
    }
    if (port_ <= 0) {
        error_ = "no port in: " + line;
        stop();
    }
}

SandboxProcess::~SandboxProcess() {
    stop();
}

std::string SandboxProcess::host(std::string_view name) const {
    return std::string(name) + ".localhost:" + std::to_string(port_);
}

std::string SandboxProcess::url(std::string_view name, std::string_view target) const {
    return "http://" + host(name) + std::string(target);
}

std::string SandboxProcess::secureUrl(std::string_view name, std::string_view target) const {
    return "https://" + std::string(name) + ".localhost:" + std::to_string(tlsPort_) + std::string(target);
}

// A failed request is not reported as such; with nothing received it looks like an empty log.
std::string SandboxProcess::requestLog() const {
    return loopbackRequest(url("control", "/log")).body;
}

bool SandboxProcess::resetRequestLog() const {
    return loopbackRequest(url("control", "/log/reset"), true).status == 200;
}

// Key and mode go into the query unescaped, so a value holding & or a space must arrive already
// escaped.
bool SandboxProcess::setFailure(std::string_view appKey, std::string_view mode) const {
    return loopbackRequest(url("control", "/fail?key=" + std::string(appKey) + "&mode=" + std::string(mode)), true)
               .status == 200;
}

int SandboxProcess::stop() {
    // Covers a failed fork and repeated calls. It also keeps -1 away from kill, where it would
    // mean every process the caller may signal.
    if (pid_ <= 0) {
        return exitCode_;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the process still runs, so this checks every 10 ms
    // until the deadline.
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(pid_, SIGKILL);
        // This wait can block, since SIGKILL cannot be caught or ignored.
        ended = waitpid(pid_, &status, 0);
    }
    exitCode_ = ended == pid_ ? exitCodeOf(status) : -1;
    pid_ = -1;
    port_ = 0;
    tlsPort_ = 0;
    return exitCode_;
}

// The gateway and item entries are bare host and port, while the service base, pages and shop
// address are full addresses.
std::string SandboxProcess::hostSettings() const {
    return "[HOSTS]\r\nvendorServiceBase=" + url("vendor", "/qzmv_api/") + "\r\napiGatewayHost=" + host("gw") +
           "\r\nitemPageHost=" + host("item") + "\r\nmallItemPageHost=" + host("detail") +
           "\r\n[PAGES]\r\nnewsPage=" + url("vendor", "/news.htm") + "\r\nhelpPage=" + url("vendor", "/help.htm") +
           "\r\nshopAddress=" + url("shop1", "/") + "\r\n";
}

} // namespace quillop::testing

namespace quillop::testing {

std::string SandboxProcess::secureHostSettings() const {
    const auto host = [this](std::string_view name) { return secureUrl(name, ""); };
    return "[HOSTS]\r\nvendorServiceBase=" + host("vendor") + "/qzmv_api/\r\napiGatewayHost=" + host("gw") +
           "\r\nitemPageHost=" + host("item") + "\r\nmallItemPageHost=" + host("detail") +
           "\r\n[PAGES]\r\nnewsPage=" + host("vendor") + "/news.htm\r\nhelpPage=" + host("vendor") +
           "/help.htm\r\nshopAddress=" + host("shop1") + "/\r\n";
}

} // namespace quillop::testing
