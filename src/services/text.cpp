/*
 * Searches, replaces, trims, folds and formats GBK byte strings, and converts them to and from
 * UTF-8. The search functions share findImpl, which accepts a hit when it begins and ends on a
 * character boundary; replaceImpl and findLastText call it in a loop and hand it the next boundary
 * as the start. Trimming walks forward by whole characters for the same reason. The two conversion
 * functions each keep a Converter per thread, opened on first use there and reset before it
 * converts a text. Numbers go through to_chars and from_chars, so the process locale has no
 * influence.
 */
#include "services/text.h"

#include <charconv>
#include <cstring>
#include <iconv.h>

namespace quillop::services {

namespace {

char asciiLowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares `needle` against `text` at `pos`; single-byte characters may fold ASCII case.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view needle, bool ignoreCase) {
    // compare() clips at the end of the text, so a tail that is too short is simply unequal. The
    // folding branch below indexes the text directly and needs pos + needle.size() <= text.size();
    // findImpl ensures this through `last`, equalsIgnoreCase through its size test.
    if (!ignoreCase) {
        return text.compare(pos, needle.size(), needle) == 0;
    }
    // Case folding must not touch a trail byte, so walk the needle character by character.
    std::size_t i = 0;
    while (i < needle.size()) {
        // The bytes of a double-byte character must be equal as they stand: B0 41 and B0 61 are
        // different characters although 41 and 61 are "A" and "a".
        if (isDoubleByteAt(needle, i)) {
            if (text[pos + i] != needle[i] || text[pos + i + 1] != needle[i + 1]) {
                return false;
            }
            i += 2;
        } else {
            if (asciiLowerChar(text[pos + i]) != asciiLowerChar(needle[i])) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

// A needle ending in a lone lead byte must not match the first half of a double-byte character.
bool endsOnBoundary(std::string_view text, std::size_t pos, std::size_t length) {
    // Walks whole characters from the start of the candidate. For the needle B0 against the text
    // B0 A1, `end` is pos + 1 but the first step goes to pos + 2, so the hit is refused.
    const std::size_t end = pos + length;
    while (pos < end) {
        pos += charLengthAt(text, pos);
    }
    return pos == end;
}

// `from` has to lie on a character boundary, as the walk counts characters from there. In the
// bytes B0 41 41 a search for "A" first meets the trail byte at 1; the walk goes from 0 to 2,
// misses the candidate, and the next round accepts the hit at 2.
std::size_t findImpl(std::string_view text, std::string_view needle, std::size_t from, bool ignoreCase) {
    if (from > text.size()) {
        return npos;
    }
    // An empty needle is found where the search starts, even at the very end of the text, so
    // callers that loop need their own way to stop.
    if (needle.empty()) {
        return from;
    }
    // Keeps the subtraction below from wrapping around, since both sizes are unsigned.
    if (needle.size() > text.size()) {
        return npos;
    }
    const std::size_t last = text.size() - needle.size();
    // The fast path jumps to candidates of the first byte; a candidate counts only on a character boundary,
    // which the walk `boundary` keeps track of.
    const char first = needle[0];
    const bool foldFirst = ignoreCase && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
    std::size_t boundary = from;
    while (boundary <= last) {
        std::size_t candidate;
        if (foldFirst) {
            candidate = boundary;
            const char lo = asciiLowerChar(first);
            while (candidate <= last && asciiLowerChar(text[candidate]) != lo) {
                ++candidate;
            }
        } else {
            // The loop condition keeps this length at 1 or more, and `last` leaves room for the
            // entire needle behind a candidate.
            const void* hit = std::memchr(text.data() + boundary, first, last - boundary + 1);
            candidate = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
        }
        if (candidate == npos || candidate > last) {
            return npos;
        }
        while (boundary < candidate) {
            boundary += charLengthAt(text, boundary);
        }
        if (boundary == candidate && matchesAt(text, candidate, needle, ignoreCase) &&
            endsOnBoundary(text, candidate, needle.size())) {
            return candidate;
        }
        // After a refused candidate on a boundary, step over one character. If the walk has
        // overshot, `boundary` is already past the candidate, so the search advances in both
        // cases.
        if (boundary == candidate) {
            boundary += charLengthAt(text, boundary);
        }
    }
    return npos;
}

std::string replaceImpl(std::string_view text, std::string_view from, std::string_view to, bool ignoreCase) {
    // findImpl would report an empty `from` at the same position again and again, and the loop
    // below would not end.
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = findImpl(text, from, pos, ignoreCase);
        if (hit == npos) {
            break;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search goes on behind the hit in the source, so inserted text is not searched again:
        // replacing "aa" by "a" in "aaa" gives "aa". The position is a boundary because findImpl
        // checks where a hit ends.
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

bool isFullWidthSpaceAt(std::string_view text, std::size_t pos) {
    return pos + 1 < text.size() && static_cast<unsigned char>(text[pos]) == 0xA1 &&
           static_cast<unsigned char>(text[pos + 1]) == 0xA1;
}

// Length of the blank at `pos` (1 or 2), or 0 when the character there is not a blank.
std::size_t blankLengthAt(std::string_view text, std::size_t pos) {
    if (text[pos] == ' ') {
        return 1;
    }
    return isFullWidthSpaceAt(text, pos) ? 2 : 0;
}

std::size_t leadingBlanksEnd(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t n = blankLengthAt(text, pos);
        if (n == 0) {
            break;
        }
        pos += n;
    }
    return pos;
}

// End of the text once trailing blanks are cut; walks forward so that character boundaries are known.
std::size_t trailingBlanksStart(std::string_view text, std::size_t begin) {
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        std::size_t n = blankLengthAt(text, pos);
        if (n == 0) {
            n = charLengthAt(text, pos);
            // Only a character that is not a blank moves `end`, so inner blanks survive: "a b  "
            // gives 3. A text of blanks leaves it at `begin`. Reading backwards would go wrong on
            // B0 A1 A1, where the last two bytes look like a full-width space but the first of
            // them belongs to B0 A1.
            end = pos + n;
        }
        pos += n;
    }
    return end;
}

// One conversion direction, one descriptor per thread: iconv descriptors must not be shared.
class Converter {
public:
    // iconv_open reports failure as -1; convert then returns an empty text whatever the input.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // `sourceCharLength` tells how many input bytes to skip over a character the target cannot hold.
    template <typename SkipFn> std::string convert(std::string_view in, SkipFn sourceCharLength) {
        std::string out;
        if (in.empty() || cd_ == reinterpret_cast<iconv_t>(-1)) {
            return out;
        }
        // The descriptor outlives the call, so state left by an earlier text is cleared first.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Just a starting size. If it runs out, iconv reports E2BIG with src and srcLeft moved
        // past what was converted, and the loop continues from there with a doubled buffer.
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t written = 0;
        while (srcLeft > 0) {
            // Computed anew in each round, because resize may have moved the buffer.
            char* dst = out.data() + written;
            std::size_t dstLeft = out.size() - written;
            std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            // Taken over before rc is looked at: a failing call may have converted a part of the
            // input.
            written = out.size() - dstLeft;
            if (rc != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: an unconvertible or broken character becomes "?".
            std::size_t skip = sourceCharLength(std::string_view(src, srcLeft));
            // Both skip functions return at least 1 and at most srcLeft for a non-empty rest,
            // which makes the loop end and keeps srcLeft from wrapping.
            src += skip;
            srcLeft -= skip;
            if (out.size() - written < 8) {
                out.resize(out.size() * 2);
            }
            out[written++] = '?';
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(written);
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the character as far as it is intact. For E4 BD 41 the lead byte announces 3, but 41
// is no continuation byte, so 2 is returned and the "A" is converted normally. A stray
// continuation byte counts 1.
std::size_t utf8CharLength(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (n > s.size()) {
        return s.size();
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            return i;
        }
    }
    return n;
}

std::size_t gbkCharLength(std::string_view s) {
    return charLengthAt(s, 0);
}

} // namespace

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from) {
    return findImpl(text, needle, from, false);
}

std::size_t findTextIgnoreCase(std::string_view text, std::string_view needle, std::size_t from) {
    return findImpl(text, needle, from, true);
}

// Moves on by one character after a hit, not by the needle's length, so overlapping hits count:
// the last "aa" in "aaa" is at 1. An empty needle is hit at each step until the end of the text,
// which is then the answer.
std::size_t findLastText(std::string_view text, std::string_view needle) {
    std::size_t found = npos;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = findImpl(text, needle, pos, false);
        if (hit == npos || hit >= text.size()) {
            return needle.empty() ? text.size() : found;
        }
        found = hit;
        pos = hit + charLengthAt(text, hit);
    }
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    return replaceImpl(text, from, to, false);
}

std::string replaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
    return replaceImpl(text, from, to, true);
}

std::string trimBlanks(std::string_view text) {
    std::size_t begin = leadingBlanksEnd(text);
    // The second walk starts at `begin`, so its result is not smaller and the length cannot wrap,
    // even for a text of blanks.
    return std::string(text.substr(begin, trailingBlanksStart(text, begin) - begin));
}

std::string trimLeadingBlanks(std::string_view text) {
    return std::string(text.substr(leadingBlanksEnd(text)));
}

std::string trimTrailingBlanks(std::string_view text) {
    return std::string(text.substr(0, trailingBlanksStart(text, 0)));
}

double leadingNumber(std::string_view text) {
    std::size_t pos = leadingBlanksEnd(text);
    const std::size_t start = pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    const std::size_t digitsStart = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
    }
    std::size_t digits = pos - digitsStart;
    if (pos < text.size() && text[pos] == '.') {
        std::size_t fraction = pos + 1;
        while (fraction < text.size() && text[fraction] >= '0' && text[fraction] <= '9') {
            ++fraction;
        }
        // A point counts only with a digit after it: "12." is read as 12, while "-.5" has no
        // digits before the point and still gives -0.5.
        if (fraction > pos + 1) {
            digits += fraction - pos - 1;
            pos = fraction;
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    // from_chars rejects a leading "+" and is locale-independent, unlike strtod.
    std::size_t parseStart = text[start] == '+' ? start + 1 : start;
    double value = 0.0;
    // The end is the position scanned to above, so from_chars cannot go on into an exponent: "1e5"
    // gives 1. A value out of range for a double gives 0.
    auto [ptr, ec] = std::from_chars(text.data() + parseStart, text.data() + pos, value);
    if (ec != std::errc()) {
        return 0.0;
    }
    return value;
}

std::string formatAmount(double value) {
    char buf[64];
    // Thirteen significant digits hide binary rounding: 0.1 + 0.2 is written "0.3". From 1e13 on
    // the general format uses an exponent.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 13);
    if (ec != std::errc()) {
        return "0";
    }
    return std::string(buf, ptr);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size();) {
        if (isDoubleByteAt(out, i)) {
            i += 2;
        } else {
            out[i] = asciiLowerChar(out[i]);
            ++i;
        }
    }
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && matchesAt(a, 0, b, true);
}

std::string gbkToUtf8(std::string_view gbk) {
    thread_local Converter converter("UTF-8", "CP936");
    return converter.convert(gbk, gbkCharLength);
}

std::string utf8ToGbk(std::string_view utf8) {
    thread_local Converter converter("CP936", "UTF-8");
    return converter.convert(utf8, utf8CharLength);
}

std::string logTimestamp(const std::tm& t) {
    std::string s = decimal(t.tm_year + 1900) + QL_GBK("年") + decimal(t.tm_mon + 1) + QL_GBK("月") +
                    decimal(t.tm_mday) + QL_GBK("日");
    // The smallest unit that is not zero decides, and larger ones are written even when zero:
    // 08:00:05 gives 8, 0 and 5, 08:00:00 just the 8, midnight the date alone.
    if (t.tm_sec != 0) {
        s += decimal(t.tm_hour) + QL_GBK("时") + decimal(t.tm_min) + QL_GBK("分") + decimal(t.tm_sec) + QL_GBK("秒");
    } else if (t.tm_min != 0) {
        s += decimal(t.tm_hour) + QL_GBK("时") + decimal(t.tm_min) + QL_GBK("分");
    } else if (t.tm_hour != 0) {
        s += decimal(t.tm_hour) + QL_GBK("时");
    }
    return s;
}

std::string decimal(long long value) {
    // The longest value, the most negative 64-bit number, takes 20 characters, so the buffer
    // suffices and `ec` needs no test.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ptr);
}

} // namespace quillop::services
