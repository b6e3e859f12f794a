/*
 * Sends XML requests, uploads and downloads files and creates folders on a server over HTTP or
 * HTTPS through libcurl. Each operation turns the server name and port into an Endpoint, picks an
 * Authorization header for it, configures and runs a Transfer, and then checks the outcome; status
 * 0 with an empty text means success. File bytes are hashed as they pass, so an upload or download
 * can be compared with the digest the server announces. A download reaches its target name only
 * after these checks. Scoped credentials are one process-wide list under a mutex, while the
 * connection cache and the host's token belong to each adapter.
 */
#include "components/transfer/HttpAdapter.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/Registry.h"
#include "components/transfer/CurlSupport.h"
#include "components/transfer/Sha256.h"
#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <curl/curl.h>
#include <pugixml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The text of a resource key, or the English one while no resource file is loaded.
QString message(const char* key, const QString& english)
{
    return resTextOr(QString::fromLatin1(key), english);
}

constexpr size_t kMaxAnswer = 16u << 20; // service answers are small XML texts
// Doubles as a marker: Transfer::collect cuts a body silently when bodyLimit equals this value and
// aborts the transfer for other limits.
constexpr size_t kMaxErrorText = 600;
// 512 KiB, used for libcurl's receive and upload buffers and for the block size when a file is
// hashed before a length-framed upload.
constexpr long kBufferSize = 512L << 10;

// The base is also the identity by which credentials are matched. It includes the scheme and port,
// so credentials for an https server are not sent to the same host over http.
struct Endpoint {
    QByteArray base; // "http://host:port"
    QString display; // "host:port", for messages
};

// Refuses names that would make the URL mean something else: credentials, paths, blanks.
std::optional<Endpoint> endpoint(const QString& server, quint16 port)
{
    QString host = server.trimmed();
    QString scheme = u"http"_s;
    if (host.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
        scheme = u"https"_s;
        host = host.mid(8);
    } else if (host.startsWith(u"http://"_s, Qt::CaseInsensitive)) {
        host = host.mid(7);
    }
    // Only one trailing slash is forgiven: "build//" keeps a slash here and is refused by the loop
    // below.
    if (host.endsWith(u'/'))
        host.chop(1);
    if (host.isEmpty() || port == 0)
        return std::nullopt;
    for (const QChar c : host)
        if (c.isSpace() || c == u'/' || c == u'@' || c == u'?' || c == u'#' || c == u'\\')
            return std::nullopt;
    // Without brackets the colon before the port could not be told from those of the address:
    // "::1" with port 80 becomes "[::1]:80".
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']'; // an IPv6 address
    const QString authority = host + u':' + QString::number(port);
    return Endpoint{(scheme + u"://"_s + authority).toUtf8(), authority};
}

// One entry per live ScopedHttpCredentials whose server name was usable. The header is the
// complete "Authorization: ..." line, and the id lets the owner remove exactly its own entry.
struct ScopedCredential {
    quint64 id;
    QByteArray base;
    QByteArray header;
};

std::mutex& credentialsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hold credentialsMutex() for every access. Entries stay in the order they were added, which the
// lookup relies on to let the newest win.
std::vector<ScopedCredential>& scopedCredentials()
{
    static std::vector<ScopedCredential> credentials;
    return credentials;
}

// The scoped credentials for the target; else the host connection's access token when the
// target is its application server. Empty when neither applies; nullopt when the host's
// token is malformed.
std::optional<QByteArray> authorizationHeader(const Endpoint& target, const HostAccessToken& host)
{
    {
        // The header is copied into the return value while the lock is still held, so another
        // thread may remove the entry right afterwards.
        std::lock_guard lock(credentialsMutex());
        const std::vector<ScopedCredential>& all = scopedCredentials();
        // Searched from the newest entry: while two scopes name the same server the inner one
        // applies, and once it ends the outer one applies again.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->base.compare(target.base, Qt::CaseInsensitive) == 0)
                return it->header;
    }
    // An empty header means that the request goes out without Authorization; it is not an error.
    if (!host.given())
        return QByteArray();
    const std::optional<Endpoint> own = endpoint(host.server, host.port);
    // Scheme, host and port must all agree before the host's token is used. A host entry without a
    // scheme counts as http and so does not match an https target on the same port.
    if (!own || own->base.compare(target.base, Qt::CaseInsensitive) != 0)
        return QByteArray();
    // Tested only after the target matched, so a malformed token stops requests to the host's own
    // application server and leaves those to other servers alone.
    if (host.malformed)
        return std::nullopt;
    return "Authorization: Bearer " + host.token;
}

// Slashes stay as separators and other reserved characters are encoded: "a b/c?d" becomes
// "/a%20b/c%3Fd", so a question mark in the path cannot start a query.
QByteArray servicePathPart(const QString& path)
{
    const QString p = path.startsWith(u'/') ? path : u'/' + path;
    return QUrl::toPercentEncoding(p, "/");
}

// The body is cut to 600 bytes before decoding, which bounds the work on a long error page.
// Trimming first skips leading blank lines: "\n\nDisk full\r\nmore" gives "Disk full".
QString firstLine(const QByteArray& body)
{
    QString text = QString::fromUtf8(body.left(kMaxErrorText)).trimmed();
    const qsizetype nl = text.indexOf(u'\n');
    if (nl >= 0)
        text = text.left(nl).trimmed();
    return text;
}

