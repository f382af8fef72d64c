#pragma once

namespace quillop::app {

// Pins every thread of the process to the lowest processor the process may run on. Failures are ignored.
void restrictToLowestProcessor();

// Hands freed memory back to the system.
void trimMemory();

} // namespace quillop::app
