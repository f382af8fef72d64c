#pragma once

// Every request the sandbox answered for the parties it plays (the control host's own requests are left
// out), so that tests can see which host, path and key a client used.

#include <mutex>
#include <string>
#include <vector>

namespace quillop::sandbox {

struct LoggedRequest {
    std::string host;   // the name under localhost, e.g. "gw" or "shop2"
    std::string method; // "GET"
    std::string target; // path and query as received, before decoding
    int status = 0;
    std::string appKey;  // the decoded app_key of a gateway request
    std::string outcome; // gateway: "ok" or "error <code>"
};

class RequestLog {
public:
    void add(LoggedRequest entry);
    void clear();
    // One line per request: host TAB method TAB target TAB status TAB appKey TAB outcome, LF; "-" for an
    // empty field.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::vector<LoggedRequest> entries_;
};

} // namespace quillop::sandbox
