#include "support/TestUtil.h"

#include "foundation/ProcessState.h"
#include "foundation/modResources.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace vexa::test {

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value)
    : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    if (value)
        qputenv(name, value->toUtf8());
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        qputenv(m_name.constData(), *m_old);
    else
        qunsetenv(m_name.constData());
}

TempDir::TempDir()
{
    m_dir.setAutoRemove(true);
}

QString TempDir::write(const QString& relative, const QByteArray& content) const
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(content);
    return full;
}

QString TempDir::mkdir(const QString& relative) const
{
    const QString full = file(relative);
    QDir().mkpath(full);
    return full;
}

void loadSourceTexts(const QString& language)
{
    processState().resourceFilePath = QString::fromUtf8(VEXA_SOURCE_DIR) + u"/src/resources/lang/"_s
        + language + u"/VexaExportResources.xml"_s;
    modResources::LoadResources();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString dataFile(const QString& relative)
{
    return QStringLiteral(VEXA_TEST_DATA_DIR "/") + relative;
}

QByteArray noiseBytes(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u ^ static_cast<quint8>(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QuickTransferLimits::QuickTransferLimits()
    : m_saved(transfer::limits())
{
    transfer::limits() = {2, 5, 1024, 2};
}

QuickTransferLimits::~QuickTransferLimits()
{
    transfer::limits() = m_saved;
}

bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

quint16 unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort(); // free again once probe closes
}

bool greetsWith(quint16 port, const QByteArray& greeting)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200))
        return false;
    const bool ok = socket.waitForReadyRead(1000) && socket.readLine().startsWith(greeting);
    socket.abort();
    return ok;
}

} // namespace vexa::test
