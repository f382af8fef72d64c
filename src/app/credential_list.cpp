/*
 * Fills the credentials list at start-up, replaces it when the user saves a new one, and explains
 * why it stayed empty. The seller's file is read first and its state decides whether the vendor
 * service is asked at all. What that file held, plus the reason of a failed secure connection,
 * travels in one CredentialFile from the loading step to the failure text, so the front end should
 * pass the same object to both.
 */
#include "app/credential_list.h"

#include "services/file_io.h"
#include "services/http_client.h"
#include "services/profile_file.h"
#include "services/text.h"
#include "services/xml_document.h"
#include "shell/host_settings.h"

namespace quillop::app {

namespace {

// "HTTP/1.1 200 OK": the status of a response's header block.
bool answeredOk(std::string_view headers) {
    // In "HTTP/1.1 200 OK" the text after the first space is "200 OK", so any 2xx status passes.
    // Empty headers, as when no answer came, hold no space and fail.
    const std::size_t space = headers.find(' ');
    return space != std::string_view::npos && headers.substr(space + 1).starts_with("2");
}

bool stopsStartUp(const CredentialFile& file) {
    return file.state == CredentialFile::State::Damaged || file.state == CredentialFile::State::Unreadable;
}

} // namespace

int loadCredentialList(shell::SharedState& shared, SplashPort& splash, CredentialFile* localFile) {
    splash.setStatus(QL_GBK("正在加载预定信息--"));
    splash.setProgress(65);

    CredentialFile file;
    if (!shared.runDirectory.empty()) {
        file = readCredentialFile(credentialFilePath(shared.runDirectory));
    }
    // Positions in the list count from 1, so this is the first entry; replaceCredentialList resets
    // it in the same way.
    shared.currentCredential = 1;
    if (file.state == CredentialFile::State::Loaded) {
        shared.credentials = file.entries;
    } else if (!stopsStartUp(file)) {
        // The base ends in "/" and the name starts with one: the request path has two slashes in a row. An
        // error page is no credentials list, however its markup reads.
        const std::string address = shared.hosts.vendorServiceBase + "/app2.xml";
        services::FetchOptions options;
        options.timeoutSeconds = 15;
        std::string headers;
        options.responseHeaders = &headers;
        services::FetchOutcome outcome = services::FetchOutcome::noAnswer;
        options.outcome = &outcome;
        std::string body = services::HttpClient::Fetch(address, options);
        // Emptying the body sends an error page down the same path as no answer at all.
        if (!answeredOk(headers)) {
            body.clear();
        }
        for (auto& credential : readCredentialList(body)) {
            shared.credentials.push_back(std::move(credential));
        }
        // Kept only when the list is still empty; with a credential at hand the failed connection
        // has no bearing on start-up.
        if (shared.credentials.empty() && services::isSecureConnectionFailure(outcome)) {
            file.vendorFailure = services::secureConnectionFailureText(outcome, address);
        }
    }
    // Copied out before the move below, which may leave the string in `file` without its text.
    const std::string vendorFailure = file.vendorFailure;
    if (localFile != nullptr) {
        *localFile = std::move(file);
    }
    if (shared.credentials.empty()) {
        splash.setStatus(vendorFailure.empty() ? QL_GBK("预定信息 加载失败，请重新启动--") : vendorFailure);
        return 0;
    }
    return static_cast<int>(shared.credentials.size());
}

shell::CredentialList readCredentialList(std::string_view body) {
    shell::CredentialList credentials;
    services::XmlDocument document;
    document.Load(body);
    const std::int32_t count = document.ChildCount("@1");
    // Path steps count from 1: "@1/@2" is the second child of the root.
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::string path = "@1/@" + services::decimal(i);
        shell::AppCredential credential;
        document.GetAttribute(path, "appkey", credential.appKey);
        document.GetAttribute(path, "appsecret", credential.appSecret);
        credentials.push_back(std::move(credential));
    }
    return credentials;
}

bool replaceCredentialList(Application& application, const shell::CredentialList& entries, std::string& failure) {
    // The start button's state stands for "no run is going": it is read here instead of a separate
    // flag, so the two must keep changing together.
    if (!application.runControl().buttons().startEnabled) {
        failure = QL_GBK("正在采集，采集结束后才能更换开放平台账号");
        return false;
    }
    // The file is written before the list in memory changes, so a failed save leaves the session
    // working with the credentials it had.
    if (!saveCredentialFile(application.runDirectory(), entries, failure)) {
        return false;
    }
    if (!entries.empty()) {
        // The start button can be enabled again while workers of a stopped run are still
        // finishing; assigning the list before they end would change it under their reads.
        application.runControl().waitForWorkers();
        application.shared().credentials = entries;
        application.shared().currentCredential = 1;
    }
    return true;
}

// A bad local file is reported alone, since the vendor service was not asked in that case.
// Otherwise the text names the hosts file and what it says, with a secure-connection failure on a
// line before it.
std::string credentialLoadFailureDetail(const shell::SharedState& shared, const CredentialFile& localFile) {
    if (stopsStartUp(localFile)) {
        return credentialFileProblemMessage(credentialFilePath(shared.runDirectory), localFile);
    }
    const std::string hostsPath = shell::hostSettingsPath(shared.runDirectory);
    std::string text;
    std::string value;
    // Three cases are told apart, because each needs a different remedy: no readable hosts file, a
    // missing or empty entry, and an entry whose address gave no credentials.
    if (!services::readWholeFile(hostsPath, text)) {
        value = QL_GBK("（文件不存在，vendorServiceBase 为空）");
    } else if (auto given = services::profileValue(text, "HOSTS", "vendorServiceBase"); !given || given->empty()) {
        value = QL_GBK("（vendorServiceBase 为空）");
    } else {
        value = QL_GBK("（vendorServiceBase = ") + *given + QL_GBK("）");
    }
    std::string detail = QL_GBK("没有开放平台账号，供应商服务也没有给出：") + hostsPath + value;
    return localFile.vendorFailure.empty() ? detail : localFile.vendorFailure + "\n" + detail;
}

} // namespace quillop::app
