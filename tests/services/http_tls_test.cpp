/*
 * Checks fetching over TLS against a local server process that plays several shop hosts. Each test
 * builds a TlsSandbox, which starts that process and makes its certificate authority the one the
 * client finds through the environment. A fetch is judged by the page it returns, by the outcome
 * it writes through the pointer in its options and, in some tests, by the server's own request log
 * or connection count. Most of the failure tests go through both Fetch and FetchViaAutomation,
 * which have to report the same outcome for the same address.
 */
#include "services/http_client.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace quillop::services {
namespace {

using testing::g;
using ::testing::HasSubstr;
using testing::loopbackRequest;
using testing::SandboxProcess;

// A sandbox with its TLS port, trusted through SSL_CERT_FILE the way a user's system store would be.
class TlsSandbox {
public:
    // The extra arguments come after those of the test, so a test can pass its own switches and
    // still get an authority file.
    explicit TlsSandbox(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"--tls-authority-file", dir_.file("authority.pem")});
        sandbox_ = std::make_unique<SandboxProcess>(std::move(arguments));
        environment_.set("SSL_CERT_FILE", dir_.file("authority.pem"));
        // A certificate directory inherited from the surrounding environment could add other
        // authorities, so only the file set above is left to decide trust.
        environment_.unset("SSL_CERT_DIR");
    }
    SandboxProcess& operator*() { return *sandbox_; }
    SandboxProcess* operator->() { return sandbox_.get(); }

    // The first item of the catalog.
    std::string itemId() const {
        // Skips the first line and takes the text up to the first tab of the second. With
        // "head\n101\tshirt", line is 5 and the result is "101".
        const std::string catalog = loopbackRequest(sandbox_->url("control", "/catalog")).body;
        const std::size_t line = catalog.find('\n') + 1;
        return catalog.substr(line, catalog.find('\t', line) - line);
    }
    // Asking for the count takes a connection too, so two calls in a row do not give the same
    // number.
    long connections() const { return std::stol(loopbackRequest(sandbox_->url("control", "/connections")).body); }

private:
    // Members are destroyed in reverse order, so the process object goes first and the directory
    // that holds its authority file goes last.
    testing::TempDir dir_;
    testing::ScopedEnvironment environment_;
    std::unique_ptr<SandboxProcess> sandbox_;
};

TEST(HttpTlsTest, AnswersOverTlsAndKeepsTheConnection) {
    TlsSandbox sandbox;
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    const std::string id = sandbox.itemId();
    for (const std::string scheme : {"https://", "HTTPS://", "Https://"}) {
        const std::string url = sandbox->secureUrl("item", "/item.htm?id=" + id).replace(0, 8, scheme);
        // Starts at a value other than the expected one, so a fetch that never writes its outcome
        // fails the check below.
        FetchOutcome outcome = FetchOutcome::noAnswer;
        FetchOptions options;
        options.outcome = &outcome;
        EXPECT_THAT(HttpClient::Fetch(url, options), HasSubstr("itemId:\"" + id + "\"")) << url;
        EXPECT_EQ(outcome, FetchOutcome::answered);
    }
    // The same request over plain HTTP and over TLS reaches the server as the same request.
    ASSERT_TRUE(sandbox->resetRequestLog());
    EXPECT_THAT(HttpClient::Fetch(sandbox->url("shop1", "/search.htm?a=1&b=" + g("宝贝"))), HasSubstr("</html>"));
    EXPECT_THAT(HttpClient::Fetch(sandbox->secureUrl("shop1", "/search.htm?a=1&b=" + g("宝贝"))), HasSubstr("</html>"));
    const std::string log = sandbox->requestLog();
    // With no line feed in the log, find gives npos and adding 1 wraps to 0, which the next check
    // catches. Otherwise the first part is one whole line with its line feed, and the rest must be
    // that same line once more; a third entry would make the parts differ.
    const std::size_t split = log.find('\n') + 1;
    ASSERT_NE(split, 0u) << log;
    EXPECT_EQ(log.substr(0, split), log.substr(split)) << log;

    // Later requests over TLS go over the connection the first one left open.
    const long before = sandbox.connections();
    // If each of these fetches opened its own connection, the count would end at before + 6.
    for (int i = 0; i < 5; ++i) {
        EXPECT_THAT(HttpClient::Fetch(sandbox->secureUrl("item", "/item.htm?id=" + id)), HasSubstr(id));
    }
    EXPECT_EQ(sandbox.connections(), before + 1); // the one the control request came on
}

TEST(HttpTlsTest, PlainAddressesAreFollowedToTls) {
    TlsSandbox sandbox({"--https-only"});
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    FetchOutcome outcome = FetchOutcome::noAnswer;
    FetchOptions options;
    options.outcome = &outcome;
    const std::string page = HttpClient::Fetch(sandbox->url("shop1", "/"), options);
    // The address asked for was plain, but the page that arrives links to https addresses with the
    // TLS port.
    EXPECT_THAT(page, HasSubstr("href=\"https://shop1.localhost:" + std::to_string(sandbox->tlsPort())));
    EXPECT_EQ(outcome, FetchOutcome::answered);

    AutomationFetchOptions automation;
    automation.outcome = &outcome;
    // Both fetches write to the same variable, so it is set back; otherwise the answer to the
    // first would pass for that of the second.
    outcome = FetchOutcome::noAnswer;
    EXPECT_EQ(HttpClient::FetchViaAutomation(sandbox->url("shop1", "/"), automation), page);
    EXPECT_EQ(outcome, FetchOutcome::answered);
}

