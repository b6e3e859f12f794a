#include "mail/MimeMessage.h"
#include "mail/SmtpSender.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::mail;
using namespace Qt::StringLiterals;

namespace {

MailMessage basicMessage()
{
    MailMessage m;
    m.from = {u"Anna Berg"_s, u"anna.berg@vexa.example"_s};
    m.to = {{u"Bob Stone"_s, u"bob@customer.example"_s}};
    m.subject = u"Package ready"_s;
    m.body = u"Hello Bob,\nthe package is ready.\n"_s;
    return m;
}

MailResult send(const test::SmtpFixture& smtp, const MailMessage& message, SmtpOptions options = {})
{
    if (options.url.isEmpty()) {
        options.url = smtp.url();
        options.login = false;
    }
    MimeStream stream(message);
    if (!stream.open())
        return {false, stream.errorString()};
    return sendSmtp(options, message.from.address, stream.envelopeRecipients(), stream);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(gen.generate() & 0xFF);
    return data;
}

QString crlfText(const QString& text)
{
    QString t = text;
    t.replace(u"\r\n"_s, u"\n"_s);
    return t.replace(u"\n"_s, u"\r\n"_s);
}

class SmtpSendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString(); }
    test::SmtpFixture smtp;
    test::TempDir dir;
};

} // namespace

TEST_F(SmtpSendTest, HeadersEnvelopeAndBodyArriveAsSent)
{
    MailMessage m = basicMessage();
    m.from = {u"Anna Bérg, Export"_s, u"anna.berg@vexa.example"_s};
    m.to = {{u"Bob Stone"_s, u"bob@customer.example"_s}, {u"Jürgen Maier"_s, u"juergen@supplier.example"_s}};
    m.cc = {{u"Smith & Sons \"Purchasing\""_s, u"purchasing@smith.example"_s}};
    m.bcc = {{u"Hidden Auditor"_s, u"audit@vexa.example"_s}, {u"Bob again"_s, u"BOB@customer.example"_s}};
    m.subject
        = u"Paket „Getriebe €“ bereit – ASM-1000 Förderantrieb, Revision B, für die Montage in Halle 7"_s;
    m.body = u"Grüße aus der Konstruktion,\r\nZeile 2 endet mit Leerzeichen   \n"_s + QString(120, u'x')
        + u"\n.Punkt am Zeilenanfang\n"_s;

    const MailResult r = send(smtp, m);
    ASSERT_TRUE(r.accepted) << r.reason.toStdString();

    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    const test::ReceivedMail& got = mails.front();
    EXPECT_EQ(got.envelopeFrom, u"anna.berg@vexa.example"_s);
    EXPECT_EQ(got.envelopeRecipients,
        (QStringList{u"bob@customer.example"_s, u"juergen@supplier.example"_s, u"purchasing@smith.example"_s,
            u"audit@vexa.example"_s}));
    EXPECT_TRUE(got.defects.isEmpty()) << got.defects.join(u", "_s).toStdString();
    EXPECT_EQ(got.header(u"From"_s), u"\"Anna Bérg, Export\" <anna.berg@vexa.example>"_s);
    EXPECT_EQ(
        got.header(u"To"_s), u"Bob Stone <bob@customer.example>, Jürgen Maier <juergen@supplier.example>"_s);
    EXPECT_EQ(got.header(u"Cc"_s), u"\"Smith & Sons \\\"Purchasing\\\"\" <purchasing@smith.example>"_s);
    EXPECT_FALSE(got.hasHeader(u"Bcc"_s));
    EXPECT_FALSE(got.raw.contains("audit@vexa.example"));
    EXPECT_EQ(got.header(u"Subject"_s), m.subject);
    EXPECT_EQ(got.header(u"MIME-Version"_s), u"1.0"_s);
    EXPECT_TRUE(QDateTime::fromString(got.header(u"Date"_s), Qt::RFC2822Date).isValid())
        << got.header(u"Date"_s).toStdString();
    EXPECT_TRUE(got.header(u"Message-ID"_s).startsWith(u'<'));
    EXPECT_TRUE(got.header(u"Message-ID"_s).endsWith(u"@vexa.example>"_s));
    EXPECT_EQ(got.contentType, u"text/plain"_s);
    EXPECT_EQ(got.bodyCharset, u"utf-8"_s);
    EXPECT_EQ(got.bodyTransferEncoding, u"quoted-printable"_s);
    EXPECT_EQ(got.body, crlfText(m.body));

    // Only ASCII on the wire, CRLF line ends and no line over 78 characters in the headers.
    for (const char c : got.raw)
        ASSERT_LT(uchar(c), 0x80);
    for (const QByteArray& line : got.rawHeaders().split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
            EXPECT_LE(line.size(), 79) << line.toStdString();
        }
    }
    EXPECT_FALSE(got.raw.contains("\r\n\r\n.Punkt")) << "the dot must not be lost or doubled";
}

