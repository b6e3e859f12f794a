#include "components/transfer/KnownHosts.h"
#include "foundation/ProcessState.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QStringList>

#include <optional>

namespace vexa::transfer {

using namespace Qt::StringLiterals;

namespace {

// The text of a resource key, or the English one while no resource file is loaded.
QString message(const char* key, const QString& english)
{
    return resTextOr(QString::fromLatin1(key), english);
}

// The key types libssh2 reads from a known_hosts file; other valid lines (security keys,
// certificates) do not apply to it and are left out, not counted as unreadable.
bool libssh2Reads(const QByteArray& type)
{
    return type == "ssh-ed25519" || type == "ssh-rsa" || type == "ssh-dss" || type == "ecdsa-sha2-nistp256"
        || type == "ecdsa-sha2-nistp384" || type == "ecdsa-sha2-nistp521";
}

// libssh2 reads each line into a buffer of about 4 KiB.
constexpr qsizetype kMaxLibssh2Line = 4000;

// OpenSSH's wildcards: "*" any run of characters, "?" any one.
bool wildcardMatch(QByteArrayView pattern, QByteArrayView text)
{
    if (pattern.isEmpty())
        return text.isEmpty();
    if (pattern.front() == '*') {
        for (qsizetype skip = 0; skip <= text.size(); ++skip)
            if (wildcardMatch(pattern.sliced(1), text.sliced(skip)))
                return true;
        return false;
    }
    if (text.isEmpty())
        return false;
    if (pattern.front() != '?' && pattern.front() != text.front())
        return false;
    return wildcardMatch(pattern.sliced(1), text.sliced(1));
}

enum class Match { No, Yes, Bad };

// "|1|SALT|HASH": the HMAC-SHA1 of the name under the salt.
Match hashedMatch(const QByteArray& pattern, const QByteArray& name)
{
    const QList<QByteArray> parts = pattern.mid(3).split('|');
    if (parts.size() != 2)
        return Match::Bad;
    const auto salt = QByteArray::fromBase64Encoding(parts[0], QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[1], QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.size() != 20 || hash.decoded.size() != 20)
        return Match::Bad;
    const QByteArray mac = QMessageAuthenticationCode::hash(name, salt.decoded, QCryptographicHash::Sha1);
    return mac == hash.decoded ? Match::Yes : Match::No;
}

// A comma-separated pattern list matches when one pattern does and no negated one does.
Match patternsMatch(const QByteArray& patterns, const QByteArray& name)
{
    if (patterns.startsWith("|1|"))
        return hashedMatch(patterns, name);
    bool matched = false;
    for (const QByteArray& raw : patterns.split(',')) {
        if (raw.isEmpty())
            return Match::Bad;
        const bool negated = raw.startsWith('!');
        const QByteArray pattern = (negated ? raw.mid(1) : raw).toLower();
        if (wildcardMatch(pattern, name)) {
            if (negated)
                return Match::No;
            matched = true;
        }
    }
    return matched ? Match::Yes : Match::No;
}

// The key blob of a "TYPE BASE64" pair, when the blob is one of that type.
std::optional<QByteArray> keyBlob(const QByteArray& type, const QByteArray& base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 4)
        return std::nullopt;
    const QByteArray& blob = decoded.decoded;
    const quint32 length = (quint32(quint8(blob[0])) << 24) | (quint32(quint8(blob[1])) << 16)
        | (quint32(quint8(blob[2])) << 8) | quint32(quint8(blob[3]));
    if (length > quint32(blob.size() - 4) || blob.mid(4, length) != type)
        return std::nullopt;
    return blob;
}

} // namespace

QString knownHostsName(const QString& host, int port)
{
    return port == 22 ? host : u"[%1]:%2"_s.arg(host).arg(port);
}

KnownHostsForServer readKnownHosts(const QString& path, const QString& host, int port)
{
    KnownHostsForServer result;
    const QFileInfo info(path);
    if (!info.exists())
        return result;
    // A device or a pipe (VEXA_KNOWN_HOSTS=/dev/zero) would be read for ever.
    if (!info.isFile()) {
        result.problem = message("MSG_KNOWN_HOSTS_NOT_A_FILE", u"it is not a regular file"_s);
        return result;
    }
    if (info.size() > kMaxKnownHostsBytes) {
        result.problem = message("MSG_KNOWN_HOSTS_TOO_LARGE", u"it is larger than %1 MiB"_s)
                             .arg(kMaxKnownHostsBytes >> 20);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = file.errorString();
        return result;
    }
    const QByteArray content = file.read(kMaxKnownHostsBytes + 1);
    if (content.size() > kMaxKnownHostsBytes) {
        result.problem = message("MSG_KNOWN_HOSTS_TOO_LARGE", u"it is larger than %1 MiB"_s)
                             .arg(kMaxKnownHostsBytes >> 20);
        return result;
    }

    // ssh looks a host up in lower case; libssh2 gets the name as libcurl will ask for it.
    const QByteArray written = knownHostsName(host, port).toUtf8();
    const QByteArray name = written.toLower();
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QList<QByteArray> fields = line.simplified().split(' ');
        QByteArray marker;
        if (fields.front().startsWith('@')) {
            marker = fields.takeFirst();
            if (marker != "@revoked" && marker != "@cert-authority") {
                result.badLines << int(i + 1);
                continue;
            }
        }
        if (fields.size() < 3) {
            result.badLines << int(i + 1);
            continue;
        }
        const Match match = patternsMatch(fields[0], name);
        const std::optional<QByteArray> blob = keyBlob(fields[1], fields[2]);
        if (match == Match::Bad || !blob) {
            result.badLines << int(i + 1);
            continue;
        }
        if (match == Match::No || marker == "@cert-authority")
            continue;
        if (marker == "@revoked") {
            result.revoked << *blob;
            continue;
        }
        const QByteArray out = written + ' ' + fields[1] + ' ' + fields[2] + '\n';
        if (libssh2Reads(fields[1]) && out.size() <= kMaxLibssh2Line)
            result.lines += out;
    }
    return result;
}

} // namespace vexa::transfer
