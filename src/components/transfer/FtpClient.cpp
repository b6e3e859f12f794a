#include "components/transfer/FtpClient.h"

#include "foundation/XmlLimits.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUrl>

#include <curl/curl.h>
#include <pugixml.hpp>

#include <cstdio>
#include <mutex>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kReplyTimeoutSeconds = 60;
// A transfer that moves less than one byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;
constexpr long kUploadBufferBytes = 512 * 1024;

CURL* handle(void* p)
{
    return static_cast<CURL*>(p);
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Host names, IPv4 and bracketed IPv6 addresses, each with an optional port. Anything
// else (an "@" or a "/" above all) would change which server the URL names.
bool isPlainHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'[' || c == u']';
        if (!ok)
            return false;
    }
    return true;
}

bool isSafeCommandArgument(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'\r') && !name.contains(u'\n') && !name.contains(QChar(0));
}

QByteArray encodedPath(const QString& folder)
{
    QByteArray out;
    const QStringList segments = folder.split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            out += '/';
        out += QUrl::toPercentEncoding(segments[i]);
    }
    return out;
}

struct ReadFile {
    std::FILE* file = nullptr;
    explicit ReadFile(const QString& path)
        : file(std::fopen(QFile::encodeName(path).constData(), "rb"))
    {
    }
    ~ReadFile()
    {
        if (file)
            std::fclose(file);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* file = static_cast<std::FILE*>(userdata);
    const size_t n = std::fread(buffer, size, count, file);
    if (n == 0 && std::ferror(file))
        return CURL_READFUNC_ABORT;
    return n;
}

// libcurl hands every reply line of the control connection to the header callback.
size_t replyLine(char* data, size_t size, size_t count, void* userdata)
{
    const size_t n = size * count;
    QString line = QString::fromUtf8(data, static_cast<qsizetype>(n)).trimmed();
    if (!line.isEmpty())
        *static_cast<QString*>(userdata) = line.left(300);
    return n;
}

int progress(void* userdata, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    const auto* callback = static_cast<const TransferProgress*>(userdata);
    (*callback)(static_cast<qint64>(ulnow), static_cast<qint64>(ultotal));
    return 0;
}

QHash<int, QString> loadErrorTexts(const QString& path)
{
    QHash<int, QString> texts;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return texts;
    pugi::xml_document doc;
    if (!limits::loadXmlFile(doc, path))
        return texts;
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

struct FtpClient::Request {
    QByteArray url;
    bool nobody = false;
    std::FILE* upload = nullptr;
    qint64 size = 0;
    QList<QByteArray> postquote;
    int code = CURLE_OK;
    long reply = 0;
};

FtpClient::FtpClient()
{
    initCurlOnce();
    m_curl = curl_easy_init();
}

FtpClient::~FtpClient()
{
    if (m_curl)
        curl_easy_cleanup(handle(m_curl));
}

void FtpClient::fail(const QString& text)
{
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
    char errorBuffer[CURL_ERROR_SIZE] = {};
    m_lastReply.clear();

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
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, replyLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &m_lastReply);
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
    curl_slist* postquote = nullptr;
    for (const QByteArray& command : request.postquote)
        postquote = curl_slist_append(postquote, command.constData());
    if (postquote)
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, postquote);

    request.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &request.reply);
    curl_slist_free_all(postquote);
    // The handle must not keep pointers to this frame's buffers.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    return request.code == CURLE_OK;
}

QString FtpClient::urlFor(const QString& remoteFolder, const QString& fileName) const
{
    QByteArray url = "ftp://" + m_host.toUtf8() + '/';
    if (!remoteFolder.isEmpty())
        url += encodedPath(remoteFolder) + '/';
    url += QUrl::toPercentEncoding(fileName);
    return QString::fromLatin1(url);
}

