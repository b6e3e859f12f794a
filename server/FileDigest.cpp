/*
 * Computes SHA-256 digests of whole files and of streamed blocks, converts them to and from the
 * text of a digest header field, and names, recognises and clears part files. A file request
 * becomes a key of path, size and modification time; a hit in the process-wide cache answers it,
 * and a miss reads the file through the same incremental hasher that uploads feed. The cache is
 * shared between threads under one mutex, which is not held while a file is read.
 */
#include "FileDigest.h"

#include "components/transfer/Sha256.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

constexpr size_t kBlock = 256u << 10;
// Enough for every file of a busy day; the oldest entries make room for new ones.
constexpr size_t kCacheEntries = 4096;

struct CacheKey {
    std::string path;
    uintmax_t size;
    int64_t mtime; // nanoseconds
    bool operator<(const CacheKey& other) const
    {
        return std::tie(path, size, mtime) < std::tie(other.path, other.size, other.mtime);
    }
};

std::mutex cacheMutex;
// Callers hold cacheMutex for as long as they use the returned map or an iterator into it.
std::map<CacheKey, Sha256>& cache()
{
    static std::map<CacheKey, Sha256> entries;
    return entries;
}

} // namespace

// Few MiB wait for the hasher of one upload: a server holds many at once.
struct IncrementalSha256::State {
    transfer::BackgroundSha256 hash{4 << 20, 1 << 20};
};

IncrementalSha256::IncrementalSha256()
    : m_state(std::make_unique<State>())
{
}

// Defined here because destroying the unique_ptr needs State to be a complete type, which it is
// not in the header.
IncrementalSha256::~IncrementalSha256() = default;

void IncrementalSha256::update(const char* data, size_t length)
{
    m_state->hash.addData(data, static_cast<qint64>(length));
}

Sha256 IncrementalSha256::finish()
{
    const QByteArray result = m_state->hash.result();
    Sha256 digest{};
    // The copy has no bound of its own: the result must not be longer than the 32 bytes of the
    // array.
    std::copy(result.begin(), result.end(), digest.begin());
    return digest;
}

namespace {

CacheKey keyOf(const fs::path& file, const struct stat& info)
{
    // Normalising works on the text alone, so "a/./b" and "a/b" share an entry. The time becomes a
    // single number: 2 s and 5 ns give 2000000005.
    return CacheKey{file.lexically_normal().string(), static_cast<uintmax_t>(info.st_size),
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<CacheKey> cacheKey(const fs::path& file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return keyOf(file, info);
}

} // namespace

std::optional<Sha256> fileSha256(const fs::path& file, const CacheKey& key);

bool knownSha256(const fs::path& file)
{
    const std::optional<CacheKey> key = cacheKey(file);
    // The stat above runs before the lock is taken, so a slow disk does not hold up other threads.
    const std::lock_guard lock(cacheMutex);
    return key && cache().count(*key) > 0;
}

bool knownSha256(const fs::path& file, const struct stat& info)
{
    // info must describe this very file, since size and time are taken from it without another
    // stat.
    const CacheKey key = keyOf(file, info);
    const std::lock_guard lock(cacheMutex);
    return cache().count(key) > 0;
}

std::optional<Sha256> fileSha256(const fs::path& file)
{
    const std::optional<CacheKey> found = cacheKey(file);
    if (!found)
        return std::nullopt;
    return fileSha256(file, *found);
}

std::optional<Sha256> fileSha256(const fs::path& file, const struct stat& info)
{
    return fileSha256(file, keyOf(file, info));
}

std::optional<Sha256> fileSha256(const fs::path& file, const CacheKey& key)
{
    const uintmax_t size = key.size;
    {
        // The lock covers the lookup alone. Two threads that miss on the same key both read the
        // file, and the later emplace leaves the first entry in place.
        const std::lock_guard lock(cacheMutex);
        const auto cached = cache().find(key);
        if (cached != cache().end())
            return cached->second;
    }
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return std::nullopt;
    IncrementalSha256 hasher;
    // At least one byte, so a file that was empty at its stat but has grown since is still read; a
    // 100-byte file gets 100 bytes, a large one 256 KiB.
    std::vector<char> buffer(static_cast<size_t>(std::clamp<uintmax_t>(size, 1, kBlock)));
    uintmax_t total = 0;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        hasher.update(buffer.data(), n);
        total += n;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before fclose.
    const bool readFailed = std::ferror(in) != 0;
    std::fclose(in);
    if (readFailed)
        return std::nullopt;
    const Sha256 digest = hasher.finish();
    // A file that changed while it was read is not remembered under the old key.
    const std::optional<CacheKey> after = cacheKey(file);
    if (total == size && after && after->mtime == key.mtime && after->size == key.size) {
        const std::lock_guard lock(cacheMutex);
        // A full cache is emptied whole, so files hashed earlier are read again on their next
        // request.
        if (cache().size() >= kCacheEntries)
            cache().clear();
        cache().emplace(key, digest);
    }
    return digest;
}

std::string reprDigestValue(const Sha256& digest)
{
    // 32 bytes encode to 44 characters and a terminating NUL, 45 in all.
    unsigned char encoded[64] = {};
    const int length = EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
    return "sha-256=:" + std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length))
        + ":";
}

