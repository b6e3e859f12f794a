#pragma once

#include "components/TransferComponents.h"

#include <QHash>
#include <QString>

#include <memory>

namespace vexa {

// DornFtpClient.VelmFtp on libcurl. One control connection per account is kept open
// between Connect and PutFile. Transfers are passive (mode 1) and binary, and use TLS
// whenever the server offers it; when TLS is used the server's certificate must verify.
//
// PutFile stores the file under a temporary name in the remote folder and renames it
// when the transfer is complete, so an interrupted upload never leaves a truncated file
// under the real name. A server that refuses the rename gets the file uploaded under its
// real name directly, and a failed direct upload is deleted again.
//
// Failure texts: lastError() names what failed, followed by the server's last reply in
// parentheses. When the error file handed to Connect exists and maps the reply code to a
// text, that text replaces the built-in one (format: docs/ftp-errors.md).
class FtpClient final : public DornFtpClient::VelmFtp {
public:
    FtpClient();
    ~FtpClient() override;

    // mode: 0 active, anything else passive.
    void Connect(const QString& host, const QString& user, const QString& password, int mode,
        const QString& errorFilePath) override;
    void PutFile(const QString& localPath, const QString& remoteFolder) override;
    QString lastError() const override { return m_lastError; }

    // Certificates (PEM) to trust for TLS in place of the system's.
    void setCaBundle(const QString& path) { m_caBundle = path; }

private:
    struct Request;
    // Runs one request on the kept handle; false on failure, with the failure recorded.
    bool perform(Request& request);
    void fail(const QString& text);
    QString describe(int curlCode, long replyCode, const QString& context) const;
    QString urlFor(const QString& remoteFolder, const QString& fileName) const;
    void removeQuietly(const QString& remoteFolder, const QString& fileName);

    void* m_curl = nullptr;
    QString m_host;
    QString m_user;
    QString m_password;
    bool m_passive = true;
    bool m_connected = false;
    QString m_caBundle;
    QString m_lastError;
    QString m_lastReply;
    QHash<int, QString> m_errorTexts;
};

} // namespace vexa
