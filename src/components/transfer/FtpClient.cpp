#include "components/transfer/FtpClient.h"
#include "components/transfer/CurlSupport.h"

#include "components/transfer/SftpClient.h"
#include "components/transfer/Sha256.h"
#include "components/transfer/TransferLimits.h"
#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUrl>

#include <curl/curl.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <mutex>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The text of a resource key, or the English one while no resource file is loaded.
QString message(const char* key, const QString& english)
{
    return resTextOr(QString::fromLatin1(key), english);
}

constexpr long kUploadBufferBytes = 512 * 1024;
// How long a control connection that libcurl gives up after a broken upload is still read
// for the server's own reply (a "451" of a full disk, say).
constexpr int kPendingReplyMillis = 500;
constexpr int kMaxReplyLines = 400;
constexpr qsizetype kMaxListingBytes = 64 * 1024;

// Replies that say the server does not know or offer a command.
bool notOffered(int code)
{
    return code == 500 || code == 502 || code == 504;
}

// The size fact of an MLST reply line ("type=file;size=123;modify=...; name").
std::optional<qint64> mlstSize(const QStringList& lines)
{
    for (const QString& line : lines) {
        const qsizetype blank = line.indexOf(u' ');
        if (blank <= 0 || !line.left(blank).contains(u'='))
            continue;
        for (const QString& fact : line.left(blank).split(u';', Qt::SkipEmptyParts)) {
            if (!fact.startsWith(u"size="_s, Qt::CaseInsensitive))
                continue;
            bool ok = false;
            const qint64 size = fact.mid(5).toLongLong(&ok);
            if (ok && size >= 0)
                return size;
        }
    }
    return std::nullopt;
}

// The size column of the LIST line of that file, in the Unix form every common server
// writes ("-rw-r--r-- 1 owner group 123 Dec 31 20:00 name").
std::optional<qint64> listedSize(const QByteArray& listing, const QString& name)
{
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 9 || !line.endsWith(u' ' + name) || fields[0].startsWith(u'd'))
            continue;
        bool ok = false;
        const qint64 size = fields[4].toLongLong(&ok);
        if (ok && size >= 0)
            return size;
    }
    return std::nullopt;
}

CURL* handle(void* p)
{
    return static_cast<CURL*>(p);
}

// The reply code of a final reply line ("451 text"), 0 for anything else.
int finalReplyCode(const QString& line)
{
    // "451 Disk full" gives 451. "211-Features" gives 0, because the hyphen marks a reply that
    // goes on, and so does a bare "226" without the space.
    if (line.size() < 4 || line[3] != u' ')
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok && code >= 100 && code < 600 ? code : 0;
}

// The port of an "ftp" host text ("host", "host:port", "[v6]:port").
int portOf(const QString& host)
{
    // "host:2121" and "[::1]:2121" give 2121. In "[::1]" the last colon lies before the bracket,
    // and "::1" has several colons without brackets, so both give the default 21.
    const qsizetype bracket = host.lastIndexOf(u']');
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon < 0 || colon < bracket || (bracket < 0 && host.count(u':') > 1))
        return 21;
    bool ok = false;
    const int port = host.mid(colon + 1).toInt(&ok);
    return ok ? port : 21;
}

int socketPort(const sockaddr* address)
{
    // Ports are stored in network byte order and need ntohs before they can be compared with
    // portOf's number. Other address families give 0.
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

int progress(void* userdata, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    const auto* callback = static_cast<const TransferProgress*>(userdata);
    (*callback)(static_cast<qint64>(ulnow), static_cast<qint64>(ultotal));
    // Zero tells libcurl to go on; the callback only watches and cannot stop the transfer.
    return 0;
}

QHash<int, QString> loadErrorTexts(const QString& path)
{
    QHash<int, QString> texts;
    // A missing or unreadable file is no error: the table stays empty and describe uses its own
    // sentences.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return texts;
    pugi::xml_document doc;
    if (!limits::loadXmlFile(doc, path))
        return texts;
    // ERROR elements count at any depth. Entries with a code that is no number or with an empty
    // text are skipped, and of two with the same code the later one wins.
    for (const pugi::xpath_node& node : doc.select_nodes("//ERROR[@code]")) {
        bool ok = false;
        const int code = QString::fromUtf8(node.node().attribute("code").value()).trimmed().toInt(&ok);
        const QString text = QString::fromUtf8(node.node().text().get()).trimmed();
        if (ok && !text.isEmpty())
            texts.insert(code, text);
    }
    return texts;
}

} // namespace

