#pragma once

// The application credentials the vendor service hands out and the gateway accepts. These belong to the
// sandbox alone; they open nothing outside it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::sandbox {

struct SandboxCredential {
    std::string appKey;
    // Absent: the document's entry carries no "appsecret" attribute, and the gateway refuses the key.
    std::optional<std::string> appSecret;
};

std::vector<SandboxCredential> demoCredentials();

// A credentials file: one entry a line, "APPKEY APPSECRET" or "APPKEY" alone; blank lines and lines starting
// with "#" are skipped. Empty result and `error` set when the file cannot be read or a line is malformed.
std::vector<SandboxCredential> readCredentialsFile(const std::string& path, std::string& error);

// The credentials list document: a root element with one child element per entry, in order.
std::string credentialsDocument(const std::vector<SandboxCredential>& credentials);

} // namespace quillop::sandbox
