/*
 * Parses a document into a numbered table of nodes, answers paths on it, edits it and writes it
 * back. Load converts the bytes, swaps CDATA sections for numbered markers and passes the rest to
 * parseRange, which splits at "<" and gives the pieces to parsePiece. An element gets its number
 * when it closes, so children precede their parent. Names, texts and values are spans, offset and
 * length, into the shared pool_; edits append to it and count dropped bytes in garbage_ until
 * compactPoolIfWasteful rewrites it. Removed numbers wait in released_ until AddNode hands them
 * out again.
 */
#include "services/xml_tree.h"

#include "services/text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>

namespace quillop::services {

namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
constexpr int kMarkerLetters = 5;
constexpr int kMarkerDraws = 100;

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for an empty text as well; completeOpenElement and the tokenising loops rely on that.
bool allXmlSpace(std::string_view s) {
    for (char c : s) {
        if (!isXmlSpace(c)) {
            return false;
        }
    }
    return true;
}

// True when a start tag's name holds a byte a closing tag's name drops: a blank inside quotes, or a ">" taken
// up to the last ">" of its piece, can be part of a start tag's name.
bool holdsDroppedByte(std::string_view name) {
    for (char c : name) {
        if (isXmlSpace(c) || c == '/' || c == '>') {
            return true;
        }
    }
    return false;
}

// Raw byte search. "<" never occurs as the trail byte of a double-byte character, so for needles starting
// with it (and for the all-ASCII marker, whose absence is checked byte by byte) this agrees with the
// character-aware search, and it agrees with the split at "<" bytes even on broken GBK. Candidates are found
// by the needle's byte at `anchor`: a rare byte there ("[" of a CDATA opening, "@" of a marker) lets memchr
// skip most of the text, where a general search would look at every "<".
std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from, std::size_t anchor = 0) {
    // The first test keeps the subtraction in the second from wrapping. An empty needle is not
    // allowed, since needle[anchor] is read below.
    if (needle.size() > text.size() || from > text.size() - needle.size()) {
        return npos;
    }
    const char* p = text.data() + from + anchor;
    // `p` and `last` are positions of the anchor byte, not of the needle's start. With anchor 2 a
    // "[" at offset 12 means a start at 10, and as `last` leaves room for the rest of the needle,
    // memcmp stays inside the text.
    const char* const last = text.data() + (text.size() - needle.size()) + anchor;
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, needle[anchor], static_cast<std::size_t>(last - p) + 1));
        if (!p) {
            return npos;
        }
        const char* start = p - anchor;
        if (std::memcmp(start, needle.data(), needle.size()) == 0) {
            return static_cast<std::size_t>(start - text.data());
        }
        ++p;
    }
    return npos;
}

constexpr std::size_t kCdataAnchor = 2; // the "[" after "<!"

// The leading decimal digits of a path number; 0 when there are none, -1 when they overflow.
long long leadingDigits(std::string_view s) {
    long long value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value itself cannot overflow: "2147483648" gives
        // -1, "12ab" gives 12.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return -1;
        }
    }
    return value;
}

// Removes every `blank` that directly precedes an "=", as replacing blank + "=" by "=" until none is left does,
// in one pass: a run of blanks goes whole. Characters are walked as the text layer walks them, so a blank
// taken as the second byte of a double-byte character is not a blank here either.
std::string dropBlanksBeforeEquals(std::string_view t, char blank) {
    std::string out;
    out.reserve(t.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t length = charLengthAt(t, i);
        if (length == 1 && t[i] == '=') {
            // The last `run` bytes of `out` are the blanks just copied. For "a  =b" `out` holds "a
            // " with run 2, is cut to "a", and then takes the "=".
            out.resize(out.size() - run);
            run = 0;
        } else if (length == 1 && t[i] == blank) {
            ++run;
        } else {
            run = 0;
        }
        out.append(t, i, length);
        i += length;
    }
    return out;
}

// The same for blanks directly after an "=".
std::string dropBlanksAfterEquals(std::string_view t, char blank) {
    std::string out;
    out.reserve(t.size());
    bool afterEquals = false;
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t length = charLengthAt(t, i);
        // A dropped blank leaves afterEquals set, so a whole run after "=" goes: "a=  b" becomes
        // "a=b".
        if (!(afterEquals && length == 1 && t[i] == blank)) {
            afterEquals = length == 1 && t[i] == '=';
            out.append(t, i, length);
        }
        i += length;
    }
    return out;
}

// The "=" clean-up of a tag text: each blank kind before "=", then after it, in this order (so " \t=" keeps
// its space). Only tags that have a blank next to an "=" get here.
std::string tightenEquals(std::string_view tag) {
    std::string t(tag);
    for (char blank : {' ', '\t', '\r', '\n'}) {
        t = dropBlanksBeforeEquals(t, blank);
    }
    // Runs after the loop above has finished for the four kinds. In "a= \tb" the space goes in the
    // first round, which brings the tab next to "=" for the second.
    for (char blank : {' ', '\t', '\r', '\n'}) {
        t = dropBlanksAfterEquals(t, blank);
    }
    return t;
}

bool hasSpaceNextToEquals(std::string_view tag) {
    for (std::size_t i = tag.find('='); i != std::string_view::npos; i = tag.find('=', i + 1)) {
        if ((i > 0 && isXmlSpace(tag[i - 1])) || (i + 1 < tag.size() && isXmlSpace(tag[i + 1]))) {
            return true;
        }
    }
    return false;
}

