// Who gets in: users of the application server by their access tokens, Trellis members by
// their login, nobody else; a user only into the own export folders; and a login that keeps
// failing waits.

#include "AccessTokens.h"
#include "TrellisService.h"
#include "support/ServerFixture.h"
#include "support/TrellisServerFixture.h"

#include <QElapsedTimer>
#include <QFile>

#include <httplib.h>
#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Tests append the query themselves: path for a file, and action as well for creating a folder.
const std::string kTransfer = "/FileTransfer/file_transfer";

// One request with the status expected for each of two users. Requests whose status is checked by
// hand carry 0 in both fields, which are then not read.
struct Request {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int ownStatus; // with alice's token
    int otherStatus; // with bob's token
};

// Uses a new client for each request, so no login or connection carries over from one to the next.
// The result is false when no answer came at all.
httplib::Result send(const ServerFixture& server, const Request& r, const std::string& authorization)
{
    httplib::Client http("127.0.0.1", server.port());
    httplib::Request req;
    req.method = r.method;
    req.path = r.target;
    req.body = r.body;
    // An empty string means no Authorization header at all, which is a different case from a
    // header with a bad value.
    if (!authorization.empty())
        req.set_header("Authorization", authorization);
    if (!r.body.empty())
        req.set_header("Content-Type", "application/xml");
    return http.send(req);
}

} // namespace

// Sends each request with four bad credentials, then as bob, then as alice. A bad credential gives
// 401 whatever the target; a good one for the wrong folder gives 403.
TEST(AccessTest, OnlyAValidTokenOpensTheServiceAndOnlyItsUsersFolders)
{
    ServerFixture server;
    const std::string alice = "Bearer " + server.token().toStdString();
    const std::string bob = "Bearer " + server.issueToken(u"bob"_s).toStdString();
    const std::string revoked = "Bearer " + server.issueToken(u"carol"_s).toStdString();
    // Revoking returns the number of tokens it removed, one here. The local variable named server
    // does not get in the way, because a name before :: is looked up among namespaces and types
    // only.
    ASSERT_EQ(server::AccessTokens::revoke(server.dataPath().toStdString(), "carol"), 1);

    // alice's folder exports/7 holds a file; writing into it made it hers.
    ASSERT_EQ(
        send(server, {"", "PUT", kTransfer + "?path=exports/7/a.txt", "alice's", 0, 0}, alice)->status, 201);

    // The rows run in this order on the same folder, so the download comes before the upload that
    // replaces the file. For a file that does not exist the owner gets 404 but bob 403, so the
    // answer does not tell him what the folder holds. The last two targets are closed to both
    // users.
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
        // No header, an unknown token, a token that was valid once, and a login of the wrong
        // scheme.
        for (const std::string& refused :
            {std::string(), std::string("Bearer wrong"), revoked, std::string("Basic YWxpY2U6eA==")}) {
            auto res = send(server, r, refused);
            ASSERT_TRUE(res) << r.name;
            EXPECT_EQ(res->status, 401) << r.name << " with \"" << refused << "\"";
            EXPECT_TRUE(res->has_header("WWW-Authenticate")) << r.name;
            // The refusal has to be plain text; a "<" would mean an XML or HTML body.
            EXPECT_EQ(res->body.find("<"), std::string::npos) << r.name << ": " << res->body;
        }
        auto other = send(server, r, bob);
        ASSERT_TRUE(other) << r.name;
        EXPECT_EQ(other->status, r.otherStatus) << r.name << ": " << other->body;
        // A refusal must not reveal whose folder it is.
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
    // The new folder's name ends in the package name B. The server makes it bob's, just as alice's
    // first upload made exports/7 hers.
    auto exported = send(server, {"", "POST", "/Export/ExportRequest", request, 0, 0}, bob);
    ASSERT_EQ(exported->status, 200) << exported->body;
    EXPECT_NE(exported->body.find("folder=\"exports/1-B\""), std::string::npos) << exported->body;
    const Request bobs{"", "GET", kTransfer + "?path=exports/1-B/Export.xml", "", 0, 0};
    EXPECT_EQ(send(server, bobs, bob)->status, 200);
    EXPECT_EQ(send(server, bobs, alice)->status, 403);
    // An export request speaks for its token's user only.
    auto impostor = send(server, {"", "POST", "/Export/ExportRequest", request, 0, 0}, alice);
    // The same body names bob as its user, so alice's valid token does not help.
    EXPECT_EQ(impostor->status, 403);
}