// The local file as it is sent, with the SHA-256 and count of the bytes read from it.
struct FtpClient::Source {
    std::FILE* file = nullptr;
    transfer::Sha256 sha256;
    qint64 sent = 0;
    // The file pointer is null when the file cannot be opened; PutFile tests it before any upload
    // uses this object.
    explicit Source(const QString& path)
        : file(std::fopen(QFile::encodeName(path).constData(), "rb"))
    {
    }
    // Position, digest and count must go back together. If the count stayed, a file of 1000 bytes
    // sent twice would count 2000, and verifyStored would reject a complete copy.
    void rewind()
    {
        std::rewind(file);
        sha256.reset();
        sent = 0;
    }
    ~Source()
    {
        if (file)
            std::fclose(file);
    }
    // A copy would close the same FILE a second time.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
};

size_t FtpClient::readChunk(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* source = static_cast<Source*>(userdata);
    // fread counts items, and libcurl passes a size of 1, so n is also the number of bytes. Zero
    // without an error is the end of the file.
    const size_t n = std::fread(buffer, size, count, source->file);
    if (n == 0 && std::ferror(source->file))
        return CURL_READFUNC_ABORT;
    source->sha256.addData(buffer, static_cast<qsizetype>(n * size));
    source->sent += static_cast<qint64>(n * size);
    return n;
}

struct FtpClient::Request {
    QByteArray url;
    bool nobody = false;
    Source* upload = nullptr;
    qint64 size = 0;
    QList<QByteArray> postquote;
    QByteArray customCommand; // in place of LIST, with the listing collected in listing
    QByteArray listing;
    int code = CURLE_OK;
    long reply = 0;
    QString curlError;
};

// libcurl hands every reply line of the control connection to the header callback.
size_t FtpClient::replyLine(char* data, size_t size, size_t count, void* userdata)
{
    auto* self = static_cast<FtpClient*>(userdata);
    const size_t n = size * count;
    // The data has no terminating NUL, so its length must be given. Trimming takes off the line
    // break and the leading space of feature lines, which Connect relies on when it compares them.
    const QString line = QString::fromUtf8(data, static_cast<qsizetype>(n)).trimmed();
    if (!line.isEmpty()) {
        self->m_lastReply = line.left(300);
        if (self->m_replyLines.size() < kMaxReplyLines)
            self->m_replyLines << self->m_lastReply;
    }
    // Any other count than the one received would make libcurl stop with a write error.
    return n;
}

curl_socket_t FtpClient::openSocket(void* clientp, curlsocktype, curl_sockaddr* address)
{
    auto* self = static_cast<FtpClient*>(clientp);
    const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
    // The control connection goes to the server's own port; data connections never do.
    if (fd != CURL_SOCKET_BAD && socketPort(&address->addr) == portOf(self->m_host))
        self->m_controlSockets.insert(fd, ++self->m_controlSerial);
    return fd;
}

// libcurl drops a control connection after an upload whose data connection broke, without
// reading the reply the server sent about it. That reply says what really happened (a
// full disk, a quota), so it is read here before the socket goes.
int FtpClient::closeSocket(void* clientp, curl_socket_t fd)
{
    auto* self = static_cast<FtpClient*>(clientp);
    const auto control = self->m_controlSockets.constFind(fd);
    if (control != self->m_controlSockets.constEnd()) {
        // Only the newest control connection of this account is the current transfer's; an
        // older one, dropped late, holds no reply about this transfer.
        const bool ours = *control == self->m_controlSerial;
        self->m_controlSockets.erase(control);
        if (ours && self->m_readPendingReply && finalReplyCode(self->m_lastReply) < 400)
            self->readPendingReply(fd);
    }
    return ::close(fd);
}

