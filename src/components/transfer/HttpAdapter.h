#pragma once

// DornHttpAdapter on libcurl. Files stream between disk and socket in small blocks; a
// download is written beside the target and renamed over it only when it is complete and
// the server answered 200, so a failed or cut download never leaves a partial file under
// the target's name (an older file there stays as it was).
//
// Server names: "https://host" selects TLS with certificate and host-name verification;
// a plain name (or "http://host") is plain HTTP. The port always comes separately.
//
// Status values (out status / out number): 0 on success; otherwise the server's HTTP
// status (300 to 599) when it refused, the libcurl error code (1 to 99) when no usable
// answer came (no connection, time-out, TLS failure, cut transfer), or one of the local
// codes below. Error texts name the server and the remote path, never a password or a
// request body.

#include "components/TransferComponents.h"

#include <QString>

namespace vexa {

// Credentials that every transfer to one server carries while the object lives: HTTP
// Basic for a Trellis member's upload into the member's own folder, or a given access
// token. Without one, transfers to the host's application server (ServerName and
// PortNumber of the host connection) carry the connection's AccessToken as
// "Authorization: Bearer"; any other server gets no credentials at all.
class ScopedHttpCredentials {
public:
    ScopedHttpCredentials(const QString& server, quint16 port, const QString& user, const QString& password);
    // A user's access token for the server, in place of the host connection's (tools).
    ScopedHttpCredentials(const QString& server, quint16 port, const QString& token);
    ~ScopedHttpCredentials();
    ScopedHttpCredentials(const ScopedHttpCredentials&) = delete;
    ScopedHttpCredentials& operator=(const ScopedHttpCredentials&) = delete;

private:
    quint64 m_id = 0;
};

class HttpAdapter final : public DornHttpAdapter {
public:
    static constexpr qint32 kBadServerName = 1000;
    static constexpr qint32 kLocalReadError = 1001;
    static constexpr qint32 kLocalWriteError = 1002;

    struct Timeouts {
        long connectSeconds = 20;
        // A transfer that moves fewer than lowSpeedBytes per second for lowSpeedSeconds
        // is given up; there is no limit on the length of a transfer that keeps moving.
        long lowSpeedSeconds = 60;
        long lowSpeedBytes = 1;
    };

    HttpAdapter();

    void setTimeouts(const Timeouts& timeouts) { m_timeouts = timeouts; }
    // A PEM file of the certificate authorities to trust in place of the system's (a
    // site's own authority; tests).
    void setCaBundle(const QString& path) { m_caBundle = path; }

    QString PostInfo(const QString& server, quint16 port, const QString& servicePath, const QString& request,
        qint32& outNumber, QString& outText) override;
    void UploadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third) override;
    void DownloadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third) override;
    bool CreateFolder(const QString& server, quint16 port, const QString& transferPath,
        const QString& remoteFolder, qint32& status, QString& errorText) override;

private:
    Timeouts m_timeouts;
    QString m_caBundle;
};

} // namespace vexa
