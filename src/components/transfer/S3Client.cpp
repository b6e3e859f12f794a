/*
 * Stores files in an S3 bucket over libcurl and makes time-limited download links for them.
 * shareViaS3 parses and checks the location, finds the secret, uploads the file and then signs a
 * link; deliverToS3 takes the same path and drops the link. The client's requests go through
 * S3Call::perform, where libcurl signs them, while links are signed by hand in presignedGetUrl.
 * UploadRun sends a file in one PUT or in parts from several threads, and either way the upload
 * counts only once a HEAD shows the size and ETag computed from the local file.
 */
#include "components/transfer/S3Client.h"

#include "components/transfer/CurlSupport.h"
#include "components/transfer/Netrc.h"
#include "components/transfer/Sha256.h"
#include "components/transfer/TransferLimits.h"
#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>

namespace vexa::transfer {

using namespace Qt::StringLiterals;

namespace {

// The text of a resource key, or the English one while no resource file is loaded.
QString message(const char* key, const QString& english)
{
    return resTextOr(QString::fromLatin1(key), english);
}

constexpr qint64 kHashBlock = 1 << 20;
// An answer's body is kept in memory only up to this size; writeBody drops the rest and lets the
// transfer go on.
constexpr qint64 kMaxAnswerBytes = 1 << 20;
constexpr qint64 kMaxCredentialFileBytes = 1 << 20;
// A file that would need more parts than this gets larger parts in inParts.
constexpr int kMaxParts = 10000;
constexpr qint64 kMaxPresignSeconds = 7 * 24 * 3600;
// Sent as x-amz-content-sha256 unless a request sets a digest of its own; the POST that opens a
// multipart upload relies on it with its empty body.
const QByteArray kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// MD5 and SHA-256 of a byte range of a file, read in blocks.
struct Digests {
    QByteArray md5;
    QByteArray sha256;
};

// Gives nothing when the seek or a read fails, when the file ends before length bytes, or when
// stop is set, so a digest of fewer bytes never comes back. The file is left positioned behind the
// range; a caller that then sends the same bytes must seek back first.
std::optional<Digests> digestRange(
    QFile& file, qint64 offset, qint64 length, const std::atomic<bool>* stop = nullptr)
{
    if (!file.seek(offset))
        return std::nullopt;
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    Sha256 sha;
    QByteArray block(static_cast<qsizetype>(std::min(length, kHashBlock)), Qt::Uninitialized);
    qint64 left = length;
    bool ok = true;
    while (left > 0 && ok) {
        // Looked at once per block, so the failure of one part ends the hashing of another within
        // 1 MiB of reading.
        if (stop && stop->load()) {
            ok = false;
            break;
        }
        const qint64 n = file.read(block.data(), std::min<qint64>(left, block.size()));
        if (n <= 0) {
            ok = false;
            break;
        }
        EVP_DigestUpdate(md5, block.constData(), static_cast<size_t>(n));
        sha.addData(block.constData(), n);
        left -= n;
    }
    Digests d;
    d.md5.resize(EVP_MAX_MD_SIZE);
    unsigned int md5Length = 0;
    EVP_DigestFinal_ex(md5, reinterpret_cast<unsigned char*>(d.md5.data()), &md5Length);
    EVP_MD_CTX_free(md5);
    d.md5.resize(static_cast<qsizetype>(md5Length));
    d.sha256 = sha.result();
    if (!ok)
        return std::nullopt;
    return d;
}

QByteArray md5Of(const QByteArray& data)
{
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()),
        reinterpret_cast<unsigned char*>(out.data()), &length, EVP_md5(), nullptr);
    out.resize(static_cast<qsizetype>(length));
    return out;
}

QByteArray sha256Of(const QByteArray& data)
{
    Sha256 sha;
    sha.addData(data.constData(), data.size());
    return sha.result();
}

// The result is raw bytes, not hex, because presignedGetUrl feeds it in again as the key of the
// next step.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
        reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
        reinterpret_cast<unsigned char*>(out.data()), &length);
    out.resize(static_cast<qsizetype>(length));
    return out;
}

