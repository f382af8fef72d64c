/*
 * Exercises XmlTree as a table of numbered nodes, filled by parsing text and written back by
 * Serialize. The CDATA and tag tests call single parsing steps on short strings, while the node
 * tests parse a small document first and then look nodes up by number or path. A path is resolved
 * to a number, the number goes into an edit, and the serialised text shows the outcome.
 */
#include "services/xml_tree.h"
#include "support/gbk.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quillop::services {
namespace {

XmlTree loaded(const std::string& text) {
    XmlTree tree;
    EXPECT_TRUE(tree.Load(text)) << text;
    return tree;
}

// ---- CDATA ---------------------------------------------------------------------------------------------

TEST(XmlTreeCdata, SectionsBecomeNumberedPlaceholders) {
    XmlTree tree;
    std::string text = "<a><![CDATA[x<y]]></a><b><![CDATA[]]></b><c><![CDATA[z]]></c>";
    EXPECT_EQ(tree.ExtractCdata(text), 3);
    const std::string& m = tree.marker();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0], '@');
    for (char c : m.substr(1)) {
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << m;
    }
    // A placeholder is the marker, a comma, a number from 1 and a dot. The empty section takes
    // number 2 like the others, so placeholder n belongs to cdataList()[n - 1].
    EXPECT_EQ(text, "<a>" + m + ",1.</a><b>" + m + ",2.</b><c>" + m + ",3.</c>");
    EXPECT_EQ(tree.cdataList(), (std::vector<std::string>{"x<y", "", "z"}));

    // Resolving gives back the bare section and drops the text around the placeholder. With three
    // sections stored, the numbers 4 and 0 and the letter x leave the input as it was.
    EXPECT_EQ(tree.ResolveCdata("lead " + m + ",3. tail"), "z");
    EXPECT_EQ(tree.ResolveCdata(m + ",4."), m + ",4.");
    EXPECT_EQ(tree.ResolveCdata(m + ",0."), m + ",0.");
    EXPECT_EQ(tree.ResolveCdata(m + ",x."), m + ",x.");
    EXPECT_EQ(tree.ResolveCdata("no marker"), "no marker");
}

TEST(XmlTreeCdata, UnterminatedSectionTakesTheRestOfTheText) {
    XmlTree tree;
    std::string text = "<a><![CDATA[1]]></a><b><![CDATA[rest <c> ]]";
    EXPECT_EQ(tree.ExtractCdata(text), 2);
    EXPECT_EQ(tree.cdataList(), (std::vector<std::string>{"1", "rest <c> ]]"}));
    EXPECT_EQ(text, "<a>" + tree.marker() + ",1.</a><b>" + tree.marker() + ",2.");
}

TEST(XmlTreeCdata, MarkerNeverOccursInTheText) {
    // Every draw of five letters gives "@AAAAA", which the text holds; so does the six-letter one.
    int draws = 0;
    const std::string text = "x@AAAAAAy";
    const std::string marker = XmlTree::MakeMarker(text, [&] {
        ++draws;
        return 0;
    });
    EXPECT_EQ(marker, "@AAAAAAA");
    // 100 tries of five letters fail, then one of six, and the seven-letter one succeeds: 500 + 6
    // + 7 = 513 draws. Growing the marker ends the search when the draws keep repeating.
    EXPECT_EQ(draws, 100 * 5 + 6 + 7);

    int next = 0;
    const std::string varied = XmlTree::MakeMarker("@ABCDE", [&] { return next++ % 26; });
    EXPECT_EQ(varied, "@FGHIJ");
    EXPECT_EQ(XmlTree::MakeMarker("").size(), 6u);
}

// ---- pieces and tags -----------------------------------------------------------------------------------

TEST(XmlTreePieces, SplitOutsideQuotes) {
    std::vector<std::string> pieces = {"stale"};
    XmlTree::SplitOutsideQuotes("a<b \"c<d\" e<f", '<', pieces);
    // The old entry is gone, so the output vector is replaced. Separators outside quotes give one
    // piece more than their number, empty ones included; an open quote hides those after it.
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b \"c<d\" e", "f"}));
    XmlTree::SplitOutsideQuotes("<", '<', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"", ""}));
    XmlTree::SplitOutsideQuotes("x \"open < never closed", '<', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"x \"open < never closed"}));
}

