/*
 * Supplies application credentials, from a fixed list or from a text file, and writes a list of
 * them as an XML document. A key without a secret travels as an empty optional: the reader stores
 * nullopt for a one-word line, and the writer then leaves the appsecret attribute out.
 */
#include "credentials.h"

#include "xml_text.h"

#include <fstream>
#include <sstream>

namespace quillop::sandbox {

std::vector<SandboxCredential> demoCredentials() {
    return {
        {"21783645", "5f0c1b9a7e2d4c3b8a6f9e0d1c2b3a49"},
        {"21783646", "9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f41"},
        {"21783647", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
    };
}

// On success `error` is left untouched, so a caller must clear it beforehand to tell a file
// without entries from a failure. A line with a third word also discards the entries already read.
std::vector<SandboxCredential> readCredentialsFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read credentials file " + path;
        return {};
    }
    std::vector<SandboxCredential> credentials;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string key, secret, extra;
        // The extraction skips leading blanks, so an indented "#" starts a comment too. A blank
        // line fails the first test, before front() could touch an empty key.
        if (!(words >> key) || key.front() == '#') {
            continue;
        }
        if (words >> secret) {
            if (words >> extra) {
                error = path + ":" + std::to_string(number) + ": expected APPKEY [APPSECRET]";
                return {};
            }
            credentials.push_back({key, secret});
        } else {
            credentials.push_back({key, std::nullopt});
        }
    }
    return credentials;
}

std::string credentialsDocument(const std::vector<SandboxCredential>& credentials) {
    std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<apps>\r\n";
    for (const auto& credential : credentials) {
        document += "  <app appkey=\"" + escapeXml(credential.appKey) + "\"";
        if (credential.appSecret) {
            document += " appsecret=\"" + escapeXml(*credential.appSecret) + "\"";
        }
        document += " />\r\n";
    }
    document += "</apps>\r\n";
    return document;
}

} // namespace quillop::sandbox
