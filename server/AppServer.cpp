#include "AppServer.h"

#include "ExportService.h"
#include "FileTransferService.h"
#include "RouteSupport.h"
#include "TrellisService.h"

#include <QDateTime>

#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vexa::server {

void setErrorResponse(httplib::Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string readBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit)
{
    if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > limit)
        throw HttpError(413, "The request body is larger than " + std::to_string(limit >> 20) + " MiB.");
    std::string body;
    // Without a length or chunked coding a request has no body; the reader would wait.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        return body;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, size_t length) {
        if (body.size() + length > limit) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (tooLarge)
        throw HttpError(413, "The request body is larger than " + std::to_string(limit >> 20) + " MiB.");
    if (!complete)
        throw HttpError(400, "The request body was cut off.");
    return body;
}

std::string requiredParam(const httplib::Request& req, const std::string& name)
{
    if (!req.has_param(name))
        throw HttpError(400, "The request lacks the parameter \"" + name + "\".");
    return req.get_param_value(name);
}

std::string requireUser(AppServer& server, const httplib::Request& req)
{
    const std::optional<std::string> token = bearerToken(req.get_header_value("Authorization"));
    const std::optional<std::string> user = token ? server.tokens().userOf(*token) : std::nullopt;
    if (!user)
        throw HttpError(401, kNotAuthenticated);
    return *user;
}

namespace {

// Control characters in a decoded path would let a client forge log lines.
std::string printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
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
    m_tokens = std::make_unique<AccessTokens>(m_dataDir);
    m_owners = std::make_unique<ExportOwners>(m_dataDir);

    if (tls) {
        auto secure
            = std::make_unique<httplib::SSLServer>(tls->certificateFile.c_str(), tls->keyFile.c_str());
        if (!secure->is_valid())
            throw std::runtime_error("The TLS certificate or key does not load: " + tls->certificateFile
                + ", " + tls->keyFile + ".");
        m_http = std::move(secure);
    } else {
        m_http = std::make_unique<httplib::Server>();
    }

    m_logSink = [](const std::string& line) { std::cout << line << std::endl; };

    // Logged just before the answer goes out, so the line exists once a client has its answer.
    m_http->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const size_t in = req.has_header("Content-Length")
            ? static_cast<size_t>(req.get_header_value<uint64_t>("Content-Length"))
            : req.body.size();
        const size_t out = res.content_provider_ ? res.content_length_ : res.body.size();
        const std::string stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
        // The path only: queries and bodies may carry names a log must not keep.
        log(stamp + " " + (req.method.empty() ? std::string("-") : printable(req.method)) + " "
            + printable(req.path) + " " + std::to_string(res.status) + " in=" + std::to_string(in)
            + " out=" + std::to_string(out));
    });
    m_http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        // The body may be unread: end the connection rather than read it as the next request.
        res.set_header("Connection", "close");
        try {
            std::rethrow_exception(ep);
        } catch (const HttpError& e) {
            setErrorResponse(res, e.status, e.what());
            if (e.status == 401)
                res.set_header("WWW-Authenticate", "Bearer realm=\"vexa-appserver\"");
        } catch (const std::exception& e) {
            setErrorResponse(res, 500, std::string("The server failed: ") + e.what());
        } catch (...) {
            setErrorResponse(res, 500, "The server failed.");
        }
    });
    m_http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                       httplib::Response& res) {
        if (!res.body.empty() || res.content_provider_)
            return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404)
            setErrorResponse(res, 404, "No service answers " + req.method + " " + printable(req.path) + ".");
        else
            setErrorResponse(
                res, res.status, "The request was refused (" + std::to_string(res.status) + ").");
        return httplib::Server::HandlerResponse::Handled;
    }));

    addFileTransferRoutes(*this);
    addExportRoutes(*this);
    addTrellisRoutes(*this);
}

AppServer::~AppServer()
{
    stop();
}

httplib::Server& AppServer::http()
{
    return *m_http;
}

void AppServer::setLogSink(LogSink sink)
{
    std::lock_guard lock(m_logMutex);
    m_logSink = std::move(sink);
}

void AppServer::log(const std::string& line)
{
    std::lock_guard lock(m_logMutex);
    if (m_logSink)
        m_logSink(line);
}

int AppServer::bind(const std::string& address, int port)
{
    if (port == 0) {
        m_port = m_http->bind_to_any_port(address);
        if (m_port < 0)
            throw std::runtime_error("Cannot bind " + address + " to a free port.");
    } else {
        if (!m_http->bind_to_port(address, port))
            throw std::runtime_error("Cannot bind " + address + ":" + std::to_string(port) + ".");
        m_port = port;
    }
    m_address = address;
    return m_port;
}

void AppServer::run()
{
    m_http->listen_after_bind();
}

void AppServer::start()
{
    m_listenEnded = false;
    m_thread = std::thread([this] {
        m_http->listen_after_bind();
        m_listenEnded = true;
    });
    // stop() only reaches a server that is already listening.
    while (!m_http->is_running() && !m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void AppServer::stop()
{
    m_http->stop();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace vexa::server