TEST(XmlTreePieces, ClosingTagNameDropsBlanksSlashesAndGreaterThan) {
    std::string name = "stale";
    EXPECT_TRUE(XmlTree::ClosingTagName("/item >\r\n", name));
    EXPECT_EQ(name, "item");
    // The name does not end at ">": the dropped characters are taken out where they stand and the
    // rest is joined, so "/a>tail" gives "atail".
    EXPECT_TRUE(XmlTree::ClosingTagName("/a>tail", name));
    EXPECT_EQ(name, "atail");
}

struct StartTagCase {
    const char* name;
    std::string piece;
    bool withContent;
    bool ok;
    std::string elementName;
    std::vector<XmlAttribute> attributes;
    std::string text;
};

TEST(XmlTreePieces, ParseStartTag) {
    // A space ends the name and separates attributes, a tab does not. A leading space therefore
    // gives an empty name with the attributes still read, and a bare word fails the parse but
    // keeps the x="1" read before it.
    const std::vector<StartTagCase> cases = {
        {"plain", "item>text", true, true, "item", {}, "text"},
        {"contentAsWritten", "e> a &amp; b ", true, true, "e", {}, " a &amp; b "},
        {"withoutContent", "e x=\"1\"/>", false, true, "e", {{"x", "1"}}, ""},
        {"leadingBlankMeansNoName", " e x=\"1\">", true, true, "", {{"x", "1"}}, ""},
        {"tabDoesNotSeparate", "e\tx=\"1\">", true, true, "e\tx=\"1\"", {}, ""},
        {"quotedSpaceStaysInValue", "e x=\"a b\" y=c>", true, true, "e", {{"x", "a b"}, {"y", "c"}}, ""},
        {"bareWordFails", "e x=\"1\" flag>", true, false, "e", {{"x", "1"}}, ""},
        {"lastGreaterThanCounts", "e>a > b", true, true, "e>a", {}, ""},
    };
    XmlTree tree;
    for (const StartTagCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmlNode node;
        node.children = {9};
        node.text = "stale";
        // Offset just past the last ">", where the content starts. In "e>a > b" that ">" is at 4,
        // so last is 5, the content is " b" and the first ">" stays in the name.
        const std::size_t last = c.piece.rfind('>') + 1;
        EXPECT_EQ(tree.ParseStartTag(c.piece, last, node, c.withContent), c.ok);
        EXPECT_EQ(node.name, c.elementName);
        EXPECT_EQ(node.attributes, c.attributes);
        EXPECT_TRUE(node.children.empty());
        if (c.ok) {
            EXPECT_EQ(node.text, c.withContent ? c.piece.substr(last) : "");
        }
    }
}

// ---- node table ----------------------------------------------------------------------------------------

