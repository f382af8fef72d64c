#include "app/credential_list.h"

#include "services/http_client.h"
#include "services/text.h"
#include "services/xml_document.h"

namespace quillop::app {

int loadCredentialList(shell::SharedState& shared, shell::UiThread& ui, SplashPort& splash) {
    splash.setStatus(QL_GBK("正在加载预定信息--"));
    splash.setProgress(65);

    // The base ends in "/" and the name starts with one: the request path has two slashes in a row.
    const std::string address = shared.hosts.vendorServiceBase + "/app2.xml";
    services::FetchOutcome outcome = services::FetchOutcome::noAnswer;
    services::AutomationFetchOptions options;
    options.outcome = &outcome;
    const std::string body = services::HttpClient::FetchViaAutomation(address, options);
    shared.currentCredential = 1;
    for (auto& credential : readCredentialList(body)) {
        shared.credentials.push_back(std::move(credential));
    }

    if (shared.credentials.empty()) {
        const std::string text = services::isSecureConnectionFailure(outcome)
                                     ? services::secureConnectionFailureText(outcome, address)
                                     : QL_GBK("预定信息 加载失败，请重新启动--");
        splash.setStatus(text);
        ui.messageBox(QL_GBK("提示"), text);
        return 0;
    }
    return static_cast<int>(shared.credentials.size());
}

shell::CredentialList readCredentialList(std::string_view body) {
    shell::CredentialList credentials;
    services::XmlDocument document;
    document.Load(body);
    const std::int32_t count = document.ChildCount("@1");
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::string path = "@1/@" + services::decimal(i);
        shell::AppCredential credential;
        document.GetAttribute(path, "appkey", credential.appKey);
        document.GetAttribute(path, "appsecret", credential.appSecret);
        credentials.push_back(std::move(credential));
    }
    return credentials;
}

} // namespace quillop::app
