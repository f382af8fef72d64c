#include "copy/item_fetch.h"

#include "copy/item_request.h"
#include "services/http_client.h"
#include "services/text.h"

#include <algorithm>
#include <vector>

namespace quillop::copy {

namespace {

void fetchInto(shell::WorkerContext& context, services::XmlDocument& document, const std::string& itemId,
               const shell::AppCredential& credential, const ItemFetchSettings& settings) {
    const std::string url = buildItemRequestUrl(itemId, credential, settings.gatewayHost);
    std::string body;
    if (!url.empty() && settings.fetch) {
        body = settings.fetch(url);
    } else if (!url.empty()) {
        services::FetchOutcome outcome = services::FetchOutcome::noAnswer;
        services::FetchOptions options;
        options.outcome = &outcome;
        body = services::HttpClient::Fetch(url, options);
        // Named by its host only: the address carries the signature.
        if (services::isSecureConnectionFailure(outcome)) {
            context.log(shell::timestampNow() + "  " + services::secureConnectionFailureText(outcome, url) + "\r\n");
        }
    }
    document.Clear();
    document.Load(body);
}

bool isGoodAnswer(const services::XmlDocument& document) {
    return document.GetText("@1/msg").empty();
}

// The platform's "isv." codes name a fault in the call's own parameters (an item that does not exist, say),
// which no other credential can mend.
bool refusedForParameters(const services::XmlDocument& document) {
    return document.GetText("@1/sub_code").starts_with("isv.");
}

// The credentials whose answers blamed the call's parameters since the item's last answer of any other kind.
// Only when every credential of the list is among them can no credential serve the item.
class ParameterRefusals {
public:
    explicit ParameterRefusals(std::int32_t count) : refused_(static_cast<std::size_t>(count), false) {}

    void note(std::int32_t position, const services::XmlDocument& document) {
        if (isGoodAnswer(document) || !refusedForParameters(document)) {
            std::fill(refused_.begin(), refused_.end(), false);
            held_ = 0;
        } else if (!refused_[static_cast<std::size_t>(position - 1)]) {
            refused_[static_cast<std::size_t>(position - 1)] = true;
            ++held_;
        }
    }
    bool complete() const { return held_ == refused_.size(); }
    // The first position not among them; 0 when none has refused.
    std::int32_t firstMissing() const {
        if (held_ == 0) {
            return 0;
        }
        const auto it = std::find(refused_.begin(), refused_.end(), false);
        return it == refused_.end() ? 0 : static_cast<std::int32_t>(it - refused_.begin()) + 1;
    }

private:
    std::vector<bool> refused_;
    std::size_t held_ = 0;
};

std::string rowText(const shell::WorkerContext& context) {
    return QL_GBK(" 线程：") + services::decimal(context.workerNumber()) + QL_GBK(" 第：") +
           services::decimal(context.rowNumber()) + "/" + services::decimal(context.totalItems());
}

} // namespace

FetchOutcome fetchItemAnswer(shell::WorkerContext& context, services::XmlDocument& document, const std::string& itemId,
                             const ItemFetchSettings& settings) {
    // Written once at start-up and read-only since, so read without the lock.
    const shell::CredentialList& credentials = context.shared().credentials;
    const std::int32_t count = static_cast<std::int32_t>(credentials.size());
    if (count == 0) {
        return FetchOutcome::Stopped;
    }
    std::int32_t n;
    {
        std::lock_guard lock(context.runLock());
        n = context.shared().currentCredential;
    }
    if (n < 1 || n > count) {
        n = 1;
    }
    auto entry = [&](std::int32_t position) -> const shell::AppCredential& {
        return credentials[static_cast<std::size_t>(position - 1)];
    };

    if (!context.checkpoint()) {
        return FetchOutcome::Stopped;
    }
    fetchInto(context, document, itemId, entry(n), settings);
    ParameterRefusals refusals(count);
    refusals.note(n, document);
    // After a busy line with refusals pending, the next request goes to a credential that has not refused yet.
    std::int32_t resumeAt = 0;
    while (true) {
        if (isGoodAnswer(document)) {
            std::lock_guard lock(context.runLock());
            context.shared().currentCredential = n;
            return FetchOutcome::Good;
        }
        if (resumeAt != 0) {
            n = resumeAt;
            resumeAt = 0;
        } else {
            n = (n >= count) ? 1 : n + 1;
        }
        if (!context.checkpoint()) {
            return FetchOutcome::Stopped;
        }
        fetchInto(context, document, itemId, entry(n), settings);
        context.log(shell::timestampNow() + QL_GBK("  通过当前App参数调用'淘宝官方接口'失败！正在尝试下一组App") +
                    "\r\n");
        refusals.note(n, document);
        if (refusals.complete()) {
            context.log(shell::timestampNow() + rowText(context) + QL_GBK(" 个宝贝 淘宝接口拒绝：") +
                        document.GetText("@1/msg") + " " + document.GetText("@1/sub_msg") + "\r\n");
            return FetchOutcome::Refused;
        }
        if (n == count) {
            context.log(shell::timestampNow() +
                        QL_GBK(" ####################淘宝接口忙,请点'暂停'按钮5分钟后再点'继续'按钮接着处理") + "\r\n");
            n = 1;
            resumeAt = refusals.firstMissing();
            // A stop ends the wait early; the answer in hand is still judged, and the checkpoint before the next
            // request ends the item.
            context.waitMilliseconds(settings.busyWaitMilliseconds);
        }
    }
}

bool fetchItemRecord(shell::WorkerContext& context, services::XmlDocument& document, const std::string& itemId,
                     const ItemFetchSettings& settings) {
    return fetchItemAnswer(context, document, itemId, settings) == FetchOutcome::Good;
}

} // namespace quillop::copy
