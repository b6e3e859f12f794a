#pragma once

#include "components/TransferComponents.h"

#include <curl/curl.h>

#include <QList>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace vexa {

// Uploads to an SFTP server with libcurl (libssh2), for the FTP client's "sftp://" hosts.
//
// The server's host key must be in the known_hosts file (knownHostsFile()), read as OpenSSH
// reads it (KnownHosts.h); an unknown, changed or revoked key ends the connection before
// anything is sent, and the failure names the host and the key's SHA-256 fingerprint as
// ssh shows it, and the lines of the file that could not be read. A location with a password logs in
// with it; one without logs in with the user's SSH agent or key file.
//
// putFile stores the file under the FTP client's part name, asks the server for the size
// it stored and renames the part file to the real name only when that equals what was
// sent; otherwise the part file is deleted and the upload fails. The server's own reason
// (the SFTP status libcurl reports) follows the failure text in parentheses.
class SftpClient final {
public:
    SftpClient();
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // True for host texts of the form "sftp://host[:port]".
    static bool isSftpHost(const QString& host);

    // Logs in and checks the host key. Empty on success, else why not.
    QString connect(const QString& host, const QString& user, const QString& password);
    // Empty on success, else why not. remoteFolder is absolute from the server's root;
    // "~" or "~/folder" names the account's home.
    QString putFile(
        const QString& localPath, const QString& remoteFolder, const TransferProgress& onProgress);

    // Empty when the folder can be listed after connect, else why not.
    QString checkFolder(const QString& remoteFolder);

    // $VEXA_KNOWN_HOSTS, else ~/.ssh/known_hosts.
    static QString knownHostsFile();
    // $VEXA_SSH_KEY, else the first of ~/.ssh/id_ed25519, id_ecdsa and id_rsa that exists;
    // empty when there is none (the agent may still hold keys).
    static QString privateKeyFile();
    // "SHA256:" and the unpadded base64 of the key blob's SHA-256, as ssh prints it.
    static QString fingerprintOf(const QByteArray& keyBlob);

private:
    struct Request;
    struct Source;
    enum class KeyCheck { NotSeen, Known, Unknown, Changed, Revoked };

    // Reads the known_hosts lines that apply to the server; empty, or why the file cannot
    // be used.
    QString readKnownHosts();
    bool perform(Request& request);
    QString describe(const Request& request, const QString& context) const;
    QString urlFor(const QString& remoteFolder, const QString& fileName) const;
    QByteArray quotedPath(const QString& remoteFolder, const QString& fileName) const;
    void removeQuietly(const QString& remoteFolder, const QString& fileName);
    static int checkKey(CURL* curl, const curl_khkey* knownKey, const curl_khkey* foundKey,
        curl_khmatch match, void* clientp);
    static size_t readChunk(char* buffer, size_t size, size_t count, void* userdata);

    void* m_curl = nullptr;
    QString m_host;
    QString m_user;
    QString m_password;
    QString m_knownHosts;
    // The lines of m_knownHosts that apply to the server, as libssh2 is given them.
    std::unique_ptr<QTemporaryFile> m_serverKnownHosts;
    QList<QByteArray> m_revokedKeys;
    QList<int> m_badKnownHostsLines;
    KeyCheck m_keyCheck = KeyCheck::NotSeen;
    QString m_keyType;
    QString m_fingerprint;
};

} // namespace vexa
