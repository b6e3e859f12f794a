// Who gets in: users of the application server by their access tokens, Trellis members by
// their login, nobody else; and a user only into the own export folders.

#include "AccessTokens.h"
#include "support/ServerFixture.h"
#include "support/TrellisServerFixture.h"

#include <QFile>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const std::string kTransfer = "/FileTransfer/file_transfer";

struct Request {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int ownStatus; // with alice's token
    int otherStatus; // with bob's token
};

httplib::Result send(const ServerFixture& server, const Request& r, const std::string& authorization)
{
    httplib::Client http("127.0.0.1", server.port());
    httplib::Request req;
    req.method = r.method;
    req.path = r.target;
    req.body = r.body;
    if (!authorization.empty())
        req.set_header("Authorization", authorization);
    if (!r.body.empty())
        req.set_header("Content-Type", "application/xml");
    return http.send(req);
}

} // namespace

TEST(AccessTest, OnlyAValidTokenOpensTheServiceAndOnlyItsUsersFolders)
{
    ServerFixture server;
    const std::string alice = "Bearer " + server.token().toStdString();
    const std::string bob = "Bearer " + server.issueToken(u"bob"_s).toStdString();
    const std::string revoked = "Bearer " + server.issueToken(u"carol"_s).toStdString();
    ASSERT_EQ(server::AccessTokens::revoke(server.dataPath().toStdString(), "carol"), 1);

    // alice's folder exports/7 holds a file; writing into it made it hers.
    ASSERT_EQ(
        send(server, {"", "PUT", kTransfer + "?path=exports/7/a.txt", "alice's", 0, 0}, alice)->status, 201);

    const Request requests[] = {
        {"setups", "POST", "/Export/Setups", "<SetupsRequest/>", 200, 200},
        {"locations", "POST", "/Export/Locations", "<LocationsRequest/>", 200, 200},
        {"package exists", "POST", "/Export/PackageExists",
            R"(<PackageExistsRequest user="alice" package="P"/>)", 200, 403},
        {"download", "GET", kTransfer + "?path=exports/7/a.txt", "", 200, 403},
        {"missing file in a foreign folder", "GET", kTransfer + "?path=exports/7/none.txt", "", 404, 403},
        {"upload", "PUT", kTransfer + "?path=exports/7/a.txt", "replaced", 201, 403},
        {"create folder", "POST", kTransfer + "?action=createFolder&path=exports/7/Attachments", "", 200,
            403},
        {"outside the export folders", "PUT", kTransfer + "?path=elsewhere.txt", "x", 403, 403},
        {"a member's folder", "PUT", kTransfer + "?path=trellis/exports/anna/p.zip", "x", 403, 403},
    };
    for (const Request& r : requests) {
        for (const std::string& refused :
            {std::string(), std::string("Bearer wrong"), revoked, std::string("Basic YWxpY2U6eA==")}) {
            auto res = send(server, r, refused);
            ASSERT_TRUE(res) << r.name;
            EXPECT_EQ(res->status, 401) << r.name << " with \"" << refused << "\"";
            EXPECT_TRUE(res->has_header("WWW-Authenticate")) << r.name;
            EXPECT_EQ(res->body.find("<"), std::string::npos) << r.name << ": " << res->body;
        }
        auto other = send(server, r, bob);
        ASSERT_TRUE(other) << r.name;
        EXPECT_EQ(other->status, r.otherStatus) << r.name << ": " << other->body;
        if (r.otherStatus == 403) {
            EXPECT_EQ(other->body.find("alice"), std::string::npos) << r.name << ": " << other->body;
        }
        auto own = send(server, r, alice);
        ASSERT_TRUE(own) << r.name;
        EXPECT_EQ(own->status, r.ownStatus) << r.name << ": " << own->body;
    }
    EXPECT_EQ(readAll(server.transferPath(u"exports/7/a.txt"_s)), "replaced");
    EXPECT_FALSE(QFile::exists(server.transferPath(u"elsewhere.txt"_s)));

    // bob's export gets a folder of his own, which alice cannot read.
    const std::string request
        = R"(<ExportRequest><User name="bob" project="P"/>)"
          R"(<Package name="B" setup="S" objectType="ITEM"/><Objects><Row><Cell>ITEM_ID</Cell></Row>)"
          R"(<Row><Cell>ASM-1000</Cell></Row></Objects></ExportRequest>)";
    auto exported = send(server, {"", "POST", "/Export/ExportRequest", request, 0, 0}, bob);
    ASSERT_EQ(exported->status, 200) << exported->body;
    EXPECT_NE(exported->body.find("folder=\"exports/1-B\""), std::string::npos) << exported->body;
    const Request bobs{"", "GET", kTransfer + "?path=exports/1-B/Export.xml", "", 0, 0};
    EXPECT_EQ(send(server, bobs, bob)->status, 200);
    EXPECT_EQ(send(server, bobs, alice)->status, 403);
    // An export request speaks for its token's user only.
    auto impostor = send(server, {"", "POST", "/Export/ExportRequest", request, 0, 0}, alice);
    EXPECT_EQ(impostor->status, 403);
}

TEST(AccessTest, AMemberUploadsOnlyIntoTheOwnFolderAndOnlyWithTheOwnPassword)
{
    TrellisServerFixture trellis;
    ServerFixture& server = trellis.fixture();
    const auto upload = [&](const std::string& path, const char* name, const char* password) {
        httplib::Client http("127.0.0.1", server.port());
        http.set_basic_auth(name, password);
        auto res = http.Put(kTransfer + "?path=" + path, "PK package", "application/octet-stream");
        return res ? res->status : -1;
    };
    EXPECT_EQ(upload("trellis/exports/anna/Drive.zip", kAnna.name, kAnna.password), 201);
    EXPECT_EQ(readAll(server.transferPath(u"trellis/exports/anna/Drive.zip"_s)), "PK package");
    EXPECT_EQ(upload("trellis/exports/ben/Drive.zip", kAnna.name, kAnna.password), 403);
    EXPECT_EQ(upload("exports/1/Drive.zip", kAnna.name, kAnna.password), 403);
    EXPECT_EQ(upload("trellis/exports/anna/Other.zip", kAnna.name, kBen.password), 401);
    EXPECT_EQ(upload("trellis/exports/anna/Other.zip", "Nobody", "x"), 401);
    EXPECT_FALSE(QFile::exists(server.transferPath(u"trellis/exports/ben/Drive.zip"_s)));
    EXPECT_FALSE(QFile::exists(server.transferPath(u"trellis/exports/anna/Other.zip"_s)));

    // A member's login reads nothing; a user's token reaches no member's folder.
    httplib::Client http("127.0.0.1", server.port());
    http.set_basic_auth(kAnna.name, kAnna.password);
    EXPECT_EQ(http.Get(kTransfer + "?path=trellis/exports/anna/Drive.zip")->status, 403);
    http.set_bearer_token_auth(server.token().toStdString());
    EXPECT_EQ(http.Get(kTransfer + "?path=trellis/exports/anna/Drive.zip")->status, 403);

    // The fixture's own upload, as the distribution makes it, carries the member's login.
    trellis.uploadPackage(kBen, u"Bens.zip"_s);
    EXPECT_TRUE(QFile::exists(server.transferPath(u"trellis/exports/ben/Bens.zip"_s)));
}
