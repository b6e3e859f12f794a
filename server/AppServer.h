#pragma once

// The reference application server: one data folder, served over HTTP (libmicrohttpd,
// see HttpServer). The file-transfer and export services are built in; a further route
// module adds its routes through http() before the server is bound.

#include "AccessTokens.h"
#include "ExportOwners.h"
#include "HttpServer.h"
#include "LoginThrottle.h"
#include "ServerPaths.h"

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vexa::server {

class AppServer {
public:
    // One log line per request, without the line break.
    using LogSink = std::function<void(const std::string& line)>;

    struct Tls {
        std::string certificateFile; // PEM
        std::string keyFile; // PEM
    };

    // Throws std::runtime_error when dataDir is not a folder or the TLS files do not load.
    explicit AppServer(const std::filesystem::path& dataDir, const Tls* tls = nullptr);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    HttpServer& http() { return m_http; }
    const std::filesystem::path& dataDir() const { return m_dataDir; }
    // The only folder the file-transfer service reads and writes: "files/" of the data
    // folder, so the server's own store, and whatever credentials a module keeps in the data
    // folder, can never be downloaded or overwritten through it.
    std::filesystem::path transferRoot() const { return m_dataDir / "files"; }
    // The same folder resolved once, for resolving the paths clients name.
    const TransferRoot& transfer() const { return *m_transfer; }

    // The users' access tokens and the owners of the export folders.
    AccessTokens& tokens() { return *m_tokens; }
    ExportOwners& owners() { return *m_owners; }
    // The back-off of the Trellis members' password log-ins.
    LoginThrottle& loginThrottle() { return m_loginThrottle; }

    // Default (no sink, or an empty one): one line to stdout, written whole. The server
    // serialises the calls of a sink set here.
    void setLogSink(LogSink sink);

    // Limits of the connections and requests; before bind().
    void setLimits(const HttpServer::Limits& limits) { m_http.setLimits(limits); }

    // Binds the address and starts serving; port 0 picks a free port. Returns the bound
    // port; throws std::runtime_error when the address cannot be bound.
    int bind(const std::string& address, int port);
    int port() const { return m_port; }
    const std::string& address() const { return m_address; }

    // Waits until stop(); call after bind().
    void run();
    // Serving runs on threads of its own from bind() on; kept for callers that start the
    // server apart from binding it.
    void start() { }
    void stop();

private:
    // stamped: the line (starting with a blank) follows the local time.
    void log(const std::string& line, bool stamped = false);

    std::filesystem::path m_dataDir;
    std::unique_ptr<TransferRoot> m_transfer;
    std::unique_ptr<AccessTokens> m_tokens;
    std::unique_ptr<ExportOwners> m_owners;
    LoginThrottle m_loginThrottle;
    HttpServer m_http;
    std::string m_address;
    int m_port = 0;
    std::mutex m_runMutex;
    std::condition_variable m_stopped;
    bool m_stopRequested = false;
    const std::string& stamp(); // under m_logMutex
    std::mutex m_logMutex;
    LogSink m_logSink;
    std::time_t m_stampSecond = 0;
    std::string m_stamp;
};

} // namespace vexa::server
