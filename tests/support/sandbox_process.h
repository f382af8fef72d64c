#pragma once

// quillop-sandbox run as a real process for a test: started on a free loopback port, its port read from its
// first line of output, and ended (SIGTERM, then SIGKILL) when the object goes. The sandbox also dies with
// the test process, so a crashed test leaves no server behind.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillop::testing {

// One exchange over loopback through libcurl; status 0 when no answer came.
struct LoopbackAnswer {
    long status = 0;
    std::string body;
    std::string contentType;
    double seconds = 0;
};

// GET (or POST with an empty body) of `url`, taken as it is: the caller escapes what the wire needs.
LoopbackAnswer loopbackRequest(const std::string& url, bool post = false);

class SandboxProcess {
public:
    // `arguments` go to the sandbox as they are; "--port 0" is added unless they name a port.
    explicit SandboxProcess(std::vector<std::string> arguments = {});
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // True once the sandbox said it listens.
    bool running() const { return port_ > 0; }
    // Why it did not start.
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // The TLS port, when the sandbox was started with --tls-authority-file; 0 otherwise.
    int tlsPort() const { return tlsPort_; }

    // "name.localhost:PORT", for host settings and addresses.
    std::string host(std::string_view name) const;
    // "http://name.localhost:PORT" + target.
    std::string url(std::string_view name, std::string_view target) const;
    // "https://name.localhost:TLSPORT" + target.
    std::string secureUrl(std::string_view name, std::string_view target) const;

    // The text of an options/hosts.ini that points every outside party at this sandbox.
    std::string hostSettings() const;
    // The same over TLS: every host with "https://" and the TLS port.
    std::string secureHostSettings() const;

    // The control host: the request log's lines (host TAB method TAB target TAB status TAB key TAB outcome),
    // its reset, and a key's injected failure ("always", a number of calls a second, or "off").
    std::string requestLog() const;
    bool resetRequestLog() const;
    bool setFailure(std::string_view appKey, std::string_view mode) const;

    // Ends the sandbox and returns its exit code (128 + signal when a signal ended it; -1 when it never
    // started). Repeated calls return the same code.
    int stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int tlsPort_ = 0;
    int exitCode_ = -1;
    std::string error_;
};

} // namespace quillop::testing
