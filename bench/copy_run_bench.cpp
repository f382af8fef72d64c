// A whole copy run through quillop-cli against the sandbox with a fixed latency on every answer, once as on
// loopback and once with a handshake's round trip charged on every new connection. Each variant runs a few
// times, alternating, and prints per run: the requests, the connections opened, the wall time next to the
// bound, and the CPU time per item; then the median ratio of each variant.
//
// The bound: the vendor fetch alone (a connection of its own), then the other requests spread over five
// workers, plus one handshake per worker and host the run talked to (the workers open theirs side by side).
//
// A third variant plays today's marketplace over TLS only: a new connection costs two round trips there (TCP,
// then TLS), and the bound charges each kept connection both, once.
//
// usage: copy_run_bench [items (200)] [latency ms (20)] [connect latency ms (20)] [runs per variant (3)] [journal]
//
// With "journal" last, the two variants are the same run with the run journal on and off (at the given
// connect latency), and the figure is the ratio of their median wall times.

#include "support/child_process.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace quillop::testing;

namespace {

constexpr int kWorkers = 5;

struct RunFigures {
    bool ok = false;
    long requests = 0;
    long connections = 0;
    double wall = 0;
    double bound = 0;
    double cpu = 0;
};

RunFigures copyRun(int items, int latencyMs, int connectLatencyMs, bool tls = false, bool journal = true) {
    RunFigures figures;
    TempDir dir;
    std::vector<std::string> arguments{"--items",
                                       std::to_string(items),
                                       "--latency-ms",
                                       std::to_string(latencyMs),
                                       "--connect-latency-ms",
                                       std::to_string(connectLatencyMs),
                                       "--list-file",
                                       dir.file("list.txt")};
    ScopedEnvironment environment;
    if (tls) {
        arguments.insert(arguments.end(), {"--https-only", "--tls-authority-file", dir.file("authority.pem")});
        environment.set("SSL_CERT_FILE", dir.file("authority.pem"));
    }
    SandboxProcess sandbox(arguments);
    if (!sandbox.running()) {
        std::fprintf(stderr, "sandbox: %s\n", sandbox.error().c_str());
        return figures;
    }
    std::filesystem::create_directories(dir.file("run/options"));
    std::ofstream(dir.file("run/options/hosts.ini")) << (tls ? sandbox.secureHostSettings() : sandbox.hostSettings());
    std::ofstream(dir.file("run/options/options.ini")) << "[DL_PIC]\r\ndownload=\xD5\xE6\r\nfall=3\r\n";

    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (journal) {
        unsetenv("QUILLOP_RUN_JOURNAL");
    } else {
        setenv("QUILLOP_RUN_JOURNAL", "off", 1);
    }
    const auto started = std::chrono::steady_clock::now();
    ProcessResult r = runProcess(
        cliProgram(),
        {"copy", "--list", dir.file("list.txt"), "--save", dir.file("run/items.csv"), "--run-dir", dir.file("run")},
        std::chrono::seconds(600));
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    if (r.exitCode != 0) {
        std::fprintf(stderr, "copy failed (%d): %s\n", r.exitCode, r.err.c_str());
        return figures;
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    figures.cpu =
        seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);

    // The count's own connection is not the run's.
    figures.connections = std::stol(loopbackRequest(sandbox.url("control", "/connections")).body) - 1;
    // Every request the run made, from the sandbox's log: the credentials list comes first, alone; the rest
    // are spread over the workers.
    std::istringstream log(sandbox.requestLog());
    std::string line;
    long vendor = 0;
    std::set<std::string> hosts;
    while (std::getline(log, line)) {
        ++figures.requests;
        if (line.rfind("vendor\t", 0) == 0) {
            ++vendor;
        } else {
            hosts.insert(line.substr(0, line.find('\t')));
        }
    }
    const double latency = latencyMs / 1000.0;
    const double handshake = connectLatencyMs / 1000.0 * (tls ? 2 : 1);
    figures.bound = vendor * (latency + handshake) + (figures.requests - vendor) * latency / kWorkers +
                    static_cast<double>(hosts.size()) * handshake;
    figures.ok = true;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

int journalComparison(int items, int latencyMs, int connectLatencyMs, int runs) {
    std::vector<double> walls[2];
    for (int run = 0; run < runs; ++run) {
        for (int v = 0; v < 2; ++v) {
            const bool journal = v == 0;
            const RunFigures f = copyRun(items, latencyMs, connectLatencyMs, false, journal);
            if (!f.ok) {
                return 1;
            }
            walls[v].push_back(f.wall);
            std::printf("journal %s: wall %.3f s, cpu %.2f ms per item\n", journal ? "on " : "off", f.wall,
                        f.cpu * 1000.0 / items);
            std::fflush(stdout);
        }
    }
    const double on = median(walls[0]);
    const double off = median(walls[1]);
    std::printf("items %d, latency %d ms, connect latency %d ms, %d runs each: median wall journal on %.3f s, off "
                "%.3f s, ratio on/off %.4f\n",
                items, latencyMs, connectLatencyMs, runs, on, off, off > 0 ? on / off : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 200;
    const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 20;
    const int connectLatencyMs = argc > 3 ? std::atoi(argv[3]) : 20;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    if (argc > 5 && std::string(argv[5]) == "journal") {
        return journalComparison(items, latencyMs, connectLatencyMs, runs);
    }

    const int variants[] = {0, connectLatencyMs, connectLatencyMs};
    const bool overTls[] = {false, false, true};
    const char* const names[] = {"", "", " over TLS"};
    std::vector<double> ratios[3];
    for (int run = 0; run < runs; ++run) {
        for (int v = 0; v < 3; ++v) {
            const RunFigures f = copyRun(items, latencyMs, variants[v], overTls[v]);
            if (!f.ok) {
                return 1;
            }
            ratios[v].push_back(f.wall / f.bound);
            std::printf("items %d, latency %d ms, connect latency %d ms%s: requests %ld (%.1f per item), connections "
                        "%ld; wall %.3f s, bound %.3f s, ratio %.3f; cpu %.2f ms per item\n",
                        items, latencyMs, variants[v], names[v], f.requests, static_cast<double>(f.requests) / items,
                        f.connections, f.wall, f.bound, f.wall / f.bound, f.cpu * 1000.0 / items);
            std::fflush(stdout);
        }
    }
    for (int v = 0; v < 3; ++v) {
        const auto [low, high] = std::minmax_element(ratios[v].begin(), ratios[v].end());
        std::printf("connect latency %d ms%s: median ratio %.3f over %d runs (range %.3f to %.3f)\n", variants[v],
                    names[v], median(ratios[v]), runs, *low, *high);
    }
    return 0;
}
