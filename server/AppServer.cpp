#include "AppServer.h"

#include "ExportService.h"
#include "FileDigest.h"
#include "FileTransferService.h"
#include "RouteSupport.h"
#include "TrellisService.h"

#include <QDateTime>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vexa::server {

std::optional<std::string> tokenUser(AppServer& server, const Request& req)
{
    if (req.identified)
        return req.user;
    const std::optional<std::string> token = bearerToken(req.header("Authorization"));
    return token ? server.tokens().userOf(*token) : std::nullopt;
}

std::string requireUser(AppServer& server, const Request& req)
{
    const std::optional<std::string> user = tokenUser(server, req);
    if (!user)
        throw HttpError(401, kNotAuthenticated);
    return *user;
}

namespace {

std::optional<std::string> readText(const std::string& path)
{
    // An empty file gives an empty text and not nullopt; loadsAsPem() then refuses it.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the PEM texts hold a certificate and a private key, so that a bad file is
// reported when the server is made rather than when it binds.
bool loadsAsPem(const std::string& certificate, const std::string& key)
{
    BIO* certBio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    BIO* keyBio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    EVP_PKEY* pkey = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    // Certificate and key may each parse and still not belong together, so the pair is compared
    // too. The free calls below accept null, so a failure at any step takes the same way out.
    const bool ok = cert && pkey && X509_check_private_key(cert, pkey) == 1;
    EVP_PKEY_free(pkey);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    return ok;
}

} // namespace

AppServer::AppServer(const fs::path& dataDir, const Tls* tls)
{
    std::error_code ec;
    if (!fs::is_directory(dataDir, ec))
        throw std::runtime_error("The data folder " + dataDir.string() + " does not exist.");
    m_dataDir = fs::absolute(dataDir, ec).lexically_normal();
    if (!m_dataDir.has_filename())
        m_dataDir = m_dataDir.parent_path();
    fs::create_directories(transferRoot(), ec);
    if (ec)
        throw std::runtime_error("Cannot create the folder " + transferRoot().string() + ": " + ec.message());
    m_transfer = std::make_unique<TransferRoot>(transferRoot());
    m_tokens = std::make_unique<AccessTokens>(m_dataDir);

    m_owners = std::make_unique<ExportOwners>(
        m_dataDir, transferRoot() / "exports", [this](const std::string& line) { log(line); });
    // Part files of uploads that a stopped server never finished.
    removeStalePartFiles(transferRoot());

    if (tls) {
        const std::optional<std::string> cert = readText(tls->certificateFile);
        const std::optional<std::string> key = readText(tls->keyFile);
        if (!cert || !key || !loadsAsPem(*cert, *key))
            throw std::runtime_error("The TLS certificate or key does not load: " + tls->certificateFile
                + ", " + tls->keyFile + ".");
        m_http.setTls({*cert, *key});
    }

    // Logged once the request is done. The path only: queries and bodies may carry names
    // and passwords a log must not keep.
    m_http.setRequestLog(
        [this](const std::string& method, const std::string& path, int status, uint64_t in, uint64_t out) {
            log(" " + method + " " + path + " " + std::to_string(status) + " in=" + std::to_string(in)
                    + " out=" + std::to_string(out),
                true);
        });

    m_http.setIdentify([this](const Request& req) -> std::optional<std::string> {
        const std::optional<std::string> token = bearerToken(req.header("Authorization"));
        return token ? m_tokens->userOf(*token) : std::nullopt;
    });
    addFileTransferRoutes(*this);
    addExportRoutes(*this);
    addTrellisRoutes(*this);
}

AppServer::~AppServer()
{
    // m_logMutex and m_logSink are declared after m_http and so are destroyed before it. The
    // request log uses both, so serving has to stop first.
    stop();
}

void AppServer::setLogSink(LogSink sink)
{
    std::lock_guard lock(m_logMutex);
    m_logSink = std::move(sink);
}

// The local time as ISO 8601 ("2024-05-02T10:31:07"), made once a second.
const std::string& AppServer::stamp()
{
    const std::time_t now = std::time(nullptr);
    if (now != m_stampSecond) {
        std::tm local{};
        char text[32];
        localtime_r(&now, &local);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        m_stamp = text;
        m_stampSecond = now;
    }
    return m_stamp;
}

void AppServer::log(const std::string& line, bool stamped)
{
    // The time is read under the lock too: glibc's time-zone state is not for threads.
    std::unique_lock lock(m_logMutex);
    const std::string text = stamped ? stamp() + line : line;
    if (m_logSink) {
        m_logSink(text);
        return;
    }
    lock.unlock();
    // The default, stdout: one write per line, which no other line splits (a line is far
    // below PIPE_BUF), so the threads need not wait for each other's writes.
    std::cout.flush();
    const std::string out = text + '\n';
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

int AppServer::bind(const std::string& address, int port)
{
    {
        std::lock_guard lock(m_runMutex);
        // Cleared so that run() can wait again after an earlier stop().
        m_stopRequested = false;
    }
    m_port = m_http.start(address, port);
    m_address = address;
    return m_port;
}

void AppServer::run()
{
    std::unique_lock lock(m_runMutex);
    m_stopped.wait(lock, [this] { return m_stopRequested; });
}

void AppServer::stop()
{
    m_http.stop();
    {
        // The flag changes under the mutex that run() tests it with. Otherwise a stop between that
        // test and the wait would go unnoticed.
        std::lock_guard lock(m_runMutex);
        m_stopRequested = true;
    }
    m_stopped.notify_all();
}

} // namespace vexa::server