TEST(HttpTlsTest, RedirectFromTlsToPlainIsRefused) {
    TlsSandbox sandbox;
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    // The short link answers over TLS with the item page's plain address.
    const std::string shortLink = sandbox->secureUrl("m.tb", "/h." + sandbox.itemId());
    ASSERT_TRUE(sandbox->resetRequestLog());
    // Starts as a success, so the refusal has to be written by the fetch itself.
    FetchOutcome outcome = FetchOutcome::answered;
    FetchOptions options;
    options.outcome = &outcome;
    EXPECT_EQ(HttpClient::Fetch(shortLink, options), "");
    EXPECT_EQ(outcome, FetchOutcome::downgradeRefused);
    AutomationFetchOptions automation;
    automation.outcome = &outcome;
    outcome = FetchOutcome::answered;
    EXPECT_EQ(HttpClient::FetchViaAutomation(shortLink, automation), "");
    EXPECT_EQ(outcome, FetchOutcome::downgradeRefused);
    // Checked after both fetches: the log has tabs around the host name, and no entry for the item
    // host means neither of them followed the redirect.
    EXPECT_EQ(sandbox->requestLog().find("\titem\t"), std::string::npos) << sandbox->requestLog();
    // The text names the host of the address passed in, not the one the redirect pointed to.
    EXPECT_EQ(secureConnectionFailureText(outcome, shortLink), g("安全连接失败：拒绝转到非加密地址 m.tb.localhost"));
}

// One way for the server's certificate to be bad, with the outcome and message it must lead to.
// The message is kept as written here and goes through g() only when compared.
struct CertificateFaultCase {
    const char* name;
    std::string fault;
    FetchOutcome outcome;
    std::string message;
};

class HttpCertificateFaultTest : public ::testing::TestWithParam<CertificateFaultCase> {};

TEST_P(HttpCertificateFaultTest, FailsWithItsOwnReasonAndNoPage) {
    const CertificateFaultCase& c = GetParam();
    TlsSandbox sandbox({"--tls-fault", c.fault});
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    ASSERT_TRUE(sandbox->resetRequestLog());
    // The log is already cleared when the catalog is read here, so the empty log expected at the
    // end also relies on control requests staying out of it. The message is compared as a whole,
    // so any part of this query showing up in it would fail the test.
    const std::string url = sandbox->secureUrl("item", "/item.htm?id=" + sandbox.itemId() + "&sign=SECRET");

    FetchOutcome outcome = FetchOutcome::answered;
    FetchOptions options;
    options.outcome = &outcome;
    EXPECT_EQ(HttpClient::Fetch(url, options), "");
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(isSecureConnectionFailure(outcome));
    EXPECT_EQ(secureConnectionFailureText(outcome, url), g(c.message));

    AutomationFetchOptions automation;
    automation.outcome = &outcome;
    outcome = FetchOutcome::answered;
    EXPECT_EQ(HttpClient::FetchViaAutomation(url, automation), "");
    EXPECT_EQ(outcome, c.outcome);
    // Nothing reached the party played: the handshake failed before any request was sent.
    EXPECT_EQ(sandbox->requestLog(), "");
}

// The name of each case becomes part of a test name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Faults, HttpCertificateFaultTest,
                         ::testing::Values(CertificateFaultCase{"UnknownAuthority", "unknown-authority",
                                                                FetchOutcome::untrustedCertificate,
                                                                "安全连接失败：证书不受信任 item.localhost"},
                                           CertificateFaultCase{"WrongName", "wrong-name", FetchOutcome::wrongHostName,
                                                                "安全连接失败：证书与主机名不符 item.localhost"},
                                           CertificateFaultCase{"Expired", "expired", FetchOutcome::expiredCertificate,
                                                                "安全连接失败：证书已过期 item.localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTlsTest, PlainFailuresAreNoAnswerAndHaveNoSecureText) {
    TlsSandbox sandbox;
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    // The port has to be read while the server runs. Once it is stopped nothing listens there, so
    // the connection fails before any certificate is seen, and the outcome must not count as a
    // secure connection failure.
    const int closedPort = sandbox->tlsPort();
    sandbox->stop();
    FetchOutcome outcome = FetchOutcome::answered;
    FetchOptions options;
    options.outcome = &outcome;
    options.timeoutSeconds = 5;
    const std::string url = "https://item.localhost:" + std::to_string(closedPort) + "/";
    EXPECT_EQ(HttpClient::Fetch(url, options), "");
    EXPECT_EQ(outcome, FetchOutcome::noAnswer);
    EXPECT_FALSE(isSecureConnectionFailure(outcome));
    EXPECT_EQ(secureConnectionFailureText(outcome, url), "");
}

} // namespace
} // namespace quillop::services
