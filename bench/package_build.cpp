// A whole package build through the wizard's Finish against the reference server on
// loopback, side by side in the same run with what a script would do by hand: curl
// downloading the same files, then "zip -r -6" of the folder.
//
//   build/bench/bench_package_build [--size MiB] [--files N] [--runs N]
//                                  (default 1024 MiB in 40 datasets, 2 runs)
//
// Prints the time from Finish to the archive being ready against curl plus zip (target:
// at most 1.2 times theirs) and the peak resident memory of the process that runs the
// wizard (target: under 100 MiB). Each side runs in a child process of its own, whose
// peak RSS comes from wait4(); the server runs in this process. Half of the datasets are
// noise that does not compress, half are text that does, as CAD models and drawings are.

#include "AppServer.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modEnvironment.h"
#include "session/clsExport.h"
#include "wizard/frmExport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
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

#include <spawn.h>
#include <sys/resource.h>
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
        const QString archive = vexa::modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s)
            + u"temp/ExportedPackage/"_s + packageName + u".zip"_s;
        int error = 0;
        if (zip_t* zip
            = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error)) {
            entries = zip_get_num_entries(zip, 0);
            for (zip_int64_t i = 0; i < entries; ++i) {
                zip_stat_t st;
                zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
                bytes += static_cast<qint64>(st.size);
            }
            zip_close(zip);
        }
        archiveSize = QFileInfo(archive).size();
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

