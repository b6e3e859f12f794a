// The export as the command line runs it: no window, the reference server, real folders,
// child processes for runs at the same time and a run killed at its last message.
#include "components/transfer/S3Client.h"
#include "distribution/DeliveryRecord.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modEnvironment.h"
#include "session/CommandExport.h"
#include "support/FtpFixture.h"
#include "support/S3Gateway.h"
#include "support/ServerFixture.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"
#include "support/TrellisServerFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <zip.h>

#include <map>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Environment names by which startChild hands a run to the child process; the ExportCommandChild
// test reads them back under the same constants.
const char kChildRoot[] = "VEXA_TEST_WORK_CHILD";
const char kChildTarget[] = "VEXA_TEST_WORK_TARGET";
const char kChildPackage[] = "VEXA_TEST_WORK_PACKAGE";
// Only the presence of this variable counts: the child asks whether it is set and does not look at
// its value, so startChild leaves it out when nothing is to be held.
const char kHoldAtEnd[] = "VEXA_TEST_WORK_HOLD";

// Every message the run shows, in order; none blocks.
class RecordingBox : public IMessageBox {
public:
    // Keeps a reference, not a copy, so the list has to outlive the box. Here the list is a member
    // of the fixture.
    explicit RecordingBox(QStringList& shown)
        : m_shown(shown)
    {
    }
    // Keeps the text alone and answers Ok at once, so a run in the test process goes on to its end
    // without a user.
    MsgAnswer show(const QString& text, const QString&, MsgIcon, MsgButtons) override
    {
        m_shown << text;
        return MsgAnswer::Ok;
    }

private:
    QStringList& m_shown;
};

// The completion message of a child that is to be killed while it is open: the child says
// so and waits.
class HoldingBox : public IMessageBox {
public:
    // The text is compared whole with the completion resource. Other messages get Ok at once, so
    // the run reaches its end before it is held.
    MsgAnswer show(const QString& text, const QString&, MsgIcon, MsgButtons) override
    {
        if (text == resText(u"MSG_EXPORT_COMPLETED"_s)) {
            std::fputs("message open\n", stdout);
            // Standard output is a pipe here and buffered in blocks. Without the flush the words
            // would stay in the child, since the loop below does not end, and the parent would go
            // on waiting for them.
            std::fflush(stdout);
            // There is no way out of this loop; the parent has to kill the process.
            for (;;)
                QThread::sleep(1);
        }
        return MsgAnswer::Ok;
    }
};

// One user's profile and host folder, the reference server on the package-build data.
struct Profile {
    // Points the process at the folders under root. The cache is cleared in the body, after the
    // variables are set, so that a root remembered from an earlier profile in this process is not
    // used for this one. The folders and files themselves come from writeHost.
    explicit Profile(const QString& root)
        : appData("APPDATA", root + u"/appdata"_s)
        , hostDir("VEXA_HOST_DIR", root + u"/host/"_s)
        , mailProfiles("VEXA_MAIL_PROFILES", root + u"/no-mail-profiles.xml"_s)
    {
        // The default locale belongs to the whole process. A fixed one keeps numbers and dates
        // formatted by default QLocale objects the same on differently configured machines.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        processState().appDataRootCache.clear();
    }
    // Forgets this profile's root, so the next test does not start from a folder that is about to
    // go.
    ~Profile() { processState().appDataRootCache.clear(); }

    ScopedEnv appData;
    ScopedEnv hostDir;
    // Names a file that the fixture does not create. A test that needs a mail account writes one
    // at exactly this path, or sets the variable again for its own scope.
    ScopedEnv mailProfiles;
};

// Writes what a run reads about its host. The server has to be up already, since its port and a
// token issued by it go into Connection.xml. An ASSERT in a helper leaves only the helper, not the
// calling test, and needs a void return type.
void writeHost(const QString& root, quint16 port, const QString& token)
{
    QDir().mkpath(root + u"/appdata/DEDAZOR"_s);
    QDir().mkpath(root + u"/host"_s);
    QFile::copy(dataFile(u"session/host/MetaData.xml"_s), root + u"/host/MetaData.xml"_s);
    // The same header row opens both object lists, and each holds the single item ASM-100. The
    // refusal test relies on that when it asks for ASM-999.
    const QByteArray header = "<Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row>";
    QFile workspace(root + u"/host/ActiveWorkspace.xml"_s);
    ASSERT_TRUE(workspace.open(QIODevice::WriteOnly));
    workspace.write("<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType>"
                    "<EffectiveDate></EffectiveDate><VisibleTabs><Tab>ATTRIBUTES</Tab></VisibleTabs>"
                    "<SelectedObjects>"
        + header + "<Row><Cell>ASM-100</Cell><Cell>x</Cell></Row></SelectedObjects><AllObjects>" + header
        + "<Row><Cell>ASM-100</Cell><Cell>x</Cell></Row></AllObjects></ActiveWorkspace>");
    QFile connection(root + u"/host/Connection.xml"_s);
    ASSERT_TRUE(connection.open(QIODevice::WriteOnly));
    // The user name matches the one the fixture issues the token for. Port and token differ from
    // test to test, so the file cannot be a fixed one.
    connection.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Connection>\n"
                     "  <Subscribers><Subscriber key=\"PS\"/></Subscribers>\n"
                     "  <ConnectionDetails><UserName>jmiller</UserName><FullName>Jordan Miller</FullName>"
                     "<Project>CONVEYOR-2027</Project></ConnectionDetails>\n"
                     "  <ConfigDetails><Setting name=\"ServerName\">127.0.0.1</Setting>"
                     "<Setting name=\"PortNumber\">"
        + QByteArray::number(port) + "</Setting><Setting name=\"AccessToken\">" + token.toLatin1()
        + "</Setting></ConfigDetails>\n</Connection>\n");
}

