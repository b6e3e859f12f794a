// The automation server on a private session bus.
//
// In-process: the test program is the server (the same ExportServer the executable runs)
// and, on connections of its own, the host. That shows what a host sees and lets the test
// close the wizard as a user does, with Cancel.
//
// The executable: the bus starts vexaexport through the build tree's service file. A
// client creates an object and shows the wizard; the call returns while the wizard keeps
// the process alive after the object is released. The process ends when its last object
// goes while no wizard is loaded: by Release, or by the client leaving the bus. A refused
// subscription ends it inside CreateExport.
#include "foundation/ProcessState.h"
#include "session/ProcessLifetime.h"
#include "session/ui/ExportServer.h"
#include "support/DbusFixture.h"
#include "support/SessionFixture.h"
#include "wizard/frmExport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::DbusFixture;
using test::SessionFixture;

// Waiting through qWait runs the event loop, so D-Bus messages and timers of this thread are
// handled meanwhile. The condition is tested first and again after each wait, so one already true
// returns at once, and one that comes true during the last wait still counts.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Calls without blocking the thread, so that a server in this same program can answer.
QDBusMessage call(QDBusConnection& connection, const QString& path, const QString& interface,
    const QString& method, int timeoutMs = 20000)
{
    const QDBusMessage message
        = QDBusMessage::createMethodCall(ExportServer::kServiceName, path, interface, method);
    QDBusPendingCall pending = connection.asyncCall(message, timeoutMs);
    // Waits a second longer than the call's own limit (21 s for the default 20 s), so that a
    // timeout comes back as a D-Bus error reply. The result can be ignored, since callers look at
    // the type of the reply.
    waitUntil([&] { return pending.isFinished(); }, timeoutMs + 1000);
    return pending.reply();
}

QDBusMessage createExport(QDBusConnection& connection)
{
    return call(connection, ExportServer::kFactoryPath, ExportServer::kFactoryInterface, u"CreateExport"_s);
}

// An error reply or one without arguments gives an empty path, which the tests take as "no object
// created".
QString pathOf(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
}

QDBusMessage callObject(QDBusConnection& connection, const QString& path, const QString& method)
{
    return call(connection, path, ExportServer::kObjectInterface, method);
}

// Error name and text for a failure message; both are empty for a normal reply.
std::string describe(const QDBusMessage& reply)
{
    return (reply.errorName() + u": "_s + reply.errorMessage()).toStdString();
}

// Members are built in the order they are declared and destroyed in reverse: the bus must stand
// before the connections made from it, and the server goes first, while its connection still
// exists. Keep that order when adding a member.
class InProcessServerTest : public ::testing::Test {
protected:
    InProcessServerTest()
        : serverBus(bus.connect(u"server"_s))
        , hostBus(bus.connect(u"host"_s))
    {
    }
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server->start(error)) << error.toStdString();
    }

    SessionFixture fixture;
    DbusFixture bus;
    QDBusConnection serverBus;
    QDBusConnection hostBus;
    std::unique_ptr<ExportServer> server = std::make_unique<ExportServer>(serverBus);
};

// The parameter says whether the object is released before the wizard is closed.
class WizardAndObjectTest : public InProcessServerTest, public ::testing::WithParamInterface<bool> { };