// SigV4's encoding: everything but the unreserved characters, hex digits in upper case.
QByteArray uriEncode(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

// Segments are encoded one by one so that the slashes between them survive: "a b/c+d" becomes
// "a%20b/c%2Bd", where encoding the whole key would turn the slash into %2F.
QByteArray encodedKey(const QString& key)
{
    QByteArrayList segments;
    for (const QString& segment : key.split(u'/'))
        segments.append(uriEncode(segment));
    return segments.join('/');
}

// Decides where checkS3Location lets plain http through. It judges the text alone and resolves no
// name: "localhost" in any case, an IPv4 literal whose first octet is 127, or the IPv6 loopback
// literal. Any other name counts as remote.
bool isLoopback(const QString& host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

QString stripQuotes(QString etag)
{
    // HTTP carries an ETag in quotes, while the digests it is compared with are bare hex. The
    // length test keeps a lone quote from counting as both the opening and the closing one.
    etag = etag.trimmed();
    if (etag.size() >= 2 && etag.startsWith(u'"') && etag.endsWith(u'"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

// A service's text in one of our messages: one line, not too long.
QString plainText(const QString& text, qsizetype maxLength = 300)
{
    QString out;
    // Line breaks and other unprintable characters become blanks, and simplified() folds runs of
    // blanks into one. The dots come on top of maxLength, so the default of 300 gives at most 303
    // characters.
    for (const QChar c : text)
        out += c.isPrint() ? c : u' ';
    out = out.simplified();
    if (out.size() > maxLength)
        out = out.left(maxLength) + u"..."_s;
    return out;
}

QString amzDate(const QDateTime& time)
{
    // The Z is a quoted literal that claims UTC, so the time has to be converted before it is
    // formatted.
    return time.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
}

// --- credentials files -----------------------------------------------------------------

std::optional<QString> readCredentialFile(const QString& path, QString& problem)
{
    // A missing file leaves problem untouched. findS3Credentials tells a file that is not there
    // from one that cannot be read by whether problem was filled.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString why;
    const std::optional<QByteArray> bytes = limits::readWholeFile(path, why, kMaxCredentialFileBytes);
    if (!bytes) {
        problem = u"the file %1 %2"_s.arg(path, why);
        return std::nullopt;
    }
    return QString::fromUtf8(*bytes);
}

QString homePath(const QString& relative)
{
    return QDir::homePath() + u'/' + relative;
}

// --- one request -----------------------------------------------------------------------

struct Body {
    // Set for a body from disk, which is read from the file's current position; when null the
    // bytes come from memory. The file is borrowed and must stay open until perform() returns.
    QFile* file = nullptr;
    // Bytes still to send. This ends a part at its own boundary, where the file itself goes on
    // with the next part.
    qint64 left = 0;
    QByteArray memory;
    qsizetype memoryPos = 0;
    // Added to by all parts in flight and read by UploadRun::report; null for bodies that are not
    // progress, such as the completion XML.
    std::atomic<qint64>* sent = nullptr;
};

struct Answer {
    // Stays 0 when no answer arrived, by which describe() tells a time-out before the answer from
    // one in the middle of it.
    long status = 0;
    CURLcode curl = CURLE_OK;
    QString curlError;
    QByteArray body;
    QString etag;
    qint64 contentLength = -1;
    // False when the local file did not take the bytes, so download() can name the disk as the
    // cause although libcurl reports a failure too.
    bool written = true;
};

struct Sink {
    // writeBody asks the running transfer for its status through this handle, to choose between
    // file and memory.
    CURL* handle = nullptr;
    QFile* out = nullptr;
    Answer* answer = nullptr;
};

// libcurl's read callback. Returning 0 ends the body: for a file when left is used up, for memory
// when memoryPos reaches the end. A read error aborts instead, because 0 would look like an
// ordinary end. The bytes counted in sent have been handed to libcurl, not yet acknowledged by the
// service.
size_t readBody(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* body = static_cast<Body*>(userdata);
    const qint64 room = static_cast<qint64>(size * count);
    qint64 n = 0;
    if (body->file) {
        n = body->file->read(buffer, std::min(room, body->left));
        if (n < 0)
            return CURL_READFUNC_ABORT;
        body->left -= n;
    } else {
        n = std::min<qint64>(room, body->memory.size() - body->memoryPos);
        std::memcpy(buffer, body->memory.constData() + body->memoryPos, static_cast<size_t>(n));
        body->memoryPos += n;
    }
    if (body->sent)
        *body->sent += n;
    return static_cast<size_t>(n);
}

size_t writeBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* sink = static_cast<Sink*>(userdata);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx body goes to the file. The XML of a refusal goes to memory, where serviceError
    // reads it, and so does not end up as file content.
    if (sink->out && status >= 200 && status < 300) {
        if (sink->out->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
            // Returning less than n makes libcurl end the transfer with a write error.
            sink->answer->written = false;
            return 0;
        }
        return n;
    }
    // The full n is returned even when bytes are dropped, since a smaller count would fail the
    // transfer. With 1000 bytes of room and a block of 16384, 1000 are kept and 16384 reported.
    const qint64 room = kMaxAnswerBytes - sink->answer->body.size();
    sink->answer->body.append(data, static_cast<qsizetype>(std::min<qint64>(room, static_cast<qint64>(n))));
    return n;
}

size_t readHeader(char* data, size_t size, size_t count, void* userdata)
{
    auto* answer = static_cast<Answer*>(userdata);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    // A status line opens a new header block, for example the final answer after a 100 Continue,
    // so an ETag from the block before must not survive into it.
    if (line.startsWith("HTTP/")) {
        answer->etag.clear();
    } else if (line.size() > 5 && line.left(5).toLower() == "etag:") {
        answer->etag = stripQuotes(QString::fromLatin1(line.mid(5)));
    }
    return size * count;
}

// libcurl's progress callback; any result but 0 aborts the transfer. Through it the first failed
// part stops the others in the middle of their bodies.
int stopWhenAsked(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* stop = static_cast<const std::atomic<bool>*>(userdata);
    return stop && stop->load() ? 1 : 0;
}

struct Request {
    QByteArray method = "GET";
    QString key; // empty: the bucket itself
    QByteArray query; // sorted, encoded, valueless parameters written "name="
    QByteArray payloadSha256 = kEmptySha256;
    QList<QByteArray> headers;
    // Must be set for PUT and POST, where readBody uses it without a null test.
    Body* body = nullptr;
    // Announced to the service ahead of the body, so it must equal the number of bytes that body
    // will deliver.
    qint64 bodyLength = 0;
    QFile* out = nullptr;
    // Null for a request that must run to its end, such as the DELETE that abandons an upload.
    const std::atomic<bool>* stop = nullptr;
};

// The service's <Code> and <Message> of an error answer.
struct ServiceError {
    QString code;
    QString message;
};

ServiceError serviceError(const Answer& answer)
{
    ServiceError e;
    pugi::xml_document doc;
    if (!answer.body.isEmpty() && limits::loadXml(doc, answer.body)) {
        const pugi::xml_node error = doc.child("Error");
        e.code = plainText(QString::fromUtf8(error.child_value("Code")), 64);
        e.message = plainText(QString::fromUtf8(error.child_value("Message")));
    }
    // Serves answers without a readable error body, above all those to HEAD, which carry no body
    // at all. A 403 or 404 still gets a code this way.
    if (e.code.isEmpty()) {
        switch (answer.status) {
        case 403:
            e.code = u"AccessDenied"_s;
            break;
        case 404:
            e.code = u"NotFound"_s;
            break;
        default:
            break;
        }
    }
    return e;
}

} // namespace

// --- the location ----------------------------------------------------------------------

QString checkS3Location(const S3Location& location)
{
    // Returns an empty text when the location is usable, otherwise the first problem found. Later
    // code builds addresses and headers from these fields without testing them again. The endpoint
    // may hold only scheme, host and port, because targetOf uses just those three and a path or
    // query would silently be lost. A user name or password is cut out of the message.
    const QUrl url(location.endpoint, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment() || (url.path() != u""_s && url.path() != u"/"_s))
        return message("MSG_S3_BAD_ENDPOINT",
            u"the S3 endpoint \"%1\" is not an address of the form https://host[:port]"_s)
            .arg(plainText(url.toString(QUrl::RemoveUserInfo)));
    if (scheme != u"https"_s && !(scheme == u"http"_s && isLoopback(url.host())))
        return message("MSG_S3_ENDPOINT_NOT_HTTPS",
            u"the S3 endpoint \"%1\" must use https (http only on this computer's own loopback address)"_s)
            .arg(url.toString());
    // QUrl gives an IPv6 host without its brackets. They go back on so that the colon before the
    // port can be told from those inside the address.
    QString host = url.host().contains(u':') ? u"[%1]"_s.arg(url.host()) : url.host();
    if (url.port() > 0)
        host += u":%1"_s.arg(url.port());
    if (!isPlainHost(host))
        return message("MSG_S3_ENDPOINT_NOT_PLAIN", u"the S3 endpoint \"%1\" does not name a plain host"_s)
            .arg(url.toString());
    // One character, then 1 to 61, then one more make the 3 to 63. The pattern alone would let two
    // dots in a row through, hence the separate test.
    static const QRegularExpression bucket(u"^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"_s);
    if (!bucket.match(location.bucket).hasMatch() || location.bucket.contains(u".."_s))
        return message("MSG_S3_BAD_BUCKET",
            u"the bucket name \"%1\" is not a valid S3 bucket name (3 to 63 lower-case letters, digits, "
            u"dots and hyphens)"_s)
            .arg(plainText(location.bucket, 80));
    if (!location.prefix.isEmpty()) {
        // "a/b/" splits into "a", "b" and an empty last piece, and the loop stops before that
        // piece. An empty piece further in, as in "a//b/", is refused. The required trailing slash
        // is what lets keyFor simply append a name.
        const QStringList segments = location.prefix.split(u'/');
        bool ok = location.prefix.endsWith(u'/') && !location.prefix.startsWith(u'/');
        for (qsizetype i = 0; ok && i + 1 < segments.size(); ++i)
            ok = !segments[i].isEmpty() && segments[i] != u"."_s && segments[i] != u".."_s
                && isSafeCommandArgument(segments[i]) && !segments[i].contains(u'\\');
        if (!ok)
            return message("MSG_S3_BAD_PREFIX",
                u"the key prefix \"%1\" must be folder names each followed by \"/\", without \".\" or \"..\""_s)
                .arg(plainText(location.prefix, 200));
    }
    static const QRegularExpression region(u"^[a-z0-9-]{1,32}$"_s);
    if (!region.match(location.region).hasMatch())
        return message("MSG_S3_BAD_REGION",
            u"the region \"%1\" is not a region name (lower-case letters, digits and hyphens)"_s)
            .arg(plainText(location.region, 40));
    static const QRegularExpression accessKey(u"^[A-Za-z0-9]{1,128}$"_s);
    // An empty id passes here because it can still come from the credentials profile; the next
    // test demands at least one of the two.
    if (!location.accessKeyId.isEmpty() && !accessKey.match(location.accessKeyId).hasMatch())
        return message("MSG_S3_BAD_ACCESS_KEY",
            u"the access key id of the S3 location is not made of letters and digits"_s);
    if (location.accessKeyId.isEmpty() && location.profile.isEmpty())
        return message("MSG_S3_NO_ACCOUNT",
            u"the S3 location names neither an access key id nor a credentials profile"_s);
    if (!location.profile.isEmpty() && !isSafeCommandArgument(location.profile))
        return message(
            "MSG_S3_PROFILE_LINE_BREAK", u"the credentials profile of the S3 location holds a line break"_s);
    // A linkdays value that is not a number arrives here as 0 from parseS3Location and is refused
    // by the same message.
    if (location.linkExpiryDays < 1 || location.linkExpiryDays > 7)
        return message("MSG_S3_BAD_EXPIRY", u"the link expiry of the S3 location must be 1 to 7 days"_s);
    return {};
}

std::optional<S3Location> parseS3Location(const QString& locationXml, QString& problem)
{
    pugi::xml_document doc;
    const QByteArray bytes = locationXml.toUtf8();
    const limits::XmlLoad parsed = limits::loadXml(doc, bytes);
    const pugi::xml_node node = doc.first_child();
    // The element's name is compared in any case, its type attribute exactly.
    if (!parsed || QString::fromUtf8(node.name()).compare(u"location"_s, Qt::CaseInsensitive) != 0
        || QString::fromUtf8(node.attribute("type").value()) != u"s3"_s) {
        problem = message("MSG_S3_NOT_S3", u"the location is not an S3 location"_s);
        return std::nullopt;
    }
    auto field = [&](const char* name) { return QString::fromUtf8(node.child_value(name)).trimmed(); };
    S3Location location;
    location.endpoint = field("url");
    location.bucket = field("bucket");
    location.prefix = field("prefix");
    if (const QString region = field("region"); !region.isEmpty())
        location.region = region;
    // An absent value or "path" leaves pathStyle at its default. An unknown word is refused rather
    // than ignored, since the two styles address different hosts.
    const QString addressing = field("addressing");
    if (addressing == u"virtual-host"_s)
        location.pathStyle = false;
    else if (!addressing.isEmpty() && addressing != u"path"_s) {
        problem = message("MSG_S3_BAD_ADDRESSING",
            u"the addressing of the S3 location must be \"path\" or \"virtual-host\", not \"%1\""_s)
                      .arg(plainText(addressing, 40));
        return std::nullopt;
    }
    location.accessKeyId = field("accesskey");
    location.profile = field("profile");
    if (const QString days = field("linkdays"); !days.isEmpty()) {
        bool ok = false;
        location.linkExpiryDays = days.toInt(&ok);
        if (!ok)
            location.linkExpiryDays = 0;
    }
    problem = checkS3Location(location);
    if (!problem.isEmpty())
        return std::nullopt;
    return location;
}

std::optional<S3Credentials> findS3Credentials(const S3Location& location, QString& problem)
{
    // Two places are tried in turn: the netrc file, with the endpoint's host as machine and the
    // access key id as login, then the AWS shared credentials file. netrc is asked only when the
    // location names an access key id. A file that exists but cannot be read ends the search with
    // its problem, instead of passing for one without the entry.
    const QString host = QUrl(location.endpoint).host();
    QStringList looked;
    if (!location.accessKeyId.isEmpty()) {
        looked.append(netrcFile());
        QString why;
        if (const std::optional<QString> password = netrcPassword(host, location.accessKeyId, why))
            return S3Credentials{location.accessKeyId, *password};
        if (!why.isEmpty()) {
            problem = why;
            return std::nullopt;
        }
    }
    QString file = qEnvironmentVariable("AWS_SHARED_CREDENTIALS_FILE");
    if (file.isEmpty())
        file = homePath(u".aws/credentials"_s);
    looked.append(file);
    const QString profile = location.profile.isEmpty() ? u"default"_s : location.profile;
    QString why;
    if (const std::optional<QString> text = readCredentialFile(file, why)) {
        // Lines before the first section header belong to an empty section and so match no
        // profile. Where a name is repeated inside the section, the later value stands.
        QString section;
        S3Credentials found;
        for (const QString& raw : text->split(u'\n')) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
                continue;
            if (line.startsWith(u'[') && line.endsWith(u']')) {
                section = line.mid(1, line.size() - 2).trimmed();
                continue;
            }
            // Split at the first equals sign only, so a value may contain more of them.
            const qsizetype equals = line.indexOf(u'=');
            if (section != profile || equals < 0)
                continue;
            const QString name = line.left(equals).trimmed().toLower();
            const QString value = line.mid(equals + 1).trimmed();
            if (name == u"aws_access_key_id"_s)
                found.accessKeyId = value;
            else if (name == u"aws_secret_access_key"_s)
                found.secret = value;
        }
        // When the location names an access key id, the profile must hold the same one; the secret
        // of another key would give signatures that do not fit the id.
        if (!found.accessKeyId.isEmpty() && !found.secret.isEmpty()
            && (location.accessKeyId.isEmpty() || location.accessKeyId == found.accessKeyId)) {
            // An id taken from the file has to obey the same rules as one from the location, so it
            // is checked inside a copy of the location.
            S3Location check = location;
            check.accessKeyId = found.accessKeyId;
            if (QString bad = checkS3Location(check); !bad.isEmpty()) {
                problem = message("MSG_S3_BAD_PROFILE", u"the profile \"%1\" of %2: %3"_s)
                              .arg(profile, file, bad);
                return std::nullopt;
            }
            return found;
        }
    } else if (!why.isEmpty()) {
        problem = why;
        return std::nullopt;
    }
    problem = location.accessKeyId.isEmpty()
        ? message("MSG_S3_NO_PROFILE_SECRET",
            u"no access key id and secret for the profile \"%1\" were found in %2"_s)
              .arg(profile, file)
        : message("MSG_S3_NO_KEY_SECRET", u"no secret for the access key id %1 at %2 was found in %3"_s)
              .arg(location.accessKeyId, host, looked.join(u' ' + message("MSG_S3_OR", u"or"_s) + u' '));
    return std::nullopt;
}

// --- the client ------------------------------------------------------------------------

namespace {

struct Target {
    QByteArray url;
    // Already percent-encoded and the same path as in url. A link's signature is computed over it,
    // so the two must stay equal.
    QString canonicalPath;
    QString hostHeader;
};

// For bucket "b" and key "x/y.zip", path style keeps the endpoint's host and gives the path
// /b/x/y.zip; virtual-host style puts "b." before the host and gives /x/y.zip. With an empty key
// the paths are /b and /.
Target targetOf(const S3Location& location, const QString& key)
{
    const QUrl endpoint(location.endpoint);
    QString host = endpoint.host();
    if (host.contains(u':'))
        host = u"[%1]"_s.arg(host);
    if (!location.pathStyle)
        host = location.bucket + u'.' + host;
    if (endpoint.port() > 0)
        host += u":%1"_s.arg(endpoint.port());
    QString path = location.pathStyle ? u"/"_s + location.bucket : QString();
    if (!key.isEmpty() || !location.pathStyle)
        path += u'/' + QString::fromLatin1(encodedKey(key));
    Target t;
    t.hostHeader = host;
    t.canonicalPath = path;
    t.url = (endpoint.scheme().toLower() + u"://"_s + host + path).toUtf8();
    return t;
}

// Holds references to the client's location and credentials, so it must not outlive the S3Client
// it was made from.
struct S3Call {
    const S3Location& location;
    const S3Credentials& credentials;
    // Seconds added to this computer's clock for signing, since S3 refuses a request whose time is
    // too far from its own.
    qint64 clockOffset;

    // Runs one request to its end on the calling thread. Each call has its own handle and changes
    // no member, which is what lets the parts share one S3Call. It does not judge the outcome: a
    // 403 comes back with curl at CURLE_OK, so callers must test ok().
    Answer perform(const Request& request) const
    {
        initCurl();
        Answer answer;
        CURL* curl = curl_easy_init();
        if (!curl) {
            answer.curl = CURLE_OUT_OF_MEMORY;
            answer.curlError = message("MSG_S3_NO_CURL", u"libcurl could not start a transfer"_s);
            return answer;
        }
        const Target target = targetOf(location, request.key);
        QByteArray url = target.url;
        if (!request.query.isEmpty())
            url += '?' + request.query;
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // libcurl may otherwise use signals for time-outs, which does not go together with several
        // upload threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // No limit is set on the total time. A moving transfer ends only when it stays below
        // lowSpeedBytes per second for lowSpeedSeconds, so a large body may take as long as it
        // needs.
        const Limits l = limits();
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, l.connectSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, l.lowSpeedBytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, l.lowSpeedSeconds);
        // For the region "eu-west-1" this reads "aws:amz:eu-west-1:s3". libcurl then builds the
        // Authorization header itself, with the user name and password set below as key id and
        // secret.
        const QByteArray sigv4 = "aws:amz:" + location.region.toLatin1() + ":s3";
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.constData());
        const QByteArray user = credentials.accessKeyId.toUtf8();
        const QByteArray secret = credentials.secret.toUtf8();
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());

        curl_slist* headers = nullptr;
        QList<QByteArray> lines = request.headers;
        // libcurl signs with these two headers when they are given. The digest has to come from
        // here because the body reaches libcurl only through a callback, after the headers; the
        // date has to, because it carries the clock offset.
        lines.append("x-amz-content-sha256: " + request.payloadSha256);
        lines.append(
            "X-Amz-Date: " + amzDate(QDateTime::currentDateTimeUtc().addSecs(clockOffset)).toLatin1());
        for (const QByteArray& line : lines)
            headers = curl_slist_append(headers, line.constData());
        // libcurl keeps the pointer and does not copy the list, so it is freed only after the
        // transfer.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

        if (request.method == "PUT") {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            // With the length known, libcurl announces it instead of sending the body in chunks.
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(curl, CURLOPT_READDATA, request.body);
            curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
        } else if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // No POSTFIELDS are set, so libcurl takes the body from readBody; this tells it
            // beforehand how much will come.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(curl, CURLOPT_READDATA, request.body);
        } else if (request.method == "HEAD") {
            // With a mere custom method name, libcurl would wait for the body that the answer's
            // Content-Length announces.
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (request.method != "GET") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        }
        if (request.stop) {
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.stop);
            // Progress is off by default, and the callback would then not be called.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        }
        Sink sink{curl, request.out, &answer};
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

        answer.curl = curl_easy_perform(curl);
        // Asked for even after a failure, because a status that did arrive shows describe() that
        // the service was reached.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            answer.contentLength = static_cast<qint64>(length);
        if (answer.curl != CURLE_OK)
            answer.curlError = plainText(
                QString::fromUtf8(errorBuffer[0] != 0 ? errorBuffer : curl_easy_strerror(answer.curl)));
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return answer;
    }

    bool ok(const Answer& a) const { return a.curl == CURLE_OK && a.status >= 200 && a.status < 300; }

    // "The S3 storage ENDPOINT (bucket B) refused WHAT: CODE MESSAGE (HTTP STATUS)."
    QString describe(const Answer& a, const QString& what, QString* code = nullptr) const
    {
        // Three kinds of failure get their own sentence: no contact, a connection that broke, and
        // a refusal with the service's reason. code is written only for a refusal and otherwise
        // keeps its value.
        const QString where
            = message("MSG_S3_WHERE", u"%1 (bucket %2)"_s).arg(location.endpoint, location.bucket);
        // A time-out counts as unreached only while no status has arrived; after that it is a
        // broken connection.
        const bool unreached = a.curl == CURLE_COULDNT_CONNECT || a.curl == CURLE_COULDNT_RESOLVE_HOST
            || (a.curl == CURLE_OPERATION_TIMEDOUT && a.status == 0);
        if (unreached)
            return message("MSG_S3_UNREACHABLE", u"The S3 storage %1 could not be reached for %2: %3."_s)
                .arg(where, what, a.curlError);
        if (a.curl != CURLE_OK)
            return message("MSG_S3_BROKE", u"The connection to the S3 storage %1 broke during %2: %3."_s)
                .arg(where, what, a.curlError);
        const ServiceError e = serviceError(a);
        if (code)
            *code = e.code;
        QString reason = e.message.isEmpty() ? e.code : u"%1 %2"_s.arg(e.code, e.message);
        if (reason.isEmpty())
            reason = message("MSG_S3_NO_REASON", u"no reason given"_s);
        return message("MSG_S3_REFUSED", u"The S3 storage %1 refused %2: %3 (HTTP %4)."_s)
            .arg(where, what, reason)
            .arg(a.status);
    }
};

} // namespace

