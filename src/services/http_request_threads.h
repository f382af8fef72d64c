#pragma once

// The threads that carry the HTTP client's requests. Every request gets a thread to itself for as long as it
// runs; a thread whose request is done waits a while for the next one instead of ending, since starting a
// thread costs more than a loopback request on a busy machine. Each thread keeps its libcurl transfer, and
// with it the connections its requests left open, so a request goes preferably to an idle thread that holds
// a connection to the same origin.

#include "services/http_curl.h"

#include <functional>
#include <memory>
#include <string>

namespace quillop::services::httpdetail {

class RequestThread {
public:
    // This thread's transfer, made when first asked for; nullptr when libcurl could not make one.
    Transfer* transfer();

    // Called by the request once it no longer needs the transfer, before it hands its reply back, so that
    // the caller's next request finds this thread idle. `reusable`: the exchange ended cleanly, and the
    // connection it used may serve a later request to the same origin; otherwise the transfer and every
    // connection it holds are closed here and now.
    void release(bool reusable);
    // Called instead of `release` by a request that never used the transfer: the connections the thread holds
    // stay as they were, and the request's origin is not counted among them.
    void releaseUnused();

private:
    friend class RequestThreads;

    std::unique_ptr<Transfer> transfer_;
    std::string origin_;
    bool released_ = false;
};

using RequestJob = std::function<void(RequestThread&)>;

// Runs `job` at once on a thread that runs nothing else meanwhile: an idle request thread (one that holds a
// connection to `origin` when there is one), or a new one. False when no thread could be started; the job
// has not run then.
bool startOnRequestThread(std::string origin, RequestJob job);

// For tests: when set, called where a new request thread takes the memory its bookkeeping needs, before it
// starts; an exception from it stands for memory running short there.
void setRequestThreadReserveFault(void (*fault)());

} // namespace quillop::services::httpdetail