// A login that fails gives 401. One that succeeds but aims at another folder, a member's or a
// user's, gives 403.
TEST(AccessTest, AMemberUploadsOnlyIntoTheOwnFolderAndOnlyWithTheOwnPassword)
{
    TrellisServerFixture trellis;
    ServerFixture& server = trellis.fixture();
    // Returns -1 when no answer came, a value that matches no expected status.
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
    // The refused uploads must not leave a file behind either.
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

namespace {

// A Trellis LOGIN from a loopback address of the caller's choice (127.0.0.x); the answer's
// error message, empty when the login was accepted, and how long it took.
struct LoginAnswer {
    std::string error;
    // Runs from before the connect until the server has closed the connection, so the time for
    // checking the password is included.
    qint64 ms = 0;
};

// Works on a bare socket because the sender's address has to be chosen. Name and password are
// pasted into XML attributes as they are, so callers must escape them.
LoginAnswer logIn(
    quint16 port, const std::string& name, const std::string& password, const char* from = "127.0.0.1")
{
    const std::string body = "<ExportRequest><RequestId id=\"LOGIN\"/><Sender name=\"" + name
        + "\" password=\"" + password + "\"/></ExportRequest>";
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the reading loop below.
    const std::string request = "POST /Trellis/ExportToTrellis HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                "Content-Type: application/xml\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QElapsedTimer timer;
    timer.start();
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send; without it SIGPIPE
    // would end the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // An answer can arrive in several pieces. The loop appends them until recv returns 0 for a
        // closed connection or -1 for an error.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    LoginAnswer result;
    result.ms = timer.elapsed();
    // The text searched for is 14 characters long, so the message starts at at + 14 and runs up to
    // the next quote.
    const size_t at = answer.find("errorMessage=\"");
    // Success depends on the OK result alone. Without it and without a message, the raw answer is
    // returned, so a broken reply cannot pass for an accepted login.
    if (answer.find("<Result id=\"OK\"/>") == std::string::npos)
        result.error = at == std::string::npos ? "no answer: " + answer
                                               : answer.substr(at + 14, answer.find('"', at + 14) - at - 14);
    return result;
}

// Gives a member a password hash of the given cost, so a check costs measurable time.
void setPassword(ServerFixture& server, const char* name, const char* password, int iterations)
{
    // Changes the member file on disk. The tests log in afterwards without a restart and expect
    // the new hash to count. A name that is not in the file changes nothing and is not reported.
    const QString path = server.dataPath(u"trellis/members.xml"_s);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.toStdString().c_str()));
    for (pugi::xml_node m : doc.document_element().children("Member"))
        if (std::string(m.attribute("name").value()) == name)
            m.attribute("password") = server::hashTrellisPassword(password, iterations).c_str();
    ASSERT_TRUE(doc.save_file(path.toStdString().c_str()));
}

// Takes a copy because it sorts. The list must not be empty. With an even count it returns the
// upper of the two middle values: for six values, index 3.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

