/*
 * Sets up a user, a host folder and an in-process server around a session, and takes them down
 * again. The constructor points the environment at temporary folders, starts the server, and only
 * then writes the host's files, because Connection.xml carries the server's port and token. Tests
 * can rewrite the workspace or connection later and open wizards through the fixture. The
 * destructor removes the wizards first, while the server and folders still exist, and then resets
 * the process-wide handlers and locale.
 */
#include "support/SessionFixture.h"

#include "foundation/ResourceInstall.h"
#include "foundation/modEnvironment.h"
#include "session/ProcessLifetime.h"
#include "session/ui/clsExport.h"
#include "wizard/frmExport.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace vexa::test {

using namespace Qt::StringLiterals;

SessionFixture::SessionFixture()
    : SessionFixture(Options())
{
}

SessionFixture::SessionFixture(const Options& options)
{
    // m_locale was initialised before this body ran and so holds the previous default, which the
    // destructor puts back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    dir.mkdir(u"appdata/DEDAZOR"_s);
    dir.mkdir(u"host"_s);
    m_appData = std::make_unique<ScopedEnv>("APPDATA", appDataFolder());
    m_hostDir = std::make_unique<ScopedEnv>("VEXA_HOST_DIR", hostFolder());
    m_mailProfiles = std::make_unique<ScopedEnv>("VEXA_MAIL_PROFILES", dir.file(u"no-mail-profiles.xml"_s));

    ServerFixture::Options serverOptions;
    serverOptions.dataDir = options.serverData;
    // The connection comes from Connection.xml in the host folder instead of a registered
    // component.
    serverOptions.registerConnection = false;
    server = std::make_unique<ServerFixture>(serverOptions);
    // The server's own token belongs to its default user "alice", so jmiller needs a separate one.
    m_token = server->issueToken(u"jmiller"_s);

    QFile::copy(dataFile(u"session/host/MetaData.xml"_s), hostFolder() + u"MetaData.xml"_s);
    writeConnection(options.acceptSubscriber);
    useWorkspace(options.workspace);

    // Both handlers capture this, so the destructor must clear them before the counters go.
    clsExport::setSubscriptionRefusedHandler([this] { ++refusedSubscriptions; });
    ProcessLifetime::instance().setUnusedHandler([this] { ++unusedCalls; });
}

SessionFixture::~SessionFixture()
{
    for (frmExport* wizard : wizards()) {
        wizard->m_bFinished = true;
        delete wizard;
    }
    // Deferred deletions normally wait for the event loop; they are carried out here while the
    // handlers and the server are still in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProcessLifetime::instance().setUnusedHandler({});
    clsExport::setSubscriptionRefusedHandler({});
    modResources::setResourceDataFoldersForTests({});
    QLocale::setDefault(m_locale);
}

QString SessionFixture::exportDir() const
{
    return modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s);
}

void SessionFixture::useWorkspace(const QString& name)
{
    writeWorkspace(readAll(dataFile(u"session/workspaces/"_s + name + u".xml"_s)));
}

void SessionFixture::writeWorkspace(const QByteArray& xml)
{
    dir.write(u"host/ActiveWorkspace.xml"_s, xml);
}

void SessionFixture::writeConnection(bool acceptSubscriber)
{
    const QByteArray subscriber = acceptSubscriber ? "PS" : "SOMEONE_ELSE";
    dir.write(u"host/Connection.xml"_s,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Connection>\n"
        "  <Subscribers><Subscriber key=\""
            + subscriber
            + "\"/></Subscribers>\n"
              "  <ConnectionDetails><UserName>jmiller</UserName><FullName>Jordan Miller</FullName>"
              "<Project>CONVEYOR-2027</Project></ConnectionDetails>\n"
              "  <ConfigDetails><Setting name=\"ServerName\">127.0.0.1</Setting>"
              "<Setting name=\"PortNumber\">"
            + QByteArray::number(server->port()) + "</Setting><Setting name=\"AccessToken\">"
            + m_token.toLatin1() + "</Setting></ConfigDetails>\n</Connection>\n");
}

frmExport* SessionFixture::showExport(const QString& mode)
{
    // The fixture keeps no share in the session, which ends with this call unless something else
    // holds it. The returned wizard isn't the caller's to delete: the destructor deletes those
    // still there.
    const std::shared_ptr<clsExport> session = clsExport::create();
    session->ShowExport(mode);
    return session->window();
}

QList<frmExport*> SessionFixture::wizards()
{
    QList<frmExport*> found;
    // Top-level widgets include hidden ones, so a wizard that was closed but not deleted is found
    // too.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* wizard = qobject_cast<frmExport*>(widget))
            found << wizard;
    return found;
}

} // namespace vexa::test