TEST_P(WizardAndObjectTest, ProcessEndsWhenTheWizardIsClosedAndTheObjectReleased)
{
    const bool releaseFirst = GetParam();
    const QString path = pathOf(createExport(hostBus));
    ASSERT_TRUE(path.startsWith(u"/IclsExport/"_s)) << path.toStdString();

    const QDBusMessage shown = callObject(hostBus, path, u"ShowExportBySelected"_s);
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << describe(shown);
    // The call has returned; the wizard stays open.
    ASSERT_EQ(SessionFixture::wizards().size(), 1);
    // Valid until closeWizard has run, which deletes the window.
    frmExport* wizard = SessionFixture::wizards().front();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->windowTitle(), u"Export GB-4410 - Gearbox & Flange (Step 1 of 3)  - 3/7/05"_s);
    // One hold for the object and one for the wizard. Each step below gives up one, so the count
    // goes 2, 1, 0 in either order.
    EXPECT_EQ(ProcessLifetime::instance().holds(), 2);

    auto closeWizard = [&] {
        QTest::mouseClick(wizard->cmdCancel, Qt::LeftButton); // the fake answers Yes
        // Carries out the pending deletion at once. The test isn't inside an event loop here, so
        // without this the closed wizard could still be listed and hold the process.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(SessionFixture::wizards().isEmpty());
    };
    auto release = [&] {
        const QDBusMessage released = callObject(hostBus, path, u"Release"_s);
        EXPECT_EQ(released.type(), QDBusMessage::ReplyMessage) << describe(released);
        EXPECT_EQ(server->objectCount(), 0);
    };

    if (releaseFirst)
        release();
    else
        closeWizard();
    EXPECT_EQ(ProcessLifetime::instance().holds(), 1);
    // The process counts as unused only when the last hold goes, so this stays 0 after the first
    // step and becomes 1 after the second.
    EXPECT_EQ(fixture.unusedCalls, 0);

    if (releaseFirst)
        closeWizard();
    else
        release();
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
    EXPECT_EQ(fixture.unusedCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Order, WizardAndObjectTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
        return std::string(p.param ? "ReleaseFirst" : "CloseFirst");
    });

TEST_F(InProcessServerTest, ShowExportByRootsShowsTheCollection)
{
    const QString path = pathOf(createExport(hostBus));
    const QDBusMessage shown = callObject(hostBus, path, u"ShowExportByRoots"_s);
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << describe(shown);
    ASSERT_EQ(SessionFixture::wizards().size(), 1);
    EXPECT_EQ(SessionFixture::wizards().front()->windowTitle(),
        u"Export all root objects (Step 1 of 3)  - 3/7/05"_s);
}

TEST_F(InProcessServerTest, RefusedWorkspaceAnswersTheCallWithoutAWindow)
{
    // Has to come before the Show call, which is where the workspace is refused.
    fixture.useWorkspace(u"structure"_s);
    const QString path = pathOf(createExport(hostBus));
    const QDBusMessage shown = callObject(hostBus, path, u"ShowExportByRoots"_s);
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << describe(shown);
    EXPECT_TRUE(SessionFixture::wizards().isEmpty());
    // Must hold before front() is used below. The refusal reaches the user as a message box, while
    // the host gets an ordinary reply and no D-Bus error.
    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    EXPECT_EQ(
        fixture.seams.box->shown.front().text, resText(u"MSG_NO_EXPORT_COLLECTION_FROM_STRUCTURE_WS"_s));
    // The object lives on until the host releases it.
    EXPECT_EQ(ProcessLifetime::instance().holds(), 1);
}

TEST_F(InProcessServerTest, ClientLeavingTheBusReleasesItsObjects)
{
    // A connection closes once no QDBusConnection refers to it any more.
    {
        // Two objects for one client, so that its leaving has to release both and not just the
        // first.
        QDBusConnection leaving = bus.connect(u"leaving"_s);
        ASSERT_FALSE(pathOf(createExport(leaving)).isEmpty());
        ASSERT_FALSE(pathOf(createExport(leaving)).isEmpty());
    }
    ASSERT_FALSE(pathOf(createExport(hostBus)).isEmpty());
    EXPECT_EQ(server->objectCount(), 3);

    // Nothing refers to the connection any more, so this closes it. The server learns of it
    // through the bus, hence the wait for the count to fall from 3 to 1.
    bus.disconnect(u"leaving"_s);
    ASSERT_TRUE(waitUntil([&] { return server->objectCount() == 1; }));
    // The host's object is still there, so the process is still in use.
    EXPECT_EQ(fixture.unusedCalls, 0);
    EXPECT_EQ(ProcessLifetime::instance().holds(), 1);

    // hostBus is a member and can't go out of scope here. Assigning another connection gives up
    // its reference, without which the disconnect below would not close it.
    hostBus = QDBusConnection(QString());
    bus.disconnect(u"host"_s);
    ASSERT_TRUE(waitUntil([&] { return server->objectCount() == 0; }));
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
    EXPECT_EQ(fixture.unusedCalls, 1);
}