QString FtpClient::describe(int curlCode, long replyCode, const QString& context) const
{
    QString text;
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        text = u"The FTP server %1 was not found."_s.arg(m_host);
        break;
    case CURLE_COULDNT_CONNECT:
        text = u"The FTP server %1 could not be reached."_s.arg(m_host);
        break;
    case CURLE_LOGIN_DENIED:
        text
            = u"The FTP server %1 did not accept the user name \"%2\" or its password."_s.arg(m_host, m_user);
        break;
    case CURLE_REMOTE_ACCESS_DENIED:
        text = u"The folder \"%1\" on the FTP server %2 cannot be opened."_s.arg(context, m_host);
        break;
    case CURLE_UPLOAD_FAILED:
        text = u"The FTP server %1 refused to store %2."_s.arg(m_host, context);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        text = u"The TLS certificate of the FTP server %1 could not be verified."_s.arg(m_host);
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        text = u"No secure connection to the FTP server %1 could be made."_s.arg(m_host);
        break;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        text = u"%1 could not be read."_s.arg(context);
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        text = u"The connection to the FTP server %1 broke off during the transfer of %2."_s.arg(
            m_host, context);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = u"The FTP server %1 stopped answering."_s.arg(m_host);
        break;
    case CURLE_QUOTE_ERROR:
        text = u"The FTP server %1 refused to rename the uploaded file to %2."_s.arg(m_host, context);
        break;
    default:
        text = u"The transfer with the FTP server %1 failed: %2."_s.arg(
            m_host, QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(curlCode))));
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

void FtpClient::Connect(
    const QString& host, const QString& user, const QString& password, int mode, const QString& errorFilePath)
{
    m_connected = false;
    m_lastError.clear();
    m_host = host;
    m_user = user;
    m_password = password;
    m_passive = mode != 0;
    m_errorTexts = loadErrorTexts(errorFilePath);
    if (!isPlainHost(host)) {
        fail(u"\"%1\" is not the name of an FTP server."_s.arg(host));
        return;
    }
    if (!m_curl) {
        fail(u"The FTP client could not be started."_s);
        return;
    }
    // Logging in without a transfer checks the account now, so a wrong password is
    // reported here and not as a failed upload.
    Request login;
    login.url = urlFor({}, {}).toLatin1();
    login.nobody = true;
    if (!perform(login)) {
        fail(describe(login.code, login.reply, {}));
        return;
    }
    m_connected = true;
}

void FtpClient::removeQuietly(const QString& remoteFolder, const QString& fileName)
{
    Request remove;
    remove.url = urlFor(remoteFolder, {}).toLatin1();
    remove.nobody = true;
    remove.postquote = {"*DELE " + fileName.toUtf8()};
    perform(remove);
}

void FtpClient::PutFile(const QString& localPath, const QString& remoteFolder)
{
    if (!m_connected) {
        // Connect has reported why; say it again for this call.
        fail(m_lastError.isEmpty() ? u"There is no connection to an FTP server."_s : m_lastError);
        return;
    }
    const QString name = QFileInfo(localPath).fileName();
    const QString shown = u"\"%1\""_s.arg(name);
    if (!isSafeCommandArgument(name) || remoteFolder.contains(u'\r') || remoteFolder.contains(u'\n')) {
        fail(u"The file name %1 cannot be sent to an FTP server."_s.arg(shown));
        return;
    }
    ReadFile file(localPath);
    if (!file.file) {
        fail(u"The file %1 could not be read."_s.arg(localPath));
        return;
    }
    const qint64 size = QFileInfo(localPath).size();
    const QString partName = name + u".part"_s;
    const QByteArray rnfr = "RNFR " + partName.toUtf8();
    const QByteArray rnto = "RNTO " + name.toUtf8();

    Request upload;
    upload.url = urlFor(remoteFolder, partName).toLatin1();
    upload.upload = file.file;
    upload.size = size;
    upload.postquote = {rnfr, rnto};
    if (perform(upload))
        return;

    if (upload.code != CURLE_QUOTE_ERROR) {
        const QString reason = describe(upload.code, upload.reply,
            upload.code == CURLE_REMOTE_ACCESS_DENIED ? (remoteFolder.isEmpty() ? u"/"_s : remoteFolder)
                                                      : shown);
        removeQuietly(remoteFolder, partName);
        fail(reason);
        return;
    }

    // The whole file is there under the temporary name. Some servers refuse to rename
    // over an existing file: remove the old one and rename again.
    Request rename;
    rename.url = urlFor(remoteFolder, {}).toLatin1();
    rename.nobody = true;
    rename.postquote = {"*DELE " + name.toUtf8(), rnfr, rnto};
    if (perform(rename))
        return;

    // The server allows no renames at all: store the file under its real name directly,
    // and take a broken copy away again.
    removeQuietly(remoteFolder, partName);
    std::rewind(file.file);
    Request direct;
    direct.url = urlFor(remoteFolder, name).toLatin1();
    direct.upload = file.file;
    direct.size = size;
    if (perform(direct))
        return;
    const QString reason = describe(direct.code, direct.reply, shown);
    removeQuietly(remoteFolder, name);
    fail(reason);
}

} // namespace vexa
