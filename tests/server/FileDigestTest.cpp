#include "FileDigest.h"
#include "FileTransferService.h"
#include "support/ServerFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

std::string expectedHeader(const QByteArray& content)
{
    return "sha-256=:"
        + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64().toStdString() + ":";
}

QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

TEST(FileDigestTest, TheDigestIsTheFilesSha256AndFollowsAChangedFile)
{
    TempDir dir;
    const QString path = dir.write(u"a.bin"_s, "abc");
    const auto first = server::fileSha256(path.toStdString());
    ASSERT_TRUE(first.has_value());
    // The SHA-256 of "abc" as FIPS 180-2 gives it.
    EXPECT_EQ(server::reprDigestValue(*first), "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:");
    EXPECT_EQ(
        server::reprDigestValue(*server::fileSha256(path.toStdString())), server::reprDigestValue(*first));
    // A file rewritten with other bytes of another size is hashed again, not taken from
    // the cache.
    dir.write(u"a.bin"_s, "abcd");
    EXPECT_EQ(server::reprDigestValue(*server::fileSha256(path.toStdString())), expectedHeader("abcd"));
    EXPECT_FALSE(server::fileSha256(dir.file(u"missing"_s).toStdString()).has_value());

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
    EXPECT_EQ(filesBelow(server.transferPath(u"exports/d"_s)), QStringList{u"Pkg.zip"_s});
}

// Part files of uploads a stopped server left behind go when it starts again; nothing else.
TEST(FileDigestTest, TheServerRemovesItsStalePartFilesAtStart)
{
    ServerFixture server;
    const QStringList stale = {u"exports/.Pkg.zip.0badf00d.vexa-part"_s, u"deep/er/.x.1.vexa-part"_s};
    const QStringList kept = {u"exports/Pkg.zip"_s, u"exports/.Pkg.zip.part"_s, u"notes.vexa-part.txt"_s};
    for (const QString& name : stale + kept) {
        QDir().mkpath(QFileInfo(server.transferPath(name)).absolutePath());
        QFile f(server.transferPath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left");
    }
    server.restart();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(filesBelow(server.transferPath()), expected);
    EXPECT_EQ(server::removeStalePartFiles(server.transferPath().toStdString()), 0);
    EXPECT_EQ(server::partFileName("/r/exports/Pkg.zip").filename().string().rfind(".Pkg.zip.", 0), 0u);
}
