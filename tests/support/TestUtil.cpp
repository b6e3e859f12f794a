/*
 * Holds the helpers that tests and server fixtures share: temporary settings, files, test data and
 * waiting for something to happen. ScopedEnv and QuickTransferLimits save a process-wide value
 * when constructed and put it back when destroyed, so they have to end in the reverse order of
 * their start. unusedPort() and greetsFrom() belong together: the first suggests a port, and the
 * second shows whether the expected process really got it.
 */
#include "support/TestUtil.h"

#include "foundation/ProcessState.h"
#include "foundation/modResources.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdlib>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace vexa::test {

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value)
    : m_name(name)
{
    // m_old stays without a value if the variable was not set. The destructor can thus tell that
    // case from a variable that was set but empty, and removes it only in the former.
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
    // The path stays in the process state after the call, so later tests in the same process keep
    // this language until another call changes it.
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
    // The generator would give nothing but zeros from a state of 0. The seed changes only the
    // lowest 8 bits and the constant has higher ones set, so x cannot become 0. The cast keeps a
    // negative char from spreading its sign over those bits.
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
    // QDirIterator promises no order, so sorting makes the list comparable. For the folder "/t",
    // the file "/t/a/b.txt" appears as "a/b.txt".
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
    // done() is asked before the clock, so a condition met during the last round still counts, and
    // one that holds from the start returns without running any events.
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
    // Port 0 lets the system choose. The choice is not reserved after the return, so a caller that
    // starts a server on it has to expect a failed bind.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort(); // free again once probe closes
}

namespace {

// Whether `pid` holds the socket listening on 127.0.0.1:port, read from /proc as ss(8) does.
bool listensOn(qint64 pid, quint16 port)
{
    QSet<QByteArray> sockets; // "socket:[inode]" of every descriptor the process has open
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd/";
    for (const QString& fd : QDir(QString::fromUtf8(fds)).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t n = ::readlink((fds + fd.toUtf8()).constData(), target, sizeof target - 1);
        if (n > 0)
            sockets.insert(QByteArray(target, int(n)));
    }
    // This table lists the sockets of the whole network namespace, not just those of pid. Only a
    // row whose inode is among the descriptors collected above shows that the process owns the
    // listener.
    QFile table(u"/proc/%1/net/tcp"_s.arg(pid));
    if (sockets.isEmpty() || !table.open(QIODevice::ReadOnly))
        return false;
    // "sl local_address rem_address st ... inode": 0100007F:PORT in state 0A is a listener.
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine();
    // Files in /proc report a size of 0, so an empty read marks the end. Port 2121 is 849 in
    // hexadecimal, so the address to find is 0100007F:0849; fields 1, 3 and 9 are address, state
    // and inode.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A"
            && sockets.contains("socket:[" + fields[9] + "]"))
            return true;
    }
    return false;
}

} // namespace

bool greetsFrom(qint64 pid, quint16 port, const QByteArray& greeting)
{
    // Ownership comes first, so another process's server is never contacted. A false result may
    // just mean "not yet"; callers ask again until their own deadline.
    if (!listensOn(pid, port))
        return false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200))
        return false;
    const bool ok = socket.waitForReadyRead(1000) && socket.readLine().startsWith(greeting);
    socket.abort();
    return ok;
}

} // namespace vexa::test
