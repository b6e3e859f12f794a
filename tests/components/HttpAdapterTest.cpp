// DornHttpAdapter against the reference server, and against broken peers for the
// failures a real server cannot be made to show on demand.

#include "components/transfer/HttpAdapter.h"
#include "components/ClassNames.h"
#include "support/ServerFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Service path handed to the adapter by the transfer tests, with its leading slash.
const QString kTransfer = u"/FileTransfer/file_transfer"_s;

// Fills a buffer with bytes that can be computed again. i * 13 alone would repeat every 256 bytes;
// the i / 509 term shifts the sequence, so that a block lost, repeated or moved by a multiple of
// 256 is noticed. For example, byte 253 is 217 while byte 509 is 218. The product stays within int
// up to sizes of about 165 million.
QByteArray pattern(int size)
{
    // May start uninitialized because the loop sets each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    return bytes;
}

// A one-connection HTTP peer on loopback: reads the request head, then writes `answer`
// and either hangs up or stays silent until it is destroyed.
class BrokenPeer {
public:
    // Listens before the thread starts, so a client can connect as soon as the constructor
    // returns, even if the thread has not reached accept yet.
    BrokenPeer(std::string answer, bool hangUp)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then tells which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 1);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, because the thread uses m_listen. The answer is moved into the closure and
        // so does not depend on the constructor's argument staying alive.
        m_thread = std::thread([this, answer = std::move(answer), hangUp] {
            const int c = ::accept(m_listen, nullptr, nullptr);
            // Reached when the destructor shuts the listening socket before a client came; the
            // thread then ends and can be joined.
            if (c < 0)
                return;
            std::string head;
            char buf[4096];
            // Searches everything received so far, so a blank line split over two reads is still
            // found.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                // The client closed or the read failed. The answer is sent all the same, and
                // MSG_NOSIGNAL keeps a vanished client from ending the process with SIGPIPE.
                if (n <= 0)
                    break;
                head.append(buf, static_cast<size_t>(n));
            }
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            // The silent peer holds the connection open without sending more, and looks every 20
            // ms whether it should stop. With hangUp the loop is skipped and the close follows at
            // once.
            while (!hangUp && !m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::close(c);
        });
    }
    // The order counts: the flag ends the silent loop, the shutdown wakes a thread still waiting
    // in accept, and only then can the join return. Destroying the thread object unjoined would
    // terminate the program.
    ~BrokenPeer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    // Atomic because the destructor sets it while the peer's thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Promises 100000 bytes and delivers 1000. Whether the client sees a cut or a stall depends on
// what BrokenPeer does afterwards: hang up or stay silent.
const std::string kCutAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'p');

// For tests that provoke failures: a peer that falls silent is given up after about a second.
std::unique_ptr<HttpAdapter> quickAdapter()
{
    auto adapter = std::make_unique<HttpAdapter>();
    // Slower than 100 kB/s for a second counts as stalled.
    adapter->setTimeouts({5, 1, 100000});
    return adapter;
}

// A self-signed certificate for 127.0.0.1, written by the openssl tool.
struct Certificate {
    // The paths are set in the initializer list because the command line below needs both. Only
    // the paths are kept, so the folder must outlive their use.
    explicit Certificate(const TempDir& dir)
        : cert(dir.file(u"cert.pem"_s))
        , key(dir.file(u"key.pem"_s))
    {
        QProcess openssl;
        // -nodes leaves the key without a passphrase, so the server can load it unattended. The
        // address is also given as subjectAltName, which is where a client looks when it checks a
        // certificate against an IP address.
        openssl.start(u"openssl"_s,
            {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, key, u"-out"_s,
                cert, u"-days"_s, u"1"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                u"subjectAltName=IP:127.0.0.1"_s});
        // The outcome is not examined here. If the tool is missing or too slow, the certificate
        // file is absent, and the test that needs it asserts on that.
        openssl.waitForFinished(60000);
    }
    QString cert;
    QString key;
};

} // namespace

TEST(HttpAdapterTest, IsRegisteredUnderItsClassName)
{
    // The object comes back as the interface type; the cast proves that the class behind the
    // registered name is HttpAdapter.
    EXPECT_NE(
        dynamic_cast<HttpAdapter*>(CreateObject<DornHttpAdapter>(classname::HttpAdapter).get()), nullptr);
}

