#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It keeps the raw bytes of every request it
// receives and answers each with whatever bytes the handler returns, so that the exact request on the wire
// can be checked and any kind of reply (broken ones included) can be played.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillop::testing {

struct RawReply {
    std::string bytes;        // sent as they are
    bool close = false;       // close the connection once they are sent
    bool neverAnswer = false; // send nothing and hold the connection until the client goes away

    // "HTTP/1.1 <status>" with Content-Length, the given header lines (each ending in CR LF) and the body.
    static RawReply withBody(const std::string& body, const std::string& headerLines = "",
                             const std::string& status = "200 OK");
    // A reply whose body ends when the connection closes (no Content-Length).
    static RawReply untilClose(const std::string& body, const std::string& headerLines = "");
    static RawReply silence();
};

class RawHttpServer {
public:
    // Receives one whole request (header block and body) and says what to send back. Called on the
    // connection's own thread, so it must be safe to call from several threads at once.
    using Handler = std::function<RawReply(const std::string& request)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target`.
    std::string url(const std::string& target = "/") const;

    // The raw requests received so far, in the order they were complete.
    std::vector<std::string> requests() const;
    std::string lastRequest() const;
    // The connections accepted so far.
    int acceptedConnections() const;
    // Waits until `count` connections were accepted in all; for a client that never gets an answer.
    bool waitForConnections(int count, std::chrono::milliseconds limit);
    // Waits until `count` held connections (those answered with silence) were closed by their client.
    bool waitForClientsToLeave(int count, std::chrono::milliseconds limit);

private:
    struct Connection {
        std::thread thread;
        bool done = false;
    };

    void acceptLoop();
    void serve(int fd, Connection* self);
    // Reads one request from `fd` into `request`, keeping what follows it in `buffer`. False at the end of the
    // connection or when the server stops.
    bool readRequest(int fd, std::string& buffer, std::string& request);
    // Appends what `fd` has to `buffer`; false at the end of the connection or when the server stops.
    bool receiveMore(int fd, std::string& buffer);
    // Waits until `fd` is readable; false when the server stops first.
    bool waitReadable(int fd);
    void holdUntilClientLeaves(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::list<Connection> connections_;
    int clientsLeft_ = 0;
    int accepted_ = 0;
};

// A loopback port on which nothing listens (a connection to it is refused).
int unusedLoopbackPort();

// The request profile's fixed header lines, as a captured request carries them.
inline const std::string kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
inline const std::string kAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                                   "application/x-shockwave-flash, application/vnd.ms-excel, "
                                   "application/vnd.ms-powerpoint, application/msword, */*";

inline std::string requestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// The header lines of a raw request, in order, without the request line.
inline std::vector<std::string> headerLines(const std::string& request) {
    std::vector<std::string> lines;
    std::size_t pos = request.find("\r\n") + 2;
    while (true) {
        const std::size_t end = request.find("\r\n", pos);
        if (end == std::string::npos || end == pos) {
            return lines;
        }
        lines.push_back(request.substr(pos, end - pos));
        pos = end + 2;
    }
}

} // namespace quillop::testing
