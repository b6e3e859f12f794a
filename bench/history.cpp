// The delivery history of a large record: printed for scripts and shown in the window.
//
// The benchmark writes a record of N runs itself (each with two objects, three archive
// entries and two recipients' attempts, every tenth one failed with a reason; one run only
// is named "Needle Release"), then times whole processes, each started afresh, several
// times in turns:
//   json    vexaexport --history --format=json, its output into a file beside the record
//   csv     vexaexport --history --format=csv, likewise
//   needle  vexaexport --history --format=json --package=Needle (one run of N)
//   window  the history window built, shown and painted once (this program with
//           --show-window), then closed
// and prints the median wall time and the largest peak RSS of each (getrusage of the
// child), with the cores and the load seen. Targets, for 100,000 runs: json <= 1.5 s and
// <= 64 MiB; needle <= 50 ms; window <= 300 ms and <= 80 MiB; for 1,000,000 runs json
// <= 15 s and <= 64 MiB. There is no anchor: no standard tool reads this record.
//
//   bench_history [--runs N[,N...]] [--repeat R] [--dir DIR] [--keep]
//
// Defaults: --runs 100000, --repeat 5, DIR /dev/shm (the record's pages then stay in
// memory, as they do for a record read twice).
#include "BenchReport.h"

#include "distribution/DeliveryRecord.h"
#include "distribution/ui/frmHistory.h"
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/modResources.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

// Fills a SQLite delivery record directly, then starts separate processes that read it and reports
// their time and memory. For each size asked for, main writes the record into its own
// application-data folder, warms each case up once, runs the cases in turns through runChild and
// compares medians and peaks with the targets. The program is also its own child: called with
// --show-window it builds the history window, prints one line and exits, and the parent reads that
// line back from the child's output file. Record and children meet through the APPDATA variable,
// which runChild replaces.
extern char** environ;

using namespace Qt::StringLiterals;

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The monotonic clock is not moved by changes of the system time, so differences between two
// readings are true durations.
double nowSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Ends in a slash because callers append file names directly. The same appData is handed to the
// children as APPDATA.
QString exportDirOf(const QString& appData)
{
    return appData + u"/DEDAZOR/Addin Modules/Parcel Studio/Export/"_s;
}

// Prints SQLite's message on failure. SQLite allocates that text, so it has to be released with
// sqlite3_free.
bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    out() << "bench_history: " << error << Qt::endl;
    sqlite3_free(error);
    return false;
}

