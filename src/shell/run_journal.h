#pragma once

// The run journal: every item of a copy run as it finishes, kept on disk so that a run that is stopped,
// killed or cut off can be continued without asking the marketplace for those items again. The format is
// described in the README.

#include "shell/item_list.h"
#include "shell/shared_state.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillop::shell {

// What makes two runs the same run: the list's item ids in order, the layout and every setting that shapes a
// record or its pictures, as one readable text.
std::string runIdentity(const ItemList& items, const SharedState& shared);
// runDirectory + "/runs/" + a hash of the identity + ".journal" (GBK).
std::string journalPathFor(std::string_view runDirectory, const std::string& identity);

struct JournalEntry {
    std::int32_t row = 0; // from 1
    std::optional<std::string> record;
};

struct JournalContents {
    std::string identity;
    std::string savePath;
    std::string pictureFolder;
    std::int32_t totalItems = 0;
    // Whole entries in the order they were written; a torn or broken tail is left out.
    std::vector<JournalEntry> entries;
};

enum class JournalReadResult { Missing, Read, Damaged };

// Reads a journal up to its last whole entry; Damaged when its head cannot be read (garbage, a newer format).
JournalReadResult readJournal(std::string_view gbkPath, JournalContents& contents);

// An open journal of a running run. Each entry is handed to the operating system before `append` returns and
// reaches the disk within a second.
class RunJournal {
public:
    // Writes the head and the entries carried over from an earlier journal of the same run (beside the path,
    // then renamed over it); nullptr with `reason` (GBK) when it cannot.
    static std::unique_ptr<RunJournal> create(const std::string& gbkPath, const JournalContents& head,
                                              std::string& reason);
    // Closes the journal and leaves it on disk.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    bool append(const JournalEntry& entry);
    const std::string& path() const { return path_; }

private:
    RunJournal(std::string path, int fd);
    void flushLoop();

    std::string path_;
    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dirty_ = false;
    bool closing_ = false;
    std::thread flusher_;
};

// Removes a journal once what it kept is saved.
void removeJournal(std::string_view gbkPath);

// The journals in the run directory that can be continued, read.
std::vector<JournalContents> unfinishedRuns(std::string_view runDirectory);

} // namespace quillop::shell
