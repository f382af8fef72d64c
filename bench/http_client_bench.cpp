// HttpClient::Fetch against two bare libcurl loops on the same loopback server: an easy handle created and
// cleaned up per request (a new connection each time) and one handle per thread reused with its connection
// (the bound). The ratios are printed at the end.
//
// Apart from the network, a Fetch costs a hand-off to its request thread and back, and the preparation of
// the transfer; the parts are measured on their own too: a round trip to a request thread with a job that
// does nothing, and a transfer prepared afresh (reset) against one made and freed (what every Fetch did
// before its thread kept one).
//
// Over TLS, against the sandbox's TLS port, Fetch is set against one libcurl handle reused on one thread (its
// connection and TLS session kept): the bound for a client that verifies every peer.

#include "services/http_client.h"
#include "services/http_request_threads.h"
#include "support/raw_http_server.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using quillop::services::HttpClient;
using quillop::testing::RawHttpServer;
using quillop::testing::RawReply;

constexpr int kRequests = 2000;
constexpr int kThreads = 5;

RawHttpServer* server = nullptr;
std::atomic<long> failures{0};
// An item page on the sandbox's TLS port, and the file of the authority that signed its certificate.
std::string tlsUrl;
std::string tlsAuthority;

std::string bodyUrl() {
    return server->url("/item.htm?id=1");
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void check(const std::string& body) {
    if (body.size() != 20 * 1024) {
        ++failures;
    }
}

// Runs `requests` requests of the kind `Loop` on `threads` threads, spread evenly.
template <typename Loop> void spread(int threads, Loop loop) {
    if (threads == 1) {
        loop(kRequests);
        return;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&loop, threads] { loop(kRequests / threads); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void fetchLoop(int count) {
    const std::string url = bodyUrl();
    for (int i = 0; i < count; ++i) {
        check(HttpClient::Fetch(url));
    }
}

void freshHandleLoop(int count) {
    const std::string url = bodyUrl();
    for (int i = 0; i < count; ++i) {
        CURL* easy = curl_easy_init();
        std::string body;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        check(body);
    }
}

void reusedHandleLoop(int count) {
    const std::string url = bodyUrl();
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    for (int i = 0; i < count; ++i) {
        body.clear();
        curl_easy_perform(easy);
        check(body);
    }
    curl_easy_cleanup(easy);
}

void checkPage(const std::string& body) {
    if (body.find("itemId:") == std::string::npos) {
        ++failures;
    }
}

void fetchTlsLoop(int count) {
    for (int i = 0; i < count; ++i) {
        checkPage(HttpClient::Fetch(tlsUrl));
    }
}

void reusedTlsHandleLoop(int count) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, tlsUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, tlsAuthority.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    for (int i = 0; i < count; ++i) {
        body.clear();
        curl_easy_perform(easy);
        checkPage(body);
    }
    curl_easy_cleanup(easy);
}

// A round trip to a request thread: the job is handed over, and the caller waits for its end.
void handOffLoop(int count) {
    for (int i = 0; i < count; ++i) {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        quillop::services::httpdetail::startOnRequestThread("bench:0", [&](auto& thread) {
            thread.release(true);
            {
                std::lock_guard guard(mutex);
                finished = true;
            }
            done.notify_one();
        });
        std::unique_lock guard(mutex);
        done.wait(guard, [&] { return finished; });
    }
}

void transferMadeLoop(int count) {
    for (int i = 0; i < count; ++i) {
        quillop::services::httpdetail::Transfer transfer;
        transfer.prepare();
        benchmark::DoNotOptimize(transfer.easy());
    }
}

void transferPreparedLoop(int count) {
    quillop::services::httpdetail::Transfer transfer;
    for (int i = 0; i < count; ++i) {
        transfer.prepare();
        benchmark::DoNotOptimize(transfer.easy());
    }
}

using Loop = void (*)(int);

struct Kind {
    const char* name;
    Loop loop;
};

constexpr Kind kKinds[] = {
    {"Fetch", fetchLoop}, {"CurlFreshHandle", freshHandleLoop}, {"CurlReusedHandle", reusedHandleLoop}};
constexpr int kRounds = 5;

constexpr Kind kTlsKinds[] = {{"FetchTls", fetchTlsLoop}, {"CurlReusedHandleTls", reusedTlsHandleLoop}};

constexpr Kind kParts[] = {
    {"HandOff", handOffLoop}, {"TransferMadeAndFreed", transferMadeLoop}, {"TransferPrepared", transferPreparedLoop}};

// One benchmark per kind, thread count and round, registered round by round: the machine is shared, so the
// three kinds of one round run close together in time and the ratios are taken round by round.
void registerBenchmarks() {
    for (int round = 0; round < kRounds; ++round) {
        for (int threads : {1, kThreads}) {
            for (const Kind& kind : kKinds) {
                const std::string name =
                    std::string(kind.name) + "/threads:" + std::to_string(threads) + "/round:" + std::to_string(round);
                benchmark::RegisterBenchmark(name.c_str(),
                                             [loop = kind.loop, threads](benchmark::State& state) {
                                                 for (auto _ : state) {
                                                     spread(threads, loop);
                                                 }
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(1);
            }
        }
    }
    for (int round = 0; round < kRounds && !tlsUrl.empty(); ++round) {
        for (const Kind& kind : kTlsKinds) {
            const std::string name = std::string(kind.name) + "/threads:1/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [loop = kind.loop](benchmark::State& state) {
                                             for (auto _ : state) {
                                                 loop(kRequests);
                                             }
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    }
    for (const Kind& part : kParts) {
        benchmark::RegisterBenchmark(part.name,
                                     [loop = part.loop](benchmark::State& state) {
                                         for (auto _ : state) {
                                             loop(kRequests);
                                         }
                                         state.counters["us_per_call"] = benchmark::Counter(
                                             static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        for (int threads : {1, kThreads}) {
            std::vector<double> againstFresh;
            std::vector<double> againstReused;
            for (int round = 0; round < kRounds; ++round) {
                const std::string suffix = "/threads:" + std::to_string(threads) + "/round:" + std::to_string(round) +
                                           "/iterations:1/real_time";
                const double fetch = time("Fetch" + suffix);
                const double fresh = time("CurlFreshHandle" + suffix);
                const double reused = time("CurlReusedHandle" + suffix);
                if (fetch > 0 && fresh > 0 && reused > 0) {
                    againstFresh.push_back(fetch / fresh);
                    againstReused.push_back(fetch / reused);
                }
            }
            if (againstFresh.empty()) {
                continue;
            }
            std::printf("%d thread(s), %d fetches of 20 KB, median over %zu rounds: Fetch / fresh-handle loop = %.2f, "
                        "Fetch / reused-handle loop = %.2f\n",
                        threads, kRequests, againstFresh.size(), median(againstFresh), median(againstReused));
        }
        std::vector<double> overTls;
        for (int round = 0; round < kRounds; ++round) {
            const std::string suffix = "/threads:1/round:" + std::to_string(round) + "/iterations:1/real_time";
            const double fetch = time("FetchTls" + suffix);
            const double reused = time("CurlReusedHandleTls" + suffix);
            if (fetch > 0 && reused > 0) {
                overTls.push_back(fetch / reused);
            }
        }
        if (!overTls.empty()) {
            std::printf("1 thread, %d fetches of an item page over TLS, median over %zu rounds: Fetch / reused-handle "
                        "loop = %.2f\n",
                        kRequests, overTls.size(), median(overTls));
        }
    }

private:
    double time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const RawReply reply = RawReply::withBody(std::string(20 * 1024, 'b'));
    RawHttpServer localServer([&reply](const std::string&) { return reply; });
    server = &localServer;

    quillop::testing::TempDir dir;
    tlsAuthority = dir.file("authority.pem");
    quillop::testing::SandboxProcess sandbox({"--items", "1", "--tls-authority-file", tlsAuthority});
    if (sandbox.running()) {
        setenv("SSL_CERT_FILE", tlsAuthority.c_str(), 1);
        const std::string catalog = quillop::testing::loopbackRequest(sandbox.url("control", "/catalog")).body;
        const std::size_t line = catalog.find('\n') + 1;
        tlsUrl = sandbox.secureUrl("item", "/item.htm?id=" + catalog.substr(line, catalog.find('\t', line) - line));
    } else {
        std::fprintf(stderr, "no TLS figures: %s\n", sandbox.error().c_str());
    }

    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    if (failures != 0) {
        std::printf("%ld requests did not bring the whole body\n", failures.load());
    }
    benchmark::Shutdown();
    return failures == 0 ? 0 : 1;
}
