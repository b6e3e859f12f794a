#pragma once

#include <stdexcept>
#include <string>

namespace vexa::server {

// A request the server refuses: the HTTP status and a short text for the client. Route
// handlers throw it; the server turns it into the answer.
class HttpError : public std::runtime_error {
public:
    HttpError(int httpStatus, const std::string& text)
        : std::runtime_error(text)
        , status(httpStatus)
    {
    }
    int status;
};

} // namespace vexa::server
