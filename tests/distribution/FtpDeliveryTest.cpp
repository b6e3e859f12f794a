/*
 * Runs whole package deliveries to FTP recipients against servers started inside the test, then
 * checks what the user is told, what lies in the account folders and what is recorded. Each test
 * starts its server, writes the archive, hands a recipient list to PerformDistribution and then
 * compares status, message boxes and uploaded bytes. Server and archive have to exist before that
 * call, and deliveries are collected only by a callback set before it. The parameterised tests
 * repeat one run with other server layouts or server abilities.
 */
#include "DistributionFixture.h"

#include "components/ClassNames.h"
#include "components/transfer/FtpClient.h"
#include "support/FtpFixture.h"

#include <atomic>
#include <optional>

using namespace vexa;
using namespace vexa::test;

namespace {

// Counts how many FTP components the program creates; the deliveries create theirs side by
// side, each on its own thread.
class CountedFtpClient {
public:
    // The factory captures this, so the counter must stay at one address and outlive the
    // distribution whose deliveries call it.
    CountedFtpClient()
        : m_component(classname::FtpClient, [this] {
            ++created;
            return std::make_unique<FtpClient>();
        })
    {
    }
    // Atomic because the factory runs on the delivery threads. Declared ahead of m_component, so
    // it is initialised before the factory that increments it is registered and destroyed after
    // it.
    std::atomic<int> created{0};

private:
    ScopedComponent m_component;
};

} // namespace

TEST_F(DistributionTest, FtpRecipientsEachGetAConnectionOfTheirOwnAndAFailedLoginSpoilsOnlyItsOwn)
{
    // The passwords hold &, < and >: Alice's login succeeds only if a<l>ce comes through the
    // recipient list unchanged.
    FtpFixture server(
        {FtpAccount(u"bob"_s, u"b0b&pass"_s, u"bob"_s), FtpAccount(u"alice"_s, u"a<l>ce"_s, u"alice"_s)});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    // The upload folder has to be there beforehand; a missing one fails the delivery, as the gone/
    // recipient of FtpRunTest shows.
    QDir().mkpath(server.homeOf(u"alice"_s) + u"/in/R&D"_s);
    QDir().mkpath(downloadDir());
    // Maps the server's reply code 530 to a text of the partner's own. The expected message shows
    // that text ahead of the server's reply in parentheses.
    QFile errors(downloadDir() + u"FtpErrors.xml"_s);
    ASSERT_TRUE(errors.open(QIODevice::WriteOnly));
    errors.write(
        "<FTP_ERRORS><ERROR code=\"530\">The partner's FTP account refused the login.</ERROR></FTP_ERRORS>");
    // Closing flushes the text to disk before the distribution looks for it.
    errors.close();
    // 5242883 bytes, an odd number, so no power-of-two buffer divides it and the last block sent
    // is a partial one.
    writeArchive(u"Drive Unit"_s, 5 * 1024 * 1024 + 3);
    CountedFtpClient counter;

    const QString bobUrl = server.url(u"drop/"_s);
    const QString aliceUrl = server.url(u"in/R&D/"_s);
    clsDistribution distribution;
    // NOTIFY is set for the failing recipient: a notification attempt would show a further message.
    distribution.PerformDistribution(packageDir, u"Drive Unit"_s,
        list({ftp(u"Bob & Co"_s, bobUrl, u"bob"_s, u"wrong&pass"_s, u"1"_s),
            ftp(u"Alice Ltd"_s, aliceUrl, u"alice"_s, u"a<l>ce"_s)}));

    // Served side by side, each on a connection of its own.
    EXPECT_EQ(counter.created.load(), 2);
    // One failed upload is enough for status 32, although Alice's delivery succeeded.
    EXPECT_EQ(status(), 32);
    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    const auto& box = seams.box->shown.front();
    // Only the start is compared, up to the reply code; what follows is the server's own wording.
    const QString expectedStart
        = u"The package could not be delivered to Bob & Co\r\n\r\nUpload failed at:\r\n"_s + bobUrl
        + u" as user bob\r\nAsk your administrator.\r\n\r\n"
          u"The partner's FTP account refused the login. (530 "_s;
    EXPECT_TRUE(box.text.startsWith(expectedStart)) << box.text.toStdString();
    // The message names the user and the address but must not give away the password that was
    // tried.
    EXPECT_FALSE(box.text.contains(u"wrong&pass"_s));
    EXPECT_EQ(box.title, u"Parcel Export - Delivery problem"_s);
    EXPECT_EQ(box.icon, MsgIcon::Exclamation);

    EXPECT_TRUE(filesBelow(server.homeOf(u"bob"_s)).isEmpty());
    // The path is relative to Alice's home. The & in the folder and the blank in the file name
    // have to survive the URL and the FTP commands.
    EXPECT_EQ(filesBelow(server.homeOf(u"alice"_s)), QStringList{u"in/R&D/Drive Unit.zip"_s});
    EXPECT_TRUE(readAll(server.homeOf(u"alice"_s) + u"/in/R&D/Drive Unit.zip"_s) == archiveBytes);
}

