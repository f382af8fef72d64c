/*
 * Reads CSV text in one pass over its bytes, collecting characters into a field, fields into a
 * record and records into the result. Broken rules are reported as non-fatal test failures, so
 * reading goes on after most of them.
 */
#include "support/csv_reader.h"

#include <gtest/gtest.h>

namespace quillop::testing {

std::vector<CsvRecord> readCsv(const std::string& text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    CsvField field;
    std::size_t i = 0;
    bool atFieldStart = true;
    // For a,"b""c" and CR LF this yields two fields: plain a, then b"c with quoted set.
    auto endField = [&] {
        record.push_back(field);
        field = CsvField{};
        atFieldStart = true;
    };
    while (i < text.size()) {
        char c = text[i];
        if (atFieldStart && c == '"') {
            field.quoted = true;
            ++i;
            while (true) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return records;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.text += text[i++];
            }
            atFieldStart = false;
            // A CR not followed by a line feed passes here, but the field.quoted check below
            // catches it.
            if (i < text.size() && text[i] != ',' && text[i] != '\r') {
                ADD_FAILURE() << "text after a closing quote at byte " << i;
            }
            continue;
        }
        // Must come before endField, which sets the flag back to true for the next field.
        atFieldStart = false;
        if (c == ',') {
            endField();
            ++i;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            endField();
            records.push_back(std::move(record));
            record.clear();
            i += 2;
        } else {
            if (c == '"' || c == '\n') {
                ADD_FAILURE() << "stray quote or line feed in a plain field at byte " << i;
            }
            if (field.quoted) {
                ADD_FAILURE() << "text after a closing quote at byte " << i;
            }
            field.text += c;
            ++i;
        }
    }
    // Empty text passes. An unfinished last record is reported and left out of the result.
    if (!record.empty() || !atFieldStart) {
        ADD_FAILURE() << "last record not ended by CR LF";
    }
    return records;
}

} // namespace quillop::testing