// One transfer: an easy handle with the settings every request shares, the answer's status
// and a capped copy of an answer body that is not the file itself.
class Transfer {
public:
    // libcurl is given this object's address and that of its error buffer, so a Transfer must stay
    // where it was built. The progress callback is kept by reference and must outlive it.
    Transfer(const Endpoint& target, const QByteArray& authorization, const HttpAdapter::Timeouts& timeouts,
        const QString& caBundle, const TransferProgress& progress, CURLSH* connections)
        : m_handle(curl_easy_init(), &curl_easy_cleanup)
        , m_progress(progress)
        , m_timeouts(timeouts)
    {
        // libcurl writes here only when it has something to say; the empty start lets
        // transportError() tell "no detail" from a message.
        m_error[0] = '\0';
        CURL* h = m_handle.get();
        // Keeps libcurl from using signals for its timeouts, which would not be workable in a
        // process with several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Without a share, which happens when its creation failed, the transfer still works but
        // cannot reuse connections of earlier ones.
        if (connections)
            curl_easy_setopt(h, CURLOPT_SHARE, connections);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect therefore comes back as a plain 3xx status, which succeeded() counts as a
        // refusal, and the Authorization header does not travel on to another server.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "VexaExport DornHttpAdapter");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
        // There is no limit on the total time, so a large file may take as long as it needs. The
        // transfer is given up when it stays below lowSpeedBytes per second for lowSpeedSeconds.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, timeouts.lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
        // Certificates are verified (libcurl's default, stated here so it stays that way).
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to be issued for the host name in the URL; a valid
        // certificate for another name is not enough.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caBundle.isEmpty()) {
            m_caBundle = QFile::encodeName(caBundle);
            curl_easy_setopt(h, CURLOPT_CAINFO, m_caBundle.constData());
        }
        m_base = target.base;
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        m_authorization = authorization;
        if (!m_authorization.isEmpty()) {
            // The list copies the text and is extended later by setHeaders(), so the Authorization
            // line stays first and is sent along with the request's own headers.
            m_headers = curl_slist_append(m_headers, m_authorization.constData());
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers);
        }
        if (m_progress) {
            // libcurl calls the progress function only when this option is 0. Because it is
            // installed only here, report() may call m_progress without testing it.
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        }
    }

    CURL* handle() const { return m_handle.get(); }

    // Both parts must already be percent-encoded: path starts with a slash, and query is empty or
    // starts with a question mark.
    void setUrl(const QByteArray& path, const QByteArray& query)
    {
        m_url = m_base + path + query;
        curl_easy_setopt(handle(), CURLOPT_URL, m_url.constData());
    }

    // Adds to the headers already set and does not replace them. An entry with nothing after its
    // colon, such as "Expect:", makes libcurl drop the header it would send by itself.
    void setHeaders(std::initializer_list<const char*> headers)
    {
        for (const char* header : headers)
            m_headers = curl_slist_append(m_headers, header);
        // Set again on each call because the list has no head until its first entry is added,
        // which may have happened just now.
        curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, m_headers);
    }

    ~Transfer()
    {
        // libcurl uses the list in place and does not copy it, so it has to live until the
        // transfer is over.
        if (m_headers)
            curl_slist_free_all(m_headers);
    }

    // Runs the transfer; the result is the libcurl code. status() then holds the HTTP
    // status, 0 when no answer came.
    CURLcode perform()
    {
        // Starting the clock here also holds back reports in the first 100 ms, unless the transfer
        // is already complete by then.
        m_lastReport.start();
        const CURLcode code = curl_easy_perform(handle());
        long http = 0;
        curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &http);
        m_status = static_cast<int>(http);
        // Repeats the last numbers seen, because report() may have withheld them. A value of -1
        // means that no progress call was made, and a failed transfer gets no closing report.
        if (code == CURLE_OK && m_progress && m_lastDone >= 0)
            report(m_lastDone, m_lastTotal, true);
        return code;
    }

    int status() const { return m_status; }

    // The answer status as soon as the headers are in (inside write callbacks).
    long currentStatus() const
    {
        long http = 0;
        curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &http);
        return http;
    }

    QString transportError(CURLcode code) const
    {
        // A failed connect and a stalled transfer share this code, so only the start of libcurl's
        // message (18 characters) tells them apart. Only the stall gets the phrase with the speed
        // limits.
        if (code == CURLE_OPERATION_TIMEDOUT && std::strncmp(m_error, "Operation too slow", 18) == 0)
            return message("MSG_HTTP_STALLED", u"the transfer %1"_s)
                .arg(transfer::stallPhrase({0, 0, m_timeouts.lowSpeedBytes, m_timeouts.lowSpeedSeconds}));
        QString text = QString::fromUtf8(curl_easy_strerror(code));
        // The detail is added in parentheses only when it says more than the general text for the
        // code.
        const QString detail = QString::fromUtf8(m_error).trimmed();
        if (!detail.isEmpty() && detail != text)
            text += u" ("_s + detail + u')';
        return text;
    }

    // What the final answer's headers announce (those of a "100 Continue" are dropped).
    struct Announced {
        // Unset when the header is missing, negative or not a number, so a bad value counts as no
        // announcement.
        std::optional<qint64> contentLength;
        bool chunked = false;
        QByteArray reprDigest; // the header's value, empty when none came
        std::optional<qint64> storedLength;
        bool xml = false;
        bool headComplete = false; // the blank line that ends the head arrived
    } announced;

    // A capped copy of a body that is not the file (error texts, service answers).
    QByteArray body;
    // PostInfo raises this to kMaxAnswer; the other operations keep the default and so retain just
    // the start of an error text.
    size_t bodyLimit = kMaxErrorText;
    // Also set when an error text was merely cut, so it does not by itself mean failure; PostInfo
    // looks at the libcurl code as well.
    bool bodyTooLarge = false;

    // With the limit of 600 and 500 bytes held, a chunk of 200 adds 100 bytes and still returns
    // 200, so the transfer goes on. With a service answer's limit the same overflow returns 0,
    // which libcurl turns into CURLE_WRITE_ERROR.
    static size_t collect(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        const size_t n = size * count;
        if (t->body.size() + static_cast<qsizetype>(n) > static_cast<qsizetype>(t->bodyLimit)) {
            t->bodyTooLarge = true;
            const qsizetype room = static_cast<qsizetype>(t->bodyLimit) - t->body.size();
            if (room > 0)
                t->body.append(data, room);
            return t->bodyLimit == kMaxErrorText ? n : 0; // an error text is just cut
        }
        t->body.append(data, static_cast<qsizetype>(n));
        return n;
    }

