/*
 * Plays prepared HTTP replies from a listener on this machine to the Trellis client and to the
 * file uploader, and checks what the caller is told and how many connections it took. The request
 * tests go through sendTo, which sends one login request and hands back the answer and the error
 * text separately. Cases that differ only in the reply are rows of a table that one parameterised
 * test runs. The upload test gives the listener a handler in place of fixed bytes, because there
 * the reply depends on the headers and the digest of what arrived.
 */
#include "trellis/CannedHttpListener.h"
#include "trellis/QStringPrinter.h"
#include "trellis/clsCommToTrellisNet.h"

#include "components/transfer/HttpAdapter.h"
#include "components/transfer/Sha256.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

QString sendTo(quint16 port, QString& error)
{
    clsCommToTrellisNet trellis;
    return trellis.SendRequest(u"127.0.0.1"_s, port, clsCommToTrellisNet::ServicePath,
        trellis.BuildLoginRequest(u"anna"_s, u"pw"_s), error);
}

TEST(TrellisTransportTest, AServerThatClosesEveryConnectionGetsExactlyFourAttempts)
{
    test::CannedHttpListener listener;
    // Before each attempt the pending events run: a self-renewing event records how many
    // connections the listener had seen each time.
    std::vector<int> seenAtEvents;
    bool recording = true;
    // The lambda is held in a named std::function because it has to queue itself again. It
    // captures the locals by reference, so a queued call must not outlive this test body.
    std::function<void()> record = [&] {
        if (!recording)
            return;
        seenAtEvents.push_back(listener.connections());
        // A queued call runs in a later pass of the event loop, not in the current one, so one
        // pass adds one entry and the loop can't spin here.
        QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);

    // The preset text tells an error that was left alone from one that was cleared: here it must
    // still be there, while an accepted answer empties it.
    QString error = u"untouched"_s;
    const QString answer = sendTo(listener.port(), error);
    // Recording stops before the events are drained: the call still queued then returns at once
    // without queuing another. Left pending, it would run after the listener and the vector are
    // gone.
    recording = false;
    QCoreApplication::processEvents();

    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(error, u"untouched"_s);
    EXPECT_EQ(listener.connections(), 4);
    EXPECT_EQ(seenAtEvents, (std::vector<int>{0, 1, 2, 3}));
}

TEST(TrellisTransportTest, TheFirstAnswerEndsTheAttempts)
{
    test::CannedHttpListener listener(
        test::CannedHttpListener::ok("<A><Result id=\"OK\"/><ExportResponse/></A>"));
    QString error = u"untouched"_s;
    EXPECT_FALSE(sendTo(listener.port(), error).isEmpty());
    EXPECT_EQ(error, QString());
    EXPECT_EQ(listener.connections(), 1);
}

TEST(TrellisTransportTest, AnAnswerThatIsNotXmlIsAnErrorLoadingTheFile)
{
    test::CannedHttpListener listener(test::CannedHttpListener::ok("<html><body>Gateway says hello"));
    QString error;
    EXPECT_EQ(sendTo(listener.port(), error), u"<html><body>Gateway says hello"_s);
    EXPECT_EQ(error, u"Error loading file"_s);
}

TEST(TrellisTransportTest, AnOkInLowerCaseIsTheServicesError)
{
    // The id is compared with its case: "ok" does not count as "OK", so the errorMessage attribute
    // becomes the error text, although the answer itself is still returned.
    test::CannedHttpListener listener(test::CannedHttpListener::ok(
        "<A><Result id=\"ok\"/><ResponseError errorMessage=\"Project archived\"/><ExportResponse/></A>"));
    QString error;
    EXPECT_FALSE(sendTo(listener.port(), error).isEmpty());
    EXPECT_EQ(error, u"Project archived"_s);
}

TEST(TrellisTransportTest, NoServerAndPortZeroGiveTheEmptyAnswer)
{
    quint16 closedPort = 0;
    {
        test::CannedHttpListener gone;
        closedPort = gone.port();
    }
    QString error = u"untouched"_s;
    EXPECT_TRUE(sendTo(closedPort, error).isEmpty());
    EXPECT_TRUE(sendTo(0, error).isEmpty());
    EXPECT_EQ(error, u"untouched"_s);
}

