// The vexa-appserver executable: its command line, its first line and its request log.

#include "support/TestUtil.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// The build directory is a string macro joined to the path at compile time, so the tests run the
// executable of their own build tree, whatever the working directory is.
QString executable()
{
    return QStringLiteral(VEXA_BINARY_DIR "/server/vexa-appserver");
}

// A copy of the test data folder, so the server's writes stay in a temporary folder.
QString dataCopy(const TempDir& dir)
{
    const QString target = dir.file(u"data"_s);
    // The call blocks until cp has ended. The target must not exist yet: cp -r then creates it as
    // the copy itself, while an existing folder would receive the copy one level deeper, as
    // data/server.
    QProcess::execute(u"cp"_s, {u"-r"_s, dataFile(u"server"_s), target});
    return target;
}

} // namespace

// The token printed by --issue-token USER, empty when the command failed.
std::string issueToken(const QString& data, const QString& user)
{
    QProcess issue;
    issue.start(executable(), {u"--data"_s, data, u"--issue-token"_s, user});
    // The exit code means something only once the process has ended, so the wait is tested first.
    // A timeout and a failed command both give the empty string, which callers can tell from a
    // token.
    if (!issue.waitForFinished(10000) || issue.exitCode() != 0)
        return {};
    // The line end is trimmed off, because the text goes unchanged into the Authorization header
    // and is searched for in files and logs.
    return issue.readAllStandardOutput().trimmed().toStdString();
}

