// Sends a package mail of 50 MiB (or --size-mib N) through clsMAPI to a local aiosmtpd and,
// in the same run, the same MIME message with `curl --mail-from ... --mail-rcpt ... -T`.
// Prints both times, the median, min and max of the rounds' ratios (target: at most 1.1)
// with the cores and the load seen, and the peak resident memory of the sending (target:
// under 64 MiB). Exits with 1 when a target is missed.
//
//   build/bench/bench_mail_send [--size-mib 50] [--rounds 5] [--dir /dev/shm]
//
// What it measures: clsMAPI inside this process against a curl process (its start-up of a
// few milliseconds counts against curl), taking turns at going first. Both are limited by
// the receiving side, the Python test server (aiosmtpd), which takes a message at a few
// hundred MiB/s at best: the ratio says that clsMAPI keeps up with curl at that pace, not
// how fast either could send to a real mail server. The files and the server's mailbox lie
// on tmpfs (--dir).
#include "BenchReport.h"
#include "NoiseFile.h"
#include "foundation/ProcessState.h"
#include "foundation/clsXml.h"
#include "mail/MimeMessage.h"
#include "mail/clsMAPI.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

const QString python = u"/usr/bin/python3"_s;
const QString sender = u"sender@vexa.example"_s;
const QString recipient = u"bob.stone@customer.example"_s;

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QString serverScript()
{
    const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path();
    return QString::fromStdString((source / "tests/support/vexa_smtpd.py").string());
}

