/*
 * Handles the arguments that are dealt with apart from the rest: the run directory, which is cut
 * out of argv, and the requests for help or version, which are only looked for. Folder arguments
 * arrive as UTF-8 and leave as absolute GBK paths.
 */
#include "app/command_line.h"

#include "quillop_version.h"
#include "services/file_io.h"
#include "services/text.h"

#include <cstring>
#include <filesystem>

namespace quillop::app {

std::string absoluteArgumentPath(const std::string& utf8Path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(utf8Path, ec);
    // Normalising keeps a final slash, so from "/home/u" the argument "../runs/" gives
    // "/home/runs/" and the loop below trims it. If no absolute path can be made, the argument is
    // used as typed.
    std::string result = ec ? utf8Path : p.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return services::utf8ToGbk(result);
}

InformationRequest informationRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Skipping the value keeps a folder that happens to be named "--help" from being read as a
        // request.
        if (a == "--run-dir") {
            ++i;
        } else if (a == "--help" || a == "-h") {
            return InformationRequest::Help;
        } else if (a == "--version") {
            return InformationRequest::Version;
        }
    }
    return InformationRequest::None;
}

std::string versionLine(std::string_view program) {
    return std::string(program) + " " + kVersion + "\n";
}

bool takeRunDirectoryOption(int& argc, char** argv, std::string& runDirectory, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--run-dir") != 0) {
            continue;
        }
        if (i + 1 >= argc) {
            error = "--run-dir needs a folder";
            return false;
        }
        std::string dir = absoluteArgumentPath(argv[i + 1]);
        if (!services::isFolder(dir)) {
            error = std::string("not a folder: ") + argv[i + 1];
            return false;
        }
        runDirectory = dir;
        // Moves the later arguments down two places, together with the null pointer at argv[argc]:
        // with argc 4 and the option at 1, argv[3] goes to 1 and the null from 4 to 2.
        for (int j = i; j + 2 <= argc; ++j) {
            argv[j] = argv[j + 2];
        }
        argc -= 2;
        return true;
    }
    return true;
}

} // namespace quillop::app
