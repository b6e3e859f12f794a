#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace vexa::test {

// One mail as the SMTP server received it, with what Python's standard e-mail parser reads
// from it.
struct ReceivedMail {
    struct Attachment {
        QString fileName;
        QString contentType;
        QString transferEncoding;
        QString disposition;
        QByteArray data;
    };

    QByteArray raw; // the message text byte for byte, without the server's envelope lines
    QString envelopeFrom;
    QStringList envelopeRecipients;
    bool tls = false;
    QString login; // the user the client logged in as, empty without a login
    QList<std::pair<QString, QString>> headers; // decoded, in order
    QString contentType;
    QString body; // the decoded text part, line ends as sent (CRLF)
    QString bodyTransferEncoding;
    QString bodyCharset;
    QStringList defects; // what the parser found wrong with the MIME structure
    std::vector<Attachment> attachments;

    // The decoded value of the first header of that name (ignoring case), empty when none.
    QString header(const QString& name) const;
    bool hasHeader(const QString& name) const;
    // The raw header block (up to the first empty line).
    QByteArray rawHeaders() const;
};

// A real SMTP server (aiosmtpd through tests/support/vexa_smtpd.py) on a free loopback port,
// keeping every mail in a Maildir; stopped when the fixture goes.
class SmtpFixture {
public:
    enum class Tls { None, StartTls, Smtps };
    struct Options {
        QStringList reject; // recipients the server refuses with 550
        Tls tls = Tls::None;
        QString loginUser; // when set, the server requires this login
        QString loginPassword;
        bool analyse = true; // parse every mail (off for large benchmark mails)
        qint64 sizeLimit = 0; // the SIZE the server announces and keeps to; 0 for none
    };

    SmtpFixture();
    explicit SmtpFixture(Options options);
    ~SmtpFixture();
    SmtpFixture(const SmtpFixture&) = delete;
    SmtpFixture& operator=(const SmtpFixture&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString startError() const { return m_error; }
    quint16 port() const { return m_port; }
    // smtp://127.0.0.1:PORT, or smtps:// for an SMTPS server.
    QString url() const;
    // The server's self-signed certificate (a PEM a client can trust), empty without TLS.
    QString certificateFile() const { return m_cert; }
    QString maildir() const;

    // Every mail received so far, in the order of arrival.
    std::vector<ReceivedMail> mails() const;

    // A <Profile> element for the profiles file that sends through this server.
    QString profileXml(const QString& name, const QString& senderAddress, const QString& senderName,
        const QString& addressBook = {}, bool login = false) const;
    // Writes a profiles file with the default profile name and the profile elements.
    static QString writeProfiles(
        const QString& path, const QString& defaultProfile, const QStringList& profiles);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_cert;
    QString m_error;
    Options m_options;
};

} // namespace vexa::test
