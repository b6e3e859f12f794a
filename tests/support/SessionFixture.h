#pragma once

// One user and one host for a session or wizard test, all real: a temporary
// application-data folder (so the export directory, the resource file seeded into it and
// Recipients.xml belong to the test), a host folder (VEXA_HOST_DIR) with an active
// workspace from tests/data/session/workspaces and a Connection.xml naming the in-process
// reference server and carrying jmiller's access token, no mail profile, the recording seams, and the date
// form of US English. A refused subscription and the end of the last process hold are counted instead of
// ending the test program.

#include "support/FakeSeams.h"
#include "support/ServerFixture.h"
#include "support/TestUtil.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <memory>

namespace vexa {
class frmExport;
}

namespace vexa::test {

class SessionFixture {
public:
    struct Options {
        // A file of tests/data/session/workspaces, without ".xml".
        QString workspace = QStringLiteral("selected");
        // Whether Connection.xml accepts the subscriber "PS".
        bool acceptSubscriber = true;
        // The server's data folder; tests/data/wizard/server holds two setups and one
        // package "Existing Package" of the user jmiller.
        QString serverData = dataFile(QStringLiteral("wizard/server"));
    };

    SessionFixture();
    explicit SessionFixture(const Options& options);
    ~SessionFixture();
    SessionFixture(const SessionFixture&) = delete;
    SessionFixture& operator=(const SessionFixture&) = delete;

    SeamFixture seams;
    TempDir dir;
    std::unique_ptr<ServerFixture> server;

    QString hostFolder() const { return dir.file(QStringLiteral("host")) + u'/'; }
    QString appDataFolder() const { return dir.file(QStringLiteral("appdata")); }
    // The export directory the program resolves for this user, ending in "/".
    QString exportDir() const;

    void useWorkspace(const QString& name);
    void writeWorkspace(const QByteArray& xml);
    void writeConnection(bool acceptSubscriber);

    // Creates a session, runs ShowExport and returns the wizard it opened, or nullptr.
    frmExport* showExport(const QString& mode);
    // The wizard windows that exist now.
    static QList<frmExport*> wizards();

    int refusedSubscriptions = 0;
    int unusedCalls = 0;

private:
    QLocale m_locale;
    QString m_token; // jmiller's, written into Connection.xml
    std::unique_ptr<ScopedEnv> m_appData;
    std::unique_ptr<ScopedEnv> m_hostDir;
    std::unique_ptr<ScopedEnv> m_mailProfiles;
};

} // namespace vexa::test