TEST(LoginBackOffTest, FiveFailuresMakeTheNameAndTheAddressWaitWithoutHashing)
{
    TrellisServerFixture trellis;
    ServerFixture& server = trellis.fixture();
    // Five failures start a wait of one second, short enough for the test to sit it out.
    server.server().loginThrottle().setPolicy({5, std::chrono::seconds(1), std::chrono::seconds(4)});
    // The high cost makes one password check slow enough to be told apart from an answer given
    // without one.
    setPassword(server, kAnna.name, kAnna.password, 200000);
    const quint16 port = server.port();
    const std::string anna = "Anna Berg";
    // Escaped for the XML attribute in logIn. The upload below sends kAnna.password unescaped, as
    // a Basic login needs no XML escaping.
    const std::string annasPassword = "pa&quot;ss&amp;word";

    // Has to come before the failures: its time is the yardstick for a login that does compute the
    // hash.
    const LoginAnswer accepted = logIn(port, anna, annasPassword);
    EXPECT_EQ(accepted.error, "");
    // The fifth guess still gets the ordinary message; the wait applies from the next attempt on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(logIn(port, anna, "guess-" + std::to_string(i)).error,
            "The member name or the password is wrong.");

    // Now even the right password waits, told how long, and costs no hash.
    const LoginAnswer waiting = logIn(port, anna, annasPassword, "127.0.0.2");
    EXPECT_NE(waiting.error.find("Too many failed log-ins"), std::string::npos) << waiting.error;
    EXPECT_NE(waiting.error.find("try again in 1 seconds"), std::string::npos) << waiting.error;
    // With an accepted login of 90 ms, the waiting one would have to answer in under 30 ms, which
    // leaves no room for a hash.
    EXPECT_LT(waiting.ms * 3, accepted.ms) << waiting.ms << " ms against " << accepted.ms << " ms";
    // The address that failed waits for every name; another address may log in others.
    EXPECT_NE(logIn(port, kBen.name, kBen.password).error.find("Too many failed log-ins"), std::string::npos);
    // Ben's name has no failures, so from an address that has none either he gets in at once.
    EXPECT_EQ(logIn(port, kBen.name, kBen.password, "127.0.0.2").error, "");
    // The member's upload login waits as well.
    httplib::Client http("127.0.0.1", port);
    http.set_basic_auth(kAnna.name, kAnna.password);
    auto upload = http.Put(kTransfer + "?path=trellis/exports/anna/p.zip", "PK", "application/zip");
    ASSERT_TRUE(upload);
    // 429, not 401: the password is right, but the login has to wait.
    EXPECT_EQ(upload->status, 429);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The wait for the name is over after a little more than a second. The login comes from an
    // unused address, so only the name's count matters.
    EXPECT_EQ(logIn(port, anna, annasPassword, "127.0.0.3").error, "");
    // A sixth failure in a row from the first address doubles its wait.
    EXPECT_EQ(logIn(port, kBen.name, "wrong").error, "The member name or the password is wrong.");
    // Ben's name has a single failure, so the wait comes from the address. Going from one second
    // to two also shows that the attempts turned away during the first wait did not count as
    // failures.
    EXPECT_NE(logIn(port, kBen.name, kBen.password).error.find("try again in 2 seconds"), std::string::npos);
}

// Compares the times of failed logins for a name that exists and one that does not. A quick
// refusal would give away which names exist, even with the same message.
TEST(LoginBackOffTest, AnUnknownNameTakesAsLongAsAKnownOne)
{
    TrellisServerFixture trellis;
    ServerFixture& server = trellis.fixture();
    // The limit of 1000 is far above the twelve failures made here, so no wait distorts the times.
    server.server().loginThrottle().setPolicy({1000, std::chrono::seconds(1), std::chrono::seconds(1)});
    // All members get the same cost, so the choice of member does not affect the comparison.
    for (const TrellisMember& m : {kAnna, kBen, kEve})
        setPassword(server, m.name, m.password, 100000);
    std::vector<qint64> known;
    std::vector<qint64> unknown;
    for (int i = 0; i < 6; ++i) {
        // Alternated, so that a change of the machine's load falls on both.
        const bool knownFirst = i % 2 == 0;
        const LoginAnswer a = logIn(server.port(), knownFirst ? "Ben Okafor" : "Nobody Known", "wrong");
        const LoginAnswer b = logIn(server.port(), knownFirst ? "Nobody Known" : "Ben Okafor", "wrong");
        EXPECT_EQ(a.error, "The member name or the password is wrong.");
        EXPECT_EQ(b.error, a.error);
        (knownFirst ? known : unknown).push_back(a.ms);
        (knownFirst ? unknown : known).push_back(b.ms);
    }
    // Raising a median of 0 ms to 1 avoids a division by zero.
    const double ratio = static_cast<double>(std::max<qint64>(1, median(known)))
        / static_cast<double>(std::max<qint64>(1, median(unknown)));
    // The bounds allow a factor of two either way. 60 ms against 50 ms gives 1.2 and passes; an
    // unknown name answered in 5 ms would give 12 and fail.
    EXPECT_GT(ratio, 0.5) << median(known) << " ms known, " << median(unknown) << " ms unknown";
    EXPECT_LT(ratio, 2.0) << median(known) << " ms known, " << median(unknown) << " ms unknown";
}
