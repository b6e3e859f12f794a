// The vexaexport program started by hand: its options and the command-line start.
#include "session/ui/ExportServer.h"
#include "support/DbusFixture.h"
#include "support/RowName.h"
#include "support/SessionFixture.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

// The build tree's program, as its service file names it.
QString program()
{
    const QByteArray service = test::readAll(
        QStringLiteral(VEXA_BINARY_DIR) + u"/share/dbus-1/services/org.vexa.VexaExport.service"_s);
    const qsizetype exec = service.indexOf("Exec=");
    // Takes everything from behind the five characters of "Exec=" to the end of the file, so that
    // line has to be the last one. Without it the path is empty and the program cannot be started.
    return exec < 0 ? QString() : QString::fromUtf8(service.mid(exec + 5).trimmed());
}

struct OptionCase {
    const char* option;
    const char* begins;
};

class ProgramOptionTest : public ::testing::TestWithParam<OptionCase> { };

TEST_P(ProgramOptionTest, PrintsAndEndsWithoutADisplayOrBus)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these variables gone, a program that reached for a display or the session bus before
    // reading its options would fail instead of printing.
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    process.setProcessEnvironment(env);
    process.start(program(), {QString::fromUtf8(GetParam().option)});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().startsWith(GetParam().begins));
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramOptionTest,
    ::testing::Values(
        OptionCase{"--version", "vexaexport 1.0.0\n"}, OptionCase{"--help", "Usage: vexaexport"}),
    [](const ::testing::TestParamInfo<OptionCase>& row) {
        // The dashes of an option are not allowed in a test name, so the name is derived from
        // option and index.
        return test::rowName(row.param.option, row.index);
    });

// Members are built in their order of declaration: the bus must exist before hostBus connects to
// it.
class CommandLineStartTest : public ::testing::Test {
protected:
    CommandLineStartTest()
        : hostBus(bus.connect(u"host"_s))
    {
    }
    ~CommandLineStartTest() override
    {
        // The program is stopped before the members are destroyed, so it does not outlive the bus
        // and the server it uses.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
    void start(const QStringList& arguments)
    {
        // Passes the program's error output on to the test's own, where it explains a failed
        // start.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program(), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    bool registered() { return hostBus.interface()->isServiceRegistered(ExportServer::kServiceName).value(); }

    test::SessionFixture fixture;
    test::DbusFixture bus;
    QDBusConnection hostBus;
    QProcess process;
};

TEST_F(CommandLineStartTest, ModeWordShowsTheWizardWhichKeepsTheProcess)
{
    start({u"SELECTED"_s});
    QElapsedTimer timer;
    timer.start();
    while (!registered() && timer.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_TRUE(registered());
    // The wizard's load asked the server for the setups: the workspace was accepted.
    timer.restart();
    while (!fixture.server->log().join(u'\n').contains(u"/Export/SetupData"_s) && timer.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_TRUE(fixture.server->log().join(u'\n').contains(u"/Export/Setups"_s));
    EXPECT_TRUE(fixture.server->log().join(u'\n').contains(u"/Export/SetupData"_s));
    // No object is held, so only the loaded wizard keeps it running.
    EXPECT_FALSE(process.waitForFinished(500));
    EXPECT_EQ(process.state(), QProcess::Running);
}

TEST_F(CommandLineStartTest, RefusedSubscriptionEndsTheProcessAtOnce)
{
    // Has to be written before the start, as the program reads its connection then.
    fixture.writeConnection(false);
    start({u"SELECTED"_s});
    ASSERT_TRUE(process.waitForFinished(10000));
    // A normal exit with code 1 tells a deliberate refusal from a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
}

} // namespace
} // namespace vexa
