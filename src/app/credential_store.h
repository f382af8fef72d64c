#pragma once

// The seller's own open-platform credentials, kept in a file of the run directory's options: a folder only
// the owner may enter, a file only the owner may read.
//
// The file is UTF-8 text. Each entry is an "appkey=KEY" line followed by its "appsecret=SECRET" line; keys and
// secrets are printable ASCII without blanks. Blank lines and lines starting with "#" are ignored.

#include "shell/shared_state.h"

#include <string>
#include <string_view>

namespace quillop::app {

struct CredentialFile {
    enum class State {
        Missing, // no file (or no run directory to hold one)
        Empty,   // a file without any entry
        Loaded,  // at least one entry, all of them valid
        Damaged, // nothing loaded: `line` and `reason` say where and why
        Unreadable,
    };
    State state = State::Missing;
    shell::CredentialList entries;
    int line = 0;       // from 1, for a damaged file
    std::string reason; // GBK, never quoting the file's contents
    // Set by start-up when the vendor service was asked over TLS and the secure connection failed (GBK).
    std::string vendorFailure;
};

// runDirectory + "/options/credentials" and the file in it (GBK).
std::string credentialFolderPath(std::string_view runDirectory);
std::string credentialFilePath(std::string_view runDirectory);

CredentialFile parseCredentialFile(std::string_view bytes);
CredentialFile readCredentialFile(std::string_view gbkPath);
std::string formatCredentialFile(const shell::CredentialList& entries);

// Why `key` and `secret` cannot join `entries` (GBK), or empty when they can.
std::string credentialEntryProblem(const shell::CredentialList& entries, std::string_view key, std::string_view secret);

// The message of start-up and of the command line for a file that is not loaded (GBK): the path, the line and
// the reason.
std::string credentialFileProblemMessage(std::string_view gbkPath, const CredentialFile& file);

// Writes `entries` as the file of `runDirectory`, making the folder (mode 0700) when needed. A damaged file in
// the way is kept beside the new one as "<name>.damaged". False with `failure` (GBK) when it cannot be saved.
bool saveCredentialFile(std::string_view runDirectory, const shell::CredentialList& entries, std::string& failure);

} // namespace quillop::app