// Removes every double quote from [begin, begin + length) in place; returns the new length.
std::size_t dropQuotesInPlace(char* begin, std::size_t length) {
    char* first = static_cast<char*>(std::memchr(begin, '"', length));
    if (!first) {
        return length;
    }
    char* out = first;
    // `out` does not overtake `in`, so bytes are overwritten only after they have been read. A
    // value of four bytes such as "ab" with its two quotes shrinks to length 2; the bytes behind
    // the new end keep their old contents.
    for (char* in = first; in != begin + length; ++in) {
        if (*in != '"') {
            *out++ = *in;
        }
    }
    return static_cast<std::size_t>(out - begin);
}

// Decides whether the bytes are to be converted from UTF-8. A declared gb2312 or utf-8 overrides
// forceConvert; with another value, or with no "encoding" at all, forceConvert decides.
bool declaresConversion(std::string_view text, bool forceConvert) {
    const std::size_t word = findTextIgnoreCase(text, "encoding");
    if (word == npos) {
        return forceConvert;
    }
    const std::size_t start = word + std::string_view("encoding").size();
    const std::size_t end = findText(text, "?>", start);
    std::string value;
    if (end != npos) {
        // Everything up to "?>" is collected without "=" and double quotes, then trimmed and
        // lowered, so encoding = "UTF-8" yields "utf-8". Further items after the encoding become
        // part of the value, which then equals neither known name.
        for (char c : text.substr(start, end - start)) {
            if (c != '=' && c != '"') {
                value.push_back(c);
            }
        }
    }
    value = asciiLower(trimBlanks(value));
    if (value == "gb2312") {
        return false;
    }
    if (value == "utf-8") {
        return true;
    }
    return forceConvert;
}

} // namespace

// ---- loading -------------------------------------------------------------------------------------------

void XmlTree::Clear() {
    resetNodes();
    cdata_.clear();
    marker_.clear();
    garbage_ = 0;
    // A worker keeps its document for life; do not let one huge answer pin its memory.
    if (pool_.capacity() > (std::size_t{16} << 20)) {
        // Above 16 MiB the buffer is given back by swapping in a fresh string, as clear() would
        // keep the capacity.
        std::string().swap(pool_);
    } else {
        pool_.clear();
    }
}

// Root number 0 means that there is no document, since node numbers count from 1. The pool and the
// CDATA list are left alone on purpose: parseRange calls this when both are already filled for the
// coming parse.
void XmlTree::resetNodes() {
    nodes_.clear();
    released_.clear();
    root_ = 0;
}

// The order matters: Clear, convert, cut the CDATA sections, append their contents behind the
// text, and then parse the text part alone. `bytes` must not point into this tree's own pool,
// which has been emptied by the time they are read.
bool XmlTree::Load(std::string_view bytes, bool forceConvert, bool quoteAwareSplit) {
    Clear();
    if (declaresConversion(bytes, forceConvert)) {
        // Conversion takes the bytes before the first zero byte; the branch without conversion
        // takes them whole.
        const void* zero = std::memchr(bytes.data(), 0, bytes.size());
        pool_ = utf8ToGbk(zero ? bytes.substr(0, static_cast<const char*>(zero) - bytes.data()) : bytes);
    } else {
        pool_.assign(bytes); // keeps the capacity of earlier loads
    }
    std::string contents;
    cutCdata(pool_, contents);
    const std::size_t textLength = pool_.size();
    pool_ += contents;
    // cutCdata counts offsets from the start of `contents`. With 100 bytes of text left, a section
    // at 7 in the contents lies at 107 in the pool.
    for (Span& s : cdata_) {
        s.offset += textLength;
    }
    // The range ends before the CDATA contents, so a "<" inside them does not start a tag.
    return parseRange(0, textLength, quoteAwareSplit);
}

bool XmlTree::ConvertEncoding(std::string& bytes, bool forceConvert) {
    if (!declaresConversion(bytes, forceConvert)) {
        return false;
    }
    const std::size_t zero = bytes.find('\0');
    // Without a zero byte `zero` is npos, and substr takes the whole text.
    bytes = utf8ToGbk(std::string_view(bytes).substr(0, zero));
    return true;
}

std::string XmlTree::MakeMarker(std::string_view text) {
    const auto seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Folds the high half of the clock value into the 32-bit seed. The marker needs no strong
    // randomness, because its absence from the text is tested before it is used.
    std::minstd_rand generator(static_cast<std::uint32_t>(seed ^ (seed >> 32)));
    std::uniform_int_distribution<int> letter(0, 25);
    return MakeMarker(text, [&] { return letter(generator); });
}

std::string XmlTree::MakeMarker(std::string_view text, const std::function<int()>& drawLetter) {
    std::string marker;
    for (int letters = kMarkerLetters, draw = 0;; ++draw) {
        // Draws 0 to 99 use five letters, draw 100 six, draw 101 seven and so on. The loop
        // therefore ends even if `drawLetter` keeps giving the same letter: a marker longer than
        // the text cannot occur in it.
        if (draw >= kMarkerDraws) {
            ++letters;
        }
        marker.assign(1, '@');
        for (int i = 0; i < letters; ++i) {
            marker.push_back(static_cast<char>('A' + std::clamp(drawLetter(), 0, 25)));
        }
        if (findBytes(text, marker, 0) == npos) {
            return marker;
        }
    }
}

