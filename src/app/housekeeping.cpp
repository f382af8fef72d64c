#include "app/housekeeping.h"

#include <cstdlib>
#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/types.h>

namespace quillop::app {

void restrictToLowestProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    // A container may not allow processor 0: take the lowest one it does allow.
    int lowest = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            lowest = cpu;
            break;
        }
    }
    if (lowest < 0) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(lowest, &one);
    // Affinity is per thread on Linux: set it for every thread that exists now.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
    while (dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0) {
            sched_setaffinity(static_cast<pid_t>(tid), sizeof one, &one);
        }
    }
    closedir(tasks);
}

void trimMemory() {
    malloc_trim(0);
}

} // namespace quillop::app
