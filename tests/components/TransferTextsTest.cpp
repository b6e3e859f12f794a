/*
 * Makes transfers over FTP, SFTP, HTTP, S3 and plain file copying fail on purpose and checks that
 * what the user is told is built from the German resource texts. Each row of a table pairs
 * resource keys with a function that produces one failure and returns its message as an Outcome.
 * The single test notes the English texts, switches the process to German, runs the row's function
 * and compares the message with patterns made from the German texts. The loaded language is state
 * of the whole process, so the order of the two loads matters and a teardown resets it.
 */
#include "components/transfer/FileCopy.h"
#include "components/transfer/FtpClient.h"
#include "components/transfer/HttpAdapter.h"
#include "components/transfer/S3Client.h"
#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "support/FtpFixture.h"
#include "support/ServerFixture.h"
#include "support/SftpFixture.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const QString kTransfer = u"/FileTransfer/file_transfer"_s;

void loadLanguage(const char* language)
{
    resetProcessState();
    test::loadSourceTexts(QString::fromUtf8(language));
}

// A resource text as a pattern: its words as they stand, anything in place of %N.
QString patternOf(const QString& text)
{
    // A text such as "Cannot reach %1 (%2)" is cut into "Cannot reach ", " (" and ")", which are
    // escaped and joined by two wildcards. Only one digit belongs to a placeholder, so "%10" would
    // count as %1 followed by a literal 0.
    QString pattern;
    const QStringList pieces = text.split(QRegularExpression(u"%\\d"_s));
    // The wildcard is spelled as a class of blanks and non-blanks because a plain dot would not
    // match a line break inside a filled-in value.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        pattern += (i > 0 ? u"[\\s\\S]*?"_s : QString()) + QRegularExpression::escape(pieces[i]);
    return pattern;
}

// The longest run of words of a text between its placeholders.
QString longestWords(const QString& text)
{
    // For "Cannot reach %1 (%2)" this gives "Cannot reach". Of two pieces of equal length the
    // first stays, and a text made of placeholders alone gives an empty string.
    QString longest;
    for (const QString& piece : text.split(QRegularExpression(u"%\\d"_s)))
        if (piece.trimmed().size() > longest.size())
            longest = piece.trimmed();
    return longest;
}

// What a failure left: the component's message, or why the failure could not be made here.
struct Outcome {
    // Empty means that no failure was reported, which the test treats as an error.
    QString message;
    QString skip;
};

// The temporary folder belongs to the scene, so paths taken from it hold only as long as the scene
// lives.
struct Scene {
    TempDir local;
    QString archive(qint64 size = 4096) const { return local.write(u"P1.zip"_s, noiseBytes(size, 5)); }
};

using Provoke = std::function<Outcome(Scene&)>;

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* name;
    // The message starts with the first key's text and holds the others' somewhere.
    QStringList keys;
    Provoke provoke;

    // Found by googletest when it prints a parameter, which would otherwise appear as raw bytes.
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

// Runs a server for just this account, logs in and uploads. The upload is tried only after a login
// without error, so a login failure is returned as it was told.
Outcome ftpUpload(const FtpAccount& account, const QString& password, const QString& folder)
{
    FtpFixture server({account});
    if (!server.running())
        return {{}, u"FTP server fixture not started: "_s + server.error()};
    // With "out" in place, an upload there can fail for the quota alone, and "out/nowhere" lacks
    // only its last folder.
    QDir().mkpath(server.homeOf(account.user) + u"/out"_s);
    Scene scene;
    const QString archive = scene.archive(200000);
    FtpClient ftp;
    ftp.Connect(server.host(), account.user, password, 1, scene.local.file(u"none.xml"_s));
    if (ftp.lastError().isEmpty())
        ftp.PutFile(archive, folder);
    return {ftp.lastError(), {}};
}

// The host string alone decides the failure: it can carry a port, a scheme or a user part.
Outcome ftpConnect(const QString& host, Scene& scene)
{
    FtpClient ftp;
    ftp.Connect(host, u"bob"_s, u"pw"_s, 1, scene.local.file(u"none.xml"_s));
    return {ftp.lastError(), {}};
}