std::size_t XmlTree::cutCdata(std::string& text, std::string& contents) {
    // Made before the early return below, so that marker_ belongs to this text even when it has no
    // section.
    marker_ = MakeMarker(text);
    cdata_.clear();
    std::size_t open = findBytes(text, kCdataOpen, 0, kCdataAnchor);
    if (open == npos) {
        return 0;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (open != npos) {
        // The close is looked for character by character: "]" can be the trail byte of a GBK character.
        const std::size_t close = findText(text, kCdataClose, open + 1);
        // A section without a close reaches to the end of the text; `resume` is then the text
        // size, and the next search finds nothing.
        const std::size_t contentBegin = open + kCdataOpen.size();
        const std::size_t contentEnd = close == npos ? text.size() : close;
        const std::size_t resume = close == npos ? text.size() : close + kCdataClose.size();
        out.append(text, copied, open - copied);
        out += marker_;
        // The number is written between "," and "." so that digits following the section do not
        // run into it. With the marker "@ABCDE", a first section followed by "5" becomes
        // "@ABCDE,1.5". Its content, say "x<y", goes to `contents` with the span 0, 3.
        out += ',';
        out += decimal(static_cast<long long>(cdata_.size()) + 1);
        out += '.';
        cdata_.push_back(Span{contents.size(), contentEnd - contentBegin});
        contents.append(text, contentBegin, contentEnd - contentBegin);
        copied = resume;
        open = findBytes(text, kCdataOpen, resume, kCdataAnchor);
    }
    out.append(text, copied, npos);
    text.swap(out);
    return cdata_.size();
}

std::int32_t XmlTree::ExtractCdata(std::string& bytes) {
    std::string contents;
    const std::size_t count = cutCdata(bytes, contents);
    // The contents go behind what the pool already holds, hence the shift by its old size. A later
    // Parse appends too, so these spans stay valid for it. The list of an earlier extraction has
    // been replaced by cutCdata.
    const std::size_t base = pool_.size();
    pool_ += contents;
    for (Span& s : cdata_) {
        s.offset += base;
    }
    return static_cast<std::int32_t>(count);
}

// Reads the first marker in the text: "@ABCDE,12." gives index 11, because sections are numbered
// from 1. A missing comma, point or number, or one beyond the list, gives npos, and the callers
// then keep the text as it is.
std::size_t XmlTree::cdataIndexIn(std::string_view text) const {
    if (cdata_.empty()) {
        return npos;
    }
    const std::size_t at = text.find(marker_);
    if (at == std::string_view::npos) {
        return npos;
    }
    const std::size_t comma = text.find(',', at + marker_.size());
    if (comma == std::string_view::npos) {
        return npos;
    }
    const std::size_t dot = text.find('.', comma + 1);
    if (dot == std::string_view::npos || dot == comma + 1) {
        return npos;
    }
    const std::string_view digits = text.substr(comma + 1, dot - comma - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return npos;
    }
    const long long k = leadingDigits(digits);
    // Also catches the -1 that leadingDigits returns on overflow.
    if (k < 1 || static_cast<std::size_t>(k) > cdata_.size()) {
        return npos;
    }
    return static_cast<std::size_t>(k - 1);
}

XmlTree::Span XmlTree::resolveCdata(Span text) const {
    if (cdata_.empty()) {
        return text;
    }
    const std::size_t index = cdataIndexIn(view(text));
    // The whole span is exchanged, including characters around the marker. No bytes are copied:
    // the element's text then shares the section's place in the pool.
    return index == npos ? text : cdata_[index];
}

std::string XmlTree::ResolveCdata(std::string_view text) const {
    const std::size_t index = cdataIndexIn(text);
    return std::string(index == npos ? text : view(cdata_[index]));
}

std::vector<std::string> XmlTree::cdataList() const {
    std::vector<std::string> list;
    list.reserve(cdata_.size());
    for (Span s : cdata_) {
        list.emplace_back(view(s));
    }
    return list;
}

// ---- parsing -------------------------------------------------------------------------------------------

bool XmlTree::Parse(std::string_view bytes, bool quoteAwareSplit) {
    // Parses behind the present contents, so spans into the pool from an earlier extraction keep
    // their meaning.
    const std::size_t begin = pool_.size();
    pool_ += bytes;
    return parseRange(begin, pool_.size(), quoteAwareSplit);
}

bool XmlTree::parseRange(std::size_t begin, std::size_t end, bool quoteAwareSplit) {
    resetNodes();
    open_.clear();
    pendingAttributes_.clear();
    pendingChildren_.clear();
    std::int32_t completed = 0;
    bool ok = true;
    bool insideQuotes = false;
    std::size_t pieceBegin = begin;
    while (ok) {
        std::size_t pieceEnd = end;
        // In this mode a "<" between quotes does not split: a b="x<y"> stays one piece. In the
        // plain mode it would be cut after b="x, and parsePiece refuses that piece because it has
        // no ">".
        if (quoteAwareSplit) {
            for (std::size_t i = pieceBegin; i < end; ++i) {
                const char c = pool_[i];
                if (c == '"') {
                    insideQuotes = !insideQuotes;
                } else if (c == '<' && !insideQuotes) {
                    pieceEnd = i;
                    break;
                }
            }
        } else {
            const void* lt = std::memchr(pool_.data() + pieceBegin, '<', end - pieceBegin);
            if (lt) {
                pieceEnd = static_cast<std::size_t>(static_cast<const char*>(lt) - pool_.data());
            }
        }
        ok = parsePiece(pieceBegin, pieceEnd, completed);
        // The piece that reaches the end is the last one; it is parsed before the loop stops, even
        // when it is empty.
        if (pieceEnd == end) {
            break;
        }
        pieceBegin = pieceEnd + 1;
    }
    open_.clear();
    pendingAttributes_.clear();
    pendingChildren_.clear();
    if (!ok) {
        // A failed parse leaves no half-built table; the pool and the CDATA list go as well.
        Clear();
        return false;
    }
    // The element completed last is the root. For "<a><b/></a>" b gets number 1 and a number 2, so
    // root_ is 2. It stays 0 when no element was completed.
    root_ = completed;
    return true;
}

// Handles the bytes after one "<" up to the next. They begin with the tag and may end with text.
// `completed` is the number of the latest finished element and grows in step with nodes_.
bool XmlTree::parsePiece(std::size_t begin, std::size_t end, std::int32_t& completed) {
    char* const p = pool_.data() + begin;
    const std::size_t length = end - begin;
    // Declarations, comments and blank pieces, such as the stretch before the first "<", add
    // nothing.
    if (length == 0 || p[0] == '?' || p[0] == '!' || allXmlSpace(std::string_view(p, length))) {
        return true;
    }
    // The last ">" ends the tag, so that one inside an attribute value stays part of it.
    const void* gt = ::memrchr(p, '>', length);
    if (!gt) {
        return false;
    }
    const std::size_t last = static_cast<std::size_t>(static_cast<const char*>(gt) - p);
    const bool slashBeforeLast = last > 0 && p[last - 1] == '/';
    // A closing tag must have an element to close, and must not look self-closing at the same
    // time.
    if (p[0] == '/') {
        if (slashBeforeLast || open_.empty()) {
            return false;
        }
        const std::string_view name = view(open_.back().name);
        // The usual "/name>" with at most blanks after it, without the byte-by-byte walk below. A name holding
        // bytes the closing name drops (a tab, say) can never match, which the walk finds.
        if (length > name.size() + 1 && p[name.size() + 1] == '>' &&
            std::memcmp(p + 1, name.data(), name.size()) == 0 &&
            allXmlSpace(std::string_view(p + name.size() + 2, length - name.size() - 2)) && !holdsDroppedByte(name)) {
            return completeOpenElement(completed);
        }
        // Compares without building a string, skipping blanks, "/" and ">": "/ b >" closes "b".
        // Bytes behind the ">" take part as well, so "/b>x" does not.
        std::size_t matched = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = p[i];
            if (isXmlSpace(c) || c == '/' || c == '>') {
                continue;
            }
            if (matched == name.size() || name[matched] != c) {
                return false;
            }
            ++matched;
        }
        return matched == name.size() && completeOpenElement(completed);
    }
    // pendingAttributes_ works as a stack shared by the open elements. This index marks where the
    // present tag's attributes begin; everything below belongs to elements further out.
    const std::size_t firstAttribute = pendingAttributes_.size();
    Span name;
    if (!parseTag(pool_.data(), begin, last, name, pendingAttributes_)) {
        return false;
    }
    if (slashBeforeLast) {
        if (completed == std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        Node& element = nodes_.emplace_back();
        element.name = name;
        // A self-closing element is finished at once: it copies its attributes and cuts the stack
        // back. Its parent is filled in later, when the enclosing element completes. Text after
        // the tag is not kept.
        element.attributes.assign(pendingAttributes_.begin() + firstAttribute, pendingAttributes_.end());
        pendingAttributes_.resize(firstAttribute);
        ++completed;
        // An element outside of others has no enclosing list to join.
        if (!open_.empty()) {
            pendingChildren_.push_back(completed);
        }
        return true;
    }
    // The text is what follows the ">" in this same piece, that is, up to the first child or the
    // closing tag. The two marks remember where this element's attributes and children start on
    // the shared stacks.
    open_.push_back(OpenElement{name, resolveCdata(Span{begin + last + 1, length - last - 1}), firstAttribute,
                                pendingChildren_.size()});
    return true;
}

bool XmlTree::completeOpenElement(std::int32_t& completed) {
    if (completed == std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    // Copied, as pop_back destroys the entry.
    const OpenElement e = open_.back();
    open_.pop_back();
    const std::int32_t number = ++completed;
    Node& element = nodes_.emplace_back();
    element.name = e.name;
    // Text of blanks, such as the indentation before a child, is stored as empty.
    element.text = allXmlSpace(view(e.text)) ? Span{} : e.text;
    element.attributes.assign(pendingAttributes_.begin() + e.firstAttribute, pendingAttributes_.end());
    pendingAttributes_.resize(e.firstAttribute);
    // Inner elements have already taken their own children off the stack, so what lies above
    // firstChild are direct children in document order. With b as 1 and c as 2 inside a, the stack
    // holds 1, 2; a becomes 3 and takes both.
    element.children.assign(pendingChildren_.begin() + e.firstChild, pendingChildren_.end());
    pendingChildren_.resize(e.firstChild);
    // The parent's number exists only now, so the children learn it here.
    for (std::int32_t child : element.children) {
        node(child).parent = number;
    }
    if (!open_.empty()) {
        pendingChildren_.push_back(number);
    }
    return true;
}

// The tag text is [begin, begin + length) of `base`; it may be rewritten in place (the "=" clean-up and the
// quotes dropped from values only ever shorten what they touch). Spans are offsets from `base`.
bool XmlTree::parseTag(char* base, std::size_t begin, std::size_t length, Span& name,
                       std::vector<Attr>& attributes) const {
    char* tag = base + begin;
    if (std::memchr(tag, '=', length) && hasSpaceNextToEquals(std::string_view(tag, length))) {
        const std::string tight = tightenEquals(std::string_view(tag, length));
        // Fits in place because the clean-up only removes bytes; the rest of the old tag behind
        // the new length is ignored.
        std::memcpy(tag, tight.data(), tight.size());
        length = tight.size();
    }
    if (length > 0 && tag[length - 1] == '/') {
        --length; // the "/" of a self-closing tag is a token of its own, which is ignored
    }
    // Only a space separates tokens. Without one the whole tag is the name, tabs included.
    if (!std::memchr(tag, ' ', length)) {
        name = Span{begin, length};
        return true;
    }
    bool insideQuotes = false;
    std::size_t tokenBegin = 0;
    int tokenIndex = 0;
    int keptIndex = 0;
    // Runs one step past the last byte, so that the final token is closed without a space behind
    // it.
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && (tag[i] != ' ' || insideQuotes)) {
            if (tag[i] == '"') {
                insideQuotes = !insideQuotes;
            }
            continue;
        }
        const std::string_view token(tag + tokenBegin, i - tokenBegin);
        // Token 0 is the name, even when empty. In " a b=1" the tokens are "", "a" and "b=1": the
        // name is empty, "a" is passed over as the first token that counts, and b becomes an
        // attribute.
        if (tokenIndex++ == 0) {
            name = Span{begin + tokenBegin, token.size()};
        }
        // Of the tokens that count, the first stands for the name even when the name itself was empty. A "/"
        // on its own does not count.
        if (!allXmlSpace(token) && token != "/" && keptIndex++ > 0) {
            // The first "=" divides the token, so a value may contain more of them: u=a=b gives
            // the value "a=b". A token without one makes the whole tag fail.
            const std::size_t equals = token.find('=');
            if (equals == std::string_view::npos) {
                return false;
            }
            const std::size_t valueBegin = tokenBegin + equals + 1;
            // Squeezes the quotes out inside the tag. Later tokens do not move, so `i` and the
            // offsets still to come stay right.
            const std::size_t valueLength = dropQuotesInPlace(tag + valueBegin, i - valueBegin);
            attributes.push_back(Attr{Span{begin + tokenBegin, equals}, Span{begin + valueBegin, valueLength}});
        }
        tokenBegin = i + 1;
    }
    return true;
}

