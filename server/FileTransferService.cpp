#include "FileTransferService.h"

#include "AppServer.h"
#include "RouteSupport.h"
#include "ServerPaths.h"
#include "TrellisService.h"

#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

constexpr size_t kChunk = 256u << 10;

// An upload's file under a hidden name beside the target, renamed over the target when
// complete and removed otherwise, so a cut upload never shows under the target's name.
// The data is not forced to disk before the rename: that would cap every upload at the
// disk's sync speed, and the client learns of a lost upload when it fetches the file.
class PartFile {
public:
    explicit PartFile(fs::path target)
        : m_target(std::move(target))
    {
        for (int attempt = 0; attempt < 8 && !m_file; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%08x.part", QRandomGenerator::global()->generate());
            m_part = m_target.parent_path() / ("." + m_target.filename().string() + suffix);
            m_file = std::fopen(m_part.c_str(), "wbx"); // x: never an existing file
        }
        if (m_file)
            std::setvbuf(m_file, nullptr, _IOFBF, 1u << 20);
    }
    ~PartFile()
    {
        if (m_file) {
            std::fclose(m_file);
            std::error_code ec;
            fs::remove(m_part, ec);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    bool write(const char* data, size_t length) { return std::fwrite(data, 1, length, m_file) == length; }

    bool commit()
    {
        const bool written = std::fclose(m_file) == 0;
        m_file = nullptr;
        std::error_code ec;
        if (written)
            fs::rename(m_part, m_target, ec);
        if (!written || ec) {
            fs::remove(m_part, ec);
            return false;
        }
        return true;
    }

private:
    fs::path m_target;
    fs::path m_part;
    std::FILE* m_file = nullptr;
};

const char* const kNotYours = "The path belongs to no folder of yours.";

std::vector<std::string> segments(const std::string& remote)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= remote.size()) {
        size_t end = remote.find('/', start);
        if (end == std::string::npos)
            end = remote.size();
        if (end > start)
            out.push_back(remote.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Who may reach a path: a user of the server (a bearer token) the export folders that are
// theirs, "exports/<folder>/...", where writing into a folder nobody owns makes it theirs;
// a Trellis member (HTTP Basic with the member's name and password) uploads into the
// member's own export folder only. Called once the path is known to stay inside the root.
enum class Access { Read, Write, WillWrite };

void authorize(AppServer& server, const httplib::Request& req, const std::string& remote, Access access)
{
    const bool write = access != Access::Read;
    const std::string header = req.get_header_value("Authorization");
    if (const std::optional<std::string> token = bearerToken(header)) {
        const std::optional<std::string> user = server.tokens().userOf(*token);
        if (!user)
            throw HttpError(401, kNotAuthenticated);
        const std::vector<std::string> parts = segments(remote);
        // Before an upload's body only the token is checked; the upload checks the rest in
        // the order its answers have.
        if (access == Access::WillWrite)
            return;
        const bool inExports = parts.size() >= 2 && parts[0] == "exports";
        if (access == Access::Write) {
            if (!inExports || !server.owners().claim(parts[1], *user))
                throw HttpError(403, kNotYours);
            return;
        }
        // Another user's folder is closed whatever it holds. Elsewhere, what is no file
        // answers "no file" as before; a file there belongs to nobody and stays closed.
        const std::optional<std::string> owner = inExports ? server.owners().ownerOf(parts[1]) : std::nullopt;
        std::error_code ec;
        const bool open = owner
            ? QString::fromStdString(*owner).compare(QString::fromStdString(*user), Qt::CaseInsensitive) == 0
            : !fs::is_regular_file(resolveInside(server.transferRoot(), remote), ec);
        if (!open)
            throw HttpError(403, kNotYours);
        return;
    }
    if (const auto credentials = basicCredentials(header)) {
        if (access == Access::WillWrite)
            return; // the password is checked once, with the upload itself
        const std::optional<std::string> folder
            = trellisUploadFolder(server, credentials->first, credentials->second);
        if (!folder)
            throw HttpError(401, "The Trellis member name or the password is wrong.");
        const fs::path own = resolveInside(server.transferRoot(), *folder);
        const fs::path target = resolveInside(server.transferRoot(), remote);
        const auto [o, t] = std::mismatch(own.begin(), own.end(), target.begin(), target.end());
        if (!write || o != own.end() || t == target.end())
            throw HttpError(403, kNotYours);
        return;
    }
    throw HttpError(401, kNotAuthenticated);
}

void download(AppServer& server, const httplib::Request& req, httplib::Response& res)
{
    const fs::path root = server.transferRoot();
    const std::string remote = requiredParam(req, "path");
    const fs::path file = resolveInside(root, remote);
    authorize(server, req, remote, Access::Read);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw HttpError(404, "There is no file \"" + remote + "\" on the server.");
    const auto size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in)
        throw HttpError(500, "The server cannot read \"" + remote + "\".");

    auto buffer = std::make_shared<std::vector<char>>(kChunk);
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
        [in, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
            in->seekg(static_cast<std::streamoff>(offset));
            const size_t want = std::min(length, buffer->size());
            in->read(buffer->data(), static_cast<std::streamsize>(want));
            const auto got = static_cast<size_t>(in->gcount());
            if (got == 0)
                return false; // the file shrank under us: cut the answer rather than pad it
            return sink.write(buffer->data(), got);
        });
}

// A small body of a refused upload is read and dropped, so the connection stays usable;
// a large one is cut off with the connection (the client was told by then).
void discardBody(const httplib::Request& req, const httplib::ContentReader& reader)
{
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        return;
    size_t seen = 0;
    reader([&](const char*, size_t length) {
        seen += length;
        return seen <= (1u << 20);
    });
}

fs::path uploadTarget(AppServer& server, const httplib::Request& req, const std::string& remote)
{
    const fs::path file = resolveInside(server.transferRoot(), remote);
    if (req.is_multipart_form_data())
        throw HttpError(415, "Uploads carry the file itself as the body, not a form.");
    std::error_code ec;
    if (fs::is_directory(file, ec))
        throw HttpError(409, "\"" + remote + "\" is a folder on the server.");
    authorize(server, req, remote, Access::Write);
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        throw HttpError(409, "The server cannot create the folder for \"" + remote + "\".");
    return file;
}

void upload(AppServer& server, const httplib::Request& req, httplib::Response& res,
    const httplib::ContentReader& reader)
{
    fs::path file;
    std::string remote;
    try {
        remote = requiredParam(req, "path");
        file = uploadTarget(server, req, remote);
    } catch (const HttpError&) {
        discardBody(req, reader);
        throw;
    }

    PartFile out(file);
    if (!out.isOpen())
        throw HttpError(500, "The server cannot write \"" + remote + "\".");
    uint64_t received = 0;
    bool writeFailed = false;
    const bool complete = reader([&](const char* data, size_t length) {
        if (!out.write(data, length)) {
            writeFailed = true;
            return false;
        }
        received += length;
        return true;
    });
    if (writeFailed)
        throw HttpError(507, "The server could not store \"" + remote + "\" (disk full?).");
    const bool lengthKnown = req.has_header("Content-Length");
    if (!complete || (lengthKnown && received != req.get_header_value<uint64_t>("Content-Length")))
        throw HttpError(400,
            "The upload of \"" + remote + "\" was cut off after " + std::to_string(received) + " bytes.");
    if (!out.commit())
        throw HttpError(500, "The server could not store \"" + remote + "\".");
    res.status = 201;
    res.set_content("Stored " + std::to_string(received) + " bytes.\n", "text/plain; charset=utf-8");
}

void createFolder(AppServer& server, const httplib::Request& req, httplib::Response& res,
    const httplib::ContentReader& reader)
{
    readBody(req, reader, 64u << 10);
    const std::string action = requiredParam(req, "action");
    if (action != "createFolder")
        throw HttpError(400, "Unknown action \"" + action + "\"; POST knows \"createFolder\".");
    const std::string remote = requiredParam(req, "path");
    const fs::path folder = resolveInside(server.transferRoot(), remote);
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw HttpError(409, "\"" + remote + "\" is a file on the server.");
    authorize(server, req, remote, Access::Write);
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw HttpError(409, "The server cannot create the folder \"" + remote + "\".");
    res.status = 200;
    res.set_content("The folder exists.\n", "text/plain; charset=utf-8");
}

} // namespace

