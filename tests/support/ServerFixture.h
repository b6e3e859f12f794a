#pragma once

// The reference server in-process for tests: vexa-appserver's routes on 127.0.0.1 and a
// free port, serving a temporary copy of a data folder, with the host's connection
// (zididara2.IConnect) naming that server, a user and the access token issued to that user
// while the fixture lives.

#include "AppServer.h"
#include "components/Registry.h"
#include "support/TestUtil.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace vexa::test {

// Registers a zididara2.IConnect whose ConfigDetails name server, port and (when given) the
// user's access token, and whose ConnectionDetails name the user (cell (1,0)) and project
// (cell (1,2)).
class ScopedHostConnection {
public:
    ScopedHostConnection(const QString& server, quint16 port, const QString& user = QStringLiteral("alice"),
        const QString& project = QStringLiteral("P-100"), const QString& token = {});

private:
    ScopedComponent m_component;
};

class ServerFixture {
public:
    struct Options {
        QString dataDir = dataFile(QStringLiteral("server")); // copied, never served in place
        QString user = QStringLiteral("alice");
        const server::AppServer::Tls* tls = nullptr;
        bool registerConnection = true;
        std::optional<server::HttpServer::Limits> limits; // the server's own when unset

        // A server that ends a connection whose next request head is not in after this.
        static Options withHeadDeadline(std::chrono::milliseconds deadline)
        {
            Options options;
            server::HttpServer::Limits limits;
            limits.headDeadline = deadline;
            options.limits = limits;
            return options;
        }
    };

    ServerFixture();
    explicit ServerFixture(const Options& options);
    ~ServerFixture();
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    server::AppServer& server() { return *m_server; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    // The access token issued to Options::user, as the host connection carries it.
    const QString& token() const { return m_token; }
    // Issues a further token (another user's, say).
    QString issueToken(const QString& user);
    // Paths in the served copy: the data folder and the file-transfer root ("files/").
    QString dataPath(const QString& relative = {}) const;
    QString transferPath(const QString& relative = {}) const;
    // The server's log lines so far.
    QStringList log() const;

    // Stops the server and starts a new one on the same data folder and port.
    void restart();

private:
    void start(int port);

    Options m_options;
    TempDir m_dir;
    QString m_data;
    std::unique_ptr<server::AppServer> m_server;
    quint16 m_port = 0;
    QString m_token;
    std::unique_ptr<ScopedHostConnection> m_connection;
    mutable std::mutex m_logMutex;
    QStringList m_log;
};

} // namespace vexa::test