void FtpClient::readPendingReply(int fd)
{
    QByteArray pending;
    pollfd p{fd, POLLIN, 0};
    // Reading stops after 500 ms of silence, at a closed connection, after a block that ends in a
    // line break, or once 4096 bytes are there. This keeps a silent or endless server from holding
    // up the close.
    while (pending.size() < 4096 && ::poll(&p, 1, kPendingReplyMillis) > 0) {
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, n);
        if (pending.endsWith('\n'))
            break;
    }
    // Only plain text: on a TLS connection these are encrypted bytes, and stay unread.
    for (const QByteArray& raw : pending.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        const int code = finalReplyCode(line);
        // Of several failure lines the last one counts. From "150 Opening" and "451 Disk full" the
        // second gives the code 451 and becomes m_lastReply, which perform and describe then use.
        if (code >= 400) {
            m_lastReply = line.left(300);
            m_pendingReplyCode = code;
        }
    }
}

FtpClient::FtpClient()
{
    // The global set-up has to come before the first handle. The handle may still be null, which
    // Connect and perform both check.
    transfer::initCurl();
    m_curl = curl_easy_init();
}

FtpClient::~FtpClient()
{
    // The cleanup closes connections that are still open, and libcurl does this through
    // closeSocket with this object as its argument. It must therefore run here, while the members
    // still exist.
    if (m_curl)
        curl_easy_cleanup(handle(m_curl));
}

void FtpClient::fail(const QString& text)
{
    // Stored before OnError runs, so the text is already in place for the handler.
    m_lastError = text;
    if (OnError)
        OnError();
}

bool FtpClient::perform(Request& request)
{
    CURL* curl = handle(m_curl);
    if (!curl) {
        request.code = CURLE_FAILED_INIT;
        return false;
    }
    // Reset keeps the open connections, so Connect's login serves the upload that follows.
    curl_easy_reset(curl);
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    const QByteArray caBundle = QFile::encodeName(m_caBundle);
    const transfer::Limits& limits = transfer::limits();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    m_lastReply.clear();
    m_replyLines.clear();
    m_pendingReplyCode = 0;
    m_readPendingReply = request.upload != nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caBundle.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.constData());
    if (!m_passive)
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.replySeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FtpClient::replyLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &FtpClient::openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &FtpClient::closeSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    if (onProgress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &onProgress);
    }
    if (request.nobody)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
        curl_easy_setopt(curl, CURLOPT_READDATA, request.upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.size));
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    }
    if (!request.customCommand.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.customCommand.constData());
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
                auto* listing = static_cast<QByteArray*>(out);
                const size_t n = size * count;
                if (listing->size() + static_cast<qsizetype>(n) > kMaxListingBytes)
                    return 0;
                listing->append(data, static_cast<qsizetype>(n));
                return n;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request.listing);
    }
    curl_slist* postquote = nullptr;
    for (const QByteArray& command : request.postquote)
        postquote = curl_slist_append(postquote, command.constData());
    if (postquote)
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, postquote);

    request.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &request.reply);
    if (m_pendingReplyCode != 0)
        request.reply = m_pendingReplyCode;
    request.curlError = QString::fromUtf8(errorBuffer);
    m_readPendingReply = false;
    curl_slist_free_all(postquote);
    // The handle must not keep pointers to this frame's buffers.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return request.code == CURLE_OK;
}

QString FtpClient::urlFor(const QString& remoteFolder, const QString& fileName) const
{
    QByteArray url = "ftp://" + m_host.toUtf8() + '/';
    if (!remoteFolder.isEmpty())
        url += transfer::encodedPath(remoteFolder) + '/';
    url += QUrl::toPercentEncoding(fileName);
    return QString::fromLatin1(url);
}