// Logs in to the SFTP fixture with known_hosts holding the given lines.
Outcome sftpLogin(const std::function<QStringList(const SftpFixture&)>& lines, bool rightPassword)
{
    SftpFixture server;
    if (!server.running())
        return {{}, u"SFTP server fixture not started: "_s + server.error()};
    TempDir local;
    // Keys offered by an SSH agent on the machine could otherwise log in although the password is
    // wrong.
    ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    // The lines come from a callback because they depend on the running fixture. The folder is
    // declared before this variable, so the file outlives the setting that names it.
    ScopedEnv knownHosts(
        "VEXA_KNOWN_HOSTS", local.write(u"known_hosts"_s, (lines(server).join(u'\n') + u'\n').toUtf8()));
    QString host = server.url();
    // This drops one character whatever it is, so it depends on how the fixture's URL ends.
    host.chop(1);
    FtpClient ftp;
    ftp.Connect(host, server.user(), rightPassword ? server.password() : u"not-the-password"_s, 1, {});
    return {ftp.lastError(), {}};
}

// The port is passed apart from the server, so a row can keep the fixture's host and folder and
// still aim at a port where nothing listens.
Outcome httpUpload(quint16 port, const QString& remote, const ServerFixture& server, Scene& scene)
{
    QDir().mkpath(server.transferPath(u"exports"_s));
    HttpAdapter adapter;
    qint32 status = 0;
    QString error;
    QString third;
    adapter.UploadFile(server.host(), port, kTransfer, remote, scene.archive(), true, status, error, third);
    return {error, {}};
}

// Copying reports failure by an exception, unlike the clients above, so it is turned into an
// Outcome here. A copy that succeeds gives an empty message, and the test then fails.
Outcome copyTo(const QString& source, const QString& target)
{
    try {
        transfer::copyVerified(source, target);
    } catch (const VexaError& e) {
        return {e.description, {}};
    }
    return {};
}

