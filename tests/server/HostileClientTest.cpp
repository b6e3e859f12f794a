// The server under clients that are slow, idle, many, or speak malformed HTTP: everyone
// else is still served at once, and every request costs what its answer is worth.

#include "support/ServerFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const std::string kTransfer = "/FileTransfer/file_transfer";

// A client on a plain socket, for what no HTTP library sends.
class RawClient {
public:
    // Does not report a failed connection itself: callers ask connected() or see their first send
    // fail.
    explicit RawClient(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Closing is also how tests give a connection back to the server, by destroying the client.
    ~RawClient() { ::close(m_fd); }
    // A copy would close the same descriptor a second time, so groups of clients are kept through
    // unique_ptr.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string& bytes)
    {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into a false result;
        // without it SIGPIPE could end the test program. A partial write counts as failure too.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes or timeoutMs pass without a byte.
    std::string receive(int timeoutMs, size_t limit = 1u << 20)
    {
        std::string got;
        char buffer[65536];
        pollfd p{m_fd, POLLIN, 0};
        // The timeout starts anew with each piece, so it bounds the silence and not the whole
        // call. The limit is checked before reading, so the result may exceed it by almost one
        // buffer.
        while (got.size() < limit && ::poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative value an error such as a reset; both count as
            // the end of the connection.
            if (n <= 0) {
                m_closed = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Known only from reading: a close by the server goes unnoticed until receive() or answer()
    // runs into it.
    bool closed() const { return m_closed; }

    // One whole answer: its head and the body its Content-Length announces; empty when
    // the connection ends or stays silent for timeoutMs first.
    std::string answer(int timeoutMs)
    {
        // Gives the size of the first whole answer in m_pending, or 0 while it is incomplete. With
        // the blank line at offset 60 and a Content-Length of 12, the answer is whole at 60 + 4 +
        // 12 = 76 bytes.
        const auto complete = [&]() -> size_t {
            const size_t end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos)
                return 0;
            size_t length = 0;
            const size_t at = m_pending.find("Content-Length: ");
            // A match behind the head belongs to the body and must not count. Without the header
            // the answer is taken to end with its head.
            if (at != std::string::npos && at < end)
                length = std::stoull(m_pending.substr(at + 16));
            return m_pending.size() >= end + 4 + length ? end + 4 + length : 0;
        };
        char buffer[65536];
        pollfd p{m_fd, POLLIN, 0};
        while (complete() == 0 && ::poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_closed = true;
                return {};
            }
            m_pending.append(buffer, static_cast<size_t>(n));
        }
        // After a timeout this is 0, so an empty string is returned and the bytes received so far
        // stay for the next call.
        const size_t size = complete();
        std::string one = m_pending.substr(0, size);
        m_pending.erase(0, size);
        return one;
    }

private:
    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
    // Bytes read past the end of one answer wait here for the next answer(). receive() does not
    // look here, so after answer() it can miss bytes already read.
    std::string m_pending;
};

// Ends its own line, so it fits between other headers; the caller still adds the blank line that
// ends the head.
std::string bearer(const ServerFixture& server)
{
    return "Authorization: Bearer " + server.token().toStdString() + "\r\n";
}

std::unique_ptr<httplib::Client> client(const ServerFixture& server)
{
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    c->set_bearer_token_auth(server.token().toStdString());
    // A server that stops answering makes the request fail after five silent seconds instead of
    // hanging the test.
    c->set_read_timeout(5, 0);
    return c;
}

// A failed ASSERT leaves only this helper, so the calling test carries on after recording the
// failure.
void put(const ServerFixture& server, const std::string& path, const std::string& content)
{
    auto res = client(server)->Put(kTransfer + "?path=" + path, content, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201) << res->body;
}

// Reads the number behind the 9 characters of "HTTP/1.1 ". An empty or foreign answer gives -1,
// which equals no expected status.
int statusOf(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

} // namespace

struct CrowdCase {
    int slow; // connections sending a request head one line at a time
    int idle; // connections sending nothing
};

void PrintTo(const CrowdCase& c, std::ostream* os)
{
    *os << c.slow << " slow, " << c.idle << " idle";
}

class ServerCrowdTest : public ::testing::TestWithParam<CrowdCase> { };

// Slow and idle connections hold no thread: normal requests beside them are answered at
// once.
TEST_P(ServerCrowdTest, NormalRequestsAreAnsweredWithinASecond)
{
    const CrowdCase& c = GetParam();
    ServerFixture server;
    put(server, "exports/1/small.txt", "twelve bytes");
    // Lives until the test ends, which keeps the connections open during the measured requests.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < c.slow + c.idle; ++i) {
        crowd.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(crowd.back()->connected());
        // The first c.slow clients send a request line and leave the head open; the rest send
        // nothing at all.
        if (i < c.slow)
            crowd.back()->send("GET " + kTransfer + "?path=exports/1/small.txt HTTP/1.1\r\n");
    }
    auto http = client(server);
    for (int round = 0; round < 3; ++round) {
        // One more header line per round keeps these heads growing without ever completing them.
        for (int i = 0; i < c.slow; ++i)
            crowd[static_cast<size_t>(i)]->send("X-Slow-" + std::to_string(round) + ": 1\r\n");
        QElapsedTimer timer;
        // Started after the slow lines are out, so only the normal request is timed.
        timer.start();
        auto res = http->Get(kTransfer + "?path=exports/1/small.txt");
        ASSERT_TRUE(res) << "round " << round;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "twelve bytes");
        EXPECT_LT(timer.elapsed(), 1000) << "round " << round;
    }
}

// The largest case holds 230 connections from one address beside the normal client, so a lower
// limit per address in the fixture's server would make it fail.
INSTANTIATE_TEST_SUITE_P(Crowds, ServerCrowdTest,
    ::testing::Values(CrowdCase{10, 10}, CrowdCase{50, 50}, CrowdCase{200, 30}),
    [](const ::testing::TestParamInfo<CrowdCase>& p) {
        return std::to_string(p.param.slow) + "Slow" + std::to_string(p.param.idle) + "Idle";
    });

TEST(ServerLimitsTest, AHeadPastItsDeadlineEndsTheConnectionButATransferKeepsStreaming)
{
    ServerFixture server(ServerFixture::Options::withHeadDeadline(std::chrono::milliseconds(300)));
    const std::string big(32u << 20, 'b');
    put(server, "exports/1/big.bin", big);

    RawClient slow(server.port());
    RawClient idle(server.port());
    ASSERT_TRUE(slow.send("GET " + kTransfer + "?path=exports/1/big.bin HTTP/1.1\r\n"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20 && !slow.closed(); ++i) {
        slow.send("X-Slow: 1\r\n");
        slow.receive(100);
    }
    EXPECT_TRUE(slow.closed());
    EXPECT_LT(timer.elapsed(), 1500);
    idle.receive(1000);
    EXPECT_TRUE(idle.closed());

    // A download read slowly for longer than the deadline arrives whole.
    RawClient reader(server.port());
    ASSERT_TRUE(reader.send(
        "GET " + kTransfer + "?path=exports/1/big.bin HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "\r\n"));
    std::string got;
    timer.restart();
    const auto whole = [&] {
        const size_t head = got.find("\r\n\r\n");
        return head != std::string::npos && got.size() - head - 4 >= big.size();
    };
    while (!whole() && !reader.closed()) {
        got += reader.receive(2000, 4u << 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (timer.elapsed() > 20000)
            break;
    }
    EXPECT_GT(timer.elapsed(), 300);
    const size_t bodyAt = got.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(statusOf(got), 200);
    EXPECT_EQ(got.size() - bodyAt - 4, big.size());
}

TEST(ServerLimitsTest, ConnectionsBeyondTheLimitsAreAnswered503)
{
    // Each pass lowers one of the two limits to 4 and leaves the other as it was, so each is shown
    // to work by itself.
    for (const bool perAddress : {true, false}) {
        ServerFixture::Options options;
        server::HttpServer::Limits limits;
        (perAddress ? limits.perAddress : limits.total) = 4;
        options.limits = limits;
        ServerFixture server(options);
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<RawClient>(server.port()));
        // A connect can succeed before the server has accepted the connection, so it gets a moment
        // to count all four.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RawClient extra(server.port());
        ASSERT_TRUE(extra.send(
            "POST /Export/Setups HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "Content-Length: 0\r\n\r\n"));
        const std::string answer = extra.receive(2000);
        EXPECT_EQ(statusOf(answer), 503) << answer;
        EXPECT_NE(answer.find("too many connections"), std::string::npos) << answer;
        // Destroying the clients closes their sockets. The server needs the pause after it to
        // notice, or the next request could still meet the limit.
        held.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto res = client(server)->Post("/Export/Setups", "", "application/xml");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << (perAddress ? "per address" : "in all");
    }
}

TEST(HttpParsingTest, MalformedFramingAndNamesAreRefusedWithoutStoringAnything)
{
    ServerFixture server;
    put(server, "exports/1/keep.txt", "kept");
    // The link's target is never created: the folder has the entry, but there is nothing to open.
    ASSERT_TRUE(QFile::link(
        server.transferPath(u"exports/1/gone.txt"_s), server.transferPath(u"exports/1/dangling"_s)));
    const std::string auth = bearer(server);
    // Far above the 255 bytes that common Linux file systems allow for one name.
    const std::string longName(5000, 'n');
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // With lengths 3 and 12, one reading stores "abc" and leaves "defghijkl" to be taken for the
    // next request, so the server may not choose. Even two equal lengths are refused. %0A and %09
    // are a newline and a tab, which arrive as ordinary escapes and become control characters only
    // when decoded.
    const Case cases[] = {
        {"two different lengths",
            "PUT " + kTransfer + "?path=exports/1/a.txt HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3\r\nContent-Length: 12\r\n\r\nabcdefghijkl",
            400},
        {"the same length twice",
            "PUT " + kTransfer + "?path=exports/1/a.txt HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
            400},
        {"length and chunks",
            "PUT " + kTransfer + "?path=exports/1/a.txt HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
            400},
        {"a length that is no number",
            "PUT " + kTransfer + "?path=exports/1/a.txt HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3x\r\n\r\nabc",
            400},
        {"a name too long",
            "PUT " + kTransfer + "?path=exports/1/" + longName + " HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3\r\n\r\nabc",
            400},
        {"a newline in the name",
            "PUT " + kTransfer + "?path=exports/1/a%0Ab.txt HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3\r\n\r\nabc",
            400},
        {"a tab in the name",
            "PUT " + kTransfer + "?path=exports/1/a%09b.txt HTTP/1.1\r\nHost: x\r\n" + auth
                + "Content-Length: 3\r\n\r\nabc",
            400},
        {"a dangling link",
            "GET " + kTransfer + "?path=exports/1/dangling HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 404},
        {"no request line at all", "\x01\x02\x03 nonsense\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        // A new connection per case, because after broken framing nobody can tell where a next
        // request would start.
        RawClient raw(server.port());
        ASSERT_TRUE(raw.send(c.request)) << c.name;
        const std::string answer = raw.receive(2000);
        EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer.substr(0, 300);
    }
    // Hidden brings up leftover part files whose names start with a dot, and System the dangling
    // link, which QDir leaves out otherwise.
    QStringList stored
        = QDir(server.transferPath(u"exports/1"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    stored.sort();
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(stored, (QStringList{u"dangling"_s, u"keep.txt"_s}));
}

TEST(HttpParsingTest, ARangeIsServedAloneAndAnUnsatisfiableOneIs416)
{
    ServerFixture server;
    put(server, "exports/1/twelve.txt", "0123456789AB");
    struct Case {
        const char* range;
        int status;
        std::string body;
        // nullptr means the answer must not carry the header; a missing header reads as an empty
        // string below.
        const char* contentRange;
    };
    // The file has offsets 0 to 11. "-2" means the last two bytes, 12 - 2 = 10 to 11; "10-900" is
    // cut back to 11; "12-" starts just behind the end and gets 416. A reversed range or an
    // unknown unit is ignored and the whole file is sent.
    const Case cases[] = {
        {"bytes=0-3", 206, "0123", "bytes 0-3/12"},
        {"bytes=8-", 206, "89AB", "bytes 8-11/12"},
        {"bytes=-2", 206, "AB", "bytes 10-11/12"},
        {"bytes=10-900", 206, "AB", "bytes 10-11/12"},
        {"bytes=500-900", 416, "", "bytes */12"},
        {"bytes=12-", 416, "", "bytes */12"},
        // Several ranges are answered with the file once, whole, not once per range.
        {"bytes=0-11,0-11,0-11,0-11", 200, "0123456789AB", nullptr},
        {"bytes=5-2", 200, "0123456789AB", nullptr},
        {"lines=1-2", 200, "0123456789AB", nullptr},
    };
    auto http = client(server);
    for (const Case& c : cases) {
        auto res = http->Get(kTransfer + "?path=exports/1/twelve.txt", {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, c.status) << c.range;
        // The body of a 416 is left open, as the server may explain the refusal there.
        if (c.status != 416) {
            EXPECT_EQ(res->body, c.body) << c.range;
        }
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange ? c.contentRange : "") << c.range;
    }
}

// A client that keeps its connection sends request after request on it: no answer ends
// it, whichever thread the request was served on.
TEST(HttpParsingTest, OneConnectionCarriesRequestAfterRequest)
{
    ServerFixture server;
    const std::string small = "0123456789AB";
    std::string large(2 << 20, '\0'); // above what is hashed on the event thread
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string path = kTransfer + "?path=exports/1/";
    struct Case {
        std::string request;
        int status;
        std::string body; // expected when not empty
    };
    // The order matters: the first two requests store what the later ones read. The 404 is
    // followed by another request, so an error must not end the connection either. "bytes=2-5"
    // includes both ends, hence the 4 bytes from offset 2.
    const std::vector<Case> cases = {
        {"PUT " + path + "small.txt HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "Content-Length: 12\r\n\r\n"
                + small,
            201, ""},
        {"PUT " + path + "large.bin HTTP/1.1\r\nHost: x\r\n" + bearer(server)
                + "Content-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large,
            201, ""},
        {"GET " + path + "small.txt HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "\r\n", 200, small},
        {"GET " + path + "large.bin HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "\r\n", 200, large},
        {"GET " + path + "large.bin HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "\r\n", 200, large},
        {"GET " + path + "large.bin HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "Range: bytes=2-5\r\n\r\n",
            206, large.substr(2, 4)},
        {"GET " + path + "none.txt HTTP/1.1\r\nHost: x\r\n" + bearer(server) + "\r\n", 404, ""},
        {"POST " + kTransfer + "?action=createFolder&path=exports/1/sub HTTP/1.1\r\nHost: x\r\n"
                + bearer(server) + "Content-Length: 0\r\n\r\n",
            200, ""},
    };
    RawClient raw(server.port());
    ASSERT_TRUE(raw.connected());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request.substr(0, cases[i].request.find('\r')));
        ASSERT_TRUE(raw.send(cases[i].request));
        // answer() stops at the announced length. receive() would sit out its timeout after each
        // answer, since the connection stays open.
        const std::string answer = raw.answer(5000);
        ASSERT_FALSE(answer.empty()) << "the connection ended after " << i << " answers";
        EXPECT_EQ(statusOf(answer), cases[i].status) << answer.substr(0, 300);
        const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
        // The server must not announce a close, even if the socket is still open at this moment.
        EXPECT_EQ(head.find("Connection: close"), std::string::npos) << head;
        if (!cases[i].body.empty()) {
            // Compared inside EXPECT_TRUE so that a mismatch does not print two MiB of bytes.
            EXPECT_TRUE(answer.substr(head.size() + 4) == cases[i].body);
        }
    }
    EXPECT_FALSE(raw.closed());
}

// The server gathers small pieces of a body into larger writes and writes large ones as
// they come: pieces that arrive apart, on either side of that size, are stored in order.
TEST(HttpParsingTest, AnUploadArrivingInUnevenPiecesIsStoredWhole)
{
    ServerFixture server;
    // Sizes from 1 byte to 700 KiB, 1593360 bytes in all, with tiny pieces at the start, between
    // large ones and at the end. A small piece left waiting while a later large one is written
    // would change the order of the bytes.
    const size_t pieces[] = {1, 100 << 10, 200 << 10, 300 << 10, 256 << 10, 10, 700 << 10, 5};
    // Each byte is computed from its own offset, so pieces stored in the wrong order do not
    // compare equal.
    std::string content;
    for (const size_t n : pieces)
        for (size_t k = 0; k < n; ++k)
            content += static_cast<char>((content.size() * 13 + content.size() / 1000) & 0xff);
    RawClient raw(server.port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send("PUT " + kTransfer + "?path=exports/1/uneven.bin HTTP/1.1\r\nHost: x\r\n"
        + bearer(server) + "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n"));
    size_t sent = 0;
    for (const size_t n : pieces) {
        // TCP keeps no borders between sends; the pause makes it likely that the server reads each
        // piece by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(raw.send(content.substr(sent, n)));
        sent += n;
    }
    const std::string answer = raw.answer(5000);
    // Stops here on failure, because the download below only means something once the file is
    // stored.
    ASSERT_EQ(statusOf(answer), 201) << answer;
    auto res = client(server)->Get(kTransfer + "?path=exports/1/uneven.bin");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.size(), content.size());
    EXPECT_TRUE(res->body == content);
}

TEST(ServerCrowdTest, TwoHundredConcurrentTransfersArriveWhole)
{
    ServerFixture server;
    constexpr int kClients = 200;
    // Worker threads only count their successes here, and the one check on the total runs in the
    // test's own thread.
    std::atomic<int> whole{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // i is copied because the loop changes it while threads run; the rest is shared by
        // reference and outlives them through the joins below.
        clients.emplace_back([&, i] {
            // Sizes run from 65536 to 65536 + 199 * 257 = 116679 bytes, and the bytes depend on i
            // as well, so data mixed up between two clients changes the hash.
            std::string content(static_cast<size_t>(64 * 1024 + i * 257), '\0');
            for (size_t k = 0; k < content.size(); ++k)
                content[k] = static_cast<char>((k * 31 + static_cast<size_t>(i)) & 0xff);
            const std::string path = "exports/c" + std::to_string(i) + "/file.bin";
            auto http = client(server);
            auto up = http->Put(kTransfer + "?path=" + path, content, "application/octet-stream");
            auto down = http->Get(kTransfer + "?path=" + path);
            // Checks that both answers exist before reading them; a failed transfer leaves the
            // count short.
            if (up && up->status == 201 && down && down->status == 200
                && QCryptographicHash::hash(QByteArray::fromStdString(down->body), QCryptographicHash::Sha256)
                    == QCryptographicHash::hash(
                        QByteArray::fromStdString(content), QCryptographicHash::Sha256))
                ++whole;
        });
    }
    // Must come before the count is read and before the server and the counter, which the threads
    // use, go out of scope.
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(whole.load(), kClients);
}

// A NUL inside a header value is no header a client could mean: the request is refused,
// whatever follows the NUL, and never taken as the part before it.
TEST(HttpParsingTest, AHeaderValueHoldingANulIsRefused)
{
    ServerFixture server;
    put(server, "exports/1/small.txt", "twelve bytes");
    const std::string token = server.token().toStdString();
    const std::string get = "GET " + kTransfer + "?path=exports/1/small.txt HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* name;
        std::string header;
    };
    const Case cases[] = {
        {"after the token", "Authorization: Bearer " + token + std::string("\0junk", 5) + "\r\n"},
        {"inside the token",
            "Authorization: Bearer " + token.substr(0, 10) + std::string("\0", 1) + token.substr(10)
                + "\r\n"},
        {"in another header", bearer(server) + "X-Note: a" + std::string("\0", 1) + "b\r\n"},
    };
    for (const Case& c : cases) {
        RawClient raw(server.port());
        ASSERT_TRUE(raw.send(get + c.header + "\r\n")) << c.name;
        const std::string answer = raw.receive(2000);
        EXPECT_EQ(statusOf(answer), 400) << c.name << ": " << answer.substr(0, 200);
    }
    RawClient plain(server.port());
    ASSERT_TRUE(plain.send(get + bearer(server) + "\r\n"));
    EXPECT_EQ(statusOf(plain.answer(2000)), 200);
}

// --- a crowd from a few addresses ---------------------------------------------------------

namespace {

// A connection from a chosen loopback address (all of 127/8 is this machine), made
// non-blocking once connected so that a crowd of them never stalls the test.
int connectFrom(const std::string& source, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
        == static_cast<ssize_t>(bytes.size());
}

} // namespace

struct SiegeCase {
    const char* name;
    bool trickledHeads;
    bool trickledUploads;
    bool oneUser; // the uploads of all four addresses carry one user's token
};

void PrintTo(const SiegeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerSiegeTest : public ::testing::TestWithParam<SiegeCase> { };

// Four addresses hold as many connections as the server lets them (heads sent a line at a
// time, uploads a byte at a time); a user at a fifth address is still served at once.
TEST_P(ServerSiegeTest, AUserAtAFifthAddressIsServed)
{
    const SiegeCase& c = GetParam();
    ServerFixture server;
    put(server, "exports/1/small.txt", "twelve bytes");
    const std::string small = kTransfer + "?path=exports/1/small.txt";
    std::vector<QString> tokens;
    for (int a = 0; a < 4; ++a)
        tokens.push_back(
            c.oneUser && a > 0 ? tokens[0] : server.issueToken(u"mallory"_s + QString::number(a)));

    struct Held {
        int fd;
        bool upload;
    };
    std::vector<Held> held;
    for (int a = 0; a < 4; ++a) {
        const std::string source = "127.0.0." + std::to_string(a + 2);
        for (int i = 0; i < 400; ++i) {
            const int fd = connectFrom(source, server.port());
            if (fd < 0)
                break;
            const bool upload = c.trickledUploads && (!c.trickledHeads || i % 2 == 1);
            if (upload)
                sendAll(fd,
                    "PUT " + kTransfer + "?path=exports/m" + std::to_string(a) + "/f" + std::to_string(i)
                        + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                        + tokens[static_cast<size_t>(a)].toStdString()
                        + "\r\nContent-Length: 67108864\r\n\r\nx");
            else
                sendAll(fd, "GET " + small + " HTTP/1.1\r\n");
            held.push_back({fd, upload});
        }
    }
    std::atomic<bool> sieging{true};
    std::thread trickle([&] {
        for (int round = 0; sieging; ++round) {
            for (const Held& h : held)
                sendAll(h.fd, h.upload ? std::string("x") : "X-Slow-" + std::to_string(round) + ": 1\r\n");
            for (int i = 0; i < 5 && sieging; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const QString victim = server.token(); // alice's, whose folder exports/1 is
    int served = 0;
    std::vector<qint64> times;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer timer;
        timer.start();
        const int fd = connectFrom("127.0.0.6", server.port());
        if (fd < 0)
            continue;
        const std::string request = "GET " + small + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
            + victim.toStdString() + "\r\nConnection: close\r\n\r\n";
        std::string answer;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL)
            == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            pollfd p{fd, POLLIN, 0};
            while (answer.find("twelve bytes") == std::string::npos && ::poll(&p, 1, 2000) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        times.push_back(timer.elapsed());
        if (statusOf(answer) == 200 && answer.find("twelve bytes") != std::string::npos)
            ++served;
    }
    sieging = false;
    trickle.join();
    for (const Held& h : held)
        ::close(h.fd);
    std::sort(times.begin(), times.end());
    EXPECT_GE(served, 59) << "of 60, beside " << held.size() << " held connections";
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times[times.size() / 2], 50) << "median of " << times.size() << " requests, in ms";
}

INSTANTIATE_TEST_SUITE_P(Crowds, ServerSiegeTest,
    ::testing::Values(SiegeCase{"TrickledHeads", true, false, false},
        SiegeCase{"TrickledUploadsOfFourUsers", false, true, false},
        SiegeCase{"TrickledUploadsOfOneUser", false, true, true},
        SiegeCase{"HeadsAndUploads", true, true, false}),
    [](const ::testing::TestParamInfo<SiegeCase>& p) { return std::string(p.param.name); });
