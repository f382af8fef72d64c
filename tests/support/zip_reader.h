#pragma once

#include <optional>
#include <string>

namespace quillop::testing {

// One member of a zip archive (stored or deflated), read for a test; none when it is missing or broken.
std::optional<std::string> readZipMember(const std::string& archive, const std::string& memberName);

} // namespace quillop::testing