TEST(HttpAdapterTest, UploadAndDownloadCarryTheFileWholeAndReportProgress)
{
    ServerFixture server;
    TempDir local;
    // Five bytes over 3 MiB, so the last block of a transfer is a partial one.
    const QByteArray content = pattern(3 * 1024 * 1024 + 5);
    const QString source = local.write(u"source.bin"_s, content);
    HttpAdapter adapter;
    std::vector<std::pair<qint64, qint64>> progress;
    adapter.onProgress = [&](qint64 done, qint64 total) { progress.emplace_back(done, total); };

    // Starts at -1, so the 0 expected below must have been written by the adapter.
    qint32 status = -1;
    QString error;
    QString third;
    // The space, & and # would break the request if they went into a URL unescaped; # alone would
    // cut off the rest of the name.
    const QString remote = u"exports/5/Attachments/a b&c #1.bin"_s;
    adapter.UploadFile(server.host(), server.port(), kTransfer, remote, source, true, status, error, third);
    EXPECT_EQ(status, 0) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    // Read from the server's own folder, so the upload is proven without relying on the download.
    EXPECT_EQ(readAll(server.transferPath(remote)), content);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(content.size()), qint64(content.size())));

    // Cleared so that the checks below see the reports of the download alone.
    progress.clear();
    const QString target = local.file(u"copy.bin"_s);
    adapter.DownloadFile(server.host(), server.port(), kTransfer, remote, target, true, status, error, third);
    EXPECT_EQ(status, 0) << error.toStdString();
    // After a download the third output holds the HTTP status as text, while status itself is 0
    // for success.
    EXPECT_EQ(third, u"200"_s);
    EXPECT_EQ(readAll(target), content);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(content.size()), qint64(content.size())));
    // Equal neighbours are allowed, but the count may not go back.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].first, progress[i].first);
    // entryList sorts by name, hence copy before source. The exact list shows that the download
    // left no additional file beside its target.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files), (QStringList{u"copy.bin"_s, u"source.bin"_s}));
}

// The adapter keeps its connection for the next transfer; one the server has ended
// meanwhile (idle past its head deadline) is replaced, and no transfer fails for it.
TEST(HttpAdapterTest, AKeptConnectionTheServerEndedIsReplacedByANewOne)
{
    ServerFixture server(ServerFixture::Options::withHeadDeadline(std::chrono::milliseconds(300)));
    TempDir local;
    const QByteArray content = pattern(100000);
    const QString source = local.write(u"source.bin"_s, content);
    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    const QString remote = u"exports/5/kept.bin"_s;
    // The second round is the one that matters: its upload is the first request after the pause of
    // 600 ms, twice the server's deadline of 300 ms, so the kept connection has ended by then.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        adapter.UploadFile(
            server.host(), server.port(), kTransfer, remote, source, true, status, error, third);
        EXPECT_EQ(status, 0) << error.toStdString();
        const QString target = local.file(u"copy-%1.bin"_s.arg(round));
        adapter.DownloadFile(
            server.host(), server.port(), kTransfer, remote, target, true, status, error, third);
        EXPECT_EQ(status, 0) << error.toStdString();
        EXPECT_EQ(readAll(target), content);
        // In the second round the folder is there already, and the call must still succeed.
        EXPECT_TRUE(
            adapter.CreateFolder(server.host(), server.port(), kTransfer, u"exports/5/sub"_s, status, error))
            << error.toStdString();
        // Long enough for the server to end the idle connection the adapter keeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
}

// A row of the download failures. The name is used as the test's name unchanged, so it may hold
// only letters, digits and underscores.
struct DownloadFailure {
    const char* name;
    // Server is the reference server, DeadPort a port with no listener, and the last two are
    // BrokenPeer with and without hanging up after kCutAnswer.
    enum Peer { Server, DeadPort, CutAnswer, SilentAfterPart } peer;
    const char* remote;
    // The HTTP status when the server answered with a refusal, otherwise the adapter's number for
    // a transfer that did not complete.
    qint32 status;
    const char* text;
};

void PrintTo(const DownloadFailure& c, std::ostream* os)
{
    *os << c.name;
}

class HttpAdapterDownloadFailureTest : public ::testing::TestWithParam<DownloadFailure> { };