// Walks the comma-separated members and lets the first one named sha-256 decide, whether it
// decodes or not; in "md5=:x:, SHA-256=:...:" the first member is passed over.
std::optional<Sha256> sha256OfDigestField(const std::string& value, bool& malformed)
{
    malformed = false;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        std::string member = value.substr(start, end - start);
        // Advanced before the checks below, so their continue moves on to the next member. After
        // the last one start is size() + 1, which ends the loop.
        start = end + 1;
        const auto trim = [](std::string& text) {
            const size_t first = text.find_first_not_of(" \t");
            const size_t last = text.find_last_not_of(" \t");
            text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        trim(member);
        const size_t eq = member.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = member.substr(0, eq);
        trim(key);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key != "sha-256")
            continue;
        std::string encoded = member.substr(eq + 1);
        trim(encoded);
        // 32 bytes are 44 base64 characters, one "=" of padding among them.
        if (encoded.size() != 46 || encoded.front() != ':' || encoded.back() != ':') {
            malformed = true;
            return std::nullopt;
        }
        unsigned char decoded[48] = {};
        const int length
            = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded.data() + 1), 44);
        // The colons sit at indexes 0 and 45, so index 44 is the last base64 character.
        if (length != 33 || encoded[44] != '=') { // EVP_DecodeBlock counts the padding as a byte
            malformed = true;
            return std::nullopt;
        }
        Sha256 digest;
        std::copy(decoded, decoded + digest.size(), digest.begin());
        return digest;
    }
    return std::nullopt;
}

fs::path partFileName(const fs::path& target)
{
    char random[16];
    // A 32-bit value gives eight digits, so "a.txt" may become ".a.txt.0000beef.vexa-part".
    // Nothing here checks that the name is free; PartFile opens it with O_EXCL and draws again if
    // it exists.
    std::snprintf(random, sizeof random, "%08x", QRandomGenerator::global()->generate());
    return target.parent_path() / ("." + target.filename().string() + "." + random + kPartSuffix);
}

bool isPartFileName(const std::string& name)
{
    const std::string suffix = kPartSuffix;
    // The shortest form adds four characters to the suffix: a dot, a one-letter name, a dot and
    // one digit.
    if (name.size() < suffix.size() + 4 || name[0] != '.'
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = name.substr(1, name.size() - 1 - suffix.size()); // NAME.RANDOM
    // The last dot separates the random part, as the name may hold dots itself: "notes.tar.1a2b"
    // splits into "notes.tar" and "1a2b".
    const size_t dot = middle.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string random = middle.substr(dot + 1);
    return !random.empty() && random.size() <= 8
        && std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Must not run beside uploads: the part file of a running one has the same form of name and would
// be removed too.
int removeStalePartFiles(const fs::path& transferRoot)
{
    std::error_code ec;
    // Collected first and removed after the walk, so the directories do not change under the
    // iterator.
    std::vector<fs::path> stale;
    for (fs::recursive_directory_iterator it(transferRoot, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (isPartFileName(it->path().filename().string()) && it->is_regular_file(ec))
            stale.push_back(it->path());
    }
    int removed = 0;
    for (const fs::path& file : stale)
        if (fs::remove(file, ec))
            ++removed;
    return removed;
}

} // namespace vexa::server