private:
    // libcurl calls this once for each header line, including the blank one at the end. It returns
    // the full length in every case, since any other value would abort the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        const size_t n = size * count;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
        // A status line starts a new head. Starting afresh here keeps a length or digest from an
        // interim answer out of the checks on the final one.
        if (line.startsWith("HTTP/")) {
            t->announced = {};
            return n;
        }
        if (line.isEmpty()) {
            t->announced.headComplete = true;
            return n;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are ignored and do not fail the
        // transfer.
        if (colon <= 0)
            return n;
        // Header names are case-insensitive, so they are lowered once here and compared with
        // lower-case literals below.
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        bool ok = false;
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            if (ok && length >= 0)
                t->announced.contentLength = length;
        } else if (name == "transfer-encoding") {
            t->announced.chunked = value.toLower().contains("chunked");
        } else if (name == "repr-digest") {
            t->announced.reprDigest = value;
        } else if (name == "vexa-stored-length") {
            const qint64 length = value.toLongLong(&ok);
            if (ok && length >= 0)
                t->announced.storedLength = length;
        } else if (name == "content-type") {
            t->announced.xml = value.toLower().contains("xml");
        }
        return n;
    }

    // A result other than 0 makes libcurl abort the transfer. That happens only when the progress
    // callback threw.
    static int onProgress(
        void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto* t = static_cast<Transfer*>(self);
        if (t->m_uploadSent) { // chunked: libcurl counts the chunks' framing and knows no total
            ulnow = *t->m_uploadSent;
            ultotal = t->m_uploadTotal;
        }
        // A transfer that sends a body keeps reporting its upload numbers even while the answer
        // comes in; the download numbers are used when nothing is sent.
        const bool up = ultotal > 0 || ulnow > 0;
        return t->report(up ? ulnow : dlnow, up ? ultotal : dltotal, false) ? 0 : 1;
    }

    // Progress goes out at most ten times a second, and once more when the transfer ends.
    bool report(qint64 done, qint64 total, bool final)
    {
        // libcurl also calls while nothing moves; unchanged numbers are not passed on.
        if (done == m_lastDone && total == m_lastTotal && !final)
            return true;
        // Stored before the time check, so that the closing report in perform() has the newest
        // numbers even when this call is held back.
        m_lastDone = done;
        m_lastTotal = total;
        // With 40 ms since the last report, 3 of 10 bytes is held back, but 10 of 10 goes out at
        // once.
        if (!final && m_lastReport.isValid() && m_lastReport.elapsed() < 100 && done != total)
            return true;
        m_lastReport.restart();
        try {
            m_progress(done, total);
        } catch (...) {
            return false; // an exception must not unwind through libcurl: abort instead
        }
        return true;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> m_handle;
    const TransferProgress& m_progress;
    HttpAdapter::Timeouts m_timeouts;
    char m_error[CURL_ERROR_SIZE];
    QByteArray m_base;
    QByteArray m_url;
    QByteArray m_caBundle;
    QByteArray m_authorization;
    curl_slist* m_headers = nullptr;
    int m_status = 0;
    QElapsedTimer m_lastReport;
    // -1 stands for "nothing seen yet", so a first report of 0 bytes still counts as new.
    qint64 m_lastDone = -1;
    qint64 m_lastTotal = -1;

public:
    // A chunked upload's bytes of the file sent so far and its size, for the progress reports.
    const qint64* m_uploadSent = nullptr;
    curl_off_t m_uploadTotal = 0;
};

// Here slashes are encoded as well, since the whole path is one query value: "a/b&c" becomes
// "?path=a%2Fb%26c".
QByteArray pathQuery(const QString& remotePath)
{
    return "?path=" + QUrl::toPercentEncoding(remotePath);
}

// The SHA-256 of a Repr-Digest value ("sha-256=:BASE64:", possibly among other
// algorithms); empty when it names none.
QByteArray announcedSha256(const QByteArray& value)
{
    // Base64 contains no comma, so splitting at commas keeps each digest whole. The first "=" ends
    // the algorithm's name; any padding "=" stays in the value.
    for (const QByteArray& member : value.split(',')) {
        const QByteArray m = member.trimmed();
        const qsizetype eq = m.indexOf('=');
        if (eq < 0 || m.left(eq).trimmed().toLower() != "sha-256")
            continue;
        QByteArray encoded = m.mid(eq + 1).trimmed();
        // The length test matters for a lone ":", which both starts and ends with a colon. The
        // word "invalid" has 7 bytes and can never equal a 32-byte digest, so a malformed
        // announcement fails the caller's comparison, whereas a missing one skips it.
        if (encoded.size() < 2 || !encoded.startsWith(':') || !encoded.endsWith(':'))
            return "invalid";
        encoded = encoded.mid(1, encoded.size() - 2);
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        // A SHA-256 has 32 bytes; valid base64 of any other length is treated like a malformed
        // value.
        return decoded && decoded.decoded.size() == 32 ? decoded.decoded : QByteArray("invalid");
    }
    return {};
}

// Redirects are not followed, so 3xx counts as a failure here, and so does status 0, which means
// that no answer came.
bool succeeded(int http)
{
    return http >= 200 && http < 300;
}

// Fills status and text for a finished transfer that did not succeed; false when it did.
bool failed(const Transfer& t, CURLcode code, const QString& what, const Endpoint& target, qint32& status,
    QString& errorText)
{
    // The transport result comes first, because a status may already be present when a transfer
    // breaks. The status then holds either a libcurl code or an HTTP status: 7 for a connection
    // that could not be made, 404 for a file the server does not have.
    if (code != CURLE_OK) {
        status = static_cast<qint32>(code);
        errorText = message("MSG_HTTP_NOT_COMPLETED", u"The server %1 did not complete %2: %3."_s)
                        .arg(target.display, what, t.transportError(code));
        return true;
    }
    if (!succeeded(t.status())) {
        status = t.status();
        // The server's own reason comes from the body that collect() kept, so it is empty unless
        // the operation installed that callback or passed the data on to it.
        const QString reason = firstLine(t.body);
        errorText = message("MSG_HTTP_REFUSED", u"The server %1 refused %2 (HTTP %3)%4"_s)
                        .arg(target.display, what, QString::number(t.status()),
                            reason.isEmpty() ? u"."_s : u": "_s + reason);
        return true;
    }
    return false;
}

