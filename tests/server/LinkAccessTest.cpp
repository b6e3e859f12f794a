// Symbolic links inside the transfer root, planted by anyone who can write there: a link
// that leads out of the folder it sits in reaches nothing, for reads, ranges, writes,
// claims and Trellis uploads alike; a link within its own folder still works.

#include "support/ServerFixture.h"
#include "support/TrellisServerFixture.h"

#include <QDir>
#include <QFile>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const std::string kTransfer = "/FileTransfer/file_transfer";

struct LinkCase {
    const char* name;
    const char* link; // below files/
    const char* target; // what the link holds
    const char* method; // GET, RANGE, PUT or POST
    const char* path; // the path alice names
    int status;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

httplib::Result call(const ServerFixture& server, const std::string& method, const std::string& path,
    const std::function<void(httplib::Client&)>& auth)
{
    httplib::Client http("127.0.0.1", server.port());
    auth(http);
    http.set_read_timeout(5, 0);
    const std::string target = kTransfer + "?path=" + path;
    if (method == "GET")
        return http.Get(target);
    if (method == "RANGE")
        return http.Get(target, {{"Range", "bytes=0-3"}});
    if (method == "PUT")
        return http.Put(target, "alice was here", "application/octet-stream");
    return http.Post(target + "&action=createFolder", "", "text/plain");
}

QStringList filesUnder(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& f :
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        out << f.fileName();
    out.sort();
    return out;
}

} // namespace

class LinkAccessTest : public ::testing::TestWithParam<LinkCase> { };

// bob's folder exports/b1 holds secret.txt; alice owns exports/a1.
TEST_P(LinkAccessTest, ALinkOutOfItsFolderReachesNothing)
{
    const LinkCase& c = GetParam();
    ServerFixture server;
    const QString bob = server.issueToken(u"bob"_s);
    const auto as = [](const QString& token) {
        return [token](httplib::Client& http) { http.set_bearer_token_auth(token.toStdString()); };
    };
    auto stored = call(server, "PUT", "exports/b1/secret.txt", as(bob));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 201);
    ASSERT_EQ(call(server, "PUT", "exports/a1/plan.txt", as(server.token()))->status, 201);
    const QStringList before = filesUnder(server.transferPath(u"exports/b1"_s));
    ASSERT_TRUE(QFile::link(QString::fromUtf8(c.target), server.transferPath(QString::fromUtf8(c.link))));

    auto res = call(server, c.method, c.path, as(server.token()));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    if (c.status == 403) {
        EXPECT_EQ(res->body.find("bob"), std::string::npos) << res->body;
    }
    EXPECT_EQ(filesUnder(server.transferPath(u"exports/b1"_s)), before);
    // The refusal holds for bob's folder after a restart too (a claim made nothing alice's).
    server.restart();
    EXPECT_EQ(call(server, "GET", "exports/b1/secret.txt", as(server.token()))->status, 403);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkAccessTest,
    ::testing::Values(LinkCase{"ReadThroughAFolderLink", "exports/a1/to_b1", "../b1", "GET",
                          "exports/a1/to_b1/secret.txt", 403},
        LinkCase{"RangeThroughAFolderLink", "exports/a1/to_b1", "../b1", "RANGE",
            "exports/a1/to_b1/secret.txt", 403},
        LinkCase{
            "WriteThroughAFolderLink", "exports/a1/to_b1", "../b1", "PUT", "exports/a1/to_b1/new.txt", 403},
        LinkCase{"ReadAFileLink", "exports/a1/secret.txt", "../b1/secret.txt", "GET", "exports/a1/secret.txt",
            403},
        LinkCase{"ClaimAnAlias", "exports/alias", "b1", "POST", "exports/alias", 403},
        LinkCase{"WriteIntoAnAlias", "exports/alias", "b1", "PUT", "exports/alias/new.txt", 403},
        LinkCase{"ReadThroughAnAlias", "exports/alias", "b1", "GET", "exports/alias/secret.txt", 403},
        LinkCase{"ALinkWithinTheOwnFolder", "exports/a1/latest.txt", "plan.txt", "GET",
            "exports/a1/latest.txt", 200}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// A Trellis member uploads into the own folder only, through no link out of it, and not
// when the own folder is itself a link to someone else's.
TEST(LinkAccessTest, ATrellisUploadThroughALinkIsRefused)
{
    struct Case {
        const char* name;
        const char* link;
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"a link inside the member's folder", "trellis/exports/anna/out", "../../../exports/b1",
            "trellis/exports/anna/out/Drive.zip"},
        {"the member's folder a link", "trellis/exports/anna", "../../exports/b1",
            "trellis/exports/anna/Drive.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrellisServerFixture trellis;
        ServerFixture& server = trellis.fixture();
        const QString bob = server.issueToken(u"bob"_s);
        const auto asBob = [&](httplib::Client& http) { http.set_bearer_token_auth(bob.toStdString()); };
        ASSERT_EQ(call(server, "PUT", "exports/b1/secret.txt", asBob)->status, 201);
        QDir(server.transferPath(u"trellis/exports/anna"_s)).removeRecursively();
        QDir().mkpath(server.transferPath(u"trellis/exports/anna"_s).section(u'/', 0, -2));
        if (QString::fromUtf8(c.link) != u"trellis/exports/anna"_s)
            QDir().mkpath(server.transferPath(u"trellis/exports/anna"_s));
        ASSERT_TRUE(QFile::link(QString::fromUtf8(c.target), server.transferPath(QString::fromUtf8(c.link))));
        auto res = call(server, "PUT", c.path,
            [](httplib::Client& http) { http.set_basic_auth(kAnna.name, kAnna.password); });
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << res->body;
        EXPECT_EQ(filesUnder(server.transferPath(u"exports/b1"_s)), QStringList{u"secret.txt"_s});
    }
}
