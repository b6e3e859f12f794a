/*
 * Sends a mail over SMTP with libcurl, or tries the server and the addresses without sending one.
 * Both ways share the TLS and log-in settings, which follow from the scheme and host of the
 * server's address. When sending, libcurl runs the whole dialogue, pulls the message through a
 * read callback and shows the lines exchanged to a debug callback; what the two note in a Transfer
 * is turned into the result afterwards. When trying, libcurl goes as far as the log-in, and a
 * Dialogue then speaks the remaining commands itself on the open connection.
 */
#include "mail/SmtpSender.h"

#include "components/transfer/TransferLimits.h"
#include "foundation/ProcessState.h"
#include "mail/MimeMessage.h"

#include <QFileInfo>
#include <QList>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

// What the two callbacks leave behind for sendSmtp. Both get its address as user data, and it is
// evaluated once curl_easy_perform has returned.
struct Transfer {
    MimeStream* message = nullptr;
    bool readFailed = false;
    // The first reply of 400 or more and the command it answered. Only command verbs and
    // RCPT addresses are kept of what is sent: an AUTH line carries the credentials.
    int refusedCode = 0;
    QString refusedReply;
    QString refusedCommand;
    QString refusedRecipient;
    QString lastCommand;
    QString lastRecipient;
    // Every recipient the server refused at RCPT, with its reply; the others still get
    // the mail.
    QStringList refusedRecipients;
    // Entry i belongs to entry i of refusedRecipients; the two grow together and are joined by
    // index.
    QStringList refusedReplies;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* userData)
{
    auto* t = static_cast<Transfer*>(userData);
    const qint64 n = t->message->read(buffer, qint64(size * count));
    // A failed read must not look like the end, or the server would take a truncated mail as
    // whole. The abort makes curl_easy_perform fail instead.
    if (n < 0) {
        t->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// Follows the dialogue from outside. A line sent sets lastCommand, and a line received with a code
// of 400 or more is filed under that command. Other kinds of data, such as the text of the mail,
// are passed over.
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
            // For "RCPT TO:<me@host>" address is "<me@host>" here, with '>' at index 8; the seven
            // characters from index 1 are "me@host". Parameters behind the '>' fall away.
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
        // A reply such as "550 No such user" at RCPT costs that one address, so it goes into the
        // lists and leaves refusedCode as it is.
        if (ok && code >= 400 && last && t->lastCommand == u"RCPT"_s) {
            t->refusedRecipients << t->lastRecipient;
            t->refusedReplies << QString::fromUtf8(line);
            return 0;
        }
        // The first refusal is kept, since a later one could hide the cause.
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

// TLS as the server's address asks for it, certificates verified, and the log-in from the
// netrc file where the profile logs in. The texts must outlive the transfer.
void setTlsAndLogin(CURL* c, const QUrl& url, const SmtpOptions& options, const QByteArray& caFile,
    const QByteArray& netrcFile)
{
    switch (tlsPolicy(url)) {
    case SmtpTls::Implicit:
    case SmtpTls::Required:
        // When the server offers no STARTTLS the transfer fails with CURLE_USE_SSL_FAILED, before
        // a log-in or a mail could go out in plain text. With smtps the connection is encrypted
        // from its start.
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
    // Optional means that a host without an entry in the netrc file is used without a log-in;
    // ignored means that the file is not consulted.
    curl_easy_setopt(c, CURLOPT_NETRC, long(options.login ? CURL_NETRC_OPTIONAL : CURL_NETRC_IGNORED));
    if (options.login && !options.netrcFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_NETRC_FILE, netrcFile.constData());
}

// Sets up one transfer, lets libcurl run it to its end and turns what the callbacks noted into a
// MailResult. The message must be open already, because it is read inside curl_easy_perform, and
// the call uses it up.
MailResult sendSmtp(
    const SmtpOptions& options, const QString& mailFrom, const QStringList& recipients, MimeStream& message)
{
    const QUrl url(options.url, QUrl::StrictMode);
    const QString server = url.port() > 0 ? url.host() + u':' + QString::number(url.port()) : url.host();
    if (recipients.isEmpty())
        return {false, resTextOr(u"MSG_MAIL_NO_RECIPIENT"_s, u"The mail has no recipient."_s)};

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {false,
            resTextOr(u"MSG_MAIL_NO_LIBRARY"_s,
                u"The mail could not be sent: the mail library could not be started."_s)};
    CURL* c = curl.get();

    // libcurl keeps the pointer to this list and makes no copy, so the list has to live until the
    // transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> rcpt;
    for (const QString& r : recipients) {
        // On failure the list stays as it was and is still owned here.
        curl_slist* head = curl_slist_append(rcpt.get(), ('<' + r.toUtf8() + '>').constData());
        if (!head)
            return {false,
                resTextOr(u"MSG_MAIL_OUT_OF_MEMORY"_s, u"The mail could not be sent: out of memory."_s)};
        // The first append creates the list and returns its head; later ones return the same head.
        // Resetting to the pointer already held would free the list, so this is done for a new
        // head alone.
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
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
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
    // libcurl calls the debug callback in verbose mode alone; without this line no refusal would
    // be noted. With the callback set, nothing is printed.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchDialogue);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    // The total time has no limit here, so a large mail may take as long as data keeps moving.
    // Limited are connecting, waiting for a reply, and a rate below lowSpeedBytes per second that
    // lasts lowSpeedSeconds.
    const transfer::Limits& limits = transfer::limits();
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.replySeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);

    setTlsAndLogin(c, url, options, caFile, netrcFile);

    const CURLcode code = curl_easy_perform(c);
    QStringList refused;
    for (qsizetype i = 0; i < transfer.refusedRecipients.size(); ++i)
        refused << transfer.refusedRecipients[i] + u": "_s + transfer.refusedReplies[i];
    if (code == CURLE_OK) {
        if (refused.isEmpty())
            return {true, {}, {}, {}};
        return {true,
            resTextOr(u"MSG_MAIL_PARTLY_TAKEN"_s, u"The mail server %1 took the mail, but refused %2"_s)
                .arg(server, refused.join(u"; "_s)),
            refused, transfer.refusedRecipients};
    }

    // Asked before the other causes: to libcurl a failed read is merely an abort by the callback,
    // and its own text would not name the file.
    if (transfer.readFailed) {
        const QString file = message.message().attachment ? message.message().attachment->path : QString();
        return {false,
            resTextOr(u"MSG_MAIL_ATTACHMENT_NOT_READ"_s, u"The attachment %1 could not be read: %2"_s)
                .arg(file, message.errorString())};
    }
    if (transfer.refusedCode != 0)
        return {false,
            resTextOr(u"MSG_MAIL_REFUSED"_s, u"The mail server %1 refused the mail: %2"_s)
                .arg(server, transfer.refusedReply),
            refused, transfer.refusedRecipients};
    // Every address was refused, so there was nothing to send.
    if (!refused.isEmpty()) {
        const QString text = refused.size() == 1
            ? resTextOr(u"MSG_MAIL_RECIPIENT_REFUSED"_s, u"The mail server %1 refused the recipient %2"_s)
                  .arg(server, refused.front())
            : resTextOr(
                u"MSG_MAIL_EVERY_RECIPIENT_REFUSED"_s, u"The mail server %1 refused every recipient: %2"_s)
                  .arg(server, refused.join(u"; "_s));
        return {false, text, refused, transfer.refusedRecipients};
    }
    const QString detail
        = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(code));
    // libcurl has one code for different timeouts, so the start of its text tells a stalled
    // transfer from a connection that was not made in time.
    if (code == CURLE_OPERATION_TIMEDOUT && detail.startsWith(u"Operation too slow"_s))
        return {false,
            resTextOr(u"MSG_MAIL_STALLED"_s, u"The connection to the mail server %1 %2 and was given up."_s)
                .arg(server, transfer::stallPhrase(limits))};
    if (code == CURLE_USE_SSL_FAILED)
        return {false,
            resTextOr(u"MSG_MAIL_NO_STARTTLS"_s,
                u"The mail server %1 offers no encrypted connection (STARTTLS), so no mail was sent to it."_s)
                .arg(server)};
    return {false,
        resTextOr(u"MSG_MAIL_CONNECTION_FAILED"_s, u"The connection to the mail server %1 failed: %2"_s)
            .arg(server, detail)};
}

// Every three bytes begun become four characters, every full line of 76 characters gets a CRLF,
// and 64 KiB are added for the rest. 1000 bytes give 1002 / 3 = 334 groups, which is 1336
// characters; 17 full lines add 34 bytes, and with 65536 the result is 66906.
qint64 encodedMailSize(qint64 attachmentBytes)
{
    const qint64 base64 = (attachmentBytes + 2) / 3 * 4;
    return base64 + base64 / 76 * 2 + 64 * 1024;
}

namespace {

struct Greeting {
    QList<QByteArray> lines;
};

int collectReplies(CURL*, curl_infotype type, char* data, size_t size, void* userData)
{
    if (type == CURLINFO_HEADER_IN)
        static_cast<Greeting*>(userData)->lines << QByteArray(data, qsizetype(size)).trimmed();
    return 0;
}

// One SMTP command and its whole reply (the last line of a multi-line one) on a connection
// libcurl opened; empty when the server did not answer in time.
class Dialogue {
public:
    // Needs a handle whose connection is already up, as it asks for the socket at once. The
    // deadline is set here and shared by all commands, so slow answers add up against it.
    Dialogue(CURL* curl, int timeoutSeconds)
        : m_curl(curl)
        , m_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds))
    {
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
        m_socket = socket;
    }

    // The line must hold no line break of its own, or the server would see two commands and the
    // replies would no longer match them.
    QByteArray command(const QByteArray& line)
    {
        QByteArray out = line + "\r\n";
        while (!out.isEmpty()) {
            size_t sent = 0;
            const CURLcode code = curl_easy_send(m_curl, out.constData(), size_t(out.size()), &sent);
            if (code == CURLE_AGAIN) {
                if (!wait(POLLOUT))
                    return {};
                continue;
            }
            if (code != CURLE_OK)
                return {};
            // curl_easy_send may take a part of the data; that part is cut off and the rest goes
            // out in the next round.
            out.remove(0, qsizetype(sent));
        }
        return reply();
    }

private:
    // Waits until the socket is ready or the deadline has passed. A lapsed deadline, a missing
    // socket and a failed poll all give false, and the callers then return an empty reply.
    bool wait(short events)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_socket == CURL_SOCKET_BAD)
            return false;
        pollfd p{int(m_socket), events, 0};
        return ::poll(&p, 1, int(left.count())) > 0;
    }

    // Reads until the closing line of a reply is complete: of "250-first" and "250 second" it
    // returns the second. Bytes behind that line stay in m_buffer for the next call.
    QByteArray reply()
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 2);
                if (line.size() < 4 || line[3] != '-')
                    return line;
                continue;
            }
            if (m_buffer.size() > 64 * 1024)
                return {};
            char chunk[4096];
            size_t got = 0;
            // Reading comes before waiting: with TLS, decrypted bytes may already lie in the
            // library while the socket shows nothing to read.
            const CURLcode code = curl_easy_recv(m_curl, chunk, sizeof chunk, &got);
            if (code == CURLE_AGAIN) {
                if (!wait(POLLIN))
                    return {};
                continue;
            }
            if (code != CURLE_OK || got == 0)
                return {};
            m_buffer.append(chunk, qsizetype(got));
        }
    }

    CURL* m_curl;
    std::chrono::steady_clock::time_point m_deadline;
    curl_socket_t m_socket = CURL_SOCKET_BAD;
    QByteArray m_buffer;
};

