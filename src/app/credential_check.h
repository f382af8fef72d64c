#pragma once

// The 测试 of one credential: a single signed taobao.item.get through the configured gateway, judged by what
// the platform says of the key and the signature.

#include "shell/shared_state.h"

#include <string>

namespace quillop::app {

enum class CredentialCheckOutcome {
    Accepted,         // key and signature were taken (an answer, or a refusal of the call's own parameters)
    KeyRefused,       // "Invalid app Key"
    SignatureRefused, // "Invalid signature"
    NoAnswer,         // nothing came back in time
    OtherError,       // any other error message, as the platform gave it
};

struct CredentialCheck {
    CredentialCheckOutcome outcome = CredentialCheckOutcome::NoAnswer;
    // The platform's error message, or why no answer came (GBK); never the request address.
    std::string detail;
};

inline constexpr int kCredentialCheckSeconds = 15;

// Blocks for up to `timeoutSeconds`: call it off the UI thread. `gatewayHost` may begin with its scheme
// ("https://"); a bare host is reached over plain HTTP.
CredentialCheck checkCredential(const shell::AppCredential& credential, const std::string& gatewayHost,
                                int timeoutSeconds = kCredentialCheckSeconds);

// One line for the user (GBK).
std::string describeCredentialCheck(const CredentialCheck& check);

} // namespace quillop::app
