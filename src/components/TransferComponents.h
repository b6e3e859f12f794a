#pragma once

// The HTTP and FTP transfer components. Files stream between disk and network; neither
// holds a whole file in memory.

#include "components/Registry.h"

#include <QString>

#include <functional>

namespace vexa {

// Progress of the running transfer: bytes done and bytes expected (0 when unknown).
using TransferProgress = std::function<void(qint64 done, qint64 total)>;

class DornHttpAdapter : public IComponent {
public:
    // The answer body; empty text when nothing came back.
    virtual QString PostInfo(const QString& server, quint16 port, const QString& servicePath,
        const QString& request, qint32& outNumber, QString& outText)
        = 0;
    // status is 0 exactly when the file was stored on the server.
    virtual void UploadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third)
        = 0;
    // The local file exists afterwards exactly when the download succeeded (status 0); a
    // failed download leaves no partial file under the local name.
    virtual void DownloadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third)
        = 0;
    // True when the folder exists on the server afterwards.
    virtual bool CreateFolder(const QString& server, quint16 port, const QString& transferPath,
        const QString& remoteFolder, qint32& status, QString& errorText)
        = 0;

    // Called during uploads and downloads; the handler may process pending window events.
    TransferProgress onProgress;
};

namespace DornFtpClient {

// The verification of a file an FTP server took but whose size it offers no way to read
// (no SIZE, MLST or LIST): delivered, and the user is told it could not be confirmed.
inline const QString kSizeNotConfirmable = QStringLiteral("delivered, size not confirmable on this server");

class VelmFtp : public IComponent {
public:
    // Opens the connection; a failure raises OnError before the call returns.
    virtual void Connect(const QString& host, const QString& user, const QString& password, int mode,
        const QString& errorFilePath)
        = 0;
    // Uploads the file into the remote folder under its own name; a failure raises OnError
    // before the call returns.
    virtual void PutFile(const QString& localPath, const QString& remoteFolder) = 0;
    // The text of the last failure, for diagnostics; never holds the password.
    virtual QString lastError() const = 0;
    // How the last file PutFile delivered was found to be whole at the server, for the
    // delivery record; empty when nothing was delivered.
    virtual QString verification() const = 0;
    // Empty when the remote folder can be opened with the account Connect logged in with,
    // else why not. Stores nothing and does not raise OnError.
    virtual QString CheckFolder(const QString& remoteFolder) = 0;

    std::function<void()> OnError;
    TransferProgress onProgress;
};

} // namespace DornFtpClient

} // namespace vexa
