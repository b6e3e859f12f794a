/*
 * Runs a Python SMTP server as a child process and turns the mails it stores into ReceivedMail
 * values. The constructor translates Options into command line arguments, creates a certificate or
 * a password file where needed, starts the script and learns the port from the first line it
 * prints. m_port is set only after a trial connection has worked, so every earlier return leaves
 * isRunning() false and a reason in m_error. From then on the two sides share the temporary
 * folder: the server writes there, and mails() reads it afresh on each call.
 */
#include "support/SmtpFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpSocket>

#include <algorithm>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

const QString python = u"/usr/bin/python3"_s;

QString serverScript()
{
    return QStringLiteral(VEXA_SOURCE_DIR) + u"/tests/support/vexa_smtpd.py"_s;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be read counts as empty; mails() relies on this when a mail has no parsed
    // result.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString xmlEscaped(const QString& text)
{
    // Covers the angle brackets, the ampersand and the double quote, so the result fits element
    // text as well as an attribute in double quotes, which is how profileXml() writes the name.
    return text.toHtmlEscaped();
}

} // namespace

QString ReceivedMail::header(const QString& name) const
{
    // The first match wins when a header such as Received occurs several times. An empty result
    // can also come from a header without a value; hasHeader() tells the two apart.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool ReceivedMail::hasHeader(const QString& name) const
{
    return std::any_of(headers.begin(), headers.end(),
        [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray ReceivedMail::rawHeaders() const
{
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // The 2 keeps the line end of the last header and drops the empty line. With "A: 1\r\n\r\nhi"
    // the match is at 4, so the first 6 bytes remain. Text without an empty line is returned
    // whole.
    return end < 0 ? raw : raw.left(end + 2);
}

SmtpFixture::SmtpFixture()
    : SmtpFixture(Options{})
{
}

SmtpFixture::SmtpFixture(Options options)
    : m_options(std::move(options))
{
    QDir().mkpath(maildir());
    // -B keeps Python from writing compiled files into the source tree next to the script.
    QStringList args{u"-B"_s, serverScript(), u"--maildir"_s, maildir()};
    for (const QString& r : m_options.reject)
        args << u"--reject"_s << r;
    if (!m_options.analyse)
        args << u"--no-analyse"_s;
    if (m_options.sizeLimit > 0)
        args << u"--size"_s << QString::number(m_options.sizeLimit);

    if (m_options.tls != Tls::None) {
        const QString certDir = m_dir.path() + u"/tls"_s;
        // execute() waits until the script is done and gives a negative number if it could not
        // start or crashed, so the test against 0 covers those cases too.
        const int rc = QProcess::execute(python, {u"-B"_s, serverScript(), u"--make-cert"_s, certDir});
        if (rc != 0) {
            m_error = u"could not create the test certificate"_s;
            return;
        }
        m_cert = certDir + u"/cert.pem"_s;
        args << (m_options.tls == Tls::StartTls ? u"--starttls"_s : u"--smtps"_s) << m_cert
             << certDir + u"/key.pem"_s;
    }
    if (!m_options.loginUser.isEmpty()) {
        // The server gets the password through a file, which keeps it off the command line, where
        // other processes could read it. The file is complete before the server starts.
        const QString passwordFile = m_dir.path() + u"/password"_s;
        QFile f(passwordFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(m_options.loginPassword.toUtf8()) < 0) {
            m_error = u"could not write the server's password file"_s;
            return;
        }
        f.close();
        args << u"--login"_s << m_options.loginUser << passwordFile;
    }

    // Only standard output is read here; Python's warnings and tracebacks go straight to the
    // test's own error stream and cannot mix with the address line.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python, args);
    if (!m_process->waitForStarted(10000)) {
        m_error = u"could not start %1: %2"_s.arg(python, m_process->errorString());
        return;
    }
    QByteArray line;
    // The line may arrive in pieces, so they are collected up to the line end. The 15 seconds
    // apply to each piece, and a server that exits ends the loop too; the prefix test then reports
    // whatever came.
    while (!line.contains('\n') && m_process->waitForReadyRead(15000))
        line += m_process->readAllStandardOutput();
    const QByteArray prefix = "listening on 127.0.0.1:";
    if (!line.startsWith(prefix)) {
        m_error = u"the SMTP server did not start: "_s + QString::fromUtf8(line);
        return;
    }
    const quint16 port = quint16(line.mid(prefix.size()).trimmed().toUInt());
    // It accepts connections once it has printed its address; make sure before any test
    // relies on it.
    QTcpSocket probe;
    probe.connectToHost(u"127.0.0.1"_s, port);
    if (!probe.waitForConnected(5000)) {
        m_error = u"the SMTP server does not accept connections"_s;
        return;
    }
    probe.abort();
    m_port = port;
}

SmtpFixture::~SmtpFixture()
{
    // m_process is null when the constructor returned before the launch. The server is stopped
    // here, before the members go, so it no longer writes to m_dir when that folder is deleted.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QString SmtpFixture::maildir() const
{
    return m_dir.path() + u"/maildir"_s;
}

QString SmtpFixture::url() const
{
    // A STARTTLS server gets the plain smtp scheme as well, because its connections begin
    // unencrypted.
    return (m_options.tls == Tls::Smtps ? u"smtps://127.0.0.1:"_s : u"smtp://127.0.0.1:"_s)
        + QString::number(m_port);
}

std::vector<ReceivedMail> SmtpFixture::mails() const
{
    QDir newDir(maildir() + u"/new"_s);
    QStringList names = newDir.entryList(QDir::Files, QDir::Name);
    // Names start with the arrival time in nanoseconds, all of the same width.
    std::vector<ReceivedMail> result;
    for (const QString& name : names) {
        ReceivedMail mail;
        QByteArray content = readFile(newDir.filePath(name));
        // The server puts its two envelope lines in front of the message.
        for (int i = 0; i < 2; ++i) {
            const qsizetype end = content.indexOf("\r\n");
            content.remove(0, end + 2);
        }
        mail.raw = content;
        // The parsed result lies in a separate folder under the mail's own file name plus ".json".
        // If it is missing, the object is empty and the fields taken from it stay empty or false,
        // while raw is still filled.
        const QJsonObject parsed
            = QJsonDocument::fromJson(readFile(maildir() + u"/parsed/"_s + name + u".json"_s)).object();
        mail.envelopeFrom = parsed[u"envelope_from"_s].toString();
        for (const QJsonValue v : parsed[u"envelope_rcpt"_s].toArray())
            mail.envelopeRecipients << v.toString();
        mail.tls = parsed[u"tls"_s].toBool();
        mail.login = parsed[u"login"_s].toString();
        // Headers come as an array of name and value pairs, which keeps their order and repeated
        // names; a JSON object would lose both.
        for (const QJsonValue h : parsed[u"headers"_s].toArray())
            mail.headers.append({h.toArray().at(0).toString(), h.toArray().at(1).toString()});
        mail.contentType = parsed[u"content_type"_s].toString();
        mail.body = parsed[u"body"_s].toString();
        mail.bodyTransferEncoding = parsed[u"body_transfer_encoding"_s].toString();
        mail.bodyCharset = parsed[u"body_charset"_s].toString();
        for (const QJsonValue d : parsed[u"defects"_s].toArray())
            mail.defects << d.toString();
        for (const QJsonValue a : parsed[u"attachments"_s].toArray()) {
            const QJsonObject o = a.toObject();
            // The values are matched to the fields of Attachment by position, so a change of order
            // there has to be made here too. The JSON holds just the path of the content, which is
            // read from disk.
            mail.attachments.push_back({o[u"filename"_s].toString(), o[u"content_type"_s].toString(),
                o[u"transfer_encoding"_s].toString(), o[u"disposition"_s].toString(),
                readFile(o[u"path"_s].toString())});
        }
        result.push_back(std::move(mail));
    }
    return result;
}

QString SmtpFixture::profileXml(const QString& name, const QString& senderAddress, const QString& senderName,
    const QString& addressBook, bool login) const
{
    // url() contains the port, so the profile is of use only once the server is running.
    QString xml = u"<Profile name=\""_s + xmlEscaped(name) + u"\"><SmtpUrl>"_s + url() + u"</SmtpUrl>"_s
        + u"<SenderAddress>"_s + xmlEscaped(senderAddress) + u"</SenderAddress><SenderName>"_s
        + xmlEscaped(senderName) + u"</SenderName>"_s;
    if (!addressBook.isEmpty())
        xml += u"<AddressBook>"_s + xmlEscaped(addressBook) + u"</AddressBook>"_s;
    xml += login ? u"<Login>yes</Login>"_s : u"<Login>no</Login>"_s;
    // The certificate is self-signed, so a client can verify the server only if it is given this
    // file as its authority.
    if (!m_cert.isEmpty())
        xml += u"<CaFile>"_s + xmlEscaped(m_cert) + u"</CaFile>"_s;
    return xml + u"</Profile>"_s;
}

QString SmtpFixture::writeProfiles(
    const QString& path, const QString& defaultProfile, const QStringList& profiles)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader never meets
    // half a file. If a write fails, commit() returns false, an older file stays in place and the
    // caller gets an empty string.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QString xml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MailProfiles>"_s;
    // A null name leaves the element out, while an empty one that is not null writes an empty
    // element. The profiles are joined without escaping, as they are XML already.
    if (!defaultProfile.isNull())
        xml += u"<DefaultProfile>"_s + xmlEscaped(defaultProfile) + u"</DefaultProfile>"_s;
    xml += profiles.join(QString()) + u"</MailProfiles>\n"_s;
    f.write(xml.toUtf8());
    return f.commit() ? path : QString();
}

} // namespace vexa::test
