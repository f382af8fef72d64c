/*
 * Runs PCRE2 over GBK text by converting pattern and subject to UTF-8 and the results back. Create
 * compiles a pattern, Execute stores the subject with the bounds of its matches, and the accessors
 * cut their strings from that by number; Replace needs only the compiled pattern and leaves stored
 * matches alone. Copied matchers share the pattern and the match list, which do not change once
 * stored. Each matcher builds its own engine, because matching writes to the engine's stack and
 * match data.
 */
#include "services/regex_matcher.h"

#include "services/text.h"

// Must stand before the include: pcre2.h uses it to map the generic names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <vector>

namespace quillop::services {

namespace {

// Enough for any sane pattern over a large page, small enough that a runaway ends in well under a second.
constexpr std::uint32_t kMatchLimit = 10'000'000;
// Bounds nested backtracking in the interpreter; JIT code ignores this limit and is held by the
// size of its stack instead.
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

} // namespace

struct RegexMatcher::Expression {
    std::string pattern; // GBK, as given
    // Null when the pattern did not compile; its text is still kept for Pattern, but Execute then
    // finds nothing and Replace returns its input.
    pcre2_code* code = nullptr;
    bool global = true;
    std::uint32_t groups = 0;

    ~Expression() { pcre2_code_free(code); }
};

struct RegexMatcher::Matches {
    std::string subject;            // UTF-8
    std::vector<PCRE2_SIZE> bounds; // per match: (groups + 1) start/end pairs
    std::uint32_t groups = 0;

    std::string_view part(std::size_t match, std::size_t group) const {
        // With 2 groups each match takes 3 pairs, so group 2 of match 1 (counted from 0) starts at
        // (1 * 3 + 2) * 2 = 10.
        const std::size_t at = (match * (groups + 1) + group) * 2;
        // A group that took no part in the match reads as empty, just like one that matched an
        // empty string.
        if (bounds[at] == PCRE2_UNSET || bounds[at + 1] < bounds[at]) {
            return {};
        }
        return std::string_view(subject).substr(bounds[at], bounds[at + 1] - bounds[at]);
    }
};

struct RegexMatcher::Engine {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;
    pcre2_match_data* data = nullptr;
    // Held, not just remembered by address: a freed pattern's address comes back for the next one, which may
    // have more groups than `data` has room for.
    std::shared_ptr<const Expression> dataFor;

    Engine() {
        context = pcre2_match_context_create(nullptr);
        jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (context) {
            pcre2_set_match_limit(context, kMatchLimit);
            pcre2_set_depth_limit(context, kDepthLimit);
            if (jitStack) {
                pcre2_jit_stack_assign(context, nullptr, jitStack);
            }
        }
    }
    ~Engine() {
        pcre2_match_data_free(data);
        pcre2_jit_stack_free(jitStack);
        pcre2_match_context_free(context);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    pcre2_match_data* dataFrom(const std::shared_ptr<const Expression>& expression) {
        // Match data is sized for one pattern's groups and reused while the pattern stays the
        // same. If creation fails, `dataFor` is cleared, so the next call tries again.
        if (dataFor != expression) {
            pcre2_match_data_free(data);
            data = pcre2_match_data_create_from_pattern(expression->code, nullptr);
            dataFor = data ? expression : nullptr;
        }
        return data;
    }
};

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;

RegexMatcher::RegexMatcher(const RegexMatcher& other)
    : expression_(other.expression_), matches_(other.matches_), count_(other.count_) {}

RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) {
    if (this != &other) {
        // `engine_` stays as it is: its match data may belong to the old pattern, which `dataFrom`
        // notices at the next Execute.
        expression_ = other.expression_;
        matches_ = other.matches_;
        count_ = other.count_;
    }
    return *this;
}

RegexMatcher::Engine& RegexMatcher::engine() {
    if (!engine_) {
        engine_ = std::make_unique<Engine>();
    }
    return *engine_;
}

// Also returns true for a pattern that fails to compile; false means PCRE2 could not make a
// context, and then no pattern is held.
bool RegexMatcher::Create(std::string_view pattern, bool ignoreCase, bool multiline, bool global) {
    matches_.reset();
    expression_.reset();
    count_ = 0;
    if (!engine().context) {
        return false;
    }
    auto expression = std::make_shared<Expression>();
    expression->pattern.assign(pattern);
    expression->global = global;

    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    if (!compileContext) {
        return false;
    }
    // Fixed here so that it does not depend on how the library was built; CR is then an ordinary
    // character that "." matches.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    const std::string utf8 = gbkToUtf8(pattern);
    std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_NEVER_BACKSLASH_C;
    if (ignoreCase) {
        options |= PCRE2_CASELESS;
    }
    if (multiline) {
        options |= PCRE2_MULTILINE;
    }
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    expression->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), options, &error,
                                     &errorOffset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (expression->code) {
        // Without JIT the interpreter still matches, only slower.
        pcre2_jit_compile(expression->code, PCRE2_JIT_COMPLETE);
        pcre2_pattern_info(expression->code, PCRE2_INFO_CAPTURECOUNT, &expression->groups);
    }
    expression_ = std::move(expression);
    return true;
}