QString FtpClient::describe(const Request& request, const QString& context) const
{
    const int curlCode = request.code;
    const long replyCode = request.reply;
    QString text;
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        text = message("MSG_FTP_NOT_FOUND", u"The FTP server %1 was not found."_s).arg(m_host);
        break;
    case CURLE_COULDNT_CONNECT:
        text = message("MSG_FTP_UNREACHABLE", u"The FTP server %1 could not be reached."_s).arg(m_host);
        break;
    case CURLE_LOGIN_DENIED:
        text = message("MSG_FTP_LOGIN_DENIED",
            u"The FTP server %1 did not accept the user name \"%2\" or its password."_s)
                   .arg(m_host, m_user);
        break;
    case CURLE_REMOTE_ACCESS_DENIED:
        text = message("MSG_FTP_FOLDER_DENIED", u"The folder \"%1\" on the FTP server %2 cannot be opened."_s)
                   .arg(context, m_host);
        break;
    case CURLE_UPLOAD_FAILED:
        text = message("MSG_FTP_STORE_REFUSED", u"The FTP server %1 refused to store %2."_s)
                   .arg(m_host, context);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        text = message(
            "MSG_FTP_TLS_UNVERIFIED", u"The TLS certificate of the FTP server %1 could not be verified."_s)
                   .arg(m_host);
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        text = message("MSG_FTP_NO_TLS", u"No secure connection to the FTP server %1 could be made."_s)
                   .arg(m_host);
        break;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        text = message("MSG_TRANSFER_NOT_READ", u"%1 could not be read."_s).arg(context);
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        // The server's own reply tells why better than a broken connection does.
        text = replyCode >= 400
            ? message("MSG_FTP_NOT_STORED", u"The FTP server %1 did not store %2."_s).arg(m_host, context)
            : message("MSG_FTP_BROKE_OFF",
                u"The connection to the FTP server %1 broke off during the transfer of %2."_s)
                  .arg(m_host, context);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = request.curlError.startsWith(u"Operation too slow"_s)
            ? message("MSG_FTP_STALLED", u"The transfer of %1 to the FTP server %2 %3 and was given up."_s)
                  .arg(context, m_host, transfer::stallPhrase(transfer::limits()))
            : message("MSG_FTP_NO_ANSWER", u"The FTP server %1 stopped answering."_s).arg(m_host);
        break;
    case CURLE_QUOTE_ERROR:
        text = message(
            "MSG_FTP_RENAME_REFUSED", u"The FTP server %1 refused to rename the uploaded file to %2."_s)
                   .arg(m_host, context);
        break;
    default:
        text = message("MSG_FTP_FAILED", u"The transfer with the FTP server %1 failed: %2."_s)
                   .arg(m_host, QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(curlCode))));
        break;
    }
    // Only failure replies say something about the failure; a "150" would mislead.
    if (replyCode >= 400) {
        const auto custom = m_errorTexts.constFind(static_cast<int>(replyCode));
        if (custom != m_errorTexts.constEnd())
            text = *custom;
        if (!m_lastReply.isEmpty())
            text += u" ("_s + m_lastReply + u")"_s;
    }
    return text;
}

QString FtpClient::CheckFolder(const QString& remoteFolder)
{
    if (m_sftp)
        return m_connected ? m_sftp->checkFolder(remoteFolder) : m_lastError;
    if (!m_connected)
        return m_lastError;
    if (remoteFolder.contains(u'\r') || remoteFolder.contains(u'\n') || remoteFolder.contains(QChar(0)))
        return message("MSG_FTP_BAD_FOLDER", u"The folder \"%1\" cannot be named to an FTP server."_s)
            .arg(remoteFolder);
    // Changing into the folder is all a request without a body does after the log-in.
    Request open;
    open.url = urlFor(remoteFolder, {}).toLatin1();
    open.nobody = true;
    if (!perform(open))
        return describe(open, remoteFolder.isEmpty() ? u"/"_s : remoteFolder);
    return {};
}

