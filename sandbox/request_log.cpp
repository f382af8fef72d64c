/*
 * Collects the answered requests in order of arrival and writes them out as tab-separated text.
 * One mutex guards the list in every method, so a dump never sees a half-added entry.
 */
#include "request_log.h"

namespace quillop::sandbox {

namespace {

// Returns a reference, so `field` must outlive its use.
const std::string& orDash(const std::string& field) {
    static const std::string dash = "-";
    return field.empty() ? dash : field;
}

} // namespace

void RequestLog::add(LoggedRequest entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::string RequestLog::text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& e : entries_) {
        text += orDash(e.host) + '\t' + orDash(e.method) + '\t' + orDash(e.target) + '\t' + std::to_string(e.status) +
                '\t' + orDash(e.appKey) + '\t' + orDash(e.outcome) + '\n';
    }
    return text;
}

} // namespace quillop::sandbox