S3Client::S3Client(S3Location location, S3Credentials credentials)
    : S3Client(std::move(location), std::move(credentials), Options{})
{
}

S3Client::S3Client(S3Location location, S3Credentials credentials, Options options)
    : m_location(std::move(location))
    , m_credentials(std::move(credentials))
    , m_options(options)
{
}

S3Client::~S3Client() = default;

QString S3Client::keyFor(const QString& name) const
{
    // A checked prefix is empty or ends in a slash, so plain joining is enough: "a/b/" and "c.zip"
    // give "a/b/c.zip".
    return m_location.prefix + name;
}

// The status in the result is 0 when no answer came. The size is the announced Content-Length, -1
// when there is none. error may be null and is written only on failure.
S3Head S3Client::head(const QString& key, QString* error)
{
    const S3Call call{m_location, m_credentials, m_options.clockOffsetSeconds};
    Request request;
    request.method = "HEAD";
    request.key = key;
    const Answer answer = call.perform(request);
    S3Head h;
    h.status = answer.curl == CURLE_OK ? static_cast<int>(answer.status) : 0;
    if (call.ok(answer)) {
        h.size = answer.contentLength;
        h.etag = answer.etag;
    } else if (error) {
        *error = call.describe(answer, message("MSG_S3_WHAT_CHECK", u"the check of %1"_s).arg(key));
    }
    return h;
}

