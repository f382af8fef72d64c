#pragma once

// The XML model behind XmlDocument: a table of element records numbered in completion order (a child always
// has a smaller number than its parent), a list of released numbers for reuse, and the CDATA sections cut out
// of the last loaded text. All texts are GBK bytes. Nothing is validated or decoded: entity references stay
// as written.
//
// Internally every text is a span of one byte pool (the loaded text itself, the cut-out CDATA contents and
// texts set by edits), so loading copies the text once and allocates per element, never per byte. Spans are
// offsets, which keeps a plain copy of the tree a deep copy.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::services {

struct XmlAttribute {
    std::string name;
    std::string value;
    bool operator==(const XmlAttribute&) const = default;
};

// One element as queries hand it out: a deep copy, never a reference into the tree.
struct XmlNode {
    std::string name;
    std::string text;
    std::vector<XmlAttribute> attributes;
    std::vector<std::int32_t> children;
    std::int32_t parent = 0; // 0 for the root and for elements outside it
    std::int32_t number = 0;
};

class XmlTree {
public:
    // A copy is a deep copy; Clone says so where a caller wants it spelled out.
    XmlTree Clone() const { return *this; }

    // Loading: Clear, ConvertEncoding, ExtractCdata, Parse. After a failure the tree is empty.
    bool Load(std::string_view bytes, bool forceConvert = false, bool quoteAwareSplit = false);
    void Clear();

    // -1 when `number` is not live, 0 for the root, 1 for any other live node.
    int CheckNumber(std::int32_t number) const;
    // Empties out's attribute and child lists, then copies node `number` (0 = root) into it.
    bool GetNode(std::int32_t number, XmlNode& out) const;
    // Number of the live node the path addresses, or -1.
    std::int32_t ResolvePath(std::string_view path) const;
    // "@1/@3/@2" for the second child of the third child of the root; "@1" for the root and for 0; empty
    // for a number that is not live. A node outside the root's subtree gets "@#n" for its outermost
    // ancestor followed by positions, so that ResolvePath always gives the node back.
    std::string PathOf(std::int32_t number) const;
    bool FindNode(std::string_view path, XmlNode& out) const;
    // One path step from `current` (-1 before the first step, 0 = root); -1 when the step fails.
    std::int32_t ResolveStep(std::int32_t current, std::string_view component) const;
    std::string NodeName(std::int32_t number) const;
    std::int32_t NodeSlotCount() const { return static_cast<std::int32_t>(nodes_.size()); }

    // Cuts every CDATA section out of `bytes`, leaving a placeholder (marker, ",", k, "."), and keeps the
    // contents and the marker in the tree. Returns the number of sections. An unterminated section takes
    // the rest of the text.
    std::int32_t ExtractCdata(std::string& bytes);
    // Replaces the node table by the elements of `bytes`; false (and an empty tree) on a malformed text.
    bool Parse(std::string_view bytes, bool quoteAwareSplit = false);
    // Splits at each `separator` outside double quotes; pieces keep their quotes.
    static void SplitOutsideQuotes(std::string_view bytes, char separator, std::vector<std::string>& pieces);
    // The piece without any space, tab, CR, LF, "/" and ">" byte. Always true.
    static bool ClosingTagName(std::string_view piece, std::string& name);
    // Parses the start tag `piece` whose last ">" stands at `lastGtPosition` (counted from 1); with content,
    // the text after that ">" becomes the element's text. False when an attribute has no "=".
    bool ParseStartTag(std::string_view piece, std::size_t lastGtPosition, XmlNode& out, bool withContent) const;
    // "@" and five capital letters that do not occur in `text`, seeded from the clock.
    static std::string MakeMarker(std::string_view text);
    // The same with the letters drawn from `drawLetter` (0 to 25). When every one of 100 draws occurs in the
    // text, draws go on one letter longer at a time; a marker longer than the text cannot occur in it.
    static std::string MakeMarker(std::string_view text, const std::function<int()>& drawLetter);
    // The CDATA content that the first placeholder in `text` stands for, or `text` itself.
    std::string ResolveCdata(std::string_view text) const;
    // Converts UTF-8 to GBK when the declaration says utf-8 (or, with `forceConvert`, anything but gb2312).
    // True when the text was converted.
    static bool ConvertEncoding(std::string& bytes, bool forceConvert);