// A failed download reports why and leaves nothing under the target's name: no partial
// file, and an older file there unchanged.
TEST_P(HttpAdapterDownloadFailureTest, LeavesNoPartialFile)
{
    const DownloadFailure& c = GetParam();
    // Server, peer and folder are built anew in each pass; a BrokenPeer accepts a single
    // connection and could not serve a second pass.
    for (const bool olderFile : {false, true}) {
        ServerFixture server;
        // Declared outside the branches so that the peer lives until the download has ended.
        std::unique_ptr<BrokenPeer> peer;
        quint16 port = server.port();
        if (c.peer == DownloadFailure::DeadPort)
            port = unusedPort();
        else if (c.peer != DownloadFailure::Server)
            port = (peer = std::make_unique<BrokenPeer>(kCutAnswer, c.peer == DownloadFailure::CutAnswer))
                       ->port();
        TempDir local;
        const QString target = local.file(u"Export.xml"_s);
        if (olderFile)
            local.write(u"Export.xml"_s, "older");

        auto adapter = quickAdapter();
        // Starts at 0, the value for success, so a failure that left it untouched would be caught.
        qint32 status = 0;
        QString error;
        QString third;
        adapter->DownloadFile(
            server.host(), port, kTransfer, QString::fromUtf8(c.remote), target, true, status, error, third);
        EXPECT_EQ(status, c.status) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.text))) << error.toStdString();
        EXPECT_TRUE(error.contains(u"127.0.0.1:%1"_s.arg(port))) << error.toStdString();
        // With an older file its name must be the only entry; without one the folder must be
        // empty.
        const QStringList expected = olderFile ? QStringList{u"Export.xml"_s} : QStringList{};
        // Hidden files are listed too, so a partial file under a name with a leading dot would
        // also be found.
        EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), expected);
        if (olderFile) {
            EXPECT_EQ(readAll(target), "older");
        }
    }
}

// The two cut rows receive the same 1000 of 100000 bytes and differ in the number: 18 when the
// peer hangs up, 28 when it stays silent and the limit of quickAdapter ends the wait.
INSTANTIATE_TEST_SUITE_P(Cases, HttpAdapterDownloadFailureTest,
    ::testing::Values(
        DownloadFailure{"missingFile", DownloadFailure::Server, "exports/none/Export.xml", 404, "no file"},
        DownloadFailure{"refusedPath", DownloadFailure::Server, "../setups.xml", 403, "leaves its folder"},
        DownloadFailure{"noServer", DownloadFailure::DeadPort, "exports/1/Export.xml", 7, "did not complete"},
        DownloadFailure{
            "cutAnswer", DownloadFailure::CutAnswer, "exports/1/Export.xml", 18, "did not complete"},
        DownloadFailure{"stalledAnswer", DownloadFailure::SilentAfterPart, "exports/1/Export.xml", 28,
            "did not complete"}),
    [](const ::testing::TestParamInfo<DownloadFailure>& p) { return std::string(p.param.name); });

