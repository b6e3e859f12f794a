// vexa-appserver against a private nginx serving the same files from /dev/shm, both
// pinned to the same cores (taskset), the clients on other cores:
//
//   build/bench/bench_server_static [--pairs N] [--cores N] [--requests N] [--size MiB]
//                                   (default 5 pairs, 4 server cores, 20000 requests, 1024 MiB)
//
// 1. 4 KiB files, `ab -k -c50 -n REQUESTS` against each server, the two taking turns at
//    going first: the median of the pair ratios of requests per second (target at least
//    0.8) and of the 99th percentile latency (target at most 2).
// 2. One large file downloaded with curl from each, whole processes timed: the median of
//    the pair ratios of the download rate (target at least 0.95).
// nginx (nginx-light) and ab (apache2-utils) are the anchors; the benchmark installs
// nothing and says which is missing. nginx runs with a configuration of its own in a
// temporary folder, on a free loopback port, and is stopped at the end.

#include "BenchReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>

using namespace Qt::StringLiterals;

namespace {

// Puts the same requests to vexa-appserver and nginx and judges the median of the pairwise ratios.
// main first makes sure the tools exist, splits the cores, writes the files and waits until both
// servers accept connections; only then does it warm them up and measure. Each pair sends runAb or
// runCurl once to each server and hands both figures to bench::Ratios. A run that failed shows as
// a negative figure or a failure count and ends the benchmark after stopAll. Exit code 0 means
// that everything was measured, not that the targets were met.
QString findTool(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    // nginx is usually installed in an sbin folder, which an ordinary user's PATH may lack. This
    // second search looks only in the folders given.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s});
    return found;
}

// nginx needs a number in its configuration before it starts, so the system is asked for a free
// one by listening on port 0. The probe closes on return, which leaves the port for nginx to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The machine's cores split: the servers' first, the clients' after them.
struct Cores {
    // Core numbers joined by commas, as taskset -c takes them, such as 0,1,2,3.
    std::string servers;
    std::string clients;
};

Cores splitCores(int serverCores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks for the cores this process may run on, not for those the machine has, so a restricted
    // benchmark does not hand taskset a core it cannot use.
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> usable;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            usable.push_back(c);
    Cores out;
    // The position in the list decides, not the core number: with cores 2 to 9 usable and
    // serverCores 4, the servers get 2,3,4,5 and the clients 6,7,8,9.
    for (size_t i = 0; i < usable.size(); ++i) {
        std::string& list = static_cast<int>(i) < serverCores ? out.servers : out.clients;
        list += (list.empty() ? "" : ",") + std::to_string(usable[i]);
    }
    // With no core left over, both sides share the same ones, as taskset would refuse an empty
    // list. The load printed by the clients' side then competes with the servers.
    if (out.clients.empty())
        out.clients = out.servers;
    return out;
}

// Creates the parent folders as needed and fills the file with pseudo-random bytes. The generator
// starts from a constant, so files of the same size have the same content.
bool writeFile(const QString& path, qint64 bytes)
{
    // Everything up to the last slash: /a/b/f7 gives /a/b.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        // Eight bytes at a time, copied with memcpy because the buffer is an array of char and not
        // of quint64.
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
        // A full block is generated even for a small file, and only the part needed is written:
        // for 4096 bytes, the smaller of 1048576 and 4096.
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0)
            return false;
    }
    return true;
}

// The -1 values stay where ab printed no such line, so a run that never started cannot pass for
// one with zero failures.
struct AbResult {
    double requestsPerSecond = -1;
    double p99Ms = -1;
    int failed = -1;
};

// Runs ab on the clients' cores and reads the rate and failures from its output, and the 99th
// percentile from the table it writes to csv.
AbResult runAb(
    const Cores& cores, int requests, const QString& url, const QString& header, const QString& csv)
{
    QProcess ab;
    // The first -c belongs to taskset and names the cores, the second to ab and sets 50
    // connections at once. With -k these are kept open between requests, and -e names the
    // percentile file.
    QStringList args = {u"-c"_s, QString::fromStdString(cores.clients), u"ab"_s, u"-q"_s, u"-k"_s, u"-c"_s,
        u"50"_s, u"-n"_s, QString::number(requests), u"-e"_s, csv};
    // Only vexa-appserver needs the token; for nginx callers pass an empty header.
    if (!header.isEmpty())
        args << u"-H"_s << header;
    args << url;
    ab.start(u"taskset"_s, args);
    ab.waitForFinished(600000);
    AbResult result;
    for (const QString& line : QString::fromUtf8(ab.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(u"Requests per second:"_s))
            result.requestsPerSecond = line.section(u':', 1).trimmed().section(u' ', 0, 0).toDouble();
        if (line.startsWith(u"Failed requests:"_s))
            result.failed = line.section(u':', 1).trimmed().toInt();
        // ab does not count an error status as a failed request and prints this line only when
        // there were some. Without it, a run of quick refusals would look like a very fast server.
        // The line follows the failed count, so adding to that works.
        if (line.startsWith(u"Non-2xx responses:"_s))
            result.failed += line.section(u':', 1).trimmed().toInt();
    }
    QFile percentiles(csv);
    if (percentiles.open(QIODevice::ReadOnly))
        for (const QByteArray& line : percentiles.readAll().split('\n'))
            if (line.startsWith("99,"))
                result.p99Ms = line.mid(3).toDouble();
    return result;
}