    // Editing and serialisation.
    std::string Serialize() const;
    // Appends element `number` with its subtree; 0 replaces `out` by the whole document (when there is one).
    void SerializeNode(std::int32_t number, std::string& out) const;
    // -1 when not live, 0 for the root (kept); otherwise unlinks and releases, and returns the number of
    // direct children.
    std::int32_t RemoveNode(std::int32_t number);
    // Releases the live node and every live node below it, depth first; -1 for a number that is not live.
    std::int32_t ReleaseSubtree(std::int32_t number);
    bool SetNodeFields(std::int32_t number, std::optional<std::string_view> name = std::nullopt,
                       std::optional<std::string_view> text = std::nullopt,
                       const std::vector<XmlAttribute>* attributes = nullptr,
                       std::optional<std::int32_t> moveOffset = std::nullopt);
    // Without a parent: empties the tree and makes a nameless root, number 1.
    std::int32_t AddNode();
    // A new last child of `parent` (0 = root), reusing the first released number when there is one.
    std::int32_t AddNode(std::int32_t parent);
    // "+" appends the pairs of `attributeText`, "-" removes every attribute named there, "%" sets every
    // attribute named there to the value given there, ">" renders the list into `attributeText`, "<"
    // replaces the list by the pairs. The text reads like the attributes of a start tag; a bare name is a
    // pair with an empty value.
    static void EditAttributeList(std::vector<XmlAttribute>& list, std::string_view op, std::string& attributeText);

    std::int32_t root() const { return root_; }
    std::vector<std::int32_t> releasedList() const { return {released_.begin(), released_.end()}; }
    std::vector<std::string> cdataList() const;
    const std::string& marker() const { return marker_; }

private:
    friend class XmlDocument;

    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    struct Attr {
        Span name;
        Span value;
    };
    struct Node {
        Span name;
        Span text;
        std::vector<Attr> attributes;
        std::vector<std::int32_t> children;
        std::int32_t parent = 0;
        bool released = false;
    };
    struct OpenElement {
        Span name;
        Span text;
        std::size_t firstAttribute;
        std::size_t firstChild;
    };

    std::string_view view(Span s) const { return std::string_view(pool_.data() + s.offset, s.length); }
    bool isLive(std::int32_t number) const {
        return number >= 1 && static_cast<std::size_t>(number) <= nodes_.size() && !nodes_[number - 1].released;
    }
    Node& node(std::int32_t number) { return nodes_[number - 1]; }
    const Node& node(std::int32_t number) const { return nodes_[number - 1]; }
    std::int32_t liveOrRoot(std::int32_t number) const;
    void copyOut(std::int32_t number, XmlNode& out) const;
    Span store(std::string_view text);
    void compactPoolIfWasteful();
    void resetNodes();

    std::size_t cutCdata(std::string& text, std::string& contents);
    bool parseRange(std::size_t begin, std::size_t end, bool quoteAwareSplit);
    bool parsePiece(std::size_t begin, std::size_t end, std::int32_t& completed);
    bool parseTag(char* base, std::size_t begin, std::size_t length, Span& name, std::vector<Attr>& attributes) const;
    Span resolveCdata(Span text) const;
    std::size_t cdataIndexIn(std::string_view text) const;
    bool completeOpenElement(std::int32_t& completed);
    void appendElement(std::int32_t number, std::string& out) const;

    std::string pool_;
    std::vector<Node> nodes_; // entry n holds node number n + 1
    std::deque<std::int32_t> released_;
    std::int32_t root_ = 0;
    std::vector<Span> cdata_;
    std::string marker_;
    std::size_t garbage_ = 0; // pool bytes no longer referenced after edits

    // Parse scratch, kept between loads for its capacity.
    std::vector<OpenElement> open_;
    std::vector<Attr> pendingAttributes_;
    std::vector<std::int32_t> pendingChildren_;
};

} // namespace quillop::services
