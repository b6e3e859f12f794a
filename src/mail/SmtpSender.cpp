/*
 * Delivers one MIME message over SMTP with a libcurl easy handle and turns the outcome into a
 * MailResult. sendSmtp sets the options and blocks in curl_easy_perform, while libcurl pulls the
 * text through readMessage and reports the protocol dialogue to watchDialogue. Both callbacks
 * write into one Transfer on sendSmtp's stack, and the result is worked out from it after the
 * transfer. The checks there run from the most specific cause to the most general, so their order
 * decides which reason is reported.
 */
#include "mail/SmtpSender.h"

#include "components/transfer/TransferLimits.h"
#include "mail/MimeMessage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("vexa::mail::SmtpSender", text);
}

// Handed to libcurl as a raw pointer, so it has to outlive curl_easy_perform. The last* fields
// change as commands go out; the refused* fields keep what is needed for the report.
struct Transfer {
    MimeStream* message = nullptr;
    bool readFailed = false;
    // The first reply of 400 or more and the command it answered. Only command verbs and
    // RCPT addresses are kept of what is sent: an AUTH line carries the credentials.
    int refusedCode = 0;
    QString refusedReply;
    QString refusedCommand;
    QString refusedRecipient;
    // A reply does not say what it answers, so the latest command is remembered until the reply
    // comes in.
    QString lastCommand;
    QString lastRecipient;
    // Every recipient the server refused at RCPT, with its reply; the others still get
    // the mail.
    QStringList refusedRecipients;
    // Runs parallel to refusedRecipients: entry i is the reply to address i, so the two are
    // appended together.
    QStringList refusedReplies;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* userData)
{
    auto* t = static_cast<Transfer*>(userData);
    const qint64 n = t->message->read(buffer, qint64(size * count));
    // A failed read must not look like the end of the text (0), or the server would take a cut-off
    // mail as complete. The abort stops the transfer, and the flag lets sendSmtp name the
    // attachment as the cause.
    if (n < 0) {
        t->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// Sees the commands sent and the replies received, and ignores libcurl's other debug data, the
// message text included. libcurl requires the return value 0.
int watchDialogue(CURL*, curl_infotype type, char* data, size_t size, void* userData)
{
    auto* t = static_cast<Transfer*>(userData);
    if (type == CURLINFO_HEADER_OUT) {
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
        const qsizetype blank = line.indexOf(' ');
        const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
        static const QList<QByteArray> verbs
            = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "QUIT", "NOOP"};
        // Anything else is an answer to an AUTH challenge, that is a user name or password.
        t->lastCommand = verbs.contains(verb) ? QString::fromLatin1(verb) : u"AUTH"_s;
        if (line.toUpper().startsWith("RCPT TO:")) {
            QByteArray address = line.mid(8).trimmed();
            if (address.startsWith('<'))
                address = address.mid(1, address.indexOf('>') - 1);
            t->lastRecipient = QString::fromLatin1(address);
        }
    } else if (type == CURLINFO_HEADER_IN) {
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        // Only the last line of a reply ("550 text", not "550-text") ends it.
        const bool last = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
        // One refused address is not a refusal of the mail, so the early return skips the general
        // record below.
        if (ok && code >= 400 && last && t->lastCommand == u"RCPT"_s) {
            t->refusedRecipients << t->lastRecipient;
            t->refusedReplies << QString::fromUtf8(line);
            return 0;
        }
        if (ok && code >= 400 && t->refusedCode == 0) {
            t->refusedCode = code;
            t->refusedReply = QString::fromUtf8(line);
            t->refusedCommand = t->lastCommand;
            t->refusedRecipient = t->lastRecipient;
        }
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

bool isLoopbackHost(const QString& host)
{
    QString h = host;
    // inet_pton does not accept the brackets of "[::1]".
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    if (h.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = h.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

SmtpTls tlsPolicy(const QUrl& url)
{
    if (url.scheme().compare(u"smtps"_s, Qt::CaseInsensitive) == 0)
        return SmtpTls::Implicit;
    return isLoopbackHost(url.host()) ? SmtpTls::Opportunistic : SmtpTls::Required;
}

MailResult sendSmtp(
    const SmtpOptions& options, const QString& mailFrom, const QStringList& recipients, MimeStream& message)
{
    const QUrl url(options.url, QUrl::StrictMode);
    const QString server = url.port() > 0 ? url.host() + u':' + QString::number(url.port()) : url.host();
    if (recipients.isEmpty())
        return {false, tr("The mail has no recipient.")};

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {false, tr("The mail could not be sent: the mail library could not be started.")};
    CURL* c = curl.get();

    std::unique_ptr<curl_slist, SlistDeleter> rcpt;
    for (const QString& r : recipients) {
        // On failure the list stays as it was and is still owned here.
        curl_slist* head = curl_slist_append(rcpt.get(), ('<' + r.toUtf8() + '>').constData());
        if (!head)
            return {false, tr("The mail could not be sent: out of memory.")};
        // Appending returns the same head from the second address on, and resetting to the pointer
        // already held would free the list in use. Only the first address gets here, when there is
        // nothing to release.
        if (head != rcpt.get()) {
            (void)rcpt.release();
            rcpt.reset(head);
        }
    }

    Transfer transfer;
    transfer.message = &message;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray from = '<' + mailFrom.toUtf8() + '>';
    const QByteArray caFile = QFileInfo(options.caFile).absoluteFilePath().toLocal8Bit();
    const QByteArray netrcFile = options.netrcFile.toLocal8Bit();

    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    // A URL with another scheme, such as http or file, fails instead of being opened.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which is a hazard in a program with
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    // A refused address must not cost the others their mail. (libcurl before 8.2 spells
    // the option with three Ls; later versions keep that name.)
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    // libcurl calls the debug function only in verbose mode; without this no refusal would be
    // recorded.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchDialogue);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    // No limit is set on the total time: a large attachment may take long as long as it keeps
    // moving.
    const transfer::Limits& limits = transfer::limits();
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.replySeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);

    // With CURLUSESSL_ALL the transfer fails when the server offers no STARTTLS; with
    // CURLUSESSL_TRY it goes on unencrypted. For smtps the URL scheme itself makes TLS start at
    // once.
    switch (tlsPolicy(url)) {
    case SmtpTls::Implicit:
    case SmtpTls::Required:
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        break;
    case SmtpTls::Opportunistic:
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        break;
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities stay trusted through the default CA folder.
    if (!options.caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());

    curl_easy_setopt(c, CURLOPT_NETRC, long(options.login ? CURL_NETRC_OPTIONAL : CURL_NETRC_IGNORED));
    if (options.login && !options.netrcFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_NETRC_FILE, netrcFile.constData());

    const CURLcode code = curl_easy_perform(c);
    QStringList refused;
    for (qsizetype i = 0; i < transfer.refusedRecipients.size(); ++i)
        refused << transfer.refusedRecipients[i] + u": "_s + transfer.refusedReplies[i];
    // Success with some refused addresses is still accepted, but carries a reason and the lists.
    if (code == CURLE_OK) {
        if (refused.isEmpty())
            return {true, {}, {}, {}};
        return {true,
            tr("The mail server %1 took the mail, but refused %2").arg(server, refused.join(u"; "_s)),
            refused, transfer.refusedRecipients};
    }

    // Checked first, since the abort came from this side and libcurl's own error would hide the
    // file's.
    if (transfer.readFailed) {
        const QString file = message.message().attachment ? message.message().attachment->path : QString();
        return {false, tr("The attachment %1 could not be read: %2").arg(file, message.errorString())};
    }
    if (transfer.refusedCode != 0)
        return {false, tr("The mail server %1 refused the mail: %2").arg(server, transfer.refusedReply),
            refused, transfer.refusedRecipients};
    // Every address was refused, so there was nothing to send.
    if (!refused.isEmpty()) {
        const QString text = refused.size() == 1
            ? tr("The mail server %1 refused the recipient %2").arg(server, refused.front())
            : tr("The mail server %1 refused every recipient: %2").arg(server, refused.join(u"; "_s));
        return {false, text, refused, transfer.refusedRecipients};
    }
    const QString detail
        = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(code));
    // libcurl uses this code for other timeouts too, so only its message tells a stalled transfer
    // apart; the rest fall through to the general text below.
    if (code == CURLE_OPERATION_TIMEDOUT && detail.startsWith(u"Operation too slow"_s))
        return {false,
            tr("The connection to the mail server %1 %2 and was given up.")
                .arg(server, transfer::stallPhrase(limits))};
    if (code == CURLE_USE_SSL_FAILED)
        return {false,
            tr("The mail server %1 offers no encrypted connection (STARTTLS), so no mail was sent to it.")
                .arg(server)};
    return {false, tr("The connection to the mail server %1 failed: %2").arg(server, detail)};
}

} // namespace vexa::mail