// A refusal is read as an answer whatever it carries: one attempt, its status and the
// service's own reason.
TEST(TrellisTransportTest, ARefusalWithTheServicesXmlIsItsAnswerAndIsNotRetried)
{
    const QByteArray body = "<ExportResponse><Result id=\"ERROR\"/><ResponseError errorMessage=\"Your "
                            "membership has expired.\"/>"
                            "</ExportResponse>";
    const auto refusal = [](const QByteArray& status, const QByteArray& type, const QByteArray& content) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type
            + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n"
            + content;
    };
    {
        test::CannedHttpListener listener(refusal("403 Forbidden", "application/xml", body));
        QString error;
        EXPECT_EQ(sendTo(listener.port(), error), QString::fromUtf8(body));
        EXPECT_EQ(
            error, u"The Trellis service refused the request (HTTP 403). Your membership has expired."_s);
        EXPECT_EQ(listener.connections(), 1);
    }
    {
        // The status outweighs the body: an "OK" result under a 503 is still a refusal. The body
        // gives no reason, so the message ends after the status.
        test::CannedHttpListener listener(
            refusal("503 Service Unavailable", "application/xml", "<A><Result id=\"OK\"/></A>"));
        QString error;
        EXPECT_FALSE(sendTo(listener.port(), error).isEmpty());
        EXPECT_EQ(error, u"The Trellis service refused the request (HTTP 503)."_s);
        EXPECT_EQ(listener.connections(), 1);
    }
    {
        test::CannedHttpListener listener(refusal("502 Bad Gateway", "text/html", "<html>down</html>"));
        QString error = u"untouched"_s;
        EXPECT_EQ(sendTo(listener.port(), error), u"<html>down</html>"_s);
        EXPECT_EQ(error, u"The Trellis service refused the request (HTTP 502)."_s);
        EXPECT_EQ(listener.connections(), 1);
    }
}

// Peers that answer in ways HTTP allows, or cut the answer: what the caller is told, and
// that a request which got any answer is never sent again.
struct PeerCase {
    const char* name;
    QByteArray reply;
    bool reset; // the connection is reset after the reply
    QString answer; // what SendRequest returns
    QString error; // its error text; a prefix when it ends in "*"
};

// GoogleTest finds this overload by the argument's type and prints the row's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

const QByteArray kOk = "<A><Result id=\"OK\"/><ExportResponse/></A>";

class TrellisPeerTest : public ::testing::TestWithParam<PeerCase> { };

TEST_P(TrellisPeerTest, IsToldForWhatItIsAndSentOnce)
{
    const PeerCase& c = GetParam();
    test::CannedHttpListener listener(c.reply, c.reset);
    QString error = u"untouched"_s;
    EXPECT_EQ(sendTo(listener.port(), error), c.answer);
    // A trailing star is cut off and the rest compared as a prefix: an expected text ending in
    // "again. (*" accepts whatever detail follows the opening bracket.
    if (c.error.endsWith(u'*'))
        EXPECT_TRUE(error.startsWith(c.error.chopped(1))) << error.toStdString();
    else
        EXPECT_EQ(error, c.error);
    EXPECT_EQ(listener.connections(), 1);
}

// The first two rows have no Content-Length, so the close marks the end and the answer is whole.
// The last two promise 500 bytes and deliver 10, so a close or a reset there is a cut, and the
// partial text is not returned. The plain-text row has 27 bytes, of which the error quotes just
// the first line.
INSTANTIATE_TEST_SUITE_P(Answers, TrellisPeerTest,
    ::testing::Values(
        PeerCase{"Http10EndedByClose", "HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n\r\n" + kOk,
            false, QString::fromUtf8(kOk), QString()},
        PeerCase{"ConnectionCloseWithoutLength",
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n" + kOk, false,
            QString::fromUtf8(kOk), QString()},
        PeerCase{"ServerErrorInPlainText",
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 27\r\n\r\n"
            "Database is down.\r\nRetry.\r\n",
            false, u"Database is down.\r\nRetry.\r\n"_s,
            u"The Trellis service refused the request (HTTP 500). Database is down."_s},
        PeerCase{"ServiceUnavailableWithoutABody",
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false,
            QString(), u"The Trellis service refused the request (HTTP 503)."_s},
        PeerCase{"ClosedInsideTheLength",
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 500\r\n\r\n<A><Result",
            false, QString(),
            u"The answer of the Trellis service was cut off, so it is not known whether the request was "
            "carried out. It was not sent again. (*"_s},
        PeerCase{"ResetInsideTheLength",
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 500\r\n\r\n<A><Result", true,
            QString(),
            u"The answer of the Trellis service was cut off, so it is not known whether the request was "
            "carried out. It was not sent again. (*"_s}),
    [](const auto& param) { return std::string(param.param.name); });