// Times one download from process start to exit, taskset included, for both servers alike. The
// body goes to /dev/null so that writing it costs next to nothing, and -f turns an HTTP error into
// a nonzero exit, reported here as -1.
double runCurl(const Cores& cores, const QString& url, const QString& header)
{
    QStringList args = {u"-c"_s, QString::fromStdString(cores.clients), u"curl"_s, u"-sS"_s, u"-f"_s, u"-o"_s,
        u"/dev/null"_s};
    if (!header.isEmpty())
        args << u"-H"_s << header;
    args << url;
    QProcess curl;
    const auto start = std::chrono::steady_clock::now();
    curl.start(u"taskset"_s, args);
    curl.waitForFinished(600000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 ? seconds : -1;
}

// Tries up to 100 times. A refused connection on loopback returns at once, so a closed port costs
// about 100 pauses of 50 ms, or 5 seconds, before this gives up.
bool waitForPort(int port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int pairs = 5;
    int serverCores = 4;
    int requests = 20000;
    qint64 mib = 1024;
    // Takes flag and value together; a last flag without a value is ignored and keeps the default.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pairs") == 0)
            pairs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--cores") == 0)
            serverCores = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--requests") == 0)
            requests = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--size") == 0)
            mib = std::atoll(argv[i + 1]);
    }
    QStringList missing;
    // The full path is kept because nginx is started with it later, and may not be in PATH.
    const QString nginx = findTool(u"nginx"_s);
    if (nginx.isEmpty())
        missing << u"nginx (Debian package nginx-light)"_s;
    if (findTool(u"ab"_s).isEmpty())
        missing << u"ab (Debian package apache2-utils)"_s;
    // Missing tools are collected first so that one message can name them all.
    for (const char* tool : {"curl", "taskset"})
        if (findTool(QString::fromUtf8(tool)).isEmpty())
            missing << QString::fromUtf8(tool);
    if (!missing.isEmpty()) {
        std::printf("anchor missing: %s; nothing measured (tools/install-deps installs them)\n",
            qPrintable(missing.join(u", "_s)));
        return 2;
    }
    const QString exe = QCoreApplication::applicationDirPath() + u"/../server/vexa-appserver"_s;
    const Cores cores = splitCores(serverCores);

    // Has to be on /dev/shm, with no other folder to fall back on, so that no disk enters the
    // comparison.
    QTemporaryDir shm(u"/dev/shm/vexa-bench-static-XXXXXX"_s);
    if (!shm.isValid()) {
        std::fprintf(stderr, "no temporary folder on /dev/shm\n");
        return 1;
    }
    // nginx's workers run as another user: they must reach the files.
    QFile::setPermissions(
        shm.path(), QFile::permissions(shm.path()) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString data = shm.path() + u"/data"_s;
    // Serves as nginx's root as well as vexa-appserver's files folder, so both send the very same
    // files.
    const QString files = data + u"/files"_s;
    for (int i = 0; i < 100; ++i)
        if (!writeFile(files + u"/exports/bench/f"_s + QString::number(i), 4096))
            return 1;
    if (!writeFile(files + u"/exports/bench/large.bin"_s, mib << 20))
        return 1;
    {
        // Written before the server starts. The user name is the one the token is issued for
        // below.
        QFile owners(data + u"/export-owners"_s);
        owners.open(QIODevice::WriteOnly);
        owners.write("bench\tbench\n");
    }

    // vexa-appserver, its token issued beforehand.
    QProcess issue;
    // A separate run that prints the token and exits; the server then starts on the same data
    // folder.
    issue.start(exe, {u"--data"_s, data, u"--issue-token"_s, u"bench"_s});
    issue.waitForFinished(10000);
    const QString auth
        = u"Authorization: Bearer "_s + QString::fromUtf8(issue.readAllStandardOutput().trimmed());
    // Its log (a line per request) goes to a file: a pipe nobody drains would stall it.
    const QString vexaLog = shm.path() + u"/vexa.log"_s;
    QProcess vexa;
    vexa.setStandardOutputFile(vexaLog);
    // taskset replaces itself with the server, so the process held here is the server and
    // terminate() reaches it. Port 0 lets the system choose the port.
    vexa.start(u"taskset"_s,
        {u"-c"_s, QString::fromStdString(cores.servers), exe, u"--data"_s, data, u"--port"_s, u"0"_s});
    int vexaPort = 0;
    // Looks for the port in the log up to 200 times, 50 ms apart, so for about ten seconds, and
    // stops early if the process could not be started.
    for (int i = 0; i < 200 && vexaPort == 0 && vexa.waitForStarted(10000); ++i) {
        QFile log(vexaLog);
        const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        // Waits for the end of the first line, since a half-written one could give a wrong port,
        // such as 80 for 8080.
        if (text.contains('\n'))
            vexaPort = QString::fromUtf8(text.left(text.indexOf('\n'))).section(u':', -1).toInt();
        if (vexaPort == 0)
            QThread::msleep(50);
    }
    if (vexaPort == 0) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(exe));
        return 1;
    }

    // The private nginx: as many workers as the servers' cores, no log per request.
    const int nginxPort = freePort();
    const QString conf = shm.path() + u"/nginx.conf"_s;
    {
        // The block closes the file, so the configuration is complete on disk before nginx reads
        // it.
        QFile out(conf);
        out.open(QIODevice::WriteOnly);
        // With daemon off nginx stays the process started here, so it can be stopped by
        // terminate(). The high keepalive_requests stops it from closing connections in mid-run,
        // which would add reconnects to ab's figures. The temporary paths lie in the private
        // folder because the built-in ones may not be writable.
        out.write(QStringLiteral(
            "worker_processes %1;\n"
            "pid %2/nginx.pid;\n"
            "error_log %2/nginx-error.log;\n"
            "daemon off;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            "  access_log off;\n"
            "  sendfile on; tcp_nopush on; tcp_nodelay on;\n"
            "  keepalive_requests 1000000;\n"
            "  client_body_temp_path %2/body; proxy_temp_path %2/proxy;\n"
            "  fastcgi_temp_path %2/fastcgi; uwsgi_temp_path %2/uwsgi; scgi_temp_path %2/scgi;\n"
            "  server { listen 127.0.0.1:%3; root %4; }\n"
            "}\n")
                      .arg(serverCores)
                      .arg(shm.path())
                      .arg(nginxPort)
                      .arg(files)
                      .toUtf8());
    }
    QProcess nginxProcess;
    nginxProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    // The -e option also covers messages from before the configuration is read, which would
    // otherwise go to the built-in log path.
    nginxProcess.start(u"taskset"_s,
        {u"-c"_s, QString::fromStdString(cores.servers), nginx, u"-p"_s, shm.path(), u"-c"_s, conf, u"-e"_s,
            shm.path() + u"/nginx-error.log"_s});
    // A started process does not mean a listening one, so both ports must accept a connection
    // before anything is timed.
    if (!nginxProcess.waitForStarted(10000) || !waitForPort(nginxPort) || !waitForPort(vexaPort)) {
        std::fprintf(stderr, "a server did not start\n");
        return 1;
    }
    // Signals both before waiting for either, so that they shut down side by side.
    const auto stopAll = [&] {
        vexa.terminate();
        nginxProcess.terminate();
        vexa.waitForFinished(10000);
        nginxProcess.waitForFinished(10000);
    };

    std::printf("%s, load %.1f; servers on cores %s, clients on %s; files on /dev/shm\n",
        bench::cores().c_str(), bench::load(), cores.servers.c_str(), cores.clients.c_str());
    const QString vexaSmall
        = u"http://127.0.0.1:%1/FileTransfer/file_transfer?path=exports/bench/f7"_s.arg(vexaPort);
    const QString nginxSmall = u"http://127.0.0.1:%1/exports/bench/f7"_s.arg(nginxPort);
    // Warm both (page cache, the server's digest cache) before anything counts.
    runAb(cores, 2000, vexaSmall, auth, shm.path() + u"/warm.csv"_s);
    // The same warm-up as for vexa-appserver, without a header because this nginx asks for no
    // token. Both results are dropped.
    runAb(cores, 2000, nginxSmall, {}, shm.path() + u"/warm.csv"_s);

    bench::Ratios rate;
    bench::Ratios p99;
    std::vector<double> vexaRates;
    std::vector<double> nginxRates;
    for (int pair = 0; pair < pairs; ++pair) {
        AbResult ours;
        AbResult theirs;
        // Read before the pair runs, so it shows what the machine was doing apart from this pair's
        // own work.
        const double seen = bench::load();
        for (int turn = 0; turn < 2; ++turn) {
            // True on turn 0 of even pairs and on turn 1 of odd ones: pair 0 runs vexa then nginx,
            // pair 1 nginx then vexa.
            if ((turn == 0) == (pair % 2 == 0))
                ours = runAb(cores, requests, vexaSmall, auth, shm.path() + u"/ours.csv"_s);
            else
                theirs = runAb(cores, requests, nginxSmall, {}, shm.path() + u"/theirs.csv"_s);
        }
        // One bad run ends the benchmark instead of being left out. A count of -1, from output
        // without that line, is refused here as well.
        if (ours.requestsPerSecond <= 0 || theirs.requestsPerSecond <= 0 || ours.failed != 0
            || theirs.failed != 0) {
            std::fprintf(
                stderr, "a run failed (vexa %d failed, nginx %d failed)\n", ours.failed, theirs.failed);
            stopAll();
            return 1;
        }
        // vexa's figure goes first in both ratios. A higher rate is better but a lower latency is,
        // so the targets below point in opposite directions.
        rate.add(ours.requestsPerSecond, theirs.requestsPerSecond, seen);
        p99.add(ours.p99Ms, theirs.p99Ms, seen);
        vexaRates.push_back(ours.requestsPerSecond);
        nginxRates.push_back(theirs.requestsPerSecond);
        std::printf("   pair %d: vexa %.0f req/s p99 %.1f ms, nginx %.0f req/s p99 %.1f ms\n", pair + 1,
            ours.requestsPerSecond, ours.p99Ms, theirs.requestsPerSecond, theirs.p99Ms);
    }
    std::printf("\n1. 4 KiB files, ab -k -c50 -n%d, %d server cores\n", requests, serverCores);
    // At 45000 requests/s against nginx's 50000 the ratio is 0.9 and the target is met.
    std::printf("   requests/s vexa/nginx: %s %s (target >= 0.8)\n", rate.summary().c_str(),
        rate.med() >= 0.8 ? "met" : "NOT MET");
    std::printf("   p99 vexa/nginx: %s %s (target <= 2)\n", p99.summary().c_str(),
        p99.med() <= 2 ? "met" : "NOT MET");
    std::printf("   medians: vexa %.0f req/s, nginx %.0f req/s\n", bench::median(vexaRates),
        bench::median(nginxRates));

    const QString vexaLarge
        = u"http://127.0.0.1:%1/FileTransfer/file_transfer?path=exports/bench/large.bin"_s.arg(vexaPort);
    const QString nginxLarge = u"http://127.0.0.1:%1/exports/bench/large.bin"_s.arg(nginxPort);
    runCurl(cores, vexaLarge, auth); // the server learns the file's digest once
    // nginx gets the same untimed first download, so that both start the pairs warm.
    runCurl(cores, nginxLarge, {});
    bench::Ratios download;
    std::vector<double> vexaSeconds;
    for (int pair = 0; pair < pairs; ++pair) {
        double ours = -1;
        double theirs = -1;
        const double seen = bench::load();
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (pair % 2 == 0))
                ours = runCurl(cores, vexaLarge, auth);
            else
                theirs = runCurl(cores, nginxLarge, {});
        }
        // runCurl gives -1 on failure, which must not get into a ratio.
        if (ours <= 0 || theirs <= 0) {
            std::fprintf(stderr, "a download failed\n");
            stopAll();
            return 1;
        }
        // For the same file, 0.38 s for nginx and 0.40 s for vexa gives 0.95, which means vexa
        // reached 95 percent of nginx's rate.
        download.add(theirs, ours, seen); // a rate ratio: nginx's time over ours
        vexaSeconds.push_back(ours);
    }
    std::printf("\n2. %lld MiB download with curl, %d pairs\n", static_cast<long long>(mib), pairs);
    // MiB over 1024 over seconds: 1024 MiB in 0.5 s prints as 2.00 GiB/s.
    std::printf("   rate vexa/nginx: %s %s (target >= 0.95); vexa median %.2f GiB/s\n",
        download.summary().c_str(), download.med() >= 0.95 ? "met" : "NOT MET",
        static_cast<double>(mib) / 1024.0 / bench::median(vexaSeconds));
    // Both servers use files in the temporary folder, which is removed when main returns, so they
    // are stopped first.
    stopAll();
    return 0;
}
