/*
 * Plays a scripted HTTP server with one thread that accepts and one thread for each connection. A
 * connection thread cuts whole requests out of the byte stream, records each one, and sends the
 * handler's reply. One mutex guards the request list, the connection list and the counters, and a
 * condition variable wakes tests waiting on those counters. An eventfd included in every poll ends
 * the waits when the server is destroyed.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillop::testing {

namespace {

// Binds to port 0 so that the kernel picks a free port, then reads the choice back with
// getsockname. The socket is closed before the second throw, since the caller never gets it.
int listenOnLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The body length a request announces: the value of its last Content-Length line, 0 without one.
std::size_t announcedLength(const std::string& head) {
    std::size_t length = 0;
    std::size_t pos = head.find("\r\n");
    // The head ends with the CR LF of its last header line, so the loop stops there. For "POST /
    // HTTP/1.1", CR LF, "Content-Length: 5", CR LF, the first search finds 15, the header line
    // starts at 17 and ends at 34, and 34 + 2 equals the head's size of 36.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        static constexpr char kName[] = "content-length:";
        if (line.size() > sizeof kName - 1 && ::strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
            length = std::stoul(line.substr(sizeof kName - 1));
        }
        pos = end;
    }
    return length;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

RawReply RawReply::withBody(const std::string& body, const std::string& headerLines, const std::string& status) {
    RawReply reply;
    // The length counts bytes of the body as given. Header lines must bring their own CR LF,
    // because the next thing added is the blank line that ends the head.
    reply.bytes = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headerLines +
                  "\r\n" + body;
    return reply;
}

RawReply RawReply::untilClose(const std::string& body, const std::string& headerLines) {
    RawReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + headerLines + "\r\n" + body;
    reply.close = true;
    return reply;
}

RawReply RawReply::silence() {
    RawReply reply;
    reply.neverAnswer = true;
    return reply;
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = listenOnLoopback(port_);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because the accept loop polls both descriptors at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: wake every poll, join the accept thread so that no connection can be added,
// then join the connection threads, and close the descriptors only when nobody polls them.
RawHttpServer::~RawHttpServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    acceptThread_.join();
    std::list<Connection> remaining;
    {
        std::lock_guard guard(mutex_);
        // The threads are joined without the mutex, since each needs it to finish. Swapping a list
        // keeps its nodes in place, so the pointer each thread holds to its own entry stays valid.
        remaining.swap(connections_);
    }
    for (Connection& connection : remaining) {
        connection.thread.join();
    }
    ::close(listenFd_);
    ::close(stopFd_);
}

std::string RawHttpServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::string RawHttpServer::lastRequest() const {
    std::lock_guard guard(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

int RawHttpServer::acceptedConnections() const {
    std::lock_guard guard(mutex_);
    return accepted_;
}

bool RawHttpServer::waitForConnections(int count, std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [&] { return accepted_ >= count; });
}

bool RawHttpServer::waitForClientsToLeave(int count, std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [&] { return clientsLeft_ >= count; });
}

// The stop eventfd is written once and never read, so it stays readable and ends the wait of every
// thread. A stop wins even when fd has data too.
bool RawHttpServer::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 && (fds[1].revents & POLLIN) == 0;
    }
}

void RawHttpServer::acceptLoop() {
    while (waitReadable(listenFd_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::list<Connection> finished;
        {
            std::lock_guard guard(mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                // Taken before the splice, after which the iterator would walk the finished list
                // instead.
                auto next = std::next(it);
                if (it->done) {
                    finished.splice(finished.end(), connections_, it);
                }
                it = next;
            }
            ++accepted_;
            changed_.notify_all();
            // A list never moves its elements, so the thread can keep this address while other
            // connections come and go.
            Connection& connection = connections_.emplace_back();
            connection.thread = std::thread([this, fd, self = &connection] { serve(fd, self); });
        }
        for (Connection& done : finished) {
            done.thread.join();
        }
    }
}

bool RawHttpServer::receiveMore(int fd, std::string& buffer) {
    char chunk[16384];
    if (!waitReadable(fd)) {
        return false;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

bool RawHttpServer::readRequest(int fd, std::string& buffer, std::string& request) {
    std::size_t headEnd;
    // Searching the whole buffer again finds a blank line that was split between two receives.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receiveMore(fd, buffer)) {
            return false;
        }
    }
    // The extra 2 keeps the last header line's CR LF for announcedLength. With the head ending at
    // 34 and a body of 5, the total is 34 + 4 + 5 = 43 bytes.
    const std::size_t total = headEnd + 4 + announcedLength(buffer.substr(0, headEnd + 2));
    while (buffer.size() < total) {
        if (!receiveMore(fd, buffer)) {
            return false;
        }
    }
    request = buffer.substr(0, total);
    // Bytes past this request belong to the next one and stay for the next call.
    buffer.erase(0, total);
    return true;
}

void RawHttpServer::holdUntilClientLeaves(int fd) {
    char chunk[4096];
    while (waitReadable(fd)) {
        // Data sent meanwhile is thrown away. Only an end or error of the connection counts as a
        // client leaving; a server stop returns without counting.
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0) {
            std::lock_guard guard(mutex_);
            ++clientsLeft_;
            changed_.notify_all();
            return;
        }
    }
}

void RawHttpServer::serve(int fd, Connection* self) {
    std::string buffer;
    std::string request;
    while (readRequest(fd, buffer, request)) {
        {
            // Recorded before the handler runs, so a request that is never answered is still
            // listed. The lock is released first, so a handler may itself call requests().
            std::lock_guard guard(mutex_);
            requests_.push_back(request);
        }
        const RawReply reply = handler_(request);
        if (reply.neverAnswer) {
            holdUntilClientLeaves(fd);
            break;
        }
        if (!sendAll(fd, reply.bytes) || reply.close) {
            break;
        }
    }
    ::close(fd);
    std::lock_guard guard(mutex_);
    // Set last and under the mutex: once the accept loop sees it, it joins this thread and drops
    // the entry.
    self->done = true;
}

// Takes a port from the kernel and closes the listener, which leaves the port without one. Nothing
// reserves it afterwards.
int unusedLoopbackPort() {
    int port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

} // namespace quillop::testing
