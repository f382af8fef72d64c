#pragma once

// The threads that carry the HTTP client's requests. Every request gets a thread to itself for as long as it
// runs; a thread whose request is done waits a while for the next one instead of ending, since starting a
// thread costs more than a loopback request on a busy machine.

#include <functional>

namespace quillop::services {

// Runs `task` at once on a thread that runs nothing else meanwhile: an idle request thread, or a new one.
// False when no thread could be started; the task has not run then.
bool startOnRequestThread(std::function<void()> task);

} // namespace quillop::services
