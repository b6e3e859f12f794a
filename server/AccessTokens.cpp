/*
 * Turns a random token into a hashed line of a text file and finds a presented token's user by
 * hashing it again. issue and revoke are static and work on the file alone: they read its token
 * lines, change the list and replace the whole file. userOf answers from a map that it rebuilds
 * when the file's time or size differs from what it last loaded, which is how their changes reach
 * a running server. The header parsers at the end keep no state.
 */
#include "AccessTokens.h"

#include "AppendOnly.h"

#include <QByteArray>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

std::string sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available.");
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3a becomes "3a". The digits are lower case, the only form
        // readLines accepts.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return "sha256:" + out;
}

// Also the index of the blank in a token line; the user name starts one further, at 72.
constexpr size_t kHashText = 7 + 64; // "sha256:" and 64 hexadecimal digits

// The whole token lines of the file: the hash, a blank and a user name, ended by a line break.
std::vector<std::string> readLines(const fs::path& file)
{
    std::vector<std::string> lines;
    // The size is tested first, so that line[kHashText] exists. The search from 7 must stop
    // exactly at the blank, which proves 64 lower-case digits before it.
    for (const std::string& line : completeLines(file))
        if (line.size() > kHashText + 1 && line.rfind("sha256:", 0) == 0 && line[kHashText] == ' '
            && line.find_first_not_of("0123456789abcdef", 7) == kHashText
            && AccessTokens::isUserName(line.substr(kHashText + 1)))
            lines.push_back(line);
    return lines;
}

void writeLines(const fs::path& file, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader meets the old
    // or the new list and a failure before that leaves the old one. The permissions are set before
    // the rename.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)
        || out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())
        || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.commit())
        throw std::runtime_error("Cannot write " + file.string() + ".");
}

// Expects a line that passed readLines; substr throws on one shorter than the hash.
std::string userOfLine(const std::string& line)
{
    return line.substr(kHashText + 1);
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    return text.size() >= p.size() && equalsNoCase(text.substr(0, p.size()), p);
}

} // namespace

AccessTokens::AccessTokens(fs::path dataDir)
    : m_file(std::move(dataDir) / kFileName)
{
}

bool AccessTokens::isUserName(const std::string& user)
{
    if (user.empty() || user.size() > 64)
        return false;
    // Unsigned, so the bytes of non-ASCII UTF-8 letters (0x80 and up) pass. A line break in a name
    // would split its record.
    for (const unsigned char c : user)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string AccessTokens::issue(const fs::path& dataDir, const std::string& user)
{
    if (!isUserName(user))
        throw std::runtime_error(
            "\"" + user + "\" is no user name: 1 to 64 bytes without blanks or control characters.");
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("No random bytes for a token.");
    // 32 bytes make 43 characters without padding, well below the 256 that userOf accepts.
    const std::string token = QByteArray(reinterpret_cast<const char*>(random), sizeof random)
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                  .toStdString();
    const fs::path file = dataDir / kFileName;
    // Lines that readLines rejects are not carried over into the rewritten file.
    std::vector<std::string> lines = readLines(file);
    lines.push_back(sha256Hex(token) + " " + user);
    writeLines(file, lines);
    return token;
}

int AccessTokens::revoke(const fs::path& dataDir, const std::string& user)
{
    const fs::path file = dataDir / kFileName;
    std::vector<std::string> kept;
    int removed = 0;
    for (const std::string& line : readLines(file)) {
        if (sameUser(userOfLine(line), user))
            ++removed;
        else
            kept.push_back(line);
    }
    // With no match the file stays untouched, so a running server has nothing to reload.
    if (removed > 0)
        writeLines(file, kept);
    return removed;
}

std::optional<std::string> AccessTokens::userOf(const std::string& token)
{
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    const std::string hash = sha256Hex(token);
    // The file's state is read outside the lock; readers share it while nothing changed.
    struct stat info { };
    // Taken before the file is read: if it changes in between, the older state is remembered and
    // the next call loads again.
    const bool present = ::stat(m_file.c_str(), &info) == 0;
    const int64_t time
        = present ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : -1;
    const auto size = present ? static_cast<std::uintmax_t>(info.st_size) : static_cast<std::uintmax_t>(-1);
    {
        std::shared_lock lock(m_mutex);
        if (time == m_loadedTime && size == m_loadedSize) {
            const auto it = m_userByHash.find(hash);
            return it == m_userByHash.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
    }
    std::unique_lock lock(m_mutex);
    // Tested again, since another thread may have loaded this state between the two locks.
    if (time != m_loadedTime || size != m_loadedSize) {
        m_userByHash.clear();
        // Without a file the map stays empty and no token is known.
        if (present)
            for (const std::string& line : readLines(m_file))
                m_userByHash[line.substr(0, kHashText)] = userOfLine(line);
        m_loadedTime = time;
        m_loadedSize = size;
    }
    const auto it = m_userByHash.find(hash);
    return it == m_userByHash.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool sameUser(const std::string& a, const std::string& b)
{
    return a == b || equalsNoCase(a, b);
}

std::optional<std::string> bearerToken(const std::string& authorization)
{
    if (!startsWithNoCase(authorization, "Bearer "))
        return std::nullopt;
    // "Bearer   abc " gives "abc". Blanks alone give an empty text, which userOf answers with
    // nullopt.
    std::string token = authorization.substr(7);
    while (!token.empty() && token.front() == ' ')
        token.erase(0, 1);
    while (!token.empty() && token.back() == ' ')
        token.pop_back();
    return token;
}

std::optional<std::pair<std::string, std::string>> basicCredentials(const std::string& authorization)
{
    if (!startsWithNoCase(authorization, "Basic ") || authorization.size() > 4096)
        return std::nullopt;
    // One invalid character fails the whole value instead of being skipped.
    const auto decoded
        = QByteArray::fromBase64Encoding(QByteArray::fromStdString(authorization.substr(6)).trimmed(),
            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const std::string text = decoded.decoded.toStdString();
    // The first colon divides: "ann:a:b" is the user "ann" with the password "a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

} // namespace vexa::server
