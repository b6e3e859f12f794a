// The peer fixtures pick a free port and then start a server on it. Another test's server may
// take that port first; its greeting must not make the fixture believe its own server is up,
// or the test talks to a stranger (an SMTP server greets with "220" as an FTP server does).
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::greetsFrom;

namespace {

// A server of a process of its own on a port it picks; greets every client with "220 ready".
const char kGreeter[] = R"(
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.sendall(b"220 ready\r\n")
    c.close()
)";

} // namespace

TEST(PeerFixtureTest, OnlyTheProcessListeningOnThePortPassesForTheServerThere)
{
    QProcess greeter;
    greeter.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromLatin1(kGreeter)});
    ASSERT_TRUE(greeter.waitForReadyRead(10000)) << greeter.errorString().toStdString();
    const quint16 port = quint16(greeter.readLine().trimmed().toUInt());
    ASSERT_NE(port, 0);
    QProcess bystander; // started like a fixture's server that lost the port
    bystander.start(u"/bin/sleep"_s, {u"30"_s});
    ASSERT_TRUE(bystander.waitForStarted(5000));

    EXPECT_TRUE(greetsFrom(greeter.processId(), port, "220"));
    EXPECT_FALSE(greetsFrom(greeter.processId(), port, "SSH-2.0-"));
    EXPECT_FALSE(greetsFrom(bystander.processId(), port, "220"));
    EXPECT_FALSE(greetsFrom(QCoreApplication::applicationPid(), port, "220"));

    greeter.kill();
    bystander.kill();
    greeter.waitForFinished(5000);
    bystander.waitForFinished(5000);
}