// The archive's entries and their contents.
std::map<QString, QByteArray> entriesOf(const QString& archive)
{
    std::map<QString, QByteArray> entries;
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's structure more strictly and refuse to open it
    // when that fails. A damaged archive and a missing one therefore both give an empty map, which
    // callers have to test for.
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, zip_uint64_t(i), 0, &st);
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        // A failed or short read puts the word "unreadable" in place of the content and keeps the
        // entry's name, so a test can say which entry is broken. An entry of 0 bytes reads 0 bytes
        // and stays empty.
        if (!file || zip_fread(file, data.data(), st.size) != zip_int64_t(st.size))
            data = "unreadable";
        if (file)
            zip_fclose(file);
        // Two entries of the same name would leave only the later one in the map.
        entries[QString::fromUtf8(st.name)] = data;
    }
    zip_close(zip);
    return entries;
}

// Gives each test its own folder, server and profile. Most tests fill an order, call run in this
// process and then compare three things: what was printed, what lies in the target folder and what
// the delivery record says. startChild is for tests that need a process of its own.
class ExportCommandTest : public ::testing::Test {
protected:
    // The order of steps matters: the server first, because its port and token go into the host
    // files, then the host files, then the profile that points the process at them. The message
    // box comes last, before any run can show something.
    ExportCommandTest()
    {
        ServerFixture::Options options;
        options.dataDir = dataFile(u"build/server"_s);
        options.registerConnection = false;
        server = std::make_unique<ServerFixture>(options);
        // The dataset the build data names beside its two small ones: 1 MiB of varied bytes.
        QByteArray large(1 << 20, Qt::Uninitialized);
        // Gives the same bytes each time. Byte 0 is 0; for byte 1, 2654435761 shifted right by 13
        // is 324027, whose low eight bits are 187. With a 64-bit qsizetype the product stays below
        // 2^52, so it does not overflow.
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char((i * 2654435761u) >> 13);
        QFile bin(server->dataPath(u"store/vault/large.bin"_s));
        if (bin.open(QIODevice::WriteOnly))
            bin.write(large);
        // QFile buffers what it writes; closing puts the bytes on disk before a run can ask the
        // server for them.
        bin.close();
        writeHost(dir.path(), server->port(), server->issueToken(u"jmiller"_s));
        profile = std::make_unique<Profile>(dir.path());
        setMessageBox(std::make_unique<RecordingBox>(shown));
    }
    // The box refers to the member shown. It has to go here, because members are destroyed only
    // after this body has run.
    ~ExportCommandTest() override { setMessageBox(nullptr); }

    // An order that is valid as it stands, provided the targets are. Tests change the returned
    // copy for what they are about, such as JSON output, a check or a login.
    ExportOrder order(const QString& package, const QStringList& targets) const
    {
        ExportOrder o;
        o.mode = u"SELECTED"_s;
        o.package = package;
        o.setup = u"Release"_s;
        o.targets = targets;
        return o;
    }

    // Runs in this process and keeps what was printed. Both texts are cleared first, so after a
    // second run they hold that run alone; shown is not cleared and gathers messages over the
    // whole test.
    int run(const ExportOrder& o)
    {
        output.clear();
        errors.clear();
        QTextStream out(&output);
        QTextStream err(&errors);
        return runExportOrder(o, out, err);
    }

    // Asked anew on each call, so it follows the profile set at that moment. Callers append names
    // without a separator and so rely on a slash at the end.
    QString exportDir() const { return modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s); }

    // Starts this same test program again, limited by the filter to the one child test. It returns
    // without waiting, which is what lets two runs overlap. The caller owns the process object and
    // has to wait for the child.
    QProcess* startChild(const QString& package, const QString& target, bool hold)
    {
        auto* child = new QProcess;
        // A copy of the current environment, to which only the child's own variables are added.
        // The parent's environment stays as it is, so the child test still skips there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildRoot), dir.path());
        env.insert(QString::fromLatin1(kChildTarget), target);
        env.insert(QString::fromLatin1(kChildPackage), package);
        if (hold)
            env.insert(QString::fromLatin1(kHoldAtEnd), u"1"_s);
        child->setProcessEnvironment(env);
        child->start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=ExportCommandChild.*"_s});
        return child;
    }

    // Members are destroyed from the bottom up: the profile goes before the server, and the folder
    // that both were set up with goes last. Keep that order when adding members.
    TempDir dir;
    std::unique_ptr<ServerFixture> server;
    std::unique_ptr<Profile> profile;
    QStringList shown;
    QString output;
    QString errors;
};

} // namespace