void malformedToken(qint32& status, QString& errorText)
{
    status = HttpAdapter::kMalformedToken;
    errorText = HostAccessToken::malformedText();
}

void badServer(const QString& server, quint16 port, qint32& status, QString& errorText)
{
    status = HttpAdapter::kBadServerName;
    // A name with "user:password@" in front is not repeated with its password.
    const qsizetype at = server.lastIndexOf(u'@');
    // Cutting at the last "@" also covers a password that contains one: "user:p@ss@build" is shown
    // as "...@build".
    const QString shown = at < 0 ? server : u"...@"_s + server.mid(at + 1);
    errorText = message("MSG_HTTP_BAD_SERVER", u"\"%1\" with port %2 names no server that can be reached."_s)
                    .arg(shown, QString::number(port));
}

// The download's file under a hidden name beside the target, renamed over the target when
// complete and removed otherwise. Unlike QSaveFile it does not force the data to disk
// before the rename: a download that a crash interrupts is fetched again, and syncing
// would halve the throughput of a large download.
class PartFile {
public:
    explicit PartFile(const QString& target)
        : m_target(target)
    {
    }
    // The file is removed only while it is open here. After a failed open() it is not, so an
    // existing file whose name clashed is left alone, and commit() removes the file itself when
    // the rename fails.
    ~PartFile()
    {
        if (!m_committed && m_file.isOpen()) {
            m_file.close();
            m_file.remove();
        }
    }

    bool open()
    {
        // The part file lies in the target's own folder so that the rename stays within one file
        // system and needs no copying.
        const QFileInfo info(m_target);
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_file.setFileName(info.absolutePath() + u"/."_s + info.fileName() + u'.'
                + QString::number(QRandomGenerator::global()->generate(), 16) + u".vexa-part"_s);
            // NewOnly makes the open fail when the name exists, so two downloads of the same
            // target cannot write into one part file. A clash leads to another random number, up
            // to eight times in all.
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return true;
            if (!QFileInfo::exists(m_file.fileName()))
                break; // not a name clash: the folder cannot be written
        }
        return false;
    }

    // A short write counts as a failure, so a full disk cannot leave a gap in the file unnoticed.
    bool write(const char* data, qint64 size) { return m_file.write(data, size) == size; }

    bool commit()
    {
        // Pushes Qt's buffer to the system so that a late write error shows before the rename. On
        // failure the file stays open, and the destructor then removes it.
        if (!m_file.flush())
            return false;
        m_file.close();
        // std::rename replaces an existing target on POSIX systems, whereas QFile::rename refuses
        // to. The file is closed first so that nothing is written after the rename.
        if (std::rename(
                QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_target).constData())
            != 0) {
            // The reason is taken before remove(), which can overwrite errno.
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            m_file.remove();
            return false;
        }
        m_committed = true;
        return true;
    }

    // Only a failed rename fills m_error, because QFile knows nothing of that step; other failures
    // are reported by the file itself.
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

private:
    QString m_target;
    QFile m_file;
    QString m_error;
    bool m_committed = false;
};

} // namespace

namespace {

// Returns 0 for an unusable server name. Ids start at 1, so the destructor of such a credential
// finds nothing to erase.
quint64 addCredential(const QString& server, quint16 port, const QByteArray& header)
{
    const std::optional<Endpoint> target = endpoint(server, port);
    if (!target)
        return 0;
    // The counter is changed only under the lock taken on the next line, which keeps the ids
    // unique across threads.
    static quint64 next = 0;
    std::lock_guard lock(credentialsMutex());
    scopedCredentials().push_back({++next, target->base, header});
    return next;
}

} // namespace

