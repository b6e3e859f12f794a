// Upload and download of a large file through DornHttpAdapter against vexa-appserver on
// loopback, side by side with the curl command line on the same files in the same run.
//
//   build/bench/bench_http_transfer [--size MiB] [--runs N] [--dir D]
//                                  (default 1024 MiB, 5 runs, D = /dev/shm)
//
// What it measures: whole client processes, start to exit, against the same server; each
// run is a pair whose order alternates, and its ratio is the adapter's throughput over
// curl's (target: at least 0.9; median, min and max of the pairs are printed with the cores
// and the load seen). The files lie on tmpfs, so neither side waits for a disk's
// write-back, and the server's own writing of uploads is in both sides' time alike. Also
// the adapter's peak resident memory (target: under 64 MiB whatever the size).
// Each transfer runs in a child process of its own; its peak RSS comes from wait4(), so
// the figure is the adapter's alone, not the server's or this program's.

#include "AdapterTransfer.h"
#include "BenchReport.h"
#include "NoiseFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

struct ChildResult {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

// Runs a program to its end; the time is the whole process, start to exit.
ChildResult runChild(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildResult r;
    // Dirty pages of the previous transfer are written out first, so no transfer pays
    // for another's write-back.
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

// The child side: one adapter transfer, exit status 0 on success.
int adapterChild(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const quint16 port = static_cast<quint16>(std::atoi(argv[3]));
    const QString remote = QString::fromLocal8Bit(argv[4]);
    const QString local = QString::fromLocal8Bit(argv[5]);
    if (mode == u"idle"_s)
        return 0;
    return bench::adapterTransfer(mode, port, remote, local);
}

double best(const std::vector<ChildResult>& runs)
{
    double b = 1e30;
    for (const ChildResult& r : runs)
        b = std::min(b, r.seconds);
    return b;
}

double median(std::vector<ChildResult> runs)
{
    std::sort(runs.begin(), runs.end(),
        [](const ChildResult& a, const ChildResult& b) { return a.seconds < b.seconds; });
    const size_t n = runs.size();
    return n % 2 ? runs[n / 2].seconds : (runs[n / 2 - 1].seconds + runs[n / 2].seconds) / 2;
}

long peak(const std::vector<ChildResult>& runs)
{
    long p = 0;
    for (const ChildResult& r : runs)
        p = std::max(p, r.maxRssKiB);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--adapter-child") == 0)
        return adapterChild(argc, argv);

    QCoreApplication app(argc, argv);
    qint64 mib = 1024;
    int runs = 5;
    QString base = QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm"_s : QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = QString::fromLocal8Bit(argv[i + 1]);
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const QString serverExe = QCoreApplication::applicationDirPath() + u"/../server/vexa-appserver"_s;

    QTemporaryDir dir(base + u"/bench_http_transfer-XXXXXX"_s);
    const QString data = dir.filePath(u"data"_s);
    QDir().mkpath(data + u"/files/exports/bench"_s);
    {
        // The folder placed on disk before the server starts is the benchmark user's.
        QFile owners(data + u"/export-owners"_s);
        if (owners.open(QIODevice::WriteOnly))
            owners.write("bench\tbench\n");
    }
    const QString source = data + u"/files/exports/bench/source.bin"_s;
    std::printf(
        "writing a %lld MiB source file in %s ...\n", static_cast<long long>(mib), qPrintable(dir.path()));
    if (!bench::writeNoiseFile(source, mib)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }

    QProcess issue;
    issue.start(serverExe, {u"--data"_s, data, u"--issue-token"_s, u"bench"_s});
    issue.waitForFinished(10000);
    const QByteArray token = issue.readAllStandardOutput().trimmed();
    qputenv("VEXA_BENCH_TOKEN", token);
    const std::string authorization = "Authorization: Bearer " + token.toStdString();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(serverExe, {u"--data"_s, data, u"--port"_s, u"0"_s});
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(serverExe));
        return 1;
    }
    const QString first = QString::fromUtf8(server.readLine()).trimmed();
    const int port = first.section(u':', -1).toInt();
    std::printf("%s\n", qPrintable(first));
    // The server logs one line per request; nobody reads them here.
    QObject::connect(&server, &QProcess::readyReadStandardOutput, [&] { server.readAllStandardOutput(); });

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/FileTransfer/file_transfer?path=";
    const std::string src = source.toStdString();
    const std::string down = dir.filePath(u"download.bin"_s).toStdString();
    const std::string portText = std::to_string(port);

