#pragma once

// The query part of a request target, decoded as a form: "+" is a blank and %XX a byte. Decoding is done
// here, from the raw target, so that the sandbox sees exactly the bytes a real gateway would see.

#include <string>
#include <string_view>
#include <vector>

namespace quillop::sandbox {

struct QueryParameter {
    std::string name;
    std::string value;
};

std::string formDecode(std::string_view text);

// The parameters after the first "?" of `target`, in order; empty pieces between "&" are skipped.
std::vector<QueryParameter> parseQuery(std::string_view target);

// The first parameter of that name, or nullptr.
const std::string* findParameter(const std::vector<QueryParameter>& query, std::string_view name);

} // namespace quillop::sandbox
