// vexa-appserver under load, everything on tmpfs (/dev/shm) so no disk decides a figure:
//
//   build/bench/bench_server_load [--size MiB] [--pairs N]     (default 1024 MiB, 10 pairs)
//
// 1. Upload and download of one file through DornHttpAdapter and through curl against the
//    server, the two taking turns at going first, N pairs; printed: the median of the pair
//    ratios (adapter / curl; target at least 0.95) and the server's receive rate with curl
//    (target at least 1 GiB/s).
// 2. An export of 256 MiB in 40 datasets (the server links them) against copying the same
//    40 files, which is what an export did before; pairs alternated, median ratio (target:
//    the export at least 5 times faster than the copy).
// 3. 200 concurrent clients (curl --parallel), downloads and then uploads, against a fresh
//    server: its peak resident memory (target under 64 MiB).
// Every transfer is a whole process, timed from start to exit; the core count and the
// load average are printed with the figures.

#include "AdapterTransfer.h"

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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Times whole client processes against vexa-appserver and prints medians with a verdict beside
// each target. main runs its own binary again with --adapter-child, so the adapter pays for
// process start-up just as curl does. The three sections share one temporary data folder, but each
// starts its own Server after laying down the files it needs, so port, token and memory peak
// belong to that section. A failed child comes back as negative seconds: the first two sections
// then end the program with 1, while the third prints the failure and goes on.
extern char** environ;

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Runs a program to its end; the seconds from start to exit, negative when it failed.
double runChild(const std::vector<std::string>& args)
{
    // posix_spawnp wants pointers to non-const characters. These borrow the strings in args, so
    // args must stay alive and unchanged until the spawn returns.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // The p form looks up a bare name such as curl in PATH. The child inherits stdin, stdout,
    // stderr and the current environment, which is how a variable set with qputenv reaches it. On
    // an error there is no child to wait for, hence the early return.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // Blocks until the child is gone, so the time taken next covers start-up, transfer and exit.
    // No Qt events are handled meanwhile.
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by a signal did not exit normally and counts as failed, like a nonzero exit
    // code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Takes the direction, port, remote path and local file from argv[2] to argv[5], in the order main
// passes them. The result becomes the exit code, so anything but 0 reaches the parent as -1 from
// runChild.
int adapterChild(char** argv)
{
    return bench::adapterTransfer(QString::fromLocal8Bit(argv[2]), static_cast<quint16>(std::atoi(argv[3])),
        QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
}

// Fills a file with pseudo-random words; the same seed and size give the same bytes. The folder
// must exist already, since ofstream creates none, and a file that cannot be opened ends in false.
bool writeFile(const std::string& path, qint64 bytes, quint64 seed)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<quint64> block((1u << 20) / sizeof(quint64));
    // A shift and xor generator started at zero would yield zeros for good, so the lowest bit is
    // forced on. An even seed and the odd one after it therefore give the same content: 8 and 9
    // both start from 9.
    quint64 x = seed | 1;
    // Goes block by block, with x carried over so that the blocks differ. The last write is cut to
    // what remains: 6710886 bytes are six full blocks of 1048576 and one of 419430.
    for (qint64 done = 0; done < bytes; done += 1 << 20) {
        for (quint64& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(std::min<qint64>(1 << 20, bytes - done)));
    }
    // Buffered bytes can still fail on their way out, so the stream is flushed before its state is
    // judged.
    return static_cast<bool>(out.flush());
}

// Takes a copy because sorting reorders it; callers keep their values in run order. An even count
// averages the middle two, so 1, 2, 3, 10 gives 2.5, and an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first three fields of /proc/loadavg are the averages over 1, 5 and 15 minutes.
std::string load()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Reads the kernel's high-water mark of resident memory, so no sampling is needed during a run.
// The process must still exist when this is called; without the line the result is -1.
long peakKiB(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// One server process on a data folder. url() and authorization() are meaningful only after start()
// has returned true, as it fills in the port and the token.
struct Server {
    QProcess process;
    int port = 0;
    std::string token;

    // Runs the executable twice on the same folder: first to issue a token for the user bench and
    // exit, then as the server. Port 0 lets the system choose a free port, which is read back from
    // the server's first line of output.
    bool start(const QString& exe, const QString& data)
    {
        QProcess issue;
        issue.start(exe, {u"--data"_s, data, u"--issue-token"_s, u"bench"_s});
        issue.waitForFinished(10000);
        // The trailing newline must go, or it would end up inside the Authorization header.
        token = issue.readAllStandardOutput().trimmed().toStdString();
        // The server's errors go straight to the benchmark's own stderr and cannot mix with the
        // stdout line that carries the port.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(exe, {u"--data"_s, data, u"--port"_s, u"0"_s});
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000))
            return false;
        // Takes what follows the last colon, so a line ending in :8080 gives 8080. Text that is no
        // number gives 0, which the check at the end rejects.
        port = QString::fromUtf8(process.readLine()).trimmed().section(u':', -1).toInt();
        // One log line per request; nobody reads them here.
        QObject::connect(
            &process, &QProcess::readyReadStandardOutput, [this] { process.readAllStandardOutput(); });
        return port > 0 && !token.empty();
    }
    // The path goes into the query as given, so callers encode its slashes as %2F.
    std::string url(const std::string& remote) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/FileTransfer/file_transfer?path=" + remote;
    }
    std::string authorization() const { return "Authorization: Bearer " + token; }
    // Asks the server to end and waits at most ten seconds for it.
    void stop()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the option loop, which does not know this flag. The count guarantees that
    // argv[5] exists.
    if (argc > 5 && std::strcmp(argv[1], "--adapter-child") == 0)
        return adapterChild(argv);
    QCoreApplication app(argc, argv);
    qint64 mib = 1024;
    int pairs = 10;
    // Options come in pairs of flag and value. An unknown flag is skipped along with its value,
    // and a lone last flag is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--pairs") == 0)
            pairs = std::atoi(argv[i + 1]);
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const QString exe = QCoreApplication::applicationDirPath() + u"/../server/vexa-appserver"_s;
    // Declared before the servers, so on every return they are destroyed first and the folder with
    // all its files is removed after them.
    QTemporaryDir dir(QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm/vexa-bench-XXXXXX"_s
                                                       : QDir::tempPath() + u"/vexa-bench-XXXXXX"_s);
    const QString data = dir.filePath(u"data"_s);
    const std::string files = (data + u"/files/exports/bench/"_s).toStdString();
    fs::create_directories(files);
    // The folder placed on disk before the server starts is the benchmark user's.
    std::ofstream(data.toStdString() + "/export-owners") << "bench\tbench\n";
    std::printf("%u cores, load %s, data on %s\n", std::thread::hardware_concurrency(), load().c_str(),
        qPrintable(dir.path()));

    // --- 1. one large file up and down --------------------------------------------------
    const qint64 size = mib << 20;
    // Lies inside the server's own folder, so one file serves as the local source of the uploads
    // and as the remote file of the downloads.
    const std::string source = files + "source.bin";
    if (!writeFile(source, size, 0x9E3779B97F4A7C15ull))
        return 1;
    Server server;
    if (!server.start(exe, data)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(exe));
        return 1;
    }
    // The adapter child gets the token through the environment it inherits, so this must come
    // before the first runChild.
    qputenv("VEXA_BENCH_TOKEN", QByteArray::fromStdString(server.token));
    const std::string portText = std::to_string(server.port);
    const std::string down = dir.filePath(u"down.bin"_s).toStdString();
    std::vector<double> upRatios, downRatios, curlUp, curlDown;
    for (int pair = 0; pair < pairs; ++pair) {
        const auto adapterUp = [&] {
            return runChild({self, "--adapter-child", "upload", portText, "exports/bench/a-up.bin", source});
        };
        // Each side uploads under a name of its own, so neither overwrites the other's file.
        const auto curlUpload = [&] {
            return runChild({"curl", "-sS", "-f", "-H", server.authorization(), "-o", "/dev/null", "-T",
                source, server.url("exports%2Fbench%2Fc-up.bin")});
        };
        const auto adapterDown = [&] {
            const double s
                = runChild({self, "--adapter-child", "download", portText, "exports/bench/source.bin", down});
            // A download counts only if the whole file arrived. A failed child already gave -1,
            // which is passed on even when an earlier file of the right size is still there.
            return QFileInfo(QString::fromStdString(down)).size() == size ? s : -1;
        };
        const auto curlDownload = [&] {
            const double s = runChild({"curl", "-sS", "-f", "-H", server.authorization(), "-o", down,
                server.url("exports%2Fbench%2Fsource.bin")});
            return QFileInfo(QString::fromStdString(down)).size() == size ? s : -1;
        };
        double a = 0, c = 0;
        // Pair 0 runs curl up, adapter up, adapter down, curl down; pair 1 runs each step the
        // other way round. Whatever favours the first or second place is thus spread over both
        // sides.
        if (pair % 2 == 0) {
            c = curlUpload();
            a = adapterUp();
        } else {
            a = adapterUp();
            c = curlUpload();
        }
        if (a < 0 || c < 0) {
            std::fprintf(stderr, "an upload failed\n");
            return 1;
        }
        // Both moved the same bytes, so the rates relate inversely to the times: curl in 1.0 s and
        // the adapter in 1.25 s gives 0.8.
        upRatios.push_back(c / a); // throughput ratio adapter / curl
        curlUp.push_back(c);
        if (pair % 2 == 0) {
            a = adapterDown();
            c = curlDownload();
        } else {
            c = curlDownload();
            a = adapterDown();
        }
        // Gives the memory back to tmpfs and lets each pair begin without the file, as the first
        // one did.
        QFile::remove(QString::fromStdString(down));
        if (a < 0 || c < 0) {
            std::fprintf(stderr, "a download failed\n");
            return 1;
        }
        downRatios.push_back(c / a);
        curlDown.push_back(c);
        // runChild blocks without an event loop, so the handler that empties the server's log pipe
        // gets its turn here, once a pair.
        app.processEvents();
    }
    server.stop();
    // On tmpfs these files occupy memory, which the next sections should have free.
    fs::remove(files + "a-up.bin");
    fs::remove(files + "c-up.bin");
    // Dividing this by seconds gives GiB/s: 1024 MiB is 1.0, so a median of 0.5 s prints as 2.00.
    const double gib = static_cast<double>(size) / (1u << 30);
    std::printf("\n1. %lld MiB, %d pairs, load %s\n", static_cast<long long>(mib), pairs, load().c_str());
    std::printf(
        "   upload:   median pair ratio adapter/curl %.3f %s; server receive (curl) median %.2f GiB/s %s\n",
        median(upRatios), median(upRatios) >= 0.95 ? "(ok)" : "(below 0.95)", gib / median(curlUp),
        gib / median(curlUp) >= 1.0 ? "(ok)" : "(below 1 GiB/s)");
    std::printf("   download: median pair ratio adapter/curl %.3f; server send (curl) median %.2f GiB/s\n",
        median(downRatios), gib / median(curlDown));
    fs::remove(source);

    // --- 2. an export of 40 datasets against copying them ----------------------------------
    const fs::path store = fs::path(data.toStdString()) / "store";
    fs::create_directories(store / "vault");
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before a server could read it.
    std::ofstream(store / "items.xml") << "<Items><Item number=\"BENCH-1\" name=\"Bench\"/></Items>";
    std::ofstream(store / "folders.xml") << "<Folders/>";
    std::ofstream(data.toStdString() + "/setups.xml") << "<Setups/>";
    {
        // The three streams live in this block so that they are closed, and the files complete,
        // when the exporter starts.
        std::ofstream docs(store / "documents.xml");
        std::ofstream links(store / "links.xml");
        std::ofstream sets(store / "datasets.xml");
        docs << "<Documents>";
        links << "<Links>";
        sets << "<Datasets>";
        // Builds a chain for each number: item BENCH-1 links to DOC-0, whose dataset is data-0.bin
        // in the vault, and so on up to 39.
        for (int i = 0; i < 40; ++i) {
            const std::string n = std::to_string(i);
            docs << "<Document number=\"DOC-" << n << "\" name=\"d\"/>";
            links << "<Link type=\"DOCUMENTS\" from=\"BENCH-1\" to=\"DOC-" << n << "\"/>";
            sets << "<Dataset document=\"DOC-" << n << "\" file=\"data-" << n << ".bin\"/>";
            // The division rounds down to 6710886 bytes a file, so the 40 together are 16 bytes
            // short of 256 MiB.
            if (!writeFile((store / "vault" / ("data-" + n + ".bin")).string(), (256ll << 20) / 40, 7 + i))
                return 1;
        }
        docs << "</Documents>";
        links << "</Links>";
        sets << "</Datasets>";
    }
    const std::string requestFile = dir.filePath(u"request.xml"_s).toStdString();
    // Asks for the one item the store holds, with a file type pattern of *. curl sends this file
    // as the request body.
    std::ofstream(requestFile)
        << "<ExportRequest><User name=\"bench\" project=\"P\"/><Package name=\"B\" "
           "setup=\"S\" objectType=\"ITEM\"/><Objects><Row><Cell>Number</Cell></Row><Row>"
           "<Cell>BENCH-1</Cell></Row></Objects><FileTypes><FileType name=\"*\" "
           "value=\"True\"/></FileTypes></ExportRequest>";
    // Started only once the store is on disk. It has a port and a token of its own, so the
    // requests below use exporter's and not the first server's.
    Server exporter;
    if (!exporter.start(exe, data))
        return 1;
    const std::string exportUrl
        = "http://127.0.0.1:" + std::to_string(exporter.port) + "/Export/ExportRequest";
    std::vector<double> exportRatios, exportTimes, copyTimes;
    // On the same tmpfs as the vault, but outside the server's data folder.
    const fs::path copyTarget = fs::path(dir.path().toStdString()) / "copy";
    for (int pair = 0; pair < pairs; ++pair) {
        const auto runExport = [&] {
            return runChild({"curl", "-sS", "-f", "-o", "/dev/null", "-H", exporter.authorization(), "-H",
                "Content-Type: application/xml", "--data-binary", "@" + requestFile, exportUrl});
        };
        const auto runCopy = [&] {
            // The previous copy is removed before the clock starts, so that is not timed. It also
            // has to go because copy_file throws when the target exists.
            fs::remove_all(copyTarget);
            const auto start = std::chrono::steady_clock::now();
            fs::create_directories(copyTarget);
            for (int i = 0; i < 40; ++i) {
                const std::string name = "data-" + std::to_string(i) + ".bin";
                fs::copy_file(store / "vault" / name, copyTarget / name);
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double e = 0, c = 0;
        if (pair % 2 == 0) {
            e = runExport();
            c = runCopy();
        } else {
            c = runCopy();
            e = runExport();
        }
        // Only the export can report a negative time; the copy signals an error by an exception.
        if (e < 0) {
            std::fprintf(stderr, "the export failed\n");
            return 1;
        }
        // How many times faster the export was: a copy of 120 ms against an export of 20 ms gives
        // 6. The export's time includes starting curl, the copy's no process start.
        exportRatios.push_back(c / e);
        exportTimes.push_back(e);
        copyTimes.push_back(c);
    }
    exporter.stop();
    std::printf("\n2. export of 256 MiB in 40 datasets, %d pairs, load %s\n", pairs, load().c_str());
    std::printf("   export (whole curl request) median %.1f ms, copy of the 40 files median %.1f ms; "
                "median pair ratio copy/export %.1f %s\n",
        median(exportTimes) * 1000, median(copyTimes) * 1000, median(exportRatios),
        median(exportRatios) >= 5 ? "(ok)" : "(below 5)");

    // --- 3. 200 concurrent clients ----------------------------------------------------------
    fs::remove_all(fs::path(data.toStdString()) / "files");
    // The removal above took the whole tree, so the folder has to be made again before the test
    // file goes in.
    fs::create_directories(files);
    const std::string small = files + "four.bin";
    writeFile(small, 4 << 20, 3);
    // The memory mark never falls while a process lives, so only a new server gives a peak that
    // belongs to this section.
    Server crowd;
    if (!crowd.start(exe, data))
        return 1;
    // The limit is raised because curl runs fewer transfers at once by default. The immediate
    // option makes it open new connections at once instead of waiting to share one.
    std::vector<std::string> get = {"curl", "-sS", "--no-progress-meter", "-f", "--parallel",
        "--parallel-max", "200", "--parallel-immediate", "-H", crowd.authorization()};
    // Copied while only the common options are in it; the loop then adds the URLs to each list
    // separately.
    std::vector<std::string> put = get;
    // curl matches one -o, and for uploads one -T, to each URL, so they are repeated 200 times.
    // The uploads go to 200 different names, up-0.bin to up-199.bin.
    for (int i = 0; i < 200; ++i) {
        get.insert(get.end(), {"-o", "/dev/null", crowd.url("exports%2Fbench%2Ffour.bin")});
        put.insert(put.end(),
            {"-o", "/dev/null", "-T", small,
                crowd.url("exports%2Fbench%2Fup-" + std::to_string(i) + ".bin")});
    }
    const double getSeconds = runChild(get);
    const long peakAfterGet = peakKiB(crowd.process.processId());
    const double putSeconds = runChild(put);
    // Covers the downloads too, since it is the same process, so it cannot be lower than the
    // figure before. It must be read before stop(), as the /proc entry goes with the process.
    const long peak = peakKiB(crowd.process.processId());
    crowd.stop();
    std::printf("\n3. 200 concurrent clients, 4 MiB each, load %s\n", load().c_str());
    // The limit is 65536 KiB and 65535 still passes. An unreadable peak of -1 must not look like a
    // success, so it gets the other text.
    const auto verdict
        = [](long kib) { return kib >= 0 && kib < 64 * 1024 ? "(under 64 MiB)" : "(64 MiB or more)"; };
    std::printf("   downloads %.2f s%s: server peak resident memory %.1f MiB %s\n", getSeconds,
        getSeconds < 0 ? " (FAILED)" : "", peakAfterGet / 1024.0, verdict(peakAfterGet));
    std::printf("   then uploads %.2f s%s: server peak resident memory %.1f MiB %s\n", putSeconds,
        putSeconds < 0 ? " (FAILED)" : "", peak / 1024.0, verdict(peak));
    // Missed targets, and failed transfers in the third section, show only in the printed text and
    // not in the exit code.
    return 0;
}