bool S3Client::download(const QString& key, const QString& localPath, QString& error)
{
    const S3Call call{m_location, m_credentials, m_options.clockOffsetSeconds};
    // The local file is emptied before the request goes out and removed when the download fails,
    // so localPath must not name a file the caller still needs.
    QFile out(localPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error
            = message("MSG_S3_CANNOT_WRITE", u"%1 cannot be written: %2"_s).arg(localPath, out.errorString());
        return false;
    }
    Request request;
    request.key = key;
    request.out = &out;
    const Answer answer = call.perform(request);
    out.close();
    if (!call.ok(answer) || !answer.written) {
        // A failed local write also ends the libcurl transfer, so written decides first; otherwise
        // the text would speak of a broken connection.
        error = answer.written
            ? call.describe(answer, message("MSG_S3_WHAT_DOWNLOAD", u"the download of %1"_s).arg(key))
            : message("MSG_S3_NOT_WRITTEN_WHOLE", u"%1 could not be written whole"_s).arg(localPath);
        out.remove();
        return false;
    }
    return true;
}

bool S3Client::deleteObject(const QString& key, QString& error)
{
    const S3Call call{m_location, m_credentials, m_options.clockOffsetSeconds};
    Request request;
    request.method = "DELETE";
    request.key = key;
    const Answer answer = call.perform(request);
    if (!call.ok(answer)) {
        error = call.describe(answer, message("MSG_S3_WHAT_REMOVAL", u"the removal of %1"_s).arg(key));
        return false;
    }
    return true;
}

