#pragma once

// Small helpers shared by the route modules.

#include "HttpError.h"
#include "HttpServer.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>

namespace vexa::server {

class AppServer;

// Request bodies of the service routes are small XML texts; anything larger is refused
// before it is held in memory.
inline constexpr size_t kMaxRequestBody = 16u << 20;

inline constexpr const char* kNotAuthenticated
    = "The request carries no valid access token (Authorization: Bearer).";

// The user whose valid access token the request carries (found once per request).
std::optional<std::string> tokenUser(AppServer& server, const Request& req);
// The user whose access token the request carries; HttpError 401 without a valid one.
std::string requireUser(AppServer& server, const Request& req);

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace vexa::server
