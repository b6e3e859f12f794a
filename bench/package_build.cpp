// Whole package builds through the wizard's Finish against the reference server on
// loopback, side by side in the same run with what a script would do by hand: curl
// downloading the same files, then "zip -r -6" of the folder.
//
//   build/bench/bench_package_build [--pairs 5] [--cases mixed,single,big,small,pigz,many]
//       [--mixed-mib 1024] [--big-mib 4096] [--small-files 5000] [--dir /dev/shm]
//       [--pigz-mib 2048] [--many-files 10000] [--many-mib 256] [--cpus 0-3]
//
// What it measures: both sides as whole processes, timed by this harness from their start
// to their exit: our side is the program started, the wizard shown and Finish clicked
// until the build ends (the export request, in which the server copies the datasets,
// included); the other side is curl fetching the files the server exported, then zip of
// the folder (Info-ZIP's own deflate at level 6). The order of the two alternates from
// pair to pair; each pair gives a ratio ours/theirs, and the median, min and max of these
// ratios are printed with the cores and the load average seen. Everything lies on tmpfs
// (--dir), so a disk's write-back does not decide the figures. The server runs in this
// process, on the cores the children do not use in the pinned case.
//
// The cases:
//   mixed   --mixed-mib in 40 datasets, half noise that does not compress, half text that
//           does (as CAD models and drawings are): against curl + zip -r -6 on every core
//           (target 0.3) and, both sides under "taskset -c 0", on one core (target 1.0)
//   single  the mixed case on one core only
//   big     one --big-mib file of text-like data: against zip -6 of that file (target 0.4)
//   small   --small-files files of 4 KiB: against zip -r -6 of those files (target 3)
//   pigz    one --pigz-mib file of text-like data, both sides under "taskset -c --cpus":
//           against "pigz -p N -6" of that file on those N cores (target 1.2)
//   many    --many-files files of --many-mib in all, half noise and half text, both sides
//           under "taskset -c --cpus": against "7z a -tzip -mx5 -mmtN" (target 0.8)
// In the last two the server's threads run on the cores outside --cpus, and a missing
// anchor (Debian packages pigz, p7zip-full) is named and its case skipped.
// For each: the archive's size against zip's (target: within 1%) and the peak resident
// memory of our process (target: under 100 MiB). Where only zip is the anchor, its input is
// hard-linked from the export, untimed; curl's time is then printed as 0.

#include "AppServer.h"
#include "BenchReport.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "distribution/DeliveryRecord.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modEnvironment.h"
#include "session/ui/clsExport.h"
#include "wizard/frmExport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

struct ChildResult {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
    std::string output;
};

// Runs a program to its end in a folder; the time is the whole process, start to exit.
ChildResult runChild(const std::vector<std::string>& args, const std::string& folder = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ChildResult r;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return r;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        r.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

// --- the wizard's side, in a child process ----------------------------------------------

// Notes the moment the build announces completion and checks the archive it made, which
// still lies in the package folder then.
class BenchMessageBox final : public vexa::IMessageBox {
public:
    vexa::MsgAnswer show(const QString& text, const QString&, vexa::MsgIcon, vexa::MsgButtons) override
    {
        if (text != vexa::resText(u"MSG_EXPORT_COMPLETED"_s)) {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
            return vexa::MsgAnswer::Ok;
        }
        ready = Clock::now();
        completed = true;
        // The message comes once the run is recorded and its folder removed: the record
        // tells what the archive held.
        const vexa::DeliveryRecord record(
            vexa::modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), true);
        const std::vector<vexa::RecordedRun> runs = record.runs();
        if (!runs.empty()) {
            const vexa::RecordedRun& run = runs.front();
            entries = zip_int64_t(run.entries.size());
            for (const vexa::RecordedEntry& e : run.entries)
                bytes += e.size;
            archiveSize = run.archiveSize;
        }
        return vexa::MsgAnswer::Ok;
    }

    QString packageName;
    bool completed = false;
    Clock::time_point ready;
    zip_int64_t entries = 0;
    qint64 bytes = 0;
    qint64 archiveSize = 0;
};

