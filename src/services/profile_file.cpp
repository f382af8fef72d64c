/*
 * Reads and edits profile texts by cutting them into classified lines that remember their byte
 * offsets, then finding the wanted section and key among those lines. A read returns the value of
 * the line found; a write copies the text on both sides of one line, or of an insertion point, so
 * the rest passes through byte for byte. The two file functions at the end wrap loading and atomic
 * replacement around this text work. Lines hold views into the text, so the text must outlive
 * them.
 */
#include "services/profile_file.h"

#include "services/file_io.h"
#include "services/text.h"

#include <vector>

namespace quillop::services {

namespace {

// The profile functions ignore spaces and tabs only; the full-width blank is part of a name or value.
std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

enum class LineKind { Other, Blank, Section, Key };

struct Line {
    std::size_t start = 0;
    std::size_t end = 0; // after the line break, if any
    bool terminated = false;
    LineKind kind = LineKind::Other;
    std::string_view name; // section or key name, trimmed
    std::string_view value;
};

// `contentEnd` is where the line break (if any) begins, `end` where it ends.
Line classify(std::string_view text, std::size_t start, std::size_t contentEnd, std::size_t end) {
    Line line{start, end, end > contentEnd, LineKind::Other, {}, {}};
    std::string_view content = text.substr(start, contentEnd - start);
    std::string_view body = trimSpaces(content);
    if (body.empty()) {
        line.kind = LineKind::Blank;
        return line;
    }
    // A comment line stays Other: it matches no key, but still counts as section content when a
    // key is appended after it.
    if (body.front() == ';') {
        return line;
    }
    if (body.front() == '[') {
        // A trail byte may equal "]", so the search steps over double-byte characters.
        std::size_t close = findText(body, "]", 1);
        // For "[ab]" the bracket is at 3, so the name is the 2 bytes from 1. Without a closing
        // bracket the line stays Other and does not end the section before it.
        if (close != npos) {
            line.kind = LineKind::Section;
            line.name = trimSpaces(body.substr(1, close - 1));
        }
        return line;
    }
    // A plain byte search is enough here, since "=" (0x3D) lies below the range of GBK trail
    // bytes. The first one splits the line: "a=b=c" is key "a" with value "b=c".
    std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) {
        return line;
    }
    std::string_view key = trimSpaces(body.substr(0, equals));
    if (key.empty()) {
        return line;
    }
    line.kind = LineKind::Key;
    line.name = key;
    line.value = trimSpaces(body.substr(equals + 1));
    return line;
}

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    // A line ends at CR LF, LF or a lone CR.
    while (start < text.size()) {
        std::size_t breakAt = text.find_first_of("\r\n", start);
        std::size_t contentEnd = breakAt == std::string_view::npos ? text.size() : breakAt;
        std::size_t end = contentEnd;
        if (end < text.size()) {
            // In "a\r\nb" the break starts at 1 and the next line at 3. A CR that is the last byte
            // counts as a break of one byte.
            end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        }
        lines.push_back(classify(text, start, contentEnd, end));
        start = end;
    }
    return lines;
}

struct Position {
    std::size_t section = npos; // index of the first matching section line
    std::size_t sectionEnd = 0; // index of the line after the section's last line
    std::size_t key = npos;     // index of the first matching key line in that section
};

// Searches only the first section of that name; a key found solely in a later section of the same
// name counts as missing.
Position locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Position pos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::Section && equalsIgnoreCase(lines[i].name, section)) {
            pos.section = i;
            break;
        }
    }
    if (pos.section == npos) {
        return pos;
    }
    // Holds when no other section follows; otherwise the next section line replaces it.
    pos.sectionEnd = lines.size();
    for (std::size_t i = pos.section + 1; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::Section) {
            pos.sectionEnd = i;
            break;
        }
        if (pos.key == npos && lines[i].kind == LineKind::Key && equalsIgnoreCase(lines[i].name, key)) {
            pos.key = i;
        }
    }
    return pos;
}

} // namespace

std::optional<std::string> profileValue(std::string_view fileText, std::string_view section, std::string_view key) {
    std::vector<Line> lines = splitLines(fileText);
    Position pos = locate(lines, section, key);
    if (pos.key == npos) {
        return std::nullopt;
    }
    std::string_view value = lines[pos.key].value;
    return std::string(value.substr(0, kProfileValueLimit));
}

std::string withProfileValue(std::string_view fileText, std::string_view section, std::string_view key,
                             std::string_view value) {
    std::vector<Line> lines = splitLines(fileText);
    Position pos = locate(lines, section, key);
    std::string result;
    result.reserve(fileText.size() + section.size() + key.size() + value.size() + 8);

    if (pos.key != npos) {
        const Line& line = lines[pos.key];
        result.append(fileText.substr(0, line.start));
        // The name keeps the spelling it has in the file, not the caller's, while blanks around it
        // go: " Name = old" becomes "Name=new".
        result.append(line.name).append("=").append(value).append("\r\n");
        result.append(fileText.substr(line.end));
        return result;
    }

    if (pos.section != npos) {
        // After the section's last non-blank line, so that blank lines before the next section stay there.
        std::size_t after = pos.section;
        // Starting from the section line itself puts the key right under the header when the
        // section has no other content.
        for (std::size_t i = pos.section + 1; i < pos.sectionEnd; ++i) {
            if (lines[i].kind != LineKind::Blank) {
                after = i;
            }
        }
        const Line& line = lines[after];
        result.append(fileText.substr(0, line.end));
        // Only the last line of the text can lack a break; without this the new key would run on
        // from it.
        if (!line.terminated) {
            result.append("\r\n");
        }
        result.append(key).append("=").append(value).append("\r\n");
        result.append(fileText.substr(line.end));
        return result;
    }

    result.append(fileText);
    // Leaves one blank line before the new section: after "x=1" without a break, the first CR LF
    // ends that line and the second makes the blank one. An empty text starts directly with the
    // section.
    if (!lines.empty()) {
        if (!lines.back().terminated) {
            result.append("\r\n");
        }
        if (lines.back().kind != LineKind::Blank) {
            result.append("\r\n");
        }
    }
    result.append("[").append(section).append("]\r\n");
    result.append(key).append("=").append(value).append("\r\n");
    return result;
}

std::string readProfileString(std::string_view gbkPath, std::string_view section, std::string_view key,
                              std::string_view fallback) {
    std::string text;
    if (!readWholeFile(gbkPath, text)) {
        return std::string(fallback);
    }
    std::optional<std::string> value = profileValue(text, section, key);
    // A key that is present with an empty value gives the empty string, not the fallback.
    return value ? std::move(*value) : std::string(fallback);
}

bool writeProfileString(std::string_view gbkPath, std::string_view section, std::string_view key,
                        std::string_view value) {
    std::string text;
    // A file that exists but cannot be read must stop the write: with `text` left empty, the
    // replacement would hold this one key and lose the rest.
    if (pathExists(gbkPath) && !readWholeFile(gbkPath, text)) {
        return false;
    }
    return writeFileAtomically(gbkPath, withProfileValue(text, section, key, value));
}

} // namespace quillop::services
