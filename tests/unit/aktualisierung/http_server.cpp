/*
 * Runs an HTTP server on the loopback interface at a port the kernel picks. One acceptor thread
 * starts a worker thread per connection. Each worker reads the request head, records it, and
 * answers from the route table. The route table, the recorded requests, the worker list and the
 * resume flag share one mutex, and one condition variable wakes stalled answers on resume or
 * destruction. Each request copies its route when it arrives, so a later `route` call changes only
 * later answers.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace morvane::test {

HttpServer::HttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero so the kernel picks a free one, which getsockname then reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms poll timeout lets the loop see stop_ within that time instead of blocking
            // in accept.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            // A client that neither sends nor reads cannot hold a worker,
            // and with it the server's end, for longer than this.
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            std::lock_guard lock(mutex_);
            // Worker threads are kept, not detached, until the destructor joins them.
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        // Setting stop_ under the mutex means a worker cannot miss the notify between checking its
        // wait predicate and sleeping.
        stop_ = true;
    }
    stopped_.notify_all();
    // The acceptor is joined first, so workers_ no longer grows while the loop below joins it.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
}

std::vector<Request> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int HttpServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                          [&](const Request& r) { return r.path == path; }));
}

void HttpServer::resume() {
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
    }
    stopped_.notify_all();
}

namespace {
bool send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer give an error here instead of raising SIGPIPE.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
}  // namespace

void HttpServer::serve(int fd) {
    std::string head;
    char buf[4096];
    // Reading stops at the blank line, at 64 KiB, or on close or timeout. Any body bytes are
    // ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    Request req;
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        size_t next = head.find("\r\n", pos + 2);
        // An empty line ends the headers. A truncated head ends at its last complete line.
        if (next == std::string::npos || next == pos + 2) break;
        std::string line = head.substr(pos + 2, next - pos - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            size_t v = line.find_first_not_of(' ', colon + 1);
            // A repeated header name keeps its last value.
            req.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        pos = next;
    }
    Route route;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        if (auto it = routes_.find(req.path); it != routes_.end()) {
            route = it->second;
            found = true;
        }
    }
    if (!found) route = Route{404, "not found"};
    std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Length: " +
                        std::to_string(route.status == 204 ? 0 : route.body.size()) + "\r\nConnection: close\r\n\r\n";
    bool ok = send_all(fd, reply.data(), reply.size());
    // With a 100-byte body, no cut and stall_after 40, this sends 40 bytes and then waits.
    size_t n = std::min({route.body.size(), route.cut_after, route.stall_after});
    if (route.status == 204) n = 0;
    if (ok) ok = send_all(fd, route.body.data(), n);
    if (ok && route.stall_after != std::string::npos) {
        bool resumed = false;
        {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stop_ || resumed_; });
            // When woken by destruction rather than resume, the rest is never sent.
            resumed = !stop_;
        }
        const size_t rest = std::min(route.body.size(), route.cut_after);
        // In that example, resume sends min(100, npos) − 40 = 60 more bytes.
        if (resumed && rest > n) send_all(fd, route.body.data() + n, rest - n);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace morvane::test
