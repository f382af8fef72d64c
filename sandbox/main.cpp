// quillop-sandbox: the vendor service and the marketplace on one loopback port, for the demo, the tests and
// the benchmarks.

#include "catalog.h"
#include "credentials.h"
#include "hosts.h"
#include "router.h"
#include "sandbox_options.h"
#include "services/file_io.h"
#include "services/text.h"
#include "tls.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <httplib.h>
#include <iostream>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

using namespace quillop::sandbox;

namespace {

// Each connection holds a thread of the pool for as long as it is kept alive: enough for the kept connections
// of five copy workers and five crawler threads to every host they talk to.
constexpr std::size_t answerThreads = 128;
// Kept-alive connections are never closed by the server within a run: no limit on the requests one carries
// that a run could reach, and an idle time-out longer than the one the client closes its own idle ones after.
constexpr std::size_t keepAliveRequests = 1000000;
constexpr time_t keepAliveSeconds = 120;

// Set while the pool thread serves a connection whose first answer is still to come.
thread_local bool firstAnswerPending = false;

// The server's pool, counting the connections it is handed (one task per accepted connection).
class CountingPool : public httplib::TaskQueue {
public:
    explicit CountingPool(std::atomic<std::uint64_t>& accepted) : pool_(answerThreads), accepted_(accepted) {}