    std::vector<ChildResult> adapterUp, curlUp, adapterDown, curlDown;
    bool ok = true;
    const qint64 size = mib << 20;
    bool whole = true; // every download had the source's size
    std::vector<double> loads;
    for (int run = 0; run < runs && ok; ++run) {
        loads.push_back(bench::load());
        // The two clients take turns at going first.
        const auto curlUpload = [&] {
            curlUp.push_back(runChild({"curl", "-sS", "-f", "-H", authorization, "-o", "/dev/null", "-T", src,
                url + "exports%2Fbench%2Fcurl-up.bin"}));
        };
        const auto adapterUpload = [&] {
            adapterUp.push_back(
                runChild({self, "--adapter-child", "upload", portText, "exports/bench/adapter-up.bin", src}));
        };
        const auto curlDownload = [&] {
            curlDown.push_back(runChild({"curl", "-sS", "-f", "-H", authorization, "-o", down,
                url + "exports%2Fbench%2Fsource.bin"}));
            whole = whole && QFileInfo(QString::fromStdString(down)).size() == size;
            QFile::remove(QString::fromStdString(down));
        };
        const auto adapterDownload = [&] {
            adapterDown.push_back(
                runChild({self, "--adapter-child", "download", portText, "exports/bench/source.bin", down}));
            whole = whole && QFileInfo(QString::fromStdString(down)).size() == size;
            QFile::remove(QString::fromStdString(down));
        };
        if (run % 2 == 0) {
            curlUpload();
            adapterUpload();
            curlDownload();
            adapterDownload();
        } else {
            adapterUpload();
            curlUpload();
            adapterDownload();
            curlDownload();
        }
        ok = curlUp.back().ok && adapterUp.back().ok && curlDown.back().ok && adapterDown.back().ok && whole
            && QFileInfo(data + u"/files/exports/bench/adapter-up.bin"_s).size() == size
            && QFileInfo(data + u"/files/exports/bench/curl-up.bin"_s).size() == size;
        app.processEvents();
    }
    const ChildResult idle = runChild({self, "--adapter-child", "idle", portText, "-", "-"});
    server.terminate();
    server.waitForFinished(10000);
    if (!ok) {
        std::fprintf(stderr, "a transfer failed or gave a file of the wrong size\n");
        return 1;
    }

    const double mibs = static_cast<double>(mib);
    const auto line = [&](const char* what, const std::vector<ChildResult>& adapter,
                          const std::vector<ChildResult>& curl) {
        const double a = mibs / best(adapter);
        const double c = mibs / best(curl);
        std::printf(
            "%-9s adapter %8.1f MiB/s   curl %8.1f MiB/s   ratio %.3f %s   adapter peak RSS %.1f MiB\n", what,
            a, c, a / c, a / c >= 0.9 ? "(ok)" : "(below 0.9)", peak(adapter) / 1024.0);
        std::printf("%-9s medians: adapter %8.1f MiB/s   curl %8.1f MiB/s   ratio %.3f\n", "",
            mibs / median(adapter), mibs / median(curl), median(curl) / median(adapter));
        bench::Ratios pairs;
        for (size_t i = 0; i < adapter.size(); ++i)
            pairs.add(curl[i].seconds, adapter[i].seconds, loads[i]);
        std::printf("%-9s pairs, adapter's throughput over curl's: %s %s\n", "", pairs.summary().c_str(),
            pairs.med() >= 0.9 ? "(ok)" : "(below 0.9)");
        std::printf("%-9s each run, adapter/curl MiB/s:", "");
        for (size_t i = 0; i < adapter.size(); ++i)
            std::printf(" %.0f/%.0f", mibs / adapter[i].seconds, mibs / curl[i].seconds);
        std::printf("\n");
    };
    std::printf(
        "\n%lld MiB, %d alternated pairs, loopback, tmpfs (%s), process start to exit; %s, load %.2f:\n",
        static_cast<long long>(mib), runs, qPrintable(base), bench::cores().c_str(), bench::load());
    line("upload", adapterUp, curlUp);
    line("download", adapterDown, curlDown);
    const long rss = std::max(peak(adapterUp), peak(adapterDown));
    std::printf("adapter peak RSS %.1f MiB (an idle child: %.1f MiB, %.0f ms from start to exit) %s\n",
        rss / 1024.0, idle.maxRssKiB / 1024.0, idle.seconds * 1000,
        rss < 64 * 1024 ? "(under 64 MiB)" : "(64 MiB or more)");
    return 0;
}
