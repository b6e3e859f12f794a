#include "components/transfer/SftpClient.h"
#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "components/transfer/FtpClient.h"
#include "components/transfer/TransferLimits.h"
#include "support/FaultProxy.h"
#include "support/SftpFixture.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// The FTP component as the program gets it, with its error event counted. It is declared
// after the server, so its connection closes before the server's user goes.
struct Client {
    Client()
        : ftp(CreateObject<DornFtpClient::VelmFtp>(classname::FtpClient))
    {
        // The handler keeps a pointer to this object, so a Client must stay where it was created;
        // after a move the count would go to the old object.
        ftp->OnError = [this] { ++errors; };
    }
    std::unique_ptr<DornFtpClient::VelmFtp> ftp;
    int errors = 0;
};

// "sftp://127.0.0.1:PORT", as the location's host reaches the component.
QString hostOf(const SftpFixture& server)
{
    QString url = server.url();
    // Removes exactly one character without looking at it, so url() has to end with a single one
    // after the port.
    url.chop(1);
    return url;
}

// A macro because GTEST_SKIP returns from the function it stands in. In a helper function it would
// leave only the helper, and the test would go on without a server.
#define SKIP_UNLESS_RUNNING(server)                                                                          \
    if (!(server).running())                                                                                 \
    GTEST_SKIP() << "SFTP server fixture not started: " << (server).error().toStdString()

} // namespace

class SftpClientTest : public ::testing::Test {
protected:
    // known_hosts for the test, with the given lines; VEXA_KNOWN_HOSTS names it.
    void knownHosts(const QStringList& lines)
    {
        // The file is written before the variable is set, and a second call replaces both. The
        // closing line break ends the last entry, as in a file written by ssh.
        m_knownHosts.emplace(
            "VEXA_KNOWN_HOSTS", local.write(u"known_hosts"_s, (lines.join(u'\n') + u'\n').toUtf8()));
    }

    TempDir local;
    // An agent of the user running the tests must not log in for them.
    ScopedEnv noAgent{"SSH_AUTH_SOCK", std::nullopt};
    // Stays empty until a test chooses a known_hosts file. Being declared after the folder, it is
    // destroyed first, so the variable stops naming the file before the folder goes.
    std::optional<ScopedEnv> m_knownHosts;
};

