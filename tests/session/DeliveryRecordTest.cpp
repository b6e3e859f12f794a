// The delivery record of real builds: the reference server, pyftpdlib and aiosmtpd as
// recipients, the kept archive delivered again, a writer killed at random moments, records
// that cannot be used, and the record printed by the program.
#include "PackageBuildFixture.h"

#include "distribution/DeliveryRecord.h"
#include "distribution/HistoryPrint.h"
#include "distribution/RunRecorder.h"
#include "foundation/ProcessState.h"
#include "support/FtpFixture.h"
#include "support/HistoryRecord.h"
#include "support/SmtpFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// The FTP account and the recipients both use this value, and the tests then search the record's
// files and the printed JSON for its bytes. It has to be text that would not turn up there for
// another reason.
const QString kPassword = u"s3cret-ftp-pw"_s;

// Gives lower-case hex, the form in which the record keeps its checksums, so the tests can compare
// the two as plain strings.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The build tree's program, as its service file names it.
QString program()
{
    const QByteArray service = test::readAll(
        QStringLiteral(VEXA_BINARY_DIR) + u"/share/dbus-1/services/org.vexa.VexaExport.service"_s);
    const qsizetype exec = service.indexOf("Exec=");
    // Takes everything after the five characters of "Exec=" to the end of the file, not to the end
    // of the line. The entry therefore has to be the last one in the service file and hold a bare
    // path, or the result could not be started as a program.
    return exec < 0 ? QString() : QString::fromUtf8(service.mid(exec + 5).trimmed());
}

struct Printed {
    // Stays -1 when the program did not finish in time, which none of the expected codes 0, 1 and
    // 2 can be mistaken for.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Printed runProgram(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Printing the history has to work from a plain script, so the child gets neither an X display
    // nor the address of a session bus. A program that tried to open its window first would fail
    // here.
    env.remove(u"DISPLAY"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    process.setProcessEnvironment(env);
    process.start(program(), arguments);
    Printed p;
    // On a timeout the result keeps its exit code of -1 and empty output, and the destructor of
    // QProcess kills the child that is still running. This also turns a print that would never end
    // into a failed test.
    if (!process.waitForFinished(20000))
        return p;
    p.exitCode = process.exitCode();
    p.out = process.readAllStandardOutput();
    p.err = process.readAllStandardError();
    return p;
}

// Minimal CSV reader for the record's own output (quoted fields, doubled quotes, CRLF).
std::vector<QStringList> parseCsv(const QString& text)
{
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote: the text "a""b" gives
            // a"b. The extra step of the index skips the second quote, which would otherwise be
            // taken for the end of the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            // From here to the closing quote, commas and line ends are part of the field. Outside
            // quotes a carriage return is dropped and the line feed alone ends the row.
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r') {
        } else if (c == u'\n') {
            row << field;
            field.clear();
            rows.push_back(row);
            row.clear();
        } else {
            field += c;
        }
    }
    // A row is added only at its line feed, so a last line without one is missing from the result
    // and the row counts in the tests notice it.
    return rows;
}

// Adds a mail server and its profile file to the build fixture, together with the helpers that
// look at the record from outside: its rows, its raw bytes and the messages about it. The two
// parameterized fixtures below build on it.
class DeliveryRecordTest : public PackageBuildFixture {
protected:
    // The variable already names the profile file here, but the file is written in SetUp, because
    // the profile in it comes from the mail server, which is a later member.
    DeliveryRecordTest()
        : mailProfiles("VEXA_MAIL_PROFILES", fixture.dir.file(u"mail-profiles.xml"_s))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
        ASSERT_FALSE(SmtpFixture::writeProfiles(fixture.dir.file(u"mail-profiles.xml"_s), u"Work"_s,
            {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                         .isEmpty());
    }

    // Each call opens the record anew, so a test sees what is on disk at that moment and not what
    // an earlier object had read. The tests pass true wherever they only read, and leave it out
    // where they create or write a record.
    DeliveryRecord record() const { return DeliveryRecord(fixture.exportDir(), true); }

    QStringList recordMessages() const
    {
        // The text of the message up to its first %1 is what identifies it, whatever path and
        // reason follow. That part must not be empty, since each text starts with an empty prefix
        // and unrelated messages would be counted too.
        const QString prefix = resText(u"MSG_RECORD_NOT_RECORDED"_s).section(u"%1"_s, 0, 0);
        QStringList found;
        for (const auto& s : fixture.seams.box->shown)
            if (s.text.startsWith(prefix))
                found << s.text;
        return found;
    }

    // Every byte the record keeps on disk, the write-ahead log included.
    QByteArray recordFiles() const
    {
        const QString base = fixture.exportDir() + DeliveryRecord::fileName();
        // In write-ahead mode SQLite may hold fresh rows in the -wal file until a checkpoint moves
        // them, so a search of the main file alone could miss what was just written.
        return test::readAll(base) + test::readAll(base + u"-wal"_s);
    }

    ScopedEnv mailProfiles;
    SmtpFixture smtp;
};

} // namespace