std::optional<QStringList> S3Client::listMultipartUploads(QString& error)
{
    const S3Call call{m_location, m_credentials, m_options.clockOffsetSeconds};
    Request request;
    // The parameters stand in sorted order, prefix before uploads, as the signature needs them.
    request.query = m_location.prefix.isEmpty() ? QByteArray("uploads=")
                                                : "prefix=" + uriEncode(m_location.prefix) + "&uploads=";
    const Answer answer = call.perform(request);
    pugi::xml_document doc;
    if (!call.ok(answer) || !limits::loadXml(doc, answer.body)) {
        error = call.describe(answer, message("MSG_S3_WHAT_LIST", u"the list of unfinished uploads"_s));
        return std::nullopt;
    }
    // S3 lists one entry per open upload, so a key with two unfinished uploads appears twice.
    QStringList keys;
    for (const pugi::xml_node& upload : doc.child("ListMultipartUploadsResult").children("Upload"))
        keys.append(QString::fromUtf8(upload.child_value("Key")));
    return keys;
}

QString S3Client::presignedGetUrl(const QString& key) const
{
    return presignedGetUrl(
        key, qint64(m_location.linkExpiryDays) * 24 * 3600, QDateTime::currentDateTimeUtc());
}

QString S3Client::presignedGetUrl(const QString& key, qint64 expirySeconds, const QDateTime& now) const
{
    // Sends nothing: the link follows from the location, the credentials and the time alone. The
    // signature travels in the query, so whoever opens the link needs no credentials.
    const Target target = targetOf(m_location, key);
    const QDateTime signedAt = now.toUTC().addSecs(m_options.clockOffsetSeconds);
    const QString time = amzDate(signedAt);
    // The first eight characters, yyyyMMdd. The scope and the first signing key must both use this
    // same day.
    const QString date = time.left(8);
    const QString scope = u"%1/%2/s3/aws4_request"_s.arg(date, m_location.region);
    // Ten days, 864000 seconds, would be signed as 604800; zero or less becomes one second.
    const qint64 expires = std::clamp<qint64>(expirySeconds, 1, kMaxPresignSeconds);
    // The parameters are already in alphabetical order, as the canonical request demands, and this
    // same text goes into the link, so signed and sent query cannot differ. The slashes of the
    // scope are encoded as %2F.
    const QByteArray query = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
        + uriEncode(m_credentials.accessKeyId + u'/' + scope) + "&X-Amz-Date=" + time.toLatin1()
        + "&X-Amz-Expires=" + QByteArray::number(expires) + "&X-Amz-SignedHeaders=host";
    // Method, path, query, the one signed header, an empty line that closes the headers, the names
    // of the signed headers, and the payload mark. The order and the line breaks are part of what
    // is signed; one break more or less gives another signature.
    const QByteArray canonical = "GET\n" + target.canonicalPath.toUtf8() + '\n' + query
        + "\nhost:" + target.hostHeader.toUtf8() + "\n\nhost\nUNSIGNED-PAYLOAD";
    const QByteArray toSign = "AWS4-HMAC-SHA256\n" + time.toLatin1() + '\n' + scope.toLatin1() + '\n'
        + sha256Of(canonical).toHex();
    // Each HMAC is the key of the next, over day, region, service and a closing constant, so the
    // last key is bound to all of them. The order of the four steps is fixed by SigV4.
    QByteArray signingKey = hmacSha256("AWS4" + m_credentials.secret.toUtf8(), date.toLatin1());
    signingKey = hmacSha256(signingKey, m_location.region.toLatin1());
    signingKey = hmacSha256(signingKey, "s3");
    signingKey = hmacSha256(signingKey, "aws4_request");
    const QByteArray signature = hmacSha256(signingKey, toSign).toHex();
    // The signature is added last, as it cannot be part of the text it signs.
    return QString::fromUtf8(target.url + '?' + query + "&X-Amz-Signature=" + signature);
}