void XmlTree::SplitOutsideQuotes(std::string_view bytes, char separator, std::vector<std::string>& pieces) {
    pieces.clear();
    bool insideQuotes = false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '"') {
            insideQuotes = !insideQuotes;
        } else if (bytes[i] == separator && !insideQuotes) {
            // Empty pieces are kept: "a  b" split at a space gives "a", "" and "b". The callers
            // have to skip what they do not want.
            pieces.emplace_back(bytes.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    pieces.emplace_back(bytes.substr(begin));
}

bool XmlTree::ClosingTagName(std::string_view piece, std::string& name) {
    name.clear();
    for (char c : piece) {
        if (!isXmlSpace(c) && c != '/' && c != '>') {
            name.push_back(c);
        }
    }
    return true;
}

bool XmlTree::ParseStartTag(std::string_view piece, std::size_t lastGtPosition, XmlNode& out, bool withContent) const {
    out = XmlNode{};
    // The position counts from 1, and 0 means that there is no ">". In "a b=1>xy" it is 6: the tag
    // is the first 5 bytes and the content starts at offset 6.
    if (lastGtPosition < 1 || lastGtPosition > piece.size()) {
        return false;
    }
    // A copy, since parseTag rewrites its input. Its spans are offsets into this copy, which is
    // why they are read from `tag` and not from `piece`.
    std::string tag(piece.substr(0, lastGtPosition - 1));
    Span name;
    std::vector<Attr> attributes;
    const bool ok = parseTag(tag.data(), 0, tag.size(), name, attributes);
    // Filled in even when parseTag failed, with whatever was read up to that point.
    out.name.assign(tag, name.offset, name.length);
    for (const Attr& a : attributes) {
        out.attributes.push_back(
            XmlAttribute{tag.substr(a.name.offset, a.name.length), tag.substr(a.value.offset, a.value.length)});
    }
    if (withContent) {
        out.text = ResolveCdata(piece.substr(lastGtPosition));
    }
    return ok;
}

// ---- queries -------------------------------------------------------------------------------------------

std::int32_t XmlTree::liveOrRoot(std::int32_t number) const {
    // Callers may pass 0 for the root. A number that is not live gives -1.
    if (number == 0) {
        number = root_;
    }
    return isLive(number) ? number : -1;
}

int XmlTree::CheckNumber(std::int32_t number) const {
    if (!isLive(number)) {
        return -1;
    }
    return number == root_ ? 0 : 1;
}

void XmlTree::copyOut(std::int32_t number, XmlNode& out) const {
    const Node& n = node(number);
    out.name.assign(view(n.name));
    out.text.assign(view(n.text));
    // Appends to the list, so GetNode and FindNode clear it beforehand.
    for (const Attr& a : n.attributes) {
        out.attributes.push_back(XmlAttribute{std::string(view(a.name)), std::string(view(a.value))});
    }
    out.children = n.children;
    out.parent = n.parent;
    out.number = number;
}

// After a failure the two lists are empty, while name, text and the numbers in `out` keep their
// earlier values.
bool XmlTree::GetNode(std::int32_t number, XmlNode& out) const {
    out.attributes.clear();
    out.children.clear();
    const std::int32_t n = liveOrRoot(number);
    if (n < 0) {
        return false;
    }
    copyOut(n, out);
    return true;
}

bool XmlTree::FindNode(std::string_view path, XmlNode& out) const {
    out.attributes.clear();
    out.children.clear();
    const std::int32_t n = ResolvePath(path);
    if (n < 0) {
        return false;
    }
    copyOut(n, out);
    return true;
}

std::string XmlTree::NodeName(std::int32_t number) const {
    const std::int32_t n = liveOrRoot(number);
    return n < 0 ? std::string() : std::string(view(node(n).name));
}

// `current` is -1 before the first step, when the component has to name the root. Later it is the
// node whose children are searched.
std::int32_t XmlTree::ResolveStep(std::int32_t current, std::string_view component) const {
    if (root_ == 0 || nodes_.empty()) {
        return -1;
    }
    if (component.starts_with("@#")) {
        const long long n = leadingDigits(component.substr(2));
        // "@#0" is the root. Forms such as "@#" or "@#x" have no leading digits, also read as 0,
        // and are refused.
        if (n == 0) {
            return component == "@#0" ? root_ : -1;
        }
        // Returned without a look at the table: a following step tests it through liveOrRoot, and
        // ResolvePath tests the final result.
        return n < 0 ? -1 : static_cast<std::int32_t>(n);
    }
    if (current == -1) {
        if (component == "@1") {
            return root_;
        }
        if (component.starts_with('@')) {
            return -1;
        }
        return isLive(root_) && view(node(root_).name) == component ? root_ : -1;
    }
    const std::int32_t c = liveOrRoot(current);
    if (c < 0) {
        return -1;
    }
    const std::vector<std::int32_t>& children = node(c).children;
    if (component.starts_with('@')) {
        const long long n = leadingDigits(component.substr(1));
        // "@2" takes children[1]. A missing number reads as 0 and an overflowing one as -1; both
        // fail the first test.
        return n >= 1 && static_cast<std::size_t>(n) <= children.size() ? children[n - 1] : -1;
    }
    // With several children of one name the first is taken; the others can be reached by position.
    for (std::int32_t child : children) {
        if (view(node(child).name) == component) {
            return child;
        }
    }
    return -1;
}

std::int32_t XmlTree::ResolvePath(std::string_view path) const {
    if (path.empty()) {
        return -1;
    }
    std::int32_t current = -1;
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = path.find('/', begin);
        // For "a/@2" the first round turns -1 into the root if it is called "a", the second takes
        // its second child. An empty component, as after a trailing slash, is looked up as an
        // empty name.
        current = ResolveStep(current, path.substr(begin, slash == std::string_view::npos ? npos : slash - begin));
        if (current < 0 || slash == std::string_view::npos) {
            break;
        }
        begin = slash + 1;
    }
    return isLive(current) ? current : -1;
}