TEST_F(SmtpSendTest, PlainAsciiBodyGoesAs7bitAndCcOnlyMailHasAnUndisclosedTo)
{
    MailMessage m = basicMessage();
    m.to.clear();
    m.cc = {{u"Bob Stone"_s, u"bob@customer.example"_s}};
    const MailResult r = send(smtp, m);
    ASSERT_TRUE(r.accepted) << r.reason.toStdString();
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].bodyTransferEncoding, u"7bit"_s);
    EXPECT_EQ(mails[0].body, crlfText(m.body));
    EXPECT_TRUE(mails[0].rawHeaders().contains("\r\nTo: undisclosed-recipients:;\r\n"));
    EXPECT_EQ(mails[0].envelopeRecipients, QStringList{u"bob@customer.example"_s});
}

TEST_F(SmtpSendTest, HeaderInjectionThroughSubjectOrNameIsNeutralised)
{
    MailMessage m = basicMessage();
    m.subject = u"Hello\r\nBcc: victim@evil.example"_s;
    m.to = {{u"Bob\r\nX-Evil: 1"_s, u"bob@customer.example"_s}};
    ASSERT_TRUE(send(smtp, m).accepted);
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_FALSE(mails[0].hasHeader(u"Bcc"_s));
    EXPECT_FALSE(mails[0].hasHeader(u"X-Evil"_s));
    EXPECT_EQ(mails[0].envelopeRecipients, QStringList{u"bob@customer.example"_s});
    EXPECT_EQ(mails[0].header(u"Subject"_s), u"Hello  Bcc: victim@evil.example"_s);
}

TEST_F(SmtpSendTest, AttachmentArrivesWholeWhateverItsSize)
{
    // Around the 57-byte line and the encoder's read size, where an off-by-one would show.
    const qsizetype chunk = 57 * 4096;
    const qsizetype sizes[] = {0, 1, 2, 56, 57, 58, chunk - 1, chunk, chunk + 1, 3 * chunk + 5};
    quint32 seed = 1;
    for (const qsizetype size : sizes) {
        const QByteArray data = randomBytes(size, seed++);
        const QString path = dir.write(u"pkg-%1.zip"_s.arg(size), data);
        MailMessage m = basicMessage();
        m.attachment = MailAttachment{path, u"ASM-1000 Package.zip"_s};
        const MailResult r = send(smtp, m);
        ASSERT_TRUE(r.accepted) << size << ": " << r.reason.toStdString();
    }
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), std::size(sizes));
    seed = 1;
    for (size_t i = 0; i < mails.size(); ++i) {
        const test::ReceivedMail& got = mails[i];
        SCOPED_TRACE(sizes[i]);
        EXPECT_TRUE(got.defects.isEmpty()) << got.defects.join(u", "_s).toStdString();
        EXPECT_EQ(got.contentType, u"multipart/mixed"_s);
        EXPECT_EQ(got.body, crlfText(basicMessage().body));
        ASSERT_EQ(got.attachments.size(), 1u);
        EXPECT_EQ(got.attachments[0].fileName, u"ASM-1000 Package.zip"_s);
        EXPECT_EQ(got.attachments[0].contentType, u"application/zip"_s);
        EXPECT_EQ(got.attachments[0].disposition, u"attachment"_s);
        EXPECT_EQ(got.attachments[0].transferEncoding, u"base64"_s);
        EXPECT_TRUE(got.attachments[0].data == randomBytes(sizes[i], seed++));
        for (const QByteArray& line : got.raw.split('\n'))
            EXPECT_LE(line.size(), 77);
    }
}

TEST_F(SmtpSendTest, NonAsciiAttachmentNameIsDecodedByTheReader)
{
    const QString path = dir.write(u"x.zip"_s, "PK\x05\x06" + QByteArray(18, '\0'));
    MailMessage m = basicMessage();
    m.attachment = MailAttachment{path, u"Prüfbericht Förderantrieb; Änderung 3.zip"_s};
    ASSERT_TRUE(send(smtp, m).accepted);
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0].attachments.size(), 1u);
    EXPECT_EQ(mails[0].attachments[0].fileName, m.attachment->fileName);
    EXPECT_TRUE(mails[0].defects.isEmpty()) << mails[0].defects.join(u", "_s).toStdString();
}

