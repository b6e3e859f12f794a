#pragma once

// The server's HTTP layer on libmicrohttpd: an epoll event loop on a few threads carries
// every connection, so a connection that is slow or idle holds no thread. Route handlers
// run on worker threads beside it (the connection waits, suspended), so an export or a
// password hash never stalls the transfers. A request head must be complete within a
// deadline, connections per address and in all are limited (503 beyond), and a body
// streams into its route in the blocks the socket delivers.

#include "HttpError.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace vexa::server {

struct Request {
    std::string method;
    std::string path; // decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> params; // the decoded query parameters
    std::optional<uint64_t> contentLength;
    std::string peer; // the client's address
    // The user whose valid access token the request carries, when the server's identify
    // function found one (identified: it ran).
    std::optional<std::string> user;
    bool identified = false;
    // What a route's quick() found out about the request, for its head() to reuse.
    mutable std::shared_ptr<void> routeState;

    // The first header of that name (compared without case); empty when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    bool hasParam(const std::string& name) const { return params.count(name) > 0; }
    // HttpError 400 naming the parameter when it is missing.
    const std::string& param(const std::string& name) const;
};

struct Response {
    int status = 0; // 0: not answered yet
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // A file answer: bytes [offset, offset + length) of the open descriptor, which the
    // server closes when it is sent.
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;

    void setText(int httpStatus, const std::string& text);
    void setContent(int httpStatus, std::string content, std::string type);
    void setHeader(const std::string& name, const std::string& value);
    ~Response();
    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
};

// Receives a request body block by block on the event threads; finish() runs on a worker
// thread once the whole body is in. Errors are thrown as HttpError; a body that ends
// early destroys the sink without finish().
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void write(const char* data, size_t length) = 0;
    virtual void finish(const Request& request, Response& response) = 0;
};

// A route. head() runs on a worker thread once the request head is in: it answers at once
// by setting the response (the body, if any, is then not read), or returns the sink for
// the body. hashing: the request verifies a password, and goes to the threads kept for
// that, so that many logins cannot queue ahead of the transfers. quick: head() costs
// little for this request (no hashing, no reading of large files), so it runs on the event
// thread itself and spares the request two hand-offs between threads. An answer decided
// before or during the body (413, 507) goes out once the body is in: the rest of the body
// is read and dropped, up to Limits::discardBytes, then the connection ends.
struct Route {
    std::function<std::unique_ptr<BodySink>(const Request&, Response&)> head;
    std::function<bool(const Request&)> hashing;
    std::function<bool(const Request&)> quick;
    // The largest body the route takes: a longer declared Content-Length is answered 413
    // with the head, before any byte of the body is read.
    uint64_t bodyLimit = UINT64_MAX;
};

// A body sink that collects a small body and hands it to a function.
std::unique_ptr<BodySink> collectBody(
    size_t limit, std::function<void(const Request&, const std::string& body, Response&)> done);

class HttpServer {
public:
    struct Limits {
        std::chrono::milliseconds headDeadline{10000}; // the whole head of a request
        unsigned idleSeconds = 60; // no byte moving during a transfer
        // Room for every user under a crowd: one address, or one user's token, holds at
        // most a small part of the total; past `unauthenticated` connections in all only
        // requests with a valid token are served (the rest of the total is their reserve);
        // and past `halfOpen` request heads pending at once, the oldest heads pending for
        // over a second are ended.
        unsigned perAddress = 256; // open connections of one client address
        unsigned perUser = 256; // connections whose last request carried the user's token
        unsigned total = 2048; // open connections in all
        unsigned unauthenticated = 1536;
        unsigned halfOpen = 512;
        // Threads; 0: sized from the CPUs the process may use (vexa::usableCpus): an event
        // thread per CPU, as many workers (at least 4), and 2 for password checks (1 on
        // one CPU).
        unsigned eventThreads = 0;
        unsigned workerThreads = 0;
        unsigned hashingThreads = 0;
        // MHD's buffer per connection: the request head, the answer's head and the largest
        // receive block. MHD clears it after each request, so it stays small; an upload's
        // blocks are gathered into writes of 256 KiB by its own buffer.
        size_t connectionMemory = 32u << 10;
        // What is read and dropped of a refused body so that its client gets the answer.
        uint64_t discardBytes = 64u << 20;
    };

    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };

    // The log line for each finished request: method, path, status, bytes in, bytes out.
    using RequestLog = std::function<void(
        const std::string& method, const std::string& path, int status, uint64_t in, uint64_t out)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }
    void setTls(const Tls& tls) { m_tls = tls; }
    void setRequestLog(RequestLog log) { m_log = std::move(log); }
    // Tells the user of a request's access token (nullopt: none, or not valid); cheap, as
    // it runs on the event threads with each head.
    void setIdentify(std::function<std::optional<std::string>(const Request&)> identify)
    {
        m_identify = std::move(identify);
    }
    void addRoute(const std::string& method, const std::string& path, Route route);

    // Binds and starts serving; port 0 picks a free one. Returns the port; throws
    // std::runtime_error when the address cannot be bound or the TLS files do not load.
    int start(const std::string& address, int port);
    // Safe from any thread, and more than once.
    void stop();
    bool running() const { return m_running.load(); }

    struct Impl;

private:
    friend struct HttpServerCallbacks;
    Limits m_limits;
    std::optional<Tls> m_tls;
    RequestLog m_log;
    std::function<std::optional<std::string>(const Request&)> m_identify;
    std::map<std::pair<std::string, std::string>, Route> m_routes;
    std::mutex m_lifeMutex; // start() and stop()
    std::atomic<bool> m_running{false};
    MHD_Daemon* m_daemon = nullptr;
    int m_listener = -1;
    std::thread m_acceptor;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vexa::server
