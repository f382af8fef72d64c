/*
 * Pulls one member out of a zip archive held in memory. It finds the end record, walks the central
 * directory to the wanted name, then follows that entry to the local header and copies or inflates
 * the data behind it.
 */
#include "support/zip_reader.h"

#include <cstdint>
#include <cstring>
#include <zlib.h>

namespace quillop::testing {

namespace {

// Reads a little-endian number of up to four bytes, highest byte first: 34 12 (hex) gives 0x12,
// then 0x1234. The unsigned cast stops bytes above 0x7F from sign-extending. Callers check the
// range.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

} // namespace

std::optional<std::string> readZipMember(const std::string& archive, const std::string& memberName) {
    // The central directory knows every member's sizes even when the local headers defer them.
    const std::size_t end = archive.rfind(std::string("PK\x05\x06", 4));
    // The end record's fixed part is 22 bytes, and both fields read below lie within it.
    if (end == std::string::npos || end + 22 > archive.size()) {
        return std::nullopt;
    }
    std::size_t at = le(archive, end + 16, 4);
    const std::uint32_t entries = le(archive, end + 10, 2);
    for (std::uint32_t e = 0; e < entries && at + 46 <= archive.size(); ++e) {
        const std::uint32_t method = le(archive, at + 10, 2);
        const std::uint32_t compressed = le(archive, at + 20, 4);
        const std::uint32_t size = le(archive, at + 24, 4);
        const std::uint32_t nameLength = le(archive, at + 28, 2);
        const std::uint32_t extra = le(archive, at + 30, 2);
        const std::uint32_t comment = le(archive, at + 32, 2);
        const std::uint32_t local = le(archive, at + 42, 4);
        const std::string name = archive.substr(at + 46, nameLength);
        // Steps to the next entry before the name test, so that continue needs no further
        // bookkeeping.
        at += 46 + nameLength + extra + comment;
        if (name != memberName || local + 30 > archive.size()) {
            continue;
        }
        // The local header's own name and extra lengths are used, as its extra field may differ
        // from the central one. With local 0, a 5-byte name and no extra, data starts at 35.
        const std::size_t data = local + 30 + le(archive, local + 26, 2) + le(archive, local + 28, 2);
        if (data + compressed > archive.size()) {
            return std::nullopt;
        }
        if (method == 0) {
            return archive.substr(data, compressed);
        }
        std::string out(size, '\0');
        z_stream z{};
        // Negative window bits select raw deflate, since zip members carry no zlib header.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            return std::nullopt;
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + data));
        z.avail_in = compressed;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = size;
        // Z_FINISH gives Z_STREAM_END only when the whole stream fits in size bytes, so truncated
        // or oversized data yields no result.
        const int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) {
            return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

} // namespace quillop::testing