int replyCode(const QByteArray& line)
{
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok ? code : 0;
}

} // namespace

// Works in two steps: curl_easy_perform connects and logs in, then a Dialogue tries the sender and
// each recipient. DATA is not sent, so no mail comes about. Unlike in sendSmtp, one refused
// address is enough for a result that is not accepted.
MailResult checkSmtp(const SmtpOptions& options, const QString& mailFrom, const QStringList& recipients,
    qint64 messageBytes, int timeoutSeconds)
{
    const QUrl url(options.url, QUrl::StrictMode);
    const QString server = url.port() > 0 ? url.host() + u':' + QString::number(url.port()) : url.host();
    if (recipients.isEmpty())
        return {false, resTextOr(u"MSG_MAIL_NO_RECIPIENT"_s, u"The mail has no recipient."_s)};
    // Each address goes into a command line of its own: nothing in it may end that line.
    for (const QString& address : recipients + QStringList{mailFrom})
        if (address.contains(u'\r') || address.contains(u'\n') || address.contains(QChar(0))
            || address.contains(u'>'))
            return {false,
                resTextOr(u"MSG_MAIL_BAD_ADDRESS"_s, u"The address %1 cannot be given to a mail server."_s)
                    .arg(address.simplified())};
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {false,
            resTextOr(u"MSG_MAIL_NO_LIBRARY"_s,
                u"The mail could not be sent: the mail library could not be started."_s)};
    CURL* c = curl.get();

    Greeting greeting;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray caFile = QFileInfo(options.caFile).absoluteFilePath().toLocal8Bit();
    const QByteArray netrcFile = options.netrcFile.toLocal8Bit();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // The perform ends once the connection is ready and leaves it open for curl_easy_send and
    // curl_easy_recv.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, collectReplies);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &greeting);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds));
    // Bounds connecting and logging in together. The Dialogue starts a deadline of its own later,
    // so with 20 seconds the whole check may take about 40.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(timeoutSeconds));
    setTlsAndLogin(c, url, options, caFile, netrcFile);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        if (code == CURLE_USE_SSL_FAILED)
            return {false,
                resTextOr(u"MSG_MAIL_NO_STARTTLS"_s,
                    u"The mail server %1 offers no encrypted connection "
                    "(STARTTLS), so no mail was sent to it."_s)
                    .arg(server)};
        for (const QByteArray& line : std::as_const(greeting.lines))
            if (replyCode(line) >= 400)
                return {false,
                    resTextOr(u"MSG_MAIL_REFUSED"_s, u"The mail server %1 refused the mail: %2"_s)
                        .arg(server, QString::fromUtf8(line))};
        const QString detail
            = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(code));
        return {false,
            resTextOr(u"MSG_MAIL_CONNECTION_FAILED"_s, u"The connection to the mail server %1 failed: %2"_s)
                .arg(server, detail)};
    }

    // Stays 0 when the server names no limit; "SIZE 0" and a number that cannot be read count the
    // same.
    qint64 sizeLimit = 0;
    for (const QByteArray& line : std::as_const(greeting.lines)) {
        if (line.size() < 4 || replyCode(line) != 250)
            continue;
        // From "250-SIZE 1000" mid(4) takes "SIZE 1000". When EHLO is repeated after STARTTLS, the
        // later line overwrites the earlier limit.
        const QList<QByteArray> words = line.mid(4).simplified().split(' ');
        if (words.size() >= 2 && words[0].toUpper() == "SIZE")
            sizeLimit = words[1].toLongLong();
    }
    if (messageBytes >= 0 && sizeLimit > 0 && messageBytes > sizeLimit)
        return {false,
            resTextOr(u"MSG_MAIL_TOO_LARGE"_s,
                u"The mail server %1 takes mails of at most %2 bytes; this one would have about %3."_s)
                .arg(server, QString::number(sizeLimit), QString::number(messageBytes))};

    Dialogue dialogue(c, timeoutSeconds);
    QByteArray from = "MAIL FROM:<" + mailFrom.toUtf8() + '>';
    // The parameter belongs to an SMTP extension, and a server that did not announce it may reject
    // the command.
    if (messageBytes >= 0 && sizeLimit > 0)
        from += " SIZE=" + QByteArray::number(messageBytes);
    const QByteArray fromReply = dialogue.command(from);
    if (fromReply.isEmpty())
        return {false,
            resTextOr(u"MSG_MAIL_NO_ANSWER"_s, u"The mail server %1 stopped answering."_s).arg(server)};
    if (replyCode(fromReply) >= 400)
        return {false,
            resTextOr(u"MSG_MAIL_REFUSED"_s, u"The mail server %1 refused the mail: %2"_s)
                .arg(server, QString::fromUtf8(fromReply))};
    QStringList refused;
    QStringList refusedAddresses;
    // A refused address does not stop the loop, so the result can name all of them; a missing
    // reply ends the check.
    for (const QString& r : recipients) {
        const QByteArray reply = dialogue.command("RCPT TO:<" + r.toUtf8() + '>');
        if (reply.isEmpty())
            return {false,
                resTextOr(u"MSG_MAIL_NO_ANSWER"_s, u"The mail server %1 stopped answering."_s).arg(server)};
        if (replyCode(reply) >= 400) {
            refused << r + u": "_s + QString::fromUtf8(reply);
            refusedAddresses << r;
        }
    }
    // RSET drops the sender and recipients given so far, and QUIT ends the session. The verdict is
    // settled by now, so both replies are ignored.
    dialogue.command("RSET");
    dialogue.command("QUIT");
    if (refused.isEmpty())
        return {true, {}};
    const QString text = refused.size() == 1
        ? resTextOr(u"MSG_MAIL_RECIPIENT_REFUSED"_s, u"The mail server %1 refused the recipient %2"_s)
              .arg(server, refused.front())
        : resTextOr(u"MSG_MAIL_RECIPIENTS_REFUSED"_s, u"The mail server %1 refused the recipients %2"_s)
              .arg(server, refused.join(u"; "_s));
    return {false, text, refused, refusedAddresses};
}

} // namespace vexa::mail
