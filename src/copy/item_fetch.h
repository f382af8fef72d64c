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

// Loads the answer for `itemId` into `document`. True once an answer was judged good (no "@1/msg" text),
// false when the run was stopped meanwhile.
bool fetchItemRecord(shell::WorkerContext& context, services::XmlDocument& document, const std::string& itemId,
                     const ItemFetchSettings& settings);

} // namespace quillop::copy
