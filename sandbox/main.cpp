// quillop-sandbox: the vendor service and the marketplace on one loopback port, for the demo, the tests and
// the benchmarks.

#include "catalog.h"
#include "credentials.h"
#include "hosts.h"
#include "router.h"
#include "sandbox_options.h"
#include "services/file_io.h"
#include "services/text.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace quillop::sandbox;

namespace {

// Answers run on a pool big enough for five copy workers and five crawler threads at once, with latency.
constexpr std::size_t answerThreads = 32;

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

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(answerThreads); };
    const int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                        : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port <= 0) {
        std::cerr << "quillop-sandbox: cannot listen on 127.0.0.1:" << options->port << "\n";
        return 1;
    }

    const Catalog catalog({options->seed, options->items, options->shops, options->pageSize, port});
    Router router(catalog, credentials, document);
    for (const auto& [key, rule] : options->failures) {
        router.gateway().setFailure(key, rule);
    }
    if (!options->listFile.empty() && !quillop::services::writeFileAtomically(
                                          quillop::services::utf8ToGbk(options->listFile), catalog.listFileText())) {
        std::cerr << "quillop-sandbox: cannot write " << options->listFile << "\n";
        return 1;
    }

    const auto latency = std::chrono::milliseconds(options->latencyMs);
    server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        const std::string host = request.get_header_value("Host");
        Answer answer = router.handle(host, request.method, request.target, request.path);
        // The control host is the tests' side channel; only the parties played are slowed down.
        if (latency.count() > 0 && !hostNameOf(host).empty() && hostNameOf(host) != "control") {
            std::this_thread::sleep_for(latency);
        }
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType);
        return httplib::Server::HandlerResponse::Handled;
    });

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> listenEnded{false};
    std::thread([&server, &stopRequested, &listenEnded, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopRequested = true;
        // A signal may come before the accept loop runs; stop() only acts on a running server.
        while (!listenEnded && !server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.stop();
    }).detach();

    std::cerr << "quillop-sandbox: " << catalog.items().size() << " items in " << catalog.shops().size()
              << " shops, seed " << options->seed << "; vendor service http://vendor.localhost:" << port
              << "/qzmv_api/, gateway gw.localhost:" << port << ", control http://control.localhost:" << port << "/\n";
    std::cout << "listening on 127.0.0.1:" << port << std::endl;

    const bool listened = server.listen_after_bind();
    listenEnded = true;
    return listened || stopRequested ? 0 : 1;
}