// Climbs from the node to the root and collects positions, which are written in reverse at the
// end. The third child of the root's second child gives "@1/@2/@3".
std::string XmlTree::PathOf(std::int32_t number) const {
    std::int32_t current = liveOrRoot(number);
    if (current < 0) {
        return std::string();
    }
    std::vector<std::size_t> positions;
    std::string head = "@1";
    // Bounded by the table size, so that even a damaged parent chain cannot loop.
    for (std::size_t steps = 0; current != root_; ++steps) {
        // A parent of 0 is read as the root here, as it is in RemoveNode and SetNodeFields.
        const std::int32_t parent = node(current).parent == 0 ? root_ : node(current).parent;
        std::size_t position = 0;
        if (isLive(parent) && steps < nodes_.size()) {
            const std::vector<std::int32_t>& siblings = node(parent).children;
            const auto it = std::find(siblings.begin(), siblings.end(), current);
            if (it != siblings.end()) {
                position = static_cast<std::size_t>(it - siblings.begin()) + 1;
            }
        }
        // The climb found no way on, so the path starts at this node's number instead. If 9 is the
        // first child of 7, and 7 is in no child list, the path of 9 is "@#7/@1".
        if (position == 0) {
            head = "@#" + decimal(current);
            break;
        }
        positions.push_back(position);
        current = parent;
    }
    std::string path = head;
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        path += "/@";
        path += decimal(static_cast<long long>(*it));
    }
    return path;
}

