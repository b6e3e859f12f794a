/*
 * Uploads a file over SFTP through one libcurl handle, first under a part name and then renamed
 * once the server has confirmed its size. connect() has to come first: it prepares the host keys
 * known for the server and logs in, and checkFolder() and putFile() build on the host, account and
 * key data it leaves in the members. Each step fills a Request, perform() turns it into libcurl
 * options and writes the outcome back, and describe() makes a message of a failure. During the
 * handshake libcurl calls checkKey(), whose finding connect() and describe() read afterwards.
 * connect(), checkFolder() and putFile() return an empty string on success.
 */
#include "components/transfer/SftpClient.h"
#include "components/transfer/CurlSupport.h"

#include "components/transfer/FtpClient.h"
#include "components/transfer/KnownHosts.h"
#include "components/transfer/TransferLimits.h"
#include "foundation/ProcessState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>
#include <mutex>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The text of a resource key, or the English one while no resource file is loaded.
QString message(const char* key, const QString& english)
{
    return resTextOr(QString::fromLatin1(key), english);
}

// A long, because curl_easy_setopt is variadic and reads exactly that type for this option.
constexpr long kUploadBufferBytes = 512 * 1024;
const QString kScheme = u"sftp://"_s;

CURL* handle(void* p)
{
    return static_cast<CURL*>(p);
}

// The name goes into sentences such as "its %2 key %3", so the fallback "host" still reads well:
// "its host key".
QString keyTypeName(curl_khtype type)
{
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA:
        return u"RSA"_s;
    case CURLKHTYPE_DSS:
        return u"DSA"_s;
    case CURLKHTYPE_ECDSA:
        return u"ECDSA"_s;
    case CURLKHTYPE_ED25519:
        return u"ED25519"_s;
    default:
        return u"host"_s;
    }
}

// The two download counters are ignored. Returning anything but 0 would make libcurl abort the
// transfer with CURLE_ABORTED_BY_CALLBACK, which describe() reports as an unreadable file.
int progress(void* userdata, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    const auto* callback = static_cast<const TransferProgress*>(userdata);
    if (*callback)
        (*callback)(static_cast<qint64>(ulnow), static_cast<qint64>(ultotal));
    return 0;
}

} // namespace

