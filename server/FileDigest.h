#pragma once

// SHA-256 digests of the files the transfer route serves and stores, and the part files
// of uploads in progress.
//
// Downloads announce the digest of the whole file in a "Repr-Digest: sha-256=:BASE64:"
// header (RFC 9530); stored uploads answer with the digest of the bytes stored and their
// count, so the client can tell that what arrived is what it sent.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace vexa::server {

inline constexpr const char* kReprDigestHeader = "Repr-Digest";
inline constexpr const char* kStoredLengthHeader = "Vexa-Stored-Length";
// Every part file of an upload in progress ends so; nothing else carries the suffix.
inline constexpr const char* kPartSuffix = ".vexa-part";

using Sha256 = std::array<unsigned char, 32>;

// The SHA-256 of a file, read in blocks. Repeated requests for an unchanged file (same
// path, size and modification time) are answered from a cache without reading it again.
// Empty when the file cannot be read.
std::optional<Sha256> fileSha256(const std::filesystem::path& file);
// Whether fileSha256 would answer from its cache.
bool knownSha256(const std::filesystem::path& file);
// The same for a file already opened and stat'ed, without looking it up again.
std::optional<Sha256> fileSha256(const std::filesystem::path& file, const struct stat& info);
bool knownSha256(const std::filesystem::path& file, const struct stat& info);

// The value of a Repr-Digest header: "sha-256=:BASE64:".
std::string reprDigestValue(const Sha256& digest);

// An upload may end with the SHA-256 of what its client sent, in a "Content-Digest" trailer
// (RFC 9530) of its chunked body: the server stores it only when the bytes match.
inline constexpr const char* kContentDigestField = "Content-Digest";
// The sha-256 member of a digest field ("sha-256=:BASE64:", possibly among others). Empty
// when the field names no sha-256; `malformed` is set when it names one that does not
// decode to 32 bytes.
std::optional<Sha256> sha256OfDigestField(const std::string& value, bool& malformed);

// A SHA-256 fed block by block, for an upload streamed to its part file; a large upload
// is hashed beside the thread that receives it, so hashing does not set its pace.
class IncrementalSha256 {
public:
    IncrementalSha256();
    ~IncrementalSha256();
    IncrementalSha256(const IncrementalSha256&) = delete;
    IncrementalSha256& operator=(const IncrementalSha256&) = delete;

    void update(const char* data, size_t length);
    // Ends the digest; update must not be called afterwards.
    Sha256 finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The hidden name of an upload's part file beside target: ".NAME.RANDOM.vexa-part".
std::filesystem::path partFileName(const std::filesystem::path& target);

// Whether a file name has the form partFileName gives: a dot, a name, a dot, 1 to 8
// hexadecimal digits and ".vexa-part". A client cannot store a file of that form (the
// transfer refuses the name), so no user's file ever has it.
bool isPartFileName(const std::string& name);

// Removes the part files (isPartFileName) under the transfer root that uploads of a
// stopped server left behind; a user's "notes.vexa-part" stays. Called once at start;
// returns how many were removed.
int removeStalePartFiles(const std::filesystem::path& transferRoot);

} // namespace vexa::server