TEST_F(DistributionTest, FtpUploadIntoTheAccountsOwnFolderWithoutAnErrorFile)
{
    FtpFixture server(u"carol"_s, u"pw"_s);
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    writeArchive(u"Pkg"_s, 64 * 1024);

    clsDistribution distribution;
    // The address has neither a path nor a closing slash, so the archive is expected directly in
    // the account's root folder.
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, list({ftp(u"Carol"_s, u"ftp://"_s + server.host(), u"carol"_s, u"pw"_s)}));

    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_TRUE(readAll(server.root() + u"/Pkg.zip"_s) == archiveBytes);
}

// A recipient whose folder is missing, the next with a wrong password, then the first one's
// account on a full disk: each recipient is told, and recorded with, its own server's reply.
struct FtpRunCase {
    const char* name;
    // When set, ida's account is served by a second server, so replies must be kept apart across
    // servers as well as within one.
    bool fullOnItsOwnServer;
};

class FtpRunTest : public DistributionTest, public ::testing::WithParamInterface<FtpRunCase> { };

TEST_P(FtpRunTest, EachRecipientIsToldItsOwnServersReply)
{
    FtpAccount full(u"ida"_s, u"pw"_s, u"ida"_s);
    // The archive written below has 4 * 1024 * 1024 = 4194304 bytes, far beyond this quota, so the
    // login works and the upload itself fails.
    full.quota = 100000;
    FtpFixture one({FtpAccount(u"hal"_s, u"right"_s, u"hal"_s), full});
    ASSERT_TRUE(one.running()) << one.error().toStdString();
    // Holds the second server only in the TwoServers case; emplace builds it in place, without
    // copying or moving a running fixture.
    std::optional<FtpFixture> own;
    if (GetParam().fullOnItsOwnServer) {
        own.emplace(std::vector<FtpAccount>{full});
        ASSERT_TRUE(own->running()) << own->error().toStdString();
    }
    // Both branches are lvalues of the same type, so the reference binds to the fixture itself and
    // no copy is made.
    const FtpFixture& fullServer = own ? *own : one;
    // Large enough that the server stops the upload while it is still being sent.
    writeArchive(u"Run"_s, 4 * 1024 * 1024);
    std::vector<RecordedDelivery> recorded;

    clsDistribution distribution;
    // Set before the run, as deliveries are reported during it. The callback writes to recorded by
    // reference, which is therefore declared before the distribution and outlives it.
    distribution.onDelivered = [&](const RecordedDelivery& d) { recorded.push_back(d); };
    distribution.PerformDistribution(packageDir, u"Run"_s,
        list({ftp(u"Ida old"_s, fullServer.url(u"gone/"_s), u"ida"_s, u"pw"_s),
            ftp(u"Hal"_s, one.url(), u"hal"_s, u"wrong"_s),
            ftp(u"Ida"_s, fullServer.url(), u"ida"_s, u"pw"_s)}));

    EXPECT_EQ(status(), 32);
    const QStringList shown = messages();
    // These two sizes are asserted, not just expected, because the loop below indexes both lists.
    ASSERT_EQ(shown.size(), 3) << shown.join(u"\n---\n"_s).toStdString();
    ASSERT_EQ(recorded.size(), 3u);
    const struct {
        QString name;
        QString reply;
    } expected[] = {{u"Ida old"_s, u"(550 "_s}, {u"Hal"_s, u"(530 "_s},
        {u"Ida"_s, u"(451 Failure writing to local file.)"_s}};
    // Message i and record i must both belong to recipient i of the list: gone/ gives 550, the
    // wrong password 530 and the full account 451. A reply carried over from the neighbour would
    // show here.
    for (size_t i = 0; i < 3; ++i) {
        const QString& text = shown[qsizetype(i)];
        EXPECT_TRUE(
            text.startsWith(u"The package could not be delivered to "_s + expected[i].name + u"\r\n"_s))
            << text.toStdString();
        EXPECT_TRUE(text.contains(expected[i].reply)) << text.toStdString();
        // The server ends the last upload while data is still being sent; the text must still
        // carry its reply, not just say that the transfer broke off.
        EXPECT_FALSE(text.contains(u"broke off"_s)) << text.toStdString();
        // Positions count from 1, the loop from 0.
        EXPECT_EQ(recorded[i].position, int(i) + 1);
        EXPECT_EQ(recorded[i].name, expected[i].name);
        EXPECT_EQ(recorded[i].result, recordResult::Failed);
        EXPECT_EQ(recorded[i].reason, text);
    }
    EXPECT_TRUE(filesBelow(one.homeOf(u"hal"_s)).isEmpty());
    // The part of Run.zip that was sent before the quota was reached must not stay behind.
    EXPECT_TRUE(filesBelow(fullServer.homeOf(u"ida"_s)).isEmpty());
}

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Runs, FtpRunTest,
    ::testing::Values(FtpRunCase{"SameServer", false}, FtpRunCase{"TwoServers", true}),
    [](const auto& param) { return std::string(param.param.name); });

