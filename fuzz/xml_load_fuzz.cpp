// Loads arbitrary bytes three ways (as given, forced conversion, quote-aware split), then queries, edits and
// serialises whatever came out. Besides the sanitizers' own reports it traps when a failed load leaves
// anything behind or a node's positional path does not lead back to it.

#include "services/xml_document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using quillop::services::XmlDocument;
using quillop::services::XmlNode;
using quillop::services::XmlTree;

namespace {

// Nothing is compared here; the calls only have to survive every path on every loaded document.
// `names` and `value` carry over from one path to the next, so later calls may also meet
// containers that are already filled.
void exerciseQueries(const XmlDocument& doc) {
    static const char* const kPaths[] = {"@1",    "@1/@1", "@1/@2/@1", "@#0", "@#1/@1",         "r/a",
                                         "@1/a/", "",      "@1//",     "@#",  "@1/@99999999999"};
    std::vector<std::string> names;
    std::string value = "kept";
    for (const char* path : kPaths) {
        doc.GetText(path);
        doc.ChildCount(path);
        doc.AttributeCount(path);
        doc.GetChildNames(path, names);
        doc.GetAttributeNames(path, names);
        doc.GetAttribute(path, "a", value);
    }
}

// Slots number from 1 up to and including NodeSlotCount(). One that CheckNumber answers with a
// negative value is passed over; for the rest, PathOf followed by ResolvePath must return the same
// number.
void checkPositionalPaths(const XmlTree& tree) {
    for (std::int32_t n = 1; n <= tree.NodeSlotCount(); ++n) {
        if (tree.CheckNumber(n) >= 0 && tree.ResolvePath(tree.PathOf(n)) != n) {
            __builtin_trap();
        }
    }
}

// Edits a clone, and ignores what each edit returns, so the whole sequence runs even on a document
// where an early step finds nothing to change.
void exerciseEdits(const XmlDocument& loaded) {
    XmlDocument doc = loaded.Clone();
    doc.AddElement("@1", "n", "t<x");
    doc.AddAttribute("@1/@1", "k", "v");
    doc.SetAttribute("@1/@1", "k", "w");
    doc.RenameAttribute("@1/@1", "k", "j");
    doc.RemoveElement("@1/@1");
    doc.AddElement("@1", "m", "");
    doc.SetText("@1/@1", "text");
    doc.SetName("@1", "root");
    checkPositionalPaths(doc.GetTree());
    doc.ToBytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    XmlDocument doc;
    for (int mode = 0; mode < 3; ++mode) {
        // One document serves all three modes, so a failed load that follows a successful one must
        // also clear what the earlier one left.
        const bool ok = doc.Load(bytes, mode == 1, mode == 2);
        const XmlTree tree = doc.GetTree();
        if (!ok) {
            // Starts as true, so that the test passes only if RootName itself sets it to false.
            bool found = true;
            if (tree.NodeSlotCount() != 0 || !doc.RootName(&found).empty() || found || !tree.marker().empty()) {
                __builtin_trap();
            }
            continue;
        }
        checkPositionalPaths(tree);
        exerciseQueries(doc);
        XmlNode node;
        for (std::int32_t n = 0; n <= tree.NodeSlotCount(); ++n) {
            tree.GetNode(n, node);
        }
        doc.ToBytes();
        exerciseEdits(doc);
    }
    return 0;
}
