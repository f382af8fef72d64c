#pragma once

#include <string>

namespace quillop::sandbox {

// What one party answers to one request, before it goes on the wire. A redirect (301, 302) carries its target
// as its body; it goes out as the Location header.
struct Answer {
    int status = 200;
    std::string contentType = "text/html; charset=GBK";
    std::string body;
    // For the request log: the gateway's decoded app_key and its verdict.
    std::string appKey;
    std::string outcome;
};

// The marketplace's "not found" page (GBK HTML).
Answer notFound();

} // namespace quillop::sandbox