TEST_F(SmtpSendTest, AttachmentThatChangesWhileSendingIsNotDeliveredAsWhole)
{
    const QString path = dir.write(u"growing.zip"_s, randomBytes(57 * 4096 * 3, 7));
    MailMessage m = basicMessage();
    m.attachment = MailAttachment{path, u"p.zip"_s};
    MimeStream stream(m);
    ASSERT_TRUE(stream.open());
    QByteArray buffer(4096, Qt::Uninitialized);
    ASSERT_GT(stream.read(buffer.data(), buffer.size()), 0);
    ASSERT_TRUE(QFile::resize(path, 100000));
    qint64 n = 0;
    while ((n = stream.read(buffer.data(), buffer.size())) > 0) { }
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(stream.errorString().isEmpty());

    // Through the SMTP session the server gets no mail at all.
    const QString path2 = dir.write(u"shrinking.zip"_s, randomBytes(57 * 4096 * 3, 8));
    m.attachment = MailAttachment{path2, u"p.zip"_s};
    MimeStream stream2(m);
    ASSERT_TRUE(stream2.open());
    ASSERT_TRUE(QFile::resize(path2, 1000));
    SmtpOptions options;
    options.url = smtp.url();
    options.login = false;
    const MailResult r = sendSmtp(options, m.from.address, stream2.envelopeRecipients(), stream2);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.reason.contains(path2)) << r.reason.toStdString();
    EXPECT_TRUE(smtp.mails().empty());

    m.attachment = MailAttachment{dir.file(u"missing.zip"_s), u"p.zip"_s};
    MimeStream missing(m);
    EXPECT_FALSE(missing.open());
}

// The server refusing one address at RCPT costs the others nothing: they get the mail,
// and the refused address is named with the server's reply. Refusing them all sends
// nothing.
TEST_F(SmtpSendTest, ARefusedRecipientCostsTheOthersNothingAndIsNamed)
{
    test::SmtpFixture::Options o;
    o.reject = {u"gone@customer.example"_s, u"left@customer.example"_s};
    test::SmtpFixture strict(o);
    ASSERT_TRUE(strict.isRunning()) << strict.startError().toStdString();
    MailMessage m = basicMessage();
    m.cc = {{u"Gone"_s, u"gone@customer.example"_s}};
    m.bcc = {{u"Carl"_s, u"carl@customer.example"_s}};
    const MailResult partly = send(strict, m);
    EXPECT_TRUE(partly.accepted) << partly.reason.toStdString();
    EXPECT_EQ(partly.refusedAddresses, QStringList{u"gone@customer.example"_s});
    ASSERT_EQ(partly.refused.size(), 1);
    EXPECT_TRUE(partly.refused[0].startsWith(u"gone@customer.example: 550"_s))
        << partly.refused[0].toStdString();
    EXPECT_TRUE(partly.reason.contains(u"refused gone@customer.example: 550"_s))
        << partly.reason.toStdString();
    const auto mails = strict.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(
        mails[0].envelopeRecipients, (QStringList{u"bob@customer.example"_s, u"carl@customer.example"_s}));

    m.to = {{u"Left"_s, u"left@customer.example"_s}};
    m.bcc.clear();
    const MailResult none = send(strict, m);
    EXPECT_FALSE(none.accepted);
    EXPECT_EQ(none.refusedAddresses, (QStringList{u"left@customer.example"_s, u"gone@customer.example"_s}));
    EXPECT_TRUE(none.reason.contains(u"refused every recipient: left@customer.example: 550"_s))
        << none.reason.toStdString();
    EXPECT_EQ(strict.mails().size(), 1u);

    m.cc.clear();
    const MailResult one = send(strict, m);
    EXPECT_FALSE(one.accepted);
    EXPECT_TRUE(one.reason.contains(u"refused the recipient left@customer.example: 550"_s))
        << one.reason.toStdString();
}

TEST_F(SmtpSendTest, RefusedConnectionIsReportedAsSuch)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    SmtpOptions options;
    options.url = u"smtp://127.0.0.1:%1"_s.arg(port);
    options.login = false;
    const MailResult r = send(smtp, basicMessage(), options);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.reason.contains(u"connection to the mail server 127.0.0.1:%1 failed"_s.arg(port)))
        << r.reason.toStdString();
}

TEST_F(SmtpSendTest, TlsServersAreUsedOnlyWithAVerifiedCertificate)
{
    for (const auto tls : {test::SmtpFixture::Tls::StartTls, test::SmtpFixture::Tls::Smtps}) {
        test::SmtpFixture::Options o;
        o.tls = tls;
        test::SmtpFixture secure(o);
        ASSERT_TRUE(secure.isRunning()) << secure.startError().toStdString();
        SmtpOptions options;
        options.url = secure.url();
        options.login = false;

        const MailResult untrusted = send(secure, basicMessage(), options);
        EXPECT_FALSE(untrusted.accepted);
        EXPECT_TRUE(untrusted.reason.contains(u"certificate"_s, Qt::CaseInsensitive))
            << untrusted.reason.toStdString();
        EXPECT_TRUE(secure.mails().empty());

        options.caFile = secure.certificateFile();
        const MailResult trusted = send(secure, basicMessage(), options);
        ASSERT_TRUE(trusted.accepted) << trusted.reason.toStdString();
        const auto mails = secure.mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_TRUE(mails[0].tls);
    }
}

