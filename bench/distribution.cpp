// Two cases, each with alternated pairs in the same run.
//
// Spread: a 200 MiB archive to 20 folder recipients and 5 FTP recipients (a pyftpdlib
// server on 127.0.0.1) through clsDistribution, against the same copies and uploads with
// `cp` and `curl -T`. Passes when the distribution takes at most 1.1 times as long as the
// tools and its peak memory stays under 64 MiB.
//
// Mixed: the archive to a folder, an FTP server, an SFTP server (OpenSSH) and a mail server
// (aiosmtpd) in one run, against the slowest of the four served alone. Passes at 1.2 times
// at most. Needs root for the SFTP server; without it the case is skipped and says why.
//
//   bench_distribution [--rounds N] [--size-mib N] [--folders N] [--ftp N] [--only spread|mixed]

#include "BenchReport.h"
#include "components/Registrations.h"
#include "components/Registry.h"
#include "distribution/clsDistribution.h"
#include "foundation/ProcessState.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#ifdef VEXA_BENCH_PEERS
#include "support/FtpFixture.h"
#include "support/SftpFixture.h"
#include "support/SmtpFixture.h"
#endif

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Builds one throwaway package and times its delivery by clsDistribution against a reference:
// command-line tools in the spread case, the same recipients served singly in the mixed one. main
// writes the archive first and points the process state and environment into its temporary
// directory, then runs mixedCase, and only then starts its own FTP server for the spread rounds.
// Both cases empty the targets before a timed delivery, reset the process-wide distribution status
// and check afterwards that the package arrived. Failures gather in one ok flag per case, while
// speed is judged by the median ratio, so one disturbed round does not decide it.
int kFolders = 20;
int kFtp = 5;

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Peak resident memory of this process in KiB, since the last reset.
qint64 peakKiB()
{
    // The line reads like "VmHWM:   12345 kB": mid(6) drops the label, trimming leaves "12345 kB",
    // and the first word is the number. -1 means that the file or the line was not there.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes the kernel lower the high-water mark to the present resident size,
// not to zero. A peak read later therefore still includes what the process already held at the
// reset.
void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Fills and writes one MiB at a time, so the archive's size does not add to the process's own
// memory, which the spread case measures.
bool writeArchive(const QString& path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so results of separate runs are for the
    // same archive.
    QRandomGenerator random(42);
    for (qint64 i = 0; i < mebibytes; ++i) {
        // fillRange counts 32-bit words, not bytes: 1048576 / 4 = 262144 of them fill the chunk
        // exactly.
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Listening on port 0 lets the system pick an unused port. The probe closes when it goes out of
// scope, which leaves the number for the server started next; 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A successful connect is not enough: the server counts as up when its first line starts with 220,
// the FTP code for ready. The short waits keep one failed try to little more than a second, so the
// caller can poll.
bool greets(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200))
        return false;
    const bool ok = socket.waitForReadyRead(1000) && socket.readLine().startsWith("220");
    socket.abort();
    return ok;
}

// Waits without a time limit, since a large copy may take long. The tool's error output goes
// straight to ours, so a failing cp or curl explains itself; a crash, a failed start and a
// non-zero exit all give false.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Hidden files are listed too, so leftovers whose names start with a dot go as well. Subfolders
// are left alone.
void clearTargets(const QStringList& folders)
{
    for (const QString& f : folders)
        for (const QString& name : QDir(f).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(f + u"/"_s + name);
}

// Compares sizes, not contents. A missing file reports size 0, which never matches because the
// archive is at least 1 MiB.
bool allArrived(const QStringList& folders, qint64 size)
{
    for (const QString& f : folders)
        if (QFileInfo(f + u"/Pkg.zip"_s).size() != size)
            return false;
    return true;
}

// Builds the recipient as XML and converts it to the nested list that PerformDistribution takes.
// The mixed case uses it; main builds entries of the same form for its own folders.
NestedList folderRecipient(clsXml& xml, const QString& name, const QString& folder)
{
    return xml.XmlToCollection(xml.BuildRecipientXml(name, folder, u"0"_s, u"SaveMethod"_s, xml.strXml,
        u"<LOCATION></LOCATION>"_s, u"USERS"_s, {}, {}, {}, {}, {}, {}, {}, {}));
}

// The mixed case sends its SFTP recipient through here as well, with the same location type and
// method; only the url and the login differ.
NestedList ftpRecipient(
    clsXml& xml, const QString& name, const QString& url, const QString& user, const QString& password)
{
    // The location is put together as text, so the password is escaped to keep characters such as
    // & or < from breaking the XML. The url and the user go in unescaped and must not contain
    // them.
    const QString location = u"<location type=\"ftp\"><url>"_s + url + u"</url><user>"_s + user
        + u"</user><password>"_s + modGlobal::EncodeXmlText(password) + u"</password></location>"_s;
    return xml.XmlToCollection(xml.BuildRecipientXml(name, url, u"0"_s, u"UploadToFtpMethod"_s, xml.strXml,
        location, u"SUPPLIER"_s, {}, {}, {}, {}, {}, {}, {}, {}));
}

// Returns 0 (pass), 1 (fail) or -1 (skipped).
int mixedCase(const QString& packageDir, qint64 size, int rounds, const QString& base)
{
#ifndef VEXA_BENCH_PEERS
    // Keeps the unused parameters from raising warnings in a build without the peers.
    Q_UNUSED(packageDir);
    Q_UNUSED(size);
    Q_UNUSED(rounds);
    Q_UNUSED(base);
    out() << "mixed case skipped: built without the tests' peers (VEXA_BUILD_TESTS=OFF)" << Qt::endl;
    return -1;
#else
    // The peers keep their files in the same tmpfs as the archive.
    qputenv("TMPDIR", QFile::encodeName(base));
    test::SftpFixture sftp;
    // Without the SFTP server the case is skipped rather than failed, and -1 lets main still pass
    // on the spread case alone.
    if (!sftp.running()) {
        out() << "mixed case skipped: " << sftp.error() << Qt::endl;
        return -1;
    }
    // Base 36 yields only digits and lower-case letters, so the password needs no escaping
    // anywhere it is used.
    const QString ftpPassword = QString::number(QRandomGenerator::system()->generate64(), 36);
    test::FtpFixture ftp(u"bench"_s, ftpPassword);
    // The lambda is called on the spot, so the options are complete before the server is
    // constructed with them.
    test::SmtpFixture smtp([] {
        test::SmtpFixture::Options o;
        o.analyse = false;
        return o;
    }());
    // Unlike a missing SFTP server, a failure here counts as a failed case, and main then reports
    // FAIL.
    if (!ftp.running() || !smtp.isRunning()) {
        out() << "mixed case: a peer did not start: " << ftp.error() << smtp.startError() << Qt::endl;
        return 1;
    }
    // Declared after the fixtures, so it is removed before they are destroyed when the function
    // returns.
    QTemporaryDir work(base + u"/bench_distribution_mixed-XXXXXX"_s);
    const QString folder = work.filePath(u"share"_s);
    QDir().mkpath(folder);
    const QString ftpDrop = ftp.homeOf(u"bench"_s) + u"/drop"_s;
    QDir().mkpath(ftpDrop);
    qputenv("VEXA_KNOWN_HOSTS", QFile::encodeName(work.filePath(u"known_hosts"_s)));
    {
        // The inner scope closes the file, and so flushes the host key line to disk, before any
        // delivery can need it.
        QFile known(work.filePath(u"known_hosts"_s));
        known.open(QIODevice::WriteOnly);
        known.write((sftp.knownHostsLine() + u'\n').toUtf8());
    }
    qputenv("VEXA_MAIL_PROFILES",
        QFile::encodeName(test::SmtpFixture::writeProfiles(work.filePath(u"mail-profiles.xml"_s), u"Bench"_s,
            {smtp.profileXml(u"Bench"_s, u"bench@vexa.example"_s, u"Bench"_s)})));

    clsXml xml;
    xml.InitAddressList();
    // The order matters: the index into this list is also the index into names and the case number
    // in arrived.
    std::vector<NestedList> each{folderRecipient(xml, u"Share"_s, folder),
        ftpRecipient(xml, u"FTP"_s, ftp.url(u"drop/"_s), u"bench"_s, ftpPassword),
        ftpRecipient(xml, u"SFTP"_s, sftp.url(u"drop/"_s), sftp.user(), sftp.password()),
        xml.XmlToCollection(xml.BuildRecipientXml(u"Mail"_s, u"to@customer.example"_s, u"0"_s,
            u"SendToEmailMethod"_s, xml.strXml, u"<LOCATION></LOCATION>"_s, u"CUSTOMER"_s, {}, {}, {}, {},
            u"to@customer.example"_s, u"Package"_s, u"100000"_s, u"Here it is."_s))};
    const QString mailNew = smtp.maildir() + u"/new"_s;
    const QStringList names{u"folder"_s, u"FTP"_s, u"SFTP"_s, u"mail"_s};

    // Empties all four destinations, including the mailbox. Without this a package left by the
    // previous delivery would pass for a new arrival, and a second message would break the count
    // of one.
    const auto clear = [&] {
        for (const QString& f : {folder, ftpDrop, sftp.dropFolder(), mailNew})
            for (const QString& name : QDir(f).entryList(QDir::Files | QDir::Hidden))
                QFile::remove(f + u"/"_s + name);
    };
    // The three file targets must hold the archive at its full size. Mail is judged by count
    // instead: exactly one message must lie in the mailbox's new folder.
    const auto arrived = [&](int which) {
        switch (which) {
        case 0:
            return QFileInfo(folder + u"/Pkg.zip"_s).size() == size;
        case 1:
            return QFileInfo(ftpDrop + u"/Pkg.zip"_s).size() == size;
        case 2:
            return QFileInfo(sftp.dropFolder() + u"/Pkg.zip"_s).size() == size;
        default:
            return QDir(mailNew).entryList(QDir::Files).size() == 1;
        }
    };
    bool ok = true;
    const auto deliver = [&](const NestedList& recipients) {
        clear();
        // The status belongs to the whole process, so it is zeroed first; otherwise an earlier
        // failure would be charged to this delivery.
        processState().intDistributionStatus = 0;
        QElapsedTimer t;
        t.start();
        {
            // The inner scope puts the destruction of clsDistribution inside the measured time, so
            // work finished there counts too.
            clsDistribution distribution;
            distribution.PerformDistribution(packageDir, u"Pkg"_s, recipients);
        }
        const double seconds = t.nsecsElapsed() / 1e9;
        // The new result stands first and ok last, so the check is always evaluated and one
        // failure stays recorded for the rest of the case.
        ok = processState().intDistributionStatus == 0 && ok;
        return seconds;
    };

    out() << "mixed: archive " << size / 1048576 << " MiB to a folder, FTP, SFTP and mail at once"
          << Qt::endl;
    bench::Ratios toSlowest;
    for (int round = 1; round <= rounds; ++round) {
        // Sampled before the deliveries start, so the figure does not include this round's own
        // work.
        const double loadSeen = bench::load();
        std::vector<double> alone(each.size(), 0);
        double together = 0;
        // Serves each recipient alone and checks it before the next delivery, because deliver
        // clears every target first.
        const auto singles = [&] {
            for (size_t i = 0; i < each.size(); ++i) {
                NestedList one;
                one.append(each[i]);
                alone[i] = deliver(one);
                ok = arrived(int(i)) && ok;
            }
        };
        const auto all = [&] {
            NestedList four;
            for (const NestedList& r : each)
                four.append(r);
            together = deliver(four);
            for (int i = 0; i < 4; ++i)
                ok = arrived(i) && ok;
        };
        // Odd rounds serve them alone first, even rounds together first, so that neither side
        // always profits from running second.
        if (round % 2) {
            singles();
            all();
        } else {
            all();
            singles();
        }
        // The ideal is that all four together take no longer than the slowest alone. With 1.0,
        // 2.5, 3.0 and 2.0 s alone and 3.3 s together, the ratio is 3.3 / 3.0 = 1.1, within the
        // limit.
        const double slowest = *std::max_element(alone.begin(), alone.end());
        toSlowest.add(together, slowest, loadSeen);
        out() << "round " << round << " (" << (round % 2 ? "alone" : "together") << " first, load "
              << QString::number(loadSeen, 'f', 2) << "):";
        for (size_t i = 0; i < alone.size(); ++i)
            out() << " " << names[qsizetype(i)] << " " << QString::number(alone[i], 'f', 2) << " s,";
        out() << " all four at once " << QString::number(together, 'f', 2) << " s" << Qt::endl;
    }
    clear();
    out() << QString::fromStdString(bench::cores()) << ", tmpfs " << base << Qt::endl;
    out() << "ratio of all four at once to the slowest alone: " << QString::fromStdString(toSlowest.summary())
          << " (limit 1.2)" << Qt::endl;
    if (!ok)
        out() << "FAILED: a delivery of the mixed case did not arrive whole" << Qt::endl;
    // Speed alone does not pass: a single delivery that failed or did not arrive gives 1 whatever
    // the median is.
    return ok && toSlowest.med() <= 1.2 ? 0 : 1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed. A value set
    // by the caller is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rounds = 5;
    // Memory-backed storage takes the disk's speed out of the comparison; where /dev/shm does not
    // exist the usual temporary directory serves.
    QString base = QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm"_s : QDir::tempPath();
    qint64 sizeMiB = 200;
    QString only;
    const QStringList args = app.arguments();
    // Stops one short of the end because each option reads the argument after it. Text that is no
    // number converts to 0 and is then raised to the lower bound: 1 for the rounds and the size, 0
    // for folders and FTP.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--rounds"_s)
            rounds = std::max(1, args[i + 1].toInt());
        if (args[i] == u"--folders"_s)
            kFolders = std::max(0, args[i + 1].toInt());
        if (args[i] == u"--ftp"_s)
            kFtp = std::max(0, args[i + 1].toInt());
        if (args[i] == u"--dir"_s)
            base = args[i + 1];
        if (args[i] == u"--size-mib"_s)
            sizeMiB = std::max<qint64>(1, args[i + 1].toLongLong());
        if (args[i] == u"--only"_s)
            only = args[i + 1];
    }
    registerCoreComponents();

    QTemporaryDir work(base + u"/bench_distribution-XXXXXX"_s);
    // The trailing slash is needed, since the archive's path is made by appending the file name
    // directly.
    const QString packageDir = work.filePath(u"package"_s) + u"/"_s;
    QDir().mkpath(packageDir);
    const QString archive = packageDir + u"Pkg.zip"_s;
    if (!writeArchive(archive, sizeMiB)) {
        out() << "cannot write the archive" << Qt::endl;
        return 2;
    }
    const qint64 size = QFileInfo(archive).size();
    // Set before mixedCase runs, so that its deliveries already use the temporary directory and
    // not the user's own data.
    processState().appDataRootCache = work.filePath(u"appdata"_s) + u"/"_s;
    qputenv("VELM_CLIENT_RESOURCE_HOME", QFile::encodeName(work.filePath(u"client"_s)));
    // Stays at -1, as for a skipped case, when only the spread case was asked for.
    int mixed = -1;
    if (only != u"spread"_s) {
        mixed = mixedCase(packageDir, size, rounds, base);
        // When run alone, a skipped mixed case exits with 0, as a passed one does; only a real
        // failure gives 1.
        if (only == u"mixed"_s) {
            out() << (mixed == 0 ? "PASS" : mixed < 0 ? "SKIPPED" : "FAIL") << Qt::endl;
            return mixed > 0 ? 1 : 0;
        }
    }

    // The FTP server, with a password made for this run.
    const QString ftpRoot = work.filePath(u"ftp"_s);
    QDir().mkpath(ftpRoot);
    QStringList ftpFolders;
    for (int i = 1; i <= kFtp; ++i) {
        ftpFolders << ftpRoot + u"/drop%1"_s.arg(i);
        QDir().mkpath(ftpFolders.back());
    }
    const QString password = QString::number(QRandomGenerator::system()->generate64(), 36);
    const quint16 port = freePort();
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    // The server allows writing (-w), serves ftpRoot and knows the one user bench. Its output is
    // discarded so that it does not mix with the figures.
    server.start(u"/usr/bin/python3"_s,
        {u"-m"_s, u"pyftpdlib"_s, u"-i"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(port), u"-w"_s, u"-d"_s,
            ftpRoot, u"-u"_s, u"bench"_s, u"-P"_s, password});
    server.waitForStarted(5000);
    const QDeadlineTimer deadline(15000);
    // Polls until the greeting comes, but gives up after 15 seconds or as soon as the server
    // process has ended.
    while (!greets(port) && !deadline.hasExpired() && server.state() == QProcess::Running)
        QThread::msleep(50);
    if (!greets(port)) {
        out() << "the FTP server did not start" << Qt::endl;
        return 2;
    }

    QStringList folders;
    for (int i = 1; i <= kFolders; ++i) {
        folders << work.filePath(u"folder%1"_s.arg(i));
        QDir().mkpath(folders.back());
    }

    // Recipient entries as the wizard builds them.
    processState().appDataRootCache = work.filePath(u"appdata"_s) + u"/"_s;
    qputenv("VELM_CLIENT_RESOURCE_HOME", QFile::encodeName(work.filePath(u"client"_s)));
    NestedList recipients;
    clsXml xml;
    xml.InitAddressList();
    for (int i = 0; i < kFolders; ++i)
        recipients.append(xml.XmlToCollection(
            xml.BuildRecipientXml(u"Folder %1"_s.arg(i + 1), folders[i], u"0"_s, u"SaveMethod"_s, xml.strXml,
                u"<LOCATION></LOCATION>"_s, u"USERS"_s, {}, {}, {}, {}, {}, {}, {}, {})));
    // The numbering from 1 matches the drop1, drop2 and further folders made under ftpRoot, which
    // is the server's top directory.
    for (int i = 0; i < kFtp; ++i) {
        const QString url = u"ftp://127.0.0.1:%1/drop%2/"_s.arg(port).arg(i + 1);
        const QString location = u"<location type=\"ftp\"><url>"_s + url
            + u"</url><user>bench</user><password>"_s + password + u"</password></location>"_s;
        recipients.append(xml.XmlToCollection(xml.BuildRecipientXml(u"FTP %1"_s.arg(i + 1), url, u"0"_s,
            u"UploadToFtpMethod"_s, xml.strXml, location, u"SUPPLIER"_s, {}, {}, {}, {}, {}, {}, {}, {})));
    }

    // Warm the page cache for both sides alike.
    {
        QFile warm(archive);
        warm.open(QIODevice::ReadOnly);
        while (!warm.read(1 << 20).isEmpty()) { }
    }
    // One list for both kinds, because the FTP server's folders are on this machine and can be
    // cleared and checked directly.
    const QStringList targets = folders + ftpFolders;
    bool ok = true;

    // Each phase starts with nothing left to write back from the one before.
    const auto settle = [&] {
        // The files are deleted before the sync, so that the sync also covers the deletions and
        // leaves less for the next timed phase.
        clearTargets(targets);
        run(u"sync"_s, {});
    };
    // Copies and uploads one after another. With durable set, each folder copy is also flushed by
    // sync -d before the next begins; the uploads are the same either way.
    const auto tools = [&](bool durable) {
        QElapsedTimer t;
        t.start();
        for (const QString& f : folders) {
            ok = run(u"cp"_s, {archive, f + u"/Pkg.zip"_s}) && ok;
            if (durable)
                ok = run(u"sync"_s, {u"-d"_s, f + u"/Pkg.zip"_s}) && ok;
        }
        for (int i = 1; i <= kFtp; ++i)
            ok = run(u"curl"_s,
                     {u"-sS"_s, u"-u"_s, u"bench:"_s + password, u"-T"_s, archive,
                         u"ftp://127.0.0.1:%1/drop%2/"_s.arg(port).arg(i)})
                && ok;
        // The time is taken before the arrival check, so checking costs the tools nothing.
        const double seconds = t.nsecsElapsed() / 1e9;
        ok = allArrived(targets, size) && ok;
        return seconds;
    };

    // Larger than any real time, so the first round always replaces it.
    double bestOurs = 1e30;
    double bestTools = 1e30;
    double bestDurable = 1e30;
    qint64 peak = 0;
    out() << "archive " << sizeMiB << " MiB, " << kFolders << " folders + " << kFtp << " FTP uploads"
          << Qt::endl;
    bench::Ratios toPlain;
    bench::Ratios toDurable;
    for (int round = 1; round <= rounds; ++round) {
        const double loadSeen = bench::load();
        double plain = 0;
        double durable = 0;
        double ours = 0;
        const auto toolsTwice = [&] {
            settle();
            plain = tools(false);
            settle();
            durable = tools(true);
        };
        const auto distribute = [&] {
            // The order counts: clearing and syncing come before the peak is reset and the clock
            // started, so neither is charged to the distribution.
            settle();
            processState().intDistributionStatus = 0;
            resetPeak();
            QElapsedTimer t;
            t.start();
            {
                clsDistribution distribution;
                distribution.PerformDistribution(packageDir, u"Pkg"_s, recipients);
            }
            ours = t.nsecsElapsed() / 1e9;
            // Keeps the worst round, as the memory limit must hold in all of them, not just in the
            // typical one.
            peak = std::max(peak, peakKiB());
            ok = allArrived(targets, size) && processState().intDistributionStatus == 0 && ok;
        };
        // The order alternates by round, so that an effect of going first or second falls on both
        // sides.
        if (round % 2) {
            toolsTwice();
            distribute();
        } else {
            distribute();
            toolsTwice();
        }
        toPlain.add(ours, plain, loadSeen);
        toDurable.add(ours, durable, loadSeen);
        bestOurs = std::min(bestOurs, ours);
        bestTools = std::min(bestTools, plain);
        bestDurable = std::min(bestDurable, durable);
        out() << "round " << round << " (" << (round % 2 ? "tools" : "ours") << " first, load "
              << QString::number(loadSeen, 'f', 2) << "): cp + curl " << QString::number(plain, 'f', 2)
              << " s, cp + sync -d + curl " << QString::number(durable, 'f', 2) << " s, clsDistribution "
              << QString::number(ours, 'f', 2) << " s" << Qt::endl;
    }
    server.terminate();
    server.waitForFinished(3000);

    const double ratio = toPlain.med();
    // VmHWM is in KiB, so 65536 KiB gives exactly 64.0 MiB, which the strict comparison below no
    // longer accepts.
    const double peakMiB = peak / 1024.0;
    out() << "best: cp + curl " << QString::number(bestTools, 'f', 2) << " s, cp + sync -d + curl "
          << QString::number(bestDurable, 'f', 2) << " s, clsDistribution "
          << QString::number(bestOurs, 'f', 2) << " s" << Qt::endl;
    out() << QString::fromStdString(bench::cores()) << ", tmpfs " << base << Qt::endl;
    out() << "ratio to cp + curl: " << QString::fromStdString(toPlain.summary()) << " (limit 1.1)"
          << Qt::endl;
    // The folder copies are flushed to disk before they are renamed into place; the tools
    // doing that same work are the fair measure of the copying itself.
    out() << "ratio to cp + sync -d + curl: " << QString::fromStdString(toDurable.summary()) << Qt::endl;
    out() << "peak memory of the distribution run: " << QString::number(peakMiB, 'f', 1) << " MiB (limit 64)"
          << Qt::endl;
    if (!ok)
        out() << "FAILED: a copy or upload did not arrive whole" << Qt::endl;
    // The durable ratio is printed but does not decide. A mixed case that passed (0) or was
    // skipped (-1) lets the run pass; a failed one (1) does not.
    const bool pass = ok && ratio <= 1.1 && peakMiB < 64.0 && mixed <= 0;
    out() << (pass ? "PASS" : "FAIL") << Qt::endl;
    return pass ? 0 : 1;
}