void FtpClient::Connect(
    const QString& host, const QString& user, const QString& password, int mode, const QString& errorFilePath)
{
    // Each account gets a handle of its own. libcurl would otherwise serve a later upload on
    // a connection kept from an earlier Connect, with no socket opened for it, and the
    // server's reply left unread when that connection drops would not be known as its own.
    if (m_curl)
        curl_easy_cleanup(handle(m_curl));
    m_controlSockets.clear();
    m_curl = curl_easy_init();
    m_connected = false;
    m_lastError.clear();
    m_host = host;
    m_user = user;
    m_password = password;
    m_passive = mode != 0;
    m_errorTexts = loadErrorTexts(errorFilePath);
    m_sftp.reset();
    if (SftpClient::isSftpHost(host)) {
        m_sftp = std::make_unique<SftpClient>();
        const QString problem = m_sftp->connect(host, user, password);
        m_connected = problem.isEmpty();
        if (!m_connected)
            fail(problem);
        return;
    }
    if (!transfer::isPlainHost(host)) {
        fail(message("MSG_FTP_BAD_HOST", u"\"%1\" is not the name of an FTP server."_s).arg(host));
        return;
    }
    if (!m_curl) {
        fail(message("MSG_FTP_NO_CLIENT", u"The FTP client could not be started."_s));
        return;
    }
    // Logging in without a transfer checks the account now, so a wrong password is
    // reported here and not as a failed upload.
    Request login;
    login.url = urlFor({}, {}).toLatin1();
    login.nobody = true;
    // What the server offers to check an upload with; a server without FEAT offers nothing.
    login.postquote = {"*FEAT"};
    if (!perform(login)) {
        fail(describe(login, {}));
        return;
    }
    m_hash = HashCommand::None;
    m_hashNeedsOpts = false;
    for (const QString& line : std::as_const(m_replyLines)) {
        const QString feature = line.toUpper();
        if (feature.startsWith(u"HASH "_s) && feature.contains(u"SHA-256"_s)) {
            m_hash = HashCommand::Hash;
            m_hashNeedsOpts = !feature.contains(u"SHA-256*"_s);
            break;
        }
        if (feature == u"XSHA256"_s)
            m_hash = HashCommand::XSha256;
    }
    m_connected = true;
}

std::optional<qint64> FtpClient::storedSize(
    const QString& remoteFolder, const QString& storedName, SizeCheck& how, QString& problem)
{
    const QByteArray folderUrl = urlFor(remoteFolder, {}).toLatin1();
    Request size;
    size.url = folderUrl;
    size.nobody = true;
    size.postquote = {"TYPE I", "SIZE " + storedName.toUtf8()};
    const bool sized = perform(size);
    const QStringList sizeReply = m_lastReply.split(u' ');
    if (sized && sizeReply.size() >= 2 && sizeReply[0] == u"213"_s) {
        bool ok = false;
        const qint64 stored = sizeReply[1].toLongLong(&ok);
        if (ok && stored >= 0) {
            how = SizeCheck::Size;
            return stored;
        }
    }
    if (!notOffered(finalReplyCode(m_lastReply))) {
        problem = m_lastReply;
        return std::nullopt;
    }

    Request mlst;
    mlst.url = folderUrl;
    mlst.nobody = true;
    mlst.postquote = {"MLST " + storedName.toUtf8()};
    if (perform(mlst)) {
        if (const std::optional<qint64> stored = mlstSize(m_replyLines)) {
            how = SizeCheck::Mlst;
            return stored;
        }
    } else if (!notOffered(finalReplyCode(m_lastReply))) {
        problem = m_lastReply;
        return std::nullopt;
    }

    Request list;
    list.url = folderUrl;
    list.customCommand = "LIST " + storedName.toUtf8();
    if (perform(list)) {
        if (const std::optional<qint64> stored = listedSize(list.listing, storedName)) {
            how = SizeCheck::List;
            return stored;
        }
    }
    how = SizeCheck::None;
    return std::nullopt;
}