TEST(HttpAdapterTest, FailedUploadsReportWhyAndStoreNothing)
{
    ServerFixture server;
    TempDir local;
    const QString source = local.write(u"a.txt"_s, "attachment");
    struct Case {
        const char* name;
        quint16 port;
        QString remote;
        QString localPath;
        qint32 status;
        QString text;
    };
    // The first two rows are refused by the server, with 403 and 409. The third fails while
    // reading the local file and so gets the adapter's own number, and the fourth finds nobody
    // listening.
    const Case cases[] = {
        {"refused path", server.port(), u"exports/../../setups.xml"_s, source, 403, u"leaves its folder"_s},
        {"folder in the way", server.port(), u"exports"_s, source, 409, u"is a folder"_s},
        {"missing local file", server.port(), u"exports/1/b.txt"_s, local.file(u"b.txt"_s),
            HttpAdapter::kLocalReadError, u"b.txt"_s},
        {"no server", unusedPort(), u"exports/1/a.txt"_s, source, 7, u"did not complete"_s},
    };
    // Makes "exports" a folder before the uploads run; the row "folder in the way" tries to store
    // a file under that very name.
    QDir().mkpath(server.transferPath(u"exports"_s));
    for (const Case& c : cases) {
        auto adapter = quickAdapter();
        qint32 status = 0;
        QString error;
        QString third;
        adapter->UploadFile(
            server.host(), c.port, kTransfer, c.remote, c.localPath, true, status, error, third);
        EXPECT_EQ(status, c.status) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(c.text)) << c.name << ": " << error.toStdString();
    }
    // Not even the parent folder exports/1 may have been created for an upload that failed.
    EXPECT_TRUE(
        QDir(server.transferPath(u"exports"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The file that the refused path points to, outside the transfer folder, must still equal its
    // original.
    EXPECT_EQ(readAll(server.dataPath(u"setups.xml"_s)), readAll(dataFile(u"server/setups.xml"_s)));
}

TEST(HttpAdapterTest, CreateFolderIsTrueExactlyWhenTheFolderExistsAfterwards)
{
    ServerFixture server;
    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    EXPECT_TRUE(adapter.CreateFolder(
        server.host(), server.port(), kTransfer, u"exports/3/Attachments"_s, status, error));
    EXPECT_EQ(status, 0) << error.toStdString();
    EXPECT_TRUE(QFileInfo(server.transferPath(u"exports/3/Attachments"_s)).isDir());
    // Creating the folder again is no error: the result tells whether it exists, not whether this
    // call made it.
    EXPECT_TRUE(adapter.CreateFolder(
        server.host(), server.port(), kTransfer, u"exports/3/Attachments"_s, status, error));

    // Opening for writing creates an empty file, and the temporary closes it at once. A file under
    // the wanted name then blocks the folder, which gives 409.
    QFile(server.transferPath(u"exports/3/file"_s)).open(QIODevice::WriteOnly);
    EXPECT_FALSE(
        adapter.CreateFolder(server.host(), server.port(), kTransfer, u"exports/3/file"_s, status, error));
    EXPECT_EQ(status, 409);
    EXPECT_FALSE(adapter.CreateFolder(server.host(), unusedPort(), kTransfer, u"exports/4"_s, status, error));
    EXPECT_EQ(status, 7);
}

TEST(HttpAdapterTest, PostInfoAnswersTheBodyOrNothing)
{
    ServerFixture server;
    HttpAdapter adapter;
    qint32 number = -1;
    QString text;
    // The Trellis callers write the service path without its leading slash.
    const QString answer
        = adapter.PostInfo(server.host(), server.port(), u"Export/Setups"_s, {}, number, text);
    EXPECT_EQ(number, 0) << text.toStdString();
    EXPECT_TRUE(answer.startsWith(u"<SetupsResponse>"_s)) << answer.toStdString();

    // The password is written with an escaped &. The checks below look for "w0rd", the part that
    // reads the same whether or not the text was unescaped.
    const QString request
        = uR"(<ExportRequest><Sender name="m" password="pa&amp;ss-w0rd"/></ExportRequest>)"_s;
    // A refusal is an answer: its body is the service's reason, its status in the number.
    EXPECT_TRUE(adapter.PostInfo(server.host(), server.port(), u"Trellis/Unknown"_s, request, number, text)
                    .contains(u"No service answers POST /Trellis/Unknown"_s));
    EXPECT_EQ(number, 404);
    // The reason is also given in the text output, so a caller that reads only number and text
    // still learns it.
    EXPECT_TRUE(text.contains(u"No service answers POST /Trellis/Unknown"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"w0rd"_s));

    // With no answer at all the result is empty and the number is 7, unlike a refusal, whose body
    // is returned.
    EXPECT_TRUE(
        adapter.PostInfo(server.host(), unusedPort(), u"Export/Setups"_s, request, number, text).isEmpty());
    EXPECT_EQ(number, 7);
    EXPECT_FALSE(text.contains(u"w0rd"_s));
}

TEST(HttpAdapterTest, NamesThatAreNoServerAreRefusedBeforeAnyConnection)
{
    HttpAdapter adapter;
    // An empty name, blanks, credentials, a path, a query, and a scheme with no host behind it.
    for (const QString& name :
        {u""_s, u"  "_s, u"user:pw@127.0.0.1"_s, u"127.0.0.1/other"_s, u"127.0.0.1?x"_s, u"https://"_s}) {
        qint32 status = 0;
        QString error;
        EXPECT_FALSE(adapter.CreateFolder(name, 8080, kTransfer, u"x"_s, status, error))
            << name.toStdString();
        EXPECT_EQ(status, HttpAdapter::kBadServerName) << name.toStdString();
        EXPECT_FALSE(error.contains(u"pw"_s)) << error.toStdString();
    }
    qint32 status = 0;
    QString error;
    // A valid name with port 0 is refused with the same number.
    EXPECT_FALSE(adapter.CreateFolder(u"127.0.0.1"_s, 0, kTransfer, u"x"_s, status, error));
    EXPECT_EQ(status, HttpAdapter::kBadServerName);
}

TEST(HttpAdapterTest, HttpsVerifiesTheServerCertificate)
{
    TempDir dir;
    const Certificate certificate(dir);
    ASSERT_TRUE(QFileInfo::exists(certificate.cert)) << "openssl did not write a certificate";
    // The options keep only a pointer to this, so it is declared before the server and outlives
    // it.
    const server::AppServer::Tls tls{certificate.cert.toStdString(), certificate.key.toStdString()};
    ServerFixture::Options options;
    options.tls = &tls;
    ServerFixture server(options);
    dir.write(u"upload.txt"_s, "over TLS");

    const auto upload = [&](HttpAdapter& adapter, const QString& name, qint32& status, QString& error) {
        QString third;
        adapter.UploadFile(name, server.port(), kTransfer, u"exports/tls/upload.txt"_s,
            dir.file(u"upload.txt"_s), true, status, error, third);
    };
    qint32 status = -1;
    QString error;
    HttpAdapter trusting;
    // A self-signed certificate is its own authority, so the same file serves as the bundle to
    // trust.
    trusting.setCaBundle(certificate.cert);
    upload(trusting, u"https://127.0.0.1"_s, status, error);
    EXPECT_EQ(status, 0) << error.toStdString();
    EXPECT_EQ(readAll(server.transferPath(u"exports/tls/upload.txt"_s)), "over TLS");

    // The system's authorities do not know the self-signed certificate.
    HttpAdapter plain;
    upload(plain, u"https://127.0.0.1"_s, status, error);
    EXPECT_EQ(status, 60) << error.toStdString();
    EXPECT_TRUE(error.contains(u"certificate"_s, Qt::CaseInsensitive)) << error.toStdString();

    // A plain name never speaks TLS and gets no answer from a TLS server.
    auto quick = quickAdapter();
    upload(*quick, u"127.0.0.1"_s, status, error);
    // Any failure will do here; no particular number is required.
    EXPECT_NE(status, 0);
}

// The host connection (Connection.xml) is read at an adapter's first transfer, not at each:
// a build's downloads go through a few adapters, each carrying many files.
TEST(HttpAdapterTest, ReadsTheHostConnectionOnceForAllItsTransfers)
{
    ServerFixture server;
    // Fetched before the replacement below is registered, because the counting factory passes the
    // creation on to this one.
    const Registry::Factory connection = Registry::instance().factory(classname::Connect);
    std::atomic<int> reads{0};
    // The closure refers to reads and connection, so both are declared before it and outlive it.
    ScopedComponent counted(classname::Connect, [&] {
        ++reads;
        return connection();
    });
    TempDir local;
    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    ASSERT_TRUE(adapter.CreateFolder(server.host(), server.port(), kTransfer, u"exports/9"_s, status, error))
        << error.toStdString();
    // With the folder created above, this makes 1 + 5 x 2 = 11 transfers by one adapter.
    for (int i = 0; i < 5; ++i) {
        const QString remote = u"exports/9/f%1.bin"_s.arg(i);
        adapter.UploadFile(server.host(), server.port(), kTransfer, remote,
            local.write(u"up.bin"_s, pattern(1000 + i)), true, status, error, third);
        ASSERT_EQ(status, 0) << error.toStdString();
        adapter.DownloadFile(server.host(), server.port(), kTransfer, remote, local.file(u"down.bin"_s), true,
            status, error, third);
        ASSERT_EQ(status, 0) << error.toStdString();
    }
    EXPECT_EQ(reads.load(), 1);

    // Another adapter reads the connection for itself, so what was read is kept per adapter and
    // not shared by the process.
    HttpAdapter next;
    EXPECT_TRUE(next.CreateFolder(server.host(), server.port(), kTransfer, u"exports/10"_s, status, error));
    EXPECT_EQ(reads.load(), 2);
}