// The record's tables as the program creates them, then N runs written straight in.
bool writeRecord(const QString& exportDir, qint64 runs)
{
    QDir().mkpath(exportDir);
    // Starts from nothing, so that the fixed run ids from 1 upwards cannot collide with rows of an
    // older record.
    QFile::remove(exportDir + vexa::DeliveryRecord::fileName());
    {
        // Constructing the record creates the tables. The scope ends it before the plain SQLite
        // connection below is opened.
        const vexa::DeliveryRecord created(exportDir);
        if (!created.isOpen()) {
            out() << "bench_history: " << created.error() << Qt::endl;
            return false;
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(exportDir + vexa::DeliveryRecord::fileName()).constData(), &db)
        != SQLITE_OK)
        return false;
    // The journal mode must be set before BEGIN, as it cannot change to WAL inside a transaction.
    // The single transaction around all rows spares a commit per insert, which would make large
    // records very slow to write.
    bool ok = exec(db, "PRAGMA journal_mode=WAL") && exec(db, "BEGIN");
    sqlite3_stmt* run = nullptr;
    sqlite3_stmt* object = nullptr;
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* delivery = nullptr;
    // Each statement is compiled once and then reused: bind, step, reset for every row. Values
    // that are the same in all rows are written into the SQL itself.
    sqlite3_prepare_v2(db,
        "INSERT INTO run (id, package, setup, mode, user, started, ended, archive_size, archive_sha256, "
        "recipients, outbox, result) VALUES (?, ?, 'Standard', 'SELECTED', 'demo', ?, ?, 1048576, "
        "'9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', 2, NULL, ?)",
        -1, &run, nullptr);
    sqlite3_prepare_v2(db,
        "INSERT INTO run_object (run_id, position, number, name, revision) VALUES (?, ?, ?, 'Drive "
        "assembly', 'C')",
        -1, &object, nullptr);
    sqlite3_prepare_v2(db,
        "INSERT INTO archive_entry (run_id, name, size, sha256) VALUES (?, ?, 349525, "
        "'2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae')",
        -1, &entry, nullptr);
    sqlite3_prepare_v2(db,
        "INSERT INTO delivery (run_id, attempt, position, kind, name, target, result, reason, bytes, ended, "
        "verified, verification, entry) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '[]')",
        -1, &delivery, nullptr);
    const QDateTime first = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because most texts passed
    // here are temporaries gone before the step. Parameter numbers start at 1.
    const auto text = [](sqlite3_stmt* s, int i, const QByteArray& t) {
        sqlite3_bind_text(s, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    };
    // Stops at the first insert that fails; ok then also keeps the COMMIT from running.
    for (qint64 i = 1; ok && i <= runs; ++i) {
        // Runs start five minutes apart and last 40 seconds: run 1 starts at 08:05:00 on the first
        // day and ends at 08:05:40.
        const QDateTime started = first.addSecs(i * 300);
        const QByteArray startedText = started.toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray endedText = started.addSecs(40).toString(Qt::ISODateWithMs).toUtf8();
        const bool failed = i % 10 == 0;
        sqlite3_bind_int64(run, 1, i);
        // Integer division picks the middle run: 50000 of 100000. A record of a single run has no
        // such name, since 1 / 2 is 0 and ids start at 1.
        text(run, 2, i == runs / 2 ? QByteArray("Needle Release") : "Package " + QByteArray::number(i));
        text(run, 3, startedText);
        text(run, 4, endedText);
        text(run, 5, failed ? "failed" : "delivered");
        ok = sqlite3_step(run) == SQLITE_DONE;
        sqlite3_reset(run);
        for (int p = 1; ok && p <= 2; ++p) {
            sqlite3_bind_int64(object, 1, i);
            sqlite3_bind_int(object, 2, p);
            // Gives each object its own number: run 1 gets ASM-3 and ASM-4, run 2 gets ASM-5 and
            // ASM-6.
            text(object, 3, "ASM-" + QByteArray::number(i * 2 + p));
            ok = sqlite3_step(object) == SQLITE_DONE;
            sqlite3_reset(object);
        }
        for (const char* name : {"Export.xml", "datasets/ASM-1.step", "Attachments/notes.pdf"}) {
            sqlite3_bind_int64(entry, 1, i);
            text(entry, 2, name);
            // This loop has no stop condition of its own, so ok is tested first and the remaining
            // entries are not inserted after a failure.
            ok = ok && sqlite3_step(entry) == SQLITE_DONE;
            sqlite3_reset(entry);
        }
        for (int p = 1; ok && p <= 2; ++p) {
            // In a failed run only the second recipient, the FTP one, fails; the folder still
            // counts as delivered. So run 10 has one good and one failed attempt, and the failed
            // one has a reason, 0 bytes and no verification.
            const bool thisFailed = failed && p == 2;
            sqlite3_bind_int64(delivery, 1, i);
            sqlite3_bind_int(delivery, 2, p);
            text(delivery, 3, p == 1 ? "folder" : "ftp");
            text(delivery, 4, p == 1 ? "Archive share" : "Supplier FTP");
            text(delivery, 5, p == 1 ? "/srv/share/exports" : "ftp://ftp.supplier.example/drop (partner)");
            text(delivery, 6, thisFailed ? "failed" : "delivered");
            text(delivery, 7,
                thisFailed
                    ? QByteArray("The package could not be delivered to Supplier FTP: 451 Failure writing "
                                 "to local file.")
                    : QByteArray());
            sqlite3_bind_int64(delivery, 8, thisFailed ? 0 : 1048576);
            text(delivery, 9, endedText);
            sqlite3_bind_int(delivery, 10, thisFailed ? 0 : 1);
            text(delivery, 11, "size and SHA-256");
            ok = sqlite3_step(delivery) == SQLITE_DONE;
            sqlite3_reset(delivery);
        }
    }
    // Statements are finalized before the connection is closed, since sqlite3_close refuses while
    // any are left. Finalizing a null statement does nothing.
    for (sqlite3_stmt* s : {run, object, entry, delivery})
        sqlite3_finalize(s);
    // The checkpoint has to follow the COMMIT. It moves the logged pages into the database file
    // and empties the log, so the children read one complete file and the size printed by main
    // covers all of it.
    ok = ok && exec(db, "COMMIT") && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return ok;
}

// The defaults describe a child that never started. A status of -1 also stands for one ended by a
// signal, so anything but 0 is a failure.
struct Measured {
    double seconds = 0;
    long peakKib = 0;
    int status = -1;
};

// Starts one process with its standard output going to the given file, waits for it and returns
// its time, peak memory and exit status. The first argument must be a path, as posix_spawn does
// not search PATH.
Measured runChild(const QStringList& arguments, const QString& appData, const QString& output)
{
    // The byte arrays own the text and argv only points into them, so args has to live until the
    // spawn is done. The same holds for env and envp.
    std::vector<QByteArray> args;
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> env;
    // Copies our environment without the variables set below, so that no name appears twice.
    // DISPLAY is dropped and not replaced, which keeps the child off a real screen.
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("APPDATA=") && !entry.startsWith("QT_QPA_PLATFORM=")
            && !entry.startsWith("DISPLAY="))
            env.push_back(entry);
    }
    env.push_back("APPDATA=" + QFile::encodeName(appData));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray outPath = QFile::encodeName(output);
    // O_TRUNC empties the file each time, so it holds the output of the latest run only. Standard
    // error is not redirected and stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Measured m;
    // The clock starts just before the spawn, so the time includes loading the program, its
    // start-up and its exit.
    const double start = nowSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return m;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest peak of
    // all children so far and blur the cases together.
    wait4(pid, &status, 0, &usage);
    m.seconds = nowSeconds() - start;
    // Linux gives ru_maxrss in KiB.
    m.peakKib = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

