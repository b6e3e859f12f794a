#include "trellis/CannedHttpListener.h"
#include "trellis/QStringPrinter.h"
#include "trellis/clsCommToTrellisNet.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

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
    std::function<void()> record = [&] {
        if (!recording)
            return;
        seenAtEvents.push_back(listener.connections());
        QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);

    QString error = u"untouched"_s;
    const QString answer = sendTo(listener.port(), error);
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

} // namespace
