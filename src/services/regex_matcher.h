#pragma once

// One regular expression over GBK texts, keeping the matches of the last run so that groups can be read by
// number. Matching works on characters (the engine sees UTF-8), so "([\u4e00-\u9fa5])" matches one Chinese
// character. The dialect is that of the old scripting engine: "." stops at a line feed, "\uHHHH" names a
// character, "$1" in a replacement is group 1.
//
// Failures are results: a pattern the engine rejects, or a run that exceeds the engine's match limit, gives 0
// matches, and every read outside the stored matches gives an empty text. A matcher belongs to one thread;
// copies share the compiled pattern and the matches of the last run.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillop::services {

class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher& other);
    RegexMatcher& operator=(const RegexMatcher& other);

    // Forgets the previous pattern and matches. False only when the engine cannot be set up; a pattern it
    // rejects is reported by Execute finding nothing.
    bool Create(std::string_view pattern, bool ignoreCase = true, bool multiline = true, bool global = true);
    std::string Pattern() const;
    // Every match (the first only, without `global`) replaced; "$n" and "${n}" stand for group n, "$$" for
    // "$". The text comes back unchanged when nothing matches or the replacement cannot be made.
    std::string Replace(std::string_view text, std::string_view replacement);
    // Runs over `text` and keeps the matches; returns their number.
    std::int32_t Execute(std::string_view text);
    std::int32_t MatchCount() const { return count_; }
    // Match and group numbers count from 1.
    std::string MatchValue(std::int32_t match) const;
    std::string SubMatch(std::int32_t match, std::int32_t group) const;
    // The number of groups, 0 when the last run found nothing.
    std::int32_t SubMatchCount() const;

private:
    struct Expression;
    struct Matches;
    struct Engine;

    Engine& engine();

    std::shared_ptr<const Expression> expression_;
    std::shared_ptr<const Matches> matches_;
    std::int32_t count_ = 0;
    std::unique_ptr<Engine> engine_; // per matcher, never shared: the JIT stack and the match data
};

} // namespace quillop::services