// One build goes to a folder, an FTP account and a mail address. What the record says of it is
// then checked against the delivered archive itself, and the program's JSON and CSV output against
// the same values.
TEST_F(DeliveryRecordTest, ACleanRunIsRecordedRowByRowAndPrintedForScripts)
{
    FtpFixture ftpServer({FtpAccount(u"partner"_s, kPassword, u"drop"_s)});
    ASSERT_TRUE(ftpServer.running()) << ftpServer.error().toStdString();
    open();
    session->setColRecipients(list({folder(u"Archive share"_s, delivery),
        ftp(u"Supplier FTP"_s, ftpServer.url(), u"partner"_s, kPassword),
        mail(u"Customer"_s, u"buyer@customer.example"_s, u"50"_s)}));
    // The second of slack keeps the comparison with the run's start true even if the stored time
    // is less precise than the clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    ASSERT_EQ(build(u"Drive Release"_s), u"OK"_s) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(recordMessages(), QStringList()) << recordMessages().join(u'\n').toStdString();

    const QByteArray archive = test::readAll(delivery + u"/Drive Release.zip"_s);
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_TRUE(test::readAll(ftpServer.homeOf(u"partner"_s) + u"/Drive Release.zip"_s) == archive);
    ASSERT_EQ(smtp.mails().size(), 1u);

    const DeliveryRecord r = record();
    ASSERT_TRUE(r.isOpen()) << r.error().toStdString();
    const std::vector<RecordedRun> runs = r.runs();
    ASSERT_EQ(runs.size(), 1u);
    const RecordedRun& run = runs[0];
    EXPECT_EQ(run.package, u"Drive Release"_s);
    EXPECT_EQ(run.setup, wizard->cboSetup->currentText());
    EXPECT_EQ(run.mode, u"SELECTED"_s);
    EXPECT_EQ(run.frontEnd, u"wizard"_s);
    EXPECT_EQ(run.user, session->arrConnectionDetails()->cell(1, 0));
    ASSERT_EQ(run.objects.size(), 1u);
    EXPECT_EQ(run.objects[0].number, u"ASM-100"_s)
        << run.objects[0].number.toStdString() << "/" << run.objects[0].name.toStdString();
    EXPECT_EQ(run.objects[0].name, u"x"_s);
    EXPECT_GE(run.started, before);
    EXPECT_GE(run.ended, run.started);
    EXPECT_EQ(run.result, recordResult::Delivered);
    EXPECT_EQ(run.recipients, 3);
    EXPECT_EQ(run.archiveSize, archive.size());
    EXPECT_EQ(run.archiveSha256, sha256Of(archive));
    EXPECT_TRUE(run.outbox.isEmpty());
    // After a run whose recipients were all served, not even the folder for kept archives exists.
    EXPECT_FALSE(QFileInfo::exists(fixture.exportDir() + u"outbox"_s));

    // The entries as the archive holds them.
    const ArchiveEntries entries = readArchive(delivery + u"/Drive Release.zip"_s);
    // The equal counts work together with the lookup of each name below: a recorded entry that is
    // not in the archive fails the lookup, and a file the record left out fails the count.
    ASSERT_EQ(run.entries.size(), entries.files.size());
    for (const RecordedEntry& e : run.entries) {
        ASSERT_TRUE(entries.files.count(e.name)) << e.name.toStdString();
        EXPECT_EQ(e.size, entries.files.at(e.name).size()) << e.name.toStdString();
        EXPECT_EQ(e.sha256, sha256Of(entries.files.at(e.name))) << e.name.toStdString();
    }

    struct Expected {
        QString kind, name, target;
    };
    // The order is that of the recipient list and serves all three checks: element i belongs to
    // position i + 1 in the record, to element i of the printed JSON and to row i + 1 of the CSV,
    // whose row 0 is the header. The FTP target names the user but not the password.
    const std::vector<Expected> expected = {{u"folder"_s, u"Archive share"_s, delivery},
        {u"ftp"_s, u"Supplier FTP"_s, ftpServer.url() + u" (partner)"_s},
        {u"mail"_s, u"Customer"_s, u"buyer@customer.example"_s}};
    ASSERT_EQ(run.deliveries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const RecordedDelivery& d = run.deliveries[i];
        SCOPED_TRACE(d.kind.toStdString());
        EXPECT_EQ(d.position, int(i) + 1);
        EXPECT_EQ(d.attempt, 1);
        EXPECT_EQ(d.kind, expected[i].kind);
        EXPECT_EQ(d.name, expected[i].name);
        EXPECT_EQ(d.target, expected[i].target);
        EXPECT_EQ(d.result, recordResult::Delivered);
        EXPECT_EQ(d.reason, QString());
        // The count is the size of the archive for the mail recipient as well, not the larger size
        // of the encoded message.
        EXPECT_EQ(d.bytes, archive.size());
        EXPECT_TRUE(d.verified);
        EXPECT_FALSE(d.verification.isEmpty());
        EXPECT_GE(d.ended, run.started);
        // The run ends after its last delivery, so each delivery's end lies between the start and
        // the end of the run.
        EXPECT_LE(d.ended, run.ended);
    }
    EXPECT_FALSE(recordFiles().contains(kPassword.toUtf8()));

    // The same record as the program prints it.
    const Printed json = runProgram({u"--history"_s, u"--format=json"_s});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonArray printed = QJsonDocument::fromJson(json.out).array();
    ASSERT_EQ(printed.size(), 1) << json.out.toStdString();
    const QJsonObject p = printed[0].toObject();
    EXPECT_EQ(p[u"package"_s].toString(), u"Drive Release"_s);
    EXPECT_EQ(p[u"result"_s].toString(), u"delivered"_s);
    EXPECT_EQ(p[u"archive_sha256"_s].toString(), run.archiveSha256);
    // A JSON number is read as a double, which holds whole numbers exactly up to 2 to the power of
    // 53, far above the size of this archive.
    EXPECT_EQ(qint64(p[u"archive_size"_s].toDouble()), archive.size());
    EXPECT_EQ(p[u"objects"_s].toArray()[0].toObject()[u"number"_s].toString(), u"ASM-100"_s);
    EXPECT_EQ(p[u"entries"_s].toArray().size(), qsizetype(run.entries.size()));
    const QJsonArray printedDeliveries = p[u"deliveries"_s].toArray();
    ASSERT_EQ(printedDeliveries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject d = printedDeliveries[i].toObject();
        EXPECT_EQ(d[u"target"_s].toString(), expected[size_t(i)].target);
        EXPECT_EQ(d[u"result"_s].toString(), u"delivered"_s);
        EXPECT_TRUE(d[u"verified"_s].toBool());
    }
    EXPECT_FALSE(json.out.contains(kPassword.toUtf8()));

    const Printed csv = runProgram({u"--history"_s, u"--format=csv"_s});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const std::vector<QStringList> rows = parseCsv(QString::fromUtf8(csv.out));
    // The CSV has one row for each delivery, not for each run: a header and three rows here. The
    // fields of the run, such as package and archive_sha256, are repeated on each of them.
    ASSERT_EQ(rows.size(), 4u) << csv.out.toStdString();
    const QStringList& header = rows[0];
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), header.size());
        // The name must be a column of the header, because indexOf gives -1 for an unknown one and
        // that is no valid index. The size check above makes sure that the row reaches as far as
        // the header does.
        const auto field = [&](const char* name) { return rows[i][header.indexOf(QString::fromUtf8(name))]; };
        EXPECT_EQ(field("package"), u"Drive Release"_s);
        EXPECT_EQ(field("objects"), u"ASM-100"_s);
        EXPECT_EQ(field("deliveries.kind"), expected[i - 1].kind);
        EXPECT_EQ(field("deliveries.name"), expected[i - 1].name);
        EXPECT_EQ(field("deliveries.target"), expected[i - 1].target);
        EXPECT_EQ(field("deliveries.result"), u"delivered"_s);
        EXPECT_EQ(field("result"), u"delivered"_s);
        EXPECT_EQ(field("deliveries.bytes"), QString::number(archive.size()));
        EXPECT_EQ(field("archive_sha256"), run.archiveSha256);
    }

    // Filters, and options the program does not know.
    EXPECT_EQ(runProgram({u"--history"_s, u"--format=json"_s, u"--package=nothing like it"_s}).out.trimmed(),
        QByteArray("[\n]"));
    EXPECT_EQ(QJsonDocument::fromJson(
                  runProgram({u"--history"_s, u"--format=json"_s, u"--recipient=BUYER@customer"_s}).out)
                  .array()
                  .size(),
        1);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    EXPECT_EQ(runProgram({u"--history"_s, u"--format=json"_s, u"--since="_s + tomorrow}).out.trimmed(),
        QByteArray("[\n]"));
    // With the same day as both bounds the run is still found, so the day given to --until counts
    // as part of the range and does not end it at its first moment.
    EXPECT_EQ(QJsonDocument::fromJson(runProgram({u"--history"_s, u"--format=json"_s, u"--since="_s + today,
                                                     u"--until="_s + today})
                                          .out)
                  .array()
                  .size(),
        1);
    // A call the program does not understand gives 2, which a script can tell from the 1 of a
    // record that cannot be read.
    EXPECT_EQ(runProgram({u"--history"_s, u"--format=xml"_s}).exitCode, 2);
}

