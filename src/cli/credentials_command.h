#pragma once

namespace quillop::cli {

// quillop-cli credentials add KEY | list | remove KEY | test [KEY], with `arguments` the words after
// "credentials" (a "--run-dir DIR" among them). The secret of add comes from standard input only.
// 0 done or accepted; 1 refused, no answer, damaged file or unknown key; 2 wrong usage.
int runCredentialsCommand(int argc, char** argv);

} // namespace quillop::cli
