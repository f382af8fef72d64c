/*
 * Stores the progress of a copy run in an append-only text file, so that a later run of the same
 * list and settings can take over its finished rows. Settings and item ids are joined into an
 * identity text whose MD5 names the file. Creation writes a head of identity, target, picture
 * folder and row total, then carried entries; each finished row is appended after that, while a
 * background thread syncs to disk. Reading follows the same order: a fault in the head rejects the
 * file, a fault among the entries only ends the list there.
 */
#include "shell/run_journal.h"

#include "services/file_failure.h"
#include "services/file_io.h"
#include "services/md5.h"
#include "services/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace quillop::shell {

using services::decimal;

namespace {

// Changing this text makes readJournal report every journal written before as damaged.
constexpr std::string_view kMagic = "QUILLOP-RUN-JOURNAL 1\n";

// 32-bit FNV-1a as eight lower-case hex digits: empty bytes give 811c9dc5, "a" gives e40c292c. It
// detects accidental damage only.
std::string checksum(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 16777619u;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// "<tag> <len> <checksum>\n<bytes>\n": the length carries CR and LF bytes through, the checksum and the closing
// LF tell a torn or overwritten entry.
std::string field(std::string_view tag, std::string_view bytes) {
    std::string out(tag);
    out += " " + decimal(static_cast<long long>(bytes.size())) + " " + checksum(bytes) + "\n";
    out += bytes;
    out += "\n";
    return out;
}

// An item without a record is kept distinct from one with an empty record: row 7 gives "norecord
// 7" in the first case and "record 7 0 811c9dc5" plus an empty line in the second.
std::string entryText(const JournalEntry& entry) {
    if (!entry.record) {
        return "norecord " + decimal(entry.row) + "\n";
    }
    return field("record " + decimal(entry.row), *entry.record);
}

// The length before the colon keeps neighbouring values from running together even when one
// contains a line feed or a colon; id 123 becomes "id 3:123".
void addIdentityField(std::string& out, std::string_view name, std::string_view value) {
    out += std::string(name) + " " + decimal(static_cast<long long>(value.size())) + ":";
    out += value;
    out += "\n";
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    // One line without its LF, split at blanks; false when no whole line is left.
    bool line(std::vector<std::string>& words) {
        // A last line without its LF counts as torn, so a cut "norecord 12" can't be taken for row
        // 1.
        const std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            return false;
        }
        words.clear();
        std::string_view rest = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            words.emplace_back(rest.substr(0, blank));
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
        return true;
    }
    // The bytes of a field whose head line was `words` (tag words first, then length and checksum).
    bool bytes(const std::vector<std::string>& words, std::string& out) {
        if (words.size() < 3) {
            return false;
        }
        // Length and checksum are counted from the end because the tag may be one word ("target")
        // or two ("record 7").
        const std::optional<std::size_t> length = number(words[words.size() - 2]);
        // The length is compared with what remains, not added to the position first, so a huge
        // value can't wrap; one more byte must be left for the closing LF.
        if (!length || *length > text_.size() - pos_ || text_.size() - pos_ - *length < 1 ||
            text_[pos_ + *length] != '\n') {
            return false;
        }
        out.assign(text_.substr(pos_, *length));
        pos_ += *length + 1;
        return checksum(out) == words.back();
    }
    static std::optional<std::size_t> number(const std::string& word) {
        // Twelve digits at most keep the value below 10^12, which a 64-bit size_t holds without
        // overflow.
        if (word.empty() || word.size() > 12) {
            return std::nullopt;
        }
        std::size_t value = 0;
        for (char c : word) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string failureReason(int error) {
    if (error == ENOTDIR || error == EEXIST) {
        return QL_GBK("同名的文件已经存在");
    }
    return services::writeErrorReason(error);
}

} // namespace

// Every value here, and the order of the rows, decides which journal is found. Adding, renaming or
// reordering a field changes the file name and so leaves existing journals unmatched. The save
// path is not included; it is kept in the journal's head instead.
std::string runIdentity(const ItemList& items, const SharedState& shared) {
    const CopyOptions& o = shared.options;
    std::string out;
    addIdentityField(out, "layout", decimal(o.importLayout));
    addIdentityField(out, "adjustPrice", o.adjustPrice ? "1" : "0");
    addIdentityField(out, "pricePercent", o.pricePercent);
    addIdentityField(out, "priceDecimals", o.priceDecimals);
    addIdentityField(out, "uniformStock", o.uniformStock ? "1" : "0");
    addIdentityField(out, "stockValue", o.stockValue);
    for (std::size_t i = 0; i < o.replacements.size(); ++i) {
        addIdentityField(out, "replaceFrom" + decimal(static_cast<long long>(i + 1)), o.replacements[i].from);
        addIdentityField(out, "replaceTo" + decimal(static_cast<long long>(i + 1)), o.replacements[i].to);
    }
    addIdentityField(out, "descPictures", o.downloadDescPictures ? "1" : "0");
    addIdentityField(out, "taobaoSpaceOnly", o.taobaoSpaceOnly ? "1" : "0");
    addIdentityField(out, "pictureFailurePolicy", decimal(o.descPictureFailurePolicy));
    addIdentityField(out, "mallItemPageHost", shared.hosts.mallItemPageHost);
    addIdentityField(out, "items", decimal(static_cast<long long>(items.count())));
    for (std::size_t i = 0; i < items.count(); ++i) {
        addIdentityField(out, "id", items.row(i).itemId);
    }
    return out;
}

std::string journalPathFor(std::string_view runDirectory, const std::string& identity) {
    return std::string(runDirectory) + "/runs/" + services::md5LowerHex(identity) + ".journal";
}

JournalReadResult readJournal(std::string_view gbkPath, JournalContents& contents) {
    std::string text;
    if (!services::pathExists(gbkPath)) {
        return JournalReadResult::Missing;
    }
    if (!services::readWholeFile(gbkPath, text) || text.compare(0, kMagic.size(), kMagic) != 0) {
        return JournalReadResult::Damaged;
    }
    Reader reader(std::string_view(text).substr(kMagic.size()));
    std::vector<std::string> words;
    // Cleared only once the first line matches; a Damaged result after this point can leave some
    // head fields filled.
    contents = {};
    const std::pair<const char*, std::string*> head[] = {
        {"identity", &contents.identity}, {"target", &contents.savePath}, {"pictures", &contents.pictureFolder}};
    for (const auto& [tag, into] : head) {
        if (!reader.line(words) || words.empty() || words[0] != tag || !reader.bytes(words, *into)) {
            return JournalReadResult::Damaged;
        }
    }
    std::optional<std::size_t> total;
    // The limit is checked before the total sizes the row table and is narrowed to 32 bits.
    if (!reader.line(words) || words.size() != 2 || words[0] != "total" || !(total = Reader::number(words[1])) ||
        *total > 100000000) {
        return JournalReadResult::Damaged;
    }
    contents.totalItems = static_cast<std::int32_t>(*total);
    // Indexed by row from 1, so slot 0 stays unused.
    std::vector<bool> seen(*total + 1, false);
    while (!reader.atEnd() && reader.line(words)) {
        JournalEntry entry;
        const bool withRecord = words.size() == 4 && words[0] == "record";
        if (!withRecord && !(words.size() == 2 && words[0] == "norecord")) {
            break;
        }
        const std::optional<std::size_t> row = Reader::number(words[1]);
        // A row out of range or seen before ends the reading like a torn entry; the entries before
        // it are kept.
        if (!row || *row < 1 || *row > *total || seen[*row]) {
            break;
        }
        if (withRecord) {
            std::string record;
            if (!reader.bytes(words, record)) {
                break;
            }
            entry.record = std::move(record);
        }
        seen[*row] = true;
        entry.row = static_cast<std::int32_t>(*row);
        contents.entries.push_back(std::move(entry));
    }
    return JournalReadResult::Read;
}

// Builds the file under a ".new" name and renames it, so an existing journal stays intact until
// its replacement is complete. The descriptor follows the file through the rename, and the
// returned object appends to it and closes it.
std::unique_ptr<RunJournal> RunJournal::create(const std::string& gbkPath, const JournalContents& head,
                                               std::string& reason) {
    const std::size_t slash = services::findLastText(gbkPath, "/");
    const std::string folder = gbkPath.substr(0, slash == services::npos ? 0 : slash);
    services::makeFolder(folder);
    const std::string temporary = services::nativePath(gbkPath + ".new");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = failureReason(errno);
        return nullptr;
    }
    std::string text(kMagic);
    text += field("identity", head.identity);
    text += field("target", head.savePath);
    text += field("pictures", head.pictureFolder);
    text += "total " + decimal(head.totalItems) + "\n";
    for (const JournalEntry& entry : head.entries) {
        text += entryText(entry);
    }
    // The carried entries are on disk before the name points at the new file.
    if (!services::writeAll(fd, text) || ::fdatasync(fd) != 0 ||
        ::rename(temporary.c_str(), services::nativePath(gbkPath).c_str()) != 0) {
        // Taken before close and unlink, which may overwrite errno.
        reason = failureReason(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    return std::unique_ptr<RunJournal>(new RunJournal(gbkPath, fd));
}

// Started in the body, when all members the thread uses are constructed.
RunJournal::RunJournal(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
    flusher_ = std::thread([this] { flushLoop(); });
}

// The flusher must be joined before the descriptor is closed, since it syncs without the lock. The
// last sync covers entries appended since its previous round.
RunJournal::~RunJournal() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    flusher_.join();
    ::fdatasync(fd_);
    ::close(fd_);
}

// The lock keeps entries from several workers whole and unmixed. True means the bytes were
// written, not that they are on disk; the sync follows later.
bool RunJournal::append(const JournalEntry& entry) {
    const std::string text = entryText(entry);
    std::lock_guard lock(mutex_);
    dirty_ = true;
    return services::writeAll(fd_, text);
}

void RunJournal::flushLoop() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        // Appends don't notify, so only closing cuts the half second short, and many appends share
        // one sync.
        changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return closing_; });
        if (dirty_ && !closing_) {
            // Cleared before unlocking, so an append during the sync sets it again and gets
            // another round.
            dirty_ = false;
            // The write lock is not held while the disk works, so appends go on meanwhile.
            lock.unlock();
            ::fdatasync(fd_);
            lock.lock();
        }
    }
}

void removeJournal(std::string_view gbkPath) {
    ::unlink(services::nativePath(gbkPath).c_str());
}

// A missing folder gives an empty list through the error code. Leftover ".new" files fail the
// extension test, and unreadable journals are skipped.
std::vector<JournalContents> unfinishedRuns(std::string_view runDirectory) {
    std::vector<JournalContents> runs;
    std::error_code error;
    const std::filesystem::path folder(services::nativePath(std::string(runDirectory) + "/runs"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".journal") {
            names.push_back(services::utf8ToGbk(entry.path().filename().string()));
        }
    }
    // Directory order is unspecified; sorting makes the result repeatable, though the hash names
    // say nothing about age.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        JournalContents contents;
        if (readJournal(std::string(runDirectory) + "/runs/" + name, contents) == JournalReadResult::Read) {
            runs.push_back(std::move(contents));
        }
    }
    return runs;
}

} // namespace quillop::shell
