#pragma once

#include "gateway.h"
#include "tls.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillop::sandbox {

struct SandboxOptions {
    int port = 0;
    std::uint64_t seed = 1;
    int items = 60;
    int shops = 6;
    int pageSize = 4;
    int latencyMs = 0;
    int connectLatencyMs = 0;
    std::string credentialsFile;
    std::string credentialsDocumentFile;
    std::vector<std::pair<std::string, FailureRule>> failures;
    std::string listFile;
    // The credentials document route answers 404, as for a seller without a vendor service.
    bool withoutVendorService = false;
    // Set: a TLS port is opened too, its certificate signed by an authority made at start whose certificate
    // is written to this file.
    std::string tlsAuthorityFile;
    int tlsPort = 0;
    TlsFault tlsFault = TlsFault::none;
    // Plain requests are sent to the TLS port, and every address the sandbox writes is an https one.
    bool httpsOnly = false;
    bool help = false;
    bool version = false;
};

// Options as "--name value" or "--name=value". nullopt and `error` set on wrong usage.
std::optional<SandboxOptions> parseOptions(const std::vector<std::string>& arguments, std::string& error);

std::string usageText();
// "quillop-sandbox " + the version + "\n".
std::string versionText();

} // namespace quillop::sandbox
