#include "gateway.h"

#include "copy/item_request.h"
#include "item_answer.h"
#include "query.h"

#include <algorithm>
#include <cctype>

namespace quillop::sandbox {

namespace {

Answer xmlAnswer(std::string body, std::string appKey, std::string outcome) {
    return {200, "text/xml;charset=UTF-8", std::move(body), std::move(appKey), std::move(outcome)};
}

Answer refusal(const std::string& appKey, int code, std::string_view msg, std::string_view subCode = {},
               std::string_view subMsg = {}) {
    return xmlAnswer(errorResponse(code, msg, subCode, subMsg), appKey, "error " + std::to_string(code));
}

bool digitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<FailureRule> parseFailureRule(std::string_view text) {
    if (text == "always") {
        return FailureRule{true, 0};
    }
    if (digitsOnly(text) && text.size() <= 6) {
        return FailureRule{false, number(text)};
    }
    return std::nullopt;
}

bool wellFormedTimestamp(std::string_view t) {
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') {
        return false;
    }
    for (std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
        const std::size_t length = at == 0 ? 4 : 2;
        if (!digitsOnly(t.substr(at, length))) {
            return false;
        }
    }
    const int year = number(t.substr(0, 4)), month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= monthDays[month - 1] &&
           number(t.substr(11, 2)) < 24 && number(t.substr(14, 2)) < 60 && number(t.substr(17, 2)) < 60;
}

Gateway::Gateway(const Catalog& catalog, const std::vector<SandboxCredential>& credentials) : catalog_(catalog) {
    for (const auto& credential : credentials) {
        // A key handed out without a secret can never sign a request.
        if (credential.appSecret && !credential.appSecret->empty()) {
            secrets_.emplace(credential.appKey, *credential.appSecret);
        }
    }
}

void Gateway::setFailure(const std::string& appKey, std::optional<FailureRule> rule) {
    std::lock_guard lock(mutex_);
    if (rule) {
        failures_[appKey] = *rule;
    } else {
        failures_.erase(appKey);
    }
    calls_.erase(appKey);
}

bool Gateway::callRefused(const std::string& appKey, std::string& subMessage) {
    std::lock_guard lock(mutex_);
    auto rule = failures_.find(appKey);
    if (rule == failures_.end()) {
        return false;
    }
    if (rule->second.always) {
        subMessage = "always";
        return true;
    }
    const auto second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    CallCount& count = calls_[appKey];
    if (count.second != second) {
        count = {second, 0};
    }
    ++count.calls;
    subMessage = "limit";
    return count.calls > rule->second.callsPerSecond;
}

Answer Gateway::answer(std::string_view target) {
    const auto query = parseQuery(target);
    const std::string* appKey = findParameter(query, "app_key");
    const std::string key = appKey ? *appKey : std::string();

    const std::string* method = findParameter(query, "method");
    if (!method || method->empty()) {
        return refusal(key, 21, "Missing method");
    }
    if (*method != "taobao.item.get") {
        return refusal(key, 22, "Invalid method");
    }
    if (!appKey || appKey->empty()) {
        return refusal(key, 28, "Missing app key");
    }
    auto secret = secrets_.find(*appKey);
    if (secret == secrets_.end()) {
        return refusal(key, 29, "Invalid app Key");
    }
    // The platform's defaults for a missing format and sign method; this gateway speaks only XML and MD5.
    if (const std::string* format = findParameter(query, "format"); format && *format != "xml") {
        return refusal(key, 23, "Invalid format");
    }
    if (const std::string* version = findParameter(query, "v"); !version || version->empty()) {
        return refusal(key, 32, "Missing version");
    } else if (*version != "2.0") {
        return refusal(key, 33, "Invalid version");
    }
    if (const std::string* signMethod = findParameter(query, "sign_method"); signMethod && *signMethod != "md5") {
        return refusal(key, 41, "Invalid arguments:sign_method");
    }
    if (const std::string* timestamp = findParameter(query, "timestamp"); !timestamp || timestamp->empty()) {
        return refusal(key, 30, "Missing timestamp");
    } else if (!wellFormedTimestamp(*timestamp)) {
        return refusal(key, 31, "Invalid timestamp");
    }
    const std::string* sign = findParameter(query, "sign");
    if (!sign || sign->empty()) {
        return refusal(key, 24, "Missing signature");
    }
    // The signature is recomputed from the decoded values, never compared with anything the client built.
    std::vector<copy::RequestParameter> signedParameters;
    for (const auto& parameter : query) {
        if (parameter.name != "sign" && !parameter.name.empty() && !parameter.value.empty()) {
            signedParameters.push_back({parameter.name, parameter.value});
        }
    }
    std::stable_sort(signedParameters.begin(), signedParameters.end(),
                     [](const copy::RequestParameter& a, const copy::RequestParameter& b) { return a.name < b.name; });
    if (copy::signParameters(signedParameters, secret->second) != *sign) {
        return refusal(key, 25, "Invalid signature");
    }

    std::string subMessage;
    if (callRefused(*appKey, subMessage)) {
        if (subMessage == "always") {
            return refusal(key, 11, "Insufficient isv permissions", "isv.permission-api-package-limit",
                           "scope ids is 11336");
        }
        return refusal(key, 7, "App Call Limited", "accesscontrol.limited-by-app-access-count",
                       "This ban will last for 1 more seconds");
    }

    const std::string* fields = findParameter(query, "fields");
    if (!fields || fields->empty()) {
        return refusal(key, 40, "Missing required arguments:fields");
    }
    if (*fields != copy::itemFieldList) {
        return refusal(key, 41, "Invalid arguments:fields");
    }
    const std::string* itemId = findParameter(query, "num_iid");
    if (!itemId || itemId->empty()) {
        return refusal(key, 40, "Missing required arguments:num_iid");
    }
    if (!digitsOnly(*itemId)) {
        return refusal(key, 41, "Invalid arguments:num_iid");
    }
    const CatalogItem* item = catalog_.findItem(*itemId);
    if (!item) {
        return refusal(key, 15, "Remote service error", "isv.item-get-service-error:ITEM_NOT_FOUND", "宝贝不存在");
    }
    return xmlAnswer(itemGetResponse(*item), key, "ok");
}

} // namespace quillop::sandbox
