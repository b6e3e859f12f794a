#pragma once

#include "components/TransferComponents.h"

#include <curl/curl.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vexa {

class SftpClient;

// DornFtpClient.VelmFtp on libcurl. One control connection per account is kept open
// between Connect and PutFile; the next Connect closes it, so one component can serve
// every recipient of a run. Transfers are passive (mode 1) and binary, and use TLS
// whenever the server offers it; when TLS is used the server's certificate must verify.
//
// PutFile stores the file under a part name in the remote folder (".NAME.vexa-part", the
// same for every delivery of that name, so an interrupted one is replaced by the next; a
// server that refuses dot-files gets "NAME.vexa-part"), then asks the server how many
// bytes it stored (SIZE, else the size fact of MLST, else the size column of LIST) and,
// when FEAT offers HASH or XSHA256, their SHA-256. Only when these match what was sent is
// the part file renamed to the real name; otherwise it is deleted and the upload fails. A
// server that refuses both part names or the rename gets the file stored under its real
// name directly, checked the same way, and deleted again when the check fails. A server
// that offers no way to read a size gets the file all the same, and verification() says
// that its size could not be confirmed.
//
// Failure texts: lastError() names what failed, followed by the server's last reply in
// parentheses (also when the data connection broke and libcurl dropped the control
// connection with the reply still unread). When the error file handed to Connect exists
// and maps the reply code to a text, that text replaces the built-in one (format:
// docs/ftp-errors.md).
//
// A host given as "sftp://host[:port]" is served over SFTP by SftpClient, with the same
// part file, size check and failure reporting.
class FtpClient final : public DornFtpClient::VelmFtp {
public:
    FtpClient();
    ~FtpClient() override;

    // mode: 0 active, anything else passive.
    void Connect(const QString& host, const QString& user, const QString& password, int mode,
        const QString& errorFilePath) override;
    void PutFile(const QString& localPath, const QString& remoteFolder) override;
    QString lastError() const override { return m_lastError; }
    QString verification() const override { return m_verification; }
    QString CheckFolder(const QString& remoteFolder) override;

    // Certificates (PEM) to trust for TLS in place of the system's.
    void setCaBundle(const QString& path) { m_caBundle = path; }

    // The part name an upload of that file name is stored under until it is verified.
    static QString partNameFor(const QString& name);

private:
    struct Request;
    struct Source;
    enum class HashCommand { None, Hash, XSha256 };
    enum class SizeCheck { None, Size, Mlst, List };

    // Runs one request on the kept handle; false on failure, with the failure recorded.
    bool perform(Request& request);
    void fail(const QString& text);
    QString describe(const Request& request, const QString& context) const;
    // Empty when the server holds exactly the bytes sent under storedName; else why not.
    // Sets m_verification to what confirmed it.
    QString verifyStored(
        const QString& remoteFolder, const QString& storedName, Source& sent, const QString& shown);
    // The stored size as the server tells it, by the first of SIZE, MLST and LIST it offers;
    // nullopt with how set to None when it offers none, or with problem set when it refused.
    std::optional<qint64> storedSize(
        const QString& remoteFolder, const QString& storedName, SizeCheck& how, QString& problem);
    // Stores the file under that name; false with the failure in request.
    bool store(Request& request, const QString& remoteFolder, const QString& name, Source& file, qint64 size);
    static size_t readChunk(char* buffer, size_t size, size_t count, void* userdata);
    static size_t replyLine(char* data, size_t size, size_t count, void* userdata);
    static curl_socket_t openSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* clientp, curl_socket_t fd);
    void readPendingReply(int fd);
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
    QString m_verification;
    QString m_lastReply;
    QStringList m_replyLines;
    HashCommand m_hash = HashCommand::None;
    bool m_hashNeedsOpts = false;
    // Every open control connection, numbered in the order they were opened: one of an
    // earlier recipient may still close while this one uploads, and its replies are not
    // this upload's.
    QHash<curl_socket_t, quint64> m_controlSockets;
    quint64 m_controlSerial = 0;
    bool m_readPendingReply = false;
    int m_pendingReplyCode = 0;
    QHash<int, QString> m_errorTexts;
    std::unique_ptr<SftpClient> m_sftp;
};

} // namespace vexa
