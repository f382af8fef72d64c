#pragma once

#include <string>
#include <string_view>

namespace quillop::app {

// Takes "--run-dir DIR" out of the arguments when present: `runDirectory` becomes DIR made absolute (GBK).
// False with an error text when the option lacks its value or DIR is not a folder.
bool takeRunDirectoryOption(int& argc, char** argv, std::string& runDirectory, std::string& error);

enum class InformationRequest { None, Help, Version };

// "--help" (or "-h") or "--version" among the arguments, a value of "--run-dir" aside; the first one wins.
InformationRequest informationRequest(int argc, const char* const* argv);

// `program` + " " + the version + "\n".
std::string versionLine(std::string_view program);

// A path argument made absolute against the current folder; the result is GBK.
std::string absoluteArgumentPath(const std::string& utf8Path);

} // namespace quillop::app