void addFileTransferRoutes(AppServer& server)
{
    AppServer* const srv = &server;
    httplib::Server& http = server.http();
    http.Get(kFileTransferPath,
        [srv](const httplib::Request& req, httplib::Response& res) { download(*srv, req, res); });
    http.Put(kFileTransferPath,
        [srv](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            upload(*srv, req, res, reader);
        });
    http.Post(kFileTransferPath,
        [srv](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            createFolder(*srv, req, res, reader);
        });
    // An upload to a path the server refuses, or without credentials, is answered before
    // its body is sent.
    http.set_expect_100_continue_handler([srv](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "PUT" || req.path != kFileTransferPath)
            return 100;
        try {
            const std::string remote = requiredParam(req, "path");
            resolveInside(srv->transferRoot(), remote);
            authorize(*srv, req, remote, Access::WillWrite);
        } catch (const HttpError& e) {
            setErrorResponse(res, e.status, e.what());
            if (e.status == 401)
                res.set_header("WWW-Authenticate", "Bearer realm=\"vexa-appserver\"");
            // This early answer skips the server's usual completion of the headers.
            res.set_header("Content-Length", std::to_string(res.body.size()));
            res.set_header("Connection", "close");
            return e.status;
        }
        return 100;
    });
}

} // namespace vexa::server
