// Every recipient tried before a build: real folders, FTP, SFTP and SMTP servers and the
// reference server's Trellis service on loopback, nothing sent.
#include "distribution/RecipientCheck.h"
#include "foundation/ProcessState.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "support/FtpFixture.h"
#include "support/RowName.h"
#include "support/SftpFixture.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"
#include "support/TrellisServerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

using modGlobal::EncodeXmlText;

// Turns a built XML fragment into the collection form that checkRecipients takes. An empty result
// only adds a failure showing the fragment. The empty entry is still returned, so the calling case
// runs on and may fail a second time further down.
NestedList parsed(const QString& fragment)
{
    clsXml xml;
    NestedList entry = xml.XmlToCollection(fragment);
    EXPECT_FALSE(entry.isEmpty()) << fragment.toStdString();
    return entry;
}

// InitAddressList comes first because strXml of the same object is handed on to BuildRecipientXml.
// The "10" stands in the slot where mailEntry puts its size limit. For a folder it must not decide
// anything: the row with an estimate of 2^60 bytes expects the reason about free space, not the
// one about the limit.
NestedList folderEntry(const QString& to, const QString& folder)
{
    clsXml xml;
    xml.InitAddressList();
    return parsed(xml.BuildRecipientXml(to, folder, u"0"_s, u"SaveMethod"_s, xml.strXml,
        u"<LOCATION></LOCATION>"_s, u"USERS"_s, QString(), QString(), QString(), QString(), QString(),
        QString(), u"10"_s, QString()));
}

// Serves the SFTP rows as well. Location type and method stay the same for both, so only the URL
// can tell the check which kind to report. URL, user and password are escaped because the
// fixture's password "s3cret&" holds an ampersand, which would break the fragment if it went in
// raw.
NestedList ftpEntry(const QString& to, const QString& url, const QString& user, const QString& password)
{
    clsXml xml;
    xml.InitAddressList();
    const QString location = u"<location type=\"ftp\" name=\"Drop\"><url>"_s + EncodeXmlText(url)
        + u"</url><user>"_s + EncodeXmlText(user) + u"</user><password>"_s + EncodeXmlText(password)
        + u"</password></location>"_s;
    return parsed(xml.BuildRecipientXml(to, url, u"0"_s, u"UploadToFtpMethod"_s, xml.strXml, location,
        u"SUPPLIER"_s, QString(), QString(), QString(), QString(), QString(), QString(), u"10"_s, QString()));
}

// The size limit is text in megabytes and may have a fraction. "0.5" means 524288 bytes, so the
// row that estimates 600 * 1024 = 614400 bytes goes over it.
NestedList mailEntry(const QString& to, const QString& address, const QString& sizeLimit)
{
    clsXml xml;
    xml.InitAddressList();
    return parsed(xml.BuildRecipientXml(to, address, u"0"_s, u"SendToEmailMethod"_s, xml.strXml,
        u"<LOCATION></LOCATION>"_s, u"CUSTOMER"_s, QString(), QString(), QString(), QString(), address,
        u"Package"_s, sizeLimit, u"Here it is."_s));
}

// Recipient and project are fixed; port, sender and password vary. The password is passed apart
// from the member so that a case can pair a real member with a wrong one.
NestedList trellisEntry(quint16 port, const TrellisMember& sender, const QString& password)
{
    clsXml xml;
    return parsed(xml.BuildTrellisRecipientXml(u"Ben Okafor"_s, QString(), u"P-CONV"_s, u"PostMethod"_s,
        u"TRELLIS"_s, u"127.0.0.1"_s, QString::number(port), QString::fromUtf8(sender.name), password,
        u"P-CONV"_s, QString::fromUtf8(sender.folder)));
}

// The cases compare reasons with these exact words, so a change here must be made in kFailing and
// in the silent server test too. Reasons such as a refused FTP login do not come from this list.
void setCheckTexts()
{
    ResourceTexts& t = processState().resourceTexts;
    t.setText(u"MSG_CHECK_FOLDER_MISSING"_s, u"Folder %1 is missing."_s);
    t.setText(u"MSG_CHECK_FOLDER_NOT_WRITABLE"_s, u"Folder %1 takes no file: %2."_s);
    t.setText(u"MSG_CHECK_NO_SPACE"_s, u"Folder %1 has %2 MB, needs %3 MB."_s);
    t.setText(u"MSG_CHECK_OVER_LIMIT"_s, u"%1 MB is over the limit of %2 MB."_s);
    t.setText(u"MSG_CHECK_NO_ANSWER"_s, u"No answer within %1 s."_s);
    t.setText(u"MSG_TRL_CONNECT_FAILED"_s, u"Trellis did not answer."_s);
}