namespace {

// The work of one upload: its key, its file, and how its result comes together.
struct UploadRun {
    // The references point into the frame of S3Client::upload, so a run must not live longer than
    // that call.
    S3Client& client;
    const S3Call& call;
    const QString& localPath;
    QFile& file;
    S3UploadResult& result;
    const TransferProgress& onProgress;
    // Atomic because worker threads add to it in readBody while the calling thread reads it.
    std::atomic<qint64> sent{0};

    // Runs on the thread that called upload(), never on a worker, so onProgress need not be
    // thread-safe.
    void report()
    {
        if (onProgress)
            onProgress(std::min(sent.load(), result.size), result.size);
    }

    S3UploadResult& fail(const QString& text, const QString& code = {})
    {
        result.ok = false;
        result.error = text;
        result.code = code;
        return result;
    }

    // HEAD must show the size and ETag sent. acknowledged: the service answered that it
    // stored the object, so what stands under the key is ours and goes when it is wrong;
    // otherwise it may be an older object, which stays.
    std::optional<QString> confirm(const QString& expectedEtag, bool acknowledged)
    {
        // Nothing returned means confirmed; a text is the reason why not. Callers must not read
        // the optional the other way round.
        QString why;
        const S3Head h = client.head(result.key, &why);
        const bool there = h.status >= 200 && h.status < 300;
        if (there && h.size == result.size && h.etag.compare(expectedEtag, Qt::CaseInsensitive) == 0) {
            result.etag = h.etag;
            return std::nullopt;
        }
        // Whether the removal worked is not reported, since the mismatch is what the caller has to
        // learn.
        if (acknowledged) {
            QString ignored;
            client.deleteObject(result.key, ignored);
        }
        if (!there)
            return why;
        const S3Location& l = client.location();
        return message("MSG_S3_HOLDS_OTHER",
            u"The S3 storage %1 (bucket %2) holds %3 bytes with the ETag \"%4\" under %5, not the %6 bytes "
            u"with the ETag \"%7\" that were sent%8."_s)
            .arg(l.endpoint, l.bucket)
            .arg(h.size)
            .arg(plainText(h.etag, 80), result.key)
            .arg(result.size)
            .arg(expectedEtag,
                acknowledged ? message("MSG_S3_OBJECT_REMOVED", u"; the object was removed"_s) : QString());
    }

    S3UploadResult& whole()
    {
        // The file is read twice: first for the digests, which go out in the headers ahead of the
        // body, then for the body itself. The seek back to 0 between the two is what makes the PUT
        // send the bytes from the start.
        const std::optional<Digests> d = digestRange(file, 0, result.size);
        if (!d || !file.seek(0))
            return fail(message("MSG_S3_NOT_READ_WHOLE", u"%1 could not be read whole"_s).arg(localPath));
        Body body;
        body.file = &file;
        body.left = result.size;
        body.sent = &sent;
        Request request;
        request.method = "PUT";
        request.key = result.key;
        request.payloadSha256 = d->sha256.toHex();
        // With the MD5 and the SHA-256 announced, the service can refuse a body that changed on
        // the way or between the two readings.
        request.headers.append("Content-MD5: " + d->md5.toBase64());
        request.body = &body;
        request.bodyLength = result.size;
        const Answer answer = call.perform(request);
        report();
        const bool answered = answer.curl == CURLE_OK;
        QString code;
        // Described before the HEAD, because this first error is what the caller gets when no
        // answer came and confirm() fails as well.
        const QString refusal = call.describe(
            answer, message("MSG_S3_WHAT_UPLOAD", u"the upload of %1"_s).arg(result.key), &code);
        if (answered && !call.ok(answer))
            return fail(refusal, code);
        // Without an answer the object may still have been stored whole: HEAD tells.
        if (const std::optional<QString> wrong = confirm(hex(d->md5), answered))
            return fail(answered ? *wrong : refusal, code);
        result.sha256 = d->sha256;
        result.verified
            = u"HEAD: %1 bytes, ETag %2 = MD5 of the file; SHA-256 checked by the service"_s.arg(result.size)
                  .arg(result.etag);
        result.ok = true;
        return result;
    }