// kB from /proc/self/status, -1 when missing.
long statusKb(const char* key)
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one.
bool resetPeak()
{
    QFile f(u"/proc/self/clear_refs"_s);
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 50;
    int rounds = 5;
    QString base = QFileInfo(u"/dev/shm"_s).isDir() ? u"/dev/shm"_s : QDir::tempPath();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--dir"_s)
            base = args[i + 1];
        else if (args[i] == u"--size-mib"_s)
            mib = args[i + 1].toLongLong();
        else if (args[i] == u"--rounds"_s)
            rounds = args[i + 1].toInt();
    }

    QTemporaryDir dir(base + u"/bench_mail_send-XXXXXX"_s);
    const QString zipPath = dir.filePath(u"ASM-1000 Package.zip"_s);
    if (!bench::writeNoiseFile(zipPath, mib)) {
        out() << "could not write " << zipPath << Qt::endl;
        return 2;
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(
        python, {u"-B"_s, serverScript(), u"--maildir"_s, dir.filePath(u"maildir"_s), u"--no-analyse"_s});
    QByteArray line;
    while (!line.contains('\n') && server.waitForReadyRead(15000))
        line += server.readAllStandardOutput();
    const QByteArray prefix = "listening on 127.0.0.1:";
    if (!line.startsWith(prefix)) {
        out() << "the SMTP server did not start: " << line << Qt::endl;
        return 2;
    }
    const QString url = u"smtp://127.0.0.1:"_s + QString::fromLatin1(line.mid(prefix.size()).trimmed());

    const QString profiles = dir.filePath(u"mail-profiles.xml"_s);
    {
        QFile f(profiles);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write((u"<MailProfiles><DefaultProfile>Bench</DefaultProfile><Profile name=\"Bench\"><SmtpUrl>"_s
            + url + u"</SmtpUrl><SenderAddress>"_s + sender
            + u"</SenderAddress><SenderName>Bench Sender</SenderName><Login>no</Login></Profile></MailProfiles>"_s)
                    .toUtf8());
    }
    qputenv("VEXA_MAIL_PROFILES", profiles.toUtf8());
    processState().resourceTexts.setText(u"DLG_PACKAGE_NAME"_s, u"[PACKAGE]"_s);

    clsXml xml;
    xml.InitAddressList();
    const NestedList record = xml.XmlToCollection(xml.BuildRecipientXml(u"Bob Stone"_s, recipient, u"0"_s,
        u"SendToEmailMethod"_s, xml.strXml, u"<LOCATION></LOCATION>"_s, u"USERS"_s, QString(), QString(),
        QString(), QString(), recipient, u"Export package [PACKAGE]"_s, u"100"_s,
        u"Dear Bob Stone,\r\nplease find the export package attached.\r\nBest regards,\r\nBench Sender."_s));

    // The same message for curl, written by the same encoder (it streams too).
    const QString emlPath = dir.filePath(u"message.eml"_s);
    {
        mail::MailMessage m;
        m.from = {u"Bench Sender"_s, sender};
        m.to = {{u"Bob Stone"_s, recipient}};
        m.subject = u"Export package ASM-1000 Package"_s;
        m.body
            = u"Dear Bob Stone,\r\nplease find the export package attached.\r\nBest regards,\r\nBench Sender."_s;
        m.attachment = mail::MailAttachment{zipPath, u"ASM-1000 Package.zip"_s};
        mail::MimeStream stream(m);
        QFile f(emlPath);
        if (!stream.open() || !f.open(QIODevice::WriteOnly))
            return 2;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        qint64 n = 0;
        while ((n = stream.read(buffer.data(), buffer.size())) > 0)
            f.write(buffer.constData(), n);
        if (n < 0)
            return 2;
    }

    clsMAPI mapi;
    std::vector<double> ours;
    std::vector<double> theirs;
    long peakKb = 0;
    long baselineKb = statusKb("VmRSS:");
    const bool peakReset = resetPeak();
    bool allAccepted = true;
    std::vector<double> loads;
    for (int r = 0; r < rounds; ++r) {
        loads.push_back(bench::load());
        // Alternate who goes first so that neither always meets a warm server.
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (r % 2 == 0);
            QElapsedTimer timer;
            if (oursNow) {
                resetPeak();
                baselineKb = std::min(baselineKb, statusKb("VmRSS:"));
                timer.start();
                const MailResult result = mapi.SendPackageMail(record, zipPath, u"ASM-1000 Package"_s);
                ours.push_back(timer.nsecsElapsed() / 1e9);
                peakKb = std::max(peakKb, statusKb("VmHWM:"));
                if (!result.accepted) {
                    out() << "clsMAPI: not accepted: " << result.reason << Qt::endl;
                    allAccepted = false;
                }
            } else {
                QProcess curl;
                curl.setProcessChannelMode(QProcess::ForwardedChannels);
                timer.start();
                curl.start(u"curl"_s,
                    {u"-sS"_s, u"--url"_s, url, u"--mail-from"_s, sender, u"--mail-rcpt"_s, recipient,
                        u"-T"_s, emlPath});
                curl.waitForFinished(-1);
                theirs.push_back(timer.nsecsElapsed() / 1e9);
                if (curl.exitCode() != 0) {
                    out() << "curl: exit code " << curl.exitCode() << Qt::endl;
                    allAccepted = false;
                }
            }
        }
    }
    server.terminate();
    server.waitForFinished(5000);

    const QStringList arrived = QDir(dir.filePath(u"maildir/new"_s)).entryList(QDir::Files);
    const double mine = median(ours);
    const double curlTime = median(theirs);
    bench::Ratios pairs;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        pairs.add(ours[i], theirs[i], loads[i]);
    const double ratio = pairs.med();
    const double peakMib = peakKb / 1024.0;

    out() << "package: " << mib << " MiB, message: " << QFileInfo(emlPath).size() / 1048576.0
          << " MiB, rounds: " << rounds << ", mails arrived: " << arrived.size() << Qt::endl;
    for (int i = 0; i < rounds; ++i)
        out() << "  round " << i + 1 << ": clsMAPI " << ours[size_t(i)] << " s, curl " << theirs[size_t(i)]
              << " s" << Qt::endl;
    out() << "median time: clsMAPI " << mine << " s, curl " << curlTime << " s" << Qt::endl;
    out() << QString::fromStdString(bench::cores()) << "; ratio clsMAPI/curl "
          << QString::fromStdString(pairs.summary())
          << " (target <= 1.1; both limited by the Python SMTP sink)" << Qt::endl;
    out() << "peak RSS while sending: " << peakMib
          << " MiB (target < 64 MiB); resident before sending: " << baselineKb / 1024.0 << " MiB"
          << (peakReset ? "" : " (peak not resettable: whole-process peak)") << Qt::endl;

    const bool ok = allAccepted && arrived.size() == 2 * rounds && ratio <= 1.1 && peakMib < 64;
    out() << (ok ? "targets met" : "TARGETS MISSED") << Qt::endl;
    return ok ? 0 : 1;
}
