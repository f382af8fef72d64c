/*
 * Lists, tests and edits the stored app keys from the command line. The arguments are parsed
 * first, then the run directory is chosen and its credential file read; list and test work on the
 * loaded entries alone, while add and remove change them in memory and save the full list again.
 * Status 2 means wrong usage, 1 a failure and 0 success.
 */
#include "cli/credentials_command.h"

#include "app/credential_check.h"
#include "app/credential_store.h"
#include "cli/run_place.h"
#include "cli/terminal.h"
#include "services/text.h"
#include "shell/host_settings.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace quillop::cli {

namespace {

constexpr const char* kUsage =
    "usage: quillop-cli credentials add KEY | list | remove KEY | test [KEY] [--run-dir DIR]\n"
    "  add reads the app secret from standard input\n";

// Takes UTF-8 and prints it as it is, unlike failed(), whose GBK text goes through forTerminal
// first.
int usage(const std::string& message) {
    writeOut(stderr, "quillop-cli: " + message + "\n" + kUsage);
    return 2;
}

int failed(const std::string& gbkMessage) {
    writeOut(stderr, "quillop-cli: " + forTerminal(gbkMessage) + "\n");
    return 1;
}

// One line of standard input, without echo when it is a terminal.
std::string readSecret() {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops anything typed before echo went off. Backspace still works, as only
        // ECHO is cleared.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        writeOut(stderr, "App Secret: ");
    }
    std::string line;
    char c = 0;
    // Reading one byte at a time leaves whatever follows the newline unread. End of input or a
    // read error also ends the line, so a piped secret needs no newline.
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the secret was not echoed, so the cursor is still on the prompt's
        // line.
        writeOut(stderr, "\n");
    }
    // The carriage return of a CRLF line goes too: "  ab \r" becomes "  ab" here and "ab" below.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
    return line;
}

struct Request {
    std::string action;
    std::string key;
    std::string runDirectory;
};

// Expects only the arguments after the word credentials, so parsing starts at argv[0]. --run-dir
// may stand anywhere among them, and the last one wins.
bool parse(int argc, char** argv, Request& request, std::string& error) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--run-dir") {
            if (i + 1 >= argc) {
                error = "--run-dir needs a value";
                return false;
            }
            request.runDirectory = argv[++i];
        } else if (word.starts_with("--")) {
            error = "unknown option: " + word;
            return false;
        } else {
            words.push_back(word);
        }
    }
    if (words.empty()) {
        error = "credentials needs add, list, remove or test";
        return false;
    }
    request.action = words.front();
    // The action itself is not counted: "add K1" gives 1 and passes below, while "add" gives 0 and
    // "add K1 K2" gives 2, and both are refused.
    const std::size_t keys = words.size() - 1;
    const bool keyNeeded = request.action == "add" || request.action == "remove";
    if (request.action != "add" && request.action != "list" && request.action != "remove" && request.action != "test") {
        error = "unknown credentials command: " + request.action;
        return false;
    }
    if ((keyNeeded && keys != 1) || (request.action == "list" && keys != 0) || (request.action == "test" && keys > 1)) {
        error = keyNeeded ? "credentials " + request.action + " needs exactly one KEY"
                          : "too many arguments for credentials " + request.action;
        return false;
    }
    // The key stays empty for list and for test without KEY, which test() takes as all entries.
    if (keys == 1) {
        request.key = words[1];
    }
    return true;
}

// The caller makes sure that entries is not empty and holds the key if one is given; otherwise
// nothing would be checked and the result would be 0. An entry that is not accepted does not stop
// the loop, so each selected one gets its line.
int test(const shell::CredentialList& entries, const std::string& key, const std::string& runDirectory) {
    const shell::HostSettings hosts = shell::loadHostSettings(shell::hostSettingsPath(runDirectory));
    bool allAccepted = true;
    for (const auto& entry : entries) {
        if (!key.empty() && entry.appKey != key) {
            continue;
        }
        const app::CredentialCheck check = app::checkCredential(entry, hosts.apiGatewayScheme + hosts.apiGatewayHost);
        allAccepted = allAccepted && check.outcome == app::CredentialCheckOutcome::Accepted;
        writeOut(stdout, entry.appKey + ": " + forTerminal(app::describeCredentialCheck(check)) + "\n");
    }
    return allAccepted ? 0 : 1;
}

} // namespace

int runCredentialsCommand(int argc, char** argv) {
    Request request;
    std::string error;
    if (!parse(argc, argv, request, error)) {
        return usage(error);
    }
    app::RunPlace place;
    switch (chooseRunPlace(request.runDirectory, place, error)) {
    case RunPlaceChoice::WrongUsage:
        return usage(error);
    case RunPlaceChoice::Failed:
        writeOut(stderr, "quillop-cli: " + error + "\n");
        return 1;
    case RunPlaceChoice::Chosen:
        break;
    }
    const std::string path = app::credentialFilePath(place.runDirectory);
    app::CredentialFile file = app::readCredentialFile(path);
    // Must come before any change: saving after a failed load would write a list that lacks the
    // old entries. A missing or empty file passes, so the first add can start from nothing.
    if (file.state == app::CredentialFile::State::Damaged || file.state == app::CredentialFile::State::Unreadable) {
        return failed(app::credentialFileProblemMessage(path, file));
    }
    shell::CredentialList& entries = file.entries;
    const auto known =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.appKey == request.key; });

    if (request.action == "list") {
        for (const auto& entry : entries) {
            writeOut(stdout, entry.appKey + "\n");
        }
        return 0;
    }
    if (request.action == "test") {
        if (entries.empty()) {
            return failed(QL_GBK("还没有开放平台账号：") + path);
        }
        if (!request.key.empty() && known == entries.end()) {
            return failed(QL_GBK("没有这个 App Key：") + request.key);
        }
        return test(entries, request.key, place.runDirectory);
    }
    if (request.action == "remove") {
        if (known == entries.end()) {
            return failed(QL_GBK("没有这个 App Key：") + request.key);
        }
        entries.erase(known);
    } else {
        // Only add is left here, since parse() lets no other action through.
        const std::string secret = readSecret();
        if (const std::string problem = app::credentialEntryProblem(entries, request.key, secret); !problem.empty()) {
            return failed(problem);
        }
        entries.push_back({request.key, secret});
    }
    if (!app::saveCredentialFile(place.runDirectory, entries, error)) {
        return failed(error);
    }
    writeOut(stderr, forTerminal(path) + ": " + std::to_string(entries.size()) + " app key(s)\n");
    return 0;
}

} // namespace quillop::cli