TEST(XmlTreeNodes, NumbersFollowCompletionOrder) {
    // Numbers are given as elements close: x is 1, a is 2, b is 3, and r, closed last, is 4 and
    // the root.
    XmlTree tree = loaded("<r><a><x/></a><b/></r>");
    EXPECT_EQ(tree.NodeSlotCount(), 4);
    EXPECT_EQ(tree.root(), 4);
    XmlNode node;
    ASSERT_TRUE(tree.GetNode(2, node));
    EXPECT_EQ(node.name, "a");
    EXPECT_EQ(node.children, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(node.parent, 4);
    EXPECT_EQ(node.number, 2);
    ASSERT_TRUE(tree.GetNode(0, node));
    EXPECT_EQ(node.name, "r");
    EXPECT_EQ(node.children, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(node.parent, 0);

    // CheckNumber tells the root (0) from other nodes (1) and from numbers outside 1 to 4 (-1).
    // Unlike GetNode and NodeName, it does not take 0 as the root.
    EXPECT_EQ(tree.CheckNumber(4), 0);
    EXPECT_EQ(tree.CheckNumber(1), 1);
    EXPECT_EQ(tree.CheckNumber(0), -1);
    EXPECT_EQ(tree.CheckNumber(5), -1);
    EXPECT_EQ(tree.NodeName(0), "r");
    EXPECT_EQ(tree.NodeName(3), "b");
    EXPECT_EQ(tree.NodeName(7), "");

    node.name = "kept";
    EXPECT_FALSE(tree.GetNode(9, node));
    EXPECT_TRUE(node.children.empty());
    EXPECT_EQ(node.name, "kept");
}

TEST(XmlTreeNodes, PositionalPathsLeadBackToTheirNodes) {
    XmlTree tree = loaded("<r><a/><b/><c><d/><e><f/></e></c></r>");
    EXPECT_EQ(tree.PathOf(0), "@1");
    EXPECT_EQ(tree.PathOf(tree.root()), "@1");
    EXPECT_EQ(tree.PathOf(tree.ResolvePath("r/c/e")), "@1/@3/@2");
    EXPECT_EQ(tree.PathOf(tree.ResolvePath("r/c/e/f")), "@1/@3/@2/@1");
    EXPECT_EQ(tree.PathOf(99), "");
    EXPECT_EQ(XmlTree().PathOf(0), "");
    for (std::int32_t n = 1; n <= tree.NodeSlotCount(); ++n) {
        EXPECT_EQ(tree.ResolvePath(tree.PathOf(n)), n) << tree.PathOf(n);
    }
}

TEST(XmlTreeNodes, NodesOutsideTheRootGetNumberedPaths) {
    // a and its child x are completed beside the root b; y was completed inside an element never closed.
    XmlTree tree = loaded("<a><x/></a><b/><open><y/>");
    EXPECT_EQ(tree.NodeName(0), "y");
    tree = loaded("<a><x/></a><b/>");
    EXPECT_EQ(tree.NodeName(0), "b");
    // x closes first as 1, a as 2 and b as 3, so b is the root. The path of a starts from its
    // number, "@#2", and x is reached by position below it.
    EXPECT_EQ(tree.PathOf(2), "@#2");
    EXPECT_EQ(tree.PathOf(1), "@#2/@1");
    for (std::int32_t n = 1; n <= tree.NodeSlotCount(); ++n) {
        EXPECT_EQ(tree.ResolvePath(tree.PathOf(n)), n);
    }
}

TEST(XmlTreeNodes, MoveAmongSiblings) {
    XmlTree tree = loaded("<r><a/><b/><c/></r>");
    const std::int32_t a = tree.ResolvePath("r/a");
    // The last argument is a distance, and the node changes places with the sibling found there:
    // moving a by 2 in a, b, c gives c, b, a and not b, c, a.
    EXPECT_TRUE(tree.SetNodeFields(a, std::nullopt, std::nullopt, nullptr, 2));
    EXPECT_EQ(tree.Serialize(), "<?xml version=\"1.0\" encoding=\"gb2312\"?><r><c></c><b></b><a></a></r>");
    // Targets past either end, and the root, which has no siblings, return true and change
    // nothing.
    EXPECT_TRUE(tree.SetNodeFields(a, std::nullopt, std::nullopt, nullptr, 1));
    EXPECT_TRUE(tree.SetNodeFields(a, std::nullopt, std::nullopt, nullptr, -3));
    EXPECT_TRUE(tree.SetNodeFields(0, std::nullopt, std::nullopt, nullptr, -1));
    EXPECT_EQ(tree.Serialize(), "<?xml version=\"1.0\" encoding=\"gb2312\"?><r><c></c><b></b><a></a></r>");
    EXPECT_TRUE(tree.SetNodeFields(a, std::nullopt, std::nullopt, nullptr, -1));
    EXPECT_EQ(tree.Serialize(), "<?xml version=\"1.0\" encoding=\"gb2312\"?><r><c></c><a></a><b></b></r>");
    EXPECT_FALSE(tree.SetNodeFields(42, "x"));
}

TEST(XmlTreeNodes, ReleasingTwiceNeverHandsOutOneNumberTwice) {
    XmlTree tree = loaded("<r><a><x/></a><b/></r>");
    const std::int32_t a = tree.ResolvePath("r/a");
    EXPECT_EQ(tree.RemoveNode(a), 1);
    EXPECT_EQ(tree.RemoveNode(a), -1);
    EXPECT_EQ(tree.ReleaseSubtree(a), -1);
    EXPECT_EQ(tree.ReleaseSubtree(0), -1);
    EXPECT_EQ(tree.RemoveNode(tree.root()), 0);
    // Removing a frees it before its child x, giving 2, 1. AddNode takes freed numbers from the
    // front, so 2 and then 1 come back before the new number 5; a number listed twice would end up
    // naming two nodes.
    EXPECT_EQ(tree.releasedList(), (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(tree.AddNode(0), 2);
    EXPECT_EQ(tree.AddNode(2), 1);
    EXPECT_EQ(tree.AddNode(0), 5);
    EXPECT_EQ(tree.AddNode(77), -1);
    EXPECT_EQ(tree.Serialize(), "<?xml version=\"1.0\" encoding=\"gb2312\"?><r><b></b><><></></><></></r>");
}

TEST(XmlTreeNodes, AddNodeWithoutParentStartsAFreshTree) {
    XmlTree tree = loaded("<r><a><![CDATA[x]]></a></r>");
    EXPECT_EQ(tree.AddNode(), 1);
    EXPECT_EQ(tree.NodeSlotCount(), 1);
    EXPECT_EQ(tree.root(), 1);
    EXPECT_TRUE(tree.cdataList().empty());
    EXPECT_TRUE(tree.marker().empty());
    // A nameless root writes nothing.
    EXPECT_EQ(tree.Serialize(), "");
    std::string out = "kept";
    tree.SerializeNode(0, out);
    EXPECT_EQ(out, "kept");
    // The output is appended to. Asked for by its number, the nameless node is written as an empty
    // pair; asked for as 0, it writes nothing.
    tree.SerializeNode(1, out);
    EXPECT_EQ(out, "kept<></>");
}

TEST(XmlTreeNodes, SerialisingADeepDocumentDoesNotRecurse) {
    // One stack frame per level could use up the stack at this depth, so both serialising and
    // removing are tried on it.
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<e>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</e>";
    }
    XmlTree tree = loaded(text);
    EXPECT_EQ(tree.NodeSlotCount(), depth);
    EXPECT_EQ(tree.Serialize().size(), 39u + text.size());
    EXPECT_EQ(tree.RemoveNode(tree.ResolvePath("e/e")), 1);
    EXPECT_EQ(tree.releasedList().size(), static_cast<std::size_t>(depth - 1));
}

struct AttributeEditCase {
    const char* name;
    std::string op;
    std::string text;
    std::vector<XmlAttribute> expected;
};

TEST(XmlTreeNodes, EditAttributeList) {
    // The name a stands twice, so the cases can tell an edit of the first match from one of every
    // match. Removal goes by name: b="x" takes out b although its value is 2, and the absent z is
    // passed over.
    const std::vector<XmlAttribute> start = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
    const std::vector<AttributeEditCase> cases = {
        {"append", "+", "c=\"4\" d = 5", {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"d", "5"}}},
        {"removeEveryNamed", "-", "a", {{"b", "2"}}},
        {"removeByPair", "-", "b=\"x\" z=1", {{"a", "1"}, {"a", "3"}}},
        {"setEveryNamed", "%", "a=\"9 9\"", {{"a", "9 9"}, {"b", "2"}, {"a", "9 9"}}},
        {"replace", "<", " x=\"1\"  y=2 ", {{"x", "1"}, {"y", "2"}}},
        {"unknownOperator", "?", "x=1", start},
    };
    for (const AttributeEditCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XmlAttribute> list = start;
        std::string text = c.text;
        XmlTree::EditAttributeList(list, c.op, text);
        EXPECT_EQ(list, c.expected);
    }
    std::vector<XmlAttribute> list = start;
    std::string rendered = "stale";
    XmlTree::EditAttributeList(list, ">", rendered);
    EXPECT_EQ(rendered, " a=\"1\" b=\"2\" a=\"3\"");
    EXPECT_EQ(list, start);
}

} // namespace
} // namespace quillop::services