int buildChild(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vexa::registerCoreComponents();
    vexa::registerUiComponents();
    auto box = std::make_unique<BenchMessageBox>();
    BenchMessageBox* seen = box.get();
    seen->packageName = QString::fromLocal8Bit(argv[2]);
    vexa::setMessageBox(std::move(box));

    const auto session = vexa::clsExport::create();
    session->ShowExport(u"SELECTED"_s);
    vexa::frmExport* wizard = session->window();
    if (!wizard)
        return 2;
    wizard->txtPackageName->setText(seen->packageName);
    const auto finish = Clock::now();
    wizard->cmdFinish->click();
    if (!seen->completed)
        return 1;
    std::printf("ready %.3f entries %lld bytes %lld archive %lld\n",
        std::chrono::duration<double>(seen->ready - finish).count(), static_cast<long long>(seen->entries),
        static_cast<long long>(seen->bytes), static_cast<long long>(seen->archiveSize));
    return 0;
}

// --- the data ---------------------------------------------------------------------------

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
}

// Noise, or lines of coordinates, which compress about threefold.
bool writeDataset(const QString& path, qint64 bytes, bool text, int seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 random(static_cast<unsigned>(seed) + 1);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < bytes;) {
        const qint64 n = std::min<qint64>(block.size(), bytes - done);
        if (!text) {
            for (qint64 i = 0; i + 8 <= n; i += 8) {
                const quint64 v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
        } else {
            qint64 i = 0;
            char line[64];
            while (i < n) {
                const int len
                    = std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", double(random() % 100000) / 7,
                        double(random() % 100000) / 11, double(random() % 1000) / 3);
                const qint64 take = std::min<qint64>(len, n - i);
                std::memcpy(block.data() + i, line, static_cast<size_t>(take));
                i += take;
            }
        }
        if (f.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace

namespace {

enum class Anchor { CurlZip, Zip, Pigz, SevenZip };

struct Case {
    std::string name;
    int files = 0;
    qint64 bytesEach = 0;
    bool mixed = true; // noise and text in turn; otherwise all text
    std::string cpus; // both sides under "taskset -c" of these; empty: every core
    Anchor anchor = Anchor::CurlZip;
    double target = 0;
    bool serverApart = false; // the server's threads on the cores outside cpus
};

// The CPUs of a taskset list such as "0-3" or "0,2,4".
std::vector<int> cpuList(const std::string& list)
{
    std::vector<int> cpus;
    size_t at = 0;
    while (at < list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string part = list.substr(at, comma - at);
        const size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int c = first; c <= last; ++c)
            cpus.push_back(c);
        at = comma + 1;
    }
    return cpus;
}

// Moves this thread, and the threads it starts from now on, off the given CPUs (when others
// remain) and answers the set it had, to go back to.
cpu_set_t keepOff(const std::vector<int>& cpus)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t apart = before;
    for (const int c : cpus)
        CPU_CLR(c, &apart);
    if (CPU_COUNT(&apart) > 0)
        sched_setaffinity(0, sizeof apart, &apart);
    return before;
}

QString hostFiles(const QString& dir, int port, const QString& source, const std::string& token)
{
    const QString host = dir + u"/host"_s;
    writeFile(host + u"/ActiveWorkspace.xml"_s,
        "<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType><EffectiveDate/>"
        "<VisibleTabs><Tab>ATTRIBUTES</Tab></VisibleTabs>"
        "<SelectedObjects><Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row><Row><Cell>ASM-1</Cell><Cell>Line</"
        "Cell></Row></SelectedObjects><AllObjects><Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row><Row>"
        "<Cell>ASM-1</Cell><Cell>Line</Cell></Row></AllObjects></ActiveWorkspace>");
    writeFile(host + u"/Connection.xml"_s,
        "<Connection><Subscribers><Subscriber key=\"PS\"/></Subscribers><ConnectionDetails>"
        "<UserName>bench</UserName><FullName>Bench</FullName><Project>P-1</Project></ConnectionDetails>"
        "<ConfigDetails><Setting name=\"ServerName\">127.0.0.1</Setting><Setting name=\"PortNumber\">"
            + QByteArray::number(port) + "</Setting><Setting name=\"AccessToken\">"
            + QByteArray::fromStdString(token) + "</Setting></ConfigDetails></Connection>");
    QFile::remove(host + u"/MetaData.xml"_s);
    QFile::copy(source + u"/demo/host/MetaData.xml"_s, host + u"/MetaData.xml"_s);
    QDir().mkpath(dir + u"/client/config/download"_s);
    QFile::remove(dir + u"/client/config/download/ui_def.xml"_s);
    QFile::copy(source + u"/demo/download/ui_def.xml"_s, dir + u"/client/config/download/ui_def.xml"_s);
    QDir().mkpath(dir + u"/appdata/DEDAZOR"_s);
    return host;
}

bool writeStore(const QString& data, const Case& c)
{
    QDir(data).removeRecursively();
    QDir().mkpath(data + u"/store/vault"_s);
    QByteArray datasets = "<Datasets>";
    for (int i = 0; i < c.files; ++i) {
        const bool text = !c.mixed || i % 2 == 1;
        const QString name = u"dataset-%1.%2"_s.arg(i, 4, 10, QChar(u'0')).arg(text ? u"stp"_s : u"bin"_s);
        if (!writeDataset(data + u"/store/vault/"_s + name, c.bytesEach, text, i))
            return false;
        datasets += "<Dataset document=\"DOC-1\" file=\"" + name.toUtf8() + "\" created=\"2024-02-01\"/>";
    }
    writeFile(data + u"/store/datasets.xml"_s, datasets + "</Datasets>");
    writeFile(data + u"/store/items.xml"_s,
        "<Items><Item number=\"ASM-1\" name=\"Line\" weight=\"1200.5\" created=\"2024-01-02\"/></Items>");
    writeFile(data + u"/store/documents.xml"_s,
        "<Documents><Document number=\"DOC-1\" name=\"Models\" created=\"2024-01-03\"/></Documents>");
    writeFile(data + u"/store/folders.xml"_s, "<Folders/>");
    writeFile(data + u"/store/links.xml"_s,
        "<Links><Link type=\"DOCUMENTS\" from=\"ASM-1\" to=\"DOC-1\"/></Links>");
    writeFile(data + u"/setups.xml"_s,
        "<Setups><Setup name=\"Bench\"><Formats xml=\"true\"/><FileTypes>"
        "<FileType type=\"allFiles\" value=\"true\"/></FileTypes></Setup></Setups>");
    return true;
}

struct BuildSeen {
    bool ok = false;
    double seconds = 0; // the whole process
    double finishToReady = 0; // inside it, from Finish to the completion message
    long rssKiB = 0;
    long long entries = 0, bytes = 0, archive = 0;
};

BuildSeen runBuild(const std::string& self, const std::string& name, const std::string& cpus)
{
    std::vector<std::string> args;
    if (!cpus.empty())
        args = {"taskset", "-c", cpus};
    args.insert(args.end(), {self, "--build-child", name});
    const ChildResult r = runChild(args);
    BuildSeen b;
    b.seconds = r.seconds;
    b.rssKiB = r.maxRssKiB;
    b.ok = r.ok
        && std::sscanf(r.output.c_str(), "ready %lf entries %lld bytes %lld archive %lld", &b.finishToReady,
               &b.entries, &b.bytes, &b.archive)
            == 4;
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--build-child") == 0)
        return buildChild(argc, argv);

    int pairs = 5;
    qint64 mixedMib = 1024;
    qint64 bigMib = 4096;
    int smallFiles = 5000;
    std::string cases = "mixed,single,big,small,pigz,many";
    qint64 pigzMib = 2048;
    int manyFiles = 10000;
    qint64 manyMib = 256;
    std::string cpus = "0-3";
    QString base = QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm"_s : QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--pairs")
            pairs = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--mixed-mib")
            mixedMib = std::atoll(argv[i + 1]);
        else if (opt == "--big-mib")
            bigMib = std::atoll(argv[i + 1]);
        else if (opt == "--small-files")
            smallFiles = std::atoi(argv[i + 1]);
        else if (opt == "--cases")
            cases = argv[i + 1];
        else if (opt == "--dir")
            base = QString::fromLocal8Bit(argv[i + 1]);
        else if (opt == "--pigz-mib")
            pigzMib = std::atoll(argv[i + 1]);
        else if (opt == "--many-files")
            manyFiles = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--many-mib")
            manyMib = std::atoll(argv[i + 1]);
        else if (opt == "--cpus")
            cpus = argv[i + 1];
    }
    QCoreApplication app(argc, argv);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const QString source = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/.."_s;

    std::vector<Case> plan;
    const auto wanted = [&](const char* name) {
        return (',' + cases + ',').find(std::string(",") + name + ',') != std::string::npos;
    };
    const int pinnedCores = static_cast<int>(cpuList(cpus).size());
    if (wanted("mixed"))
        plan.push_back({"mixed, every core", 40, (mixedMib << 20) / 40, true, "", Anchor::CurlZip, 0.3});
    if (wanted("mixed") || wanted("single"))
        plan.push_back({"mixed, taskset -c 0", 40, (mixedMib << 20) / 40, true, "0", Anchor::CurlZip, 1.0});
    if (wanted("big"))
        plan.push_back({"one big file, every core", 1, bigMib << 20, false, "", Anchor::Zip, 0.4});
    if (wanted("small"))
        plan.push_back({"small files, every core", smallFiles, 4096, true, "", Anchor::Zip, 3.0});
    if (wanted("pigz"))
        plan.push_back(
            {"one file, taskset -c " + cpus, 1, pigzMib << 20, false, cpus, Anchor::Pigz, 1.2, true});
    if (wanted("many"))
        plan.push_back({"many files, taskset -c " + cpus, manyFiles, (manyMib << 20) / manyFiles, true, cpus,
            Anchor::SevenZip, 0.8, true});

    QTemporaryDir dir(base + u"/bench_package_build-XXXXXX"_s);
    // A folder given with --dir may lie on a disk, whose write-back then shares the figures.
    struct statfs fs { };
    constexpr long kTmpfsMagic = 0x01021994;
    const char* where
        = statfs(QFile::encodeName(dir.path()).constData(), &fs) == 0 && fs.f_type == kTmpfsMagic ? "tmpfs"
                                                                                                  : "disk";
    std::printf("%s folder %s; %s; load %.2f at the start; %d pairs per case\n", where,
        qPrintable(dir.path()), bench::cores().c_str(), bench::load(), pairs);
    std::printf(
        "sizes: mixed %lld MiB in 40 datasets, big %lld MiB, small %d x 4 KiB, pigz %lld MiB, many %d "
        "files of %lld MiB in all; pinned cases on CPUs %s\n\n",
        static_cast<long long>(mixedMib), static_cast<long long>(bigMib), smallFiles,
        static_cast<long long>(pigzMib), manyFiles, static_cast<long long>(manyMib), cpus.c_str());
    qputenv("VELM_CLIENT_RESOURCE_HOME", dir.filePath(u"client"_s).toUtf8());
    qputenv("APPDATA", dir.filePath(u"appdata"_s).toUtf8());
    qputenv("VEXA_MAIL_PROFILES", dir.filePath(u"no-profiles.xml"_s).toUtf8());

    struct Line {
        std::string name;
        bench::Ratios ratios;
        double target = 0;
        double ours = 0, theirs = 0, zipOnly = 0, curlOnly = 0, sizeRatio = 0, finish = 0;
        long peakKiB = 0;
        std::string against;
        bool sizeTarget = true; // against zip's own archive, not another tool's deflate
    };
    std::vector<Line> lines;
    bool ok = true;
    const QString data = dir.filePath(u"data"_s);
    const QString byHand = dir.filePath(u"by hand"_s);
    const QString byHandZip = dir.filePath(u"by-hand.zip"_s);
    for (const Case& c : plan) {
        if (!ok)
            break;
        const char* tool = c.anchor == Anchor::Pigz ? "pigz" : c.anchor == Anchor::SevenZip ? "7z" : nullptr;
        if (tool && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("%-26s skipped: its anchor %s is not installed (Debian package %s)\n\n",
                c.name.c_str(), tool, c.anchor == Anchor::Pigz ? "pigz" : "p7zip-full");
            continue;
        }
        if (!writeStore(data, c)) {
            std::fprintf(stderr, "cannot write the datasets\n");
            return 1;
        }
        // The wizard's user, with a token of its own as the server requires.
        const std::string token = vexa::server::AccessTokens::issue(data.toStdString(), "bench");
        const cpu_set_t affinity = c.serverApart ? keepOff(cpuList(c.cpus)) : cpu_set_t{};
        vexa::server::AppServer server(data.toStdString());
        server.setLogSink([](const std::string&) {});
        const int port = server.bind("127.0.0.1", 0);
        server.start();
        const QString host = hostFiles(dir.path(), port, source, token);
        qputenv("VEXA_HOST_DIR", (host + u'/').toUtf8());

        // A first build, not timed: it warms both sides' caches, and its export is what
        // curl fetches in every pair.
        const BuildSeen warm = runBuild(self, c.name + " warm-up", c.cpus);
        const QStringList exports
            = QDir(data + u"/files/exports"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (!warm.ok || exports.size() != 1) {
            std::fprintf(stderr, "the warm-up build failed\n");
            ok = false;
            break;
        }
        const QString exportFolder = exports[0];
        const std::string url
            = "http://127.0.0.1:" + std::to_string(port) + "/FileTransfer/file_transfer?path=";
        QByteArray config = "header = \"Authorization: Bearer " + QByteArray::fromStdString(token) + "\"\n";
        const auto fetch = [&](const QString& remote, const QString& local) {
            config += "url = \"" + QByteArray::fromStdString(url) + QUrl::toPercentEncoding(remote) + "\"\n";
            config += "output = \"" + local.toUtf8() + "\"\n";
        };
        fetch(u"exports/"_s + exportFolder + u"/Export.xml"_s, u"Export.xml"_s);
        for (const QString& file :
            QDir(data + u"/files/exports/"_s + exportFolder + u"/datasets"_s).entryList(QDir::Files))
            fetch(u"exports/"_s + exportFolder + u"/datasets/"_s + file, file);
        const QString curlConfig = dir.filePath(u"curl.cfg"_s);
        writeFile(curlConfig, config);

        Line line;
        line.name = c.name;
        line.target = c.target;
        line.sizeTarget = c.anchor == Anchor::CurlZip || c.anchor == Anchor::Zip;
        const std::string n = std::to_string(pinnedCores);
        line.against = c.anchor == Anchor::CurlZip ? "curl + zip -r -6"
            : c.anchor == Anchor::Pigz             ? "pigz -p " + n + " -6"
            : c.anchor == Anchor::SevenZip         ? "7z a -tzip -mx5 -mmt" + n
            : c.files == 1                         ? "zip -6"
                                                   : "zip -r -6";
        const QString anchorOutput
            = c.anchor == Anchor::Pigz ? byHand + u"/dataset-0000.stp.gz"_s : byHandZip;
        std::vector<double> ours, theirs, zips, curls, sizes, finishes;
        for (int p = 0; p < pairs && ok; ++p) {
            const double loadSeen = bench::load();
            BuildSeen b;
            ChildResult fetched, zipped;
            const auto runOurs = [&] {
                b = runBuild(self, c.name + " " + std::to_string(p), c.cpus);
                // Our build's export is of no more use: tmpfs is memory.
                for (const QString& e :
                    QDir(data + u"/files/exports"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    if (e != exportFolder)
                        QDir(data + u"/files/exports/"_s + e).removeRecursively();
            };
            const auto runTheirs = [&] {
                QDir(byHand).removeRecursively();
                QDir().mkpath(byHand);
                QFile::remove(byHandZip);
                std::vector<std::string> pin;
                if (!c.cpus.empty())
                    pin = {"taskset", "-c", c.cpus};
                if (c.anchor == Anchor::CurlZip) {
                    std::vector<std::string> curl = pin;
                    curl.insert(curl.end(), {"curl", "-sS", "-f", "-K", curlConfig.toStdString()});
                    fetched = runChild(curl, byHand.toStdString());
                } else {
                    // Only zip is timed: its input is linked from the export, not fetched, and
                    // takes no more room on tmpfs.
                    const QString exported = data + u"/files/exports/"_s + exportFolder;
                    const auto place = [](const QString& from, const QString& to) {
                        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
                            == 0
                            || QFile::copy(from, to);
                    };
                    fetched.ok = place(exported + u"/Export.xml"_s, byHand + u"/Export.xml"_s);
                    for (const QString& file : QDir(exported + u"/datasets"_s).entryList(QDir::Files))
                        fetched.ok
                            = place(exported + u"/datasets/"_s + file, byHand + u'/' + file) && fetched.ok;
                }
                std::vector<std::string> zip = pin;
                if (c.anchor == Anchor::Pigz)
                    zip.insert(zip.end(), {"pigz", "-p", n, "-6", "-k", "-q", "dataset-0000.stp"});
                else if (c.anchor == Anchor::SevenZip)
                    zip.insert(zip.end(),
                        {"7z", "a", "-tzip", "-mx5", "-mmt" + n, "-bso0", "-bsp0", byHandZip.toStdString(),
                            "."});
                else
                    zip.insert(zip.end(), {"zip", "-r", "-6", "-q", byHandZip.toStdString(), "."});
                zipped = runChild(zip, byHand.toStdString());
            };
            if (p % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            ok = b.ok && b.entries == c.files + 1 && fetched.ok && zipped.ok
                && QDir(byHand).entryList(QDir::Files).size()
                    == c.files + 1 + (c.anchor == Anchor::Pigz ? 1 : 0);
            if (!ok) {
                std::fprintf(stderr, "pair %d: the build (%d) or curl (%d) or zip (%d) failed\n", p + 1, b.ok,
                    fetched.ok, zipped.ok);
                break;
            }
            const double anchor
                = c.anchor == Anchor::CurlZip ? fetched.seconds + zipped.seconds : zipped.seconds;
            const double zipSize = double(QFileInfo(anchorOutput).size());
            line.ratios.add(b.seconds, anchor, loadSeen);
            ours.push_back(b.seconds);
            theirs.push_back(anchor);
            zips.push_back(zipped.seconds);
            curls.push_back(fetched.seconds);
            finishes.push_back(b.finishToReady);
            sizes.push_back(double(b.archive) / zipSize);
            line.peakKiB = std::max(line.peakKiB, b.rssKiB);
            std::printf(
                "%-26s pair %d (%s first, load %.2f): ours %.2f s (Finish to message %.2f s, archive %.1f "
                "MiB, peak RSS %.1f MiB); curl %.2f s, zip %.2f s (archive %.1f MiB); ratio %.3f\n",
                c.name.c_str(), p + 1, p % 2 == 0 ? "ours" : "theirs", loadSeen, b.seconds, b.finishToReady,
                double(b.archive) / (1 << 20), b.rssKiB / 1024.0, fetched.seconds, zipped.seconds,
                zipSize / (1 << 20), b.seconds / anchor);
            std::fflush(stdout);
        }
        QDir(byHand).removeRecursively();
        QFile::remove(byHandZip);
        server.stop();
        if (c.serverApart)
            sched_setaffinity(0, sizeof affinity, &affinity);
        QDir(data).removeRecursively();
        if (!ok)
            break;
        line.ours = bench::median(ours);
        line.theirs = bench::median(theirs);
        line.zipOnly = bench::median(zips);
        line.curlOnly = bench::median(curls);
        line.finish = bench::median(finishes);
        line.sizeRatio = bench::median(sizes);
        lines.push_back(line);
    }
    if (!ok)
        return 1;

    std::printf("\n%s, load %.2f at the end; medians of %d alternated pairs, whole processes on %s\n",
        bench::cores().c_str(), bench::load(), pairs, where);
    bool met = true;
    for (const Line& l : lines) {
        const bool timeOk = l.ratios.med() <= l.target;
        const bool sizeOk = !l.sizeTarget || l.sizeRatio <= 1.01;
        const bool memOk = l.peakKiB < 100 * 1024;
        met = met && timeOk && sizeOk && memOk;
        std::printf("%-26s ours %.2f s (Finish to message %.2f s) vs %s %.2f s (curl %.2f s, zip %.2f s)\n",
            l.name.c_str(), l.ours, l.finish, l.against.c_str(), l.theirs, l.curlOnly, l.zipOnly);
        std::printf("%-26s ratio %s: %s (target %.1f)\n", "", l.ratios.summary().c_str(),
            timeOk ? "met" : "MISSED", l.target);
        std::printf("%-26s archive %.4f of %s's size (%s), peak RSS %.1f MiB (%s)\n", "", l.sizeRatio,
            l.sizeTarget ? "zip" : l.against.c_str(),
            !l.sizeTarget ? "no target"
                : sizeOk  ? "within 1%"
                          : "OVER 1%",
            l.peakKiB / 1024.0, memOk ? "under 100 MiB" : "100 MiB OR MORE");
    }
    return met ? 0 : 1;
}