// The child of the window case: the history window as `vexaexport --history` shows it.
int showWindow(int argc, char** argv, const QString& exportDir)
{
    // Begins inside the child, so the time printed here leaves out process loading and is shorter
    // than the one the parent measures.
    const double start = nowSeconds();
    QApplication app(argc, argv);
    // The path must be set and the files put in place before LoadResources, and all of that before
    // the window is built.
    vexa::processState().resourceFilePath = exportDir + u"VexaExportResources.xml"_s;
    vexa::modResources::EnsureExportDirFiles(exportDir);
    vexa::modResources::LoadResources();
    vexa::frmHistory window(exportDir);
    window.show();
    // repaint draws at once instead of waiting for the event loop, which never runs here;
    // processEvents then handles what is already queued.
    window.repaint();
    QCoreApplication::processEvents();
    const int rows = window.tvwRuns->model()->rowCount();
    // Goes to standard output, which runChild sends to a file that main reads back for its report.
    std::printf("shown %.3f s, %d runs listed\n", nowSeconds() - start, rows);
    // An empty list counts as a failure, so a window that found no record cannot pass as a fast
    // one.
    return rows > 0 ? 0 : 1;
}

// One kind of process to measure, with its limits and the results of its counted runs. A time
// target of 0 means none, as for the memory.
struct Case {
    const char* name = "";
    QStringList arguments;
    double targetSeconds = 0;
    long targetMib = 0; // 0: none
    std::vector<double> seconds;
    long peakKib = 0;
    int failures = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QCoreApplication below, since showWindow makes a QApplication and a
    // process can have only one application object.
    if (argc == 3 && qstrcmp(argv[1], "--show-window") == 0)
        return showWindow(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    std::vector<qint64> sizes{100000};
    int repeat = 5;
    QString base = u"/dev/shm"_s;
    const QStringList args = QCoreApplication::arguments();
    // Taking a value moves i past it, so it is not read as an option. --keep has no value and is
    // looked for separately.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--runs"_s) {
            sizes.clear();
            for (const QString& n : args[++i].split(u','))
                sizes.push_back(n.toLongLong());
        } else if (args[i] == u"--repeat"_s) {
            // At least one counted run is needed, as the report takes the minimum and maximum of
            // the times.
            repeat = std::max(1, args[++i].toInt());
        } else if (args[i] == u"--dir"_s) {
            base = args[++i];
        }
    }
    // Found relative to this program, so both must come from the same build tree.
    const QString program = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../src/vexaexport"_s);
    if (!QFile::exists(program)) {
        out() << "bench_history: " << program << " is not built" << Qt::endl;
        return 1;
    }
    QTemporaryDir dir(base + u"/bench-history-XXXXXX"_s);
    if (!dir.isValid())
        return 1;
    if (args.contains(u"--keep"_s)) {
        dir.setAutoRemove(false);
        out() << "the records stay in " << dir.path() << Qt::endl;
    }

    for (const qint64 runs : sizes) {
        // Each size gets its own folder, so records of different sizes never share files.
        const QString appData = dir.path() + u"/appdata-"_s + QString::number(runs);
        const QString exportDir = exportDirOf(appData);
        const double writeStart = nowSeconds();
        if (!writeRecord(exportDir, runs))
            return 1;
        out() << "record of " << runs << " runs written in "
              << QString::number(nowSeconds() - writeStart, 'f', 1) << " s, "
              << QFileInfo(exportDir + vexa::DeliveryRecord::fileName()).size() / (1 << 20) << " MiB"
              << Qt::endl;
        // Above 100,000 runs only the json case is measured, with the longer limit; 100,000 itself
        // still gets all four.
        const bool large = runs > 100000;
        std::vector<Case> cases;
        const auto add = [&](const char* name, const QStringList& arguments, double seconds, long mib) {
            Case c;
            c.name = name;
            c.arguments = arguments;
            c.targetSeconds = seconds;
            c.targetMib = mib;
            cases.push_back(c);
        };
        add("json", {program, u"--history"_s, u"--format=json"_s}, large ? 15.0 : 1.5, 64);
        if (!large) {
            add("csv", {program, u"--history"_s, u"--format=csv"_s}, 0, 64);
            add("needle", {program, u"--history"_s, u"--format=json"_s, u"--package=Needle"_s}, 0.050, 0);
            // Runs this same program again; the three-argument form is what the test at the top of
            // main recognises.
            add("window", {QCoreApplication::applicationFilePath(), u"--show-window"_s, exportDir}, 0.300,
                80);
        }
        const QString output = dir.path() + u"/output"_s;
        // A first run of each that is not counted: the resource file is copied once.
        for (Case& c : cases)
            runChild(c.arguments, appData, output + u'-' + QString::fromLatin1(c.name));
        for (int r = 0; r < repeat; ++r) {
            // Every case in turn, the order turned round every other time.
            for (size_t k = 0; k < cases.size(); ++k) {
                // With four cases the even rounds go 0, 1, 2, 3 and the odd ones 3, 2, 1, 0, so
                // drift in the machine's load does not always strike the same case.
                Case& c = cases[r % 2 ? cases.size() - 1 - k : k];
                const Measured m
                    = runChild(c.arguments, appData, output + u'-' + QString::fromLatin1(c.name));
                c.seconds.push_back(m.seconds);
                // Times are kept for the median, but for memory only the largest value counts.
                c.peakKib = std::max(c.peakKib, m.peakKib);
                if (m.status != 0)
                    ++c.failures;
            }
        }
        out() << runs << " runs, " << QString::fromStdString(bench::cores()) << ", load "
              << QString::number(bench::load(), 'f', 1) << ":" << Qt::endl;
        for (const Case& c : cases) {
            const double median = bench::median(c.seconds);
            const double mib = double(c.peakKib) / 1024.0;
            out() << "  " << QString::fromLatin1(c.name).leftJustified(7) << " median "
                  << QString::number(median, 'f', 3) << " s (min "
                  << QString::number(*std::min_element(c.seconds.begin(), c.seconds.end()), 'f', 3)
                  << ", max "
                  << QString::number(*std::max_element(c.seconds.begin(), c.seconds.end()), 'f', 3) << ", "
                  << c.seconds.size() << " runs), peak RSS " << QString::number(mib, 'f', 1) << " MiB";
            if (c.targetSeconds > 0)
                out() << "; target <= " << c.targetSeconds << " s";
            if (c.targetMib > 0)
                out() << ", <= " << c.targetMib << " MiB";
            // A missing target counts as met, so csv is judged by memory alone and needle by time
            // alone. The median is compared, not the slowest run.
            if (c.targetSeconds > 0 || c.targetMib > 0)
                out() << ((c.targetSeconds <= 0 || median <= c.targetSeconds)
                            && (c.targetMib <= 0 || mib <= c.targetMib)
                        ? " (met)"
                        : " (NOT met)");
            if (c.failures)
                out() << "; " << c.failures << " runs FAILED";
            out() << Qt::endl;
            if (qstrcmp(c.name, "window") == 0) {
                // The name must match the one runChild was given, the output path followed by a
                // dash and the case's name.
                QFile said(output + u"-window"_s);
                if (said.open(QIODevice::ReadOnly))
                    out() << "          (its last run: " << QString::fromUtf8(said.readAll().trimmed()) << ")"
                          << Qt::endl;
            }
        }
    }
    // Missed targets and failed runs show only in the printed lines; the exit status is 1 only
    // when the set-up fails.
    return 0;
}