// Upload endpoints that each speak HTTP in a way of their own: the file is stored whole
// where the server allows it, and a refusal is told with its status.
struct UploadPeerCase {
    const char* name;
    QByteArray chunkedAnswer; // the answer to a chunked upload; empty: it is stored
    bool storesLengthFramed; // a length-framed upload with a matching Content-Digest is stored
    qint32 status;
    QString error; // %1 the server, %2 the size; a prefix when it ends in "*"
};

void PrintTo(const UploadPeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrellisUploadPeerTest : public ::testing::TestWithParam<UploadPeerCase> { };

// Finds the first header with this name; the name must be passed in lower case, because only the
// header's side is lowered. Splitting at the first colon keeps later ones: "Content-Digest:
// sha-256=:abc=:" gives "sha-256=:abc=:". Trimming drops the carriage return that splitting at the
// newline leaves. A missing header gives an empty value.
QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

TEST_P(TrellisUploadPeerTest, StoresTheWholeFileOrTellsTheRefusal)
{
    const UploadPeerCase& c = GetParam();
    std::mutex guard;
    QByteArray stored;
    test::CannedHttpListener listener([&](const QByteArray& head, const QByteArray& body) -> QByteArray {
        const bool chunked = headerValue(head, "transfer-encoding").toLower() == "chunked";
        if (chunked && !c.chunkedAnswer.isEmpty())
            return c.chunkedAnswer;
        // The digest is recomputed from the body received, so a length-framed upload that was
        // damaged or lacks the header gets a 400 and is not stored.
        const QByteArray digest = headerValue(head, "content-digest");
        transfer::Sha256 sha256;
        sha256.addData(body.constData(), body.size());
        const QByteArray actual = "sha-256=:" + sha256.result().toBase64() + ':';
        if (chunked || !c.storesLengthFramed || digest != actual)
            return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::lock_guard lock(guard);
        stored = body;
        return "HTTP/1.1 201 Created\r\nVexa-Stored-Length: " + QByteArray::number(body.size())
            + "\r\nRepr-Digest: " + actual + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    });
    test::TempDir dir;
    // 716809 bytes: the 9 extra keep the size off a multiple of 1024, so a lost or padded last
    // block would show.
    const QByteArray content = test::noiseBytes(700 * 1024 + 9, 4);
    const QString file = dir.write(u"Pkg.zip"_s, content);

    HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    adapter.UploadFile(u"127.0.0.1"_s, listener.port(), u"/FileTransfer/file_transfer"_s,
        u"/exports/Pkg.zip"_s, file, true, status, error, third);

    EXPECT_EQ(status, c.status) << error.toStdString();
    // The two-argument arg fills %1 and %2 in one pass. Rows that expect success have no markers,
    // so their expected text stays empty.
    const QString expected
        = c.error.arg(u"127.0.0.1:"_s + QString::number(listener.port()), QString::number(content.size()));
    if (expected.endsWith(u'*'))
        EXPECT_TRUE(error.startsWith(expected.chopped(1))) << error.toStdString();
    else
        EXPECT_EQ(error, expected);
    std::lock_guard lock(guard);
    // Holds in both directions: status 0 needs the stored bytes to equal the file, and another
    // status needs them to differ.
    EXPECT_EQ(stored == content, c.status == 0);
}

// The 411 and 417 rows refuse only a chunked upload, so status 0 there shows that the file was
// sent again with a length. The 200 row stores nothing, so a success status alone is not taken as
// proof.
INSTANTIATE_TEST_SUITE_P(Endpoints, TrellisUploadPeerTest,
    ::testing::Values(UploadPeerCase{"LengthRequiredForChunked",
                          "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                          true, 0, QString()},
        UploadPeerCase{"ExpectationFailedForChunked",
            "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true, 0,
            QString()},
        UploadPeerCase{"AnswersBeforeReadingTheBody",
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false,
            HttpAdapter::kNotVerified,
            u"The server %1 answered the upload of \"/exports/Pkg.zip\" with HTTP 200 before it had received "
            "the file (0 of %2 bytes sent)."_s},
        UploadPeerCase{"RefusesBeforeReadingTheBody",
            "HTTP/1.1 507 Insufficient Storage\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\nNo room.\n",
            false, 507, u"The server %1 refused the upload of \"/exports/Pkg.zip\" (HTTP 507): No room."_s}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
