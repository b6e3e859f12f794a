#pragma once

#include "components/transfer/TransferLimits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace vexa::test {

// Sets (or unsets, with nullopt) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// A temporary directory whose path() ends without "/"; file() joins a relative name.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a file (creating parent folders) and returns its full path.
    QString write(const QString& relative, const QByteArray& content) const;
    QString mkdir(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readAll(const QString& path);

// Loads the source tree's resource file of a language ("en", "de") as the process's texts.
void loadSourceTexts(const QString& language);

// Bytes that do not repeat and do not compress (xorshift), different for each seed.
QByteArray noiseBytes(qint64 size, char seed = 0);
// The files of a folder, hidden ones too, by name.
QStringList filesIn(const QString& folder);
// Every file below a folder, hidden ones too, relative to it and sorted.
QStringList filesBelow(const QString& folder);

// Short transfer limits while it lives, so that a stalled transfer is given up within a
// few seconds.
class QuickTransferLimits {
public:
    QuickTransferLimits();
    ~QuickTransferLimits();
    QuickTransferLimits(const QuickTransferLimits&) = delete;
    QuickTransferLimits& operator=(const QuickTransferLimits&) = delete;

private:
    transfer::Limits m_saved;
};

// Runs the event loop until done() holds, for at most five seconds; whether it held.
bool waitFor(const std::function<bool()>& done);

// A loopback port on which nothing listens now (for a peer to start on, or for "the server
// does not answer"); 0 when none could be had.
quint16 unusedPort();
// Whether the process `pid` listens on the loopback port itself and the server there sends a
// first line that starts with `greeting` (an FTP server's "220", an SSH server's "SSH-2.0-"):
// it is ready for clients. A port picked free may be taken by another test's server before
// ours binds it; that server's greeting must not pass for our server's.
bool greetsFrom(qint64 pid, quint16 port, const QByteArray& greeting);
QString dataFile(const QString& relative); // tests/data/<relative>

} // namespace vexa::test
