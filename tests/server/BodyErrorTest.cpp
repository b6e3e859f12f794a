// An error the server finds before or during a request body reaches its client as the
// answer: a full disk at any size of upload is 507, a body over a route's limit 413, read
// by an ordinary client that sends its whole body before it reads.

#include "support/FileSizeLimit.h"
#include "support/ServerFixture.h"

#include <QDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const std::string kTransfer = "/FileTransfer/file_transfer";

// One request and the status it must get. A size is set for the body and, where the disk is to
// fill up, a smaller one for the files that may be written.
struct BodyCase {
    const char* name;
    const char* target;
    size_t bodyBytes;
    bool chunked;
    // The largest size a written file may reach while the request runs, in bytes.
    rlim_t fileSizeLimit; // 0: none
    int status;
};

void PrintTo(const BodyCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

class BodyErrorTest : public ::testing::TestWithParam<BodyCase> { };

// Sends the failing request, checks status and leftovers, then uploads a small file to show that
// the same server still works.
TEST_P(BodyErrorTest, TheErrorIsTheAnswerAndNothingIsStored)
{
    const BodyCase& c = GetParam();
    ServerFixture server;
    const std::string body(c.bodyBytes, 'v');
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(server.token().toStdString());
    // Timeouts of 20 seconds turn a server that never answers into a failed test and not a hang.
    http.set_read_timeout(20, 0);
    http.set_write_timeout(20, 0);
    // Tests for the prefix at position 0. Targets under /Export/ take XML by POST, the transfer
    // target takes bytes by PUT.
    const bool service = std::string(c.target).rfind("/Export/", 0) == 0;
    const auto send = [&]() -> httplib::Result {
        // The limit lives as long as this call. It is gone when the lambda returns, so the later
        // upload is not affected by it.
        std::optional<FileSizeLimit> diskFull;
        if (c.fileSizeLimit)
            diskFull.emplace(c.fileSizeLimit);
        // The client calls this repeatedly with the number of bytes sent so far, and done() ends
        // the body. Pieces are at most 256 KiB, so 6 MiB goes out in 24 calls.
        const httplib::ContentProviderWithoutLength provider = [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            return sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 256u << 10));
        };
        // A provider without a length makes the client send chunks, so the server learns the size
        // only by reading. The string overloads below announce it in Content-Length.
        if (c.chunked)
            return service ? http.Post(c.target, provider, "application/xml")
                           : http.Put(c.target, provider, "application/octet-stream");
        return service ? http.Post(c.target, body, "application/xml")
                       : http.Put(c.target, body, "application/octet-stream");
    };
    const httplib::Result res = send();
    ASSERT_TRUE(res) << "no answer: " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_FALSE(res->body.empty());
    // Hidden files are listed too, so a partial upload kept under a dotted name would be found.
    QStringList left = QDir(server.transferPath(u"exports/1"_s)).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    // The server goes on: the same upload without the limit is stored.
    auto again = http.Put(kTransfer + "?path=exports/1/small.bin", "fine", "application/octet-stream");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 201);
}

// The sizes put the failure at different points: 6 MiB against 2 MiB fails well into the body, 100
// KiB against 10 KiB fails in a small one. The 18 MiB service body is chunked, so no declared
// length can give it away.
INSTANTIATE_TEST_SUITE_P(Bodies, BodyErrorTest,
    ::testing::Values(BodyCase{"DiskFullAfter2MiB", "/FileTransfer/file_transfer?path=exports/1/big.bin",
                          6u << 20, false, 2u << 20, 507},
        BodyCase{"DiskFullAfter2MiBChunked", "/FileTransfer/file_transfer?path=exports/1/big.bin", 6u << 20,
            true, 2u << 20, 507},
        BodyCase{"DiskFullOnASmallUpload", "/FileTransfer/file_transfer?path=exports/1/small.bin", 100u << 10,
            false, 10u << 10, 507},
        BodyCase{"ServiceBodyOverItsLimitChunked", "/Export/Setups", 18u << 20, true, 0, 413}),
    [](const ::testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

// A Content-Length over the route's limit is refused with the head: the client that waits
// for "100 Continue" gets the answer without sending a byte.
TEST(BodyErrorTest, ADeclaredLengthOverTheLimitIsRefusedBeforeTheBody)
{
    // A plain socket is used because the test has to stop after the head and see what comes back.
    ServerFixture server;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Declares 17 MiB, that is 17825792 bytes, and none of them is ever sent.
    const std::string head = "POST /Export/Setups HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + server.token().toStdString() + "\r\nContent-Length: " + std::to_string(17u << 20)
        + "\r\nExpect: 100-continue\r\n\r\n";
    // MSG_NOSIGNAL makes a connection closed by the server an error value here; a SIGPIPE would
    // end the whole test program.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Reads until the blank line that ends the head, since the answer may arrive in pieces. Each
    // wait lasts at most 3 seconds, and a timeout leaves the loop with what has arrived so far.
    while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 3000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the server closed the connection, a negative value an error.
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // A server that asked for the body would have answered with status 100, and the text would not
    // start with 413.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
}