// The FTP recipient goes through three recorded attempts: the build's own, one repeated while the
// disk is still full, and one after room was made. Between the first two, a repeat with a changed
// archive is refused and leaves no row. The archive in the outbox has to survive until the last
// attempt succeeds.
TEST_F(DeliveryRecordTest, AFailedFtpRecipientKeepsTheArchiveWhichIsDeliveredAgainWhenTheDiskHasRoom)
{
    FtpAccount account(u"partner"_s, kPassword, u"drop"_s);
    // The quota is 6 * 1,048,576 = 6,291,456 bytes, and the filler below is exactly as large, so
    // nothing is left for the archive.
    account.quota = 6 << 20;
    FtpFixture ftpServer({account});
    ASSERT_TRUE(ftpServer.running()) << ftpServer.error().toStdString();
    // The partner's disk is full.
    const QString filler = ftpServer.homeOf(u"partner"_s) + u"/filler.bin"_s;
    {
        // The file object lives only in this block, so its buffered bytes are written out and the
        // file is closed before the build tries to deliver.
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(6 << 20, 'f'));
    }
    open();
    session->setColRecipients(list({folder(u"Archive share"_s, delivery),
        ftp(u"Supplier FTP"_s, ftpServer.url(), u"partner"_s, kPassword)}));

    // The build answers OK although a recipient fails: the package was made, and the failed
    // delivery shows in the result of the run and of that delivery.
    ASSERT_EQ(build(u"Drive Release"_s), u"OK"_s);
    const QByteArray archive = test::readAll(delivery + u"/Drive Release.zip"_s);
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(runFolders(), QStringList());

    std::vector<RecordedRun> runs = record().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, recordResult::Failed);
    ASSERT_EQ(runs[0].deliveries.size(), 2u);
    EXPECT_EQ(runs[0].deliveries[0].result, recordResult::Delivered);
    const RecordedDelivery failed = runs[0].deliveries[1];
    EXPECT_EQ(failed.result, recordResult::Failed);
    EXPECT_FALSE(failed.verified);
    EXPECT_EQ(failed.bytes, 0);
    // The reason has to carry the reply code of the server, not just a general sentence about a
    // failed upload.
    EXPECT_TRUE(failed.reason.contains(u"451"_s)) << failed.reason.toStdString();
    // What the user was shown is what the record keeps.
    EXPECT_TRUE(shownTexts().contains(failed.reason)) << shownTexts().join(u'\n').toStdString();

    // The archive waits in the outbox, as it was built.
    const qint64 runId = runs[0].id;
    // The path is kept relative to the export directory, and the id of the run in it keeps two
    // archives with the same name apart.
    ASSERT_EQ(runs[0].outbox, u"outbox/%1/Drive Release.zip"_s.arg(runId));
    const QString kept = fixture.exportDir() + runs[0].outbox;
    ASSERT_TRUE(test::readAll(kept) == archive);

    NestedList again = DeliveryRecord::entryFromJson(failed.entry);
    ASSERT_EQ(again.count(), 9);
    // The record has no password; the user types it again, as the delivery dialog asks.
    ASSERT_EQ(again.list(8).text(3), QString());
    // The password goes back into the blank place of the entry in its XML-encoded form, the way a
    // delivery entry carries it. Without this step the repeated attempts would fail at the login
    // and say nothing about the full disk.
    again.list(8).item(3) = NestedList::Item(modGlobal::EncodeXmlText(kPassword));

    // A kept archive that changed is not sent.
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    fixture.seams.box->shown.clear();
    // The 2 is the position of the recipient in the run, here the FTP account; the folder at
    // position 1 has been served and is not named. The false answer goes with a refusal before any
    // attempt, so the record still has two deliveries afterwards.
    EXPECT_FALSE(deliverAgain(fixture.exportDir(), runId, {{2, again}}));
    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    EXPECT_EQ(fixture.seams.box->shown[0].text, resText(u"MSG_RECORD_ARCHIVE_CHANGED"_s).arg(kept));
    EXPECT_EQ(record().run(runId)->deliveries.size(), 2u);
    {
        // Truncating before writing gives back exactly the bytes that were built. With the extra
        // one still at the end, the next call would be refused as well.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(archive);
    }

    // Still full: a second failed attempt, the archive still kept.
    fixture.seams.box->shown.clear();
    // True here means that the attempt was made and recorded, not that the recipient was served:
    // the disk is still full and the new row is a failed one.
    EXPECT_TRUE(deliverAgain(fixture.exportDir(), runId, {{2, again}}));
    EXPECT_EQ(record().run(runId)->deliveries.size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(kept));

    ASSERT_TRUE(QFile::remove(filler));
    fixture.seams.box->shown.clear();
    EXPECT_TRUE(deliverAgain(fixture.exportDir(), runId, {{2, again}}));
    ASSERT_FALSE(fixture.seams.box->shown.empty());
    EXPECT_EQ(fixture.seams.box->shown.back().text, resText(u"MSG_RECORD_DELIVERED_AGAIN"_s));
    EXPECT_TRUE(test::readAll(ftpServer.homeOf(u"partner"_s) + u"/Drive Release.zip"_s) == archive);

    const RecordedRun after = *record().run(runId);
    EXPECT_EQ(after.result, recordResult::Delivered);
    ASSERT_EQ(after.deliveries.size(), 4u);
    // The run ended when its last recipient was served, not at its first end.
    EXPECT_GT(after.ended, runs[0].ended);
    EXPECT_EQ(after.ended, after.deliveries[3].ended);
    // Each text reads position/attempt and result. The folder keeps its single 1/1, while the FTP
    // recipient counts 2/1, 2/2 and 2/3; the refused call used up no number. Earlier rows stay as
    // they were, and a repeat adds a new one.
    QStringList attempts;
    for (const RecordedDelivery& d : after.deliveries)
        attempts << u"%1/%2 %3"_s.arg(d.position).arg(d.attempt).arg(d.result);
    EXPECT_EQ(
        attempts, (QStringList{u"1/1 delivered"_s, u"2/1 failed"_s, u"2/2 failed"_s, u"2/3 delivered"_s}));
    EXPECT_TRUE(after.deliveries[3].verified);
    EXPECT_EQ(after.deliveries[3].bytes, archive.size());
    // Every recipient served: the kept archive is gone.
    EXPECT_TRUE(after.outbox.isEmpty());
    // The folder of the run goes too, not just the archive in it.
    EXPECT_FALSE(QFileInfo::exists(fixture.exportDir() + u"outbox/%1"_s.arg(runId)));
    EXPECT_FALSE(recordFiles().contains(kPassword.toUtf8()));
}

