#pragma once

// The open-platform gateway at /router/rest: checks a request as the platform does and answers it with the
// item or with an error document. Safe to call from several threads.

#include "answer.h"
#include "catalog.h"
#include "credentials.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillop::sandbox {

// A key's injected failures: every call refused by the platform's call limit ("always"), every call refused
// for the key's permissions (an "isv." code, "isv"), or every call beyond `callsPerSecond` within one second
// of the clock (the call limit again).
struct FailureRule {
    bool always = false;
    int callsPerSecond = 0;
    bool permissions = false;
};

// "always", "isv" or a whole number of calls; nullopt for anything else.
std::optional<FailureRule> parseFailureRule(std::string_view text);

// The platform's signature: the parameters sorted by name (bytes compared unsigned), the secret, each name
// followed by its value, the secret again, MD5, upper-case hexadecimal.
std::string platformSignature(std::vector<std::pair<std::string, std::string>> parameters, std::string_view secret);

class Gateway {
public:
    Gateway(const Catalog& catalog, const std::vector<SandboxCredential>& credentials);

    void setFailure(const std::string& appKey, std::optional<FailureRule> rule);
    // `target`: the request's path and raw query, as received.
    Answer answer(std::string_view target);

private:
    bool callRefused(const std::string& appKey, std::string& subMessage);

    const Catalog& catalog_;
    std::map<std::string, std::string> secrets_;
    std::mutex mutex_;
    std::map<std::string, FailureRule> failures_;
    struct CallCount {
        std::chrono::system_clock::rep second = 0;
        int calls = 0;
    };
    std::map<std::string, CallCount> calls_;
};

// "yyyy-MM-dd HH:mm:ss" naming a real date and time.
bool wellFormedTimestamp(std::string_view text);

} // namespace quillop::sandbox