QString FtpClient::verifyStored(
    const QString& remoteFolder, const QString& storedName, Source& sent, const QString& shown)
{
    m_verification.clear();
    SizeCheck how = SizeCheck::None;
    QString refusal;
    const std::optional<qint64> stored = storedSize(remoteFolder, storedName, how, refusal);
    if (!refusal.isEmpty()) {
        return message("MSG_FTP_SIZE_UNTOLD",
            u"The FTP server %1 did not tell the size of the uploaded %2, so it cannot be known to be whole (%3)."_s)
            .arg(m_host, shown, refusal);
    }
    if (stored && *stored != sent.sent) {
        return message("MSG_FTP_SIZE_DIFFERS", u"The FTP server %1 stored %2 of the %3 bytes of %4."_s)
            .arg(m_host, QString::number(*stored), QString::number(sent.sent), shown);
    }
    const QString sizeText = how == SizeCheck::Size ? u"size stored at the server (SIZE)"_s
        : how == SizeCheck::Mlst                    ? u"size stored at the server (MLST)"_s
        : how == SizeCheck::List                    ? u"size stored at the server (LIST)"_s
                                                    : QString();
    m_verification = sizeText.isEmpty() ? DornFtpClient::kSizeNotConfirmable : sizeText;
    if (m_hash == HashCommand::None)
        return {};
    Request hash;
    hash.url = urlFor(remoteFolder, {}).toLatin1();
    hash.nobody = true;
    if (m_hash == HashCommand::Hash) {
        if (m_hashNeedsOpts)
            hash.postquote << "OPTS HASH SHA-256";
        hash.postquote << "HASH " + storedName.toUtf8();
    } else {
        hash.postquote << "XSHA256 " + storedName.toUtf8();
    }
    // A hash the server offered but does not give leaves the size as the only check.
    if (!perform(hash))
        return {};
    // "213 SHA-256 0-N HEX name" for HASH, "213 HEX" for XSHA256.
    const QStringList words = m_lastReply.split(u' ', Qt::SkipEmptyParts);
    const qsizetype at = m_hash == HashCommand::Hash ? 3 : 1;
    if (words.size() <= at)
        return {};
    const QByteArray reported = words[at].toLatin1().toLower();
    if (reported != sent.sha256.result().toHex()) {
        m_verification.clear();
        return message("MSG_FTP_HASH_DIFFERS",
            u"The FTP server %1 stored other bytes than were sent for %2 (SHA-256 differs)."_s)
            .arg(m_host, shown);
    }
    const QString hashText
        = m_hash == HashCommand::Hash ? u"its SHA-256 (HASH)"_s : u"its SHA-256 (XSHA256)"_s;
    m_verification = sizeText.isEmpty() ? u"SHA-256 stored at the server ("_s
            + (m_hash == HashCommand::Hash ? u"HASH"_s : u"XSHA256"_s) + u")"_s
                                        : sizeText + u" and "_s + hashText;
    return {};
}

// Deletes a file without reporting failure: the "*" makes libcurl ignore a refused DELE, and the
// result of perform is dropped. The run replaces m_lastReply, so a caller must build its error
// text before calling this.
void FtpClient::removeQuietly(const QString& remoteFolder, const QString& fileName)
{
    Request remove;
    remove.url = urlFor(remoteFolder, {}).toLatin1();
    remove.nobody = true;
    remove.postquote = {"*DELE " + fileName.toUtf8()};
    perform(remove);
}

bool FtpClient::store(
    Request& request, const QString& remoteFolder, const QString& name, Source& file, qint64 size)
{
    file.rewind();
    request = Request();
    request.url = urlFor(remoteFolder, name).toLatin1();
    request.upload = &file;
    request.size = size;
    return perform(request);
}

