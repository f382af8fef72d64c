/*
 * Reads, checks and writes the seller's own credentials file, a text of appkey lines each followed
 * by its appsecret line. Parsing is strict: the first line that does not fit makes the whole file
 * Damaged and none of its entries are handed out. Saving accepts only entries that pass the same
 * character test as parsing, moves a damaged file aside before writing, and keeps folder and file
 * private to the user. The dialog's check of a new entry shares the helpers, so what it lets in
 * can be read back.
 */
#include "app/credential_store.h"

#include "services/file_io.h"
#include "services/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quillop::app {

namespace {

// Used by both the parser and the writer, so a changed name makes files saved earlier unreadable
// as credentials.
constexpr std::string_view kKeyName = "appkey";
constexpr std::string_view kSecretName = "appsecret";

// A CR is dropped only at the end, which is where CRLF files leave it once the text is split at
// LF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Printable ASCII without the space. Bytes from 0x80 up fail whether char is signed (they are
// negative) or unsigned (they exceed 0x7F). Empty text passes, so callers test for that
// themselves.
bool isTokenText(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Control bytes and anything that is not UTF-8 make a line "not text"; tabs and a CR before the LF are fine.
bool isTextLine(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence: 0xE4 means three bytes. The value stays
        // 0 for a stray continuation byte, for 0xC0 and 0xC1, which could only start overlong
        // forms, and for 0xF5 and above, which lie past the end of Unicode.
        std::size_t length = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
        }
        if (length == 0 || i + length > line.size()) {
            return false;
        }
        // Each following byte must have the bit pattern 10xxxxxx.
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool hasKey(const shell::CredentialList& entries, std::string_view key) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.appKey == key; });
}

// Builds a fresh result, so the entries read before the bad line are dropped with the parser's own
// object.
CredentialFile damaged(int line, const std::string& reason) {
    CredentialFile file;
    file.state = CredentialFile::State::Damaged;
    file.line = line;
    file.reason = reason;
    return file;
}

} // namespace

std::string credentialFolderPath(std::string_view runDirectory) {
    return std::string(runDirectory) + "/options/credentials";
}

std::string credentialFilePath(std::string_view runDirectory) {
    return credentialFolderPath(runDirectory) + "/appkeys.txt";
}

// Walks the lines with one piece of state, the key still waiting for its secret. An appkey line
// sets it, an appsecret line completes the entry and clears it, and a line that breaks this
// alternation ends the parse. Blank lines and "#" lines may stand anywhere, even between a key and
// its secret.
CredentialFile parseCredentialFile(std::string_view bytes) {
    CredentialFile file;
    // Editors that write UTF-8 often put a byte-order mark first.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    int pendingLine = 0; // the line of a key still waiting for its secret
    std::string pendingKey;
    int number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        // The last line may lack its LF; `start` then lands one past the end and the loop stops.
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        const std::string_view raw = bytes.substr(start, end - start);
        start = end + 1;
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        ++number;
        if (!isTextLine(raw)) {
            return damaged(number, QL_GBK("不是文本"));
        }
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Only the first "=" divides the line, so "appsecret=ab=cd" gives the secret "ab=cd".
        // Without one, the whole line becomes the name and is refused further down.
        const std::size_t equals = line.find('=');
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(equals + 1));
        if (equals != std::string_view::npos && name == kKeyName) {
            if (pendingLine != 0) {
                // Reports the line of the key left without a secret, not the line where that was
                // noticed.
                return damaged(pendingLine, QL_GBK("appkey 后面缺少 appsecret"));
            }
            const std::string_view key = value;
            const std::string problem = key.empty()                 ? QL_GBK("appkey 为空")
                                        : !isTokenText(key)         ? QL_GBK("appkey 含有不能用的字符")
                                        : hasKey(file.entries, key) ? QL_GBK("appkey 重复")
                                                                    : std::string();
            if (!problem.empty()) {
                return damaged(number, problem);
            }
            pendingLine = number;
            pendingKey = key;
        } else if (equals != std::string_view::npos && name == kSecretName) {
            if (pendingLine == 0) {
                return damaged(number, QL_GBK("appsecret 前面没有 appkey"));
            }
            const std::string_view secret = value;
            if (secret.empty() || !isTokenText(secret)) {
                return damaged(number,
                               secret.empty() ? QL_GBK("appsecret 为空") : QL_GBK("appsecret 含有不能用的字符"));
            }
            file.entries.push_back({std::move(pendingKey), std::string(secret)});
            // A moved-from string has no guaranteed content, so it is emptied explicitly.
            pendingKey.clear();
            pendingLine = 0;
        } else {
            return damaged(number, QL_GBK("无法识别的内容"));
        }
    }
    // Catches a key on the last entry, which has no later line to reveal the missing secret.
    if (pendingLine != 0) {
        return damaged(pendingLine, QL_GBK("appkey 后面缺少 appsecret"));
    }
    file.state = file.entries.empty() ? CredentialFile::State::Empty : CredentialFile::State::Loaded;
    return file;
}