// Run by the tests below as their child: one export of the profile they name.
TEST(ExportCommandChild, RunsOneExport)
{
    // An unset variable reads as empty, so in an ordinary run of the test program this test skips
    // instead of exporting.
    const QString root = qEnvironmentVariable(kChildRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "run by ExportCommandTest as its child";
    // Sets the variables again but writes no host files: the child uses those of the parent and,
    // through the port in them, the parent's server. The parent therefore has to keep its fixture
    // alive until the child ends.
    Profile profile(root);
    if (qEnvironmentVariableIsSet(kHoldAtEnd))
        setMessageBox(std::make_unique<HoldingBox>());
    ExportOrder o;
    o.mode = u"SELECTED"_s;
    o.package = qEnvironmentVariable(kChildPackage);
    o.setup = u"Release"_s;
    o.targets = {qEnvironmentVariable(kChildTarget)};
    o.json = true;
    QString output;
    QString errors;
    QTextStream out(&output);
    QTextStream err(&errors);
    const int status = runExportOrder(o, out, err);
    // Printed only after the run has returned. A child held at its completion message does not get
    // here, so its parent sees nothing of this text.
    std::fputs(output.toUtf8().constData(), stdout);
    std::fputs(errors.toUtf8().constData(), stderr);
    // A failed expectation makes the test program end with a code other than 0. That is how the
    // parent learns of it.
    EXPECT_EQ(status, exitStatus::Served);
}

// Size and hash are worked out again from the file in the target folder and compared with the
// JSON. The delivery record is then read as a second witness, with the run number taken from the
// JSON.
TEST_F(ExportCommandTest, AFolderGetsTheWholePackageAndTheJsonResultSaysWhatWasVerified)
{
    const QString target = dir.mkdir(u"supplier"_s);
    ExportOrder o = order(u"Weekly"_s, {target});
    o.json = true;

    ASSERT_EQ(run(o), exitStatus::Served)
        << errors.toStdString() << server->log().join(u"\n"_s).toStdString();

    const QJsonObject result = QJsonDocument::fromJson(output.toUtf8()).object();
    const QString archive = target + u"/Weekly.zip"_s;
    const QByteArray bytes = readAll(archive);
    EXPECT_EQ(result[u"archive"_s][u"name"_s].toString(), u"Weekly.zip"_s);
    EXPECT_EQ(result[u"archive"_s][u"size"_s].toInteger(), bytes.size());
    EXPECT_EQ(result[u"archive"_s][u"sha256"_s].toString(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    const QJsonArray recipients = result[u"recipients"_s].toArray();
    ASSERT_EQ(recipients.size(), 1);
    EXPECT_EQ(recipients[0][u"kind"_s].toString(), u"folder"_s);
    EXPECT_EQ(recipients[0][u"result"_s].toString(), recordResult::Delivered);
    EXPECT_TRUE(recipients[0][u"verified"_s].toBool());
    const auto entries = entriesOf(archive);
    ASSERT_TRUE(entries.count(u"Export.xml"_s)) << bytes.size();
    // Shows that the entry could be read as well as listed: an entry that failed would hold
    // "unreadable" here.
    EXPECT_EQ(entries.at(u"Export.xml"_s).left(5), "<?xml");

    const DeliveryRecord record(exportDir(), true);
    const auto recorded = record.run(result[u"run"_s].toInteger());
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->result, recordResult::Delivered);
    EXPECT_EQ(recorded->archiveSha256, result[u"archive"_s][u"sha256"_s].toString());
    EXPECT_EQ(recorded->frontEnd, u"command line"_s);
    // No work folder of the build is left behind. The pattern would match one with any ending, and
    // a temp folder that does not exist passes too.
    EXPECT_TRUE(QDir(exportDir() + u"temp"_s).entryList({u"ExportedPackage*"_s}, QDir::Dirs).isEmpty());
}

// --check tries every target, says which would not be served and why, and builds nothing.
// Nobody, root included, writes into /sys or /proc.
TEST_F(ExportCommandTest, CheckNamesEachTargetThatWouldFailAndBuildsNothing)
{
    // The good folder stands between the two bad ones on purpose. The failures have to be numbered
    // 1 and 3, their places in the order, and not 1 and 2.
    const QString good = dir.mkdir(u"supplier"_s);
    ExportOrder o = order(u"Checked"_s, {u"/sys"_s, good, u"/proc"_s});
    o.check = true;

    ASSERT_EQ(run(o), exitStatus::NotServed) << errors.toStdString();
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << output.toStdString();
    // The resource text has placeholders, so only the part before its first % is compared. A text
    // without one would be taken whole, since left(-1) returns the full string.
    const QString notWritable = resText(u"MSG_CHECK_FOLDER_NOT_WRITABLE"_s);
    EXPECT_TRUE(
        lines[0].startsWith(resText(u"MSG_CLI_CHECK_FAILED"_s)
                                .arg(u"1"_s, u"folder"_s, notWritable.left(notWritable.indexOf(u'%')))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u"/sys:"_s)) << lines[0].toStdString();
    // For /proc the reason is filled in as an empty string, which leaves open which reason is
    // given. The line still has to name the path.
    EXPECT_TRUE(lines[1].startsWith(resText(u"MSG_CLI_CHECK_FAILED"_s).arg(u"3"_s, u"folder"_s, QString())))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(u"/proc:"_s)) << lines[1].toStdString();

    // The same order once more as JSON: positions, kind and reason have to agree with the lines
    // above.
    o.json = true;
    ASSERT_EQ(run(o), exitStatus::NotServed) << errors.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(output.toUtf8()).object();
    EXPECT_TRUE(result[u"check"_s].toBool());
    EXPECT_EQ(result[u"exit"_s].toInt(), exitStatus::NotServed);
    const QJsonArray failing = result[u"failing"_s].toArray();
    ASSERT_EQ(failing.size(), 2) << output.toStdString();
    EXPECT_EQ(failing[0][u"position"_s].toInt(), 1);
    EXPECT_EQ(failing[0][u"kind"_s].toString(), u"folder"_s);
    EXPECT_TRUE(failing[0][u"reason"_s].toString().contains(u"/sys:"_s)) << output.toStdString();
    EXPECT_EQ(failing[1][u"position"_s].toInt(), 3);

    // With the two bad folders gone the same check has to pass. This shows that the good folder
    // did not go unmentioned by accident.
    o = order(u"Checked"_s, {good});
    o.check = true;
    ASSERT_EQ(run(o), exitStatus::Served) << output.toStdString() << errors.toStdString();
    EXPECT_EQ(output.trimmed(), resText(u"MSG_CLI_CHECK_OK"_s));

    // Nothing was asked of the server, built, recorded or delivered.
    EXPECT_TRUE(
        QDir(server->transferPath(u"exports"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(filesIn(good).isEmpty());
    EXPECT_FALSE(DeliveryRecord(exportDir(), true).run(1));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u"\n"_s).toStdString();
}

// A mailto: target is tried at the mail server of the default profile: a refused address
// fails, and no mail is sent for any of them.
TEST_F(ExportCommandTest, CheckTriesTheMailServerOfAMailtoTarget)
{
    // The lambda is called on the spot, so the address to refuse is already in the options when
    // the server is constructed.
    SmtpFixture smtp([] {
        SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        return o;
    }());
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    // This is the path the profile's VEXA_MAIL_PROFILES already names, so no other variable has to
    // be set. An empty return would mean that no profile file was written.
    ASSERT_FALSE(SmtpFixture::writeProfiles(dir.path() + u"/no-mail-profiles.xml"_s, u"Work"_s,
        {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                     .isEmpty());
    ExportOrder o
        = order(u"Checked"_s, {u"mailto:fine@customer.example"_s, u"mailto:gone@customer.example"_s});
    o.check = true;
    o.json = true;

    ASSERT_EQ(run(o), exitStatus::NotServed) << output.toStdString() << errors.toStdString();
    const QJsonArray failing = QJsonDocument::fromJson(output.toUtf8()).object()[u"failing"_s].toArray();
    ASSERT_EQ(failing.size(), 1) << output.toStdString();
    // Only the second address fails. The first is accepted by the same server, so the failure
    // belongs to the address and not to the connection.
    EXPECT_EQ(failing[0][u"position"_s].toInt(), 2);
    EXPECT_EQ(failing[0][u"kind"_s].toString(), u"mail"_s);
    EXPECT_TRUE(failing[0][u"reason"_s].toString().contains(u"refused the recipient gone@customer.example"_s))
        << output.toStdString();
    EXPECT_TRUE(smtp.mails().empty());
}

TEST_F(ExportCommandTest, ARecipientNotServedKeepsTheArchiveAndDeliverAgainServesIt)
{
    const QString target = dir.mkdir(u"share"_s);
    ExportOrder o = order(u"Kept"_s, {target});
    // A folder in the archive's place: the copy cannot take its name, whoever runs it.
    dir.mkdir(u"share/Kept.zip"_s);

    ASSERT_EQ(run(o), exitStatus::NotServed) << errors.toStdString();
    EXPECT_TRUE(output.contains(u"deliver-again"_s)) << output.toStdString();
    // Takes the obstacle away, so that the second delivery can succeed where the first could not.
    QDir(target + u"/Kept.zip"_s).removeRecursively();

    const DeliveryRecord before(exportDir(), true);
    const auto runs = before.runs();
    ASSERT_EQ(runs.size(), 1u);
    // runDeliverAgain gets the run's number and no order, so what it sends has to come from what
    // the first run kept.
    ASSERT_FALSE(runs[0].outbox.isEmpty());
    QTextStream out(&output);
    QTextStream err(&errors);
    EXPECT_EQ(runDeliverAgain(runs[0].id, {}, false, out, err), exitStatus::Served) << errors.toStdString();
    EXPECT_TRUE(QFileInfo(target + u"/Kept.zip"_s).isFile());
    // Opened anew after the second delivery, so that it shows the state written by it and not what
    // was read before.
    const DeliveryRecord after(exportDir(), true);
    EXPECT_TRUE(after.run(runs[0].id)->unserved().empty());
}

// One row of the refusal test. spoil gets an otherwise valid order and breaks one thing in it, so
// the refusal can be put down to that. It is also given the target folder, for a row that builds a
// path from it.
struct BadOrder {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
    // has to differ from row to row.
    const char* name;
    std::function<void(ExportOrder&, const QString& target)> spoil;
    const char* key; // the resource text told, its placeholders cut off
};

class ExportCommandRefusalTest : public ExportCommandTest, public ::testing::WithParamInterface<BadOrder> { };

TEST_P(ExportCommandRefusalTest, NothingIsBuiltAndTheUserIsToldWhy)
{
    const QString target = dir.mkdir(u"out"_s);
    ExportOrder o = order(u"Refused"_s, {target});
    GetParam().spoil(o, target);

    EXPECT_EQ(run(o), exitStatus::NothingBuilt);

    // Some refusals are printed and others shown as a message. Joining both keeps the rows free of
    // which way is used.
    const QString told = errors + shown.join(u'\n');
    // Takes the text before the first placeholder: "No setup %1 here" would give "No setup". At
    // most 20 characters of it are compared below.
    const QString expected = resText(QString::fromLatin1(GetParam().key)).section(u'%', 0, 0).trimmed();
    // An empty text is contained in any other, so without this check a missing resource would let
    // the comparison below pass.
    ASSERT_FALSE(expected.isEmpty()) << GetParam().key;
    EXPECT_TRUE(told.contains(expected.left(20)))
        << told.toStdString() << "\nexpected: " << expected.toStdString();
    // The target itself was usable in the rows that left it alone, so an empty folder shows that
    // the refusal came before any delivery.
    EXPECT_TRUE(QDir(target).isEmpty());
    EXPECT_TRUE(
        QDir(server->dataPath(u"files/exports"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// Some rows need a second look. "out" is refused for being relative, although the test did make a
// folder of that name under its own root. An unknown mode is not told as such but as there being
// no items. The package name with "../" would lead out of the target folder.
INSTANTIATE_TEST_SUITE_P(Orders, ExportCommandRefusalTest,
    ::testing::Values(BadOrder{"UnknownSetup", [](ExportOrder& o, const QString&) { o.setup = u"Nightly"_s; },
                          "MSG_CLI_UNKNOWN_SETUP"},
        BadOrder{"UnknownFormat", [](ExportOrder& o, const QString&) { o.formats = {u"pdf"_s}; },
            "MSG_CLI_UNKNOWN_FORMAT"},
        BadOrder{"UnknownFileType", [](ExportOrder& o, const QString&) { o.fileTypes = {u"dwg"_s}; },
            "MSG_CLI_UNKNOWN_FILE_TYPE"},
        BadOrder{"UnknownObject", [](ExportOrder& o, const QString&) { o.objects = {u"ASM-999"_s}; },
            "MSG_CLI_UNKNOWN_OBJECT"},
        BadOrder{"MissingFolder",
            [](ExportOrder& o, const QString& target) { o.targets = {target + u"/gone"_s}; },
            "MSG_DIR_NOT_EXISTS"},
        BadOrder{"UnknownLocation",
            [](ExportOrder& o, const QString&) { o.targets = {u"location:Nowhere"_s}; },
            "MSG_CLI_UNKNOWN_LOCATION"},
        BadOrder{"RelativeFolder", [](ExportOrder& o, const QString&) { o.targets = {u"out"_s}; },
            "MSG_CLI_BAD_TARGET"},
        BadOrder{
            "UnknownMode", [](ExportOrder& o, const QString&) { o.mode = u"NEITHER"_s; }, "MSG_NO_ITEMS"},
        BadOrder{"PackageNameWithAFolder", [](ExportOrder& o, const QString&) { o.package = u"../Weekly"_s; },
            "MSG_INVALID_PACKAGE_NAME"}),
    [](const ::testing::TestParamInfo<BadOrder>& row) { return std::string(row.param.name); });

TEST_F(ExportCommandTest, TwoRunsAtOnceOnOneProfileEachDeliverTheirOwnWholePackage)
{
    const QString first = dir.mkdir(u"first"_s);
    const QString second = dir.mkdir(u"second"_s);
    // Both children are started before either is waited for, so that their runs overlap. They
    // share one profile, one server and one delivery record.
    std::unique_ptr<QProcess> a(startChild(u"Alpha"_s, first, false));
    std::unique_ptr<QProcess> b(startChild(u"Beta"_s, second, false));
    ASSERT_TRUE(a->waitForFinished(120000));
    ASSERT_TRUE(b->waitForFinished(120000));
    // Read once and kept, since reading empties the process object's buffers and the text is used
    // in more than one failure message.
    const QByteArray aSaid = a->readAllStandardError() + a->readAllStandardOutput();
    const QByteArray bSaid = b->readAllStandardError() + b->readAllStandardOutput();
    EXPECT_EQ(a->exitCode(), 0) << aSaid.toStdString();
    EXPECT_EQ(b->exitCode(), 0) << bSaid.toStdString();

    for (const auto& [folder, package] : {std::pair{first, u"Alpha"_s}, std::pair{second, u"Beta"_s}}) {
        SCOPED_TRACE(package.toStdString());
        // Exactly one file, with the package's own name: neither the other run's archive nor a
        // leftover partial file may lie beside it.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{package + u".zip"_s});
        const auto entries = entriesOf(folder + u'/' + package + u".zip"_s);
        ASSERT_FALSE(entries.empty());
        for (const auto& [name, data] : entries) {
            // An archive or a .part file inside the package would mean that one run had packed up
            // files of a transfer or of the other run.
            EXPECT_FALSE(name.endsWith(u".zip"_s)) << name.toStdString();
            EXPECT_FALSE(name.contains(u".part"_s)) << name.toStdString();
            EXPECT_NE(data, "unreadable") << name.toStdString();
        }
    }
    const DeliveryRecord record(exportDir(), true);
    const auto runs = record.runs();
    ASSERT_EQ(runs.size(), 2u) << aSaid.toStdString() << bSaid.toStdString();
    // Both runs wrote to the same record at about the same time, and each has to have a number of
    // its own.
    EXPECT_NE(runs[0].id, runs[1].id);
    for (const RecordedRun& r : runs)
        EXPECT_EQ(r.result, recordResult::Delivered) << r.package.toStdString();
}

TEST_F(ExportCommandTest, AProcessKilledWhileTheCompletionMessageIsOpenLeavesAFinishedRun)
{
    const QString target = dir.mkdir(u"held"_s);
    std::unique_ptr<QProcess> child(startChild(u"Held"_s, target, true));
    ASSERT_TRUE(child->waitForStarted(10000));
    QByteArray said;
    // Ends when the words have come or the child has ended. Output is appended piece by piece, so
    // words split over two reads are still found. If the child ended early, the assertion below
    // shows its error output.
    while (!said.contains("message open") && child->state() == QProcess::Running) {
        child->waitForReadyRead(200);
        said += child->readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("message open")) << child->readAllStandardError().toStdString();
    // On Unix this is SIGKILL, which the child cannot catch, so none of its closing code runs.
    // Whatever the record holds below was written before the message was opened.
    child->kill();
    ASSERT_TRUE(child->waitForFinished(10000));

    const DeliveryRecord record(exportDir(), true);
    const auto runs = record.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, recordResult::Delivered);
    // The end time has to be there already as well, not only the result: it must not wait for the
    // user to close the message.
    EXPECT_TRUE(runs[0].ended.isValid());
    EXPECT_TRUE(QFileInfo(target + u"/Held.zip"_s).isFile());
}

TEST_F(ExportCommandTest, TheProgramDeliversFromAPlanFileWithNoDisplayAndPrintsJson)
{
    const QString target = dir.mkdir(u"supplier"_s);
    // The plan file gives the mode in small letters, where the orders built in code use capitals.
    const QString plan = dir.write(u"weekly.json"_s,
        QJsonDocument(QJsonObject{{u"mode"_s, u"selected"_s}, {u"package"_s, u"Planned"_s},
                          {u"setup"_s, u"Release"_s}, {u"to"_s, QJsonArray{target}}})
            .toJson());
    QProcess program;
    // Starts from the current environment and so keeps the profile's folders. The platform setting
    // is removed along with the two display variables; otherwise one made for the test run could
    // hide that the program needs a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(VEXA_BINARY_DIR) + u"/src/vexaexport"_s,
        {u"export"_s, u"--plan"_s, plan, u"--format=json"_s});
    ASSERT_TRUE(program.waitForFinished(120000));
    const QByteArray stderrText = program.readAllStandardError();
    ASSERT_EQ(program.exitCode(), exitStatus::Served) << stderrText.toStdString();

    const QJsonObject result = QJsonDocument::fromJson(program.readAllStandardOutput()).object();
    const QByteArray bytes = readAll(target + u"/Planned.zip"_s);
    // Checked before the hashes are compared, so that a missing archive is reported as such and
    // not as a wrong hash.
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(result[u"archive"_s][u"sha256"_s].toString(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(result[u"recipients"_s].toArray().size(), 1);
    // Progress went to the error stream, the result alone to the output (it parsed whole).
    EXPECT_FALSE(stderrText.isEmpty());
}

TEST_F(ExportCommandTest, ATrellisMemberIsServedWithTheSendersPasswordFromTheNetrcFile)
{
    TrellisServerFixture trellis;
    // Two logins on one machine, so the password has to be chosen by login and not by address
    // alone. Names with spaces stand in quotes. In the second line the file has a backslash before
    // the inner quote, which makes the password pa"ss&word.
    const QString netrc = dir.write(u"netrc"_s,
        "machine 127.0.0.1 login \"Ben Okafor\" password ben-2024\n"
        "machine 127.0.0.1 login \"Anna Berg\" password \"pa\\\"ss&word\"\n");
    ScopedEnv useNetrc("VEXA_NETRC", netrc);
    const QString trellisServer = u"127.0.0.1:%1"_s.arg(trellis.port());

    ExportOrder o = order(u"ToTrellis"_s, {u"trellis:Dan Weiss"_s});
    o.trellisServer = trellisServer;
    o.trellisLogin = u"Ben Okafor"_s;
    ASSERT_EQ(run(o), exitStatus::Served) << errors.toStdString() << output.toStdString();
    const QStringList posted = trellis.publications();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_TRUE(posted[0].contains(u"<RecipientTo name=\"Dan Weiss\"/>"_s)) << posted[0].toStdString();
    EXPECT_TRUE(posted[0].contains(u"ToTrellis.zip"_s)) << posted[0].toStdString();
    EXPECT_FALSE(output.contains(u"ben-2024"_s));

    // Cleo is in both of Anna's projects: which one is not guessed.
    ExportOrder ambiguous = order(u"Ambiguous"_s, {u"trellis:Cleo Duarte"_s});
    // Each order names the server itself, with its port; the netrc lines above give the address
    // without one.
    ambiguous.trellisServer = trellisServer;
    ambiguous.trellisLogin = u"Anna Berg"_s;
    EXPECT_EQ(run(ambiguous), exitStatus::NothingBuilt);
    // The message has to name a project the recipient is in, by key or by title, so that the user
    // can see what there is to choose from.
    EXPECT_TRUE(errors.contains(u"P-CONV"_s) || errors.contains(u"Conveyor"_s)) << errors.toStdString();

    ExportOrder noPassword = order(u"NoPassword"_s, {u"trellis:Dan Weiss"_s});
    noPassword.trellisServer = trellisServer;
    // This login has no line in the netrc file. The refusal has to name the file, so that the user
    // knows where to add one.
    noPassword.trellisLogin = u"Eve Laurent"_s;
    EXPECT_EQ(run(noPassword), exitStatus::NothingBuilt);
    EXPECT_TRUE(errors.contains(netrc)) << errors.toStdString();
    // Still the single publication of the first order: neither of the two refused ones posted
    // anything.
    EXPECT_EQ(trellis.publications().size(), 1);
}

TEST_F(ExportCommandTest, OneRunServesAFolderAnFtpDropBoxASharedFolderAndAMailboxWithTheSameArchive)
{
    FtpFixture ftp(u"rolltec"_s, u"drop-2027"_s);
    ASSERT_TRUE(ftp.running()) << ftp.error().toStdString();
    SmtpFixture smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    // writeProfiles returns the path of the file, which goes straight into the variable. This
    // takes the place of the fixture's setting until the test ends.
    ScopedEnv profiles("VEXA_MAIL_PROFILES",
        SmtpFixture::writeProfiles(dir.file(u"mail-profiles.xml"_s), u"Work"_s,
            {smtp.profileXml(u"Work"_s, u"jordan.miller@vexa.example"_s, u"Jordan Miller"_s)}));
    const QString shared = dir.mkdir(u"engineering share"_s);
    // Escapes the text, so that a path or URL with & or < stays valid XML. Passing both values to
    // one arg call fills them in together, so a % in the text is not taken for a placeholder.
    // element("user", "rolltec") gives <user>rolltec</user>.
    const auto element = [](const QString& name, const QString& text) {
        return u"<%1>%2</%1>"_s.arg(name, text.toHtmlEscaped());
    };
    QFile locations(server->dataPath(u"locations.xml"_s));
    ASSERT_TRUE(locations.open(QIODevice::WriteOnly));
    locations.write((u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml>"_s
        + u"<location type=\"networkSharedDir\" name=\"Engineering share\">"_s + element(u"path"_s, shared)
        + element(u"desc"_s, u"Engineering share"_s)
        + u"</location><location type=\"ftp\" name=\"Rolltec\">"_s + element(u"url"_s, ftp.url())
        + element(u"user"_s, u"rolltec"_s) + element(u"password"_s, u"drop-2027"_s)
        + element(u"desc"_s, u"Rolltec drop box"_s) + u"</location></xml>"_s)
                        .toUtf8());
    // Closed before the run, so that the server finds the whole list on disk.
    locations.close();
    const QString folder = dir.mkdir(u"archive"_s);
    // Locations are asked for by their desc: the FTP one is "Rolltec drop box" here, while its
    // name attribute is only "Rolltec".
    ExportOrder o = order(u"Supplier Weekly"_s,
        {folder, u"location:Rolltec drop box"_s, u"location:Engineering share"_s,
            u"mailto:buyer@rolltec.example"_s});
    o.json = true;

    ASSERT_EQ(run(o), exitStatus::Served) << errors.toStdString() << output.toStdString();

    const QJsonObject result = QJsonDocument::fromJson(output.toUtf8()).object();
    const QJsonArray recipients = result[u"recipients"_s].toArray();
    ASSERT_EQ(recipients.size(), 4);
    // The expected kinds in the order of the targets. A shared folder from the server's list is
    // reported as "folder", the same as a path given directly.
    const QStringList kinds{u"folder"_s, u"ftp"_s, u"folder"_s, u"mail"_s};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recipients[i][u"kind"_s].toString(), kinds[i]);
        EXPECT_EQ(recipients[i][u"result"_s].toString(), recordResult::Delivered);
        EXPECT_EQ(recipients[i][u"position"_s].toInt(), i + 1);
    }
    // The FTP password comes from the server's list and must not turn up in the printed result.
    EXPECT_FALSE(output.contains(u"drop-2027"_s));
    const QByteArray archive = readAll(folder + u"/Supplier Weekly.zip"_s);
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(result[u"archive"_s][u"sha256"_s].toString(),
        QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()));
    // The folder's copy, whose hash was just compared with the JSON, is the measure for the other
    // three: FTP, share and attachment have to match it byte for byte.
    EXPECT_EQ(readAll(ftp.homeOf(u"rolltec"_s) + u"/Supplier Weekly.zip"_s), archive);
    EXPECT_EQ(readAll(shared + u"/Supplier Weekly.zip"_s), archive);
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].envelopeRecipients, QStringList{u"buyer@rolltec.example"_s});
    ASSERT_EQ(mails[0].attachments.size(), 1);
    EXPECT_EQ(mails[0].attachments[0].data, archive);
}

namespace {

// Registered while static objects are set up, because googletest wants its environments before
// RUN_ALL_TESTS. googletest takes ownership of the object and calls its TearDown after the tests.
// The variable exists only to make that call happen, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kStopGateway
    = ::testing::AddGlobalTestEnvironment(S3Gateway::environment());

// The command line's S3 recipients and download links, against a real gateway: the server
// lists an S3 location of its bucket, the secret comes from a netrc file.
class S3CommandTest : public ExportCommandTest {
protected:
    // Done here and not in a constructor, since a skip in SetUp also keeps the test body from
    // running. Without a running gateway these tests are skipped, not failed.
    void SetUp() override
    {
        if (!gateway().running())
            GTEST_SKIP() << gateway().error().toStdString();
        static int counter = 0;
        // The gateway is shared between tests, so each needs a bucket name of its own. Process
        // 4711 would give its second test vexa-cli-4711-2.
        bucket = u"vexa-cli-%1-%2"_s.arg(getpid()).arg(++counter);
        // createBucket returns an empty text on success. Comparing with "" puts its error into the
        // failure message.
        ASSERT_EQ(gateway().createBucket(bucket).toStdString(), "");
        const QString netrc = dir.write(u"netrc"_s,
            u"machine 127.0.0.1 login %1 password %2\n"_s.arg(gateway().accessKeyId(), gateway().secret())
                .toUtf8());
        // The file holds the gateway's secret, so only its owner may read or write it.
        QFile::setPermissions(netrc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    static S3Gateway& gateway() { return S3Gateway::shared(); }

    // The bucket is a parameter because one test lists a bucket that does not exist yet. The list
    // gives the access key but no secret, which has to come from the netrc file. The
    // networkSharedDir entry is there for the test that names a location of the wrong type.
    void listLocation(const QString& inBucket)
    {
        QFile file(server->dataPath(u"locations.xml"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            uR"(<xml><location type="networkSharedDir"><path>/srv/share/</path><desc>Share</desc></location>)"
            uR"(<location type="s3" name="Outbox"><url>%1</url><bucket>%2</bucket><prefix>cli/</prefix>)"
            uR"(<accesskey>%3</accesskey><desc>Outbox</desc></location></xml>)"_s
                .arg(gateway().endpoint(), inBucket, gateway().accessKeyId())
                .toUtf8());
    }

    // The SHA-256 of the object, fetched with the gateway's credentials.
    QString storedSha256(const QString& key)
    {
        // Reads from the member bucket. A test whose location points to another bucket has to
        // change that member first.
        transfer::S3Location location;
        location.endpoint = gateway().endpoint();
        location.bucket = bucket;
        location.accessKeyId = gateway().accessKeyId();
        transfer::S3Client client(location, {gateway().accessKeyId(), gateway().secret()});
        const QString fetched = dir.file(u"fetched.zip"_s);
        QString error;
        // The error is returned in place of the hash, so the caller's comparison fails and shows
        // why.
        if (!client.download(key, fetched, error))
            return u"not fetched: "_s + error;
        return DeliveryRecord::fileSha256(fetched);
    }

    QString bucket;
    // Initialised after the base class, so dir already exists. The file itself is written later,
    // in SetUp.
    ScopedEnv netrcFile{"VEXA_NETRC", dir.file(u"netrc"_s)};
    // Names a file that is not created, so that AWS credentials of whoever runs the tests cannot
    // stand in for the netrc entry.
    ScopedEnv noSharedFile{"AWS_SHARED_CREDENTIALS_FILE", dir.file(u"no-credentials"_s)};
};

} // namespace

TEST_F(S3CommandTest, AnS3LocationGetsThePackageAndTheJsonSaysWhatWasVerified)
{
    listLocation(bucket);
    ExportOrder o = order(u"Weekly"_s, {u"location:Outbox"_s});
    o.json = true;

    ASSERT_EQ(run(o), exitStatus::Served) << errors.toStdString() << output.toStdString();

    const QJsonObject result = QJsonDocument::fromJson(output.toUtf8()).object();
    const QJsonArray recipients = result[u"recipients"_s].toArray();
    ASSERT_EQ(recipients.size(), 1);
    EXPECT_EQ(recipients[0][u"kind"_s].toString(), u"s3"_s);
    // The key is the location's prefix "cli/" followed by the archive's name.
    EXPECT_EQ(recipients[0][u"target"_s].toString(),
        u"s3://%1/cli/Weekly.zip at %2"_s.arg(bucket, gateway().endpoint()));
    EXPECT_TRUE(recipients[0][u"verified"_s].toBool());
    EXPECT_TRUE(recipients[0][u"verification"_s].toString().startsWith(
        u"HEAD: %1 bytes"_s.arg(result[u"archive"_s][u"size"_s].toInteger())))
        << recipients[0][u"verification"_s].toString().toStdString();
    // Fetches the object back and hashes it, so the claim in the JSON is checked against what the
    // gateway really stores.
    EXPECT_EQ(storedSha256(u"cli/Weekly.zip"_s), result[u"archive"_s][u"sha256"_s].toString());
}

TEST_F(S3CommandTest, ARefusedUploadKeepsTheArchiveAndDeliverAgainTakesTheSecretAgain)
{
    // The location names a bucket that has not been created, which makes the upload fail with the
    // gateway's own error.
    listLocation(bucket + u"-later"_s);
    const QString later = bucket + u"-later"_s;
    ExportOrder o = order(u"Kept"_s, {u"location:Outbox"_s});

    ASSERT_EQ(run(o), exitStatus::NotServed) << errors.toStdString();
    EXPECT_TRUE(output.contains(u"NoSuchBucket"_s)) << output.toStdString();
    EXPECT_FALSE((output + errors + shown.join(u'\n')).contains(gateway().secret()));

    // Creating the bucket removes the cause, so the same recipient can now be served.
    ASSERT_EQ(gateway().createBucket(later).toStdString(), "");
    // storedSha256 reads from this member and has to look in the bucket that was used.
    bucket = later;
    const DeliveryRecord before(exportDir(), true);
    const auto runs = before.runs();
    ASSERT_EQ(runs.size(), 1u);
    QTextStream out(&output);
    QTextStream err(&errors);
    EXPECT_EQ(runDeliverAgain(runs[0].id, {}, false, out, err), exitStatus::Served) << errors.toStdString();
    // The hash recorded by the first run: the second delivery sent the kept archive and did not
    // build a new one.
    EXPECT_EQ(storedSha256(u"cli/Kept.zip"_s), runs[0].archiveSha256);
    const DeliveryRecord after(exportDir(), true);
    EXPECT_TRUE(after.run(runs[0].id)->unserved().empty());
    // Nothing of the secret was written by either run.
    for (const QString& file : QDir(exportDir()).entryList({u"DeliveryRecord.sqlite*"_s}, QDir::Files))
        EXPECT_FALSE(readAll(exportDir() + file).contains(gateway().secret().toUtf8())) << file.toStdString();
}

TEST_F(S3CommandTest, TheLinkStoreServesAMailOverItsLimitWithAWorkingLink)
{
    listLocation(bucket);
    SmtpFixture smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    // Written to the path the profile already names for mail profiles, so that the run finds a
    // sender.
    ASSERT_FALSE(SmtpFixture::writeProfiles(dir.path() + u"/no-mail-profiles.xml"_s, u"Work"_s,
        {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                     .isEmpty());
    // A limit of half a megabyte, and a dataset that does not shrink in the archive.
    QDir().mkpath(exportDir());
    // Starts from the program's own English texts, so that only the limit differs from them.
    QByteArray texts
        = readAll(QString::fromUtf8(VEXA_SOURCE_DIR) + u"/src/resources/lang/en/VexaExportResources.xml"_s);
    texts.replace("<DLG_MSG_SIZE>10</DLG_MSG_SIZE>", "<DLG_MSG_SIZE>0.5</DLG_MSG_SIZE>");
    // replace does nothing when the text is not found. Without this check a changed default would
    // leave the old limit in force, and the test would fail later for no visible reason.
    ASSERT_TRUE(texts.contains("<DLG_MSG_SIZE>0.5</DLG_MSG_SIZE>"));
    // dir.write takes a path relative to the test's folder, so the full path is turned into one.
    dir.write(QDir(dir.path()).relativeFilePath(exportDir() + u"VexaExportResources.xml"_s), texts);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same noise each time. 1048576 bytes are filled as 262144 numbers of
    // four bytes. Random bytes hardly compress, so the archive stays above half a megabyte.
    QRandomGenerator(29).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QFile bin(server->dataPath(u"store/vault/large.bin"_s));
    // Replaces the patterned bytes that the fixture's constructor wrote under the same name.
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bin.write(noise);
    bin.close();

    ExportOrder o = order(u"Large"_s, {u"mailto:mario@customer.example"_s});
    o.linkStore = u"location:Outbox"_s;
    o.json = true;
    ASSERT_EQ(run(o), exitStatus::Served) << errors.toStdString() << output.toStdString();

    const QJsonObject result = QJsonDocument::fromJson(output.toUtf8()).object();
    const QString sha256 = result[u"archive"_s][u"sha256"_s].toString();
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].attachments.empty());
    EXPECT_EQ(mails[0].envelopeRecipients, QStringList{u"mario@customer.example"_s});
    // Mail lines end in CR LF. The pattern below wants the link to reach to the end of its line,
    // and a CR left there would keep it from matching.
    const QString body = QString(mails[0].body).remove(u'\r');
    EXPECT_TRUE(body.contains(u"SHA-256: "_s + sha256)) << body.toStdString();
    EXPECT_TRUE(body.contains(u"Size: %1 bytes"_s.arg(result[u"archive"_s][u"size"_s].toInteger())))
        << body.toStdString();
    // Finds a link that has a line to itself; one in the middle of a sentence would not count.
    const QRegularExpressionMatch url
        = QRegularExpression(u"^(http\\S+)$"_s, QRegularExpression::MultilineOption).match(body);
    ASSERT_TRUE(url.hasMatch()) << body.toStdString();
    const QString fetched = dir.file(u"from the mail.zip"_s);
    // Only the URL is handed over, so the link has to work by itself. The hash then shows that it
    // leads to this very archive.
    EXPECT_EQ(gateway().curlGet(url.captured(1), fetched), 200);
    EXPECT_EQ(DeliveryRecord::fileSha256(fetched), sha256);

    const QJsonArray recipients = result[u"recipients"_s].toArray();
    // One target gives two entries: the mail with the archive, which was held back, and the link
    // that was delivered in its stead.
    ASSERT_EQ(recipients.size(), 2);
    EXPECT_EQ(recipients[0][u"result"_s].toString(), recordResult::HeldBack);
    EXPECT_EQ(recipients[1][u"result"_s].toString(), recordResult::Delivered);
    const QString verification = recipients[1][u"verification"_s].toString();
    // "20" is the start of the year, so this asks for an expiry date without fixing which.
    EXPECT_TRUE(verification.contains(u"expires 20"_s)) << verification.toStdString();
    // X-Amz begins the query parameters of a presigned S3 URL. Whoever has such a link can fetch
    // the file, so the result may tell when it expires but not repeat it.
    EXPECT_FALSE(verification.contains(u"X-Amz"_s)) << verification.toStdString();
    const DeliveryRecord record(exportDir(), true);
    // The entry held back does not spoil the run: as a whole it counts as delivered.
    EXPECT_EQ(record.run(result[u"run"_s].toInteger())->result, recordResult::Delivered);
}

TEST_F(S3CommandTest, ALinkStoreThatIsNoS3LocationIsRefusedBeforeTheBuild)
{
    listLocation(bucket);
    const QString target = dir.mkdir(u"out"_s);
    ExportOrder o = order(u"Refused"_s, {target});
    // "Share" is in the server's list but of the type networkSharedDir, so it is found and refused
    // for its type. The target folder is a good one, which leaves the link store as the only
    // reason.
    o.linkStore = u"location:Share"_s;

    EXPECT_EQ(run(o), exitStatus::NothingBuilt);
    EXPECT_TRUE(errors.contains(resText(u"MSG_CLI_NOT_S3_LOCATION"_s).arg(u"Share"_s)))
        << errors.toStdString();
    EXPECT_TRUE(QDir(target).isEmpty());
}
