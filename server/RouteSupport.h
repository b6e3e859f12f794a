#pragma once

// Small helpers shared by the route modules.

#include "HttpError.h"

#include <httplib.h>

#include <QString>

#include <cstddef>
#include <string>

namespace vexa::server {

// Request bodies of the service routes are small XML texts; anything larger is refused
// before it is held in memory.
inline constexpr size_t kMaxRequestBody = 16u << 20;

// Reads the request body through the content reader, refusing (413) more than limit bytes.
std::string readBody(
    const httplib::Request& req, const httplib::ContentReader& reader, size_t limit = kMaxRequestBody);

class AppServer;

inline constexpr const char* kNotAuthenticated
    = "The request carries no valid access token (Authorization: Bearer).";

// The user whose access token the request carries; HttpError 401 without a valid one.
std::string requireUser(AppServer& server, const httplib::Request& req);

// The value of a query parameter; HttpError 400 naming it when it is missing.
std::string requiredParam(const httplib::Request& req, const std::string& name);

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace vexa::server