// User and password are joined with a colon as UTF-8 and then base64-encoded, as Basic
// authentication requires. The header is ready-made from here on, so the lookup need not know
// which scheme it carries.
ScopedHttpCredentials::ScopedHttpCredentials(
    const QString& server, quint16 port, const QString& user, const QString& password)
    : m_id(addCredential(
        server, port, "Authorization: Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64()))
{
}

ScopedHttpCredentials::ScopedHttpCredentials(const QString& server, quint16 port, const QString& token)
    : m_id(addCredential(server, port, "Authorization: Bearer " + token.trimmed().toLatin1()))
{
}

ScopedHttpCredentials::~ScopedHttpCredentials()
{
    std::lock_guard lock(credentialsMutex());
    // Erasing by id and not by position lets scopes end in any order and keeps an equal entry of
    // another scope.
    std::erase_if(scopedCredentials(), [this](const ScopedCredential& c) { return c.id == m_id; });
}

// Lets consecutive transfers of one adapter reuse open connections. libcurl holds the address of
// the locks, so the object must not be copied or moved.
struct HttpAdapter::ConnectionCache {
    ConnectionCache()
        : share(curl_share_init())
    {
        if (!share)
            return;
        // Only connections are shared among the transfers; cookies, for instance, are not.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        // An adapter is used by one thread at a time, but nothing stops a caller from
        // sharing it: libcurl takes these locks, one for each kind of data it guards.
        curl_share_setopt(share, CURLSHOPT_USERDATA, locks);
        // The unary plus turns the lambda into a plain function pointer, which the variadic
        // curl_share_setopt needs. The kind of data is the index into the array, whose size
        // CURL_LOCK_DATA_LAST covers every kind.
        curl_share_setopt(
            share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data kind, curl_lock_access, void* all) {
                static_cast<std::mutex*>(all)[kind].lock();
            });
        curl_share_setopt(
            share, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data kind, void* all) { static_cast<std::mutex*>(all)[kind].unlock(); });
    }
    // The Transfers are local to the adapter's operations, so their handles are gone before the
    // share is released. The locks are destroyed only after this body, so libcurl can still take
    // them during the cleanup.
    ~ConnectionCache()
    {
        if (share)
            curl_share_cleanup(share);
    }
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    CURLSH* share;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

HttpAdapter::HttpAdapter()
{
    // Must come before the cache is built, because its constructor already calls libcurl.
    transfer::initCurl();
    m_connections = std::make_unique<ConnectionCache>();
}

// Defined here, where ConnectionCache is a complete type, as its deletion through the unique_ptr
// requires.
HttpAdapter::~HttpAdapter() = default;

const HostAccessToken& HttpAdapter::hostAccess()
{
    // The token is read once for each adapter, at its first operation, even when two threads get
    // here together. A token changed later is seen only by a new adapter.
    std::call_once(m_hostOnce, [this] { m_host = HostAccessToken::read(); });
    return m_host;
}

// Accepts the characters 0x21 to 0x7e, so no blank, line break or DEL can get into the header
// line. For such text the number of characters equals the number of bytes, which is what kMaxBytes
// limits.
bool HostAccessToken::isWellFormed(const QString& token)
{
    if (token.isEmpty() || token.size() > kMaxBytes)
        return false;
    for (const QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

// Any failure on the way, including an exception, gives a result without a token, so requests then
// go out without authorization and do not fail here.
HostAccessToken HostAccessToken::read()
{
    HostAccessToken host;
    try {
        auto connect = CreateObject<zididara2::IConnect>(classname::Connect);
        const Table details = connect->ConfigDetails();
        // Row 0 holds the column names and row 1 the values, so fewer than two rows hold no
        // settings.
        if (!details || details->rows() < 2)
            return host;
        QString server;
        QString port;
        std::optional<QString> token;
        // For a repeated column the first value that is not empty counts for server and port, but
        // for the token the first column counts even when it is empty.
        for (int c = 0; c < details->columns(); ++c) {
            const QString& name = details->cell(0, c);
            if (name == u"ServerName"_s && server.isEmpty())
                server = details->cell(1, c);
            else if (name == u"PortNumber"_s && port.isEmpty())
                port = details->cell(1, c).trimmed();
            else if (name == u"AccessToken"_s && !token)
                token = details->cell(1, c).trimmed();
        }
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // Server and port are filled in only together with a token. Port 0 passes here, but
        // endpoint() refuses it later, so such a token matches no target.
        if (!token || token->isEmpty() || !ok || number > 65535)
            return host;
        host.server = server;
        host.port = static_cast<quint16>(number);
        // A token with a blank, a control character or beyond ASCII would break the header
        // or be another token; one cut short would be refused for a reason nobody sees.
        host.malformed = !isWellFormed(*token);
        // A malformed token is not kept, but server and port are, so authorizationHeader() can
        // still recognise requests meant for that server and report the problem.
        if (!host.malformed)
            host.token = token->toLatin1();
    } catch (...) {
        // No host connection: no token.
    }
    return host;
}

QString HostAccessToken::malformedText()
{
    return resTextOr(u"MSG_TOKEN_MALFORMED"_s,
        u"The access token in the host's Connection.xml is malformed: an access token is up to 8 KiB of "
        "visible ASCII characters without blanks.\nPlease put the token your administrator issued "
        "(vexa-appserver --issue-token) into Connection.xml exactly as it was printed."_s);
}

// Returns the answer's body. An HTTP refusal returns the body too, with outNumber holding the
// status; an answer that is cut, too large or never came returns an empty string.
QString HttpAdapter::PostInfo(const QString& server, quint16 port, const QString& servicePath,
    const QString& request, qint32& outNumber, QString& outText)
{
    outNumber = 0;
    outText.clear();
    const std::optional<Endpoint> target = endpoint(server, port);
    if (!target) {
        badServer(server, port, outNumber, outText);
        return {};
    }
    const std::optional<QByteArray> authorization = authorizationHeader(*target, hostAccess());
    if (!authorization) {
        malformedToken(outNumber, outText);
        return {};
    }
    Transfer t(*target, *authorization, m_timeouts, m_caBundle, onProgress, m_connections->share);
    t.setUrl(servicePathPart(servicePath), {});
    // "Expect:" suppresses the wait for "100 Continue", which would only delay these small
    // requests.
    t.setHeaders({"Content-Type: application/xml; charset=utf-8", "Expect:"});
    // libcurl does not copy the POST data, so this array has to live until perform() has returned.
    const QByteArray body = request.toUtf8();
    curl_easy_setopt(t.handle(), CURLOPT_POST, 1L);
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    t.bodyLimit = kMaxAnswer;
    curl_easy_setopt(t.handle(), CURLOPT_WRITEFUNCTION, &Transfer::collect);
    curl_easy_setopt(t.handle(), CURLOPT_WRITEDATA, &t);
    const CURLcode code = t.perform();
    const QString what = message("MSG_HTTP_WHAT_REQUEST", u"the request to %1"_s).arg(servicePath);
    // Tested before the cut-off case below, which would otherwise match as well: the head has
    // arrived and the code is an error.
    if (t.bodyTooLarge && code == CURLE_WRITE_ERROR) {
        outNumber = static_cast<qint32>(code);
        outText = message("MSG_HTTP_ANSWER_TOO_LARGE", u"The answer of %1 to %2 is larger than %3 MiB."_s)
                      .arg(target->display, servicePath, QString::number(kMaxAnswer >> 20));
        return {};
    }
    // An answer whose head arrived but whose body was reset or closed inside its declared
    // length is cut: it is no answer, and the request is not sent again by the caller.
    if (code != CURLE_OK && t.status() > 0) {
        // A stall or an abort after the status came ends up here too. The separate number tells
        // the caller that the server had already begun to answer.
        outNumber = kAnswerCut;
        outText = message(
            "MSG_HTTP_ANSWER_CUT", u"The answer of %1 to %2 (HTTP %3) was cut off after %4 bytes: %5."_s)
                      .arg(target->display, what, QString::number(t.status()), QString::number(t.body.size()),
                          t.transportError(code));
        return {};
    }
    if (code != CURLE_OK) {
        // No status came at all, so outNumber gets the libcurl code.
        failed(t, code, what, *target, outNumber, outText);
        return {};
    }
    // With 120 bytes announced and 100 held, the answer is reported as cut and no part of it is
    // returned.
    if (t.announced.contentLength && *t.announced.contentLength != t.body.size()) {
        outNumber = kAnswerCut;
        outText = message("MSG_HTTP_ANSWER_LENGTH",
            u"The answer of %1 to %2 has %3 bytes instead of the %4 it announced."_s)
                      .arg(target->display, what, QString::number(t.body.size()),
                          QString::number(*t.announced.contentLength));
        return {};
    }
    // An answer without a length ends with the connection (HTTP/1.0, "Connection: close"):
    // libcurl tells a clean close from a reset, and a service answer that parses is whole.
    // A refusal is an answer too: the caller reads the status and the service's reason.
    const bool closeFramed = !t.announced.contentLength && !t.announced.chunked;
    // Runs before the checks on wholeness because a refusal's text need not be XML. If one of
    // those checks fails, its result replaces what was set here.
    const bool refused = failed(t, code, what, *target, outNumber, outText);
    // Parsed only to prove that the text is whole; the document itself is thrown away. With a
    // length or chunked framing the end is already known and no parsing is needed.
    pugi::xml_document parsed;
    if (!t.announced.headComplete
        || (closeFramed && !refused
            && !limits::loadXml(
                parsed, t.body, pugi::parse_default, pugi::encoding_auto, limits::kMaxAnswerBytes))) {
        outNumber = kAnswerCut;
        outText = message("MSG_HTTP_ANSWER_ENDED",
            u"The answer of %1 to %2 ended with the connection before it was whole (%3 bytes)."_s)
                      .arg(target->display, what, QString::number(t.body.size()));
        return {};
    }
    // For a 2xx answer outNumber is still 0 here; for a refusal it holds the HTTP status beside
    // the returned text.
    return QString::fromUtf8(t.body);
}

// The file goes out chunked first and is sent again with a length only when the server insists.
// The checks that follow run from the local cause to the remote one, so the first match names the
// real reason. The string third receives the HTTP status whenever one came, also on failure.
void HttpAdapter::UploadFile(const QString& server, quint16 port, const QString& transferPath,
    const QString& remotePath, const QString& localPath, bool /*flag*/, qint32& status, QString& errorText,
    QString& third)
{
    status = 0;
    errorText.clear();
    third.clear();
    const std::optional<Endpoint> target = endpoint(server, port);
    if (!target) {
        badServer(server, port, status, errorText);
        return;
    }
    const std::optional<QByteArray> authorization = authorizationHeader(*target, hostAccess());
    if (!authorization) {
        malformedToken(status, errorText);
        return;
    }
    QFile in(localPath);
    if (!in.open(QIODevice::ReadOnly)) {
        status = kLocalReadError;
        errorText = message("MSG_HTTP_CANNOT_READ", u"Cannot read the file %1: %2."_s)
                        .arg(localPath, in.errorString());
        return;
    }
    // Shared by the read callback, the trailer callback and the checks after the transfer. It is
    // declared outside the attempts so that the checks see the state of the last one.
    struct Source {
        QFile* file;
        std::unique_ptr<transfer::BackgroundSha256> sha256;
        QByteArray digest; // of everything sent, once the trailer is written
        qint64 sent = 0;
        bool failed = false;
        // Tells a file that ran out early from a server that stopped taking data; the size check
        // below depends on it.
        bool ended = false; // the file gave no more bytes
    } source{&in, nullptr, {}, 0, false, false};
    const QString what = message("MSG_HTTP_WHAT_UPLOAD", u"the upload of \"%1\""_s).arg(remotePath);

    // lengthFramed: the body goes with a Content-Length and its SHA-256 in a Content-Digest
    // header, for a server that takes no chunked body (411, 417). Otherwise it is chunked so
    // that it can end with the SHA-256 of what was sent (a Content-Digest trailer) without a
    // pass over the file first. Either way the server stores the file only when what arrived
    // matches, so a damaged upload never takes the file's name.
    const auto attempt = [&](bool lengthFramed, const QByteArray& fileDigest) {
        // A second attempt needs the file from its start, a new hash and zero counters, or the
        // bytes of the first one would count twice.
        in.seek(0);
        source.sha256 = std::make_unique<transfer::BackgroundSha256>();
        source.digest.clear();
        source.sent = 0;
        source.failed = false;
        source.ended = false;
        // Kept on the heap because libcurl holds its address while the lambda hands it over to the
        // caller.
        auto t = std::make_unique<Transfer>(
            *target, *authorization, m_timeouts, m_caBundle, onProgress, m_connections->share);
        t->setUrl(servicePathPart(transferPath), pathQuery(remotePath));
        const QByteArray digestHeader = "Content-Digest: sha-256=:" + fileDigest.toBase64() + ':';
        // Expect lets the server refuse a path before the file is sent.
        if (lengthFramed) {
            t->setHeaders(
                {"Content-Type: application/octet-stream", "Expect: 100-continue", digestHeader.constData()});
            // Giving the size makes libcurl send a Content-Length, so the body is not chunked.
            curl_easy_setopt(t->handle(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(in.size()));
        } else {
            t->setHeaders({"Content-Type: application/octet-stream", "Expect: 100-continue",
                "Transfer-Encoding: chunked", "Trailer: Content-Digest"});
            // Points at the count that the read callback updates, so progress shows bytes of the
            // file and not of the chunked framing.
            t->m_uploadSent = &source.sent;
            t->m_uploadTotal = static_cast<curl_off_t>(in.size());
            curl_easy_setopt(t->handle(), CURLOPT_TRAILERDATA, &source);
            // Called once the read callback has returned 0, so the digest covers the whole body
            // that was sent.
            curl_easy_setopt(
                t->handle(), CURLOPT_TRAILERFUNCTION, +[](curl_slist** list, void* data) -> int {
                    auto* s = static_cast<Source*>(data);
                    s->digest = s->sha256->result();
                    const QByteArray field = "Content-Digest: sha-256=:" + s->digest.toBase64() + ':';
                    // The new head is kept apart until it is known to be valid, so a failed append
                    // leaves the caller's list intact.
                    curl_slist* extended = curl_slist_append(*list, field.constData());
                    if (!extended)
                        return CURL_TRAILERFUNC_ABORT;
                    *list = extended;
                    return CURL_TRAILERFUNC_OK;
                });
        }
        curl_easy_setopt(t->handle(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(t->handle(), CURLOPT_READDATA, &source);
        curl_easy_setopt(
            t->handle(), CURLOPT_READFUNCTION,
            +[](char* buffer, size_t size, size_t count, void* data) -> size_t {
                auto* s = static_cast<Source*>(data);
                // The hash is fed from the very buffer that is sent. The digest therefore
                // describes the bytes that went out, even when the file changes on disk meanwhile.
                const qint64 n = s->file->read(buffer, static_cast<qint64>(size * count));
                if (n < 0) {
                    s->failed = true;
                    // Returning 0 would look like the end of the file and complete a shortened
                    // upload, so a read error aborts instead.
                    return CURL_READFUNC_ABORT;
                }
                if (n == 0)
                    s->ended = true;
                s->sha256->addData(buffer, n);
                s->sent += n;
                return static_cast<size_t>(n);
            });
        curl_easy_setopt(t->handle(), CURLOPT_WRITEFUNCTION, &Transfer::collect);
        curl_easy_setopt(t->handle(), CURLOPT_WRITEDATA, t.get());
        const CURLcode code = t->perform();
        return std::make_pair(std::move(t), code);
    };

    // The first attempt carries no digest header; its digest follows in the trailer.
    auto [t, code] = attempt(false, {});
    if (!source.failed && (t->status() == 411 || t->status() == 417)) {
        // The digest now goes in front of the body, so the whole file has to be read once before
        // it is sent.
        transfer::Sha256 whole;
        QByteArray block(kBufferSize, Qt::Uninitialized);
        in.seek(0);
        for (qint64 n = 0; (n = in.read(block.data(), block.size())) > 0;)
            whole.addData(block.constData(), n);
        std::tie(t, code) = attempt(true, whole.result());
    }
    // Taken from the last attempt: after a 411 and a successful retry it holds the status of the
    // retry.
    if (t->status() > 0)
        third = QString::number(t->status());
    // Comes first because libcurl reports the abort from the read callback as a transfer error,
    // which would otherwise be blamed on the server.
    if (source.failed) {
        status = kLocalReadError;
        errorText = message("MSG_HTTP_READ_FAILED", u"Reading the file %1 failed during the upload: %2."_s)
                        .arg(localPath, in.errorString());
        return;
    }
    // A server may answer before it has read the body and close the connection on the rest:
    // its answer, not the broken send, says what happened.
    if (code != CURLE_OK && t->status() >= 300) {
        // For example, a 403 sent while the file is still going out gives status 403, although
        // libcurl itself reports only a broken send.
        status = t->status();
        const QString reason = firstLine(t->body);
        errorText = message("MSG_HTTP_REFUSED", u"The server %1 refused %2 (HTTP %3)%4"_s)
                        .arg(target->display, what, QString::number(t->status()),
                            reason.isEmpty() ? u"."_s : u": "_s + reason);
        return;
    }
    if (failed(*t, code, what, *target, status, errorText))
        return;
    // If the file grew from 100 to 120 bytes after its end was reached, it counts as changed. If
    // the server answered 2xx after 40 of 100 bytes, the end was not reached and the upload counts
    // as not verified.
    if (source.sent != in.size()) {
        // The file may have changed while it was sent: what counts is what went out, whole.
        if (source.ended || source.sent > in.size()) {
            status = kLocalReadError;
            errorText = message(
                "MSG_HTTP_FILE_CHANGED", u"The file %1 changed during the upload (%2 of %3 bytes sent)."_s)
                            .arg(localPath, QString::number(source.sent), QString::number(in.size()));
        } else {
            status = kNotVerified;
            errorText = message("MSG_HTTP_ANSWERED_EARLY",
                u"The server %1 answered %2 with HTTP %3 before it had received the file (%4 of %5 bytes sent)."_s)
                            .arg(target->display, what, QString::number(t->status()),
                                QString::number(source.sent), QString::number(in.size()));
        }
        return;
    }
    // The header is optional: a server that does not send it skips this check.
    if (t->announced.storedLength && *t->announced.storedLength != source.sent) {
        status = kNotVerified;
        errorText = message("MSG_HTTP_STORED_SIZE", u"The server %1 stored %2 bytes of the %3 sent in %4."_s)
                        .arg(target->display, QString::number(*t->announced.storedLength),
                            QString::number(source.sent), what);
        return;
    }
    // The trailer callback fills the digest only in a chunked upload; after a length-framed one it
    // is taken from the hasher here.
    if (source.digest.isEmpty())
        source.digest = source.sha256->result();
    const QByteArray stored = announcedSha256(t->announced.reprDigest);
    // No announced digest passes, while a malformed one arrives as "invalid" and fails the
    // comparison.
    if (!stored.isEmpty() && stored != source.digest) {
        status = kNotVerified;
        errorText = message("MSG_HTTP_STORED_HASH",
            u"The server %1 stored other bytes than were sent in %2 (SHA-256 differs)."_s)
                        .arg(target->display, what);
    }
}

// Until the commit at the end the target file is untouched, and each earlier return lets PartFile
// remove what was received.
void HttpAdapter::DownloadFile(const QString& server, quint16 port, const QString& transferPath,
    const QString& remotePath, const QString& localPath, bool /*flag*/, qint32& status, QString& errorText,
    QString& third)
{
    status = 0;
    errorText.clear();
    third.clear();
    const std::optional<Endpoint> target = endpoint(server, port);
    if (!target) {
        badServer(server, port, status, errorText);
        return;
    }
    const std::optional<QByteArray> authorization = authorizationHeader(*target, hostAccess());
    if (!authorization) {
        malformedToken(status, errorText);
        return;
    }
    PartFile out(localPath);
    // Opened before the request, so a folder that cannot be written is reported without asking the
    // server for the file.
    if (!out.open()) {
        status = kLocalWriteError;
        errorText = message("MSG_HTTP_CANNOT_WRITE", u"Cannot write the file %1: %2."_s)
                        .arg(localPath, out.errorString());
        return;
    }
    Transfer t(*target, *authorization, m_timeouts, m_caBundle, onProgress, m_connections->share);
    t.setUrl(servicePathPart(transferPath), pathQuery(remotePath));
    // What the write callback needs for each block: the transfer for the status and for error
    // texts, and the file, the hash and the count for the content.
    struct Sink {
        Transfer* transfer;
        PartFile* file;
        transfer::BackgroundSha256 sha256{};
        qint64 received = 0;
        bool writeFailed = false;
        // A build runs several downloads at once: each holds back little for its hasher,
        // which keeps pace anyway where the machine has a core for it.
    } sink{&t, &out, transfer::BackgroundSha256(4 << 20, 2 << 20), 0, false};
    curl_easy_setopt(t.handle(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(t.handle(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(
        t.handle(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* self) -> size_t {
            auto* s = static_cast<Sink*>(self);
            // Only a 200 answer is the file; anything else is the server's reason.
            if (s->transfer->currentStatus() != 200)
                return Transfer::collect(data, size, count, s->transfer);
            const qint64 n = static_cast<qint64>(size * count);
            if (!s->file->write(data, n)) {
                // Returning 0 makes libcurl report a write error; the flag records that the local
                // file was the cause.
                s->writeFailed = true;
                return 0;
            }
            s->sha256.addData(data, n);
            s->received += n;
            return size * count;
        });
    const CURLcode code = t.perform();
    if (t.status() > 0)
        third = QString::number(t.status());
    // Tested before the general failure, which would name the server for a problem on the local
    // disk.
    if (sink.writeFailed) {
        status = kLocalWriteError;
        errorText = message("MSG_HTTP_WRITE_FAILED", u"Writing the file %1 failed during the download: %2."_s)
                        .arg(localPath, out.errorString());
        return;
    }
    const QString what = message("MSG_HTTP_WHAT_DOWNLOAD", u"the download of \"%1\""_s).arg(remotePath);
    if (failed(t, code, what, *target, status, errorText))
        return;
    // Other 2xx answers, such as 204 or 206, are not taken as the file; their body went to the
    // error text and the part file stayed empty.
    if (t.status() != 200) {
        status = t.status();
        errorText = message(
            "MSG_HTTP_NO_FILE", u"The server %1 answered the download of \"%2\" with HTTP %3 and no file."_s)
                        .arg(target->display, remotePath, QString::number(t.status()));
        return;
    }
    const Transfer::Announced& announced = t.announced;
    // A body that simply ends with the connection looks the same whether it is whole or cut. With
    // chunked framing the closing chunk marks the end, so no length is needed there.
    if (!announced.contentLength && !announced.chunked) {
        status = kNotVerified;
        errorText = message("MSG_HTTP_NO_LENGTH",
            u"The server %1 sent %2 without announcing its length, so it may be incomplete."_s)
                        .arg(target->display, what);
        return;
    }
    // A server that announced 1000 bytes and delivered 900 fails here; a chunked answer without a
    // length skips the check.
    if (announced.contentLength && *announced.contentLength != sink.received) {
        status = kNotVerified;
        errorText = message("MSG_HTTP_RECEIVED_SIZE", u"The server %1 sent %2 bytes instead of %3 in %4."_s)
                        .arg(target->display, QString::number(sink.received),
                            QString::number(*announced.contentLength), what);
        return;
    }
    const QByteArray expected = announcedSha256(announced.reprDigest);
    // Without an announced digest the length or the chunked framing has to suffice; a malformed
    // one fails.
    if (!expected.isEmpty() && expected != sink.sha256.result()) {
        status = kNotVerified;
        errorText = message("MSG_HTTP_RECEIVED_HASH",
            u"The file of %1 from the server %2 arrived damaged (SHA-256 differs)."_s)
                        .arg(what, target->display);
        return;
    }
    // The only step that replaces the target. It comes last, so an existing file survives every
    // failure before it.
    if (!out.commit()) {
        status = kLocalWriteError;
        errorText = message("MSG_HTTP_CANNOT_WRITE", u"Cannot write the file %1: %2."_s)
                        .arg(localPath, out.errorString());
    }
}

// Returns true only for a 2xx answer. The action and the folder travel in the query and the POST
// body is empty.
bool HttpAdapter::CreateFolder(const QString& server, quint16 port, const QString& transferPath,
    const QString& remoteFolder, qint32& status, QString& errorText)
{
    status = 0;
    errorText.clear();
    const std::optional<Endpoint> target = endpoint(server, port);
    if (!target) {
        badServer(server, port, status, errorText);
        return false;
    }
    const std::optional<QByteArray> authorization = authorizationHeader(*target, hostAccess());
    if (!authorization) {
        malformedToken(status, errorText);
        return false;
    }
    Transfer t(*target, *authorization, m_timeouts, m_caBundle, onProgress, m_connections->share);
    // The folder is encoded as one query value including its slashes, so an "&" in a name cannot
    // start another parameter.
    t.setUrl(
        servicePathPart(transferPath), "?action=createFolder&path=" + QUrl::toPercentEncoding(remoteFolder));
    t.setHeaders({"Expect:"});
    curl_easy_setopt(t.handle(), CURLOPT_POST, 1L);
    // The empty data has to be given explicitly: for a POST without it libcurl would ask its read
    // callback for a body.
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(t.handle(), CURLOPT_WRITEFUNCTION, &Transfer::collect);
    curl_easy_setopt(t.handle(), CURLOPT_WRITEDATA, &t);
    const CURLcode code = t.perform();
    // failed() fills status and text exactly when it returns true, so on success both keep the
    // values cleared at the start.
    return !failed(t, code,
        message("MSG_HTTP_WHAT_FOLDER", u"the creation of the folder \"%1\""_s).arg(remoteFolder), *target,
        status, errorText);
}

} // namespace vexa
