#pragma once

// A private session bus for the tests: dbus-daemon --session on a socket of a temporary
// folder, DBUS_SESSION_BUS_ADDRESS pointing at it while the fixture lives. Services found
// in the given service folder are started by the bus on demand, with the daemon's
// environment plus the given variables.

#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace vexa::test {

class DbusFixture {
public:
    struct Options {
        // A folder holding D-Bus .service files (empty: none).
        QString serviceDir;
        // Added to the daemon's environment, and so to every service it starts.
        QProcessEnvironment environment;
    };

    DbusFixture();
    explicit DbusFixture(const Options& options);
    ~DbusFixture();
    DbusFixture(const DbusFixture&) = delete;
    DbusFixture& operator=(const DbusFixture&) = delete;

    QString address() const { return m_address; }

    // A new connection of its own to the bus, under a name unique to this fixture; closed
    // by disconnect() or when the fixture ends.
    QDBusConnection connect(const QString& name);
    void disconnect(const QString& name);

private:
    TempDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    std::unique_ptr<ScopedEnv> m_env;
};

} // namespace vexa::test