TEST_F(InProcessServerTest, ObjectAnswersOnlyTheClientThatCreatedIt)
{
    QDBusConnection strangerBus = bus.connect(u"stranger"_s);
    const QString path = pathOf(createExport(hostBus));

    // Release is tried as well: a stranger must not be able to end another client's object.
    for (const QString& method : {u"ShowExportBySelected"_s, u"ShowExportByRoots"_s, u"Release"_s}) {
        const QDBusMessage reply = callObject(strangerBus, path, method);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString();
        EXPECT_EQ(reply.errorName(), u"org.freedesktop.DBus.Error.AccessDenied"_s) << describe(reply);
    }
    EXPECT_TRUE(SessionFixture::wizards().isEmpty());
    // The refused Release took nothing away, and the creator can still release the object below.
    EXPECT_EQ(server->objectCount(), 1);

    ASSERT_EQ(callObject(hostBus, path, u"Release"_s).type(), QDBusMessage::ReplyMessage);
    // After the release the path has no object behind it, so even its creator gets an error.
    const QDBusMessage gone = callObject(hostBus, path, u"ShowExportBySelected"_s);
    EXPECT_EQ(gone.type(), QDBusMessage::ErrorMessage);
}

TEST_F(InProcessServerTest, RefusedSubscriptionCreatesNoObject)
{
    // Set before the call, since the subscription is checked while the object is created.
    fixture.writeConnection(false);
    const QDBusMessage reply = createExport(hostBus);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(fixture.refusedSubscriptions, 1);
    EXPECT_EQ(server->objectCount(), 0);
    // The refused attempt must leave no hold behind, or the process would never end.
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
}

// SetUp has already started a server that owns the name, so the second start must fail and name
// the service in its error.
TEST_F(InProcessServerTest, SecondServerCannotTakeTheName)
{
    QDBusConnection secondBus = bus.connect(u"second"_s);
    ExportServer second(secondBus);
    QString error;
    EXPECT_FALSE(second.start(error));
    EXPECT_TRUE(error.contains(ExportServer::kServiceName)) << error.toStdString();
}

// --- the executable -------------------------------------------------------------------

class ExecutableServerTest : public ::testing::Test {
protected:
    // The service folder of the build tree lets this bus start the program by itself on the first
    // call to its name. The fixture is declared before the bus, so it is ready earlier and
    // outlives it.
    ExecutableServerTest()
        : bus(
            {.serviceDir = QStringLiteral(VEXA_BINARY_DIR) + u"/share/dbus-1/services"_s, .environment = {}})
        , hostBus(bus.connect(u"host"_s))
    {
    }
    ~ExecutableServerTest() override
    {
        // Signal 0 sends nothing and only asks whether the process exists. The test for pid > 0
        // matters: kill with 0 addresses the whole process group, this test program included.
        if (pid > 0 && ::kill(pid, 0) == 0) {
            ::kill(pid, SIGTERM);
            // Lets the program leave the bus before the bus itself is taken down.
            waitUntil([&] { return !registered(); }, 5000);
        }
    }

    // Asks the bus who owns the name; unlike a call to the service, this doesn't start the
    // program.
    bool registered() { return hostBus.interface()->isServiceRegistered(ExportServer::kServiceName).value(); }
    // Judged by the name leaving the bus, not by the exit of the process.
    bool ended()
    {
        return waitUntil([&] { return !registered(); }, 10000);
    }

    SessionFixture fixture;
    DbusFixture bus;
    QDBusConnection hostBus;
    // 0 means not known; the destructor then sends no signal.
    qint64 pid = 0;
};