// ---- editing -------------------------------------------------------------------------------------------

XmlTree::Span XmlTree::store(std::string_view text) {
    // A text that lies in the pool itself is copied out first, so that the append does not read
    // from the buffer it is growing. The copy lies outside, so the call nests once.
    if (text.data() >= pool_.data() && text.data() < pool_.data() + pool_.size()) {
        return store(std::string(text));
    }
    const Span s{pool_.size(), text.size()};
    pool_ += text;
    return s;
}

// Rewrites the pool with only the texts still referenced; every entry keeps its contents, released or not.
// Called only where no span is held outside the tree.
void XmlTree::compactPoolIfWasteful() {
    // Both limits must be passed, more than 65536 dropped bytes and more than half of the pool. In
    // a pool of 200000 bytes 90000 dropped bytes are left alone, while 110000 start a rewrite.
    // This keeps small edits from copying the pool again and again.
    if (garbage_ <= (std::size_t{1} << 16) || garbage_ <= pool_.size() / 2) {
        return;
    }
    std::string fresh;
    // Reads through the old pool while `fresh` grows; pool_ must not be exchanged before the last
    // span has moved.
    auto move = [&](Span& s) {
        const Span moved{fresh.size(), s.length};
        fresh += view(s);
        s = moved;
    };
    for (Node& n : nodes_) {
        move(n.name);
        move(n.text);
        for (Attr& a : n.attributes) {
            move(a.name);
            move(a.value);
        }
    }
    // Sections are referenced by marker number as well, so they move too. A text that shared its
    // bytes with a section has a copy of its own afterwards.
    for (Span& s : cdata_) {
        move(s);
    }
    pool_.swap(fresh);
    garbage_ = 0;
}