// A record that cannot be used is told once; the export goes on and nothing of the
// record is changed.
struct UnusableCase {
    // Serves twice: it picks the preparation in the test body and becomes the last part of the
    // test's name, where GoogleTest takes only letters, digits and underscores.
    const char* name;
    // Words the message has to contain, so that the user learns which of the reasons it was.
    const char* says;
};

class UnusableRecordTest : public DeliveryRecordTest, public ::testing::WithParamInterface<UnusableCase> { };

TEST_P(UnusableRecordTest, IsToldOnceAndTheExportGoesOnUnrecorded)
{
    open();
    const QString path = fixture.exportDir() + DeliveryRecord::fileName();
    const QString kind = QString::fromUtf8(GetParam().name);
    const QString connection = u"holder"_s;
    {
        if (kind == u"damaged"_s) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // An SQLite file begins with a fixed header text. These bytes have none, so the file
            // is not a database at all.
            f.write(QByteArray(8192, '\x5a'));
        } else {
            // The other kinds start from an ordinary, empty record. The object ends with this
            // block, so its connection is closed before the file is prepared further.
            DeliveryRecord created(fixture.exportDir());
            ASSERT_TRUE(created.isOpen()) << created.error().toStdString();
        }
    }
    // This succeeds for the damaged file too, because SQLite does not look at the content until a
    // first statement needs it.
    QSqlDatabase holder = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
    holder.setDatabaseName(path);
    ASSERT_TRUE(holder.open());
    QSqlQuery q(holder);
    if (kind == u"newer"_s) {
        // One above the version this program writes is the smallest that counts as newer, and it
        // keeps the test valid when that version is raised.
        ASSERT_TRUE(q.exec(u"PRAGMA user_version=%1"_s.arg(DeliveryRecord::kSchemaVersion + 1)));
    }
    if (kind == u"locked"_s) {
        // The transaction stays open on this connection during the whole build, so the record's
        // own writing cannot get the lock. It ends with the ROLLBACK further down.
        ASSERT_TRUE(q.exec(u"BEGIN EXCLUSIVE"_s));
    }
    const QByteArray bytesBefore = test::readAll(path);

    deliverTo(delivery);
    ASSERT_EQ(build(u"Drive Release"_s), u"OK"_s);
    EXPECT_TRUE(QFileInfo(delivery + u"/Drive Release.zip"_s).isFile());
    const QStringList told = recordMessages();
    ASSERT_EQ(told.size(), 1) << shownTexts().join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(path)) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QString::fromUtf8(GetParam().says))) << told[0].toStdString();
    // The completion message still comes.
    EXPECT_EQ(fixture.seams.box->shown.back().text, resText(u"MSG_EXPORT_COMPLETED"_s));

    if (kind == u"locked"_s) {
        // The lock has to go first, so that the record can be opened normally to show that the
        // export left no run in it.
        q.exec(u"ROLLBACK"_s);
        q.finish();
        EXPECT_TRUE(record().runs().empty());
    } else if (kind == u"damaged"_s) {
        EXPECT_TRUE(test::readAll(path) == bytesBefore);
        // Printed for a script: the reason on the error stream, and a failing exit code.
        const Printed printed = runProgram({u"--history"_s, u"--format=csv"_s});
        EXPECT_EQ(printed.exitCode, 1);
        EXPECT_TRUE(printed.out.isEmpty());
        EXPECT_TRUE(QString::fromUtf8(printed.err).contains(path)) << printed.err.toStdString();
    } else {
        // The rows are counted over the test's own connection, since the record class does not
        // accept a file of a newer version.
        ASSERT_TRUE(q.exec(u"SELECT COUNT(*) FROM run"_s) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    // Qt wants no query or database object left on a connection when it is removed. The query is
    // therefore replaced first, then the connection closed and its handle emptied; after that the
    // name is free for the next case.
    q = QSqlQuery();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
}

INSTANTIATE_TEST_SUITE_P(Records, UnusableRecordTest,
    ::testing::Values(UnusableCase{"damaged", "damaged"}, UnusableCase{"newer", "newer version"},
        UnusableCase{"locked", "locked"}),
    [](const auto& p) { return std::string(p.param.name); });

// A child process writes runs with real folder deliveries until it is killed; whatever
// moment the kill hits, the record opens and holds whole rows.
namespace {

// The parent sets this variable to the shared folder for its child. In an ordinary run of the
// tests it is not set, and the child's test skips itself.
const char kChildDir[] = "VEXA_RECORD_CHILD_DIR";

// The archive and what its build would record of it.
RecordedArchive writeZip(const QString& path)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip does not copy these buffers and reads them only when the archive is closed, so they
    // have to outlive the loop. Static storage also gives each call the same content.
    static const QByteArray first(600000, 'a');
    static const QByteArray second = QByteArray("second entry\n").repeated(1000);
    for (const auto& [name, data] : {std::pair{"a.bin", &first}, std::pair{"b.txt", &second}}) {
        zip_source_t* source = zip_source_buffer(zip, data->constData(), zip_uint64_t(data->size()), 0);
        zip_file_add(zip, name, source, 0);
        // Stored without compression, the entries keep their 600,000 and 13 * 1000 = 13,000 bytes.
        // The archive is thus large enough for a delivery to take some time, and its size is the
        // same on each call, which the kill test relies on.
        zip_set_file_compression(zip, zip_uint64_t(zip_name_locate(zip, name, 0)), ZIP_CM_STORE, 0);
    }
    // Closing is what writes the archive, so its size and checksum can only be taken afterwards.
    zip_close(zip);
    return {QFileInfo(path).size(), DeliveryRecord::fileSha256(path),
        {{u"a.bin"_s, first.size(), sha256Of(first)}, {u"b.txt"_s, second.size(), sha256Of(second)}}};
}

} // namespace

