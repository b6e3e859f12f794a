/*
 * Checks when SendRequest tries again and what it puts into the error text, using a listener that
 * sends one fixed reply or simply closes the connection. Without an answer it gives up after four
 * attempts, returns an empty string and leaves error alone. An answer ends the attempts at once,
 * and error then becomes empty, the service's own reason or a text made by the client. The
 * connection count of the listener tells the two outcomes apart.
 */
#include "trellis/CannedHttpListener.h"
#include "trellis/QStringPrinter.h"
#include "trellis/clsCommToTrellisNet.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The name and password are arbitrary, because the listener's reply does not depend on them.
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
    // The function queues itself again each time it runs, so it needs a named std::function that
    // it can refer to.
    std::function<void()> record = [&] {
        if (!recording)
            return;
        seenAtEvents.push_back(listener.connections());
        QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);

    QString error = u"untouched"_s;
    const QString answer = sendTo(listener.port(), error);
    // One queued call is still pending, and it refers to the local variables by reference.
    // Switching recording off stops it from queuing itself again, and processEvents runs it while
    // those variables still exist.
    recording = false;
    QCoreApplication::processEvents();

    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(error, u"untouched"_s);
    EXPECT_EQ(listener.connections(), 4);
    // One entry per attempt: the event ran before the first connection, when the count was 0, and
    // again before the second, third and fourth.
    EXPECT_EQ(seenAtEvents, (std::vector<int>{0, 1, 2, 3}));
}

TEST(TrellisTransportTest, TheFirstAnswerEndsTheAttempts)
{
    // The root element is called A, so the client accepts an answer by its Result and not by the
    // name of its root.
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
    // The body is handed back unchanged even though it cannot be parsed; only error shows that
    // something is wrong.
    EXPECT_EQ(sendTo(listener.port(), error), u"<html><body>Gateway says hello"_s);
    EXPECT_EQ(error, u"Error loading file"_s);
}

TEST(TrellisTransportTest, AnOkInLowerCaseIsTheServicesError)
{
    // The result id is compared with its case, so "ok" is not "OK" and the errorMessage beside it
    // is reported.
    test::CannedHttpListener listener(test::CannedHttpListener::ok(
        "<A><Result id=\"ok\"/><ResponseError errorMessage=\"Project archived\"/><ExportResponse/></A>"));
    QString error;
    EXPECT_FALSE(sendTo(listener.port(), error).isEmpty());
    EXPECT_EQ(error, u"Project archived"_s);
}

TEST(TrellisTransportTest, NoServerAndPortZeroGiveTheEmptyAnswer)
{
    // The listener picks a port and is destroyed at the end of the block, which leaves a port
    // number where nothing listens any more.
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

// A refusal that carries the service's XML is read as an answer: one attempt, and the
// service's own reason. One without XML is no answer and is retried.
TEST(TrellisTransportTest, ARefusalWithTheServicesXmlIsItsAnswerAndIsNotRetried)
{
    const QByteArray body = "<ExportResponse><Result id=\"ERROR\"/><ResponseError errorMessage=\"Your "
                            "membership has expired.\"/>"
                            "</ExportResponse>";
    // Content-Length is computed from the content, so the reply is complete and only its status
    // and type vary between the cases.
    const auto refusal = [](const QByteArray& status, const QByteArray& type, const QByteArray& content) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type
            + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n"
            + content;
    };
    {
        test::CannedHttpListener listener(refusal("403 Forbidden", "application/xml", body));
        QString error;
        EXPECT_EQ(sendTo(listener.port(), error), QString::fromUtf8(body));
        EXPECT_EQ(error, u"Your membership has expired."_s);
        EXPECT_EQ(listener.connections(), 1);
    }
    {
        // The body claims success but the status is 503. The status wins, and since the body gives
        // no reason, the error text is built from the HTTP code.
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
        EXPECT_TRUE(sendTo(listener.port(), error).isEmpty());
        EXPECT_EQ(error, u"untouched"_s);
        // A refusal without the service's XML counts as no answer, so it uses up the same four
        // attempts as a closed connection.
        EXPECT_EQ(listener.connections(), 4);
    }
}

} // namespace