TEST_F(ExecutableServerTest, ServiceFileNamesTheBuiltProgram)
{
    const QByteArray service = test::readAll(
        QStringLiteral(VEXA_BINARY_DIR) + u"/share/dbus-1/services/org.vexa.VexaExport.service"_s);
    EXPECT_TRUE(service.contains("Name=org.vexa.VexaExport\n")) << service.toStdString();
    const qsizetype exec = service.indexOf("Exec=");
    ASSERT_GE(exec, 0);
    // Skips the five characters of "Exec=" and takes the rest of the file, so the check works only
    // while Exec is the last line and names the program without arguments.
    const QString program = QString::fromUtf8(service.mid(exec + 5).trimmed());
    EXPECT_TRUE(QFile::exists(program)) << program.toStdString();
}

TEST_F(ExecutableServerTest, CallReturnsWhileTheWizardKeepsTheProcess)
{
    const QDBusMessage created = createExport(hostBus);
    const QString path = pathOf(created);
    ASSERT_FALSE(path.isEmpty()) << describe(created);
    // Can be asked only after CreateExport, because that call is what starts the process.
    pid = hostBus.interface()->servicePid(ExportServer::kServiceName).value();
    ASSERT_GT(pid, 0);

    // Timed from here, so the start of the program isn't counted. The limit of 15 s lies below the
    // 20 s after which the call itself would give up.
    QElapsedTimer timer;
    timer.start();
    const QDBusMessage shown = callObject(hostBus, path, u"ShowExportBySelected"_s);
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << describe(shown);
    EXPECT_LT(timer.elapsed(), 15000);
    // The wizard's load asked the server for the setups and the data of the first.
    const QString log = fixture.server->log().join(u'\n');
    EXPECT_TRUE(log.contains(u"/Export/Setups"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"/Export/SetupData"_s)) << log.toStdString();

    ASSERT_EQ(callObject(hostBus, path, u"Release"_s).type(), QDBusMessage::ReplyMessage);
    // Only a loaded wizard holds the process now.
    QTest::qWait(500);
    // The name and the process are checked separately. The wizard stays open at the end of the
    // test, and the destructor ends the program.
    EXPECT_TRUE(registered());
    EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(ExecutableServerTest, ProcessEndsWhenItsLastObjectIsReleased)
{
    const QString first = pathOf(createExport(hostBus));
    const QString second = pathOf(createExport(hostBus));
    ASSERT_FALSE(first.isEmpty());
    // Each CreateExport gives an object of its own, even for the same client.
    ASSERT_NE(first, second);
    pid = hostBus.interface()->servicePid(ExportServer::kServiceName).value();

    ASSERT_EQ(callObject(hostBus, first, u"Release"_s).type(), QDBusMessage::ReplyMessage);
    // A process that ends too early needs time to show it; checked at once, the name would still
    // be there.
    QTest::qWait(300);
    EXPECT_TRUE(registered());

    ASSERT_EQ(callObject(hostBus, second, u"Release"_s).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(ended());
}

TEST_F(ExecutableServerTest, ProcessEndsWhenItsClientLeavesWithoutRelease)
{
    {
        QDBusConnection leaving = bus.connect(u"leaving"_s);
        ASSERT_FALSE(pathOf(createExport(leaving)).isEmpty());
    }
    // Read before the disconnect, since afterwards the process may be gone and the name without an
    // owner. hostBus has created nothing, so the leaving client's object is the last.
    pid = hostBus.interface()->servicePid(ExportServer::kServiceName).value();
    ASSERT_GT(pid, 0);
    bus.disconnect(u"leaving"_s);
    EXPECT_TRUE(ended());
}

TEST_F(ExecutableServerTest, RefusedSubscriptionEndsTheProcessInsideCreateExport)
{
    fixture.writeConnection(false);
    const QDBusMessage reply = createExport(hostBus);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    // The caller gets an error, but not the CannotCreate the server would send itself: the process
    // ends within the call.
    EXPECT_NE(reply.errorName(), u"org.vexa.VexaExport.Error.CannotCreate"_s) << describe(reply);
    EXPECT_TRUE(ended());
}

} // namespace
} // namespace vexa
