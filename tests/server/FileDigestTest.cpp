#include "FileDigest.h"
#include "FileTransferService.h"
#include "support/ServerFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpSocket>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Builds the header text without the server's code: the algorithm's name, then the base64 of the
// raw 32 hash bytes between two colons.
std::string expectedHeader(const QByteArray& content)
{
    return "sha-256=:"
        + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64().toStdString() + ":";
}

} // namespace

TEST(FileDigestTest, TheDigestIsTheFilesSha256AndFollowsAChangedFile)
{
    TempDir dir;
    const QString path = dir.write(u"a.bin"_s, "abc");
    const auto first = server::fileSha256(path.toStdString());
    // Has to stop the test here, since the lines below dereference the optional.
    ASSERT_TRUE(first.has_value());
    // The SHA-256 of "abc" as FIPS 180-2 gives it.
    EXPECT_EQ(server::reprDigestValue(*first), "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:");
    EXPECT_EQ(
        server::reprDigestValue(*server::fileSha256(path.toStdString())), server::reprDigestValue(*first));
    // A file rewritten with other bytes of another size is hashed again, not taken from
    // the cache.
    dir.write(u"a.bin"_s, "abcd");
    // The content grows from 3 to 4 bytes, so the two versions differ in size even if both writes
    // carry the same time stamp.
    EXPECT_EQ(server::reprDigestValue(*server::fileSha256(path.toStdString())), expectedHeader("abcd"));
    // A file that cannot be found gives an empty optional, not the digest of zero bytes.
    EXPECT_FALSE(server::fileSha256(dir.file(u"missing"_s).toStdString()).has_value());

    // The digest depends on the byte sequence alone and not on where it was cut: "ab" and then
    // "cd" must hash like "abcd".
    server::IncrementalSha256 pieces;
    pieces.update("ab", 2);
    pieces.update("cd", 2);
    EXPECT_EQ(server::reprDigestValue(pieces.finish()), expectedHeader("abcd"));
}

// Downloads announce the file's digest; stored uploads answer with the digest and length
// of what was stored.
TEST(FileDigestTest, DownloadsAndStoredUploadsCarryTheDigest)
{
    ServerFixture server;
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(server.token().toStdString());
    // 307203 bytes, three more than a whole number of KiB, so the last piece of a transfer is a
    // short one.
    const QByteArray content(300 * 1024 + 3, 'q');
    const std::string body(content.constData(), static_cast<size_t>(content.size()));
    const auto put
        = http.Put("/FileTransfer/file_transfer?path=exports/d/Pkg.zip", body, "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 201);
    EXPECT_EQ(put->get_header_value(server::kReprDigestHeader), expectedHeader(content));
    EXPECT_EQ(put->get_header_value(server::kStoredLengthHeader), std::to_string(content.size()));

    const auto get = http.Get("/FileTransfer/file_transfer?path=exports/d/Pkg.zip");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->get_header_value(server::kReprDigestHeader), expectedHeader(content));
    EXPECT_EQ(get->body, body);
    // The exact list also proves that no temporary file stayed beside the stored one.
    EXPECT_EQ(filesBelow(server.transferPath(u"exports/d"_s)), QStringList{u"Pkg.zip"_s});
}

