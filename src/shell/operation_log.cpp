/*
 * Collects the log text on the UI thread and passes each addition to the listeners; text_ grows
 * before they are called, so a listener reading text() finds the addition there.
 */
#include "shell/operation_log.h"

#include "services/clock.h"
#include "services/text.h"

namespace quillop::shell {

void OperationLog::append(const std::string& text) {
    ui_.run([&] { appendOnUiThread(text); });
}

void OperationLog::appendOnUiThread(const std::string& text) {
    text_ += text;
    for (const auto& l : listeners_) {
        l(text);
    }
}

void OperationLog::subscribe(Listener listener) {
    listeners_.push_back(std::move(listener));
}

std::string timestampNow() {
    return services::logTimestamp(services::clock().localNow());
}

} // namespace quillop::shell