TEST_F(SftpClientTest, UploadsTheWholeFileUnderItsOwnNameReplacingAnOldOne)
{
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    // The real entry comes last, behind a comment and another host with a different key, so the
    // lookup has to pass over both. section(' ', 1) drops the host field of a line and keeps the
    // key type and the key.
    knownHosts({u"# another host"_s, u"[127.0.0.1]:1 "_s + server.strangerKnownHostsLine().section(u' ', 1),
        server.knownHostsLine()});
    // Host names hashed as ssh does with HashKnownHosts.
    ASSERT_EQ(QProcess::execute(
                  u"/usr/bin/ssh-keygen"_s, {u"-q"_s, u"-H"_s, u"-f"_s, local.file(u"known_hosts"_s)}),
        0);
    // Makes sure that the hashing took place; with a readable address left in the file, the lookup
    // of hashed names would go untested.
    ASSERT_FALSE(readAll(local.file(u"known_hosts"_s)).contains("127.0.0.1"));
    QFile old(server.dropFolder() + u"/Drive Unit.zip"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer package from yesterday's delivery");
    old.close();
    // 3145745 bytes: the odd 17 keeps the size from being a multiple of any block size that is a
    // power of two, so the last block is a partial one.
    const QByteArray content = noiseBytes(3 * 1024 * 1024 + 17, 1);
    const QString archive = local.write(u"Drive Unit.zip"_s, content);

    Client client;
    qint64 reported = 0;
    client.ftp->onProgress = [&](qint64 done, qint64) { reported = done; };
    client.ftp->Connect(hostOf(server), server.user(), server.password(), 1, {});
    // Checked before the upload so that a failed log-in shows its own message and not that of the
    // PutFile after it.
    EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    client.ftp->PutFile(archive, u"drop"_s);

    EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    // The exact list also proves that no temporary file is left beside the archive.
    EXPECT_EQ(filesIn(server.dropFolder()), QStringList{u"Drive Unit.zip"_s});
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of content on a
    // mismatch.
    EXPECT_TRUE(readAll(server.dropFolder() + u"/Drive Unit.zip"_s) == content);
    EXPECT_EQ(reported, content.size());
}

TEST_F(SftpClientTest, LogsInWithTheUsersKeyFileWhenTheLocationHasNoPassword)
{
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    knownHosts({server.knownHostsLine()});
    const QString key = local.file(u"id_ed25519"_s);
    ASSERT_TRUE(SftpFixture::makeKey(key));
    const QString archive = local.write(u"Keyed.zip"_s, noiseBytes(70000, 5));

    {
        // A key the server does not know is refused like a wrong password.
        ScopedEnv keyFile("VEXA_SSH_KEY", key);
        // The inner block ends this connection and its key setting before the second attempt
        // starts.
        Client client;
        // The empty password is what selects the log-in by agent or key file.
        client.ftp->Connect(hostOf(server), server.user(), {}, 1, {});
        EXPECT_EQ(client.errors, 1);
        EXPECT_EQ(client.ftp->lastError(),
            u"The SFTP server 127.0.0.1:%1 did not accept the user name \"%2\" with the user's SSH agent or key file."_s
                .arg(server.port())
                .arg(server.user()));
    }
    // The second attempt uses the same server, user and key, so this authorization is what turns
    // the refusal into a success.
    ASSERT_TRUE(server.authorizeKey(key + u".pub"_s));
    ScopedEnv keyFile("VEXA_SSH_KEY", key);
    Client client;
    client.ftp->Connect(hostOf(server), server.user(), {}, 1, {});
    client.ftp->PutFile(archive, u"drop"_s);
    EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    EXPECT_TRUE(readAll(server.dropFolder() + u"/Keyed.zip"_s) == readAll(archive));
}

TEST_F(SftpClientTest, LogsInWithAKeyOfTheUsersAgent)
{
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    knownHosts({server.knownHostsLine()});
    const QString key = local.file(u"agent_key"_s);
    ASSERT_TRUE(SftpFixture::makeKey(key));
    // Has to come before the renaming below, which takes the .pub file away from this path.
    ASSERT_TRUE(server.authorizeKey(key + u".pub"_s));
    // No key file anywhere: only the agent holds the key.
    ASSERT_TRUE(QFile::rename(key + u".pub"_s, key + u".public"_s));
    const QString socket = local.file(u"agent.sock"_s);
    QProcess agent;
    // -D keeps the agent in the foreground, so QProcess holds the agent itself and can end it; -a
    // puts its socket at a path the test knows.
    agent.start(u"/usr/bin/ssh-agent"_s, {u"-D"_s, u"-a"_s, socket});
    ASSERT_TRUE(agent.waitForStarted(5000));
    // A started process need not have its socket yet. The loop waits for it for up to 100 times 20
    // ms, about two seconds.
    for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
        QThread::msleep(20);
    ScopedEnv agentSocket("SSH_AUTH_SOCK", socket);
    // An empty home keeps default keys of the user running the tests from logging in instead of
    // the agent.
    ScopedEnv home("HOME", local.mkdir(u"home"_s));
    ScopedEnv noKeyFile("VEXA_SSH_KEY", std::nullopt);
    QProcess add;
    // ssh-add finds the agent through SSH_AUTH_SOCK, so it can start only after that variable has
    // been set above.
    add.start(u"/usr/bin/ssh-add"_s, {u"-q"_s, key});
    ASSERT_TRUE(add.waitForFinished(10000) && add.exitCode() == 0)
        << add.readAllStandardError().toStdString();
    // The agent has its own copy by now. Without the file, a successful log-in can only come from
    // the agent.
    ASSERT_TRUE(QFile::remove(key));

    const QString archive = local.write(u"Agent.zip"_s, noiseBytes(50000, 6));
    {
        // The block closes the connection while the agent is still running.
        Client client;
        client.ftp->Connect(hostOf(server), server.user(), {}, 1, {});
        // "~" is the account's home, here the chroot's root.
        client.ftp->PutFile(archive, u"~/drop"_s);
        EXPECT_EQ(client.errors, 0) << client.ftp->lastError().toStdString();
    }
    EXPECT_TRUE(readAll(server.dropFolder() + u"/Agent.zip"_s) == readAll(archive));
    agent.terminate();
    agent.waitForFinished(3000);
}

TEST_F(SftpClientTest, FingerprintIsTheOneSshKeygenShows)
{
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    const QString line = server.knownHostsLine();
    // A known_hosts line holds host, key type and key, separated by blanks. Field 2, counted from
    // 0, is the key in Base64, and the fingerprint is taken over its decoded bytes.
    const QByteArray blob = QByteArray::fromBase64(line.section(u' ', 2, 2).toLatin1());
    EXPECT_EQ(SftpClient::fingerprintOf(blob), server.fingerprint());
}

// What known_hosts says about the server before the client connects. Changed gives the host a
// stranger's key, and OtherType gives it a key of another algorithm.
enum class Known { Right, Empty, Missing, Changed, OtherType };

struct SftpFailureCase {
    const char* name;
    Known known;
    bool rightPassword;
    QString folder;
    // lastError() starts with this; %1 is "127.0.0.1:PORT", %2 the fingerprint, %3 the
    // known_hosts file, %4 the user.
    QString expected;
    // True when Connect itself must report the error; otherwise the log-in has to succeed and
    // PutFile fails.
    bool failsInConnect;
    // The key was refused before the log-in: the server never learnt the user's name.
    bool refusedBeforeLogin;

    friend void PrintTo(const SftpFailureCase& c, std::ostream* os) { *os << c.name; }
};

class SftpFailureTest : public SftpClientTest, public ::testing::WithParamInterface<SftpFailureCase> { };

TEST_P(SftpFailureTest, RaisesOnErrorWithTheReasonAndStoresNothing)
{
    const SftpFailureCase& c = GetParam();
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    switch (c.known) {
    case Known::Right:
        knownHosts({server.knownHostsLine()});
        break;
    case Known::Empty:
        knownHosts({u"# no hosts yet"_s});
        break;
    case Known::Missing:
        // Set directly, since knownHosts() would create the file. The path lies in a folder that
        // is not created, and the message must still name it.
        m_knownHosts.emplace("VEXA_KNOWN_HOSTS", local.file(u"absent/known_hosts"_s));
        break;
    case Known::Changed:
        knownHosts({server.strangerKnownHostsLine()});
        break;
    case Known::OtherType: {
        const QString key = local.file(u"rsa_key"_s);
        QString output;
        ASSERT_TRUE(QProcess::execute(u"/usr/bin/ssh-keygen"_s,
                        {u"-q"_s, u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-N"_s, u""_s, u"-f"_s, key})
            == 0);
        knownHosts({u"[127.0.0.1]:%1 "_s.arg(server.port())
            + QString::fromLatin1(readAll(key + u".pub"_s)).trimmed()});
        break;
    }
    }
    // Read after the switch because the answer depends on the variable set there.
    const QString knownHostsFile = SftpClient::knownHostsFile();
    const QString archive = local.write(u"P1.zip"_s, noiseBytes(4096, 2));
    const QString password = c.rightPassword ? server.password() : u"wrong-pass"_s;

    {
        Client client;
        client.ftp->Connect(hostOf(server), server.user(), password, 1, {});
        EXPECT_EQ(client.errors, c.failsInConnect ? 1 : 0) << client.ftp->lastError().toStdString();
        // Called even when Connect has failed, as a caller that ignores the event would do. It
        // must store nothing, and the last error must still begin with the original reason. It may
        // raise a further event, so the count below is only a minimum.
        client.ftp->PutFile(archive, c.folder);
        EXPECT_GE(client.errors, 1);

        const QString error = client.ftp->lastError();
        QString expected = c.expected;
        // replace() fills each marker by its own number. Chained arg() calls fill the lowest one
        // left, so in the WrongPassword text, which has only %1 and %4, the second value, the
        // fingerprint, would land in %4.
        expected.replace(u"%1"_s, u"127.0.0.1:%1"_s.arg(server.port()))
            .replace(u"%2"_s, server.fingerprint())
            .replace(u"%3"_s, knownHostsFile)
            .replace(u"%4"_s, server.user());
        EXPECT_TRUE(error.startsWith(expected))
            << error.toStdString() << "\nexpected: " << expected.toStdString();
        EXPECT_FALSE(error.contains(password)) << "the password must never show";
    }
    EXPECT_TRUE(filesIn(server.dropFolder()).isEmpty());
    // The user name is sent only after the host key has been accepted, so its absence from the
    // server's log shows that the client stopped in time. A wrong password is refused later, when
    // the name is already known there.
    if (c.refusedBeforeLogin) {
        EXPECT_FALSE(server.log().contains(server.user())) << server.log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SftpFailureTest,
    ::testing::Values(
        SftpFailureCase{"WrongPassword", Known::Right, false, u"drop"_s,
            u"The SFTP server %1 did not accept the user name \"%4\" or its password."_s, true, false},
        SftpFailureCase{"UnknownHostKey", Known::Empty, true, u"drop"_s,
            u"The SFTP server %1 is not known: its ED25519 key %2 is not in %3. Nothing was sent."_s, true,
            true},
        SftpFailureCase{"NoKnownHostsFile", Known::Missing, true, u"drop"_s,
            u"The SFTP server %1 is not known: its ED25519 key %2 is not in %3. Nothing was sent."_s, true,
            true},
        SftpFailureCase{"ChangedHostKey", Known::Changed, true, u"drop"_s,
            u"The host key of the SFTP server %1 has changed: the server now shows the ED25519 key %2, which is not the key %3 holds for it. Nothing was sent."_s,
            true, true},
        // known_hosts holds an RSA key for the host, which now shows an ED25519 one.
        SftpFailureCase{"HostKeyOfAnotherType", Known::OtherType, true, u"drop"_s,
            u"The host key of the SFTP server %1 has changed: the server now shows the ED25519 key %2, which is not the key %3 holds for it. Nothing was sent."_s,
            true, true},
        SftpFailureCase{"MissingFolder", Known::Right, true, u"drop/nowhere"_s,
            u"The folder \"drop/nowhere\" on the SFTP server %1 cannot be opened. (Upload failed: No such file or directory"_s,
            false, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The chroot is a 256 KiB tmpfs: the upload fails part-way, as on a full disk.
TEST_F(SftpClientTest, FullDiskFailsTheUploadAndKeepsTheOldArchiveWhole)
{
    // 262144 bytes hold the old archive of 20 KiB, but not the new one of 2 MiB, which is eight
    // times the size of the whole disk.
    SftpFixture server(256 * 1024);
    SKIP_UNLESS_RUNNING(server);
    knownHosts({server.knownHostsLine()});
    const QByteArray previous = noiseBytes(20 * 1024, 3);
    QFile old(server.dropFolder() + u"/Pkg.zip"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(previous);
    old.close();
    const QString archive = local.write(u"Pkg.zip"_s, noiseBytes(2 * 1024 * 1024, 4));

    {
        Client client;
        client.ftp->Connect(hostOf(server), server.user(), server.password(), 1, {});
        client.ftp->PutFile(archive, u"drop"_s);
        // Exactly one event: the log-in succeeds and only the upload fails.
        EXPECT_EQ(client.errors, 1);
        EXPECT_TRUE(client.ftp->lastError().startsWith(
            u"The SFTP server 127.0.0.1:%1 did not store \"Pkg.zip\""_s.arg(server.port())))
            << client.ftp->lastError().toStdString();
    }
    EXPECT_EQ(filesIn(server.dropFolder()), QStringList{u"Pkg.zip"_s});
    // The old bytes must be unchanged, so the new content may not be written over the old archive
    // before it has arrived complete.
    EXPECT_TRUE(readAll(server.dropFolder() + u"/Pkg.zip"_s) == previous);
}

namespace {

using Kind = FaultProxy::Kind;
using Direction = FaultProxy::Direction;

// The cuts in the middle of the upload are derived from this size, so they move with it.
constexpr qint64 kCutFileSize = 1024 * 1024;

struct SftpCut {
    const char* name;
    Kind kind;
    Direction direction;
    // Counted in bytes passing the proxy in the given direction, with the key exchange and the
    // log-in included.
    qint64 offset;
};

void PrintTo(const SftpCut& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

class SftpCutTest : public SftpClientTest, public ::testing::WithParamInterface<SftpCut> { };

// The SSH connection cut or damaged in the key exchange, the log-in, the middle of the
// upload or the commands after it: never a success without the whole file, never anything
// left under the real name or as a part file.
TEST_P(SftpCutTest, SucceedsOnlyWithTheWholeFileAndLeavesNothingElse)
{
    const SftpCut& c = GetParam();
    QuickTransferLimits quick;
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    FaultProxy proxy(server.port());
    ASSERT_TRUE(proxy.running());
    // The client sees the server at the proxy's port.
    knownHosts({u"[127.0.0.1]:%1 "_s.arg(proxy.port()) + server.knownHostsLine().section(u' ', 1)});
    // Set before the client connects, since the fault at offset 0 has to strike at the very start.
    proxy.setFault({c.kind, c.direction, c.offset, FaultProxy::Target::Any, 2});
    const QByteArray content = noiseBytes(kCutFileSize, 7);
    const QString archive = local.write(u"Package.zip"_s, content);

    {
        Client client;
        client.ftp->Connect(u"sftp://"_s + proxy.host(), server.user(), server.password(), 1, {});
        client.ftp->PutFile(archive, u"drop"_s);
        // Without this check a fault that never struck would look like a result of the client.
        EXPECT_GE(proxy.faultsApplied(), 1);
        const QStringList left = filesIn(server.dropFolder());
        // Whatever the outcome, it must agree with the folder: no error means the whole file, an
        // error means an empty folder. The last check then demands an error for the cuts listed
        // below.
        if (client.errors == 0) {
            EXPECT_EQ(left, QStringList{u"Package.zip"_s});
            EXPECT_TRUE(readAll(server.dropFolder() + u"/Package.zip"_s) == content);
        } else {
            EXPECT_FALSE(client.ftp->lastError().isEmpty());
            EXPECT_EQ(left, QStringList()) << client.ftp->lastError().toStdString();
        }
        EXPECT_GE(client.errors, 1) << "every cut falls before the upload is done";
    }
}

// kCutFileSize / 2 is 524288 bytes sent by the client. Part of that is key exchange and log-in, so
// less than half of the file has passed when the fault strikes.
INSTANTIATE_TEST_SUITE_P(Connection, SftpCutTest,
    ::testing::Values(SftpCut{"FinAt0", Kind::Fin, Direction::Upstream, 0},
        SftpCut{"RstInKeyExchange", Kind::Rst, Direction::Upstream, 1000},
        SftpCut{"FinMidUpload", Kind::Fin, Direction::Upstream, kCutFileSize / 2},
        SftpCut{"RstMidUpload", Kind::Rst, Direction::Upstream, kCutFileSize / 2},
        SftpCut{"FlipMidUpload", Kind::Flip, Direction::Upstream, kCutFileSize / 2},
        // The key exchange and the log-in take less than 3 KB of the server's answers; the
        // acknowledgements of the upload follow.
        SftpCut{"AnswersFinMidUpload", Kind::Fin, Direction::Downstream, 3000},
        SftpCut{"AnswersRstMidUpload", Kind::Rst, Direction::Downstream, 5000},
        SftpCut{"StallMidUpload", Kind::Stall, Direction::Upstream, kCutFileSize / 2},
        SftpCut{"TrickleMidUpload", Kind::Trickle, Direction::Upstream, kCutFileSize / 2}),
    [](const auto& p) { return std::string(p.param.name); });

namespace {

// The server's line with its host pattern hashed as ssh-keygen -H writes it.
QByteArray hashedLine(const SftpFixture& server)
{
    const QByteArray salt = QByteArray("twenty bytes of salt").left(20);
    const QByteArray name = u"[127.0.0.1]:%1"_s.arg(server.port()).toUtf8();
    const QByteArray hash = QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64() + '|' + hash.toBase64() + ' '
        + server.knownHostsLine().section(u' ', 1).toUtf8();
}

struct KnownHostsCase {
    const char* name;
    // The known_hosts file for the server; returns its path.
    std::function<QString(const SftpFixture&, TempDir&)> file;
    bool delivered;
    // lastError() starts with this; %1 "127.0.0.1:PORT", %2 the fingerprint, %3 the file.
    QString expected;

    friend void PrintTo(const KnownHostsCase& c, std::ostream* os) { *os << c.name; }
};

// A known_hosts file of these lines, each ended by CRLF when crlf.
std::function<QString(const SftpFixture&, TempDir&)> lines(
    std::function<QList<QByteArray>(const SftpFixture&)> make, bool crlf = false)
{
    return [=](const SftpFixture& server, TempDir& dir) {
        QByteArray content;
        for (const QByteArray& line : make(server))
            content += line + (crlf ? "\r\n" : "\n");
        return dir.write(u"known_hosts"_s, content);
    };
}

QByteArray own(const SftpFixture& server)
{
    return server.knownHostsLine().toUtf8();
}

QByteArray keyOf(const SftpFixture& server)
{
    return server.knownHostsLine().section(u' ', 1).toUtf8();
}

const QString kNotKnown
    = u"The SFTP server %1 is not known: its ED25519 key %2 is not in %3. Nothing was sent."_s;

std::vector<KnownHostsCase> knownHostsCases()
{
    return {
        {"Plain", lines([](const SftpFixture& s) { return QList<QByteArray>{own(s)}; }), true, {}},
        {"RevokedWhateverOtherLinesSay", lines([](const SftpFixture& s) {
             return QList<QByteArray>{own(s), "@revoked " + own(s), own(s)};
         }),
            false,
            u"The host key of the SFTP server %1 is marked as revoked in %3. Nothing was sent. (ED25519 %2)"_s},
        {"RevokedUnderAHashedName", lines([](const SftpFixture& s) {
             return QList<QByteArray>{"@revoked " + hashedLine(s), own(s)};
         }),
            false,
            u"The host key of the SFTP server %1 is marked as revoked in %3. Nothing was sent. (ED25519 %2)"_s},
        {"BadLinesThenTheKey", lines([](const SftpFixture& s) {
             return QList<QByteArray>{
                 "[127.0.0.1]:" + QByteArray::number(s.port()) + " ssh-ed25519 AAAAC3NzaC1lZDI1",
                 "|1|bm90IHNhbHQ=|bm90IGhhc2g= " + keyOf(s), QByteArray("\x01\x02\xfe\xff binary", 12),
                 "@unknown-marker " + own(s), own(s)};
         }),
            true, {}},
        {"BadLinesThenAnotherKey", lines([](const SftpFixture& s) {
             return QList<QByteArray>{"[127.0.0.1]:" + QByteArray::number(s.port()) + " ssh-ed25519 AAAA!!",
                 "# a comment", s.strangerKnownHostsLine().toUtf8()};
         }),
            false,
            u"The host key of the SFTP server %1 has changed: the server now shows the ED25519 key %2, which "
            u"is "
            "not the key %3 holds for it. Nothing was sent. These lines of %3 cannot be read and were skipped: 1."_s},
        // Without a comment after the key, the CR would end up in the key itself.
        {"CrlfLineEnds",
            lines(
                [](const SftpFixture& s) {
                    return QList<QByteArray>{"# from a Windows host", own(s).split(' ').mid(0, 3).join(' ')};
                },
                true),
            true, {}},
        {"Hashed", lines([](const SftpFixture& s) { return QList<QByteArray>{hashedLine(s)}; }), true, {}},
        {"Wildcard", lines([](const SftpFixture& s) {
             return QList<QByteArray>{
                 "other.example,[127.0.0.?]:" + QByteArray::number(s.port()) + ' ' + keyOf(s)};
         }),
            true, {}},
        {"NegatedForThisServer", lines([](const SftpFixture& s) {
             return QList<QByteArray>{"*,![127.0.0.1]:" + QByteArray::number(s.port()) + ' ' + keyOf(s)};
         }),
            false, kNotKnown},
        {"OnlyForAnotherPort", lines([](const SftpFixture& s) {
             return QList<QByteArray>{"127.0.0.1 " + keyOf(s), "[127.0.0.1]:1 " + keyOf(s)};
         }),
            false, kNotKnown},
        {"NotARegularFile", [](const SftpFixture&, TempDir&) { return u"/dev/zero"_s; }, false,
            u"The known_hosts file %3 cannot be used, so no SFTP server can be checked. (it is not a regular "
            "file)"_s},
        {"LargerThan64MiB",
            [](const SftpFixture& s, TempDir& dir) {
                const QString path = dir.write(u"known_hosts"_s, own(s) + '\n');
                QFile file(path);
                if (file.open(QIODevice::ReadWrite))
                    file.resize((qint64(64) << 20) + 1);
                return path;
            },
            false,
            u"The known_hosts file %3 cannot be used, so no SFTP server can be checked. (it is larger than "
            u"64 "
            "MiB)"_s},
    };
}

} // namespace

class SftpKnownHostsTest : public SftpClientTest, public ::testing::WithParamInterface<KnownHostsCase> { };

TEST_P(SftpKnownHostsTest, AcceptsOrRefusesTheKeyAsOpenSshDoes)
{
    const KnownHostsCase& c = GetParam();
    SftpFixture server;
    SKIP_UNLESS_RUNNING(server);
    const QString file = c.file(server, local);
    m_knownHosts.emplace("VEXA_KNOWN_HOSTS", file);
    const QByteArray content = noiseBytes(64 * 1024 + 5, 3);
    const QString archive = local.write(u"Keys.zip"_s, content);

    {
        Client client;
        client.ftp->Connect(hostOf(server), server.user(), server.password(), 1, {});
        client.ftp->PutFile(archive, u"drop"_s);
        const QString error = client.ftp->lastError();
        EXPECT_EQ(client.errors == 0, c.delivered) << error.toStdString();
        QString expected = c.expected;
        expected.replace(u"%1"_s, u"127.0.0.1:%1"_s.arg(server.port()))
            .replace(u"%2"_s, server.fingerprint())
            .replace(u"%3"_s, file);
        EXPECT_TRUE(error.startsWith(expected))
            << error.toStdString() << "\nexpected: " << expected.toStdString();
    }
    if (c.delivered) {
        EXPECT_TRUE(readAll(server.dropFolder() + u"/Keys.zip"_s) == content);
    } else {
        EXPECT_TRUE(filesIn(server.dropFolder()).isEmpty());
        EXPECT_FALSE(server.log().contains(server.user())) << "refused before the log-in";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SftpKnownHostsTest, ::testing::ValuesIn(knownHostsCases()),
    [](const auto& param) { return std::string(param.param.name); });