// A port that takes connections and never says a word.
class SilentPeer {
public:
    // Nothing ever calls accept. The kernel completes the handshake for connections waiting in the
    // listen queue, so a client connects and then waits for a greeting that does not come. If a
    // step fails, the port stays 0, which the test asserts against before using it.
    SilentPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so bind picks a free one and getsockname has to
        // read it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0
            && ::listen(m_fd, 16) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// The peers every case of the suite tries, started once.
struct Peers {
    // Declared first so that it is destroyed last: the servers and the environment settings below
    // go while the folder with their files still exists.
    TempDir dir;
    FtpFixture ftp{{FtpAccount(u"acme"_s, u"s3cret&"_s, u"acme"_s)}};
    SftpFixture sftp;
    SmtpFixture smtp{[] {
        SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        // 1048576 bytes, the figure the size row expects in the server's reason. Its estimate of 2
        // MB is over this but well under that recipient's own limit of 100 MB, so only the server
        // can be the one to object.
        o.sizeLimit = 1024 * 1024;
        return o;
    }()};
    TrellisServerFixture trellis;
    // The three settings are pointers because their values depend on the folder and the running
    // servers, and are set in the constructor body.
    std::unique_ptr<ScopedEnv> profiles;
    std::unique_ptr<ScopedEnv> knownHosts;
    std::unique_ptr<ScopedEnv> clientHome;

    Peers()
    {
        QDir().mkpath(ftp.homeOf(u"acme"_s) + u"/in"_s);
        profiles = std::make_unique<ScopedEnv>("VEXA_MAIL_PROFILES",
            SmtpFixture::writeProfiles(dir.file(u"mail-profiles.xml"_s), u"Work"_s,
                {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)}));
        knownHosts = std::make_unique<ScopedEnv>("VEXA_KNOWN_HOSTS", knownHostsFile());
        clientHome = std::make_unique<ScopedEnv>("VELM_CLIENT_RESOURCE_HOME", dir.mkdir(u"client"_s));
        processState().appDataRootCache = dir.mkdir(u"appdata"_s) + u"/"_s;
    }
    // The server's key is known unless a case forgets it.
    QString knownHostsFile(bool known = true) const
    {
        // The path is the same on every call, so VEXA_KNOWN_HOSTS is set once and only the content
        // changes. With false the file is left empty.
        return dir.write(u"known_hosts"_s, known ? (sftp.knownHostsLine() + u'\n').toUtf8() : QByteArray());
    }
};

// Null outside a suite's run. GoogleTest calls SetUpTestSuite for the plain and for the
// parameterised suite, so each starts its own set of servers.
Peers* peers = nullptr;

class RecipientCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peers = new Peers; }
    static void TearDownTestSuite()
    {
        delete peers;
        peers = nullptr;
    }
    void SetUp() override
    {
        setCheckTexts();
        ASSERT_TRUE(peers->ftp.running()) << peers->ftp.error().toStdString();
        ASSERT_TRUE(peers->smtp.isRunning()) << peers->smtp.startError().toStdString();
        // Puts the key back after the row that forgets it, so the order of the cases does not
        // matter.
        peers->knownHostsFile();
    }
};

// Recipient and expected reason are functions because the table is built before any server runs;
// ports, paths and the fingerprint are known only once Peers exists. Rows that do not turn on the
// archive's size give -1 as the estimate.
struct FailingCase {
    const char* name;
    std::function<NestedList(Peers&)> recipient;
    qint64 estimate;
    QString kind;
    std::function<QString(Peers&)> reasonHolds; // a part of the reason
    bool needsSftp = false;
};

