// The file-transfer service of the reference server, spoken to over plain HTTP.

#include "support/RowName.h"
#include "support/ServerFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const std::string kTransfer = "/FileTransfer/file_transfer";

// Paths go out as written, so callers put in escapes such as %20 themselves.
std::unique_ptr<httplib::Client> client(const ServerFixture& server)
{
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    c->set_url_encode(false); // the tests write the exact bytes of the request line
    c->set_bearer_token_auth(server.token().toStdString());
    return c;
}

// Makes bytes that do not simply repeat every 256: offset 0 holds 0, but offset 256 holds (1792 +
// 1) & 0xff = 1. Blocks that were swapped, lost or shifted therefore show up in a comparison. The
// array may start uninitialized because the loop writes each byte.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

TEST(FileTransferServiceTest, UploadCreatesFoldersAndDownloadReturnsTheSameBytes)
{
    ServerFixture server;
    auto http = client(server);
    // 3145745 bytes: large enough to travel in many pieces, and with 17 bytes over so that the
    // last one is not full.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    const std::string body(content.constData(), static_cast<size_t>(content.size()));

    auto put = http->Put(
        kTransfer + "?path=exports/7/Attachments/spec%20sheet.bin", body, "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 201) << put->body;
    // Reads the disk directly and under the decoded name. A download alone would only show that
    // both directions treat "%20" alike.
    EXPECT_EQ(readAll(server.transferPath(u"exports/7/Attachments/spec sheet.bin"_s)), content);

    auto get = http->Get(kTransfer + "?path=exports/7/Attachments/spec%20sheet.bin");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, body);

    // A second upload replaces the file whole.
    auto again = http->Put(kTransfer + "?path=exports/7/Attachments/spec%20sheet.bin", "short", "text/plain");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 201);
    // Five bytes over three MiB: if the old file were overwritten in place without being cut, its
    // tail would still be here.
    EXPECT_EQ(readAll(server.transferPath(u"exports/7/Attachments/spec sheet.bin"_s)), "short");
    // One name in the whole transfer folder means that neither upload left a temporary file.
    EXPECT_EQ(filesBelow(server.transferPath()), QStringList{u"exports/7/Attachments/spec sheet.bin"_s});
}

TEST(FileTransferServiceTest, CreateFolderMakesNestedFoldersAndRefusesAFileInTheWay)
{
    ServerFixture server;
    auto http = client(server);
    // This path ends in a slash and the next one does not; both name the same folder.
    auto created
        = http->Post(kTransfer + "?action=createFolder&path=exports/9/Attachments/", "", "text/plain");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200) << created->body;
    EXPECT_TRUE(QFileInfo(server.transferPath(u"exports/9/Attachments"_s)).isDir());

    auto existing
        = http->Post(kTransfer + "?action=createFolder&path=exports/9/Attachments", "", "text/plain");
    ASSERT_TRUE(existing);
    // Creating a folder that exists succeeds, so a client can repeat the call without asking
    // first.
    EXPECT_EQ(existing->status, 200);

    // The file has to exist before the next request, which would otherwise just create a folder of
    // that name.
    ASSERT_TRUE(http->Put(kTransfer + "?path=exports/9/note.txt", "x", "text/plain"));
    auto onFile = http->Post(kTransfer + "?action=createFolder&path=exports/9/note.txt", "", "text/plain");
    ASSERT_TRUE(onFile);
    EXPECT_EQ(onFile->status, 409);
    EXPECT_NE(onFile->body.find("is a file"), std::string::npos) << onFile->body;
}

struct TraversalCase {
    // Goes into the request line with its escapes intact, since decoding them is the server's part
    // in this test.
    const char* query; // the raw path parameter as sent
    int status;
};

// GoogleTest finds this by its parameter type and prints the path in failure messages instead of
// the struct's bytes.
void PrintTo(const TraversalCase& c, std::ostream* os)
{
    *os << "path=" << c.query;
}

class FileTransferTraversalTest : public ::testing::TestWithParam<TraversalCase> { };

// Each attempt is tried as download, upload and create-folder: every one is refused with a
// text, nothing outside the transfer folder is read, and nothing is written anywhere.
TEST_P(FileTransferTraversalTest, IsRefusedForEveryOperation)
{
    const TraversalCase& c = GetParam();
    ServerFixture server;
    auto http = client(server);
    // Taken before the attempts and compared after them. The list reveals files added or removed
    // in the data folder; content is compared for setups.xml only.
    const QStringList before = filesBelow(server.dataPath());
    const QByteArray setups = readAll(server.dataPath(u"setups.xml"_s));

    auto get = http->Get(kTransfer + "?path=" + c.query);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, c.status) << c.query << ": " << get->body;
    EXPECT_FALSE(get->body.empty());
    // The refusal must not quote the protected file. This relies on setups.xml having content,
    // because searching for an empty string finds it at position 0.
    EXPECT_EQ(get->body.find(setups.toStdString()), std::string::npos);

    auto put = http->Put(kTransfer + "?path=" + c.query, "planted", "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, c.status) << c.query << ": " << put->body;

    auto mkdir = http->Post(kTransfer + "?action=createFolder&path=" + c.query, "", "text/plain");
    ASSERT_TRUE(mkdir);
    EXPECT_EQ(mkdir->status, c.status) << c.query << ": " << mkdir->body;

    EXPECT_EQ(filesBelow(server.dataPath()), before);
    EXPECT_EQ(readAll(server.dataPath(u"setups.xml"_s)), setups);
    EXPECT_FALSE(QFileInfo::exists(server.dataPath(u"../planted"_s)));
}

