#pragma once

// The known_hosts file read the way OpenSSH reads it, for one server. libssh2 gives up on a
// whole file at its first line it cannot parse and knows no "@revoked" marker, so the SFTP
// client hands it only the lines that apply, rewritten under the name libssh2 looks up.

#include <QByteArray>
#include <QList>
#include <QString>

namespace vexa::transfer {

struct KnownHostsForServer {
    // known_hosts lines ("NAME TYPE KEY") of the keys OpenSSH would accept for the server,
    // under its lookup name; only key types libssh2 reads.
    QByteArray lines;
    // Key blobs marked "@revoked" for the server: refused whatever other lines say.
    QList<QByteArray> revoked;
    // Numbers (from 1) of the lines that cannot be read; they were skipped.
    QList<int> badLines;
    // Why the file cannot be used at all (not a regular file, too large, unreadable);
    // empty when it can, or does not exist.
    QString problem;
};

// Larger files are refused rather than read.
inline constexpr qint64 kMaxKnownHostsBytes = qint64(64) << 20;

// The name OpenSSH looks a server up under: "host" on port 22, else "[host]:port".
QString knownHostsName(const QString& host, int port);

// The lines of the file at path that concern the server (plain, wildcard, negated and
// hashed "|1|" host patterns; CRLF line ends accepted).
KnownHostsForServer readKnownHosts(const QString& path, const QString& host, int port);

} // namespace vexa::transfer
