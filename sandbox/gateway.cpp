/*
 * Answers one gateway request at a time. answer() parses the target, then checks method, key,
 * protocol parameters, timestamp and signature in a fixed order, and the first failed check
 * decides the error code. Only a correctly signed call reaches callRefused(), which applies the
 * failure that setFailure() stored for its key; after that come the item's own arguments and the
 * catalog lookup. The secrets are filled in by the constructor and read without a lock, while the
 * failure rules and call counts change at run time and share one mutex.
 */
#include "gateway.h"

#include "item_answer.h"
#include "query.h"

#include <algorithm>
#include <cctype>
#include <openssl/evp.h>

namespace quillop::sandbox {

namespace {

// Refusals come through here too, so an error also has status 200 and shows only in the body and
// in the outcome, such as "error 25".
Answer xmlAnswer(std::string body, std::string appKey, std::string outcome) {
    return {200, "text/xml;charset=UTF-8", std::move(body), std::move(appKey), std::move(outcome)};
}

Answer refusal(const std::string& appKey, int code, std::string_view msg, std::string_view subCode = {},
               std::string_view subMsg = {}) {
    return xmlAnswer(errorResponse(code, msg, subCode, subMsg), appKey, "error " + std::to_string(code));
}

// The gateway's own copy of what the platform expects, so that a fault in the client's is seen here.
constexpr std::string_view kItemFieldList =
    "prop_img.url,prop_img.properties,item_img.url,desc,title,cid,price,num,post_fee,input_str,input_pids,"
    "seller_cids,props,input_pids,input_str,property_alias,sku,outer_id,approve_status,has_discount,has_invoice,"
    "has_warranty,has_showcase,valid_thru,list_time,modified,delist_time,postage_id,location,freight_payer,"
    "post_fee,express_fee,ems_fee,has_warranty ";

// Empty text is not a number. The unsigned char matters because isdigit is undefined for negative
// values, which bytes above 0x7F may give.
bool digitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Expects digits only and does not check for overflow, so callers test with digitsOnly first and
// keep the text short: at most six digits here, well inside an int.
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
        return FailureRule{true, 0, false};
    }
    // Also sets `always`, so callRefused refuses before it counts anything; `permissions` then
    // picks the error code.
    if (text == "isv") {
        return FailureRule{true, 0, true};
    }
    // The length limit keeps number() in range, with 999999 as the largest limit. "0" is valid and
    // refuses every call.
    if (digitsOnly(text) && text.size() <= 6) {
        return FailureRule{false, number(text), false};
    }
    return std::nullopt;
}

// Sorts its own copy, so the caller may pass parameters in any order; equal names keep the order
// they came in. With secret "s" and the parameters b=2 and a=1, the bytes hashed are "sa1b2s".
std::string platformSignature(std::vector<std::pair<std::string, std::string>> parameters, std::string_view secret) {
    std::stable_sort(parameters.begin(), parameters.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    std::string bytes(secret);
    for (const auto& [name, value] : parameters) {
        bytes += name;
        bytes += value;
    }
    bytes += secret;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string, which answer() treats as a mismatch.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool wellFormedTimestamp(std::string_view t) {
    // The length is tested first, so the fixed positions used here and below all exist.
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
    // The month is checked before it indexes monthDays, so month 00 or 13 stops there. "2024-02-29
    // 23:59:59" passes because 2024 is a leap year; with 2023 the day exceeds 28 and it fails.
    return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= monthDays[month - 1] &&
           number(t.substr(11, 2)) < 24 && number(t.substr(14, 2)) < 60 && number(t.substr(17, 2)) < 60;
}

// Keeps a reference to the catalog, which must outlive the gateway. If a key is listed twice,
// emplace keeps its first usable secret.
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
    // Dropping the count makes a new rule start from zero, even within the current second.
    calls_.erase(appKey);
}

// `subMessage` is a tag for answer(), not text for the client: "isv" selects the permissions
// error, anything else the call limit. It may be set on an allowed call too, so it means something
// only when the result is true.
bool Gateway::callRefused(const std::string& appKey, std::string& subMessage) {
    std::lock_guard lock(mutex_);
    auto rule = failures_.find(appKey);
    if (rule == failures_.end()) {
        return false;
    }
    if (rule->second.always) {
        subMessage = rule->second.permissions ? "isv" : "always";
        return true;
    }
    const auto second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    CallCount& count = calls_[appKey];
    // The window is a whole second of the clock, not a sliding one: calls at 10.9 and 11.1 are
    // counted apart. A key's first call also lands here, as a new entry starts at second 0.
    if (count.second != second) {
        count = {second, 0};
    }
    ++count.calls;
    subMessage = "limit";
    // The current call is already counted, so with a limit of 2 the third call in a second is the
    // first one refused.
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
        // Leaving the parameter out is accepted, but a value that is present must be exactly
        // "xml".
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
    std::vector<std::pair<std::string, std::string>> signedParameters;
    for (const auto& parameter : query) {
        // The signature cannot cover itself, and parameters with an empty name or value do not
        // take part, so a client has to leave them out of its own signature as well.
        if (parameter.name != "sign" && !parameter.name.empty() && !parameter.value.empty()) {
            signedParameters.emplace_back(parameter.name, parameter.value);
        }
    }
    const std::string expected = platformSignature(std::move(signedParameters), secret->second);
    // The comparison is case-sensitive, so a correct digest in lower-case hexadecimal is refused.
    if (expected.empty() || expected != *sign) {
        return refusal(key, 25, "Invalid signature");
    }

    std::string subMessage;
    // Placed after the signature check, so badly signed calls do not use up the key's limit; calls
    // with wrong item arguments below do.
    if (callRefused(*appKey, subMessage)) {
        if (subMessage == "isv") {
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
    // Compared as one string: the same fields in another order, or without the repeats and the
    // final space, are refused.
    if (*fields != kItemFieldList) {
        return refusal(key, 41, "Invalid arguments:fields");
    }
    const std::string* itemId = findParameter(query, "num_iid");
    if (!itemId || itemId->empty()) {
        return refusal(key, 40, "Missing required arguments:num_iid", "isv.missing-parameter:num_iid",
                       "num_iid is required");
    }
    if (!digitsOnly(*itemId)) {
        return refusal(key, 41, "Invalid arguments:num_iid", "isv.invalid-parameter:num_iid",
                       "num_iid must be a number");
    }
    // The id stays text and is never converted, so a very long number cannot overflow; it is
    // simply not found.
    const CatalogItem* item = catalog_.findItem(*itemId);
    if (!item) {
        return refusal(key, 15, "Remote service error", "isv.item-not-exist:invalid-numIid", "宝贝不存在");
    }
    return xmlAnswer(itemGetResponse(*item), key, "ok");
}

} // namespace quillop::sandbox