// Part files of uploads a stopped server left behind go when it starts again; nothing else.
TEST(FileDigestTest, TheServerRemovesItsStalePartFilesAtStart)
{
    ServerFixture server;
    // Stale names start with a dot and end in ".vexa-part", at whatever depth they lie. Each name
    // to be kept misses part of that shape: one has neither mark, one ends in plain ".part", and
    // one has "vexa-part" in the middle.
    const QStringList stale = {u"exports/.Pkg.zip.0badf00d.vexa-part"_s, u"deep/er/.x.1.vexa-part"_s};
    const QStringList kept = {u"exports/Pkg.zip"_s, u"exports/.Pkg.zip.part"_s, u"notes.vexa-part.txt"_s};
    for (const QString& name : stale + kept) {
        // QFile creates no folders, so opening the file would fail without this.
        QDir().mkpath(QFileInfo(server.transferPath(name)).absolutePath());
        QFile f(server.transferPath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left");
    }
    server.restart();
    // Lists compare in order, so the names written by hand are sorted first.
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(filesBelow(server.transferPath()), expected);
    // The restart has already cleared the folder, so a further pass finds nothing to remove.
    EXPECT_EQ(server::removeStalePartFiles(server.transferPath().toStdString()), 0);
    // Ties the real naming to the list above. With start position 0, rfind only tests the
    // beginning, and 0 means the name starts with ".Pkg.zip.".
    EXPECT_EQ(server::partFileName("/r/exports/Pkg.zip").filename().string().rfind(".Pkg.zip.", 0), 0u);
}

// A chunked upload that ends with the SHA-256 its client sent is stored only when the bytes
// match it: a body damaged on the way never takes the file's name.
struct TrailerCase {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* trailer; // nullptr: none
    int status;
    bool stored;
};

class UploadTrailerTest : public ::testing::TestWithParam<TrailerCase> { };

TEST_P(UploadTrailerTest, StoresOnlyWhatMatchesTheDigestItWasSentWith)
{
    const TrailerCase& c = GetParam();
    ServerFixture server;
    const QByteArray content(70000, 'z');
    QByteArray trailer;
    // RIGHT and WRONG in a case are placeholders. WRONG becomes a well-formed digest of another
    // text, so that case is refused for the mismatch and not for its format.
    if (c.trailer)
        trailer
            = QByteArray(c.trailer)
                  .replace("RIGHT", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64())
                  .replace("WRONG", QCryptographicHash::hash("other", QCryptographicHash::Sha256).toBase64());
    // Written by hand to control the bytes after the last chunk. "Connection: close" lets the read
    // loop below end as soon as the answer is complete.
    QByteArray request
        = "PUT /FileTransfer/file_transfer?path=exports/t/Pkg.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Authorization: Bearer "
        + server.token().toUtf8() + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // Chunk sizes are hexadecimal: 70000 goes out as 11170. The chunk of size 0 ends the body,
    // trailer lines may follow it, and an empty line ends the request.
    request += QByteArray::number(content.size(), 16) + "\r\n" + content + "\r\n0\r\n";
    if (!trailer.isEmpty())
        request += trailer + "\r\n";
    request += "\r\n";

    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, static_cast<quint16>(server.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(request);
    // No event loop runs here, so the waitFor calls do the actual sending and receiving.
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Picks up bytes that arrived together with the close, after which the loop condition is
    // already false.
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status)))
        << answer.left(300).toStdString();
    const QString stored = server.transferPath(u"exports/t/Pkg.zip"_s);
    EXPECT_EQ(QFileInfo::exists(stored), c.stored);
    // A refused upload must leave an empty folder, without even a part file.
    EXPECT_EQ(filesBelow(server.transferPath(u"exports/t"_s)),
        c.stored ? QStringList{u"Pkg.zip"_s} : QStringList{});
}

// A digest in another algorithm alone is not checked, so that upload is stored like one without a
// trailer. A sha-256 value that cannot be a digest is refused instead of being passed over.
INSTANTIATE_TEST_SUITE_P(Trailers, UploadTrailerTest,
    ::testing::Values(TrailerCase{"MatchingDigest", "Content-Digest: sha-256=:RIGHT:", 201, true},
        TrailerCase{"MatchingAmongOthers", "Content-Digest: md5=:abc=:, sha-256=:RIGHT:", 201, true},
        TrailerCase{"NoTrailer", nullptr, 201, true},
        TrailerCase{"OtherAlgorithmOnly", "Content-Digest: sha-512=:abc=:", 201, true},
        TrailerCase{"DamagedBody", "Content-Digest: sha-256=:WRONG:", 400, false},
        TrailerCase{"MalformedDigest", "Content-Digest: sha-256=:tooShort=:", 400, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A user's own file whose name merely ends in ".vexa-part" is the user's: it survives a
// restart; a name of the server's own part-file form cannot be stored at all.
struct OwnPartName {
    const char* name;
    int status; // of the upload
};

void PrintTo(const OwnPartName& c, std::ostream* os)
{
    *os << c.name;
}

class UserPartNameTest : public ::testing::TestWithParam<OwnPartName> { };

TEST_P(UserPartNameTest, AUsersFileSurvivesARestart)
{
    const OwnPartName& c = GetParam();
    ServerFixture server;
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(server.token().toStdString());
    const std::string path = std::string("exports/n/") + c.name;
    auto up = http.Put("/FileTransfer/file_transfer?path=" + path, "my notes", "application/octet-stream");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, c.status) << up->body;
    server.restart();
    httplib::Client again("127.0.0.1", server.port());
    again.set_bearer_token_auth(server.token().toStdString());
    auto down = again.Get("/FileTransfer/file_transfer?path=" + path);
    ASSERT_TRUE(down);
    if (c.status == 201) {
        EXPECT_EQ(down->status, 200);
        EXPECT_EQ(down->body, "my notes");
    } else {
        EXPECT_EQ(down->status, 404);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, UserPartNameTest,
    ::testing::Values(OwnPartName{"notes.vexa-part", 201}, OwnPartName{".notes.vexa-part", 201},
        OwnPartName{"notes.0badf00d.vexa-part", 201}, OwnPartName{".notes.vexa-part.txt", 201},
        OwnPartName{".notes.0badf00d.vexa-part", 400}),
    [](const ::testing::TestParamInfo<OwnPartName>& p) {
        std::string name;
        for (const char ch : std::string(p.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });
