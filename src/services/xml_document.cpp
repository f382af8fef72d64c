/*
 * Turns node paths into node numbers and reads or changes the node found there. The methods that
 * take such a path resolve it first and give up on a negative number before they change the tree.
 * Names, texts and values are spans into the tree's pool, so reading copies them into strings.
 * Methods that add or change attributes work on the tree's internals directly: they compact the
 * pool, store the new bytes and then set the span, while replaced bytes are counted in garbage_.
 */
#include "services/xml_document.h"

#include "services/file_io.h"

namespace quillop::services {

bool XmlDocument::Load(std::string_view bytes, bool forceConvert, bool quoteAwareSplit) {
    return tree_.Load(bytes, forceConvert, quoteAwareSplit);
}

bool XmlDocument::GetRootName(std::string& name) const {
    bool found = false;
    name = RootName(&found);
    return found;
}

std::string XmlDocument::RootName(bool* found) const {
    const bool hasRoot = tree_.isLive(tree_.root_);
    // The flag tells a missing root from a root whose name is empty; the returned text is empty in
    // both cases.
    if (found) {
        *found = hasRoot;
    }
    return hasRoot ? std::string(tree_.view(tree_.node(tree_.root_).name)) : std::string();
}

bool XmlDocument::GetChildCount(std::string_view path, std::int32_t& count) const {
    bool found = false;
    count = ChildCount(path, &found);
    return found;
}

std::int32_t XmlDocument::ChildCount(std::string_view path, bool* found) const {
    const std::int32_t n = tree_.ResolvePath(path);
    if (found) {
        *found = n >= 0;
    }
    // An element without children and an unresolved path both give 0; `found` tells them apart.
    return n < 0 ? 0 : static_cast<std::int32_t>(tree_.node(n).children.size());
}

std::int32_t XmlDocument::AttributeCount(std::string_view path, bool* found) const {
    const std::int32_t n = tree_.ResolvePath(path);
    if (found) {
        *found = n >= 0;
    }
    return n < 0 ? 0 : static_cast<std::int32_t>(tree_.node(n).attributes.size());
}

bool XmlDocument::GetChildNames(std::string_view path, std::vector<std::string>& names) const {
    names.clear();
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0) {
        return false;
    }
    // Names come in the order of the child list and repeat when several children share one, so
    // entry i belongs to the path step "@" followed by i + 1.
    for (std::int32_t child : tree_.node(n).children) {
        names.emplace_back(tree_.view(tree_.node(child).name));
    }
    return true;
}

std::string XmlDocument::GetText(std::string_view path) const {
    const std::int32_t n = tree_.ResolvePath(path);
    return n < 0 ? std::string() : std::string(tree_.view(tree_.node(n).text));
}

bool XmlDocument::GetAttributeNames(std::string_view path, std::vector<std::string>& names) const {
    names.clear();
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0) {
        return false;
    }
    for (const XmlTree::Attr& a : tree_.node(n).attributes) {
        names.emplace_back(tree_.view(a.name));
    }
    return true;
}

bool XmlDocument::GetAttribute(std::string_view path, std::string_view name, std::string& value) const {
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0) {
        return false;
    }
    for (const XmlTree::Attr& a : tree_.node(n).attributes) {
        // Compares byte for byte, so case matters. With duplicates the one that stands first wins.
        if (tree_.view(a.name) == name) {
            value.assign(tree_.view(a.value));
            return true;
        }
    }
    return false;
}

bool XmlDocument::Create(std::string_view rootName) {
    if (rootName.empty()) {
        return false;
    }
    // ResolveStep reads a leading "@" as a number, so a root of that kind could not be reached by
    // name. The checks come before AddNode, which empties the tree: a refused name leaves the
    // existing document alone.
    const char first = rootName.front();
    if (first == '@' || first == '<' || first == ' ' || first == '\t' || first == '\r' || first == '\n') {
        return false;
    }
    const std::int32_t root = tree_.AddNode();
    return tree_.SetNodeFields(root, rootName);
}

bool XmlDocument::SaveToFile(std::string_view gbkPath) const {
    return writeFileAtomically(gbkPath, tree_.Serialize());
}

bool XmlDocument::AddElement(std::string_view path, std::string_view name, std::string_view text) {
    const std::int32_t parent = tree_.ResolvePath(path);
    if (parent < 0) {
        return false;
    }
    // The new element becomes the last child; a negative number here means that the node table is
    // full.
    const std::int32_t added = tree_.AddNode(parent);
    return added >= 0 && tree_.SetNodeFields(added, name, text);
}

bool XmlDocument::AddAttribute(std::string_view path, std::string_view name, std::string_view value) {
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0) {
        return false;
    }
    // Compaction moves the spans the tree knows of. The two held in local variables below are not
    // among them yet, so it has to run before they are made.
    tree_.compactPoolIfWasteful();
    const XmlTree::Span nameSpan = tree_.store(name);
    const XmlTree::Span valueSpan = tree_.store(value);
    tree_.node(n).attributes.push_back(XmlTree::Attr{nameSpan, valueSpan});
    return true;
}

bool XmlDocument::RemoveElement(std::string_view path) {
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0) {
        return false;
    }
    // For the root RemoveNode changes nothing and returns 0; the result is not looked at, hence
    // the true.
    tree_.RemoveNode(n);
    return true;
}

// The pointer leads into the element's attribute list and holds until an entry is added or erased.
XmlTree::Attr* XmlDocument::firstAttribute(std::int32_t number, std::string_view name) {
    for (XmlTree::Attr& a : tree_.node(number).attributes) {
        if (tree_.view(a.name) == name) {
            return &a;
        }
    }
    return nullptr;
}

bool XmlDocument::RemoveAttribute(std::string_view path, std::string_view name) {
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0) {
        return false;
    }
    XmlTree::Attr* a = firstAttribute(n, name);
    if (!a) {
        return false;
    }
    std::vector<XmlTree::Attr>& list = tree_.node(n).attributes;
    // Counted before erase, which shifts later entries onto `a`. The bytes themselves stay in the
    // pool until a compaction.
    tree_.garbage_ += a->name.length + a->value.length;
    list.erase(list.begin() + (a - list.data()));
    return true;
}

bool XmlDocument::SetName(std::string_view path, std::string_view name) {
    const std::int32_t n = tree_.ResolvePath(path);
    return n >= 0 && tree_.SetNodeFields(n, name);
}

bool XmlDocument::SetText(std::string_view path, std::string_view text) {
    const std::int32_t n = tree_.ResolvePath(path);
    return n >= 0 && tree_.SetNodeFields(n, std::nullopt, text);
}

bool XmlDocument::RenameAttribute(std::string_view path, std::string_view oldName, std::string_view newName) {
    const std::int32_t n = tree_.ResolvePath(path);
    // Looking the attribute up first means that a name not found leaves the pool as it was.
    if (n < 0 || !firstAttribute(n, oldName)) {
        return false;
    }
    tree_.compactPoolIfWasteful();
    const XmlTree::Span stored = tree_.store(newName);
    // Neither compaction nor store changes the list, so this finds the same entry again. Of
    // several attributes with that name just the first is renamed.
    XmlTree::Attr* a = firstAttribute(n, oldName);
    tree_.garbage_ += a->name.length;
    a->name = stored;
    return true;
}

bool XmlDocument::SetAttribute(std::string_view path, std::string_view name, std::string_view value) {
    const std::int32_t n = tree_.ResolvePath(path);
    if (n < 0 || !firstAttribute(n, name)) {
        return false;
    }
    tree_.compactPoolIfWasteful();
    const XmlTree::Span stored = tree_.store(value);
    XmlTree::Attr* a = firstAttribute(n, name);
    // Replacing "12" by "345" appends 3 bytes to the pool and adds 2 to garbage_; the old bytes
    // are not overwritten.
    tree_.garbage_ += a->value.length;
    a->value = stored;
    return true;
}

} // namespace quillop::services