    S3UploadResult& inParts(const S3Client::Options& options)
    {
        // Runs in a fixed order: a POST obtains the upload id, worker threads PUT the parts under
        // it, a second POST joins them, and a HEAD confirms the object. Once the id exists, a
        // failure must leave through abandon(), or the parts already stored would stay at the
        // service.
        const qint64 size = result.size;
        // S3 accepts a part below 5 MiB only as the last one, so a smaller option is raised.
        qint64 partSize = std::max<qint64>(options.partSize, 5 << 20);
        // The size is divided by the highest part count and rounded up to whole MiB. For 100 GiB,
        // 5 MiB parts would number 20480; a ten-thousandth is about 10.24 MiB, which becomes 11
        // MiB and gives 9310 parts.
        if ((size + partSize - 1) / partSize > kMaxParts)
            partSize = (((size + kMaxParts - 1) / kMaxParts) + (1 << 20) - 1) / (1 << 20) * (1 << 20);
        const int parts = static_cast<int>((size + partSize - 1) / partSize);

        Request create;
        create.method = "POST";
        create.key = result.key;
        create.query = "uploads=";
        // The POST sends no bytes, but readBody still needs a Body to look at.
        Body empty;
        create.body = &empty;
        const Answer created = call.perform(create);
        pugi::xml_document createdDoc;
        QString uploadId;
        if (call.ok(created) && limits::loadXml(createdDoc, created.body))
            uploadId = QString::fromUtf8(
                createdDoc.child("InitiateMultipartUploadResult").child_value("UploadId"));
        if (uploadId.isEmpty()) {
            QString code;
            const QString text = call.describe(
                created, message("MSG_S3_WHAT_UPLOAD", u"the upload of %1"_s).arg(result.key), &code);
            return fail(text, code);
        }
        const QByteArray idParameter = "uploadId=" + uriEncode(uploadId);
        // The DELETE carries no stop flag, since the flag that ended the workers would cancel it
        // too. Its answer is not looked at; the caller gets the error that led here.
        const auto abandon = [&](const QString& text, const QString& code) -> S3UploadResult& {
            Request request;
            request.method = "DELETE";
            request.key = result.key;
            request.query = idParameter;
            call.perform(request);
            return fail(text + u' ' + message("MSG_S3_ABANDONED", u"The upload was abandoned."_s), code);
        };

        // One slot per part, written only by the worker that took the index and read after the
        // join, so it needs no lock.
        std::vector<QByteArray> partMd5(static_cast<size_t>(parts));
        std::atomic<int> next{0};
        std::atomic<bool> stop{false};
        // Guarded by the mutex, as are firstError and firstCode while workers run.
        int running = 0;
        std::mutex mutex;
        std::condition_variable changed;
        QString firstError;
        QString firstCode;
        // Keeps the first failure and drops later ones. The text must not be empty, because after
        // the join an empty firstError means that no part failed.
        const auto failPart = [&](const QString& text, const QString& code) {
            std::lock_guard lock(mutex);
            if (firstError.isEmpty()) {
                firstError = text;
                firstCode = code;
            }
            stop = true;
        };
        const S3Location& l = client.location();
        // own is the worker's private QFile, because parts sent side by side each need their own
        // file position. True means the part is stored with the right ETag; false ends the worker
        // that called.
        const auto sendPart = [&](QFile& own, int index) {
            const qint64 offset = qint64(index) * partSize;
            // The last part takes what is left: of 12 MiB in 5 MiB parts, index 2 starts at 10 MiB
            // and has 2 MiB.
            const qint64 length = std::min(partSize, size - offset);
            const std::optional<Digests> d = digestRange(own, offset, length, &stop);
            if (!d || !own.seek(offset)) {
                // digestRange also gives up when stop is set; that is no read error and must not
                // be reported as one.
                if (!stop)
                    failPart(
                        message("MSG_S3_NOT_READ_WHOLE", u"%1 could not be read whole"_s).arg(localPath), {});
                return false;
            }
            Body body;
            body.file = &own;
            body.left = length;
            body.sent = &sent;
            Request request;
            request.method = "PUT";
            request.key = result.key;
            // S3 counts parts from 1, the index from 0.
            request.query = "partNumber=" + QByteArray::number(index + 1) + '&' + idParameter;
            request.payloadSha256 = d->sha256.toHex();
            request.headers.append("Content-MD5: " + d->md5.toBase64());
            request.body = &body;
            request.bodyLength = length;
            request.stop = &stop;
            const Answer answer = call.perform(request);
            // Once stop is set, this request may have failed only because it was cancelled, so its
            // outcome is not described.
            if (stop)
                return false;
            if (!call.ok(answer)) {
                QString code;
                const QString text = call.describe(answer,
                    message("MSG_S3_WHAT_PART", u"part %1 of %2 of %3"_s)
                        .arg(index + 1)
                        .arg(parts)
                        .arg(result.key),
                    &code);
                failPart(text, code);
                return false;
            }
            if (answer.etag.compare(hex(d->md5), Qt::CaseInsensitive) != 0) {
                failPart(
                    message("MSG_S3_PART_ETAG",
                        u"The S3 storage %1 (bucket %2) stored part %3 of %4 with the ETag \"%5\", not the "
                        u"MD5 %6 of what was sent."_s)
                        .arg(l.endpoint, l.bucket)
                        .arg(index + 1)
                        .arg(result.key, plainText(answer.etag, 80), hex(d->md5)),
                    {});
                return false;
            }
            partMd5[static_cast<size_t>(index)] = d->md5;
            return true;
        };
        // Takes indexes from the shared counter until none is left, so a worker that finishes
        // early simply takes the next part. If the file does not open, failPart sets stop and the
        // loop is not entered. Each way out reaches the decrement of running, without which the
        // waiting loop below would never end.
        const auto worker = [&] {
            QFile own(localPath);
            if (!own.open(QIODevice::ReadOnly))
                failPart(message("MSG_S3_CANNOT_READ", u"%1 cannot be read: %2"_s)
                             .arg(localPath, own.errorString()),
                    {});
            while (!stop) {
                const int index = next++;
                if (index >= parts || !sendPart(own, index))
                    break;
            }
            std::lock_guard lock(mutex);
            --running;
            changed.notify_all();
        };

        const int threads = std::clamp(options.partsInFlight, 1, parts);
        // Set to the full count before the first thread starts; counted up thread by thread, it
        // could already be back at 0 while others were still to come.
        running = threads;
        std::vector<std::thread> pool;
        pool.reserve(static_cast<size_t>(threads));
        for (int i = 0; i < threads; ++i)
            pool.emplace_back(worker);
        // The whole file's SHA-256 is taken here while the parts go out; the service checks
        // each part's own.
        Sha256 wholeSha;
        QByteArray block(static_cast<qsizetype>(kHashBlock), Qt::Uninitialized);
        // This loop reads through the file that upload() opened, still at its start; the workers
        // never touch it.
        qint64 left = size;
        while (left > 0 && !stop) {
            const qint64 n = file.read(block.data(), std::min<qint64>(left, block.size()));
            if (n <= 0) {
                failPart(
                    message("MSG_S3_NOT_READ_WHOLE", u"%1 could not be read whole"_s).arg(localPath), {});
                break;
            }
            wholeSha.addData(block.constData(), n);
            left -= n;
            report();
        }
        {
            std::unique_lock lock(mutex);
            while (running > 0) {
                // Wakes after 100 ms at the latest so that progress keeps moving. The lock is
                // released around report() so that a slow callback does not hold up workers that
                // are finishing.
                changed.wait_for(lock, std::chrono::milliseconds(100));
                lock.unlock();
                report();
                lock.lock();
            }
        }
        // The join comes before firstError and partMd5 are read without the lock, and before any
        // return, since destroying a thread that was not joined ends the program.
        for (std::thread& t : pool)
            t.join();
        if (!firstError.isEmpty())
            return abandon(firstError, firstCode);

        QByteArray completeXml = "<CompleteMultipartUpload>";
        QByteArray concatenated;
        // S3 wants the parts in ascending number, which index order gives whatever order they
        // finished in.
        for (int i = 0; i < parts; ++i) {
            const QByteArray& md5 = partMd5[static_cast<size_t>(i)];
            completeXml += "<Part><PartNumber>" + QByteArray::number(i + 1) + "</PartNumber><ETag>\""
                + md5.toHex() + "\"</ETag></Part>";
            concatenated += md5;
        }
        completeXml += "</CompleteMultipartUpload>";
        // S3 builds the ETag of a joined object from the MD5 over the raw MD5s of its parts and
        // their count: three parts give 48 bytes to digest and a value that ends in "-3".
        const QString expectedEtag = hex(md5Of(concatenated)) + u"-%1"_s.arg(parts);
        Body completeBody;
        completeBody.memory = completeXml;
        Request complete;
        complete.method = "POST";
        complete.key = result.key;
        complete.query = idParameter;
        complete.headers.append("Content-Type: application/xml");
        // Taken over the same bytes that completeBody sends, so the XML must not change after this
        // point.
        complete.payloadSha256 = sha256Of(completeXml).toHex();
        complete.body = &completeBody;
        complete.bodyLength = completeXml.size();
        const Answer completed = call.perform(complete);
        const bool answered = completed.curl == CURLE_OK;
        QString code;
        QString refusal = call.describe(
            completed, message("MSG_S3_WHAT_COMPLETION", u"the completion of %1"_s).arg(result.key), &code);
        // A 200 may still carry an <Error> when the service failed while it joined the parts.
        pugi::xml_document completedDoc;
        if (call.ok(completed) && limits::loadXml(completedDoc, completed.body)
            && completedDoc.child("Error")) {
            const ServiceError e = serviceError(completed);
            code = e.code;
            refusal = message("MSG_S3_COMPLETION_REFUSED",
                u"The S3 storage %1 (bucket %2) refused the completion of %3: %4 %5."_s)
                          .arg(l.endpoint, l.bucket, result.key, e.code, e.message);
            return abandon(refusal, code);
        }
        if (answered && !call.ok(completed))
            return abandon(refusal, code);
        // Without an answer the parts may have been joined all the same: HEAD tells.
        if (const std::optional<QString> wrong = confirm(expectedEtag, answered))
            return abandon(answered ? *wrong : refusal, code);
        result.parts = parts;
        // The digest covers the whole file here: the reading loop ends early only when stop is
        // set, and failPart sets it together with firstError, which has already led to abandon().
        result.sha256 = wholeSha.result();
        result.verified = u"HEAD: %1 bytes, ETag %2 = MD5 of the %3 parts' MD5s; each part's MD5 and SHA-256 "
                          u"checked by the service"_s.arg(size)
                              .arg(result.etag)
                              .arg(parts);
        result.ok = true;
        return result;
    }
};

} // namespace