// The record of an FTP delivery names the check the server allowed.
struct FtpRecordCase {
    const char* name;
    QStringList quirks;
    QStringList hashCommands;
    QString verification;
};

class FtpRecordTest : public DistributionTest, public ::testing::WithParamInterface<FtpRecordCase> { };

TEST_P(FtpRecordTest, RecordsHowTheDeliveryWasChecked)
{
    const FtpRecordCase& c = GetParam();
    FtpFixture server({FtpAccount(u"carol"_s, u"pw"_s)}, false, c.hashCommands, c.quirks);
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    writeArchive(u"Pkg"_s, 96 * 1024);
    std::vector<RecordedDelivery> recorded;

    clsDistribution distribution;
    distribution.onDelivered = [&](const RecordedDelivery& d) { recorded.push_back(d); };
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, list({ftp(u"Carol"_s, u"ftp://"_s + server.host(), u"carol"_s, u"pw"_s)}));

    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(readAll(server.root() + u"/Pkg.zip"_s) == archiveBytes);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].result, recordResult::Delivered);
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(recorded[0].verification.toStdString(), c.verification.toStdString());
    // Only a size that could not be read is told: the delivery counts, unconfirmed.
    if (c.verification == DornFtpClient::kSizeNotConfirmable) {
        ASSERT_EQ(seams.box->shown.size(), 1u);
        EXPECT_EQ(seams.box->shown[0].text,
            u"Stored on ftp://%1, but its size cannot be read there."_s.arg(server.host()));
        EXPECT_EQ(seams.box->shown[0].icon, MsgIcon::Information);
    } else {
        EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n"_s).toStdString();
    }
}

// The cases walk down the fallbacks: SIZE with HASH, then MLST when SIZE is off, then nothing once
// listing is off too. The last text must equal DornFtpClient::kSizeNotConfirmable, because the
// test chooses its branch by that comparison.
INSTANTIATE_TEST_SUITE_P(Servers, FtpRecordTest,
    ::testing::Values(
        FtpRecordCase{"Hash", {}, {u"HASH"_s}, u"size stored at the server (SIZE) and its SHA-256 (HASH)"_s},
        FtpRecordCase{"WithoutSize", {u"no-size"_s}, {}, u"size stored at the server (MLST)"_s},
        FtpRecordCase{"WithoutAnySize", {u"no-size"_s, u"no-mlst"_s, u"no-list"_s}, {},
            u"delivered, size not confirmable on this server"_s}),
    [](const auto& param) { return std::string(param.param.name); });