// The local file during an upload. It owns the FILE, so it cannot be copied: two owners would
// close it twice. A failed open leaves file null, which putFile() tests before any request is
// made.
struct SftpClient::Source {
    std::FILE* file = nullptr;
    // Bytes handed to libcurl so far; putFile() compares them with the file's size and with the
    // size the server reports.
    qint64 sent = 0;
    explicit Source(const QString& path)
        : file(std::fopen(QFile::encodeName(path).constData(), "rb"))
    {
    }
    ~Source()
    {
        if (file)
            std::fclose(file);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
};

// One libcurl transfer: the caller sets what to do, perform() fills in code, curlError and
// remoteSize. The upload and progress pointers are borrowed and must stay valid until perform()
// returns.
struct SftpClient::Request {
    QByteArray url;
    bool nobody = false;
    Source* upload = nullptr;
    qint64 size = 0;
    // Commands for the SFTP session after the transfer part. A leading "*" lets libcurl carry on
    // when that command fails; without it a failure ends the request with CURLE_QUOTE_ERROR.
    QList<QByteArray> postquote;
    const TransferProgress* progress = nullptr;
    // Checked against no known key at all: only to learn which key the server shows.
    bool probeKey = false;
    // A folder listed only to learn that it can be opened: what comes is dropped.
    bool dropBody = false;
    int code = CURLE_OK;
    QString curlError;
    // Stays negative when the server told no size, which differs from 0, the size of an empty
    // file.
    qint64 remoteSize = -1;
};

size_t SftpClient::readChunk(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* source = static_cast<Source*>(userdata);
    const size_t n = std::fread(buffer, size, count, source->file);
    // An empty read alone means the end of the file and finishes the upload, so ferror has to tell
    // a read error apart. Bytes read before an error are still passed on; the abort follows on a
    // call that yields none.
    if (n == 0 && std::ferror(source->file))
        return CURL_READFUNC_ABORT;
    source->sent += static_cast<qint64>(n * size);
    return n;
}

// Called for every new connection once the server has shown its host key: only a key
// the known_hosts file holds for this host lets the log-in go on.
int SftpClient::checkKey(
    CURL*, const curl_khkey*, const curl_khkey* foundKey, curl_khmatch match, void* clientp)
{
    auto* self = static_cast<SftpClient*>(clientp);
    if (foundKey && foundKey->key) {
        // libcurl hands the server's key as its raw blob; a zero length would mean base64.
        const QByteArray blob = foundKey->len > 0
            ? QByteArray(foundKey->key, static_cast<qsizetype>(foundKey->len))
            : QByteArray::fromBase64(QByteArray(foundKey->key));
        // Kept before the verdict, since the messages for a changed, unknown or revoked key quote
        // both the type and the fingerprint.
        self->m_fingerprint = fingerprintOf(blob);
        self->m_keyType = keyTypeName(foundKey->keytype);
        // Tested before libcurl's own match: a key that known_hosts lists for the host and also
        // marks as revoked would otherwise come out as CURLKHMATCH_OK and be accepted.
        if (self->m_revokedKeys.contains(blob)) {
            self->m_keyCheck = KeyCheck::Revoked;
            return CURLKHSTAT_REJECT;
        }
    }
    switch (match) {
    case CURLKHMATCH_OK:
        self->m_keyCheck = KeyCheck::Known;
        return CURLKHSTAT_FINE;
    case CURLKHMATCH_MISMATCH:
        self->m_keyCheck = KeyCheck::Changed;
        return CURLKHSTAT_REJECT;
    // Covers a host without any entry. Rejecting it makes curl_easy_perform fail with
    // CURLE_PEER_FAILED_VERIFICATION before the user name or password is offered.
    default:
        self->m_keyCheck = KeyCheck::Unknown;
        return CURLKHSTAT_REJECT;
    }
}

SftpClient::SftpClient()
{
    transfer::initCurl();
    // May give null; connect() then returns a message and perform() fails with CURLE_FAILED_INIT.
    m_curl = curl_easy_init();
}

SftpClient::~SftpClient()
{
    if (m_curl)
        curl_easy_cleanup(handle(m_curl));
}

bool SftpClient::isSftpHost(const QString& host)
{
    return host.startsWith(kScheme, Qt::CaseInsensitive);
}

// Splits m_host into name and port, takes the entries for that server from m_knownHosts and writes
// them to a temporary file for libcurl. Results of an earlier connect() are dropped first, so a
// failure here leaves no old keys in use. Returns the problem, or an empty string.
QString SftpClient::readKnownHosts()
{
    m_serverKnownHosts.reset();
    m_revokedKeys.clear();
    m_badKnownHostsLines.clear();
    QString host = m_host;
    int port = 22;
    const qsizetype colon = host.lastIndexOf(u':');
    // Decides whether the last colon starts a port. "host:2222" has a single colon and
    // "[::1]:2222" has it after the bracket, so both give 2222. In "[::1]" the last colon lies
    // inside the brackets, and a bare "::1" has several without brackets, so both keep port 22.
    if (colon > 0 && colon > host.lastIndexOf(u']') && (host.startsWith(u'[') || host.count(u':') == 1)) {
        bool ok = false;
        const int given = host.mid(colon + 1).toInt(&ok);
        if (ok && given > 0 && given < 65536)
            port = given;
        host.truncate(colon);
    }
    // The brackets belong to the URL form of an IPv6 address; the lookup gets the bare address,
    // "::1" for "[::1]".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const transfer::KnownHostsForServer known = transfer::readKnownHosts(m_knownHosts, host, port);
    if (!known.problem.isEmpty()) {
        return resTextOr(u"MSG_SFTP_KNOWN_HOSTS_UNUSABLE"_s,
                   u"The known_hosts file %1 cannot be used, so no SFTP server can be checked."_s)
                   .arg(m_knownHosts)
            + u" ("_s + known.problem + u')';
    }
    m_revokedKeys = known.revoked;
    m_badKnownHostsLines = known.badLines;
    // perform() passes this file's name to libcurl for each request, as a later one may have to
    // open a new connection. The file therefore lives as long as the member; QTemporaryFile
    // deletes it from disk when it is reset or destroyed.
    m_serverKnownHosts = std::make_unique<QTemporaryFile>();
    // The flush matters because libcurl opens the file by name and would miss bytes still held in
    // Qt's buffer.
    if (!m_serverKnownHosts->open() || m_serverKnownHosts->write(known.lines) != known.lines.size()
        || !m_serverKnownHosts->flush()) {
        // Read before the reset, which destroys the object that holds the text.
        const QString reason = m_serverKnownHosts->errorString();
        m_serverKnownHosts.reset();
        return message("MSG_SFTP_HOST_KEYS_NOT_PREPARED",
            u"The host keys of %1 could not be prepared for the SFTP connection: %2."_s)
            .arg(m_knownHosts, reason);
    }
    return {};
}

QString SftpClient::knownHostsFile()
{
    const QString named = qEnvironmentVariable("VEXA_KNOWN_HOSTS");
    return named.isEmpty() ? QDir::homePath() + u"/.ssh/known_hosts"_s : named;
}

// A file named in VEXA_SSH_KEY is returned without a look at whether it exists, so a wrong name
// shows up as a failed log-in instead of another key being used silently. Otherwise the first
// existing default file wins, and an empty result means none was found.
QString SftpClient::privateKeyFile()
{
    const QString named = qEnvironmentVariable("VEXA_SSH_KEY");
    if (!named.isEmpty())
        return named;
    for (const QString& name : {u"id_ed25519"_s, u"id_ecdsa"_s, u"id_rsa"_s}) {
        const QString path = QDir::homePath() + u"/.ssh/"_s + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// The same form that OpenSSH prints, so a user can compare the two by eye: the 32-byte digest
// gives 44 base64 characters, of which the closing "=" is dropped.
QString SftpClient::fingerprintOf(const QByteArray& keyBlob)
{
    const QByteArray digest = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256);
    return u"SHA256:"_s + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

// Runs one request and returns whether libcurl reported success; the details are left in the
// request. It blocks until the transfer ends or one of the time limits strikes.
bool SftpClient::perform(Request& request)
{
    CURL* curl = handle(m_curl);
    if (!curl) {
        request.code = CURLE_FAILED_INIT;
        return false;
    }
    // Reset keeps the open connection, so Connect's log-in serves the upload that follows.
    curl_easy_reset(curl);
    // The reset cleared the options, so account, key check and limits are set again for each
    // request, not just for the first.
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    // Without a prepared file libcurl is pointed at an empty one instead of at none: each key then
    // counts as unknown and checkKey() refuses it, whereas leaving the option out would skip the
    // check.
    const QByteArray knownHosts = request.probeKey || !m_serverKnownHosts
        ? QByteArray("/dev/null")
        : QFile::encodeName(m_serverKnownHosts->fileName());
    const QByteArray keyFile = QFile::encodeName(privateKeyFile());
    const transfer::Limits& limits = transfer::limits();
    // Starts out empty and stays so when libcurl has no detail to give; describe() adds a reason
    // only when there is text.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "sftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
    curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, &SftpClient::checkKey);
    curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, this);
    // Either the password or the keys are tried, not both, so that describe() can tell from
    // m_password alone which of them the server turned down. Keyboard-interactive is included
    // because some servers take a password only that way.
    if (!m_password.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(
            curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    } else {
        curl_easy_setopt(
            curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_AGENT | CURLSSH_AUTH_PUBLICKEY));
        if (!keyFile.isEmpty())
            curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, keyFile.constData());
    }
    // Keeps libcurl from using signals for its timeouts, which is not sound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.replySeconds);
    // These two work together: a transfer slower than lowSpeedBytes per second for lowSpeedSeconds
    // ends with CURLE_OPERATION_TIMEDOUT and a text that describe() recognises.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Both the pointer and the callback behind it may be empty. libcurl reports no progress unless
    // NOPROGRESS is switched off.
    if (request.progress && *request.progress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.progress);
    }
    if (request.nobody)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // libcurl would print the listing to stdout by default. The callback has to claim all the
    // bytes, since a smaller count is taken as a write error. The "+" turns the lambda into a
    // plain function pointer, as a variadic function needs.
    if (request.dropBody)
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (request.upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
        curl_easy_setopt(curl, CURLOPT_READDATA, request.upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.size));
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    }
    // libcurl copies string options but not lists, so this one is freed only after
    // curl_easy_perform. Each command's text is copied by curl_slist_append.
    curl_slist* postquote = nullptr;
    for (const QByteArray& command : request.postquote)
        postquote = curl_slist_append(postquote, command.constData());
    if (postquote)
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, postquote);

    request.code = curl_easy_perform(curl);
    // For a request without a body this is the file size that the server reports, which is how
    // putFile() measures the stored file; libcurl gives -1 when it is unknown.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        request.remoteSize = static_cast<qint64>(length);
    request.curlError = QString::fromUtf8(errorBuffer);
    curl_slist_free_all(postquote);
    // The handle must not keep pointers to this frame's buffers.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return request.code == CURLE_OK;
}

