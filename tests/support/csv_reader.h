#pragma once

// A strict reader of the import file's comma-separated records, for tests.

#include <string>
#include <vector>

namespace quillop::testing {

struct CsvField {
    std::string text;
    bool quoted = false;
    bool operator==(const CsvField&) const = default;
};
using CsvRecord = std::vector<CsvField>;

// Reads comma-separated records ending in CR LF; a quoted field may hold commas, line breaks and doubled
// quotes. A stray quote inside a plain field, or text after a closing quote, fails the test.
std::vector<CsvRecord> readCsv(const std::string& text);

} // namespace quillop::testing