// Noise for even indexes; for odd ones lines of coordinates, which compress about fourfold.
bool writeDataset(const QString& path, qint64 bytes, int index)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 random(static_cast<unsigned>(index) + 1);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < bytes;) {
        const qint64 n = std::min<qint64>(block.size(), bytes - done);
        if (index % 2 == 0) {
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

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--build-child") == 0)
        return buildChild(argc, argv);

    qint64 mib = 1024;
    int files = 40;
    int runs = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    // The demo's host metadata and UI definitions, from the source tree this was built from.
    const QString source = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/.."_s;

    QTemporaryDir dir;
    const QString data = dir.filePath(u"data"_s);
    std::printf("writing %lld MiB in %d datasets in %s ...\n", static_cast<long long>(mib), files,
        qPrintable(dir.path()));
    QDir().mkpath(data + u"/store/vault"_s);
    QByteArray datasets = "<Datasets>";
    for (int i = 0; i < files; ++i) {
        const QString name = u"dataset-%1.%2"_s.arg(i, 2, 10, QChar(u'0')).arg(i % 2 ? u"stp"_s : u"bin"_s);
        if (!writeDataset(data + u"/store/vault/"_s + name, (mib << 20) / files, i)) {
            std::fprintf(stderr, "cannot write the datasets\n");
            return 1;
        }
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

    vexa::server::AppServer server(data.toStdString());
    server.setLogSink([](const std::string&) {});
    const int port = server.bind("127.0.0.1", 0);
    server.start();

    const QString host = dir.filePath(u"host"_s);
    writeFile(host + u"/ActiveWorkspace.xml"_s,
        "<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType><EffectiveDate/>"
        "<VisibleTabs><Tab>ATTRIBUTES</Tab></VisibleTabs>"
        "<SelectedObjects><Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row><Row><Cell>ASM-1</Cell><Cell>Line</"
        "Cell>"
        "</Row></SelectedObjects><AllObjects><Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></"
        "Row><Row><Cell>ASM-1</Cell>"
        "<Cell>Line</Cell></Row></AllObjects></ActiveWorkspace>");
    writeFile(host + u"/Connection.xml"_s,
        "<Connection><Subscribers><Subscriber "
        "key=\"PS\"/></Subscribers><ConnectionDetails><UserName>bench</UserName>"
        "<FullName>Bench</FullName><Project>P-1</Project></ConnectionDetails><ConfigDetails>"
        "<Setting name=\"ServerName\">127.0.0.1</Setting><Setting name=\"PortNumber\">"
            + QByteArray::number(port) + "</Setting></ConfigDetails></Connection>");
    QFile::copy(source + u"/demo/host/MetaData.xml"_s, host + u"/MetaData.xml"_s);
    QDir().mkpath(dir.filePath(u"client/config/download"_s));
    QFile::copy(
        source + u"/demo/download/ui_def.xml"_s, dir.filePath(u"client/config/download/ui_def.xml"_s));
    QDir().mkpath(dir.filePath(u"appdata/DEDAZOR"_s));
    qputenv("VEXA_HOST_DIR", (host + u'/').toUtf8());
    qputenv("VELM_CLIENT_RESOURCE_HOME", dir.filePath(u"client"_s).toUtf8());
    qputenv("APPDATA", dir.filePath(u"appdata"_s).toUtf8());
    qputenv("VEXA_MAIL_PROFILES", dir.filePath(u"no-profiles.xml"_s).toUtf8());

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/FileTransfer/file_transfer?path=";
    const QString byHand = dir.filePath(u"by hand"_s);
    std::vector<double> ours, theirs, curlTimes, zipTimes;
    long peakKiB = 0;
    bool ok = true;
    for (int run = 1; run <= runs && ok; ++run) {
        const std::string name = "Bench " + std::to_string(run);
        const ChildResult build = runChild({self, "--build-child", name});
        double ready = 0;
        long long entries = 0;
        long long bytes = 0;
        long long archive = 0;
        ok = build.ok
            && std::sscanf(build.output.c_str(), "ready %lf entries %lld bytes %lld archive %lld", &ready,
                   &entries, &bytes, &archive)
                == 4
            && entries == files + 1 && bytes >= (mib << 20) - files;
        if (!ok) {
            std::fprintf(stderr, "the build failed: %s\n", build.output.c_str());
            break;
        }
        ours.push_back(ready);
        peakKiB = std::max(peakKiB, build.maxRssKiB);

        // The same files the build fetched, from the export the server made for it.
        const QStringList exports
            = QDir(data + u"/files/exports"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QString exportFolder = exports.value(0);
        std::vector<std::string> curl{"curl", "-sS", "-f"};
        curl.push_back("-o");
        curl.push_back("Export.xml");
        curl.push_back(
            url + "exports%2F" + QUrl::toPercentEncoding(exportFolder).toStdString() + "%2FExport.xml");
        for (const QString& file :
            QDir(data + u"/files/exports/"_s + exportFolder + u"/datasets"_s).entryList(QDir::Files)) {
            curl.push_back("-o");
            curl.push_back(file.toStdString());
            curl.push_back(url
                + QUrl::toPercentEncoding(u"exports/"_s + exportFolder + u"/datasets/"_s + file)
                      .toStdString());
        }
        QDir(byHand).removeRecursively();
        QDir().mkpath(byHand);
        const ChildResult fetched = runChild(curl, byHand.toStdString());
        const ChildResult zipped
            = runChild({"zip", "-r", "-6", "-q", "../by-hand.zip", "."}, byHand.toStdString());
        ok = fetched.ok && zipped.ok && QDir(byHand).entryList(QDir::Files).size() == files + 1;
        if (!ok) {
            std::fprintf(stderr, "curl or zip failed\n");
            break;
        }
        curlTimes.push_back(fetched.seconds);
        zipTimes.push_back(zipped.seconds);
        theirs.push_back(fetched.seconds + zipped.seconds);
        std::printf("run %d: Finish to archive %.2f s (archive %.0f MiB, peak RSS %.1f MiB); curl %.2f s + "
                    "zip %.2f s = "
                    "%.2f s (zip %.0f MiB); ratio %.3f\n",
            run, ready, double(archive) / (1 << 20), build.maxRssKiB / 1024.0, fetched.seconds,
            zipped.seconds, theirs.back(),
            double(QFileInfo(dir.filePath(u"by-hand.zip"_s)).size()) / (1 << 20), ready / theirs.back());
        QFile::remove(dir.filePath(u"by-hand.zip"_s));
        QDir(byHand).removeRecursively();
        QDir(data + u"/files/exports/"_s + exportFolder).removeRecursively();
    }
    server.stop();
    if (!ok)
        return 1;
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestTheirs = *std::min_element(theirs.begin(), theirs.end());
    std::printf(
        "\n%lld MiB in %d datasets, best of %d runs: Finish to archive ready %.2f s, curl + zip -r -6 %.2f s "
        "(curl %.2f s, zip %.2f s): ratio %.3f %s\n",
        static_cast<long long>(mib), files, runs, bestOurs, bestTheirs,
        *std::min_element(curlTimes.begin(), curlTimes.end()),
        *std::min_element(zipTimes.begin(), zipTimes.end()), bestOurs / bestTheirs,
        bestOurs / bestTheirs <= 1.2 ? "(ok)" : "(over 1.2)");
    std::printf("peak RSS of the wizard's process %.1f MiB %s\n", peakKiB / 1024.0,
        peakKiB < 100 * 1024 ? "(under 100 MiB)" : "(100 MiB or more)");
    return 0;
}