QString SftpClient::urlFor(const QString& remoteFolder, const QString& fileName) const
{
    QByteArray url = kScheme.toLatin1() + m_host.toUtf8() + '/';
    if (!remoteFolder.isEmpty())
        url += transfer::encodedPath(remoteFolder) + '/';
    url += QUrl::toPercentEncoding(fileName);
    return QString::fromLatin1(url);
}

// A path for a command of the SFTP session, in libcurl's quoting. The URL's "~" (the
// home folder) is the session's starting folder, which relative paths start from.
QByteArray SftpClient::quotedPath(const QString& remoteFolder, const QString& fileName) const
{
    // With the file "a.zip", the folder "~" gives "a.zip", "~/in" gives "in/a.zip", "srv/in" gives
    // "/srv/in/a.zip", and an empty folder gives "/a.zip". This has to name the same place as
    // urlFor() does, or the rename would look for the part file somewhere else.
    QString folder = remoteFolder;
    if (folder == u"~"_s)
        folder.clear();
    else if (folder.startsWith(u"~/"_s))
        folder = folder.mid(2);
    else
        folder.prepend(u'/');
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    QString path = folder + fileName;
    // Backslashes go first; in the other order the ones added before quotes would be doubled as
    // well.
    path.replace(u"\\"_s, u"\\\\"_s);
    path.replace(u"\""_s, u"\\\""_s);
    return '"' + path.toUtf8() + '"';
}

