/*
 * Uploads archives to FTP servers started for the test and compares what lies on them afterwards
 * with what was sent. A test starts an FtpFixture, makes an archive of noise, and calls Connect
 * and then PutFile; Connect comes first because it sets the server and the account for the upload.
 * Failures are not returned but arrive through OnError, with their text in lastError(), so the
 * tests count events and read that text. Tests that need setCaBundle or verification() work on
 * FtpClient itself, while others use the component made by its class name.
 */
#include "components/transfer/FtpClient.h"
#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "support/FtpFixture.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>

#include <optional>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// The component as the program gets it, with its error event counted.
struct Client {
    // The handler keeps the address of this object, so a Client has to stay where it was made;
    // moving it would leave the handler counting in the old one.
    Client()
        : ftp(CreateObject<DornFtpClient::VelmFtp>(classname::FtpClient))
    {
        ftp->OnError = [this] { ++errors; };
    }
    std::unique_ptr<DornFtpClient::VelmFtp> ftp;
    int errors = 0;
};

} // namespace

TEST(FtpClientTest, UploadsTheWholeFileIntoTheFolderUnderItsOwnNameReplacingAnOldOne)
{
    // The password contains an "&", so it has to reach the server unchanged even though the
    // character has a meaning of its own in URLs and XML.
    FtpFixture server(u"alice"_s, u"s3cret&key"_s);
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    // The target folder must exist beforehand: the client reports a missing folder as an error and
    // does not create it.
    QDir().mkpath(server.root() + u"/in/packages"_s);
    QFile old(server.root() + u"/in/packages/Drive Unit.zip"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer package from yesterday's delivery");
    old.close();

    TempDir local;
    // 3 MiB and 17 bytes, so the size is no multiple of a usual buffer size and a lost or padded
    // last block would show.
    const QByteArray content = noiseBytes(3 * 1024 * 1024 + 17, 1);
    const QString archive = local.write(u"Drive Unit.zip"_s, content);

    Client client;
    // No error file was written at this path, and the next line shows that its absence is no
    // error.
    client.ftp->Connect(server.host(), u"alice"_s, u"s3cret&key"_s, 1, local.file(u"FtpErrors.xml"_s));
    EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    client.ftp->PutFile(archive, u"in/packages"_s);

    EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    // Exactly one name may remain, so a temporary file left behind by the upload would fail here.
    EXPECT_EQ(filesIn(server.root() + u"/in/packages"_s), QStringList{u"Drive Unit.zip"_s});
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of noise on a failure.
    EXPECT_TRUE(readAll(server.root() + u"/in/packages/Drive Unit.zip"_s) == content);
}

struct FtpFailureCase {
    const char* name;
    QString host; // empty: the fixture's
    QString password;
    QString folder;
    QString expected; // lastError() starts with this; %1 is the host
    // Tells in which call the first error must come: true for Connect, false for PutFile after a
    // Connect without errors.
    bool failsInConnect;

    friend void PrintTo(const FtpFailureCase& c, std::ostream* os) { *os << c.name; }
};

class FtpFailureTest : public ::testing::TestWithParam<FtpFailureCase> { };

TEST_P(FtpFailureTest, RaisesOnErrorBeforeTheCallReturnsAndStoresNothing)
{
    const FtpFailureCase& c = GetParam();
    FtpFixture server({{u"bob"_s, u"right-pass"_s, u"bob"_s}});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    QDir().mkpath(server.homeOf(u"bob"_s) + u"/out"_s);
    TempDir local;
    const QString archive = local.write(u"P1.zip"_s, noiseBytes(4096, 2));
    const QString host = c.host.isEmpty() ? server.host() : c.host;

    Client client;
    // Neither the error file nor its folder exists, so the expected texts of the rows are the
    // built-in ones.
    client.ftp->Connect(host, u"bob"_s, c.password, 1, local.file(u"missing/FtpErrors.xml"_s));
    EXPECT_EQ(client.errors, c.failsInConnect ? 1 : 0);
    // Called even when Connect has failed, as a caller that ignores the event would do. It must
    // store nothing, and lastError() must still tell the cause.
    client.ftp->PutFile(archive, c.folder);
    // At least one and not exactly one: after a failed Connect, PutFile may raise the event a
    // second time.
    EXPECT_GE(client.errors, 1);

    const QString error = client.ftp->lastError();
    EXPECT_TRUE(error.startsWith(c.expected.arg(host))) << error.toStdString();
    EXPECT_FALSE(error.contains(c.password)) << "the password must never show";
    EXPECT_TRUE(filesIn(server.homeOf(u"bob"_s) + u"/out"_s).isEmpty());
    // Also looks into the account's home itself, where an upload would land if the target folder
    // were ignored.
    EXPECT_TRUE(filesIn(server.homeOf(u"bob"_s)).isEmpty());
}

// The first two texts end in an open bracket with the reply code, after which the server's own
// words follow. In the third row the host has an "@", which in a URL would separate an account
// from the server, so it is refused as a name before any login.
INSTANTIATE_TEST_SUITE_P(Cases, FtpFailureTest,
    ::testing::Values(
        FtpFailureCase{"WrongPassword", {}, u"wrong-pass"_s, u"out"_s,
            u"The FTP server %1 did not accept the user name \"bob\" or its password. (530 "_s, true},
        FtpFailureCase{"MissingFolder", {}, u"right-pass"_s, u"out/nowhere"_s,
            u"The folder \"out/nowhere\" on the FTP server %1 cannot be opened. (550 "_s, false},
        FtpFailureCase{"HostWithAccount", u"mallory@127.0.0.1"_s, u"right-pass"_s, u"out"_s,
            u"\"%1\" is not the name of an FTP server."_s, true},
        FtpFailureCase{"NoServer", u"127.0.0.1:1"_s, u"right-pass"_s, u"out"_s,
            u"The FTP server %1 could not be reached."_s, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FtpClientTest, TextsOfTheErrorFileReplaceTheBuiltInOnesByReplyCode)
{
    FtpFixture server({{u"carol"_s, u"pw"_s, {}}});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    TempDir local;
    // Each text belongs to a reply code, not to a position: the test needs the second entry first
    // and the first entry later. The "&amp;" must come out as a plain "&".
    const QString errors = local.write(u"FtpErrors.xml"_s,
        "<FTP_ERRORS><ERROR code=\"550\">Folder missing &amp; not created.</ERROR>"
        "<ERROR code=\"530\">Ask the FTP administrator for a new password.</ERROR></FTP_ERRORS>");

    Client client;
    client.ftp->Connect(server.host(), u"carol"_s, u"bad"_s, 1, errors);
    // The file replaces only the explaining text; the server's reply still follows it in brackets.
    EXPECT_TRUE(client.ftp->lastError().startsWith(u"Ask the FTP administrator for a new password. (530 "_s))
        << client.ftp->lastError().toStdString();

    // The same client connects again with the right password, so the 530 text of the first attempt
    // must give way to the one for the missing folder.
    client.ftp->Connect(server.host(), u"carol"_s, u"pw"_s, 1, errors);
    client.ftp->PutFile(local.write(u"x.zip"_s, "x"), u"absent"_s);
    EXPECT_TRUE(client.ftp->lastError().startsWith(u"Folder missing & not created. (550 "_s))
        << client.ftp->lastError().toStdString();
}

TEST(FtpClientTest, BrokenUploadLeavesTheOldArchiveWholeAndNoPartialFile)
{
    // The account has room for 1 MiB, enough for the old archive of 200 KiB but not for the new
    // one of 8 MiB, so the server stops the upload on its way.
    FtpFixture server({{u"dave"_s, u"pw"_s, {}, u"elradfmwMT"_s, 1024 * 1024}});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    const QByteArray previous = noiseBytes(200 * 1024, 3);
    QFile old(server.root() + u"/Pkg.zip"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(previous);
    old.close();
    TempDir local;
    const QString archive = local.write(u"Pkg.zip"_s, noiseBytes(8 * 1024 * 1024, 4));

    Client client;
    client.ftp->Connect(server.host(), u"dave"_s, u"pw"_s, 1, {});
    client.ftp->PutFile(archive, {});

    EXPECT_EQ(client.errors, 1);
    EXPECT_TRUE(client.ftp->lastError().contains(u"\"Pkg.zip\""_s)) << client.ftp->lastError().toStdString();
    // The old name alone remains with its old content. An upload written straight over Pkg.zip
    // would have destroyed the previous archive by the time the server stopped it, so the client
    // must not take that way where renaming works.
    EXPECT_EQ(filesIn(server.root()), QStringList{u"Pkg.zip"_s});
    EXPECT_TRUE(readAll(server.root() + u"/Pkg.zip"_s) == previous);
}

TEST(FtpClientTest, ServerWithoutRenamesStillGetsTheWholeFileUnderItsName)
{
    // The letters of this account lack the "f" that the account of the broken upload has; without
    // it the server refuses renames.
    FtpFixture server({{u"erin"_s, u"pw"_s, {}, u"elradmwMT"_s}});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    QFile old(server.root() + u"/Pkg.zip"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    TempDir local;
    const QByteArray content = noiseBytes(2 * 1024 * 1024, 5);
    const QString archive = local.write(u"Pkg.zip"_s, content);

    Client client;
    client.ftp->Connect(server.host(), u"erin"_s, u"pw"_s, 1, {});
    client.ftp->PutFile(archive, {});

    // The refused rename is no error for the user as long as the file arrives by another way, and
    // no temporary file may be left from the first attempt.
    EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    EXPECT_EQ(filesIn(server.root()), QStringList{u"Pkg.zip"_s});
    EXPECT_TRUE(readAll(server.root() + u"/Pkg.zip"_s) == content);
}

TEST(FtpClientTest, UsesTlsWhenOfferedAndRefusesACertificateThatDoesNotVerify)
{
    FtpFixture server({{u"frank"_s, u"pw"_s, {}}}, true);
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    TempDir local;
    const QByteArray content = noiseBytes(300 * 1024, 6);
    const QString archive = local.write(u"Secure.zip"_s, content);

    // Has no certificate of the server to check against, so the upload has to end in an error.
    Client untrusting;
    untrusting.ftp->Connect(server.host(), u"frank"_s, u"pw"_s, 1, {});
    untrusting.ftp->PutFile(archive, {});
    EXPECT_GE(untrusting.errors, 1);
    EXPECT_TRUE(untrusting.ftp->lastError().startsWith(u"The TLS certificate of the FTP server"_s))
        << untrusting.ftp->lastError().toStdString();
    // Nothing may arrive, which also rules out that the client falls back to an unencrypted upload
    // after the refusal.
    EXPECT_TRUE(filesIn(server.root()).isEmpty());

    // The server requires TLS on both connections, so an upload that arrives went over TLS.
    FtpClient trusting;
    int errors = 0;
    trusting.OnError = [&] { ++errors; };
    // Set before Connect, because the certificate is already checked while connecting.
    trusting.setCaBundle(server.certificate());
    trusting.Connect(server.host(), u"frank"_s, u"pw"_s, 1, {});
    EXPECT_EQ(errors, 0) << trusting.lastError().toStdString();
    trusting.PutFile(archive, {});
    EXPECT_EQ(errors, 0) << trusting.lastError().toStdString();
    EXPECT_TRUE(readAll(server.root() + u"/Secure.zip"_s) == content);
}

// Servers that each behave in one legal way of their own: the file arrives whole under its
// name wherever the server allows it, and the record learns which check confirmed it.
struct FtpQuirkCase {
    const char* name;
    QStringList quirks;
    // The commands for a SHA-256 that the server offers; with an empty list only the size can be
    // confirmed.
    QStringList hashCommands;
    QString verification; // what the record is told
};

class FtpQuirkTest : public ::testing::TestWithParam<FtpQuirkCase> { };

TEST_P(FtpQuirkTest, DeliversTheWholeFileUnderItsNameAndTellsHowItWasChecked)
{
    const FtpQuirkCase& c = GetParam();
    FtpFixture server({{u"gina"_s, u"pw"_s, {}}}, false, c.hashCommands, c.quirks);
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    QDir().mkpath(server.root() + u"/drop"_s);
    // An older file of the same name lies in the folder, so each of these servers also has to let
    // the client replace it, not just store a new one.
    QFile old(server.root() + u"/drop/Pkg 7.zip"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("yesterday's package");
    old.close();
    TempDir local;
    const QByteArray content = noiseBytes(1024 * 1024 + 3, 8);
    const QString archive = local.write(u"Pkg 7.zip"_s, content);

    FtpClient ftp;
    int errors = 0;
    ftp.OnError = [&] { ++errors; };
    ftp.Connect(server.host(), u"gina"_s, u"pw"_s, 1, {});
    ftp.PutFile(archive, u"drop"_s);

    // A refused command is not an error here: the client has to find another way without raising
    // the event.
    EXPECT_EQ(errors, 0) << ftp.lastError().toStdString();
    EXPECT_EQ(filesIn(server.root() + u"/drop"_s), QStringList{u"Pkg 7.zip"_s});
    EXPECT_TRUE(readAll(server.root() + u"/drop/Pkg 7.zip"_s) == content);
    // Converted to std::string so that a failure prints readable text.
    EXPECT_EQ(ftp.verification().toStdString(), c.verification.toStdString());
}

// The size is asked for by SIZE, then MLST, then LIST, and each row that takes one away must name
// the next. With none left the file still counts as delivered, but the record says that its size
// could not be confirmed. A hash command adds the SHA-256 to the size, whichever way the size was
// found.
INSTANTIATE_TEST_SUITE_P(Servers, FtpQuirkTest,
    ::testing::Values(FtpQuirkCase{"Plain", {}, {}, u"size stored at the server (SIZE)"_s},
        FtpQuirkCase{"RefusesDotFiles", {u"refuse-dotfiles"_s}, {}, u"size stored at the server (SIZE)"_s},
        FtpQuirkCase{"RefusesEveryPartName", {u"refuse-dotfiles"_s, u"refuse-part-names"_s}, {},
            u"size stored at the server (SIZE)"_s},
        FtpQuirkCase{"RefusesRnfr", {u"refuse-rnfr"_s}, {}, u"size stored at the server (SIZE)"_s},
        FtpQuirkCase{"WithoutSize", {u"no-size"_s}, {}, u"size stored at the server (MLST)"_s},
        FtpQuirkCase{
            "WithoutSizeAndMlst", {u"no-size"_s, u"no-mlst"_s}, {}, u"size stored at the server (LIST)"_s},
        FtpQuirkCase{"WithoutAnySize", {u"no-size"_s, u"no-mlst"_s, u"no-list"_s}, {},
            u"delivered, size not confirmable on this server"_s},
        FtpQuirkCase{"HashWithoutSize", {u"no-size"_s}, {u"HASH"_s},
            u"size stored at the server (MLST) and its SHA-256 (HASH)"_s},
        FtpQuirkCase{
            "XSha256", {}, {u"XSHA256"_s}, u"size stored at the server (SIZE) and its SHA-256 (XSHA256)"_s}),
    [](const auto& param) { return std::string(param.param.name); });

// One client serves every FTP recipient of a run. After a wrong password at one, a full
// disk at the next is told with that server's own reply, also when libcurl serves it on a
// connection kept from an earlier delivery to the same account.
struct FtpRunCase {
    const char* name;
    // If false, both accounts live on one server; if true, the second delivery goes to another
    // server that knows only the second account.
    bool secondOnItsOwnServer;
    // The full account had a delivery before the wrong password, with room for it.
    bool deliveredBefore;
    // 4 MiB are stopped by the server while still being sent, and libcurl drops the
    // control connection with the reply unread; 150000 bytes are sent whole first.
    qint64 size;
};

// These rows use one FtpClient for all deliveries, since what is tested is whether a reply from
// one recipient shows up in the message for another.
class FtpRunTest : public ::testing::TestWithParam<FtpRunCase> { };

TEST_P(FtpRunTest, EachRecipientsReplyReachesItsOwnMessage)
{
    const FtpRunCase& c = GetParam();
    FtpAccount first(u"hal"_s, u"right"_s, u"hal"_s);
    FtpAccount second(u"ida"_s, u"pw"_s, u"ida"_s);
    // Always leaves 100000 bytes for the last upload. With an earlier delivery of 4194304 bytes
    // the quota is 4294304, so the first copy fits and the second does not; without one, 150000
    // bytes already exceed the 100000.
    second.quota = (c.deliveredBefore ? c.size : 0) + 100000;
    FtpFixture one({first, second});
    ASSERT_TRUE(one.running()) << one.error().toStdString();
    std::optional<FtpFixture> own;
    if (c.secondOnItsOwnServer) {
        own.emplace(std::vector<FtpAccount>{second});
        ASSERT_TRUE(own->running()) << own->error().toStdString();
    }
    // A reference, so the steps below are the same whether the second account has its own server
    // or shares the first one.
    const FtpFixture& secondServer = own ? *own : one;
    QDir().mkpath(secondServer.homeOf(u"ida"_s) + u"/earlier"_s);
    TempDir local;
    const QString archive = local.write(u"Run.zip"_s, noiseBytes(c.size, 9));

    FtpClient ftp;
    int errors = 0;
    ftp.OnError = [&] { ++errors; };
    if (c.deliveredBefore) {
        ftp.Connect(secondServer.host(), u"ida"_s, u"pw"_s, 1, {});
        ftp.PutFile(archive, u"earlier"_s);
        // Has to succeed, or the later failure would not happen on a connection that was used
        // before.
        ASSERT_EQ(errors, 0) << ftp.lastError().toStdString();
    }
    ftp.Connect(one.host(), u"hal"_s, u"wrong"_s, 1, {});
    // Called after the refused login as well; the 530 must still be the reply told.
    ftp.PutFile(archive, {});
    EXPECT_TRUE(ftp.lastError().contains(u"(530 "_s)) << ftp.lastError().toStdString();

    // Counts anew, so the check for exactly one error below covers only the second recipient.
    errors = 0;
    ftp.Connect(secondServer.host(), u"ida"_s, u"pw"_s, 1, {});
    EXPECT_EQ(errors, 0) << ftp.lastError().toStdString();
    ftp.PutFile(archive, {});
    EXPECT_EQ(errors, 1);
    const QString text = ftp.lastError();
    // The 451 must come from this server's refusal to store more. A leftover 530 from the wrong
    // password would blame the wrong recipient.
    EXPECT_TRUE(text.contains(u"(451 Failure writing to local file.)"_s)) << text.toStdString();
    // A message that the transfer broke off would hide the reply that names the cause.
    EXPECT_FALSE(text.contains(u"broke off"_s)) << text.toStdString();
    // The delivery made earlier has to survive, and the refused one must leave no partial file
    // anywhere below the home.
    const QStringList kept = c.deliveredBefore ? QStringList{u"earlier/Run.zip"_s} : QStringList();
    EXPECT_EQ(filesBelow(secondServer.homeOf(u"ida"_s)), kept);
}

// The small size covers a reply that arrives after all data was sent, the large one a reply that
// arrives in the middle of sending. The last two rows repeat the large case on an account that
// already had a delivery.
INSTANTIATE_TEST_SUITE_P(Runs, FtpRunTest,
    ::testing::Values(FtpRunCase{"SameServer", false, false, 150000},
        FtpRunCase{"TwoServers", true, false, 150000},
        FtpRunCase{"SameServerLargeFile", false, false, 4 * 1024 * 1024},
        FtpRunCase{"KeptConnectionSameServer", false, true, 4 * 1024 * 1024},
        FtpRunCase{"KeptConnectionTwoServers", true, true, 4 * 1024 * 1024}),
    [](const auto& param) { return std::string(param.param.name); });
