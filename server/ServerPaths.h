#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vexa::server {

// What Linux file systems allow: a name of 255 bytes, a path of 4095.
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 4095;

// A path a client named, resolved inside the transfer root.
struct ServerPath {
    // With every symbolic link on the way resolved: the deepest part that exists, then the
    // rest as named.
    std::filesystem::path path;
    std::vector<std::string> named; // the segments as the client named them
    std::vector<std::string> resolved; // the segments of path below the root
    // The export folder ("exports/<folder>/...") the client named and the one the path
    // leads to; empty outside exports/. They differ when a link leaves its folder.
    std::string namedFolder() const { return folderOf(named); }
    std::string folder() const { return folderOf(resolved); }

private:
    static std::string folderOf(const std::vector<std::string>& segments)
    {
        return segments.size() >= 2 && segments[0] == "exports" ? segments[1] : std::string();
    }
};

// The folder the file transfer serves, resolved once. resolve() maps a path named by a
// client ("exports/7-PKG/Export.xml", "/" separated, relative) onto it, following links
// beneath the root only (openat2 with RESOLVE_BENEATH, or realpath where the kernel lacks
// it). Refuses, with HttpError, every path that could leave the root: absolute paths, "."
// and ".." segments, backslashes, NUL characters, and paths that reach outside through a
// symbolic link (403); names too long for the file system or holding control characters
// (400); a path through a link whose target is gone (404). Empty segments ("a//b", a
// trailing "/") are ignored. The text is the decoded parameter; a percent-encoded ".."
// arrives here as "..".
class TransferRoot {
public:
    explicit TransferRoot(const std::filesystem::path& root);
    ~TransferRoot();
    TransferRoot(const TransferRoot&) = delete;
    TransferRoot& operator=(const TransferRoot&) = delete;

    const std::filesystem::path& path() const { return m_root; }
    ServerPath resolve(const std::string& remotePath) const;
    // resolve() that also opens the file read-only when it exists (fd, else -1), by the same
    // lookup; the caller owns fd.
    ServerPath open(const std::string& remotePath, int& fd) const;

private:
    ServerPath resolveWith(const std::string& remotePath, int* fd) const;

    std::filesystem::path m_root; // canonical
    int m_fd = -1;
};

// TransferRoot(root).resolve(remotePath).path, for callers that resolve seldom.
std::filesystem::path resolveInside(const std::filesystem::path& root, const std::string& remotePath);

// A single file name from outside: refused when it is empty, "." or "..", or holds "/",
// "\" or NUL.
bool isPlainFileName(const std::string& name);

} // namespace vexa::server