// Turns a failed request into a message for the user. The context is what the request was about:
// callers pass a folder where opening it failed, the quoted file name for a transfer, and nothing
// for the log-in. Host-key failures are worded from what checkKey() left in the members, so it
// should be called before another request runs.
QString SftpClient::describe(const Request& request, const QString& context) const
{
    QString text;
    // Cleared where the message already says everything, so libcurl's own text would add nothing
    // for the user.
    bool withReason = true;
    switch (request.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        text = message("MSG_SFTP_NOT_FOUND", u"The SFTP server %1 was not found."_s).arg(m_host);
        withReason = false;
        break;
    case CURLE_COULDNT_CONNECT:
        text = message("MSG_SFTP_UNREACHABLE", u"The SFTP server %1 could not be reached."_s).arg(m_host);
        withReason = false;
        break;
    case CURLE_LOGIN_DENIED:
        text = m_password.isEmpty()
            ? message("MSG_SFTP_KEY_LOGIN_DENIED",
                u"The SFTP server %1 did not accept the user name \"%2\" with the user's SSH agent or key file."_s)
                  .arg(m_host, m_user)
            : message("MSG_SFTP_LOGIN_DENIED",
                u"The SFTP server %1 did not accept the user name \"%2\" or its password."_s)
                  .arg(m_host, m_user);
        withReason = false;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        withReason = false;
        if (m_keyCheck == KeyCheck::Changed) {
            text = message("MSG_SFTP_KEY_CHANGED",
                u"The host key of the SFTP server %1 has changed: the server now shows the %2 key %3, which is not the key %4 holds for it. Nothing was sent."_s)
                       .arg(m_host, m_keyType, m_fingerprint, m_knownHosts);
        } else if (m_keyCheck == KeyCheck::Unknown) {
            text = message("MSG_SFTP_HOST_UNKNOWN",
                u"The SFTP server %1 is not known: its %2 key %3 is not in %4. Nothing was sent."_s)
                       .arg(m_host, m_keyType, m_fingerprint, m_knownHosts);
        } else if (m_keyCheck == KeyCheck::Revoked) {
            text = resTextOr(u"MSG_SFTP_KEY_REVOKED"_s,
                       u"The host key of the SFTP server %1 is marked as revoked in %2. Nothing was sent."_s)
                       .arg(m_host, m_knownHosts)
                + u" ("_s + m_keyType + u' ' + m_fingerprint + u')';
        } else {
            text = message("MSG_SFTP_KEY_UNCHECKED",
                u"The host key of the SFTP server %1 could not be checked. Nothing was sent."_s)
                       .arg(m_host);
        }
        // A skipped line may be the very one that held this server's key, so the user is told of
        // it along with the refusal. At most 20 numbers are listed: 25 bad lines give the first 20
        // and then "...".
        if (!m_badKnownHostsLines.isEmpty()) {
            QStringList numbers;
            for (const int line :
                m_badKnownHostsLines.first(std::min<qsizetype>(m_badKnownHostsLines.size(), 20)))
                numbers << QString::number(line);
            if (m_badKnownHostsLines.size() > 20)
                numbers << u"..."_s;
            text += u' '
                + resTextOr(u"MSG_SFTP_KNOWN_HOSTS_BAD_LINES"_s,
                    u"These lines of %1 cannot be read and were skipped: %2."_s)
                      .arg(m_knownHosts, numbers.join(u", "_s));
        }
        break;
    case CURLE_FAILED_INIT:
        // libssh2 could not set up the SSH session: no common key exchange, a broken or
        // cut connection during the handshake.
        text = message("MSG_SFTP_NO_SSH", u"No SSH connection to the SFTP server %1 could be made."_s)
                   .arg(m_host);
        break;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
        text = message(
            "MSG_SFTP_FOLDER_DENIED", u"The folder \"%1\" on the SFTP server %2 cannot be opened."_s)
                   .arg(context, m_host);
        break;
    case CURLE_UPLOAD_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_REMOTE_DISK_FULL:
        text = message("MSG_SFTP_NOT_STORED", u"The SFTP server %1 did not store %2."_s).arg(m_host, context);
        break;
    // The progress callback always returns 0, so an abort here comes from readChunk() failing to
    // read the local file.
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        text = message("MSG_TRANSFER_NOT_READ", u"%1 could not be read."_s).arg(context);
        withReason = false;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl uses one code for a slow transfer and for a silent server; only its text tells
        // them apart.
        text = request.curlError.startsWith(u"Operation too slow"_s)
            ? message("MSG_SFTP_STALLED", u"The transfer of %1 to the SFTP server %2 %3 and was given up."_s)
                  .arg(context, m_host, transfer::stallPhrase(transfer::limits()))
            : message("MSG_SFTP_NO_ANSWER", u"The SFTP server %1 stopped answering."_s).arg(m_host);
        withReason = false;
        break;
    // The removals all carry the "*" prefix, so a failed command that reaches this point is a
    // rename.
    case CURLE_QUOTE_ERROR:
        text = message(
            "MSG_SFTP_RENAME_REFUSED", u"The SFTP server %1 refused to rename the uploaded file to %2."_s)
                   .arg(m_host, context);
        break;
    default:
        text = message("MSG_SFTP_FAILED", u"The transfer with the SFTP server %1 failed: %2."_s)
                   .arg(m_host, QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(request.code))));
        break;
    }
    // libcurl's text carries the server's SFTP status ("Upload failed: Permission denied").
    if (withReason && !request.curlError.isEmpty())
        text += u" ("_s + request.curlError.left(300) + u")"_s;
    return text;
}