INSTANTIATE_TEST_SUITE_P(Paths, FileTransferTraversalTest,
    ::testing::Values(TraversalCase{"../setups.xml", 403}, TraversalCase{"%2e%2e/setups.xml", 403},
        TraversalCase{"%2E%2E%2Fsetups.xml", 403}, TraversalCase{"exports/../../setups.xml", 403},
        TraversalCase{"exports/%2e%2e/%2e%2e/setups.xml", 403}, TraversalCase{"..%5csetups.xml", 403},
        TraversalCase{"exports%5c..%5c..%5csetups.xml", 403}, TraversalCase{"/etc/passwd", 403},
        TraversalCase{"%2fetc%2fpasswd", 403}, TraversalCase{"./setups.xml", 403},
        TraversalCase{"exports/./x", 403}, TraversalCase{"..", 403}, TraversalCase{"", 400},
        TraversalCase{"%2f%2f", 403}, TraversalCase{"a%00b", 400}),
    [](const ::testing::TestParamInfo<TraversalCase>& row) {
        return test::rowName(row.param.query, row.index);
    });

TEST(FileTransferServiceTest, ASymbolicLinkOutOfTheTransferFolderIsNotFollowed)
{
    ServerFixture server;
    // The path used below contains no "..", so checking its text is not enough: the server has to
    // notice where the link leads.
    ASSERT_TRUE(QFile::link(server.dataPath(), server.transferPath(u"escape"_s)));
    auto http = client(server);
    auto get = http->Get(kTransfer + "?path=escape/setups.xml");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 403) << get->body;
    auto put = http->Put(kTransfer + "?path=escape/planted.txt", "planted", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 403);
    // Looks at the place the link points to, where a followed link would have put the file.
    EXPECT_FALSE(QFileInfo::exists(server.dataPath(u"planted.txt"_s)));
}

TEST(FileTransferServiceTest, ACutUploadLeavesTheOldFileAndNoPartialOne)
{
    ServerFixture server;
    const QString target = server.transferPath(u"exports/1/Export.xml"_s);
    // The old file must be in place first, as its survival is what the test checks.
    ASSERT_TRUE(client(server)->Put(kTransfer + "?path=exports/1/Export.xml", "the old file", "text/plain"));

    // Announce 100000 bytes, send 1000, hang up.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The head promises 100000 bytes, so after the 1000 sent below the server is still waiting for
    // 99000 when the connection closes.
    const std::string head = "PUT " + kTransfer
        + "?path=exports/1/Export.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + server.token().toStdString() + "\r\nContent-Length: 100000\r\n\r\n";
    const std::string part(1000, 'n');
    ASSERT_EQ(::send(sock, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::send(sock, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
    ::close(sock);

    // The server logs the request once it has given it up.
    for (int i = 0; i < 200 && !server.log().join(u'\n').contains(u"PUT /FileTransfer/file_transfer 400"_s);
         ++i)
        QThread::msleep(10);
    // The wait above gives up after 200 rounds of 10 ms, about two seconds, so its success has to
    // be checked here. Looking at the files before the server has dropped the request would prove
    // nothing about its cleanup.
    EXPECT_TRUE(server.log().join(u'\n').contains(u"PUT /FileTransfer/file_transfer 400"_s))
        << server.log().join(u'\n').toStdString();
    EXPECT_EQ(readAll(target), "the old file");
    // The transfer folder holds the old file and no trace of the 1000 bytes received.
    EXPECT_EQ(filesBelow(server.transferPath()), QStringList{u"exports/1/Export.xml"_s});
}

TEST(FileTransferServiceTest, BadRequestsGetAStatusAndAShortText)
{
    ServerFixture server;
    auto http = client(server);
    struct Case {
        const char* method;
        std::string target;
        int status;
        // Only a part of the answer's text is compared, so the wording around it may change.
        const char* text;
    };
    // The third case names a folder that exists: a download of it gets 404, just like a missing
    // file.
    const Case cases[] = {
        {"GET", kTransfer, 400, "lacks the parameter \"path\""},
        {"GET", kTransfer + "?path=exports/none.txt", 404, "no file \"exports/none.txt\""},
        {"GET", kTransfer + "?path=exports", 404, "no file"},
        {"POST", kTransfer + "?path=exports/x", 400, "lacks the parameter \"action\""},
        {"POST", kTransfer + "?action=remove&path=exports/x", 400, "Unknown action \"remove\""},
        {"GET", "/FileTransfer/other", 404, "No service answers GET /FileTransfer/other"},
        {"DELETE", kTransfer + "?path=x", 404, "No service answers DELETE"},
    };
    // Must run before the loop; without the folder, the case for "exports" would merely repeat the
    // one for a missing file.
    ASSERT_TRUE(http->Post(kTransfer + "?action=createFolder&path=exports", "", "text/plain"));
    for (const Case& c : cases) {
        // A plain Request lets one loop send any method, DELETE included, with the query as part
        // of the path.
        httplib::Request req;
        req.method = c.method;
        req.path = c.target;
        auto res = http->send(req);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.target;
        EXPECT_NE(res->body.find(c.text), std::string::npos) << c.target << ": " << res->body;
    }
}