void FtpClient::PutFile(const QString& localPath, const QString& remoteFolder)
{
    m_verification.clear();
    if (!m_connected) {
        // Connect has reported why; say it again for this call.
        fail(m_lastError.isEmpty()
                ? message("MSG_FTP_NOT_CONNECTED", u"There is no connection to an FTP server."_s)
                : m_lastError);
        return;
    }
    if (m_sftp) {
        const QString problem = m_sftp->putFile(localPath, remoteFolder, onProgress);
        if (!problem.isEmpty())
            fail(problem);
        else
            m_verification = u"size stored at the server (SFTP stat)"_s;
        return;
    }
    const QString name = QFileInfo(localPath).fileName();
    const QString shown = message("MSG_TRANSFER_QUOTED", u"\"%1\""_s).arg(name);
    if (!transfer::isSafeCommandArgument(name) || remoteFolder.contains(u'\r')
        || remoteFolder.contains(u'\n')) {
        fail(message("MSG_FTP_BAD_FILE_NAME", u"The file name %1 cannot be sent to an FTP server."_s)
                 .arg(shown));
        return;
    }
    Source file(localPath);
    if (!file.file) {
        fail(message("MSG_TRANSFER_FILE_NOT_READ", u"The file %1 could not be read."_s).arg(localPath));
        return;
    }
    const qint64 size = QFileInfo(localPath).size();
    const QString folderShown = remoteFolder.isEmpty() ? u"/"_s : remoteFolder;

    // A server may refuse a name of its own accord (dot-files, unknown extensions): the
    // next part name is tried, and the real name when both are refused.
    Request upload;
    QString partName;
    for (const QString& candidate : {partNameFor(name), name + u".vexa-part"_s}) {
        if (store(upload, remoteFolder, candidate, file, size)) {
            partName = candidate;
            break;
        }
        const bool nameRefused
            = upload.code == CURLE_UPLOAD_FAILED && (upload.reply == 550 || upload.reply == 553);
        if (!nameRefused) {
            const QString reason
                = describe(upload, upload.code == CURLE_REMOTE_ACCESS_DENIED ? folderShown : shown);
            removeQuietly(remoteFolder, candidate);
            fail(reason);
            return;
        }
    }
    if (!partName.isEmpty()) {
        // Only a part file that the server confirms to hold every byte takes the real name.
        const QString problem = verifyStored(remoteFolder, partName, file, shown);
        if (!problem.isEmpty()) {
            removeQuietly(remoteFolder, partName);
            fail(problem);
            return;
        }
        const QByteArray rnfr = "RNFR " + partName.toUtf8();
        const QByteArray rnto = "RNTO " + name.toUtf8();
        Request renamed;
        renamed.url = urlFor(remoteFolder, {}).toLatin1();
        renamed.nobody = true;
        renamed.postquote = {rnfr, rnto};
        if (perform(renamed))
            return;

        // Some servers refuse to rename over an existing file: remove the old one and
        // rename again.
        Request rename;
        rename.url = urlFor(remoteFolder, {}).toLatin1();
        rename.nobody = true;
        rename.postquote = {"*DELE " + name.toUtf8(), rnfr, rnto};
        if (perform(rename))
            return;
        removeQuietly(remoteFolder, partName);
    }

    // The server allows no part file or no renames: store the file under its real name
    // directly, and take a broken copy away again.
    Request direct;
    QString reason = store(direct, remoteFolder, name, file, size)
        ? verifyStored(remoteFolder, name, file, shown)
        : describe(direct, shown);
    if (reason.isEmpty())
        return;
    m_verification.clear();
    removeQuietly(remoteFolder, name);
    fail(reason);
}

QString FtpClient::partNameFor(const QString& name)
{
    // "a.zip" becomes ".a.zip.vexa-part". The name is the same each time, so a new upload writes
    // over the leftover of an interrupted one.
    return u"."_s + name + u".vexa-part"_s;
}

} // namespace vexa
