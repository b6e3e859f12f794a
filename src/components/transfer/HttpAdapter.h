#pragma once

// DornHttpAdapter on libcurl. Files stream between disk and socket in small blocks; a
// download is written beside the target (".NAME.RANDOM.vexa-part") and renamed over it
// only when it is complete and verified, so a failed or cut download never leaves a
// partial file under the target's name (an older file there stays as it was).
//
// What arrived is checked before a transfer counts as done. A download must be a 200
// answer that announces its length (or ends its chunked body properly) and delivers
// exactly that; when the server sends "Repr-Digest: sha-256=:...:" (the reference server
// always does) the SHA-256 of the bytes received must match it. An upload's answer may
// state the stored length ("Vexa-Stored-Length") and digest ("Repr-Digest"), and both must
// match what was sent. An upload goes chunked with its SHA-256 in a trailer; a server that
// refuses that (411, 417) gets it once more with a Content-Length and the SHA-256 in a
// Content-Digest header. A server that answers before it has read the whole body is told
// with its status. A service answer (PostInfo) that ends with the connection and no
// length (HTTP/1.0, "Connection: close") is whole when its head came whole and it parses;
// one reset or closed inside its declared length is cut (kAnswerCut), never an empty
// success.
// A refusal (3xx to 5xx) is returned as the answer whatever its type, with its status in
// the out number, so the caller can read the service's reason.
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
#include "components/transfer/TransferLimits.h"

#include <QString>

#include <memory>
#include <mutex>

namespace vexa {

// The host connection's application server (ServerName, PortNumber) and the access token
// (AccessToken) that transfers to it carry.
struct HostAccessToken {
    // Room for a signed token of another server.
    static constexpr qsizetype kMaxBytes = 8 * 1024;

    QString server;
    quint16 port = 0;
    QByteArray token; // empty when none is given or it is malformed
    // Given, but not up to kMaxBytes of visible ASCII without blanks: nothing is sent
    // with it, and the transfer fails with malformedText().
    bool malformed = false;

    bool given() const { return !token.isEmpty() || malformed; }

    // From the host connection (Connection.xml); nothing when there is none.
    static HostAccessToken read();
    static bool isWellFormed(const QString& token);
    // What the user is told of a malformed token.
    static QString malformedText();
};

// Credentials that every transfer to one server carries while the object lives: HTTP
// Basic for a Trellis member's upload into the member's own folder, or a given access
// token. Without one, transfers to the host's application server (ServerName and
// PortNumber of the host connection) carry the connection's AccessToken as
// "Authorization: Bearer" (read once per adapter); any other server gets no credentials
// at all.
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
    // The answer arrived but does not prove the transfer: no length, a wrong length, a
    // digest that does not match.
    static constexpr qint32 kNotVerified = 1003;
    // A service answer began (its status arrived) but its body was cut off.
    static constexpr qint32 kAnswerCut = 1004;
    // The host connection's access token is malformed; nothing was sent.
    static constexpr qint32 kMalformedToken = 1005;

    struct Timeouts {
        long connectSeconds = transfer::limits().connectSeconds;
        // A transfer that moves fewer than lowSpeedBytes per second for lowSpeedSeconds
        // is given up; there is no limit on the length of a transfer that keeps moving.
        long lowSpeedSeconds = transfer::limits().lowSpeedSeconds;
        long lowSpeedBytes = transfer::limits().lowSpeedBytes;
    };

    HttpAdapter();
    ~HttpAdapter() override;
    HttpAdapter(const HttpAdapter&) = delete;
    HttpAdapter& operator=(const HttpAdapter&) = delete;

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
    struct ConnectionCache;

    // Read at the first transfer and kept for the adapter's life, not read for every file.
    const HostAccessToken& hostAccess();

    Timeouts m_timeouts;
    QString m_caBundle;
    // The connections of this adapter's transfers stay open for its next ones, so the
    // downloads of a build go over one kept-alive connection.
    std::unique_ptr<ConnectionCache> m_connections;
    std::once_flag m_hostOnce;
    HostAccessToken m_host;
};

} // namespace vexa