// Marks the node and everything below it as released and returns the number of its direct
// children. The parent's child list is not touched here; RemoveNode takes care of it first.
std::int32_t XmlTree::ReleaseSubtree(std::int32_t number) {
    if (!isLive(number)) {
        return -1;
    }
    const auto direct = static_cast<std::int32_t>(node(number).children.size());
    std::vector<std::int32_t> stack{number};
    while (!stack.empty()) {
        const std::int32_t n = stack.back();
        stack.pop_back();
        if (!isLive(n)) {
            continue; // never release a number twice, or reuse would hand one entry out twice
        }
        node(n).released = true;
        released_.push_back(n);
        const std::vector<std::int32_t>& children = node(n).children;
        // Pushed in reverse, so that the first child is popped first and numbers enter released_
        // in document order.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return direct;
}

std::int32_t XmlTree::RemoveNode(std::int32_t number) {
    if (!isLive(number)) {
        return -1;
    }
    // The root stays, and 0 tells the caller so.
    if (number == root_) {
        return 0;
    }
    const std::int32_t parent = node(number).parent == 0 ? root_ : node(number).parent;
    if (parent >= 1 && static_cast<std::size_t>(parent) <= nodes_.size()) {
        std::vector<std::int32_t>& siblings = node(parent).children;
        const auto it = std::find(siblings.begin(), siblings.end(), number);
        if (it != siblings.end()) {
            // Has to happen before the release: once the number is reused, the old parent would
            // otherwise list a foreign node as its child.
            siblings.erase(it);
        }
    }
    return ReleaseSubtree(number);
}

std::int32_t XmlTree::AddNode() {
    // Starts a new document: the old one goes entirely, and the new root is number 1.
    Clear();
    nodes_.emplace_back();
    root_ = 1;
    return 1;
}

std::int32_t XmlTree::AddNode(std::int32_t parent) {
    const std::int32_t q = liveOrRoot(parent);
    if (q < 0) {
        return -1;
    }
    std::int32_t number;
    // The number released longest ago is reused first. A number kept by a caller across a removal
    // can therefore come to mean another element.
    if (!released_.empty()) {
        number = released_.front();
        released_.pop_front();
        Node& reused = node(number);
        garbage_ += reused.name.length + reused.text.length;
        // A fresh entry drops the released mark and the old children, which may by now belong
        // elsewhere.
        reused = Node{};
    } else {
        if (nodes_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            return -1;
        }
        nodes_.emplace_back();
        // Numbers count from 1, so the new size is the number of the entry just added.
        number = static_cast<std::int32_t>(nodes_.size());
    }
    node(number).parent = q;
    node(q).children.push_back(number);
    return number;
}

// Fields not given stay as they are, and number 0 means the root. The result is false only when
// the node does not exist.
bool XmlTree::SetNodeFields(std::int32_t number, std::optional<std::string_view> name,
                            std::optional<std::string_view> text, const std::vector<XmlAttribute>* attributes,
                            std::optional<std::int32_t> moveOffset) {
    const std::int32_t n = liveOrRoot(number);
    if (n < 0) {
        return false;
    }
    // Comes before the stores below, whose spans are held in local variables until they are linked
    // to the node.
    compactPoolIfWasteful();
    if (name) {
        garbage_ += node(n).name.length;
        const Span s = store(*name);
        node(n).name = s;
    }
    if (text) {
        garbage_ += node(n).text.length;
        const Span s = store(*text);
        node(n).text = s;
    }
    if (attributes) {
        std::vector<Attr> stored;
        stored.reserve(attributes->size());
        for (const XmlAttribute& a : *attributes) {
            const Span nameSpan = store(a.name);
            const Span valueSpan = store(a.value);
            stored.push_back(Attr{nameSpan, valueSpan});
        }
        // The old list is counted as garbage and replaced after the new one is stored completely.
        for (const Attr& a : node(n).attributes) {
            garbage_ += a.name.length + a.value.length;
        }
        node(n).attributes = std::move(stored);
    }
    if (moveOffset) {
        const std::int32_t parent = node(n).parent == 0 ? root_ : node(n).parent;
        if (isLive(parent)) {
            std::vector<std::int32_t>& siblings = node(parent).children;
            const auto it = std::find(siblings.begin(), siblings.end(), n);
            if (it != siblings.end()) {
                const long long i = it - siblings.begin();
                // Exchanges two siblings and does not shift those between them: with 4, 5, 6 and
                // an offset of -2 for 6 the order becomes 6, 5, 4. A target outside the list moves
                // nothing, and the call still returns true.
                const long long j = i + *moveOffset;
                if (j >= 0 && j < static_cast<long long>(siblings.size())) {
                    std::swap(siblings[i], siblings[j]);
                }
            }
        }
    }
    return true;
}

// The operator picks the direction: ">" writes the list into the text, and the others read pairs
// from the text. "+" appends them, duplicates included, "-" removes attributes with their names,
// "%" sets the values of names already in the list, and "<" replaces the list. Another operator
// leaves the list unchanged.
void XmlTree::EditAttributeList(std::vector<XmlAttribute>& list, std::string_view op, std::string& attributeText) {
    if (op == ">") {
        attributeText.clear();
        for (const XmlAttribute& a : list) {
            attributeText += ' ';
            attributeText += a.name;
            attributeText += "=\"";
            attributeText += a.value;
            attributeText += '"';
        }
        return;
    }
    // The text reads like the attribute part of a start tag.
    std::vector<XmlAttribute> pairs;
    {
        const std::string tight = hasSpaceNextToEquals(attributeText) ? tightenEquals(attributeText) : attributeText;
        std::vector<std::string> tokens;
        SplitOutsideQuotes(tight, ' ', tokens);
        for (const std::string& token : tokens) {
            if (allXmlSpace(token) || token == "/") {
                continue;
            }
            // Without "=" the token is a name with an empty value, where parseTag would fail. That
            // lets "-" take bare names such as "b c".
            const std::size_t equals = token.find('=');
            XmlAttribute pair;
            pair.name = token.substr(0, equals);
            if (equals != std::string::npos) {
                for (char c : std::string_view(token).substr(equals + 1)) {
                    if (c != '"') {
                        pair.value.push_back(c);
                    }
                }
            }
            pairs.push_back(std::move(pair));
        }
    }
    auto findPair = [&](const std::string& name) {
        // Finds the first pair of that name, so for "%" an earlier duplicate in the text wins.
        return std::find_if(pairs.begin(), pairs.end(), [&](const XmlAttribute& p) { return p.name == name; });
    };
    if (op == "+") {
        list.insert(list.end(), pairs.begin(), pairs.end());
    } else if (op == "-") {
        std::erase_if(list, [&](const XmlAttribute& a) { return findPair(a.name) != pairs.end(); });
    } else if (op == "%") {
        for (XmlAttribute& a : list) {
            const auto it = findPair(a.name);
            if (it != pairs.end()) {
                a.value = it->value;
            }
        }
    } else if (op == "<") {
        list = std::move(pairs);
    }
}

// ---- serialisation -------------------------------------------------------------------------------------

void XmlTree::appendElement(std::int32_t number, std::string& out) const {
    // Iterative, so that a deeply nested document cannot exhaust the stack; each node is written at most
    // once and released entries are skipped, as they are unreachable.
    std::vector<bool> written(nodes_.size() + 1, false);
    // One element whose start tag is written and whose end tag is still due; nextChild is where
    // its child list continues.
    struct Frame {
        std::int32_t number;
        std::size_t nextChild;
    };
    auto open = [&](std::int32_t n) {
        written[n] = true;
        const Node& e = node(n);
        out += '<';
        out += view(e.name);
        for (const Attr& a : e.attributes) {
            out += ' ';
            out += view(a.name);
            out += "=\"";
            out += view(a.value);
            out += '"';
        }
        out += '>';
        const std::string_view text = view(e.text);
        // parseRange splits at "<", so a text holding one would be torn apart on reading; inside a
        // CDATA section it is cut out before the split.
        if (text.find('<') != std::string_view::npos) {
            out += kCdataOpen;
            out += text;
            out += kCdataClose;
        } else {
            out += text;
        }
    };
    std::vector<Frame> stack;
    open(number);
    stack.push_back(Frame{number, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::vector<std::int32_t>& children = node(top.number).children;
        if (top.nextChild < children.size()) {
            // The index moves on before push_back below, which may relocate the stack and leave
            // `top` dangling.
            const std::int32_t child = children[top.nextChild++];
            if (isLive(child) && !written[child]) {
                open(child);
                stack.push_back(Frame{child, 0});
            }
            continue;
        }
        // Reached once the child list is used up, so the end tag follows the last child.
        out += "</";
        out += view(node(top.number).name);
        out += '>';
        stack.pop_back();
    }
}

void XmlTree::SerializeNode(std::int32_t number, std::string& out) const {
    // For 0 `out` is replaced by the declaration and the root element; without a root, or with a
    // nameless one, it stays as it was. Another number appends that element without a declaration,
    // even if it is the root's own.
    if (number == 0) {
        if (!isLive(root_) || node(root_).name.length == 0) {
            return;
        }
        out.assign(kDeclaration);
        appendElement(root_, out);
        return;
    }
    if (isLive(number)) {
        appendElement(number, out);
    }
}

std::string XmlTree::Serialize() const {
    std::string out;
    SerializeNode(0, out);
    return out;
}

} // namespace quillop::services