TEST(AppServerCliTest, PrintsWhereItListensFirstAndLogsEachRequestWithoutQueryOrBody)
{
    TempDir dir;
    const QString data = dataCopy(dir);
    const std::string token = issueToken(data, u"alice"_s);
    // The length check also stops the test when issueToken failed, since its empty string has size
    // 0.
    ASSERT_EQ(token.size(), 43u) << token;
    // Only the token's hash is kept.
    EXPECT_FALSE(readAll(data + u"/access-tokens"_s).contains(QByteArray::fromStdString(token)));
    QProcess process;
    // With separate channels readLine and readAll below see standard output alone, so a message on
    // standard error can neither pass for the first line nor count as a log line.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
    // really used is read back from the first line.
    process.start(executable(), {u"--data"_s, data, u"--port"_s, u"0"_s});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QString first = QString::fromUtf8(process.readLine()).trimmed();
    // Both ends are anchored, so nothing may stand before or after the address; group 1 is the
    // port.
    const QRegularExpressionMatch m
        = QRegularExpression(u"^listening on 127\\.0\\.0\\.1:(\\d+)$"_s).match(first);
    ASSERT_TRUE(m.hasMatch()) << first.toStdString();
    const int port = m.captured(1).toInt();
    // toInt gives 0 for a number that does not fit, and a server that merely echoed the requested
    // 0 would fail here too.
    ASSERT_GT(port, 0);

    httplib::Client http("127.0.0.1", port);
    http.set_bearer_token_auth(token);
    // The marker in this body and the one in the query below share the text "s3cret", so one
    // search of the log covers both.
    auto res = http.Post("/Export/PackageExists",
        R"(<PackageExistsRequest user="alice" package="s3cret-body"/>)", "application/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto missing = http.Get("/FileTransfer/file_transfer?path=exports/1/s3cret-query.txt");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    QString log;
    // Waiting ends at two line ends, not at two bits of text, so both lines are complete. At most
    // 100 waits of 100 ms are made, about 10 seconds. The listening line was consumed above and is
    // not counted.
    for (int i = 0; i < 100 && log.count(u'\n') < 2; ++i) {
        process.waitForReadyRead(100);
        log += QString::fromUtf8(process.readAll());
    }
    // On Unix this sends SIGTERM. A process killed by the signal would report CrashExit, so
    // NormalExit with code 0 shows that the server handles the signal and ends by itself.
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    // Each request is logged when its answer is out, so two requests of two connections
    // may be logged in either order.
    const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << log.toStdString();
    // Only the end of the line is anchored; what stands before the method is left open. In the GET
    // pattern the status follows the path directly, so a logged "?path=..." would break the match,
    // and in=0 is the missing body.
    const QRegularExpression post(u" POST /Export/PackageExists 200 in=\\d+ out=\\d+$"_s);
    const QRegularExpression get(u" GET /FileTransfer/file_transfer 404 in=0 out=\\d+$"_s);
    EXPECT_EQ(lines.filter(post).size(), 1) << log.toStdString();
    EXPECT_EQ(lines.filter(get).size(), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(u"s3cret"_s));
    EXPECT_FALSE(log.contains(QString::fromStdString(token)));
}

TEST(AppServerCliTest, RevokedTokensOpenNothingWhileTheServerRuns)
{
    TempDir dir;
    const QString data = dataCopy(dir);
    const std::string alice = issueToken(data, u"alice"_s);
    const std::string bob = issueToken(data, u"bob"_s);
    ASSERT_FALSE(alice.empty());
    ASSERT_NE(alice, bob);
    QProcess process;
    process.start(executable(), {u"--data"_s, data, u"--port"_s, u"0"_s});
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const int port = QString::fromUtf8(process.readLine()).trimmed().section(u':', -1).toInt();
    // Each call opens a client of its own, so no answer depends on a connection opened before the
    // revocation. -1 means that no answer came, which no HTTP status can be confused with.
    const auto status = [&](const std::string& token) {
        httplib::Client http("127.0.0.1", port);
        http.set_bearer_token_auth(token);
        auto res = http.Post("/Export/Locations", "<LocationsRequest/>", "application/xml");
        return res ? res->status : -1;
    };
    // Without this check the 401 below could also come from a token that never worked.
    EXPECT_EQ(status(alice), 200);

    QProcess revoke;
    // The revocation runs in a second process on the same data folder, so the running server has
    // to notice the change without a restart.
    revoke.start(executable(), {u"--data"_s, data, u"--revoke-tokens"_s, u"alice"_s});
    ASSERT_TRUE(revoke.waitForFinished(10000));
    EXPECT_EQ(revoke.exitCode(), 0);
    EXPECT_TRUE(revoke.readAllStandardOutput().contains("revoked 1 token(s) of alice"));
    EXPECT_EQ(status(alice), 401);
    // Bob's token is the control: revoking by user must leave the tokens of others valid.
    EXPECT_EQ(status(bob), 200);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
}

TEST(AppServerCliTest, BadCommandLinesExitWithAReason)
{
    TempDir dir;
    struct Case {
        QStringList args;
        int exitCode;
        QString text; // on the standard error stream, or the standard output for --help
    };
    // A missing folder exits with 1 when serving but with 2 when issuing a token. 70000 lies above
    // the port limit of 65535, and 256 is too large for a part of an IPv4 address.
    const Case cases[] = {
        {{u"--help"_s}, 0, u"Usage: vexa-appserver --data DIR"_s},
        {{}, 2, u"--data DIR is required"_s},
        {{u"--data"_s}, 2, u"--data needs a value"_s},
        {{u"--data"_s, dir.path(), u"--port"_s, u"70000"_s}, 2, u"is not a number from 0 to 65535"_s},
        {{u"--data"_s, dir.path(), u"--verbose"_s}, 2, u"unknown argument \"--verbose\""_s},
        {{u"--data"_s, dir.file(u"missing"_s), u"--port"_s, u"0"_s}, 1, u"does not exist"_s},
        {{u"--data"_s, dir.path(), u"--port"_s, u"0"_s, u"--bind"_s, u"256.1.1.1"_s}, 1, u"Cannot bind"_s},
        {{u"--data"_s, dir.path(), u"--issue-token"_s, u"two words"_s}, 1, u"is no user name"_s},
        {{u"--data"_s, dir.file(u"missing"_s), u"--issue-token"_s, u"alice"_s}, 2, u"does not exist"_s},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(executable(), c.args);
        // A command line that was wrongly accepted would leave a server running, and this wait
        // would then time out and end the test.
        ASSERT_TRUE(process.waitForFinished(10000)) << c.args.join(u' ').toStdString();
        // Joining the streams lets one check serve help and errors alike; which stream carried the
        // text is not tested.
        const QString out
            = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.args.join(u' ').toStdString() << "\n"
                                                  << out.toStdString();
        EXPECT_TRUE(out.contains(c.text)) << c.args.join(u' ').toStdString() << "\n" << out.toStdString();
    }
}