TEST_F(SmtpSendTest, LoginComesFromTheNetrcFile)
{
    test::SmtpFixture::Options o;
    o.loginUser = u"anna"_s;
    o.loginPassword = u"Tr0ub4dor&3"_s;
    test::SmtpFixture guarded(o);
    ASSERT_TRUE(guarded.isRunning()) << guarded.startError().toStdString();
    const QString good = dir.write(u"good.netrc"_s, "machine 127.0.0.1 login anna password Tr0ub4dor&3\n");
    const QString bad = dir.write(u"bad.netrc"_s, "machine 127.0.0.1 login anna password wrong-secret\n");

    SmtpOptions options;
    options.url = guarded.url();
    options.login = true;
    options.netrcFile = good;
    const MailResult ok = send(guarded, basicMessage(), options);
    ASSERT_TRUE(ok.accepted) << ok.reason.toStdString();
    ASSERT_EQ(guarded.mails().size(), 1u);
    EXPECT_EQ(guarded.mails()[0].login, u"anna"_s);

    options.netrcFile = bad;
    const MailResult wrong = send(guarded, basicMessage(), options);
    EXPECT_FALSE(wrong.accepted);
    EXPECT_TRUE(wrong.reason.contains(u"refused"_s)) << wrong.reason.toStdString();
    EXPECT_FALSE(wrong.reason.contains(u"wrong-secret"_s));

    options.login = false;
    options.netrcFile = good;
    const MailResult none = send(guarded, basicMessage(), options);
    EXPECT_FALSE(none.accepted);
    EXPECT_TRUE(none.reason.contains(u"refused"_s)) << none.reason.toStdString();
    EXPECT_EQ(guarded.mails().size(), 1u);
}

TEST(SmtpTlsPolicyTest, PlainSmtpOnlyToTheLocalMachine)
{
    const struct {
        const char* url;
        SmtpTls tls;
    } cases[] = {
        {"smtp://mail.example.com:587", SmtpTls::Required},
        {"smtp://mail.example.com:25", SmtpTls::Required},
        {"smtp://10.1.2.3:587", SmtpTls::Required},
        {"smtp://localhost.example.com:587", SmtpTls::Required},
        {"smtps://mail.example.com:465", SmtpTls::Implicit},
        {"smtps://127.0.0.1:465", SmtpTls::Implicit},
        {"smtp://127.0.0.1:2525", SmtpTls::Opportunistic},
        {"smtp://127.0.0.2:25", SmtpTls::Opportunistic},
        {"smtp://[::1]:2525", SmtpTls::Opportunistic},
        {"smtp://LOCALHOST:2525", SmtpTls::Opportunistic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tlsPolicy(QUrl(QString::fromLatin1(c.url))), c.tls) << c.url;
}

TEST(MimeHeaderTest, DateAndEncodedWords)
{
    const QDateTime d(QDate(2024, 1, 2), QTime(10, 5, 9), QTimeZone(5400));
    EXPECT_EQ(formatDate(d), QByteArray("Tue, 02 Jan 2024 10:05:09 +0130"));
    const QDateTime w(QDate(2023, 12, 31), QTime(23, 0, 0), QTimeZone(-18000));
    EXPECT_EQ(formatDate(w), QByteArray("Sun, 31 Dec 2023 23:00:00 -0500"));

    EXPECT_EQ(encodeUnstructured(u"Package ready"_s, 9), QByteArray("Package ready"));
    EXPECT_EQ(encodeMailbox({u"Bob Stone"_s, u"bob@x.example"_s}), QByteArray("Bob Stone <bob@x.example>"));
    EXPECT_EQ(
        encodeMailbox({u"Stone, Bob"_s, u"bob@x.example"_s}), QByteArray("\"Stone, Bob\" <bob@x.example>"));
    EXPECT_EQ(encodeMailbox({u"bob@x.example"_s, u"bob@x.example"_s}), QByteArray("bob@x.example"));
    const QByteArray word = encodeUnstructured(u"€"_s, 9);
    EXPECT_EQ(word, QByteArray("=?UTF-8?B?4oKs?="));
    // A text that only looks like an encoded word is itself encoded, so it reads back as typed.
    EXPECT_TRUE(encodeUnstructured(u"=?UTF-8?B?4oKs?="_s, 9).startsWith("=?UTF-8?B?PT9"));
    for (const QByteArray& line : encodeUnstructured(QString(200, u'ä'), 9).split('\n'))
        EXPECT_LE(line.size(), 76);
}
