#pragma once

// An XML document read and edited by slash-separated paths:
//   "item_get_response/item/title"   names, starting with the root's own name;
//   "@1/msg"                          "@1" first is the root, whatever its name;
//   "item_get_response/item/skus/@2"  "@n" is the n-th child, whatever its name (from 1);
//   "@#7"                             node number 7 of the table, wherever it stands ("@#0" is the root).
// A path that does not resolve reads as an empty text, 0, false or an empty list. Texts are GBK; an answer
// declared utf-8 is converted on loading. One document belongs to one thread.

#include "services/xml_tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::services {

class XmlDocument {
public:
    // Copies are deep copies.
    XmlDocument Clone() const { return *this; }

    // Replaces the whole document by the parsed text; after a failure the document is empty.
    bool Load(std::string_view bytes, bool forceConvert = false, bool quoteAwareSplit = false);
    void Clear() { tree_.Clear(); }

    bool GetRootName(std::string& name) const;
    bool GetChildCount(std::string_view path, std::int32_t& count) const;
    bool GetChildNames(std::string_view path, std::vector<std::string>& names) const;
    std::string GetText(std::string_view path) const;
    bool GetAttributeNames(std::string_view path, std::vector<std::string>& names) const;
    // The value of the first attribute called `name`; `value` is left as it was when there is none.
    bool GetAttribute(std::string_view path, std::string_view name, std::string& value) const;
    std::string RootName(bool* found = nullptr) const;
    std::int32_t ChildCount(std::string_view path, bool* found = nullptr) const;
    std::int32_t AttributeCount(std::string_view path, bool* found = nullptr) const;

    XmlTree GetTree() const { return tree_; }
    void SetTree(const XmlTree& tree) { tree_ = tree; }

    // Building and editing. Every edit returns false and changes nothing when its path does not resolve.
    // A root name may not be empty nor begin with "@", "<", a space, tab, CR or LF.
    bool Create(std::string_view rootName);
    // The declaration and the root element, as written by ToBytes, saved atomically.
    bool SaveToFile(std::string_view gbkPath) const;
    bool AddElement(std::string_view path, std::string_view name, std::string_view text);
    // Appends the pair even when the element has an attribute of that name already.
    bool AddAttribute(std::string_view path, std::string_view name, std::string_view value);
    // Removes the element with everything below it. The root is never removed (still true).
    bool RemoveElement(std::string_view path);
    bool RemoveAttribute(std::string_view path, std::string_view name);
    bool SetName(std::string_view path, std::string_view name);
    bool SetText(std::string_view path, std::string_view text);
    bool RenameAttribute(std::string_view path, std::string_view oldName, std::string_view newName);
    // Changes an existing attribute only; false when there is none of that name.
    bool SetAttribute(std::string_view path, std::string_view name, std::string_view value);
    // `<?xml version="1.0" encoding="gb2312"?>` and the root element, unindented; a text holding "<" is
    // written as a CDATA section. Empty when there is no root.
    std::string ToBytes() const { return tree_.Serialize(); }

private:
    XmlTree::Attr* firstAttribute(std::int32_t number, std::string_view name);

    XmlTree tree_;
};

} // namespace quillop::services
