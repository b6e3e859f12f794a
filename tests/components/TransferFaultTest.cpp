// Every transfer kind through a proxy that cuts, stalls, trickles or damages the
// connection at chosen byte offsets. Whatever happens on the line, a transfer reports
// success only when the bytes arrived whole, and nothing partial is left under the final
// name.

#include "components/transfer/FtpClient.h"
#include "components/transfer/HttpAdapter.h"
#include "support/FaultProxy.h"
#include "support/FtpFixture.h"
#include "support/ServerFixture.h"
#include "support/TrellisServerFixture.h"
#include "trellis/clsCommToTrellisNet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

using Fault = FaultProxy::Fault;
using Kind = FaultProxy::Kind;
using Direction = FaultProxy::Direction;

namespace {

const QString kTransfer = u"/FileTransfer/file_transfer"_s;
constexpr qint64 kFileSize = 256 * 1024 + 7;

// Where a fault falls: a fixed offset, or one relative to the end of the headers of the
// message it hits (learnt from a clean transfer through the proxy).
struct Cut {
    const char* name;
    Kind kind;
    Direction direction;
    qint64 offset;
    bool afterHead; // offset counts from the end of the head, -1 from the end of the body
    bool mayArriveWhole; // the fault falls after the last byte: success is then right
};

void PrintTo(const Cut& c, std::ostream* os)
{
    *os << c.name;
}

// Offsets that matter for an HTTP message: inside the status line, inside the headers,
// at the end of the head, and at the start, middle and last byte of the body.
std::vector<Cut> httpCuts(Direction direction)
{
    std::vector<Cut> cuts;
    for (const Kind kind : {Kind::Fin, Kind::Rst}) {
        const bool fin = kind == Kind::Fin;
        const auto add
            = [&](const char* fn, const char* rn, qint64 offset, bool afterHead, bool whole = false) {
                  cuts.push_back({fin ? fn : rn, kind, direction, offset, afterHead, whole});
              };
        add("FinAt0", "RstAt0", 0, false);
        add("FinInStatusLine", "RstInStatusLine", 9, false);
        add("FinAfterStatusLine", "RstAfterStatusLine", 17, false);
        add("FinBeforeHeadEnd", "RstBeforeHeadEnd", -2, true);
        add("FinAtHeadEnd", "RstAtHeadEnd", 0, true);
        add("FinAfterOneBodyByte", "RstAfterOneBodyByte", 1, true);
        add("FinMidBody", "RstMidBody", kFileSize / 2, true);
        add("FinBeforeLastByte", "RstBeforeLastByte", kFileSize - 1, true);
    }
    cuts.push_back({"FlipInBody", Kind::Flip, direction, 1000, true, false});
    return cuts;
}

qint64 offsetOf(const Cut& c, qint64 headLength)
{
    return c.afterHead ? headLength + c.offset : c.offset;
}

// A file put on the server by the fixture's user, so that its folder is the user's.
void putOnServer(const ServerFixture& server, const QString& remote, const QByteArray& content)
{
    TempDir local;
    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    adapter.UploadFile(server.host(), server.port(), kTransfer, remote, local.write(u"source"_s, content),
        true, status, error, third);
    ASSERT_EQ(status, 0) << error.toStdString();
}

class HttpDownloadCutTest : public ::testing::TestWithParam<Cut> { };

TEST_P(HttpDownloadCutTest, SucceedsOnlyWithTheWholeFileAndLeavesNothingElse)
{
    const Cut& c = GetParam();
    QuickTransferLimits quick;
    ServerFixture server;
    const QByteArray content = noiseBytes(kFileSize);
    const QString remote = u"exports/cut/Export.zip"_s;
    putOnServer(server, remote, content);

    FaultProxy proxy(server.port());
    ASSERT_TRUE(proxy.running());
    const ScopedHttpCredentials viaProxy(server.host(), proxy.port(), server.token());
    TempDir local;
    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    adapter.DownloadFile(server.host(), proxy.port(), kTransfer, remote, local.file(u"clean.zip"_s), true,
        status, error, third);
    ASSERT_EQ(status, 0) << error.toStdString();
    const qint64 head = proxy.carried(Direction::Downstream) - kFileSize;
    ASSERT_GT(head, 17);
    QFile::remove(local.file(u"clean.zip"_s));

    proxy.setFault({c.kind, c.direction, offsetOf(c, head)});
    const QString target = local.file(u"Export.zip"_s);
    // A new adapter, so the transfer runs on a new connection that the fault applies to.
    HttpAdapter faulted;
    faulted.DownloadFile(server.host(), proxy.port(), kTransfer, remote, target, true, status, error, third);

    EXPECT_EQ(proxy.faultsApplied(), 1);
    if (status == 0) {
        EXPECT_TRUE(c.mayArriveWhole) << "reported success although the line was cut";
        EXPECT_TRUE(readAll(target) == content);
    } else {
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(filesIn(local.path()), QStringList()) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Downstream, HttpDownloadCutTest,
    ::testing::ValuesIn(httpCuts(Direction::Downstream)),
    [](const auto& p) { return std::string(p.param.name); });

// A large download is hashed on a thread of its own: a byte flipped far into it, or in
// its last block, is still caught, and a clean one still arrives whole.
TEST(HttpLargeDownloadTest, IsCheckedToItsLastByte)
{
    ServerFixture server;
    const qint64 size = 9 * 1024 * 1024 + 3;
    const QByteArray content = noiseBytes(size, 7);
    const QString remote = u"exports/large/Export.zip"_s;
    putOnServer(server, remote, content);
    TempDir local;
    for (const qint64 flipAt : {qint64(-1), qint64(6) << 20, size - 1}) {
        FaultProxy proxy(server.port());
        ASSERT_TRUE(proxy.running());
        const ScopedHttpCredentials viaProxy(server.host(), proxy.port(), server.token());
        if (flipAt >= 0) {
            // Learn the head's length from a clean run first, so the flip lands in the body.
            HttpAdapter clean;
            qint32 status = -1;
            QString error;
            QString third;
            clean.DownloadFile(server.host(), proxy.port(), kTransfer, remote, local.file(u"probe.zip"_s),
                true, status, error, third);
            ASSERT_EQ(status, 0) << error.toStdString();
            QFile::remove(local.file(u"probe.zip"_s));
            const qint64 head = proxy.carried(Direction::Downstream) - size;
            proxy.setFault({Kind::Flip, Direction::Downstream, head + flipAt});
        }
        HttpAdapter adapter;
        qint32 status = -1;
        QString error;
        QString third;
        const QString target = local.file(u"Export.zip"_s);
        adapter.DownloadFile(
            server.host(), proxy.port(), kTransfer, remote, target, true, status, error, third);
        if (flipAt < 0) {
            ASSERT_EQ(status, 0) << error.toStdString();
            EXPECT_TRUE(readAll(target) == content);
            QFile::remove(target);
        } else {
            EXPECT_EQ(proxy.faultsApplied(), 1);
            EXPECT_EQ(status, HttpAdapter::kNotVerified) << error.toStdString();
            EXPECT_TRUE(error.contains(u"SHA-256"_s)) << error.toStdString();
            EXPECT_EQ(filesIn(local.path()), QStringList());
        }
    }
}

class HttpUploadCutTest : public ::testing::TestWithParam<Cut> { };

// The request is cut on its way to the server, or the answer on its way back. A flipped
// byte in the answer damages its head; in the request it damages the stored file.
TEST_P(HttpUploadCutTest, SucceedsOnlyWhenTheServerHoldsTheWholeFile)
{
    const Cut& c = GetParam();
    QuickTransferLimits quick;
    ServerFixture server;
    const QByteArray content = noiseBytes(kFileSize);
    TempDir local;
    const QString source = local.write(u"Package.zip"_s, content);
    FaultProxy proxy(server.port());
    ASSERT_TRUE(proxy.running());
    const ScopedHttpCredentials viaProxy(server.host(), proxy.port(), server.token());
    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    // The clean run's path is as long as the faulted one's, so both heads are alike.
    adapter.UploadFile(server.host(), proxy.port(), kTransfer, u"exports/pre/Package.zip"_s, source, true,
        status, error, third);
    ASSERT_EQ(status, 0) << error.toStdString();
    const qint64 requestHead = proxy.carried(Direction::Upstream) - kFileSize;
    const qint64 answerHead = proxy.carried(Direction::Downstream);

    // Offsets relative to the head point into the body of the request; the answer's body
    // is short, so they are taken from the end of the whole answer there.
    qint64 offset = offsetOf(c, requestHead);
    if (c.direction == Direction::Downstream && c.afterHead)
        offset = std::min(answerHead - 1, std::max<qint64>(answerHead - 20 + c.offset % 19, 18));
    proxy.setFault({c.kind, c.direction, offset});
    const QString remote = u"exports/cut/Package.zip"_s;
    HttpAdapter faulted;
    faulted.UploadFile(server.host(), proxy.port(), kTransfer, remote, source, true, status, error, third);

    EXPECT_EQ(proxy.faultsApplied(), 1);
    const QString stored = server.transferPath(remote);
    const bool whole = QFileInfo::exists(stored) && readAll(stored) == content;
    if (status == 0)
        EXPECT_TRUE(whole) << "reported success for a file the server does not hold whole";
    else
        EXPECT_FALSE(error.isEmpty());
    // Neither a partial nor a damaged upload takes the final name: the server checks the
    // bytes against the digest the client sent after them.
    if (c.kind == Kind::Flip && c.direction == Direction::Upstream) {
        EXPECT_NE(status, 0);
        EXPECT_FALSE(QFileInfo::exists(stored));
    } else {
        EXPECT_TRUE(!QFileInfo::exists(stored) || whole);
    }
    // A cut upload's part file is the server's to remove; it never shows under a name.
    const QStringList left = filesIn(server.transferPath(u"exports/cut"_s));
    for (const QString& name : left)
        EXPECT_TRUE(name == u"Package.zip"_s || name.endsWith(u".vexa-part"_s)) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Request, HttpUploadCutTest, ::testing::ValuesIn(httpCuts(Direction::Upstream)),
    [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(Answer, HttpUploadCutTest,
    ::testing::Values(Cut{"FinAt0", Kind::Fin, Direction::Downstream, 0, false, false},
        Cut{"FinAfterStatusLine", Kind::Fin, Direction::Downstream, 17, false, false},
        Cut{"RstAfterStatusLine", Kind::Rst, Direction::Downstream, 17, false, false},
        Cut{"FinInBody", Kind::Fin, Direction::Downstream, 3, true, false},
        Cut{"FlipInAnswerHead", Kind::Flip, Direction::Downstream, 60, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

class PostInfoCutTest : public ::testing::TestWithParam<Cut> { };

// A service answer cut anywhere is no answer: never an empty or shortened success.
TEST_P(PostInfoCutTest, GivesTheWholeAnswerOrNone)
{
    const Cut& c = GetParam();
    QuickTransferLimits quick;
    TrellisServerFixture server;
    clsCommToTrellisNet trellis;
    const QString request
        = trellis.BuildLoginRequest(QString::fromUtf8(kBen.name), QString::fromUtf8(kBen.password));
    FaultProxy proxy(server.port());
    ASSERT_TRUE(proxy.running());
    HttpAdapter adapter;
    qint32 number = 0;
    QString text;
    const QString whole = adapter.PostInfo(
        server.host(), proxy.port(), clsCommToTrellisNet::ServicePath, request, number, text);
    ASSERT_EQ(number, 0) << text.toStdString();
    ASSERT_TRUE(whole.contains(u"ExportPath"_s));
    const qint64 answerLength = proxy.carried(Direction::Downstream);
    const qint64 bodyLength = whole.toUtf8().size();

    qint64 offset = c.offset;
    if (c.afterHead)
        offset = answerLength - bodyLength + std::min(c.offset, bodyLength - 1);
    proxy.setFault({c.kind, c.direction, offset});
    HttpAdapter faulted;
    const QString answer = faulted.PostInfo(
        server.host(), proxy.port(), clsCommToTrellisNet::ServicePath, request, number, text);

    EXPECT_EQ(proxy.faultsApplied(), 1);
    if (number == 0)
        EXPECT_EQ(answer, whole);
    else
        EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answer, PostInfoCutTest,
    ::testing::Values(Cut{"FinAt0", Kind::Fin, Direction::Downstream, 0, false, false},
        Cut{"FinAfterStatusLine", Kind::Fin, Direction::Downstream, 17, false, false},
        Cut{"RstAfterStatusLine", Kind::Rst, Direction::Downstream, 17, false, false},
        Cut{"FinAtBodyStart", Kind::Fin, Direction::Downstream, 0, true, false},
        Cut{"FinMidBody", Kind::Fin, Direction::Downstream, 40, true, false},
        Cut{"RstMidBody", Kind::Rst, Direction::Downstream, 40, true, false},
        Cut{"FinInRequest", Kind::Fin, Direction::Upstream, 60, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The FTP upload's data connection cut at offsets of the file; with a server that offers a
// hash command, a flipped byte too.
struct FtpCut {
    const char* name;
    Kind kind;
    qint64 offset;
    QStringList hashCommands;
};

void PrintTo(const FtpCut& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<FtpCut> ftpCuts()
{
    std::vector<FtpCut> cuts;
    for (const Kind kind : {Kind::Fin, Kind::Rst}) {
        const bool fin = kind == Kind::Fin;
        cuts.push_back({fin ? "FinAt0" : "RstAt0", kind, 0, {}});
        cuts.push_back({fin ? "FinAt1000" : "RstAt1000", kind, 1000, {}});
        cuts.push_back({fin ? "FinAtHalf" : "RstAtHalf", kind, kFileSize / 2, {}});
        cuts.push_back({fin ? "FinBeforeLastByte" : "RstBeforeLastByte", kind, kFileSize - 1, {}});
    }
    cuts.push_back({"FlipWithHash", Kind::Flip, 1000, {u"HASH"_s}});
    cuts.push_back({"FlipWithXsha256", Kind::Flip, kFileSize - 1, {u"XSHA256"_s}});
    return cuts;
}

class FtpUploadCutTest : public ::testing::TestWithParam<FtpCut> { };

TEST_P(FtpUploadCutTest, RenamesOnlyAWholeUploadAndRemovesTheRest)
{
    const FtpCut& c = GetParam();
    QuickTransferLimits quick;
    FtpFixture server({FtpAccount(u"alice"_s, u"pw"_s)}, false, c.hashCommands);
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    QDir().mkpath(server.root() + u"/in"_s);
    FaultProxy proxy(server.port(), true);
    ASSERT_TRUE(proxy.running());
    proxy.setFault({c.kind, Direction::Upstream, c.offset, FaultProxy::Target::Data});
    TempDir local;
    const QByteArray content = noiseBytes(kFileSize);
    const QString archive = local.write(u"Package.zip"_s, content);

    FtpClient ftp;
    int errors = 0;
    ftp.OnError = [&] { ++errors; };
    ftp.Connect(proxy.host(), u"alice"_s, u"pw"_s, 1, local.file(u"FtpErrors.xml"_s));
    ASSERT_EQ(errors, 0) << ftp.lastError().toStdString();
    ftp.PutFile(archive, u"in"_s);

    EXPECT_EQ(proxy.faultsApplied(), 1);
    const QStringList left = filesIn(server.root() + u"/in"_s);
    if (errors == 0) {
        EXPECT_EQ(left, QStringList{u"Package.zip"_s});
        EXPECT_TRUE(readAll(server.root() + u"/in/Package.zip"_s) == content);
    } else {
        EXPECT_EQ(errors, 1);
        EXPECT_FALSE(ftp.lastError().isEmpty());
        EXPECT_EQ(left, QStringList()) << ftp.lastError().toStdString();
    }
    // Only a flip that no hash reveals could pass unseen; every case here must fail.
    EXPECT_EQ(errors, 1);
}

INSTANTIATE_TEST_SUITE_P(DataConnection, FtpUploadCutTest, ::testing::ValuesIn(ftpCuts()),
    [](const auto& p) { return std::string(p.param.name); });

// A full disk at the server: its own reply reaches the user, with the error file's text
// for that code.
TEST(FtpUploadFaultTest, AFullDiskIsToldWithTheServersReplyAndLeavesNoFile)
{
    QuickTransferLimits quick;
    FtpAccount account(u"alice"_s, u"pw"_s);
    account.quota = 100000;
    FtpFixture server({account});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    QDir().mkpath(server.root() + u"/in"_s);
    TempDir local;
    const QString errors = local.write(u"FtpErrors.xml"_s,
        "<FTP_ERRORS><ERROR code=\"451\">The partner's FTP disk is full.</ERROR></FTP_ERRORS>");
    for (const qint64 size : {qint64(150000), qint64(4 * 1024 * 1024)}) {
        const QString archive = local.write(u"Package.zip"_s, noiseBytes(size));
        for (const bool withTexts : {false, true}) {
            FtpClient ftp;
            int failures = 0;
            ftp.OnError = [&] { ++failures; };
            ftp.Connect(
                server.host(), u"alice"_s, u"pw"_s, 1, withTexts ? errors : local.file(u"none.xml"_s));
            ftp.PutFile(archive, u"in"_s);
            EXPECT_EQ(failures, 1);
            const QString text = ftp.lastError();
            EXPECT_TRUE(text.contains(u"(451 Failure writing to local file.)"_s))
                << size << text.toStdString();
            EXPECT_EQ(text.startsWith(u"The partner's FTP disk is full."_s), withTexts) << text.toStdString();
            EXPECT_FALSE(text.contains(u"broke off"_s)) << text.toStdString();
            EXPECT_EQ(filesIn(server.root() + u"/in"_s), QStringList());
        }
    }
}

// A peer that lets two bytes a second through, or none, is given up on after the
// low-speed time, with a message saying so, and leaves nothing behind.
TEST(TransferStallTest, AnFtpUploadToATricklingPeerIsGivenUpOnWithAMessage)
{
    QuickTransferLimits quick;
    TempDir local;
    // More than the socket buffers on the way hold, so the sender itself is held up.
    const QString archive = local.write(u"Package.zip"_s, noiseBytes(24 * 1024 * 1024));
    FtpFixture server({FtpAccount(u"alice"_s, u"pw"_s)});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    FaultProxy proxy(server.port(), true);
    proxy.setFault({Kind::Trickle, Direction::Upstream, 1000, FaultProxy::Target::Data, 2});
    FtpClient ftp;
    int failures = 0;
    ftp.OnError = [&] { ++failures; };
    QElapsedTimer clock;
    clock.start();
    ftp.Connect(proxy.host(), u"alice"_s, u"pw"_s, 1, {});
    ftp.PutFile(archive, QString());
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(ftp.lastError().contains(u"moved fewer than 1 KiB a second for 2 seconds"_s))
        << ftp.lastError().toStdString();
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(filesIn(server.root()), QStringList());
}

TEST(TransferStallTest, AnHttpDownloadFromATricklingOrStalledPeerIsGivenUpOnWithAMessage)
{
    QuickTransferLimits quick;
    ServerFixture server;
    putOnServer(server, u"exports/stall/Export.zip"_s, noiseBytes(kFileSize));
    TempDir local;
    for (const Kind kind : {Kind::Trickle, Kind::Stall}) {
        FaultProxy proxy(server.port());
        const ScopedHttpCredentials viaProxy(server.host(), proxy.port(), server.token());
        proxy.setFault({kind, Direction::Downstream, 2000, FaultProxy::Target::Any, 2});
        HttpAdapter adapter;
        qint32 status = 0;
        QString error;
        QString third;
        QElapsedTimer clock;
        clock.start();
        adapter.DownloadFile(server.host(), proxy.port(), kTransfer, u"exports/stall/Export.zip"_s,
            local.file(u"Export.zip"_s), true, status, error, third);
        EXPECT_NE(status, 0);
        EXPECT_TRUE(error.contains(u"moved fewer than 1 KiB a second for 2 seconds"_s))
            << error.toStdString();
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(filesIn(local.path()), QStringList());
    }
}

// The control connection cut while the upload runs or is checked: the server's answers
// are lost, so the upload cannot count as done, and its name never holds a partial file.
// (The part file may stay when the cut also takes the connection that would delete it; the
// next delivery of the name replaces it.)
class FtpControlCutTest : public ::testing::TestWithParam<std::pair<const char*, double>> { };

TEST_P(FtpControlCutTest, NeverReportsSuccessOrAPartialFileUnderTheName)
{
    QuickTransferLimits quick;
    FtpFixture server({FtpAccount(u"alice"_s, u"pw"_s)});
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    QDir().mkpath(server.root() + u"/in"_s);
    QDir().mkpath(server.root() + u"/clean"_s);
    FaultProxy proxy(server.port(), true);
    TempDir local;
    const QByteArray content = noiseBytes(kFileSize);
    const QString archive = local.write(u"Package.zip"_s, content);
    {
        FtpClient clean;
        clean.Connect(proxy.host(), u"alice"_s, u"pw"_s, 1, {});
        clean.PutFile(archive, u"clean"_s);
        ASSERT_TRUE(clean.lastError().isEmpty()) << clean.lastError().toStdString();
    }
    const qint64 answers = proxy.carried(Direction::Downstream);
    const auto [name, share] = GetParam();
    proxy.setFault({Kind::Rst, Direction::Downstream, static_cast<qint64>(answers * share),
        FaultProxy::Target::Control});

    FtpClient ftp;
    int failures = 0;
    ftp.OnError = [&] { ++failures; };
    ftp.Connect(proxy.host(), u"alice"_s, u"pw"_s, 1, {});
    if (failures == 0)
        ftp.PutFile(archive, u"in"_s);

    EXPECT_GE(proxy.faultsApplied(), 1);
    EXPECT_GE(failures, 1) << name;
    EXPECT_FALSE(QFileInfo::exists(server.root() + u"/in/Package.zip"_s));
    for (const QString& left : filesIn(server.root() + u"/in"_s))
        EXPECT_EQ(left, FtpClient::partNameFor(u"Package.zip"_s));
}

INSTANTIATE_TEST_SUITE_P(Control, FtpControlCutTest,
    ::testing::Values(std::make_pair("AtTheGreeting", 0.02), std::make_pair("DuringTheLogin", 0.25),
        std::make_pair("AroundTheTransfer", 0.6), std::make_pair("WhileChecking", 0.75)),
    [](const auto& p) { return std::string(p.param.first); });

} // namespace