    void enqueue(std::function<void()> fn) override {
        ++accepted_;
        pool_.enqueue([fn = std::move(fn)] {
            firstAnswerPending = true;
            fn();
            firstAnswerPending = false;
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<std::uint64_t>& accepted_;
};

// Kept-alive connections would hold the pool's threads (and the end of the process) until their idle
// time-out: once the server stops accepting, every connection still open on `port` is shut down.
void cutOpenConnections(int port) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (fd > 2 && fd != dirfd(fds) && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(fds);
}

bool loadCredentials(const SandboxOptions& options, std::vector<SandboxCredential>& credentials,
                     std::string& document) {
    std::string error;
    credentials =
        options.credentialsFile.empty() ? demoCredentials() : readCredentialsFile(options.credentialsFile, error);
    if (!error.empty()) {
        std::cerr << "quillop-sandbox: " << error << "\n";
        return false;
    }
    if (options.credentialsDocumentFile.empty()) {
        document = credentialsDocument(credentials);
    } else if (!quillop::services::readWholeFile(quillop::services::utf8ToGbk(options.credentialsDocumentFile),
                                                 document)) {
        std::cerr << "quillop-sandbox: cannot read " << options.credentialsDocumentFile << "\n";
        return false;
    }
    return true;
}

void configureServer(httplib::Server& server, std::atomic<std::uint64_t>& accepted) {
    server.new_task_queue = [&accepted] { return new CountingPool(accepted); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(keepAliveRequests);
    server.set_keep_alive_timeout(keepAliveSeconds);
}

// The port `server` listens on, or -1.
int bindServer(httplib::Server& server, int port) {
    return port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
}

// Every name a client may reach the sandbox by, for its certificate.
std::vector<std::string> certificateHostNames(int shops) {
    std::vector<std::string> names{"localhost"};
    for (std::string_view name : {vendorHost, gatewayHost, itemPageHost, mallItemPageHost, pictureHost,
                                  otherPictureHost, shortLinkHost, controlHost}) {
        names.push_back(std::string(name) + ".localhost");
    }
    for (int shop = 1; shop <= shops; ++shop) {
        names.push_back(shopHostName(shop) + ".localhost");
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "quillop-sandbox: " << error << "\n\n" << usageText();
        return 2;
    }
    if (options->help) {
        std::cout << usageText();
        return 0;
    }
    if (options->version) {
        std::cout << versionText();
        return 0;
    }
    std::vector<SandboxCredential> credentials;
    std::string document;
    if (!loadCredentials(*options, credentials, document)) {
        return 1;
    }

    // Signals are taken by one thread of ours; every thread started later inherits the mask.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::atomic<std::uint64_t> accepted{0};
    httplib::Server server;
    configureServer(server, accepted);
    const int port = bindServer(server, options->port);
    if (port <= 0) {
        std::cerr << "quillop-sandbox: cannot listen on 127.0.0.1:" << options->port << "\n";
        return 1;
    }

    const bool tls = !options->tlsAuthorityFile.empty();
    std::unique_ptr<httplib::SSLServer> tlsServer;
    int tlsPort = -1;
    if (tls) {
        const TlsIdentity identity = makeTlsIdentity(certificateHostNames(options->shops), options->tlsFault);
        const std::string pem = authorityPem(identity);
        if (pem.empty() ||
            !quillop::services::writeFileAtomically(quillop::services::utf8ToGbk(options->tlsAuthorityFile), pem)) {
            std::cerr << "quillop-sandbox: cannot make or write the test authority " << options->tlsAuthorityFile
                      << "\n";
            return 1;
        }
        tlsServer = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
        if (!tlsServer->is_valid()) {
            std::cerr << "quillop-sandbox: cannot set up TLS\n";
            return 1;
        }
        configureServer(*tlsServer, accepted);
        tlsPort = bindServer(*tlsServer, options->tlsPort);
        if (tlsPort <= 0) {
            std::cerr << "quillop-sandbox: cannot listen on 127.0.0.1:" << options->tlsPort << "\n";
            return 1;
        }
    }

    CatalogSettings catalogSettings{options->seed, options->items, options->shops, options->pageSize, port};
    if (options->httpsOnly) {
        catalogSettings.port = tlsPort;
        catalogSettings.scheme = "https://";
    }
    const Catalog catalog(catalogSettings);
    Router router(catalog, credentials, document);
    if (options->withoutVendorService) {
        router.withoutCredentialsDocument();
    }
    router.setConnectionCount([&accepted] { return accepted.load(); });
    for (const auto& [key, rule] : options->failures) {
        router.gateway().setFailure(key, rule);
    }
    if (!options->listFile.empty() && !quillop::services::writeFileAtomically(
                                          quillop::services::utf8ToGbk(options->listFile), catalog.listFileText())) {
        std::cerr << "quillop-sandbox: cannot write " << options->listFile << "\n";
        return 1;
    }

    const auto latency = std::chrono::milliseconds(options->latencyMs);
    const auto connectLatency = std::chrono::milliseconds(options->connectLatencyMs);
    // `handshakes`: the round trips a new connection costs before its first request (TCP, then TLS).
    const auto answerWith = [&](int handshakes, bool toTls) {
        return [&, handshakes, toTls](const httplib::Request& request, httplib::Response& response) {
            const std::string host = request.get_header_value("Host");
            // The control host is the tests' side channel; only the parties played are slowed down. A new
            // connection's first answer also waits for the handshakes a real network would have taken.
            const bool played = !hostNameOf(host).empty() && hostNameOf(host) != "control";
            // A plain request to a played party only learns where the TLS port is; the rest are answered (and
            // logged) before the wait, as a server that is far away would have done.
            Answer answer;
            if (played && toTls) {
                answer.status = 301;
                answer.body = "https://" + hostNameOf(host) + ".localhost:" + std::to_string(tlsPort) + request.target;
            } else {
                answer = router.handle(host, request.method, request.target, request.path);
            }
            const auto delay =
                latency + (firstAnswerPending ? connectLatency * handshakes : std::chrono::milliseconds(0));
            firstAnswerPending = false;
            if (played && delay.count() > 0) {
                std::this_thread::sleep_for(delay);
            }
            response.status = answer.status;
            if (answer.status == 301 || answer.status == 302) {
                response.set_header("Location", answer.body);
            }
            response.set_content(answer.body, answer.contentType);
            return httplib::Server::HandlerResponse::Handled;
        };
    };
    server.set_pre_routing_handler(answerWith(1, options->httpsOnly));
    if (tlsServer) {
        tlsServer->set_pre_routing_handler(answerWith(2, false));
    }

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> listenEnded{false};
    std::atomic<bool> tlsListenEnded{!tlsServer};
    std::thread([&, stopSignals, port] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopRequested = true;
        // A signal may come before the accept loop runs; stop() only acts on a running server.
        while ((!listenEnded && !server.is_running()) || (!tlsListenEnded && !tlsServer->is_running())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.stop();
        cutOpenConnections(port);
        if (tlsServer) {
            tlsServer->stop();
            cutOpenConnections(tlsPort);
        }
    }).detach();
    std::thread tlsListener;
    if (tlsServer) {
        tlsListener = std::thread([&] {
            tlsServer->listen_after_bind();
            tlsListenEnded = true;
        });
    }

    std::cerr << "quillop-sandbox: " << catalog.items().size() << " items in " << catalog.shops().size()
              << " shops, seed " << options->seed << "; vendor service http://vendor.localhost:" << port
              << "/qzmv_api/, gateway gw.localhost:" << port << ", control http://control.localhost:" << port << "/\n";
    if (tlsServer) {
        std::cout << "listening on 127.0.0.1:" << port << ", tls 127.0.0.1:" << tlsPort << std::endl;
    } else {
        std::cout << "listening on 127.0.0.1:" << port << std::endl;
    }

    const bool listened = server.listen_after_bind();
    listenEnded = true;
    if (tlsListener.joinable()) {
        if (!stopRequested) {
            tlsServer->stop();
        }
        tlsListener.join();
    }
    return listened || stopRequested ? 0 : 1;
}