// Checks the host name, loads its known keys and logs in, in that order, so nothing is sent to a
// server while known_hosts is unusable. The members set here serve the later calls.
QString SftpClient::connect(const QString& host, const QString& user, const QString& password)
{
    m_host = host.mid(kScheme.size());
    if (m_host.endsWith(u'/'))
        m_host.chop(1);
    m_user = user;
    m_password = password;
    m_knownHosts = knownHostsFile();
    // Has to be cleared, or the result of an earlier connect() could satisfy the final check for
    // Known.
    m_keyCheck = KeyCheck::NotSeen;
    if (!transfer::isPlainHost(m_host))
        return message("MSG_SFTP_BAD_HOST", u"\"%1\" is not the name of an SFTP server."_s).arg(host);
    if (!m_curl)
        return message("MSG_SFTP_NO_CLIENT", u"The SFTP client could not be started."_s);
    const QString problem = readKnownHosts();
    if (!problem.isEmpty())
        return problem;
    // Logging in without a transfer checks the host key and the account now.
    Request login;
    login.url = urlFor({}, {}).toLatin1();
    login.nobody = true;
    if (!perform(login)) {
        // libcurl offers only the key type that known_hosts holds for the host, so a server
        // whose key changed type fails the key exchange before its key is seen. Asked once
        // more without that restriction (and still refused), it shows the key it has now.
        if (m_keyCheck == KeyCheck::NotSeen && login.code == CURLE_FAILED_INIT) {
            Request probe;
            probe.url = login.url;
            probe.nobody = true;
            probe.probeKey = true;
            // Its return value does not matter: no key matches against /dev/null, so it cannot log
            // in. What counts is the key type and fingerprint that checkKey() stores on the way.
            perform(probe);
            if (m_keyCheck != KeyCheck::NotSeen) {
                // The code is replaced too, because describe() looks at m_keyCheck only for a
                // failed verification. If the probe saw no key either, the first failure is
                // reported as it was.
                m_keyCheck = KeyCheck::Changed;
                login.code = CURLE_PEER_FAILED_VERIFICATION;
            }
        }
        return describe(login, {});
    }
    // A libcurl that never asked about the key would have logged in to any server.
    if (m_keyCheck != KeyCheck::Known)
        return message("MSG_SFTP_KEY_UNCHECKED",
            u"The host key of the SFTP server %1 could not be checked. Nothing was sent."_s)
            .arg(m_host);
    return {};
}