S3UploadResult S3Client::upload(
    const QString& localPath, const QString& name, const TransferProgress& onProgress)
{
    S3UploadResult result;
    result.key = keyFor(name);
    // The name must be a single path segment, so the object lands directly under the prefix. It is
    // tested before anything is opened or sent.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == u"."_s || name == u".."_s
        || !isSafeCommandArgument(name)) {
        result.error = message("MSG_S3_BAD_OBJECT_NAME", u"\"%1\" cannot be the name of an object"_s)
                           .arg(plainText(name, 200));
        return result;
    }
    // An S3Client can be built from a location that did not come through parseS3Location, so the
    // check is made here too.
    if (QString bad = checkS3Location(m_location); !bad.isEmpty()) {
        result.error = bad;
        return result;
    }
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error
            = message("MSG_S3_CANNOT_READ", u"%1 cannot be read: %2"_s).arg(localPath, file.errorString());
        return result;
    }
    // Taken once; the layout of the parts, the progress and the final HEAD are all measured
    // against this number.
    result.size = file.size();
    const S3Call call{m_location, m_credentials, m_options.clockOffsetSeconds};
    UploadRun run{*this, call, localPath, file, result, onProgress};
    // A file of exactly singlePutLimit bytes still goes in one PUT.
    return result.size <= m_options.singlePutLimit ? run.whole() : run.inParts(m_options);
}

// --- deliveries ------------------------------------------------------------------------

namespace {

struct Prepared {
    // Empty when the location or its credentials could not be used, so callers need to test only
    // this; delivery.error then holds the reason.
    std::optional<S3Location> location;
    S3Credentials credentials;
};

Prepared prepare(const QString& locationXml, S3Delivery& delivery)
{
    Prepared p;
    QString problem;
    p.location = parseS3Location(locationXml, problem);
    if (!p.location) {
        delivery.error
            = message("MSG_S3_LOCATION_UNUSABLE", u"The S3 location cannot be used: %1."_s).arg(problem);
        return p;
    }
    std::optional<S3Credentials> credentials = findS3Credentials(*p.location, problem);
    if (!credentials) {
        delivery.error = message(
            "MSG_S3_LOCATION_BUCKET_UNUSABLE", u"The S3 location %1 (bucket %2) cannot be used: %3."_s)
                             .arg(p.location->endpoint, p.location->bucket, problem);
        // Reset so that a location without credentials does not look usable to the caller.
        p.location.reset();
        return p;
    }
    p.credentials = std::move(*credentials);
    return p;
}

} // namespace

S3Delivery deliverToS3(const QString& locationXml, const QString& archivePath, const QString& name,
    const TransferProgress& onProgress, const S3Client::Options& options)
{
    // The link that is signed along the way costs no request and is dropped here.
    return shareViaS3(locationXml, archivePath, name, onProgress, options).delivery;
}

S3Link shareViaS3(const QString& locationXml, const QString& archivePath, const QString& name,
    const TransferProgress& onProgress, const S3Client::Options& options)
{
    S3Link link;
    S3Delivery& delivery = link.delivery;
    Prepared p = prepare(locationXml, delivery);
    if (!p.location)
        return link;
    S3Client client(*p.location, std::move(p.credentials), options);
    // Filled in before the upload, so a failed delivery still says where it was meant to go.
    delivery.target
        = u"s3://%1/%2 at %3"_s.arg(p.location->bucket, client.keyFor(name), p.location->endpoint);
    delivery.upload = client.upload(archivePath, name, onProgress);
    delivery.ok = delivery.upload.ok;
    delivery.error = delivery.upload.error;
    if (!delivery.ok)
        return link;
    // Signed after the upload, so the whole expiry is left for the recipient.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One moment serves both the signature and the stated expiry, so the two cannot differ by the
    // time spent in between. A checked location gives 86400 to 604800 seconds, which
    // presignedGetUrl does not shorten.
    const qint64 seconds = qint64(p.location->linkExpiryDays) * 24 * 3600;
    link.url = client.presignedGetUrl(delivery.upload.key, seconds, now);
    link.expires = now.addSecs(seconds);
    return link;
}

// --- the link mail ---------------------------------------------------------------------

QString s3LinkMailText(const S3LinkMail& mail)
{
    const QString expires = mail.expires.toUTC().toString(u"yyyy-MM-dd HH:mm 'UTC'"_s);
    QStringList lines;
    // The empty lines put the link on a line of its own, apart from the translated text around it.
    lines << resText(u"DLG_LINK_INTRO"_s).arg(mail.packageName) << QString() << mail.link << QString()
          << resText(u"DLG_LINK_SIZE"_s).arg(mail.size) << resText(u"DLG_LINK_SHA256"_s).arg(hex(mail.sha256))
          << resText(u"DLG_LINK_EXPIRES"_s).arg(expires);
    return lines.join(u"\r\n"_s);
}

} // namespace vexa::transfer
