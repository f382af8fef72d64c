/*
 * Runs the credential check against local gateway processes and compares the outcome and detail
 * with what each kind of answer must give. The table cases share one sandbox for the whole suite,
 * while the other tests start their own to get a port without a listener or a TLS gateway. The
 * tests also search the resulting text for the secret, which must not appear there.
 */
#include "app/credential_check.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace quillop;
using quillop::testing::SandboxProcess;
using quillop::testing::TempDir;
using quillop::testing::u;
using Outcome = app::CredentialCheckOutcome;

namespace {

// One credential to send and the exact result expected. `name` becomes part of the test's name, so
// it must be unique and hold only letters, digits or underscores.
struct CheckCase {
    const char* name;
    shell::AppCredential credential;
    Outcome outcome;
    const char* detail;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// A sandbox whose gateway knows good/goodsecret, limited/limitedsecret (always over its call limit) and
// narrow/narrowsecret (refused for its permissions: an "isv." code, given after the key and signature).
class CredentialCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // The temporary stream closes at the end of this statement, so the keys are on disk before
        // the sandbox is started with the file's path.
        std::ofstream(dir->file("keys.txt")) << "good goodsecret\nlimited limitedsecret\nnarrow narrowsecret\n";
        sandbox = new SandboxProcess(
            {"--credentials", dir->file("keys.txt"), "--fail", "limited:always", "--fail", "narrow:isv"});
    }
    static void TearDownTestSuite() {
        // Stopped before the folder goes, because the process was started with a file inside it.
        delete sandbox;
        delete dir;
    }
    static TempDir* dir;
    static SandboxProcess* sandbox;
};

// Set in `SetUpTestSuite` and shared by the cases, each of which runs on a fixture object of its
// own; hence static.
TempDir* CredentialCheckTest::dir = nullptr;
SandboxProcess* CredentialCheckTest::sandbox = nullptr;

TEST_P(CredentialCheckTest, TellsWhatThePlatformSaidOfTheKeyAndSignature) {
    // Checked in each case, since a sandbox that failed to start would make the results below
    // meaningless.
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    const auto& c = GetParam();
    const app::CredentialCheck check = app::checkCredential(c.credential, sandbox->host("gw"));
    EXPECT_EQ(check.outcome, c.outcome) << u(check.detail);
    EXPECT_EQ(u(check.detail), c.detail);
    // One signed taobao.item.get reached the gateway with the key; the text for the user names no secret.
    EXPECT_NE(sandbox->requestLog().find("method=taobao.item.get"), std::string::npos);
    EXPECT_EQ(u(app::describeCredentialCheck(check)).find(c.credential.appSecret), std::string::npos);
}

// Each refusal isolates one cause: "stranger" is an unknown key, while "wrongsecret" goes with a
// known key, so only the signature can be at fault. The accepted cases expect an empty detail
// although the gateway answered with an error, because that error comes after the key and
// signature have passed.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CredentialCheckTest,
    ::testing::Values(CheckCase{"acceptedItemNotFound", {"good", "goodsecret"}, Outcome::Accepted, ""},
                      CheckCase{"acceptedIsvRefusal", {"narrow", "narrowsecret"}, Outcome::Accepted, ""},
                      CheckCase{"keyRefused", {"stranger", "goodsecret"}, Outcome::KeyRefused, "Invalid app Key"},
                      CheckCase{
                          "signatureRefused", {"good", "wrongsecret"}, Outcome::SignatureRefused, "Invalid signature"},
                      CheckCase{"otherErrorAsGiven",
                                {"limited", "limitedsecret"},
                                Outcome::OtherError,
                                "App Call Limited This ban will last for 1 more seconds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialCheck, NoAnswerWhenNothingListens) {
    // The port is learnt from a live sandbox that is destroyed at the end of the block, so the
    // check below meets a port that was just given up.
    int port;
    {
        SandboxProcess gone;
        ASSERT_TRUE(gone.running());
        port = gone.port();
    }
    const app::CredentialCheck check =
        app::checkCredential({"good", "goodsecret"}, "gw.localhost:" + std::to_string(port), 2);
    EXPECT_EQ(check.outcome, Outcome::NoAnswer);
    EXPECT_NE(u(check.detail).find("gw.localhost:" + std::to_string(port)), std::string::npos) << u(check.detail);
    EXPECT_EQ(u(check.detail).find("goodsecret"), std::string::npos);
}

} // namespace

// An https gateway is asked over TLS; a certificate the computer does not trust is told as a secure failure
// naming the host, and never as an answer.
TEST(CredentialCheck, AnHttpsGatewayIsAskedOverTlsAndItsCertificateChecked) {
    TempDir dir;
    std::ofstream(dir.file("keys.txt")) << "good goodsecret\n";
    SandboxProcess sandbox(
        {"--credentials", dir.file("keys.txt"), "--https-only", "--tls-authority-file", dir.file("authority.pem")});
    ASSERT_TRUE(sandbox.running()) << sandbox.error();
    // The host name is part of what is checked here, so the address uses gw.localhost and not a
    // bare number.
    const std::string gateway = "https://gw.localhost:" + std::to_string(sandbox.tlsPort());
    {
        // The block ends this environment's lifetime before the one for the second sandbox is
        // created.
        quillop::testing::ScopedEnvironment environment;
        environment.set("SSL_CERT_FILE", dir.file("authority.pem"));
        const app::CredentialCheck check = app::checkCredential({"good", "goodsecret"}, gateway, 5);
        EXPECT_EQ(check.outcome, Outcome::Accepted) << u(check.detail);
    }
    SandboxProcess stranger({"--credentials", dir.file("keys.txt"), "--https-only", "--tls-authority-file",
                             dir.file("stranger.pem"), "--tls-fault", "unknown-authority"});
    ASSERT_TRUE(stranger.running()) << stranger.error();
    quillop::testing::ScopedEnvironment environment;
    // The client is pointed at the file given to this very sandbox and must still refuse, so the
    // failure cannot be put down to a forgotten authority setting.
    environment.set("SSL_CERT_FILE", dir.file("stranger.pem"));
    const app::CredentialCheck check =
        app::checkCredential({"good", "goodsecret"}, "https://gw.localhost:" + std::to_string(stranger.tlsPort()), 5);
    EXPECT_EQ(check.outcome, Outcome::NoAnswer);
    // `rfind` with position 0 can match only at the start, so this asks for the prefix and not for
    // the text somewhere inside.
    EXPECT_EQ(u(check.detail).rfind("安全连接失败：", 0), 0u) << u(check.detail);
    EXPECT_NE(u(check.detail).find("gw.localhost"), std::string::npos);
    EXPECT_EQ(u(check.detail).find("goodsecret"), std::string::npos);
}