std::string RegexMatcher::Pattern() const {
    return expression_ ? expression_->pattern : std::string();
}

std::int32_t RegexMatcher::Execute(std::string_view text) {
    matches_.reset();
    count_ = 0;
    if (!expression_ || !expression_->code) {
        return 0;
    }
    pcre2_match_data* data = engine().dataFrom(expression_);
    if (!data) {
        return 0;
    }
    auto matches = std::make_shared<Matches>();
    matches->groups = expression_->groups;
    matches->subject = gbkToUtf8(text);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(matches->subject.data());
    const PCRE2_SIZE length = matches->subject.size();
    const std::size_t pairs = matches->groups + 1;
    // Points into `data`, which each pcre2_match call overwrites, so the bounds are copied out
    // before the next round.
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);

    // The usual loop for all matches: after an empty match, try once more at the same place for a non-empty
    // one, else move on by one character.
    PCRE2_SIZE start = 0;
    std::uint32_t options = 0;
    std::size_t count = 0;
    while (true) {
        // The subject comes out of the code-page conversion, so it is valid UTF-8.
        const int rc = pcre2_match(expression_->code, subject, length, start, options | PCRE2_NO_UTF_CHECK, data,
                                   engine().context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0) {
                break;
            }
            ++start;
            // Skips UTF-8 continuation bytes (10xxxxxx), so a three-byte character moves `start`
            // by 3 and the next search begins on a character boundary.
            while (start < length && (subject[start] & 0xC0) == 0x80) {
                ++start;
            }
            if (start > length) {
                break;
            }
            options = 0;
            continue;
        }
        // 0 says the match data is too small for the groups: an error like any other.
        if (rc <= 0) {
            return 0; // a runaway or an engine error: no matches at all rather than a partial list
        }
        matches->bounds.insert(matches->bounds.end(), ovector, ovector + pairs * 2);
        ++count;
        if (!expression_->global || ovector[1] < ovector[0] || count >= 0x7FFFFFFF) {
            break; // \K inside a look-ahead can end a match before its start; stop rather than loop
        }
        start = ovector[1];
        // "a*" over "ba" matches empty at 0; the retry there fails, `start` becomes 1, "a"
        // matches, and an empty match at 2 ends the loop: three matches.
        options = ovector[0] == ovector[1] ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        if (options && start == length) {
            break;
        }
    }
    count_ = static_cast<std::int32_t>(count);
    // Stored only once the loop has ended, so the early error return leaves the matcher with no
    // matches.
    matches_ = std::move(matches);
    return count_;
}

std::string RegexMatcher::MatchValue(std::int32_t match) const {
    if (!matches_ || match < 1 || match > count_) {
        return std::string();
    }
    return utf8ToGbk(matches_->part(static_cast<std::size_t>(match - 1), 0));
}

std::string RegexMatcher::SubMatch(std::int32_t match, std::int32_t group) const {
    // Matches and groups count from 1; group 0, the whole match, is refused here and comes from
    // MatchValue.
    if (!matches_ || match < 1 || match > count_ || group < 1 || static_cast<std::uint32_t>(group) > matches_->groups) {
        return std::string();
    }
    return utf8ToGbk(matches_->part(static_cast<std::size_t>(match - 1), static_cast<std::size_t>(group)));
}

std::int32_t RegexMatcher::SubMatchCount() const {
    return count_ > 0 && matches_ ? static_cast<std::int32_t>(matches_->groups) : 0;
}

std::string RegexMatcher::Replace(std::string_view text, std::string_view replacement) {
    if (!expression_ || !expression_->code) {
        return std::string(text);
    }
    const std::string subject = gbkToUtf8(text);
    const std::string with = gbkToUtf8(replacement);
    // With the overflow option, a buffer that is too small makes PCRE2 report the length it needs,
    // terminating zero included.
    std::uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
    if (expression_->global) {
        options |= PCRE2_SUBSTITUTE_GLOBAL;
    }
    std::string out(subject.size() + with.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE outLength = out.size();
        const int rc =
            pcre2_substitute(expression_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             options, nullptr, engine().context, reinterpret_cast<PCRE2_SPTR>(with.data()), with.size(),
                             reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
        // Subject 100 and replacement 10 give a first buffer of 174 bytes; if 500 are needed, the
        // second attempt runs with exactly 500.
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(outLength);
            continue;
        }
        // 0 means nothing matched, a negative value an error such as a malformed replacement or an
        // exceeded limit; both return the text untouched.
        if (rc <= 0) {
            return std::string(text);
        }
        out.resize(outLength);
        return utf8ToGbk(out);
    }
    return std::string(text);
}

} // namespace quillop::services