// Lists the folder through a URL ending in "/". Success shows that it can be opened; whether it
// can be written to shows only in putFile().
QString SftpClient::checkFolder(const QString& remoteFolder)
{
    if (remoteFolder.contains(u'\r') || remoteFolder.contains(u'\n') || remoteFolder.contains(QChar(0)))
        return message("MSG_SFTP_BAD_FOLDER", u"The folder \"%1\" cannot be named to an SFTP server."_s)
            .arg(remoteFolder);
    Request list;
    list.url = urlFor(remoteFolder, {}).toLatin1();
    list.dropBody = true;
    if (!perform(list))
        return describe(list, remoteFolder);
    return {};
}

// Clean-up after a failure that is already being reported: the "*" and the ignored result keep a
// second failure, such as no file being there, from hiding the first.
void SftpClient::removeQuietly(const QString& remoteFolder, const QString& fileName)
{
    Request remove;
    remove.url = urlFor(remoteFolder, {}).toLatin1();
    remove.nobody = true;
    remove.postquote = {"*rm " + quotedPath(remoteFolder, fileName)};
    perform(remove);
}

// Sends the file under a part name, asks the server for its size, then renames it, so a broken
// upload does not appear under the real name. Later failures try to remove the part file. It needs
// a successful connect() before it.
QString SftpClient::putFile(
    const QString& localPath, const QString& remoteFolder, const TransferProgress& onProgress)
{
    const QString name = QFileInfo(localPath).fileName();
    const QString shown = message("MSG_TRANSFER_QUOTED", u"\"%1\""_s).arg(name);
    if (!transfer::isSafeCommandArgument(name) || remoteFolder.contains(u'\r') || remoteFolder.contains(u'\n')
        || remoteFolder.contains(QChar(0)))
        return message("MSG_SFTP_BAD_FILE_NAME", u"The file name %1 cannot be sent to an SFTP server."_s)
            .arg(shown);
    Source file(localPath);
    if (!file.file)
        return message("MSG_TRANSFER_FILE_NOT_READ", u"The file %1 could not be read."_s).arg(localPath);
    const qint64 size = QFileInfo(localPath).size();
    const QString partName = FtpClient::partNameFor(name);

    Request upload;
    upload.url = urlFor(remoteFolder, partName).toLatin1();
    upload.upload = &file;
    upload.size = size;
    upload.progress = &onProgress;
    if (!perform(upload)) {
        // For these two codes describe() speaks of a folder that cannot be opened, so it gets the
        // folder as context, with "/" standing for an empty one, instead of the file name.
        const bool folderMissing
            = upload.code == CURLE_REMOTE_FILE_NOT_FOUND || upload.code == CURLE_REMOTE_ACCESS_DENIED;
        // libcurl reports a write the server refused (SSH_FX_FAILURE, as OpenSSH answers a
        // full disk) as an error of the SSH layer, without the server's status.
        const QString reason = upload.code == CURLE_SSH
            ? message("MSG_SFTP_WRITE_FAILED",
                u"The SFTP server %1 did not store %2: writing it failed at the server (a full disk or a quota, say) or the connection broke."_s)
                  .arg(m_host, shown)
            : describe(upload, folderMissing ? (remoteFolder.isEmpty() ? u"/"_s : remoteFolder) : shown);
        // The reason is put together before this call, because removing may open a new connection,
        // and checkKey() would then overwrite what describe() reads.
        removeQuietly(remoteFolder, partName);
        return reason;
    }

    // Only a part file that the server confirms to hold every byte takes the real name.
    Request stat;
    stat.url = urlFor(remoteFolder, partName).toLatin1();
    stat.nobody = true;
    const bool answered = perform(stat);
    QString problem;
    if (!answered || stat.remoteSize < 0) {
        problem = message("MSG_SFTP_SIZE_UNTOLD",
            u"The SFTP server %1 did not tell the size of the uploaded %2, so it cannot be known to be whole."_s)
                      .arg(m_host, shown);
        if (!stat.curlError.isEmpty())
            problem += u" ("_s + stat.curlError.left(300) + u")"_s;
    } else if (stat.remoteSize != file.sent || file.sent != size) {
        // Three numbers have to agree: the file's size at the start, the bytes read from it and
        // the bytes stored. With 600 of 1000 bytes stored the upload fails here, and so does a
        // file that shrank while it was being read.
        problem = message("MSG_SFTP_SIZE_DIFFERS", u"The SFTP server %1 stored %2 of the %3 bytes of %4."_s)
                      .arg(m_host, QString::number(stat.remoteSize), QString::number(size), shown);
    }
    if (!problem.isEmpty()) {
        removeQuietly(remoteFolder, partName);
        return problem;
    }

    // Both paths are quoted because libcurl splits the command at spaces.
    const QByteArray renameCommand
        = "rename " + quotedPath(remoteFolder, partName) + ' ' + quotedPath(remoteFolder, name);
    Request renamed;
    renamed.url = urlFor(remoteFolder, {}).toLatin1();
    renamed.nobody = true;
    renamed.postquote = {renameCommand};
    if (perform(renamed))
        return {};
    QString reason = describe(renamed, shown);
    // Only a refused command is worth a second try; after a lost connection the outcome is unknown
    // and is settled below.
    if (renamed.code == CURLE_QUOTE_ERROR) {
        // SFTP servers refuse to rename over an existing file: the old one goes first.
        Request rename;
        rename.url = renamed.url;
        rename.nobody = true;
        // The old file is removed only now that its replacement is complete on the server. The "*"
        // lets the rename run even if there was nothing to remove, while a failed rename still
        // ends the request with an error.
        rename.postquote = {"*rm " + quotedPath(remoteFolder, name), renameCommand};
        if (perform(rename))
            return {};
        reason = describe(rename, shown);
    }
    // A connection lost after the server renamed but before it said so: the real name
    // holding every byte and no part file left mean the rename was done.
    Request stored;
    stored.url = urlFor(remoteFolder, name).toLatin1();
    stored.nobody = true;
    Request part;
    part.url = urlFor(remoteFolder, partName).toLatin1();
    part.nobody = true;
    // The size alone is not enough, since an older file of the same length could hold the real
    // name. The part file must be reported as not found; any other failure, such as a lost
    // connection, proves nothing.
    if (perform(stored) && stored.remoteSize == size && !perform(part)
        && part.code == CURLE_REMOTE_FILE_NOT_FOUND)
        return {};
    removeQuietly(remoteFolder, partName);
    return reason;
}

} // namespace vexa
