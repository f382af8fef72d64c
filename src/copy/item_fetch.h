#pragma once

// The item's answer from the open platform, moving on through the credentials list while answers fail.

#include "services/xml_document.h"
#include "shell/run_control.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quillop::copy {

struct ItemFetchSettings {
    std::string gatewayHost;
    // The pause after a pass over every credential failed.
    std::int64_t busyWaitMilliseconds = 5000;
    // The request; the HTTP client's plain GET unless a test gives another.
    std::function<std::string(const std::string& url)> fetch;
};

enum class FetchOutcome {
    Good,    // an answer without "@1/msg" text is in the document
    Refused, // every credential's answer blamed the call's own parameters ("isv." codes): the item ends
    Stopped, // the run was stopped meanwhile
};

// Loads the answer for `itemId` into `document`, moving on through the credentials while answers fail. Once
// every credential of the list has blamed the call's parameters, with no other failure since, the item ends
// with a log line; any other failure (a call limit, a service error) waits and goes round again.
FetchOutcome fetchItemAnswer(shell::WorkerContext& context, services::XmlDocument& document, const std::string& itemId,
                             const ItemFetchSettings& settings);

// True once an answer was judged good, false when the item ended without one.
bool fetchItemRecord(shell::WorkerContext& context, services::XmlDocument& document, const std::string& itemId,
                     const ItemFetchSettings& settings);

} // namespace quillop::copy
