/*
 * Tests one credential by sending a single signed request and sorting the reply into an outcome
 * with a detail text, which a second function turns into a line for the user. The checks run from
 * the outside in: whether a request could be built, whether the connection held, whether a body
 * came, whether it is XML, and last what the platform's message says.
 */
#include "app/credential_check.h"

#include "copy/item_request.h"
#include "services/http_client.h"
#include "services/text.h"
#include "services/xml_document.h"

namespace quillop::app {

namespace {

// An item id that no listing has: the platform still checks the key and the signature first.
constexpr std::string_view kProbeItemId = "1";

} // namespace

CredentialCheck checkCredential(const shell::AppCredential& credential, const std::string& gatewayHost,
                                int timeoutSeconds) {
    CredentialCheck check;
    // The address carries the signature: it stays in this function.
    const std::string url = copy::buildItemRequestUrl(kProbeItemId, credential, gatewayHost);
    // With an empty address there is nothing to send, so the check ends before any network
    // traffic.
    if (url.empty()) {
        check.outcome = CredentialCheckOutcome::OtherError;
        check.detail = QL_GBK("App Key 或 App Secret 为空");
        return check;
    }
    services::FetchOptions options;
    options.timeoutSeconds = timeoutSeconds;
    services::FetchOutcome fetched = services::FetchOutcome::noAnswer;
    // Fetch reports through this pointer how the connection went, which the body alone cannot
    // tell.
    options.outcome = &fetched;
    const std::string body = services::HttpClient::Fetch(url, options);
    // Tested before the empty body, because the general text about a failed connection or timeout
    // would hide the more exact reason.
    if (services::isSecureConnectionFailure(fetched)) {
        check.outcome = CredentialCheckOutcome::NoAnswer;
        check.detail = services::secureConnectionFailureText(fetched, url);
        return check;
    }
    if (body.empty()) {
        check.outcome = CredentialCheckOutcome::NoAnswer;
        check.detail = QL_GBK("网关 ") + gatewayHost + QL_GBK(" 在 ") + services::decimal(timeoutSeconds) +
                       QL_GBK(" 秒内没有应答（连接失败或超时）");
        return check;
    }
    services::XmlDocument document;
    // A reply without a root element, such as plain text from a proxy, says nothing about the key,
    // so it counts neither as accepted nor as refused.
    if (!document.Load(body) || document.RootName().empty()) {
        check.outcome = CredentialCheckOutcome::OtherError;
        check.detail = QL_GBK("网关的应答无法识别");
        return check;
    }
    // "@1" is the root element, so these read its direct children "msg" and "sub_code".
    const std::string message = document.GetText("@1/msg");
    const std::string subCode = document.GetText("@1/sub_code");
    // A refusal of the call's own parameters (the probe's item does not exist) comes after the key and the
    // signature were taken.
    if (message.empty() || subCode.starts_with("isv.")) {
        check.outcome = CredentialCheckOutcome::Accepted;
        return check;
    }
    check.detail = message;
    // The platform's wording is matched exactly, capitals included; any other text falls through
    // to OtherError with the message kept in the detail.
    if (message == "Invalid app Key") {
        check.outcome = CredentialCheckOutcome::KeyRefused;
    } else if (message == "Invalid signature") {
        check.outcome = CredentialCheckOutcome::SignatureRefused;
    } else {
        check.outcome = CredentialCheckOutcome::OtherError;
        if (const std::string subMessage = document.GetText("@1/sub_msg"); !subMessage.empty()) {
            check.detail += " " + subMessage;
        }
    }
    return check;
}

// The switch has no default, so compilers that check enum switches can point out an outcome added
// later. OtherError leaves the switch for the last return, which also serves a value outside the
// enum.
std::string describeCredentialCheck(const CredentialCheck& check) {
    switch (check.outcome) {
    case CredentialCheckOutcome::Accepted:
        return QL_GBK("通过：开放平台接受了这个 App Key 和签名");
    case CredentialCheckOutcome::KeyRefused:
        return QL_GBK("App Key 被拒绝：") + check.detail;
    case CredentialCheckOutcome::SignatureRefused:
        return QL_GBK("签名被拒绝（App Secret 不对）：") + check.detail;
    case CredentialCheckOutcome::NoAnswer:
        return QL_GBK("没有应答：") + check.detail;
    case CredentialCheckOutcome::OtherError:
        break;
    }
    return QL_GBK("开放平台返回错误：") + check.detail;
}

} // namespace quillop::app
