// Start-up of the wizard as the host sees it, with the demo data.
//
// Each run the host creates an export object on a private session bus (the bus starts the
// built vexaexport through its service file) and calls ShowExportBySelected, which
// returns once the wizard is shown. Measured: the ShowExportBySelected call (the wizard's
// start-up: texts, workspace, setups from the server, window), and the cold start from
// CreateExport, which starts the program, to that reply. Beside it, in the same run, a
// minimal Qt program (this program with --minimal-window) is timed from its start to its
// one empty window shown, before or after the wizard in turns. Targets: the call's median
// under 300 ms and the median of the runs' ratios call/minimal program under 2; the cold
// start's ratios are printed beside it, with the cores and the load seen. Both sides are
// timed by this program: the minimal program as a whole process to its window, the wizard
// from the bus call to its reply.
//
//   bench_startup [--runs N] [--demo DIR]
//
// The application server is the reference server in-process on demo/server's setups and
// store; the host folder is a copy of demo/host naming it.
#include "AppServer.h"
#include "BenchReport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.vexa.VexaExport"_s;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

int minimalWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(513, 385);
    window.show();
    QCoreApplication::processEvents();
    out() << "shown" << Qt::endl;
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool copyTree(const QString& from, const QString& to)
{
    std::error_code ec;
    std::filesystem::copy(from.toStdString(), to.toStdString(), std::filesystem::copy_options::recursive, ec);
    return !ec;
}

QDBusMessage callAndWait(QDBusConnection& bus, const QString& path, const QString& interface,
    const QString& method, int timeoutMs = 20000)
{
    QDBusPendingCall pending
        = bus.asyncCall(QDBusMessage::createMethodCall(kService, path, interface, method), timeoutMs);
    pending.waitForFinished();
    return pending.reply();
}

bool waitForNameGone(QDBusConnection& bus, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (bus.interface()->isServiceRegistered(kService).value()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--minimal-window") == 0)
        return minimalWindow(argc, argv);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    int runs = 15;
    QString demo = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/../demo"_s;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--runs"_s)
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--demo"_s)
            demo = args[i + 1];
    }
    const QString buildDir = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/.."_s);
    const QString serviceFile = buildDir + u"/share/dbus-1/services/org.vexa.VexaExport.service"_s;
    if (!QFile::exists(serviceFile) || !QFileInfo(demo + u"/host/ActiveWorkspace.xml"_s).isFile()) {
        QTextStream(stderr) << "bench_startup: needs " << serviceFile << " and " << demo << "/host"
                            << Qt::endl;
        return 2;
    }

    QTemporaryDir sandbox;
    const QString root = sandbox.path();

    // The application server on the demo's setups and store.
    QDir().mkpath(root + u"/server"_s);
    copyTree(demo + u"/server/store"_s, root + u"/server/store"_s);
    QFile::copy(demo + u"/server/setups.xml"_s, root + u"/server/setups.xml"_s);
    const std::string token = vexa::server::AccessTokens::issue(
        std::filesystem::path((root + u"/server"_s).toStdString()), "jmiller");
    vexa::server::AppServer server(std::filesystem::path((root + u"/server"_s).toStdString()));
    server.setLogSink([](const std::string&) {});
    const int port = server.bind("127.0.0.1", 0);
    server.start();

    // The demo's host folder, naming that server; a user of its own.
    copyTree(demo + u"/host"_s, root + u"/host"_s);
    QFile connection(root + u"/host/Connection.xml"_s);
    connection.open(QIODevice::ReadOnly);
    QByteArray xml = connection.readAll();
    connection.close();
    const qsizetype from = xml.indexOf("<Setting name=\"PortNumber\">") + 27;
    xml.replace(from, xml.indexOf('<', from) - from, QByteArray::number(port));
    const qsizetype tokenAt = xml.indexOf("<Setting name=\"AccessToken\">") + 28;
    xml.replace(tokenAt, xml.indexOf('<', tokenAt) - tokenAt, QByteArray::fromStdString(token));
    connection.open(QIODevice::WriteOnly | QIODevice::Truncate);
    connection.write(xml);
    connection.close();
    QDir().mkpath(root + u"/appdata/DEDAZOR"_s);
    qputenv("VEXA_HOST_DIR", (root + u"/host/"_s).toUtf8());
    qputenv("APPDATA", (root + u"/appdata"_s).toUtf8());
    qputenv("VEXA_MAIL_PROFILES", (root + u"/no-mail-profiles.xml"_s).toUtf8());

    // A private session bus that knows the build tree's service file only.
    QDir().mkpath(root + u"/services/dbus-1/services"_s);
    QFile::copy(serviceFile, root + u"/services/dbus-1/services/org.vexa.VexaExport.service"_s);
    const QString address = u"unix:path="_s + root + u"/bus"_s;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_DATA_DIRS"_s, root + u"/services"_s);
    env.insert(u"XDG_DATA_HOME"_s, root + u"/data-home"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    QProcess daemon;
    daemon.setProcessEnvironment(env);
    daemon.start(
        u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s, u"--address="_s + address});
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) {
        QTextStream(stderr) << "bench_startup: dbus-daemon does not start" << Qt::endl;
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, u"bench"_s);

    std::vector<double> createMs, showMs, startupMs, minimalMs;
    bench::Ratios callPairs;
    bench::Ratios coldPairs;
    const auto minimalRun = [&] {
        QProcess minimal;
        QElapsedTimer window;
        window.start();
        minimal.start(QCoreApplication::applicationFilePath(), {u"--minimal-window"_s});
        while (minimal.waitForReadyRead(10000) && !minimal.canReadLine()) { }
        minimalMs.push_back(window.nsecsElapsed() / 1e6);
        minimal.waitForFinished(10000);
    };
    for (int run = 0; run < runs; ++run) {
        const double loadSeen = bench::load();
        if (run % 2)
            minimalRun();
        QElapsedTimer timer;
        timer.start();
        const QDBusMessage created
            = callAndWait(bus, u"/IclsExport"_s, u"org.vexa.VexaExport.Factory"_s, u"CreateExport"_s);
        const double create = timer.nsecsElapsed() / 1e6;
        if (created.type() != QDBusMessage::ReplyMessage) {
            QTextStream(stderr) << "CreateExport failed: " << created.errorMessage() << Qt::endl;
            return 1;
        }
        const QString path = qvariant_cast<QDBusObjectPath>(created.arguments().front()).path();
        QElapsedTimer call;
        call.start();
        const QDBusMessage shown
            = callAndWait(bus, path, u"org.vexa.VexaExport.IclsExport"_s, u"ShowExportBySelected"_s);
        const double show = call.nsecsElapsed() / 1e6;
        const double startup = timer.nsecsElapsed() / 1e6;
        if (shown.type() != QDBusMessage::ReplyMessage) {
            QTextStream(stderr) << "ShowExportBySelected failed: " << shown.errorMessage() << Qt::endl;
            return 1;
        }
        createMs.push_back(create);
        showMs.push_back(show);
        startupMs.push_back(startup);

        // The wizard keeps the process; end it for the next run.
        const qint64 pid = bus.interface()->servicePid(kService).value();
        callAndWait(bus, path, u"org.vexa.VexaExport.IclsExport"_s, u"Release"_s);
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        waitForNameGone(bus, 10000);

        if (run % 2 == 0)
            minimalRun();
        callPairs.add(showMs.back(), minimalMs.back(), loadSeen);
        coldPairs.add(startupMs.back(), minimalMs.back(), loadSeen);
    }

    QDBusConnection::disconnectFromBus(u"bench"_s);
    daemon.terminate();
    daemon.waitForFinished(5000);
    server.stop();

    auto row = [](const char* name, const std::vector<double>& v) {
        out() << QString::fromUtf8(name).leftJustified(44)
              << QString::number(median(v), 'f', 1).rightJustified(8) << " ms   (min "
              << QString::number(*std::min_element(v.begin(), v.end()), 'f', 1) << ", max "
              << QString::number(*std::max_element(v.begin(), v.end()), 'f', 1) << ")" << Qt::endl;
    };
    out() << "vexaexport start-up, " << runs << " runs, medians; " << QString::fromStdString(bench::cores())
          << Qt::endl;
    row("CreateExport (the bus starts the program)", createMs);
    row("ShowExportBySelected call to the wizard shown", showMs);
    row("cold start: CreateExport to the wizard shown", startupMs);
    row("minimal Qt program: start to its empty window", minimalMs);
    const double callRatio = callPairs.med();
    const double coldRatio = coldPairs.med();
    const bool callOk = median(showMs) < 300;
    const bool ratioOk = callRatio < 2;
    auto verdict = [](bool ok) { return ok ? "yes" : "NO"; };
    out() << "call median under 300 ms: " << verdict(callOk) << Qt::endl;
    out() << "call / minimal program: " << QString::fromStdString(callPairs.summary())
          << " (under 2: " << verdict(ratioOk) << ")" << Qt::endl;
    out() << "cold start / minimal program: " << QString::fromStdString(coldPairs.summary())
          << " (under 2: " << verdict(coldRatio < 2) << ")" << Qt::endl;
    return callOk && ratioOk ? 0 : 1;
}
