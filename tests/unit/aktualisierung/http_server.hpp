#pragma once

// A small HTTP/1.1 server on the loopback interface for the update tests.
// Each path answers as its route says: a status and body, a body cut short,
// or a connection that stalls after some bytes.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

struct Route {
    int status = 200;
    std::string body;
    // Closes the connection after this many body bytes (Content-Length
    // still announces the whole body).
    size_t cut_after = std::string::npos;
    // Stops sending after this many body bytes and keeps the connection
    // open until the server stops, or sends the rest once it resumes.
    size_t stall_after = std::string::npos;
};

struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    std::string url(const std::string& path) const;
    void route(const std::string& path, Route r);
    std::vector<Request> requests() const;
    int count(const std::string& path) const;
    // Lets every stalled answer, now and later, send the rest of its body.
    void resume();

private:
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    bool resumed_ = false;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
};

}  // namespace morvane::test
