#pragma once

// Tells the parties apart by host and hands each request to the one it addresses; the control host serves
// the request log, the catalog and run-time failure settings.

#include "answer.h"
#include "catalog.h"
#include "credentials.h"
#include "gateway.h"
#include "request_log.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::sandbox {

class Router {
public:
    // `credentialsDocument`: the bytes the vendor service serves as its credentials list.
    Router(const Catalog& catalog, const std::vector<SandboxCredential>& credentials, std::string credentialsDocument);

    // `target` as received; `decodedPath` its path with %XX decoded. Logs every request but the control
    // host's own.
    Answer handle(std::string_view hostHeader, std::string_view method, std::string_view target,
                  std::string_view decodedPath);

    Gateway& gateway() { return gateway_; }

    // Without a vendor service the credentials document is not found; its other pages stay.
    void withoutCredentialsDocument() { servesCredentialsDocument_ = false; }

    // What GET /connections on the control host reports: the connections accepted so far.
    void setConnectionCount(std::function<std::uint64_t()> count) { connectionCount_ = std::move(count); }

private:
    Answer route(const std::string& host, std::string_view method, std::string_view target,
                 std::string_view decodedPath);
    Answer shortLink(std::string_view decodedPath) const;
    Answer control(std::string_view method, std::string_view target, std::string_view decodedPath);

    const Catalog& catalog_;
    std::string credentialsDocument_;
    bool servesCredentialsDocument_ = true;
    Gateway gateway_;
    RequestLog log_;
    std::function<std::uint64_t()> connectionCount_;
};

} // namespace quillop::sandbox
