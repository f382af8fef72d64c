// A whole copy run through quillop-cli against the sandbox with a fixed latency on every answer. Prints the
// wall time next to the bound that five workers and the requests each item makes set, and the CPU time per
// item.

#include "support/child_process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>

using namespace quillop::testing;

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 200;
    const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 20;
    TempDir dir;
    SandboxProcess sandbox({"--items", std::to_string(items), "--latency-ms", std::to_string(latencyMs), "--list-file",
                            dir.file("list.txt")});
    if (!sandbox.running()) {
        std::fprintf(stderr, "sandbox: %s\n", sandbox.error().c_str());
        return 1;
    }
    std::filesystem::create_directories(dir.file("run/options"));
    std::ofstream(dir.file("run/options/hosts.ini")) << sandbox.hostSettings();
    std::ofstream(dir.file("run/options/options.ini")) << "[DL_PIC]\r\ndownload=\xD5\xE6\r\nfall=3\r\n";

    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto started = std::chrono::steady_clock::now();
    ProcessResult r = runProcess(
        cliProgram(),
        {"copy", "--list", dir.file("list.txt"), "--save", dir.file("run/items.csv"), "--run-dir", dir.file("run")},
        std::chrono::seconds(600));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    if (r.exitCode != 0) {
        std::fprintf(stderr, "copy failed (%d): %s\n", r.exitCode, r.err.c_str());
        return 1;
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu =
        seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);

    // Every request the run made, from the sandbox's log: the credentials list comes first, alone; the rest
    // are spread over five workers.
    std::istringstream log(sandbox.requestLog());
    std::string line;
    long total = 0;
    long vendor = 0;
    while (std::getline(log, line)) {
        ++total;
        vendor += line.rfind("vendor.", 0) == 0 ? 1 : 0;
    }
    const double latency = latencyMs / 1000.0;
    const double bound = vendor * latency + (total - vendor) * latency / 5.0;
    std::printf("items %d, latency %d ms, requests %ld (%.1f per item)\n", items, latencyMs, total,
                static_cast<double>(total - vendor) / items);
    std::printf("wall time %.3f s, bound %.3f s, ratio %.3f (target at most 1.15)\n", wall, bound, wall / bound);
    std::printf("cpu time %.3f s in all, %.2f ms per item\n", cpu, cpu * 1000.0 / items);
    return 0;
}