TEST(DeliveryRecordChild, WritesRunsUntilKilled)
{
    const QString dir = qEnvironmentVariable(kChildDir);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by DeliveryRecordKillTest as its child";
    setDistributionTexts();
    const QString packageDir = dir + u"/package/"_s;
    QDir().mkpath(packageDir);
    const RecordedArchive archive = writeZip(packageDir + u"Pkg.zip"_s);
    DeliveryRecord record(dir + u'/');
    ASSERT_TRUE(record.isOpen()) << record.error().toStdString();
    NestedList recipients;
    for (int i = 1; i <= 3; ++i) {
        QDir().mkpath(dir + u"/target%1"_s.arg(i));
        recipients.append(entry(folder(u"Share %1"_s.arg(i), dir + u"/target%1"_s.arg(i))));
    }
    // The loop is meant to be ended from outside by the kill; the limit only keeps a forgotten
    // child from running for ever.
    for (int round = 0; round < 100000; ++round) {
        const qint64 run = record.beginRun(
            u"Pkg"_s, u"Setup"_s, u"SELECTED"_s, u"child"_s, {{u"ASM-1"_s, u"Drive"_s, u"C"_s}}, 3);
        ASSERT_NE(run, 0) << record.error().toStdString();
        // The archive is recorded before the first delivery, so a run that has delivery rows has
        // its archive too. The parent checks just that.
        record.setArchive(run, archive);
        clsDistribution distribution;
        // Each delivery is written as soon as it is done, not together at the end. A kill can
        // therefore leave a run with none, one, two or three of its deliveries.
        distribution.onDelivered = [&](const RecordedDelivery& d) { record.addDelivery(run, d); };
        distribution.PerformDistribution(packageDir, u"Pkg"_s, recipients);
        record.endRun(run, true);
        // Told only after one complete run, so that each child adds at least one run before it can
        // be killed. The flush is needed because output into a pipe is buffered and the parent
        // would wait for it.
        if (round == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

// Ten children write into the same record one after another, so each one after the first also has
// to open what a killed one left behind.
TEST(DeliveryRecordKillTest, AWriterKilledAtAnyMomentLeavesWholeRowsAndUnfinishedRuns)
{
    TempDir dir;
    const QString zipSize = QString::number(writeZip(dir.file(u"probe.zip"_s)).size);
    // The fixed seed gives the same waiting times on each run of the test; the point a child has
    // reached by then still depends on the speed of the machine.
    QRandomGenerator random(20261224);
    int killed = 0;
    for (int i = 0; i < 10; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildDir), dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=DeliveryRecordChild.*"_s});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Killed once it is under way, at a random moment of its runs.
        while (!child.readAllStandardOutput().contains("ready") && child.state() == QProcess::Running)
            child.waitForReadyRead(100);
        // A child that ended by itself, for instance after a failed check, would make the kill
        // meaningless, so the test stops and shows its error output.
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        // Between 5 and 119 milliseconds, as the upper bound is not included. The kill that
        // follows gives the child no chance to finish a write or close the record.
        QThread::msleep(random.bounded(5, 120));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        ++killed;
    }
    ASSERT_EQ(killed, 10);

    const QString path = dir.file(DeliveryRecord::fileName());
    {
        // SQLite repairs what a killed writer left when the file is next opened and read, and
        // integrity_check then answers with the single row "ok" if the pages fit together. The
        // block makes sure that handle and query are gone before the connection is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"check"_s);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(u"PRAGMA integrity_check"_s) && q.next());
        EXPECT_EQ(q.value(0).toString(), u"ok"_s);
    }
    QSqlDatabase::removeDatabase(u"check"_s);

    const DeliveryRecord record(dir.path() + u'/', true);
    ASSERT_TRUE(record.isOpen()) << record.error().toStdString();
    const std::vector<RecordedRun> runs = record.runs();
    // Each of the ten children finished a run before it reported itself ready.
    ASSERT_GE(runs.size(), 10u);
    int unfinished = 0;
    for (const RecordedRun& run : runs) {
        SCOPED_TRACE(run.id);
        if (run.result == recordResult::Unfinished) {
            ++unfinished;
            EXPECT_FALSE(run.ended.isValid());
        } else {
            EXPECT_EQ(run.result, recordResult::Delivered);
            EXPECT_TRUE(run.ended.isValid());
            EXPECT_EQ(run.deliveries.size(), 3u);
        }
        ASSERT_EQ(run.objects.size(), 1u);
        EXPECT_EQ(run.objects[0].revision, u"C"_s);
        // The archive and its entries are one write: all of them or none.
        if (!run.archiveSha256.isEmpty()) {
            EXPECT_EQ(QString::number(run.archiveSize), zipSize);
            EXPECT_EQ(run.entries.size(), 2u);
        } else {
            // A run killed before its archive was recorded can have neither entries nor
            // deliveries, because the writer stores the archive first.
            EXPECT_TRUE(run.entries.empty());
            EXPECT_TRUE(run.deliveries.empty());
        }
        // The deliveries must follow each other from 1 without a gap. A run killed after its
        // second delivery may show 1 and 2, but never 1 and 3.
        int position = 0;
        for (const RecordedDelivery& d : run.deliveries) {
            EXPECT_EQ(d.position, ++position);
            EXPECT_EQ(d.kind, u"folder"_s);
            EXPECT_EQ(d.name, u"Share %1"_s.arg(position));
            EXPECT_EQ(d.result, recordResult::Delivered);
            EXPECT_EQ(QString::number(d.bytes), zipSize);
            EXPECT_TRUE(d.ended.isValid());
            EXPECT_TRUE(d.verified);
        }
    }
    // The kills came during runs: each one left the run it hit unfinished.
    EXPECT_GE(unfinished, 5) << runs.size() << " runs";
}

// Records of the right kind of file that are not this program's, or damaged past their
// first page: told as such, never written into, and printing them fails at once.
namespace {

struct ForeignCase {
    const char* name;
    // Statements run on an ordinary record of this program; nullptr for the special cases.
    const char* sql;
};

// Statements are separated by two semicolons, because the body of a trigger has single ones inside
// it and must reach SQLite in one piece. A failed check returns from this function only, so the
// caller goes on with its next step.
void execAll(QSqlDatabase& db, const QString& statements)
{
    QSqlQuery q(db);
    for (const QString& statement : statements.split(u";;"_s, Qt::SkipEmptyParts))
        ASSERT_TRUE(q.exec(statement))
            << q.lastError().text().toStdString() << ": " << statement.toStdString();
}

} // namespace

class ForeignRecordTest : public DeliveryRecordTest, public ::testing::WithParamInterface<ForeignCase> { };

// The file is prepared over a separate connection and its bytes are noted. Then both a build and
// the program's printing have to refuse it and leave those bytes as they are.
TEST_P(ForeignRecordTest, IsToldAsNotOursAndNeverWrittenInto)
{
    open();
    const QString path = fixture.exportDir() + DeliveryRecord::fileName();
    const QString name = QString::fromUtf8(GetParam().name);
    const QString connection = u"preparer"_s;
    // This case needs a file that the record class never touched, holding just a table of some
    // other program.
    if (name != u"OtherProgram"_s) {
        DeliveryRecord created(fixture.exportDir());
        ASSERT_TRUE(created.isOpen()) << created.error().toStdString();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        // One file, no write-ahead log, so its bytes say whether anything was written.
        execAll(db, u"PRAGMA journal_mode=DELETE"_s);
        if (name == u"OtherProgram"_s)
            execAll(db, u"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"_s);
        else if (name == u"DamagedBeyondFirstPage"_s) {
            // One transaction around the 800 inserts saves a separate commit, with its wait for
            // the disk, for each of them.
            execAll(db, u"BEGIN"_s);
            // The reasons alone make 400 * 200 = 80,000 bytes, which with the other columns takes
            // the file past the 20 * 4096 = 81,920 bytes checked below.
            for (int i = 1; i <= 400; ++i)
                execAll(db,
                    u"INSERT INTO run (id, package, setup, mode, user, started, recipients, result) VALUES "
                    "(%1, 'Package %1', 'Setup', 'SELECTED', 'demo', '2026-01-01T00:00:00.000Z', 1, "
                    "'failed');;"
                    "INSERT INTO delivery (run_id, attempt, position, kind, name, target, result, reason, "
                    "bytes, "
                    "ended, verified, verification, entry) VALUES (%1, 1, 1, 'folder', 'Share', "
                    "'/srv/share', "
                    "'failed', '%2', 0, '2026-01-01T00:00:01.000Z', 0, '', '[]')"_s.arg(i)
                        .arg(QString(200, u'r')));
            execAll(db, u"COMMIT"_s);
        } else {
            execAll(db, QString::fromUtf8(GetParam().sql));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (name == u"DamagedBeyondFirstPage"_s) {
        // Pages in the middle of the file, far from the first one that names the schema.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The bytes overwritten next are 40,960 to 49,151. They have to lie well inside the file,
        // so that its length stays the same and its first page remains intact.
        ASSERT_GT(f.size(), 20 * 4096);
        ASSERT_TRUE(f.seek(10 * 4096));
        f.write(QByteArray(2 * 4096, '\x5a'));
    }
    const QByteArray before = recordFiles();

    deliverTo(delivery);
    ASSERT_EQ(build(u"Drive Release"_s), u"OK"_s);
    EXPECT_TRUE(QFileInfo(delivery + u"/Drive Release.zip"_s).isFile());
    const QStringList told = recordMessages();
    ASSERT_EQ(told.size(), 1) << shownTexts().join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(resText(u"MSG_RECORD_DAMAGED"_s).arg(path))) << told[0].toStdString();
    EXPECT_TRUE(recordFiles() == before);

    // Printed for a script: refused at once (an endless view would never end). Damage past
    // the first page is met where the reading gets to it: the runs before it are printed,
    // never a whole document.
    const Printed printed = runProgram({u"--history"_s, u"--format=json"_s});
    EXPECT_EQ(printed.exitCode, 1);
    if (name == u"DamagedBeyondFirstPage"_s)
        EXPECT_FALSE(printed.out.trimmed().endsWith(']')) << printed.out.toStdString();
    else
        EXPECT_TRUE(printed.out.isEmpty()) << printed.out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(printed.err).contains(path)) << printed.err.toStdString();
    EXPECT_TRUE(recordFiles() == before);
}

// Apart from the other program's file and the damaged one, each case changes one thing in an
// ordinary record. Even an added column or table is enough to be refused. The view for run counts
// upwards without end, so it has to be noticed from the schema, before rows are read, and the
// trigger would empty the delivery table at the first recorded run.
INSTANTIATE_TEST_SUITE_P(Records, ForeignRecordTest,
    ::testing::Values(ForeignCase{"RecursiveViewForRun",
                          "DROP TABLE run;;CREATE VIEW run AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n) "
                          "SELECT i AS id, 'p' AS package, '' AS setup, '' AS mode, '' AS user, '' AS "
                          "started, NULL AS ended, "
                          "NULL AS archive_size, NULL AS archive_sha256, 0 AS recipients, NULL AS outbox, '' "
                          "AS result FROM n"},
        ForeignCase{"Trigger", "CREATE TRIGGER wipe AFTER INSERT ON run BEGIN DELETE FROM delivery; END"},
        ForeignCase{"MissingColumn", "ALTER TABLE delivery DROP COLUMN verification"},
        ForeignCase{"ExtraColumn", "ALTER TABLE run ADD COLUMN note TEXT"},
        ForeignCase{"OtherTable", "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"},
        ForeignCase{"OtherProgram", nullptr}, ForeignCase{"NegativeVersion", "PRAGMA user_version = -5"},
        ForeignCase{"DamagedBeyondFirstPage", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The history filters, applied by SQLite, against a record of 10,000 runs: each row's runs
// are those a plain reading of what was written finds, newest first, whether read in one
// pass or page by page.
namespace {

struct FilterCase {
    const char* name;
    const char* package;
    const char* recipient;
    int fromHour; // -1: none; hours after the first run's day began
    int toHour;
    size_t atLeast; // what the written record is known to hold for the row
};

// The record of 10,000 runs is made once and shared by all cases, so a test may read it but must
// not change it.
class HistoryFilterTest : public ::testing::TestWithParam<FilterCase> {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        exportDir = dir->path() + u'/';
        written = writeHistoryRecord(exportDir, 10000);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Hour 0 is the start of 2026-01-01 in UTC, so an hour of 120 is the start of 2026-01-06. An
    // hour of -1 leaves the bound invalid, which means no bound.
    static HistoryFilter filterOf(const FilterCase& c)
    {
        const QDateTime first(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        HistoryFilter f;
        f.package = QString::fromUtf8(c.package);
        f.recipient = QString::fromUtf8(c.recipient);
        if (c.fromHour >= 0)
            f.from = first.addSecs(qint64(c.fromHour) * 3600);
        if (c.toHour >= 0)
            f.to = first.addSecs(qint64(c.toHour) * 3600);
        return f;
    }

    // Works out the right answer in plain C++, without SQL, so that a mistake in the query cannot
    // hide in the expectation. It walks the written runs backwards to get the newest first. One
    // matching name or target among the recipients is enough; the start bound belongs to the range
    // and the end bound does not.
    static std::vector<qint64> expected(const HistoryFilter& f)
    {
        std::vector<qint64> ids;
        for (auto w = written.rbegin(); w != written.rend(); ++w) {
            bool recipient = f.recipient.isEmpty();
            for (const auto& [name, target] : w->recipients)
                recipient = recipient || name.contains(f.recipient, Qt::CaseInsensitive)
                    || target.contains(f.recipient, Qt::CaseInsensitive);
            if ((f.package.isEmpty() || w->package.contains(f.package, Qt::CaseInsensitive)) && recipient
                && (!f.from.isValid() || w->started >= f.from) && (!f.to.isValid() || w->started < f.to))
                ids.push_back(w->id);
        }
        return ids;
    }

    // Held by pointer so that the folder is removed when the suite ends, not when the program's
    // static objects are destroyed.
    static inline TempDir* dir = nullptr;
    static inline QString exportDir;
    static inline std::vector<WrittenRun> written;
};

std::vector<qint64> idsOf(const std::vector<RecordedRun>& runs)
{
    std::vector<qint64> ids;
    for (const RecordedRun& r : runs)
        ids.push_back(r.id);
    return ids;
}

} // namespace

TEST_P(HistoryFilterTest, FindsTheRunsWrittenNewestFirstInOnePassAndPageByPage)
{
    ASSERT_EQ(written.size(), 10000u);
    const HistoryFilter filter = filterOf(GetParam());
    const std::vector<qint64> want = expected(filter);
    // Guards against an empty success: if the written record held no matches, two empty lists
    // would agree and prove nothing.
    ASSERT_GE(want.size(), GetParam().atLeast);
    const DeliveryRecord record(exportDir, true);
    ASSERT_TRUE(record.isOpen()) << record.error().toStdString();
    const std::vector<RecordedRun> all = record.runs(filter);
    EXPECT_EQ(idsOf(all), want);
    if (!all.empty()) {
        // The ids run from 1 in the order of writing, so run n is element n - 1 of the written
        // list.
        EXPECT_EQ(all.front().package, written[size_t(all.front().id - 1)].package);
        EXPECT_EQ(all.front().deliveries.size(), written[size_t(all.front().id - 1)].recipients.size());
    }

    std::vector<qint64> paged;
    RunQuery query;
    query.filter = filter;
    // No case's expected list is taken for a multiple of this: all 10,000 runs make 103 full
    // pages, 9,991 runs, and a last page of 9. A page that is not full ends the loop; the limit of
    // 200 pages stops it if the position does not move on.
    query.limit = 97;
    for (int page = 0; page < 200; ++page) {
        std::vector<RecordedRun> got;
        ASSERT_TRUE(record.forEachRun(query, [&](RecordedRun&& r) {
            got.push_back(std::move(r));
            return true;
        })) << record.error().toStdString();
        for (const RecordedRun& r : got)
            paged.push_back(r.id);
        if (got.size() < 97u)
            break;
        // The next page starts behind the last run read. The id goes along with the start time, so
        // that the place is still clear between runs that started at the same moment.
        query.after = std::pair{got.back().started, got.back().id};
    }
    EXPECT_EQ(paged, want);
}

// Each case is compared with the full expected list, so a minimum of 0 still checks something:
// taken as a pattern, an underscore would match any character and bring in runs that do not
// belong.
INSTANTIATE_TEST_SUITE_P(Filters, HistoryFilterTest,
    ::testing::Values(FilterCase{"Everything", "", "", -1, -1, 10000},
        FilterCase{"PackagePart", "Gearbox", "", -1, -1, 10},
        // SQLite's LIKE folds only ASCII letters: "ä" must still find "Ä".
        FilterCase{"PackageInAnyCaseBeyondAscii", "GEARBOX ärger", "", -1, -1, 10},
        // A quote and a percent sign are text, not SQL and not a pattern.
        FilterCase{"QuoteAndPercentAreText", "O'Brien's 100%", "", -1, -1, 1},
        FilterCase{"PercentFindsOnlyAPercent", "%", "", -1, -1, 1},
        FilterCase{"UnderscoreFindsOnlyAnUnderscore", "_", "", -1, -1, 0},
        FilterCase{"RecipientName", "", "müller", -1, -1, 1428},
        FilterCase{"RecipientTargetInAnyCase", "", "MUELLER.EXAMPLE", -1, -1, 1428},
        FilterCase{"Since", "", "", 9000, -1, 1000}, FilterCase{"Until", "", "", -1, 120, 119},
        FilterCase{"SinceUntilAndRecipient", "", "Zulieferer", 700, 1400, 100},
        FilterCase{"PackageAndRecipient", "Gearbox", "Müller", -1, -1, 1},
        FilterCase{"NothingMatches", "no such package", "", -1, -1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HistoryReadBoundTest, AReadThatTakesTooLongIsStoppedAndToldNotWaitedFor)
{
    TempDir dir;
    const QString exportDir = dir.path() + u'/';
    ASSERT_EQ(writeHistoryRecord(exportDir, 10000).size(), 10000u);
    HistoryFilter nothing;
    nothing.recipient = u"nobody at all"_s;
    {
        const DeliveryRecord record(exportDir, true);
        ASSERT_TRUE(record.isOpen());
        // The budget belongs to the class and not to this object, so it would hold for later reads
        // in the same process too. It is set back right after the read, before a check can fail.
        DeliveryRecord::setReadBudgetForTests(1);
        // One step scans every run for a recipient that is nowhere.
        RunQuery query;
        query.filter = nothing;
        const bool whole = record.forEachRun(query, [](RecordedRun&&) { return true; });
        DeliveryRecord::setReadBudgetForTests(0);
        // False tells the caller that the result is not complete, which an empty list of runs
        // alone could not show.
        EXPECT_FALSE(whole);
        EXPECT_TRUE(record.error().contains(exportDir + DeliveryRecord::fileName()))
            << record.error().toStdString();
    }
    // The same question without the small budget gives an empty list and no error: this time there
    // really is no such run.
    const DeliveryRecord again(exportDir, true);
    EXPECT_TRUE(again.runs(nothing).empty());
    EXPECT_TRUE(again.error().isEmpty()) << again.error().toStdString();
}

// What a script reads: the same field names in both formats, and no cell a spreadsheet
// would run as a formula.
TEST(HistoryOutputTest, CsvFlattensTheJsonFieldsAndDisarmsFormulas)
{
    TempDir dir;
    const QString exportDir = dir.path() + u'/';
    const QString formula = u"=HYPERLINK(\"http://evil.example\",\"x\")"_s;
    {
        DeliveryRecord record(exportDir);
        ASSERT_TRUE(record.isOpen()) << record.error().toStdString();
        // The values begin with the characters =, +, @ and -, each in a different column, so that
        // the CSV writer has to treat them all.
        const qint64 run = record.beginRun(
            formula, u"+SUM(A1)"_s, u"SELECTED"_s, u"@evil"_s, {{u"-1"_s, u"Drive"_s, u"C"_s}}, 1);
        RecordedDelivery d;
        d.position = 1;
        d.kind = u"folder"_s;
        d.name = u"=cmd|' /C calc'!A0"_s;
        d.target = u"/srv/share"_s;
        d.result = recordResult::Failed;
        d.reason = u"-2+3, a reason"_s;
        ASSERT_TRUE(record.addDelivery(run, d));
        ASSERT_TRUE(record.endRun(run, true));
    }
    const DeliveryRecord record(exportDir, true);
    QBuffer csvOut;
    QBuffer jsonOut;
    csvOut.open(QIODevice::WriteOnly);
    jsonOut.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writeHistory(record, {}, HistoryFormat::Csv, csvOut));
    ASSERT_TRUE(writeHistory(record, {}, HistoryFormat::Json, jsonOut));

    const QJsonArray runs = QJsonDocument::fromJson(jsonOut.data()).array();
    ASSERT_EQ(runs.size(), 1) << jsonOut.data().toStdString();
    const QJsonObject run = runs[0].toObject();
    const QJsonObject delivery = run[u"deliveries"_s].toArray()[0].toObject();
    // JSON keeps the values as recorded.
    EXPECT_EQ(run[u"package"_s].toString(), formula);
    EXPECT_EQ(delivery[u"reason"_s].toString(), u"-2+3, a reason"_s);
    // The default of true makes the check fail when the field is missing as well, not just when it
    // says the archive was kept.
    EXPECT_FALSE(run[u"archive_kept"_s].toBool(true));

    const std::vector<QStringList> rows = parseCsv(QString::fromUtf8(csvOut.data()));
    ASSERT_EQ(rows.size(), 2u) << csvOut.data().toStdString();
    QStringList flattened;
    // The names for the CSV are derived from the JSON, so a field added to one format only is
    // noticed. The entries are left out of the CSV, and the fields of a delivery get the prefix
    // "deliveries.". Both lists are sorted, as only the names matter here and not their order.
    for (const QString& key : run.keys())
        if (key != u"deliveries"_s && key != u"entries"_s)
            flattened << key;
    for (const QString& key : delivery.keys())
        flattened << u"deliveries."_s + key;
    QStringList header = rows[0];
    header.sort();
    flattened.sort();
    EXPECT_EQ(header, flattened);

    const auto cell = [&](const char* column) { return rows[1][rows[0].indexOf(QString::fromUtf8(column))]; };
    // An apostrophe in front makes a spreadsheet take the cell as text; the recorded value follows
    // it unchanged.
    EXPECT_EQ(cell("package"), u"'"_s + formula);
    EXPECT_EQ(cell("setup"), u"'+SUM(A1)"_s);
    EXPECT_EQ(cell("user"), u"'@evil"_s);
    // An object is written as number/revision, here -1 and C. The apostrophe is put before the
    // finished cell, which starts with the minus sign of the number.
    EXPECT_EQ(cell("objects"), u"'-1/C"_s);
    EXPECT_EQ(cell("deliveries.name"), u"'=cmd|' /C calc'!A0"_s);
    EXPECT_EQ(cell("deliveries.reason"), u"'-2+3, a reason"_s);
    // Cells without such a beginning are as recorded.
    EXPECT_EQ(cell("mode"), u"SELECTED"_s);
    EXPECT_EQ(cell("deliveries.target"), u"/srv/share"_s);
    EXPECT_EQ(cell("deliveries.verified"), u"false"_s);
    EXPECT_EQ(cell("id"), run[u"id"_s].toVariant().toString());
}

TEST(DeliveryRecordVersionTest, AVersionOneRecordReadsItsRunsAsTheWizardsAndIsBroughtUpWhenWritten)
{
    TempDir dir;
    const QString exportDir = dir.path() + u'/';
    {
        DeliveryRecord record(exportDir);
        ASSERT_TRUE(record.isOpen()) << record.error().toStdString();
        ASSERT_NE(record.beginRun(u"Old"_s, u"Setup"_s, u"SELECTED"_s, u"jmiller"_s, {}, 1), 0);
    }
    // The file as the version before the front end wrote it.
    {
        // Column and version number have to go back together: the number alone would describe a
        // table that still has the newer column.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"downgrade"_s);
        db.setDatabaseName(exportDir + DeliveryRecord::fileName());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(u"ALTER TABLE run DROP COLUMN front_end"_s)) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec(u"PRAGMA user_version=1"_s));
    }
    QSqlDatabase::removeDatabase(u"downgrade"_s);

    {
        // Reading has to work on the old file as it is, with the missing column answered as the
        // wizard. The block closes this reader before the writer opens the record.
        const DeliveryRecord reader(exportDir, true);
        ASSERT_TRUE(reader.isOpen()) << reader.error().toStdString();
        const auto runs = reader.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].frontEnd, u"wizard"_s);
    }
    DeliveryRecord writer(exportDir);
    ASSERT_TRUE(writer.isOpen()) << writer.error().toStdString();
    ASSERT_NE(
        writer.beginRun(u"New"_s, u"Setup"_s, u"SELECTED"_s, u"jmiller"_s, {}, 1, u"command line"_s), 0);
    // The newest run comes first. The old one still counts as the wizard's after the upgrade, next
    // to a new run that names another front end.
    const auto runs = writer.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].package, u"New"_s);
    EXPECT_EQ(runs[0].frontEnd, u"command line"_s);
    EXPECT_EQ(runs[1].frontEnd, u"wizard"_s);
    QBuffer json;
    json.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writeHistory(writer, {}, HistoryFormat::Json, json));
    const QJsonArray printed = QJsonDocument::fromJson(json.data()).array();
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(printed[0][u"front_end"_s].toString(), u"command line"_s);
}
