/*
 * Drives XmlDocument and the XmlTree beneath it with small XML texts and two stored answers, and
 * checks what comes back through slash-separated paths. A document is usually built by the loading
 * helper, then queried by path, edited by path, or turned back into bytes that are compared in
 * full. Table-driven tests name the running row with a scoped trace, so a failure points at its
 * case. Expected Chinese text goes through the GBK helper because loaded UTF-8 is held as GBK.
 * Where an empty string could mean either an empty element or a missing one, a separate found flag
 * or the node count settles it.
 */
#include "services/file_io.h"
#include "services/xml_document.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace quillop::services {
namespace {

using testing::g;

// Uses EXPECT_TRUE because the fatal ASSERT macros need a function returning void. After a failed
// load the caller therefore still gets a document and runs on, and the message shows the text that
// was refused.
XmlDocument loaded(const std::string& text, bool forceConvert = false, bool quoteAwareSplit = false) {
    XmlDocument doc;
    EXPECT_TRUE(doc.Load(text, forceConvert, quoteAwareSplit)) << text;
    return doc;
}

// A file that can't be read is reported by name but does not stop the test, so further failures
// about missing fields may follow from that first one.
std::string fixture(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(readWholeFile(std::string(QUILLOP_TEST_DATA_DIR) + "/xml/" + name, bytes)) << name;
    return bytes;
}

// The flag starts as true, so RootName has to clear it actively. The operands run left to right,
// which is why the flag may be read after the call in the same expression. The slot count also
// catches nodes that no root leads to.
bool isEmpty(const XmlDocument& doc) {
    bool found = true;
    return doc.RootName(&found).empty() && !found && doc.GetTree().NodeSlotCount() == 0;
}

// ---- loading a worker's answer -------------------------------------------------------------------------

TEST(XmlDocumentAnswer, WorkersPathsReadTheItemAnswerInGbk) {
    // The prefix ends in a slash, so field names are appended directly to make a full path.
    XmlDocument doc = loaded(fixture("item_answer_utf8.xml"));
    const std::string item = "item_get_response/item/";

    EXPECT_EQ(doc.GetText(item + "title"), g("2011秋装新款 男士纯棉长袖衬衫 修身"));
    EXPECT_EQ(doc.GetText(item + "location/city"), g("杭州"));
    EXPECT_EQ(doc.GetText(item + "location/state"), g("浙江"));
    EXPECT_EQ(doc.GetText(item + "price"), "128.00");
    EXPECT_EQ(doc.GetText(item + "seller_cids"), ",310984521,");
    EXPECT_EQ(doc.GetText(item + "property_alias"), g("1627207:28320:米白色;1627207:28341:黑色"));
    EXPECT_EQ(doc.GetText(item + "input_str"), g("自有品牌"));

    ASSERT_EQ(doc.ChildCount(item + "skus"), 3);
    // Positions count from 1 among the children of the preceding step: with three skus, "@3" is
    // the last and "@4" further down reads as empty text, not as an error.
    EXPECT_EQ(doc.GetText(item + "skus/@2/price"), "132.00");
    EXPECT_EQ(doc.GetText(item + "skus/@3/quantity"), "90");
    EXPECT_EQ(doc.GetText(item + "skus/@1/outer_id"), "HZ-W-M");
    EXPECT_EQ(doc.GetText(item + "skus/@3/properties"), "1627207:28341;20509:28315");
    EXPECT_EQ(doc.GetText(item + "skus/@4/price"), "");

    ASSERT_EQ(doc.ChildCount(item + "item_imgs"), 3);
    EXPECT_EQ(doc.GetText(item + "item_imgs/@3/url"),
              "http://img01.taobaocdn.com/bao/uploaded/i1/20481234/T1main2.jpg");
    ASSERT_EQ(doc.ChildCount(item + "prop_imgs"), 2);
    EXPECT_EQ(doc.GetText(item + "prop_imgs/@2/properties"), "1627207:28341");

    // The description comes back exactly as the answer holds it: entities and line breaks untouched.
    const std::string desc = doc.GetText(item + "desc");
    // Searching backwards from position 0 can match at the very start alone, so a result of 0
    // means the description begins with this text.
    EXPECT_EQ(desc.rfind("&lt;P&gt;&lt;IMG style=&quot;WIDTH: 750px&quot; src=&quot;http://img01.", 0), 0u);
    EXPECT_NE(desc.find(g("&lt;FONT size=4&gt;纯棉面料，透气舒适&lt;/FONT&gt;")), std::string::npos);
    EXPECT_NE(desc.find("\n&lt;TABLE background=&quot;http://img02."), std::string::npos);

    // Absent fields and lists read as empty, so an item without them still copies.
    EXPECT_EQ(doc.GetText(item + "wap_desc"), "");
    EXPECT_EQ(doc.ChildCount(item + "videos"), 0);
    EXPECT_EQ(doc.GetText("item/title"), "");
    // "@1" as the first step selects the root whatever it is called, so a caller can ask for
    // "@1/msg" before knowing which kind of answer arrived. On an item answer that path reads as
    // empty, on an error answer it gives the message.
    EXPECT_EQ(doc.GetText("@1/item/title"), doc.GetText(item + "title"));
    EXPECT_EQ(doc.GetText("@1/msg"), "");
}

// The same "@1/msg" path that was empty for an item answer gives the message here, while the item
// path is empty. The two kinds of answer can thus be told apart by reading text alone.
TEST(XmlDocumentAnswer, ErrorAnswerMessageUnderAnyRootName) {
    XmlDocument doc = loaded(fixture("error_answer_utf8.xml"));
    EXPECT_EQ(doc.GetText("@1/msg"), "Invalid session");
    EXPECT_EQ(doc.RootName(), "error_response");
    EXPECT_EQ(doc.GetText("item_get_response/item/title"), "");
}

TEST(XmlDocumentAnswer, EveryLoadStartsFromAnEmptyDocument) {
    XmlDocument doc = loaded(fixture("item_answer_utf8.xml"));
    ASSERT_TRUE(doc.Load(fixture("error_answer_utf8.xml")));
    EXPECT_EQ(doc.GetText("item_get_response/item/title"), "");
    // The item answer has far more than four elements, so any node left over from the first load
    // would raise this count.
    EXPECT_EQ(doc.GetTree().NodeSlotCount(), 4);

    // The mismatched closing tag makes the load fail after a good one. The document must then be
    // empty rather than still hold the error answer.
    EXPECT_FALSE(doc.Load("<r><a></b></r>"));
    EXPECT_TRUE(isEmpty(doc));
    EXPECT_EQ(doc.GetText("@1/msg"), "");
}

// One document per thread, with the answer texts shared for reading alone. Each thread counts
// failures in its own vector element, so the counters need no lock, and they are compared after
// every thread has been joined.
TEST(XmlDocumentAnswer, WorkersLoadOnThreadsOfTheirOwn) {
    const std::string answer = fixture("item_answer_utf8.xml");
    const std::string withCdata = "<r><d><![CDATA[<p>x</p>]]></d></r>";
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The vector is captured by reference and must not be resized meanwhile.
        threads.emplace_back([&, t] {
            XmlDocument doc;
            for (int round = 0; round < 100; ++round) {
                // Both texts go through the same document in turn, so a round also checks that a
                // CDATA load leaves nothing behind that disturbs the following plain one.
                if (!doc.Load(answer) || doc.GetText("item_get_response/item/location/city") != g("杭州") ||
                    !doc.Load(withCdata) || doc.GetText("r/d") != "<p>x</p>") {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

// ---- encoding ------------------------------------------------------------------------------------------

struct EncodingCase {
    const char* name;
    std::string declaration;
    // Asks for conversion when the declaration doesn't call for it. It works with no declaration
    // or with "gbk", but a gb2312 declaration overrides it.
    bool forceConvert;
    // Serves two checks: the return value of ConvertEncoding, and whether the element text is
    // expected in GBK or as the unchanged UTF-8 bytes.
    bool converted;
};

TEST(XmlDocumentEncoding, DeclarationDecidesTheConversion) {
    // The recognised form is narrow: letter case and spaces around "=" don't matter, but single
    // quotes or a standalone entry after the encoding leave the text unconverted. Such a load
    // still succeeds and hands out UTF-8 bytes.
    const std::vector<EncodingCase> cases = {
        {"utf8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", false, true},
        {"utf8Capitals", "<?xml version=\"1.0\" ENCODING=\"UTF-8\" ?>", false, true},
        {"utf8SpacedEquals", "<?xml version=\"1.0\" encoding = \"utf-8\" ?>", false, true},
        {"gb2312", "<?xml version=\"1.0\" encoding=\"gb2312\"?>", false, false},
        {"gb2312EvenForced", "<?xml version=\"1.0\" encoding=\"gb2312\"?>", true, false},
        {"noDeclaration", "", false, false},
        {"noDeclarationForced", "", true, true},
        {"otherEncoding", "<?xml version=\"1.0\" encoding=\"gbk\"?>", false, false},
        {"otherEncodingForced", "<?xml version=\"1.0\" encoding=\"gbk\"?>", true, true},
        {"standaloneAfterwards", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>", false, false},
        {"singleQuotes", "<?xml version='1.0' encoding='utf-8'?>", false, false},
    };
    const std::string utf8Body = "<r><t>中文</t></r>";
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.declaration + utf8Body;
        EXPECT_EQ(XmlTree::ConvertEncoding(bytes, c.forceConvert), c.converted);
        // Loads from the original pieces and not from the string used above, which may already be
        // converted; converting GBK bytes a second time would spoil the text.
        XmlDocument doc = loaded(c.declaration + utf8Body, c.forceConvert);
        EXPECT_EQ(doc.GetText("r/t"), c.converted ? g("中文") : std::string("中文"));
    }
}

TEST(XmlDocumentEncoding, ConversionStopsAtAZeroByteAndMarksUnknownCharacters) {
    // The literal is split before "b" because a hex escape takes in every hex digit that follows,
    // and "b" is one. The four emoji bytes together become a single "?".
    std::string bytes = std::string("<?xml encoding=\"utf-8\"?><r><t>a\xF0\x9F\x98\x80") + "b</t></r>";
    // The zero byte is appended as a counted string, since a plain literal would end there. Had
    // "<junk" been parsed, the load would fail for lack of a ">", so success shows that the rest
    // was cut off.
    bytes += std::string(1, '\0') + "<junk";
    XmlDocument doc = loaded(bytes);
    EXPECT_EQ(doc.GetText("r/t"), "a?b");
}

// ---- paths ---------------------------------------------------------------------------------------------

struct PathCase {
    const char* path;
    bool found;
    // Empty for missing nodes and also for found ones without text, such as "r", which is why the
    // found flag is a field of its own.
    std::string text;
};

TEST(XmlDocumentPaths, ResolveByNamePositionAndNumber) {
    // Completion order numbers the nodes: a=1, b=2, a=3, d=4, c=5, r=6.
    XmlDocument doc = loaded("<r><a>1</a><b>2</b><a>3</a><c><d>4</d></c></r>");
    // Three kinds of step are mixed here. A name takes the first child so called, "@n" the n-th
    // child, and "@#n" the node with that number, with "@#0" for the root. A number ignores the
    // steps before it: "r/c/@#2" gives b, which is not under c. Malformed or too large numbers
    // simply find nothing.
    const std::vector<PathCase> cases = {
        {"r", true, ""},        {"@1", true, ""},     {"r/a", true, "1"},
        {"r/b", true, "2"},     {"@1/@3", true, "3"}, {"@1/@4/d", true, "4"},
        {"@1/c/@1", true, "4"}, {"r/c/d", true, "4"}, {"@#4", true, "4"},
        {"@#3", true, "3"},     {"@#0/b", true, "2"}, {"r/c/@#2", true, "2"},
        {"@1/@4", true, ""},    {"@1/@5", false, ""}, {"@1/@0", false, ""},
        {"@1/@", false, ""},    {"a", false, ""},     {"@2", false, ""},
        {"@2/a", false, ""},    {"R/a", false, ""},   {"r/x", false, ""},
        {"r/a/x", false, ""},   {"", false, ""},      {"@#00", false, ""},
        {"@#x", false, ""},     {"@#7", false, ""},   {"@#99999999999", false, ""},
        {"r/", false, ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as the opposite of the expected value, so a call that never writes the flag fails
        // the check.
        bool found = !c.found;
        const std::int32_t count = doc.ChildCount(c.path, &found);
        EXPECT_EQ(found, c.found);
        if (!c.found) {
            EXPECT_EQ(count, 0);
        }
        EXPECT_EQ(doc.GetText(c.path), c.text);
    }
    EXPECT_EQ(doc.ChildCount("r"), 4);
    EXPECT_EQ(doc.ChildCount("r/c"), 1);
}

TEST(XmlDocumentPaths, EveryPathFailsOnAnEmptyDocument) {
    XmlDocument doc;
    for (const char* path : {"@1", "@#0", "r", "@1/a"}) {
        SCOPED_TRACE(path);
        bool found = true;
        EXPECT_EQ(doc.ChildCount(path, &found), 0);
        EXPECT_FALSE(found);
    }
    // GetRootName empties its output when there is no root. GetAttribute behaves differently and
    // leaves its output alone.
    std::string name = "kept";
    EXPECT_FALSE(doc.GetRootName(name));
    EXPECT_EQ(name, "");
}

// The same vector is reused from call to call, so names must be replaced and not appended.
// Repeated child names stay in document order, and a missing path still clears the two attribute
// names left by the call before.
TEST(XmlDocumentPaths, ListQueriesEmptyTheirOutputFirst) {
    XmlDocument doc = loaded("<r x=\"1\" y=\"2\"><a/><b/><a/></r>");
    std::vector<std::string> names = {"stale"};
    EXPECT_TRUE(doc.GetChildNames("r", names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_TRUE(doc.GetAttributeNames("@1", names));
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(doc.GetChildNames("r/zz", names));
    EXPECT_TRUE(names.empty());

    // An unlikely starting count shows that the failing call writes 0 itself.
    std::int32_t count = 99;
    EXPECT_FALSE(doc.GetChildCount("r/zz", count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(doc.GetChildCount("r", count));
    EXPECT_EQ(count, 3);
    bool found = false;
    EXPECT_EQ(doc.AttributeCount("r", &found), 2);
    EXPECT_TRUE(found);
}

// ---- parsing -------------------------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    std::string xml;
    std::string path;
    std::string text;
    // Counts child elements; text is not a child. In "<a>x<b/>y</a>" the count is 1 for b, and the
    // text is "x" because it ends at the next tag.
    std::int32_t children;
};

TEST(XmlDocumentParse, ElementTextsAndChildren) {
    // Content made up wholly of blanks counts as empty, but blanks next to real text are kept. A
    // CDATA section replaces text before and after it, and entities are not decoded, so "&lt;"
    // stays four characters.
    const std::vector<ShapeCase> cases = {
        {"selfClosing", "<r><e/></r>", "r/e", "", 0},
        {"selfClosingWithSpace", "<r><e /></r>", "r/e", "", 0},
        {"openThenClose", "<r><e></e></r>", "r/e", "", 0},
        {"blankContentIsEmpty", "<r><e>  \r\n\t </e></r>", "r/e", "", 0},
        {"spacesAroundTextKept", "<r><e> x </e></r>", "r/e", " x ", 0},
        {"textOnlyUpToTheNextTag", "<r><a>x<b/>y</a></r>", "r/a", "x", 1},
        {"entityKeptAsWritten", "<r><e>&lt;p&gt; &amp; &#20013;</e></r>", "r/e", "&lt;p&gt; &amp; &#20013;", 0},
        {"cdataMarkupIsText", "<r><d><![CDATA[<p>hi</p>]]></d></r>", "r/d", "<p>hi</p>", 0},
        {"cdataReplacesTheWholeText", "<r><d>before<![CDATA[x]]>after</d></r>", "r/d", "x", 0},
        {"blankCdataIsEmpty", "<r><d><![CDATA[ \r\n ]]></d></r>", "r/d", "", 0},
        {"commentsAndDoctypeSkipped", "<!DOCTYPE r><r><!-- note --><e>1</e><?pi x?></r>", "r/e", "1", 0},
        {"closingTagSpaces", "<r><e>1</e \r\n></r >", "r/e", "1", 0},
        {"textAfterSelfClosingDropped", "<r><e/>dropped</r>", "r", "", 1},
        {"closingFollowedByBlanks", "<r>\n  <e>1</e>\n  \n</r>\n", "r", "", 1},
        {"gbkTextUnchanged", g("<?xml version=\"1.0\" encoding=\"gb2312\"?><r><e>表格</e></r>"), "r/e", g("表格"), 0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc = loaded(c.xml);
        bool found = false;
        // The flag is needed because many rows expect empty text and no children, which a wrong
        // path would give as well.
        EXPECT_EQ(doc.ChildCount(c.path, &found), c.children);
        EXPECT_TRUE(found);
        EXPECT_EQ(doc.GetText(c.path), c.text);
    }
}

TEST(XmlDocumentParse, CdataCreatesNoElementsEvenWhenUnterminated) {
    XmlDocument doc = loaded("<r><d><![CDATA[<p>hi</p>]]></d></r>");
    // Two nodes, r and d; the p markup inside the section must not become a third.
    EXPECT_EQ(doc.GetTree().NodeSlotCount(), 2);

    // An unterminated section swallows the rest of the text; what was completed before it stays.
    doc = loaded("<r><x>1</x><d><![CDATA[<p>hi</p></d></r>");
    // Both r and d were still open when the text ran out and are dropped, so x becomes the root
    // although it was written inside r.
    EXPECT_EQ(doc.RootName(), "x");
    EXPECT_EQ(doc.GetText("x"), "1");
    EXPECT_EQ(doc.GetTree().NodeSlotCount(), 1);
}

TEST(XmlDocumentParse, CdataCloseIsFoundCharacterByCharacter) {
    // 臸 ends in the byte "]", so a byte search would take it plus "]>" for the end of the section.
    const std::string content = g("臸") + "]>z";
    XmlDocument doc = loaded(g("<?xml encoding=\"gb2312\"?>") + "<r><d><![CDATA[" + content + "]]></d></r>");
    EXPECT_EQ(doc.GetText("r/d"), content);
}

TEST(XmlDocumentParse, UnfinishedAndSeveralTopLevelElements) {
    // Elements left open are dropped; the last completed element becomes the root.
    XmlDocument doc = loaded("<r><a>1</a><b>2</b>");
    EXPECT_EQ(doc.RootName(), "b");
    EXPECT_EQ(doc.GetTree().NodeSlotCount(), 2);
    // The element a lies outside the root b, so no path by name or position reaches it. It can
    // still be read by its number, 1, as the first element completed.
    EXPECT_EQ(doc.GetText("@#1"), "1");
    EXPECT_EQ(doc.GetText("b"), "2");

    doc = loaded("<a>1</a><b><c>2</c></b>");
    EXPECT_EQ(doc.RootName(), "b");
    EXPECT_EQ(doc.GetText("@1/c"), "2");
    EXPECT_EQ(doc.GetText("@#1"), "1");

    // A text without elements loads successfully and gives an empty document, so success alone
    // doesn't promise a root.
    EXPECT_TRUE(loaded("").GetTree().NodeSlotCount() == 0);
    EXPECT_TRUE(loaded("<?xml version=\"1.0\"?>\r\n").GetTree().NodeSlotCount() == 0);
}

struct FailureCase {
    const char* name;
    std::string xml;
};

TEST(XmlDocumentParse, MalformedTextsFailAndLeaveTheDocumentEmpty) {
    // The text is cut at each "<", and every piece needs a ">". In "<!-- 1 < 2 -->" the piece "!--
    // 1 " has none, so the whole load fails. Stray text after a child's closing tag is an error
    // too, whereas after a self-closing tag it is merely dropped.
    const std::vector<FailureCase> cases = {
        {"textBeforeFirstTag", "junk<r/>"},
        {"pieceWithoutGreaterThan", "<r><a</r>"},
        {"closingTagEndsInSlash", "<r></r/>"},
        {"closingNameDiffers", "<r><a></b></r>"},
        {"closingNameCaseDiffers", "<r></R>"},
        {"textAfterChildClosingTag", "<r><a>1</a>tail<b/></r>"},
        {"closingWithNothingOpen", "</r>"},
        {"closingAfterRootCompleted", "<r></r></r>"},
        {"bareWordAttribute", "<r a=\"1\" flag></r>"},
        {"bareWordSelfClosing", "<r><e flag/></r>"},
        {"commentHoldingLessThan", "<r><!-- 1 < 2 --><e>1</e></r>"},
        {"mixedBlanksBeforeEquals", "<r a \t=\"1\"></r>"},
        // The closing name loses tabs, line breaks and "/", so it can never equal a start name holding them.
        {"startNameWithTab", "<a\t>x</a\t>"},
        {"startNameWithLineFeed", "<a\n>x</a\n>"},
        {"startNameWithSlash", "<a/b>x</a/b>"},
        // A start name may hold a quoted blank, or a ">" when it runs to the last ">" of its piece; the closing
        // name loses both.
        {"startNameWithQuotedBlank", "<a\" \"b></a\" \"b>"},
        {"startNameWithGreaterThan", "<a>b></a>b>"},
        {"childNameWithGreaterThan", "<r><x>1></x>1></r>"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a loaded document, so the checks below prove that a failed load removes the
        // earlier content.
        XmlDocument doc = loaded("<ok>1</ok>");
        EXPECT_FALSE(doc.Load(c.xml));
        EXPECT_TRUE(isEmpty(doc));
        EXPECT_EQ(doc.GetText("ok"), "");
    }
}

struct AttributeCase {
    const char* name;
    std::string tag;
    // Compared as an ordered list, so order and repeated names count: two attributes called x
    // remain two entries.
    std::vector<XmlAttribute> attributes;
};

TEST(XmlDocumentParse, AttributesOfStartTags) {
    // Blanks around "=" are removed even within quotes, so "a = b" becomes "a=b". Double quotes
    // vanish wherever they stand in a value, while single quotes are kept as part of it. The first
    // "=" separates name from value and later ones belong to the value.
    const std::vector<AttributeCase> cases = {
        {"quotedWithSpace", "<e x=\"a b\">", {{"x", "a b"}}},
        {"blanksAroundEquals", "<e x = \"1\">", {{"x", "1"}}},
        {"tabsAndLineBreaksAroundEquals", "<e x\t=\r\n\"1\">", {{"x", "1"}}},
        {"singleQuotesStay", "<e x='1'>", {{"x", "'1'"}}},
        {"unquoted", "<e x=1 y=2>", {{"x", "1"}, {"y", "2"}}},
        {"emptyValue", "<e x=\"\">", {{"x", ""}}},
        {"everyQuoteDropped", "<e x=a\"b\"c>", {{"x", "abc"}}},
        {"equalsInsideValueTightened", "<e title=\"a = b\">", {{"title", "a=b"}}},
        {"onlyFirstEqualsSplits", "<e href=\"?id=1\">", {{"href", "?id=1"}}},
        {"sameNameTwice", "<e x=\"1\" x=\"2\">", {{"x", "1"}, {"x", "2"}}},
        {"extraSpaces", "<e  x=\"1\"   y=\"2\" >", {{"x", "1"}, {"y", "2"}}},
        {"selfClosing", "<e x=\"1\"/>", {{"x", "1"}}},
        {"selfClosingSpaced", "<e x=\"1\" />", {{"x", "1"}}},
        {"loneSlashTokensIgnored", "<e / x=\"1\" / >", {{"x", "1"}}},
        {"loneSlashBeforeSelfClosing", "<e x=\"1\" //>", {{"x", "1"}}},
        {"gbkValue", g("<e alt=\"图片\">"), {{"alt", g("图片")}}},
        // No GBK character ends in "=": a lead byte before it stands alone, and the tab after the "=" goes.
        {"leadByteBeforeEquals", "<e x\xF8=\t\"1\">", {{"x\xF8", "1"}}},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A tag ending in "/>" must not get a closing tag. "<e / x=\"1\" / >" ends in "/ >", which
        // is an ordinary start tag, so "</e>" is added for it.
        const bool selfClosing = c.tag.ends_with("/>");
        XmlDocument doc = loaded("<r>" + c.tag + (selfClosing ? "" : "</e>") + "</r>");
        XmlNode node;
        ASSERT_TRUE(doc.GetTree().FindNode("r/e", node));
        EXPECT_EQ(node.attributes, c.attributes);
    }
}

// With 300,000 spaces on both sides of "=", taking out one blank at a time and shifting the rest
// would need billions of byte moves. The checks cover the result alone, so a slow way would show
// up as a long run and not as a failure.
TEST(XmlDocumentParse, LongBlankRunsAroundEqualsGoInOnePass) {
    const std::string blanks(300000, ' ');
    XmlDocument doc = loaded("<r><e x" + blanks + "=" + blanks + "\"1\" y" + std::string(1000, '\t') + "=2/></r>");
    XmlNode node;
    ASSERT_TRUE(doc.GetTree().FindNode("r/e", node));
    EXPECT_EQ(node.attributes, (std::vector<XmlAttribute>{{"x", "1"}, {"y", "2"}}));
}

TEST(XmlDocumentParse, QuoteAwareSplitKeepsLessThanInsideValues) {
    const std::string xml = "<r a=\"x<y\">t</r>";
    XmlDocument doc;
    // Without the quote-aware split the "<" in the value ends the piece, leaving `r a="x` with no
    // ">", and the load fails.
    EXPECT_FALSE(doc.Load(xml));
    doc = loaded(xml, false, true);
    std::string value;
    EXPECT_TRUE(doc.GetAttribute("r", "a", value));
    EXPECT_EQ(value, "x<y");
    EXPECT_EQ(doc.GetText("r"), "t");
}

// The output is written on success alone, so a caller may preset a default. Names are compared
// with case, and with key given twice the first value, k1, wins.
TEST(XmlDocumentParse, GetAttributeLeavesItsOutValueWhenMissing) {
    XmlDocument doc = loaded("<r><c key=\"k1\" secret=\"s1\" key=\"k2\"/></r>");
    std::string value = "default";
    EXPECT_FALSE(doc.GetAttribute("r/c", "missing", value));
    EXPECT_EQ(value, "default");
    EXPECT_FALSE(doc.GetAttribute("r/missing", "key", value));
    EXPECT_EQ(value, "default");
    EXPECT_FALSE(doc.GetAttribute("r/c", "KEY", value));
    EXPECT_EQ(value, "default");
    EXPECT_TRUE(doc.GetAttribute("r/c", "key", value));
    EXPECT_EQ(value, "k1");
}

// ---- editing and serialisation -------------------------------------------------------------------------

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

TEST(XmlDocumentEditing, SerialisesWithoutLineBreaksAndClosesEmptyElements) {
    XmlDocument doc = loaded("<r a=\"1\">\n  <c>x</c>\n  <e/>\n</r>");
    // The line breaks between elements are gone because blank text was already read as empty, and
    // the self-closing e is written as an opening and a closing tag.
    EXPECT_EQ(doc.ToBytes(), std::string(kDeclaration) + "<r a=\"1\"><c>x</c><e></e></r>");
}

TEST(XmlDocumentEditing, TextHoldingLessThanIsWrittenAsCdataAndReadsBack) {
    XmlDocument doc = loaded("<r><d><![CDATA[<p>hi</p>]]></d><e>&lt;kept&gt;</e></r>");
    const std::string bytes = doc.ToBytes();
    // Text with a literal "<" needs the CDATA wrapper to survive another load. The entity text
    // contains no such character and is written as it stands.
    EXPECT_EQ(bytes, std::string(kDeclaration) + "<r><d><![CDATA[<p>hi</p>]]></d><e>&lt;kept&gt;</e></r>");
    XmlDocument again = loaded(bytes);
    EXPECT_EQ(again.GetText("r/d"), "<p>hi</p>");
    EXPECT_EQ(again.ToBytes(), bytes);
}

TEST(XmlDocumentEditing, CreateRefusesUnusableRootNames) {
    // Create refuses an empty name and a first character that is "@", "<" or a blank; "@" opens
    // positional steps in paths. A refused Create keeps the old document, unlike a failed Load,
    // which empties it.
    for (const char* name : {"", "@r", "<r", " r", "\tr", "\rr", "\nr"}) {
        SCOPED_TRACE(testing::u(name));
        XmlDocument doc = loaded("<old>1</old>");
        EXPECT_FALSE(doc.Create(name));
        EXPECT_EQ(doc.GetText("old"), "1");
    }
    XmlDocument doc = loaded("<old>1</old>");
    EXPECT_TRUE(doc.Create("list"));
    EXPECT_EQ(doc.ToBytes(), std::string(kDeclaration) + "<list></list>");
    EXPECT_EQ(doc.GetText("old"), "");
    EXPECT_TRUE(XmlDocument().ToBytes().empty());
}

TEST(XmlDocumentEditing, BuildsADocumentByPath) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Create("users"));
    EXPECT_TRUE(doc.AddElement("users", "user", ""));
    EXPECT_TRUE(doc.AddElement("users/user", "name", g("张三")));
    EXPECT_TRUE(doc.AddAttribute("users/user", "id", "7"));
    // Added last, so that "users/user" still named a single element in the calls above; a name
    // step takes the first match.
    EXPECT_TRUE(doc.AddElement("@1", "user", "<b>"));
    EXPECT_EQ(doc.ToBytes(), std::string(kDeclaration) + "<users><user id=\"7\"><name>" + g("张三") +
                                 "</name></user><user><![CDATA[<b>]]></user></users>");
}

TEST(XmlDocumentEditing, RemovedNumbersAreReusedInReleaseOrder) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Create("r"));
    ASSERT_TRUE(doc.AddElement("r", "p", ""));    // 2
    ASSERT_TRUE(doc.AddElement("r/p", "c1", "")); // 3
    ASSERT_TRUE(doc.AddElement("r/p", "c2", "")); // 4
    ASSERT_TRUE(doc.AddElement("r", "q", ""));    // 5
    ASSERT_TRUE(doc.RemoveElement("r/p"));
    // Removing p also releases its children, the parent before them, and the list keeps that order
    // for reuse.
    EXPECT_EQ(doc.GetTree().releasedList(), (std::vector<std::int32_t>{2, 3, 4}));
    for (const char* name : {"n1", "n2", "n3"}) {
        ASSERT_TRUE(doc.AddElement("r", name, name));
    }
    XmlNode root;
    ASSERT_TRUE(doc.GetTree().GetNode(0, root));
    // Children are listed in the order they were added, not by number. The new elements take 2, 3
    // and 4, so q with number 5 stays in front and n2 is node 3.
    EXPECT_EQ(root.children, (std::vector<std::int32_t>{5, 2, 3, 4}));
    EXPECT_TRUE(doc.GetTree().releasedList().empty());
    EXPECT_EQ(doc.GetText("r/n2"), "n2");
    EXPECT_EQ(doc.GetText("@#3"), "n2");
    EXPECT_EQ(doc.ToBytes(), std::string(kDeclaration) + "<r><q></q><n1>n1</n1><n2>n2</n2><n3>n3</n3></r>");
}

TEST(XmlDocumentEditing, RootIsNeverRemoved) {
    XmlDocument doc = loaded("<r><a>1</a></r>");
    const std::string before = doc.ToBytes();
    // Removing the root reports success yet changes nothing, so the return value tells that the
    // path was found and not that something was removed.
    EXPECT_TRUE(doc.RemoveElement("r"));
    EXPECT_TRUE(doc.RemoveElement("@1"));
    EXPECT_EQ(doc.ToBytes(), before);
    EXPECT_TRUE(doc.RemoveElement("r/a"));
    EXPECT_EQ(doc.ToBytes(), std::string(kDeclaration) + "<r></r>");
    EXPECT_FALSE(doc.RemoveElement("r/a"));
}

TEST(XmlDocumentEditing, EditsOfAMissingPathChangeNothing) {
    XmlDocument doc = loaded("<r x=\"1\"><a y=\"2\">t</a></r>");
    const std::string before = doc.ToBytes();
    const std::string missing = "r/none";
    EXPECT_FALSE(doc.AddElement(missing, "n", "t"));
    EXPECT_FALSE(doc.AddAttribute(missing, "n", "v"));
    EXPECT_FALSE(doc.RemoveElement(missing));
    EXPECT_FALSE(doc.RemoveAttribute(missing, "y"));
    EXPECT_FALSE(doc.SetName(missing, "n"));
    EXPECT_FALSE(doc.SetText(missing, "t2"));
    EXPECT_FALSE(doc.RenameAttribute(missing, "y", "z"));
    EXPECT_FALSE(doc.SetAttribute(missing, "y", "3"));
    // A missing attribute on a present element is refused too, and nothing is added.
    EXPECT_FALSE(doc.RemoveAttribute("r/a", "zz"));
    EXPECT_FALSE(doc.RenameAttribute("r/a", "zz", "w"));
    // SetAttribute changes an existing attribute and doesn't create one; adding is left to
    // AddAttribute.
    EXPECT_FALSE(doc.SetAttribute("r/a", "zz", "3"));
    EXPECT_EQ(doc.ToBytes(), before);
}

TEST(XmlDocumentEditing, AttributeEditsTouchTheFirstOfAName) {
    XmlDocument doc = loaded("<r><a x=\"1\" y=\"2\" x=\"3\"/></r>");
    EXPECT_TRUE(doc.AddAttribute("r/a", "y", "4"));
    EXPECT_EQ(doc.AttributeCount("r/a"), 4);
    EXPECT_TRUE(doc.SetAttribute("r/a", "x", "10"));
    EXPECT_TRUE(doc.RenameAttribute("r/a", "y", "z"));
    EXPECT_TRUE(doc.RemoveAttribute("r/a", "x"));
    XmlNode node;
    ASSERT_TRUE(doc.GetTree().FindNode("r/a", node));
    // From x=1, y=2, x=3, adding y=4 appends a second y. Setting x turns 1 into 10, renaming y
    // turns the first y into z, and removing x drops the 10. What remains is z=2, x=3, y=4.
    EXPECT_EQ(node.attributes, (std::vector<XmlAttribute>{{"z", "2"}, {"x", "3"}, {"y", "4"}}));
    EXPECT_TRUE(doc.SetName("r/a", "b"));
    EXPECT_TRUE(doc.SetText("r/b", "text"));
    EXPECT_EQ(doc.ToBytes(), std::string(kDeclaration) + "<r><b z=\"2\" x=\"3\" y=\"4\">text</b></r>");
}

TEST(XmlDocumentEditing, CopiesAreIndependent) {
    XmlDocument doc = loaded("<r><a>1</a></r>");
    XmlDocument copy = doc.Clone();
    XmlTree tree = doc.GetTree();
    ASSERT_TRUE(copy.SetText("r/a", "2"));
    // Node 1 is a, which was completed before r. The empty optional leaves the name as it is, and
    // the text alone changes.
    ASSERT_TRUE(tree.SetNodeFields(1, std::nullopt, std::string_view("3")));
    EXPECT_EQ(doc.GetText("r/a"), "1");
    EXPECT_EQ(copy.GetText("r/a"), "2");

    doc.SetTree(tree);
    EXPECT_EQ(doc.GetText("r/a"), "3");
    // Clearing the tree after handing it over shows that the document holds its own copy.
    tree.Clear();
    EXPECT_EQ(doc.GetText("r/a"), "3");
}

TEST(XmlDocumentEditing, ManyEditsKeepEveryText) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Create("r"));
    const int elements = 50;
    for (int i = 0; i < elements; ++i) {
        ASSERT_TRUE(doc.AddElement("r", "e", ""));
        // Positions start at 1, so i + 1 is the element just added.
        ASSERT_TRUE(doc.AddAttribute("r/@" + std::to_string(i + 1), "k", "v" + std::to_string(i)));
    }
    // Enough rewrites that the texts no longer referenced outweigh the live ones many times over.
    for (int round = 0; round < 200; ++round) {
        // 200 rounds over 50 elements write about 1 MB of text, of which roughly 5 KB is live at
        // the end. If replaced texts are dropped along the way, the live ones and the attribute
        // values must come through unharmed.
        for (int i = 1; i <= elements; ++i) {
            const std::string path = "r/@" + std::to_string(i);
            ASSERT_TRUE(doc.SetText(path, std::string(100, static_cast<char>('a' + round % 26)) + std::to_string(i)));
        }
    }
    for (int i = 1; i <= elements; ++i) {
        const std::string path = "r/@" + std::to_string(i);
        // The last round is 199, and 199 % 26 is 17, so each text consists of the letter "r" a
        // hundred times followed by the element's position.
        EXPECT_EQ(doc.GetText(path), std::string(100, static_cast<char>('a' + 199 % 26)) + std::to_string(i));
        std::string value;
        EXPECT_TRUE(doc.GetAttribute(path, "k", value));
        // Attributes were numbered from 0 and positions from 1, hence i - 1. They were set once
        // before the rewrites and must still be intact.
        EXPECT_EQ(value, "v" + std::to_string(i - 1));
    }
}

TEST(XmlDocumentEditing, SaveToFileWritesTheSerialisedBytes) {
    testing::TempDir dir;
    // The text is already GBK and has no declaration, so it has to load without conversion.
    XmlDocument doc = loaded(g("<r><t>中文</t></r>"), false);
    ASSERT_TRUE(doc.SaveToFile(dir.file("out.xml")));
    std::string written;
    ASSERT_TRUE(readWholeFile(dir.file("out.xml"), written));
    EXPECT_EQ(written, doc.ToBytes());
    // The directory doesn't exist; saving reports failure instead of creating it.
    EXPECT_FALSE(doc.SaveToFile(dir.file("missing/out.xml")));
}

} // namespace
} // namespace quillop::services
