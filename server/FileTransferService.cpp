#include "FileTransferService.h"

#include "AppServer.h"
#include "AppendOnly.h"
#include "FileDigest.h"
#include "RouteSupport.h"
#include "ServerPaths.h"
#include "TrellisService.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

// Uploads that may gather their pieces at once: a crowd of uploads writes what arrives as
// it arrives rather than hold a gather buffer each.
constexpr int kGatheringUploads = 16;
std::atomic<int> gatheringUploads{0};

// An upload's file under a hidden name beside the target, ".<name>.<random>.vexa-part",
// renamed over the target when complete and removed otherwise, so a cut upload never
// shows under the target's name. The blocks the socket delivers (up to the connection's
// buffer) are gathered into writes of kBlock while few uploads run, so a single upload
// costs few system calls; under a crowd each block is written as it comes, so memory does
// not grow with the number of uploads. The data is not forced to disk before the rename:
// that would cap every upload at the disk's sync speed, and the client learns of a lost
// upload when it fetches the file.
class PartFile {
public:
    static constexpr size_t kBlock = 256u << 10;

    explicit PartFile(fs::path target)
        : m_target(std::move(target))
    {
        for (int attempt = 0; attempt < 8 && m_fd < 0; ++attempt) {
            m_part = partFileName(m_target);
            m_fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            m_error = m_fd < 0 ? errno : 0;
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
    }
    ~PartFile()
    {
        release();
        if (m_fd >= 0) {
            ::close(m_fd);
            std::error_code ec;
            fs::remove(m_part, ec);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The errno of what failed: the open, a write or the commit.
    int error() const { return m_error; }

    bool write(const char* data, size_t length)
    {
        m_digest.update(data, length);
        while (length > 0) {
            if (m_gathered.empty() && (length >= kBlock || !gather()))
                return writeAll(data, length);
            const size_t take = std::min(length, kBlock - m_gathered.size());
            m_gathered.insert(m_gathered.end(), data, data + take);
            data += take;
            length -= take;
            if (m_gathered.size() == kBlock && !flush())
                return false;
        }
        return true;
    }

    // The digest of every byte written; call once, after the last write.
    Sha256 digest() { return m_digest.finish(); }

    bool commit()
    {
        bool written = flush();
        if (::close(m_fd) != 0 && written) {
            m_error = errno;
            written = false;
        }
        release();
        m_fd = -1;
        std::error_code ec;
        if (written)
            fs::rename(m_part, m_target, ec);
        if (ec)
            m_error = ec.value();
        if (!written || ec) {
            fs::remove(m_part, ec);
            return false;
        }
        return true;
    }

private:
    // Takes one of the gathering places, if one is free, for the rest of the upload.
    bool gather()
    {
        if (!m_gathering) {
            if (gatheringUploads.fetch_add(1) >= kGatheringUploads) {
                gatheringUploads.fetch_sub(1);
                return false;
            }
            m_gathering = true;
            m_gathered.reserve(kBlock);
        }
        return true;
    }
    void release()
    {
        if (std::exchange(m_gathering, false)) {
            m_gathered = {};
            gatheringUploads.fetch_sub(1);
        }
    }
    bool flush()
    {
        const bool ok = writeAll(m_gathered.data(), m_gathered.size());
        m_gathered.clear();
        return ok;
    }
    bool writeAll(const char* data, size_t length)
    {
        while (length > 0) {
            const ssize_t n = ::write(m_fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    fs::path m_target;
    int m_error = 0;
    fs::path m_part;
    IncrementalSha256 m_digest;
    int m_fd = -1;
    std::vector<char> m_gathered;
    bool m_gathering = false;
};

const char* const kNotYours = "The path belongs to no folder of yours.";

// Answers up to this size are sent from memory.
constexpr uint64_t kSmallAnswer = 64u << 10;
// Files up to this size are hashed on the event thread when their digest is not known.
constexpr uintmax_t kQuickDigestBytes = 256u << 10;

// An open descriptor, closed unless released.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Who may reach a path: a user of the server (a bearer token) the export folders that are
// theirs, "exports/<folder>/...", where writing into a folder nobody owns makes it theirs;
// a Trellis member (HTTP Basic with the member's name and password) uploads into the
// member's own export folder only. Decided on the path with its links resolved: a link
// that leads out of the folder it sits in reaches nothing. isFile: the path is a file.
enum class Access { Read, Write };

void authorize(AppServer& server, const Request& req, const ServerPath& path, Access access, bool isFile)
{
    const std::string header = req.header("Authorization");
    if (bearerToken(header)) {
        const std::optional<std::string> user = tokenUser(server, req);
        if (!user)
            throw HttpError(401, kNotAuthenticated);
        if (path.namedFolder() != path.folder())
            throw HttpError(403, kNotYours);
        const std::string folder = path.folder();
        if (access == Access::Write) {
            if (folder.empty() || !server.owners().claim(folder, *user))
                throw HttpError(403, kNotYours);
            return;
        }
        // Another user's folder is closed whatever it holds. Elsewhere, what is no file
        // answers "no file" as before; a file there belongs to nobody and stays closed.
        const std::optional<std::string> owner
            = folder.empty() ? std::nullopt : server.owners().ownerOf(folder);
        if (owner ? !sameUser(*owner, *user) : isFile)
            throw HttpError(403, kNotYours);
        return;
    }
    if (const auto credentials = basicCredentials(header)) {
        const std::optional<std::string> folder
            = trellisUploadFolder(server, credentials->first, credentials->second, req.peer);
        if (!folder)
            throw HttpError(401, "The Trellis member name or the password is wrong.");
        // The member's folder itself is no link, and the target stays inside it.
        const ServerPath own = server.transfer().resolve(*folder);
        const auto [o, t] = std::mismatch(
            own.resolved.begin(), own.resolved.end(), path.resolved.begin(), path.resolved.end());
        if (access != Access::Write || own.resolved != own.named || o != own.resolved.end()
            || t == path.resolved.end())
            throw HttpError(403, kNotYours);
        return;
    }
    throw HttpError(401, kNotAuthenticated);
}

struct ByteRange {
    uint64_t first;
    uint64_t last; // inclusive
};

// The one range of a "Range: bytes=..." header. nullopt: the whole file (no header, a unit
// other than bytes, a malformed range, or several ranges, which the server does not serve
// one by one; RFC 9110 lets it answer those whole). Throws 416 for a range past the end.
std::optional<ByteRange> requestedRange(const std::string& header, uint64_t size)
{
    if (header.empty())
        return std::nullopt;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0 || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string spec = header.substr(prefix.size());
    const size_t dash = spec.find('-');
    const auto number = [](const std::string& text) -> std::optional<uint64_t> {
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoull(text);
    };
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string from = spec.substr(0, dash);
    const std::string to = spec.substr(dash + 1);
    const auto unsatisfiable = [&] {
        return HttpError(
            416, "The range \"" + header + "\" lies outside the file of " + std::to_string(size) + " bytes.");
    };
    if (from.empty()) { // the last N bytes
        const std::optional<uint64_t> n = number(to);
        if (!n)
            return std::nullopt;
        if (*n == 0 || size == 0)
            throw unsatisfiable();
        return ByteRange{size - std::min(*n, size), size - 1};
    }
    const std::optional<uint64_t> first = number(from);
    const std::optional<uint64_t> last = to.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(to);
    if (!first || !last || *last < *first)
        return std::nullopt;
    if (*first >= size)
        throw unsatisfiable();
    return ByteRange{*first, std::min(*last, size - 1)};
}

// A download's path, opened by the lookup that resolved it.
struct OpenedFile {
    ServerPath path;
    Fd fd;
    struct stat info { };
    bool isFile = false;
};

std::shared_ptr<OpenedFile> openForDownload(AppServer& server, const Request& req)
{
    auto opened = std::make_shared<OpenedFile>();
    opened->path = server.transfer().open(req.param("path"), opened->fd.fd);
    opened->isFile
        = opened->fd.fd >= 0 && ::fstat(opened->fd.fd, &opened->info) == 0 && S_ISREG(opened->info.st_mode);
    return opened;
}

void download(AppServer& server, const Request& req, Response& res)
{
    const std::string& remote = req.param("path");
    std::shared_ptr<OpenedFile> opened
        = std::static_pointer_cast<OpenedFile>(std::exchange(req.routeState, nullptr));
    if (!opened)
        opened = openForDownload(server, req);
    authorize(server, req, opened->path, Access::Read, opened->isFile);
    if (!opened->isFile)
        throw HttpError(404, "There is no file \"" + remote + "\" on the server.");
    const fs::path& file = opened->path.path;
    const struct stat& info = opened->info;
    const int fd = opened->fd.release();
    const auto size = static_cast<uint64_t>(info.st_size);
    std::optional<ByteRange> range;
    try {
        range = requestedRange(req.header("Range"), size);
    } catch (const HttpError& e) {
        ::close(fd);
        if (e.status == 416) {
            res.setText(416, e.what());
            res.setHeader("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        throw;
    }
    res.status = range ? 206 : 200;
    res.contentType = "application/octet-stream";
    res.body.clear();
    res.fd = fd;
    res.offset = range ? range->first : 0;
    res.length = range ? range->last - range->first + 1 : size;
    // A small answer goes out with its head in one send, not as a head and a sendfile.
    if (res.length <= kSmallAnswer) {
        res.body.resize(res.length);
        size_t done = 0;
        while (done < res.length) {
            const ssize_t n = ::pread(
                fd, res.body.data() + done, res.length - done, static_cast<off_t>(res.offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        res.fd = -1;
        if (done != res.length)
            throw HttpError(500, "The server cannot read \"" + remote + "\".");
    }
    res.setHeader("Accept-Ranges", "bytes");
    if (range)
        res.setHeader("Content-Range",
            "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/"
                + std::to_string(size));
    if (!range) {
        const std::optional<Sha256> digest = fileSha256(file, info);
        if (!digest) {
            ::close(fd);
            res.fd = -1;
            throw HttpError(500, "The server cannot read \"" + remote + "\".");
        }
        res.setHeader(kReprDigestHeader, reprDigestValue(*digest));
    }
}

class UploadSink final : public BodySink {
public:
    UploadSink(fs::path target, std::string remote)
        : m_file(std::move(target))
        , m_remote(std::move(remote))
    {
        if (!m_file.isOpen())
            throw HttpError(isDiskFull(m_file.error()) ? 507 : 500,
                "The server cannot write \"" + m_remote + "\""
                    + (isDiskFull(m_file.error()) ? " (disk full)." : "."));
    }
    void write(const char* data, size_t length) override
    {
        if (!m_file.write(data, length))
            throw HttpError(507, "The server could not store \"" + m_remote + "\" (disk full?).");
        m_received += length;
    }
    void finish(const Request& req, Response& res) override
    {
        if (req.contentLength && m_received != *req.contentLength)
            throw HttpError(400,
                "The upload of \"" + m_remote + "\" was cut off after " + std::to_string(m_received)
                    + " bytes.");
        const Sha256 stored = m_file.digest();
        bool malformed = false;
        const std::optional<Sha256> sent = sha256OfDigestField(req.header(kContentDigestField), malformed);
        if (malformed)
            throw HttpError(400, "The Content-Digest of the upload of \"" + m_remote + "\" is malformed.");
        if (sent && *sent != stored)
            throw HttpError(400,
                "The upload of \"" + m_remote
                    + "\" arrived damaged: its bytes do not match the SHA-256 it was sent with. Nothing was "
                      "stored.");
        if (!m_file.commit())
            throw HttpError(isDiskFull(m_file.error()) ? 507 : 500,
                "The server could not store \"" + m_remote + "\""
                    + (isDiskFull(m_file.error()) ? " (disk full)." : "."));
        res.setText(201, "Stored " + std::to_string(m_received) + " bytes.");
        res.setHeader(kReprDigestHeader, reprDigestValue(stored));
        res.setHeader(kStoredLengthHeader, std::to_string(m_received));
    }

private:
    PartFile m_file;
    std::string m_remote;
    uint64_t m_received = 0;
};

std::unique_ptr<BodySink> upload(AppServer& server, const Request& req)
{
    const std::string& remote = req.param("path");
    const ServerPath path = server.transfer().resolve(remote);
    const fs::path& file = path.path;
    if (isPartFileName(path.named.back()))
        throw HttpError(400,
            "The name \"" + path.named.back()
                + "\" has the form of the server's uploads in progress; choose another.");
    if (req.header("Content-Type").rfind("multipart/form-data", 0) == 0)
        throw HttpError(415, "Uploads carry the file itself as the body, not a form.");
    std::error_code ec;
    if (fs::is_directory(file, ec))
        throw HttpError(409, "\"" + remote + "\" is a folder on the server.");
    authorize(server, req, path, Access::Write, false);
    fs::create_directories(file.parent_path(), ec);
    if (ec && isDiskFull(ec.value()))
        throw HttpError(507, "The server cannot create the folder for \"" + remote + "\" (disk full).");
    if (ec)
        throw HttpError(409, "The server cannot create the folder for \"" + remote + "\".");
    return std::make_unique<UploadSink>(file, remote);
}

void createFolder(AppServer& server, const Request& req, Response& res)
{
    const std::string& action = req.param("action");
    if (action != "createFolder")
        throw HttpError(400, "Unknown action \"" + action + "\"; POST knows \"createFolder\".");
    const std::string& remote = req.param("path");
    const ServerPath path = server.transfer().resolve(remote);
    const fs::path& folder = path.path;
    if (isPartFileName(path.named.back()))
        throw HttpError(400,
            "The name \"" + path.named.back()
                + "\" has the form of the server's uploads in progress; choose another.");
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw HttpError(409, "\"" + remote + "\" is a file on the server.");
    authorize(server, req, path, Access::Write, false);
    fs::create_directories(folder, ec);
    if (ec && isDiskFull(ec.value()))
        throw HttpError(507, "The server cannot create the folder \"" + remote + "\" (disk full).");
    if (ec || !fs::is_directory(folder))
        throw HttpError(409, "The server cannot create the folder \"" + remote + "\".");
    res.setText(200, "The folder exists.");
}

// A member's login costs a password hash: such requests go to the hashing threads.
bool carriesPassword(const Request& req)
{
    return basicCredentials(req.header("Authorization")).has_value();
}

// A download costs little when no password is checked and its digest needs no long read:
// a small file, or one whose digest is known.
bool quickDownload(AppServer& server, const Request& req)
{
    if (carriesPassword(req) || !req.hasParam("path"))
        return false;
    std::shared_ptr<OpenedFile> opened = openForDownload(server, req);
    const bool quick = !opened->isFile || static_cast<uintmax_t>(opened->info.st_size) <= kQuickDigestBytes
        || knownSha256(opened->path.path, opened->info);
    req.routeState = std::move(opened);
    return quick;
}

} // namespace

void addFileTransferRoutes(AppServer& server)
{
    AppServer* const srv = &server;
    HttpServer& http = server.http();
    http.addRoute("GET", kFileTransferPath,
        {[srv](const Request& req, Response& res) -> std::unique_ptr<BodySink> {
             download(*srv, req, res);
             return nullptr;
         },
            carriesPassword, [srv](const Request& req) { return quickDownload(*srv, req); }});
    // An upload the server refuses is answered before its body is sent (to a client that
    // waits for "100 Continue", as DornHttpAdapter does).
    http.addRoute("PUT", kFileTransferPath,
        {[srv](const Request& req, Response&) { return upload(*srv, req); }, carriesPassword, {}});
    http.addRoute("POST", kFileTransferPath,
        {[srv](const Request& req, Response& res) -> std::unique_ptr<BodySink> {
             createFolder(*srv, req, res);
             return nullptr;
         },
            carriesPassword, {}});
}

} // namespace vexa::server
