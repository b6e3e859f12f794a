#pragma once

// The users of the application server and their access tokens. A token is a random text
// handed to one user (vexa-appserver --issue-token USER); the server keeps only its SHA-256
// in "access-tokens" of the data folder, one "sha256:HEX USER" line per token, so the file
// lets nobody in. Revoking removes a user's lines. The file is read again whenever it
// changes, so tokens issued or revoked while the server runs count at once. Only whole
// lines count: a line cut off by a crash (no line break, or no full hash and name) is
// nobody's token. User names are compared without regard to case, here and everywhere
// the server compares them (sameUser): "JMILLER" and "jmiller" are one user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vexa::server {

class AccessTokens {
public:
    static constexpr const char* kFileName = "access-tokens";

    explicit AccessTokens(std::filesystem::path dataDir);

    // A new token for the user, whose hash is added to the file; throws std::runtime_error
    // for a user name that is empty, longer than 64 bytes or holds blanks or control
    // characters, and when the file cannot be written.
    static std::string issue(const std::filesystem::path& dataDir, const std::string& user);
    // Removes every token of the user (whatever the case of the name); the number removed.
    static int revoke(const std::filesystem::path& dataDir, const std::string& user);
    static bool isUserName(const std::string& user);

    // The user a token belongs to; nullopt for an unknown or revoked one.
    std::optional<std::string> userOf(const std::string& token);

private:
    std::filesystem::path m_file;
    std::shared_mutex m_mutex;
    int64_t m_loadedTime = -2; // nanoseconds; -1: no file
    std::uintmax_t m_loadedSize = static_cast<std::uintmax_t>(-1);
    std::unordered_map<std::string, std::string> m_userByHash;
};

// Whether two user names name the same user (compared without regard to case).
bool sameUser(const std::string& a, const std::string& b);

// The token of an "Authorization: Bearer TOKEN" header value; nullopt for another scheme.
std::optional<std::string> bearerToken(const std::string& authorization);
// Name and password of an "Authorization: Basic BASE64" header value.
std::optional<std::pair<std::string, std::string>> basicCredentials(const std::string& authorization);

} // namespace vexa::server