Outcome s3Deliver(const QString& endpoint, const QString& bucket, bool withSecret, Scene& scene)
{
    // The machine must fit the endpoint's host and the login the access key of the entry below.
    // Without a secret the file still exists but is empty.
    const QString netrc = scene.local.write(u"netrc"_s,
        withSecret ? QByteArray("machine 127.0.0.1 login AKIDTEXTS password not-a-real-secret\n") : "");
    QFile::setPermissions(netrc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ScopedEnv netrcFile("VEXA_NETRC", netrc);
    // Names a file that is never created, so that credentials of whoever runs the tests cannot
    // supply the missing secret.
    ScopedEnv noSharedFile("AWS_SHARED_CREDENTIALS_FILE", scene.local.file(u"absent"_s));
    const QString entry = uR"(<location type="s3" name="Outbox"><url>%1</url><bucket>%2</bucket>)"
                          uR"(<accesskey>AKIDTEXTS</accesskey></location>)"_s.arg(endpoint, bucket);
    return {transfer::deliverToS3(entry, scene.archive(), u"P1.zip"_s).error, {}};
}

// The rows for a bad bucket and a missing secret use this too: they expect the location to be
// turned down before any connection is tried.
QString deadEndpoint()
{
    return u"http://127.0.0.1:%1"_s.arg(unusedPort());
}

const std::vector<TextCase>& cases()
{
    // Rows hold keys instead of texts, since the test looks up each key once per language. The
    // order of keys counts: the first one must open the message.
    static const std::vector<TextCase> table = {
        {"FtpWrongPassword", {u"MSG_FTP_LOGIN_DENIED"_s},
            [](Scene&) {
                return ftpUpload({u"bob"_s, u"right-pass"_s, u"bob"_s}, u"wrong-pass"_s, u"out"_s);
            }},
        {"FtpMissingFolder", {u"MSG_FTP_FOLDER_DENIED"_s},
            [](Scene&) {
                return ftpUpload({u"bob"_s, u"right-pass"_s, u"bob"_s}, u"right-pass"_s, u"out/nowhere"_s);
            }},
        {"FtpFullDisk", {u"MSG_FTP_NOT_STORED"_s, u"MSG_TRANSFER_QUOTED"_s},
            [](Scene&) {
                FtpAccount account(u"bob"_s, u"pw"_s, u"bob"_s);
                // The archive has 200000 bytes, twice this quota, so the login works and the
                // upload runs out of room.
                account.quota = 100000;
                return ftpUpload(account, u"pw"_s, u"out"_s);
            }},
        {"FtpNoServer", {u"MSG_FTP_UNREACHABLE"_s},
            [](Scene& s) { return ftpConnect(u"127.0.0.1:%1"_s.arg(unusedPort()), s); }},
        {"FtpHostWithAccount", {u"MSG_FTP_BAD_HOST"_s},
            [](Scene& s) { return ftpConnect(u"mallory@127.0.0.1"_s, s); }},
        {"SftpNoServer", {u"MSG_SFTP_UNREACHABLE"_s},
            [](Scene& s) {
                ScopedEnv knownHosts("VEXA_KNOWN_HOSTS", s.local.write(u"known_hosts"_s, ""));
                return ftpConnect(u"sftp://127.0.0.1:%1"_s.arg(unusedPort()), s);
            }},
        {"SftpKnownHostsNoFile", {u"MSG_SFTP_KNOWN_HOSTS_UNUSABLE"_s, u"MSG_KNOWN_HOSTS_NOT_A_FILE"_s},
            [](Scene& s) {
                // A folder stands where the file should be, so the path exists but cannot be read
                // as known hosts.
                ScopedEnv knownHosts("VEXA_KNOWN_HOSTS", s.local.mkdir(u"known_hosts"_s));
                return ftpConnect(u"sftp://127.0.0.1:%1"_s.arg(unusedPort()), s);
            }},
        {"SftpUnknownHostKey", {u"MSG_SFTP_HOST_UNKNOWN"_s},
            [](Scene&) {
                return sftpLogin(
                    [](const SftpFixture& f) {
                        // Cuts off the line's first field, the host, and puts the same address
                        // with port 1 there. No entry then fits the server, which makes its key
                        // unknown instead of changed.
                        return QStringList{u"[127.0.0.1]:1 "_s + f.strangerKnownHostsLine().section(u' ', 1)};
                    },
                    true);
            }},
        {"SftpChangedHostKey", {u"MSG_SFTP_KEY_CHANGED"_s},
            [](Scene&) {
                return sftpLogin(
                    [](const SftpFixture& f) { return QStringList{f.strangerKnownHostsLine()}; }, true);
            }},
        {"SftpWrongPassword", {u"MSG_SFTP_LOGIN_DENIED"_s},
            [](Scene&) {
                return sftpLogin([](const SftpFixture& f) { return QStringList{f.knownHostsLine()}; }, false);
            }},
        {"HttpUploadRefused", {u"MSG_HTTP_REFUSED"_s, u"MSG_HTTP_WHAT_UPLOAD"_s},
            [](Scene& s) {
                ServerFixture server;
                // The first ".." cancels "exports" and the second leaves the transfer folder,
                // which the server is expected to refuse.
                return httpUpload(server.port(), u"exports/../../setups.xml"_s, server, s);
            }},
        {"HttpUploadNoServer", {u"MSG_HTTP_NOT_COMPLETED"_s, u"MSG_HTTP_WHAT_UPLOAD"_s},
            [](Scene& s) {
                ServerFixture server;
                return httpUpload(unusedPort(), u"exports/1/P1.zip"_s, server, s);
            }},
        {"HttpDownloadMissing", {u"MSG_HTTP_REFUSED"_s, u"MSG_HTTP_WHAT_DOWNLOAD"_s},
            [](Scene& s) {
                ServerFixture server;
                HttpAdapter adapter;
                qint32 status = 0;
                QString error;
                QString third;
                adapter.DownloadFile(server.host(), server.port(), kTransfer, u"exports/none/Export.xml"_s,
                    s.local.file(u"Export.xml"_s), true, status, error, third);
                return Outcome{error, {}};
            }},
        {"HttpPostNoServer", {u"MSG_HTTP_NOT_COMPLETED"_s, u"MSG_HTTP_WHAT_REQUEST"_s},
            [](Scene&) {
                HttpAdapter adapter;
                qint32 number = 0;
                QString text;
                adapter.PostInfo(
                    u"127.0.0.1"_s, unusedPort(), u"Trellis/ExportToTrellis"_s, u"<a/>"_s, number, text);
                return Outcome{text, {}};
            }},
        // The kernel's files tell a size of 0 and give more: the copy is not the size read.
        {"CopyOfAnotherSize", {u"MSG_COPY_SIZE_DIFFERS"_s},
            [](Scene& s) { return copyTo(u"/proc/self/status"_s, s.local.file(u"P1.zip"_s)); }},
        {"CopyIntoMissingFolder", {u"MSG_FILE_CANNOT_WRITE"_s},
            [](Scene& s) { return copyTo(s.archive(), s.local.file(u"absent/P1.zip"_s)); }},
        {"S3Unreachable", {u"MSG_S3_UNREACHABLE"_s, u"MSG_S3_WHERE"_s, u"MSG_S3_WHAT_UPLOAD"_s},
            [](Scene& s) { return s3Deliver(deadEndpoint(), u"drop-box"_s, true, s); }},
        {"S3BadBucket", {u"MSG_S3_LOCATION_UNUSABLE"_s, u"MSG_S3_BAD_BUCKET"_s},
            [](Scene& s) { return s3Deliver(deadEndpoint(), u"Drop_Box"_s, true, s); }},
        {"S3NoSecret", {u"MSG_S3_LOCATION_BUCKET_UNUSABLE"_s, u"MSG_S3_NO_KEY_SECRET"_s},
            [](Scene& s) { return s3Deliver(deadEndpoint(), u"drop-box"_s, false, s); }},
    };
    return table;
}

class TransferTextsTest : public ::testing::TestWithParam<TextCase> {
protected:
    // Runs after a skip or a failed assertion too, so German texts do not reach the next test.
    void TearDown() override { resetProcessState(); }
};

TEST_P(TransferTextsTest, AFailureIsToldInGermanWithNoEnglishSentence)
{
    const TextCase& c = GetParam();
    loadLanguage("en");
    // Copies of the English texts, in the order of the keys, taken before the German ones replace
    // them.
    QStringList english;
    for (const QString& key : c.keys)
        english << resText(key);
    loadLanguage("de");

    Scene scene;
    const Outcome outcome = c.provoke(scene);
    if (!outcome.skip.isEmpty())
        GTEST_SKIP() << outcome.skip.toStdString();
    const QString& message = outcome.message;
    ASSERT_FALSE(message.isEmpty()) << "the failure was not told";

    for (qsizetype i = 0; i < c.keys.size(); ++i) {
        const QString german = resText(c.keys[i]);
        SCOPED_TRACE(c.keys[i].toStdString());
        // If both texts were the same, a message in English would pass the match below.
        ASSERT_NE(german, english[i]) << "the German file has the English text";
        // Only the first text is tied to the start of the message. None is tied to the end, so
        // further words may follow.
        const QRegularExpression told((i == 0 ? u"^"_s : QString()) + patternOf(german));
        EXPECT_TRUE(told.match(message).hasMatch())
            << "not built from \"" << german.toStdString() << "\": " << message.toStdString();
        const QString englishWords = longestWords(english[i]);
        // Fewer than eight characters could turn up in a German message by chance, for instance
        // inside a path, so such short pieces are not searched for.
        if (englishWords.size() >= 8) {
            EXPECT_FALSE(message.contains(englishWords))
                << "English \"" << englishWords.toStdString() << "\" in: " << message.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Components, TransferTextsTest, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

} // namespace