CredentialFile readCredentialFile(std::string_view gbkPath) {
    std::string bytes;
    // A missing file is no error: it gives a default CredentialFile, while a file that exists but
    // cannot be read becomes Unreadable.
    if (!services::pathExists(gbkPath)) {
        return {};
    }
    if (!services::readWholeFile(gbkPath, bytes)) {
        CredentialFile file;
        file.state = CredentialFile::State::Unreadable;
        file.reason = QL_GBK("无法读取");
        return file;
    }
    return parseCredentialFile(bytes);
}

// The order of the entries is kept, and the opening lines start with "#" so that
// parseCredentialFile skips them.
std::string formatCredentialFile(const shell::CredentialList& entries) {
    std::string text = "# Quillop: open-platform app keys, tried in this order. Each entry is an appkey line\n"
                       "# followed by its appsecret line.\n";
    for (const auto& entry : entries) {
        text +=
            std::string(kKeyName) + "=" + entry.appKey + "\n" + std::string(kSecretName) + "=" + entry.appSecret + "\n";
    }
    return text;
}

// Returns the first problem found, or an empty text when the entry may be added. Emptiness is
// tested first because isTokenText accepts empty text.
std::string credentialEntryProblem(const shell::CredentialList& entries, std::string_view key,
                                   std::string_view secret) {
    if (key.empty()) {
        return QL_GBK("App Key 不能为空");
    }
    if (secret.empty()) {
        return QL_GBK("App Secret 不能为空");
    }
    if (!isTokenText(key) || !isTokenText(secret)) {
        return QL_GBK("App Key 和 App Secret 只能含有字母、数字和符号，不能有空格");
    }
    if (hasKey(entries, key)) {
        return QL_GBK("这个 App Key 已经在列表中");
    }
    return {};
}

std::string credentialFileProblemMessage(std::string_view gbkPath, const CredentialFile& file) {
    std::string text = QL_GBK("开放平台账号文件有误：") + std::string(gbkPath);
    // An unreadable file has no line to name, so the line part is left out.
    if (file.line > 0) {
        text += QL_GBK(" 第 ") + services::decimal(file.line) + QL_GBK(" 行");
    }
    return text + QL_GBK("：") + file.reason;
}

bool saveCredentialFile(std::string_view runDirectory, const shell::CredentialList& entries, std::string& failure) {
    const std::string options = std::string(runDirectory) + "/options";
    const std::string folder = credentialFolderPath(runDirectory);
    const std::string path = credentialFilePath(runDirectory);
    // The error number is passed by value at the call, so building the message cannot change it.
    auto fail = [&](const std::string& where, int error) {
        failure = QL_GBK("无法保存开放平台账号：") + where + QL_GBK("：") + services::utf8ToGbk(std::strerror(error));
        return false;
    };
    if (!services::isFolder(options) && !services::makeFolder(options)) {
        return fail(options, errno);
    }
    if (!services::isFolder(folder)) {
        // Mode 0700 is given at creation, so the folder is at no moment open to other users, not
        // even before the chmod below.
        if (::mkdir(services::nativePath(folder).c_str(), 0700) != 0) {
            return fail(folder, errno);
        }
    }
    // The umask may have left more than 0700, and a folder made by hand may have any mode.
    if (::chmod(services::nativePath(folder).c_str(), 0700) != 0) {
        return fail(folder, errno);
    }
    // Checked before the existing file is touched, so a refused list leaves it in place.
    for (const auto& entry : entries) {
        if (entry.appKey.empty() || entry.appSecret.empty() || !isTokenText(entry.appKey) ||
            !isTokenText(entry.appSecret)) {
            failure = QL_GBK("无法保存开放平台账号：App Key 或 App Secret 无效");
            return false;
        }
    }
    // The user may still want to rescue keys from a damaged file, so it is renamed instead of
    // overwritten; a failed rename stops the save. Renaming replaces an earlier ".damaged" file.
    if (readCredentialFile(path).state == CredentialFile::State::Damaged) {
        const std::string kept = path + ".damaged";
        if (::rename(services::nativePath(path).c_str(), services::nativePath(kept).c_str()) != 0) {
            return fail(kept, errno);
        }
        ::chmod(services::nativePath(kept).c_str(), 0600);
    }
    // Cleared so that a failure which sets no errno shows as 0 and is reported as a general I/O
    // error, not with a leftover reason.
    errno = 0;
    if (!services::writePrivateFileAtomically(path, formatCredentialFile(entries))) {
        return fail(path, errno == 0 ? EIO : errno);
    }
    return true;
}

} // namespace quillop::app