const FailingCase kFailing[] = {
    {"folder missing", [](Peers& p) { return folderEntry(u"Gone"_s, p.dir.file(u"gone/away"_s)); }, -1,
        u"folder"_s, [](Peers& p) { return u"Folder %1 is missing."_s.arg(p.dir.file(u"gone/away"_s)); }},
    // Nobody, root included, makes a file in /sys.
    {"folder read only", [](Peers&) { return folderEntry(u"System"_s, u"/sys"_s); }, -1, u"folder"_s,
        [](Peers&) { return u"Folder /sys takes no file:"_s; }},
    {"folder too little space", [](Peers& p) { return folderEntry(u"Small"_s, p.dir.mkdir(u"small"_s)); },
        qint64(1) << 60, u"folder"_s,
        [](Peers& p) { return u"Folder %1 has "_s.arg(p.dir.file(u"small"_s)); }},
    {"ftp wrong password",
        [](Peers& p) { return ftpEntry(u"Acme"_s, p.ftp.url(u"in/"_s), u"acme"_s, u"wrong"_s); }, -1,
        u"ftp"_s, [](Peers&) { return u"did not accept the user name \"acme\" or its password"_s; }},
    {"ftp missing folder",
        [](Peers& p) { return ftpEntry(u"Acme"_s, p.ftp.url(u"nowhere/"_s), u"acme"_s, u"s3cret&"_s); }, -1,
        u"ftp"_s, [](Peers&) { return u"The folder \"nowhere\" on the FTP server"_s; }},
    {"sftp unknown key",
        [](Peers& p) {
            // Takes effect in time because the test calls this function before checkRecipients.
            p.knownHostsFile(false);
            return ftpEntry(u"Vault"_s, p.sftp.url(u"drop/"_s), p.sftp.user(), p.sftp.password());
        },
        -1, u"sftp"_s, [](Peers& p) { return u"is not known: its ED25519 key "_s + p.sftp.fingerprint(); },
        true},
    {"sftp missing folder",
        [](Peers& p) {
            // The key is known here, so the check gets past it and fails on the folder.
            return ftpEntry(u"Vault"_s, p.sftp.url(u"nowhere/"_s), p.sftp.user(), p.sftp.password());
        },
        -1, u"sftp"_s, [](Peers&) { return u"The folder \"nowhere\" on the SFTP server"_s; }, true},
    {"smtp size too small",
        [](Peers&) { return mailEntry(u"Big Co"_s, u"big@customer.example"_s, u"100"_s); }, 2 * 1024 * 1024,
        u"mail"_s, [](Peers&) { return u"takes mails of at most 1048576 bytes"_s; }},
    {"smtp refused address",
        [](Peers&) { return mailEntry(u"Gone Co"_s, u"gone@customer.example"_s, u"100"_s); }, -1, u"mail"_s,
        [](Peers&) { return u"refused the recipient gone@customer.example"_s; }},
    {"mail over the recipient's size limit",
        [](Peers&) { return mailEntry(u"Tiny Co"_s, u"tiny@customer.example"_s, u"0.5"_s); }, 600 * 1024,
        u"mail"_s, [](Peers&) { return u"over the limit of 0.5 MB"_s; }},
    {"trellis wrong login", [](Peers& p) { return trellisEntry(p.trellis.port(), kAnna, u"not-annas"_s); },
        -1, u"trellis"_s, [](Peers&) { return u"The member name or the password is wrong."_s; }},
};

class RecipientCheckFailingTest : public RecipientCheckTest,
                                  public ::testing::WithParamInterface<FailingCase> { };

} // namespace

// The failing recipient sits between two that would be served whatever the archive's size:
// only it is reported, with its position, kind and reason.
TEST_P(RecipientCheckFailingTest, NamesTheRecipientAndWhy)
{
    const FailingCase& c = GetParam();
    if (c.needsSftp && !peers->sftp.running())
        GTEST_SKIP() << "SFTP server fixture not started: " << peers->sftp.error().toStdString();
    NestedList recipients;
    // Uses the same server and member as the wrong login row, as the last recipient does for the
    // wrong FTP password. One refused login must not spill over to the other recipient.
    recipients.append(trellisEntry(peers->trellis.port(), kAnna, QString::fromUtf8(kAnna.password)));
    recipients.append(c.recipient(*peers));
    recipients.append(ftpEntry(u"Acme"_s, peers->ftp.url(u"in/"_s), u"acme"_s, u"s3cret&"_s));
    RecipientCheckOptions options;
    options.estimatedArchiveBytes = c.estimate;

    const std::vector<RecipientProblem> problems = checkRecipients(recipients, options);

    // An assertion, because the lines below read problems[0].
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? std::string() : problems[0].reason.toStdString());
    // Positions count from 1.
    EXPECT_EQ(problems[0].position, 2);
    EXPECT_EQ(problems[0].kind, c.kind);
    EXPECT_FALSE(problems[0].reason.isEmpty());
    EXPECT_TRUE(problems[0].reason.contains(c.reasonHolds(*peers))) << problems[0].reason.toStdString();
    // The password never shows in what the user is told.
    EXPECT_FALSE(problems[0].reason.contains(u"s3cret"_s));
    EXPECT_FALSE(problems[0].reason.contains(u"not-annas"_s));
    // Covers the whole home, so a trial file left in any folder shows up.
    EXPECT_TRUE(filesBelow(peers->ftp.homeOf(u"acme"_s)).isEmpty());
    EXPECT_TRUE(peers->smtp.mails().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RecipientCheckFailingTest, ::testing::ValuesIn(kFailing), RowName());

