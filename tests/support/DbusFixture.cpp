/*
 * Starts a dbus-daemon on a socket in a temporary folder and keeps it running for the fixture's
 * lifetime. The constructor builds the daemon's environment, waits for the address it prints and
 * only then points this process at it. Connections opened through connect() are remembered by
 * name, so the destructor can close them before it stops the daemon.
 */
#include "support/DbusFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace vexa::test {

using namespace Qt::StringLiterals;

DbusFixture::DbusFixture()
    : DbusFixture(Options())
{
}

DbusFixture::DbusFixture(const Options& options)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString socket = m_dir.file(u"bus"_s);
    const QString address = u"unix:path="_s + socket;
    // The session configuration looks for services in the XDG data folders: only the
    // given folder (as <root>/dbus-1/services) is offered, beside the system's own.
    const QString dataHome = m_dir.mkdir(u"data-home"_s);
    // An empty data home keeps service files from the user's own home out of the bus.
    env.insert(u"XDG_DATA_HOME"_s, dataHome);
    QString dataDirs = m_dir.mkdir(u"data-dirs"_s);
    if (!options.serviceDir.isEmpty()) {
        const QString root = m_dir.mkdir(u"services"_s);
        const QString target = m_dir.mkdir(u"services/dbus-1/services"_s);
        for (const QFileInfo& file : QDir(options.serviceDir).entryInfoList({u"*.service"_s}, QDir::Files))
            QFile::copy(file.filePath(), target + u'/' + file.fileName());
        dataDirs = root;
    }
    env.insert(u"XDG_DATA_DIRS"_s, dataDirs);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    // Inserted last, so a given variable replaces one of the same name set above.
    for (const QString& key : options.environment.keys())
        env.insert(key, options.environment.value(key));

    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(
        u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s, u"--address="_s + address});
    if (!m_daemon.waitForStarted(10000))
        throw std::runtime_error("dbus-daemon does not start: " + m_daemon.errorString().toStdString());
    // The daemon prints its address once it is ready, so a complete line means that clients can
    // connect.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000))
            throw std::runtime_error(
                "dbus-daemon prints no address: " + m_daemon.readAllStandardError().toStdString());
    }
    // The printed address replaces the requested one, as the daemon may append its guid.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    m_env = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_address);
}

DbusFixture::~DbusFixture()
{
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    m_env.reset();
    m_daemon.terminate();
    // A daemon that ignores the polite request for five seconds is killed, so no process outlives
    // the test.
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection DbusFixture::connect(const QString& name)
{
    // Connection names are process-wide; the socket path makes them unique per fixture.
    const QString unique = name + u'@' + m_address;
    m_connections << unique;
    return QDBusConnection::connectToBus(m_address, unique);
}

void DbusFixture::disconnect(const QString& name)
{
    const QString unique = name + u'@' + m_address;
    // Forgets the name, so the destructor does not disconnect it a second time.
    m_connections.removeAll(unique);
    QDBusConnection::disconnectFromBus(unique);
}

} // namespace vexa::test