TEST_F(RecipientCheckTest, RecipientsThatWouldBeServedPassAndGetNothing)
{
    const QString folder = peers->dir.mkdir(u"fine"_s);
    NestedList recipients;
    recipients.append(folderEntry(u"Share"_s, folder));
    recipients.append(ftpEntry(u"Acme"_s, peers->ftp.url(u"in/"_s), u"acme"_s, u"s3cret&"_s));
    recipients.append(mailEntry(u"Fine Co"_s, u"fine@customer.example"_s, u"10"_s));
    recipients.append(trellisEntry(peers->trellis.port(), kAnna, QString::fromUtf8(kAnna.password)));
    // Without an SFTP server the other four recipients are still checked, so the case is not
    // skipped.
    if (peers->sftp.running())
        recipients.append(
            ftpEntry(u"Vault"_s, peers->sftp.url(u"drop/"_s), peers->sftp.user(), peers->sftp.password()));
    RecipientCheckOptions options;
    // 100 KB is below both the 10 MB limits of the recipients and the 1 MB limit of the SMTP
    // server, so size gives no reason to object.
    options.estimatedArchiveBytes = 100 * 1024;

    const std::vector<RecipientProblem> problems = checkRecipients(recipients, options);

    // Reports each problem as its own failure, which says more than a wrong count would.
    for (const RecipientProblem& p : problems)
        ADD_FAILURE() << p.position << " " << p.kind.toStdString() << ": " << p.reason.toStdString();
    EXPECT_TRUE(filesIn(folder).isEmpty());
    EXPECT_TRUE(filesBelow(peers->ftp.homeOf(u"acme"_s) + u"/in"_s).isEmpty());
    if (peers->sftp.running()) {
        EXPECT_TRUE(filesIn(peers->sftp.dropFolder()).isEmpty());
    }
    EXPECT_TRUE(peers->smtp.mails().empty());
    EXPECT_TRUE(peers->trellis.publications().isEmpty());
}

// Recipients that never answer are all waited for at once, each for its own limit, and
// reported as such; the others still get their own reasons.
TEST_F(RecipientCheckTest, SilentServersAreGivenUpAfterTheLimitTogether)
{
    SilentPeer silent;
    ASSERT_NE(silent.port(), 0);
    // All three recipients share one port; the listen queue of 16 has room for them.
    const QString url = u"ftp://127.0.0.1:%1/in/"_s.arg(silent.port());
    NestedList recipients;
    for (int i = 0; i < 3; ++i)
        recipients.append(ftpEntry(u"Silent %1"_s.arg(i + 1), url, u"acme"_s, u"s3cret&"_s));
    recipients.append(folderEntry(u"Gone"_s, peers->dir.file(u"gone"_s)));
    RecipientCheckOptions options;
    options.timeoutSeconds = 1;

    QElapsedTimer clock;
    clock.start();
    const std::vector<RecipientProblem> problems = checkRecipients(recipients, options);
    const qint64 elapsed = clock.elapsed();

    // The missing folder needs no waiting, yet is expected last: problems come in the order of the
    // recipients, not in the order they are found.
    ASSERT_EQ(problems.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(problems[size_t(i)].position, i + 1);
        EXPECT_EQ(problems[size_t(i)].reason, u"No answer within 1 s."_s);
    }
    EXPECT_EQ(problems[3].reason, u"Folder %1 is missing."_s.arg(peers->dir.file(u"gone"_s)));
    // One after the other they would take three seconds at least.
    EXPECT_LT(elapsed, 2500);
}
