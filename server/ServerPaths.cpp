/*
 * Turns the relative path a client names into a real path beneath one root folder. The text is
 * checked and split into segments first; the lookup then tries the whole path and drops one
 * segment at a time until something exists, and the missing rest is appended as named. Each try
 * goes through openat2 relative to the root's descriptor, or through realpath and a comparison
 * with the root where openat2 cannot serve.
 */
#include "ServerPaths.h"

#include "HttpError.h"

#include <linux/openat2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

// Whether openat2 works here (a kernel before 5.6, or a sandbox that filters it, has none).
std::atomic<bool> haveOpenat2{true};

// Compares whole path components, not characters: the root /srv/data contains /srv/data/a but not
// /srv/data2, whose last component differs. The root itself counts as within.
bool isWithin(const fs::path& root, const fs::path& candidate)
{
    const auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return r == root.end();
}

std::vector<std::string> namedSegments(const std::string& remotePath)
{
    if (remotePath.empty())
        throw HttpError(400, "The request names no path.");
    if (remotePath.find('\0') != std::string::npos)
        throw HttpError(400, "The path holds a NUL character.");
    // The byte is taken as unsigned char: as a signed char, the bytes of a UTF-8 name from 0x80 up
    // would be negative and count as below 0x20.
    if (std::any_of(
            remotePath.begin(), remotePath.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw HttpError(400, "The path holds a control character (a line break or a tab, say).");
    if (remotePath.size() > kMaxPathBytes)
        throw HttpError(400,
            "The path is longer than the file system allows (" + std::to_string(kMaxPathBytes) + " bytes).");
    if (remotePath.find('\\') != std::string::npos)
        throw HttpError(403, "The path \"" + remotePath + "\" holds a backslash; server paths use \"/\".");
    if (remotePath.front() == '/')
        throw HttpError(403, "The path \"" + remotePath + "\" is absolute; server paths are relative.");
    std::vector<std::string> segments;
    size_t start = 0;
    // The bound includes size(): after a trailing "/" start equals size(), where substr still
    // gives an empty segment. For "a/b" start goes 0, 2, then 4, which ends the loop.
    while (start <= remotePath.size()) {
        size_t end = remotePath.find('/', start);
        if (end == std::string::npos)
            end = remotePath.size();
        std::string segment = remotePath.substr(start, end - start);
        if (segment == "." || segment == "..")
            throw HttpError(403, "The path \"" + remotePath + "\" leaves its folder (\"" + segment + "\").");
        if (segment.size() > kMaxNameBytes)
            throw HttpError(400,
                "A name in the path is longer than the file system allows (" + std::to_string(kMaxNameBytes)
                    + " bytes).");
        if (!segment.empty())
            segments.push_back(std::move(segment));
        start = end + 1;
    }
    if (segments.empty())
        throw HttpError(400, "The request names no path.");
    return segments;
}

std::string joined(const std::vector<std::string>& segments, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "/" : "") + segments[i];
    return out;
}

HttpError outside(const std::string& remotePath)
{
    return HttpError(403, "The path \"" + remotePath + "\" leads outside the server's folder.");
}

HttpError noSuchFile(const std::vector<std::string>& named)
{
    return HttpError(404, "There is no file \"" + named.back() + "\" on the server.");
}

// The path an open descriptor stands for; empty when /proc does not tell.
fs::path pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so the length comes from n; a result that fills the buffer
    // may be cut short and counts as unknown.
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || target[0] != '/')
        return {};
    return fs::path(std::string(target, static_cast<size_t>(n)));
}

} // namespace

TransferRoot::TransferRoot(const fs::path& root)
{
    std::error_code ec;
    m_root = fs::canonical(root, ec);
    if (ec)
        throw std::runtime_error(
            "The transfer folder " + root.string() + " cannot be resolved: " + ec.message());
    m_fd = ::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw std::runtime_error("The transfer folder " + m_root.string() + " cannot be opened.");
}

TransferRoot::~TransferRoot()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ServerPath TransferRoot::resolve(const std::string& remotePath) const
{
    return resolveWith(remotePath, nullptr);
}

ServerPath TransferRoot::open(const std::string& remotePath, int& fd) const
{
    return resolveWith(remotePath, &fd);
}

// fdOut is null for a plain resolve. With it, the full path is opened for reading and its
// descriptor handed over; a shorter prefix is opened only to prove that it exists.
ServerPath TransferRoot::resolveWith(const std::string& remotePath, int* fdOut) const
{
    if (fdOut)
        *fdOut = -1;
    ServerPath out;
    out.named = namedSegments(remotePath);
    const size_t n = out.named.size();
    // The deepest part of the path that exists, found from the whole path upwards.
    fs::path existing;
    size_t depth = n;
    // For "exports/7/new.xml" where only exports/7 exists, depth 3 fails with ENOENT, depth 2
    // opens, and the loop ends with depth = 2.
    for (; depth > 0; --depth) {
        const std::string relative = joined(out.named, depth);
        const int flags = (fdOut && depth == n ? O_RDONLY | O_NOCTTY : O_PATH) | O_CLOEXEC;
        int fd = -1;
        int error = 0;
        if (haveOpenat2.load(std::memory_order_relaxed)) {
            // Most paths hold no link: then the path is the one named, without asking /proc.
            open_how how{};
            how.flags = static_cast<uint64_t>(flags);
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            fd = static_cast<int>(::syscall(SYS_openat2, m_fd, relative.c_str(), &how, sizeof how));
            error = fd < 0 ? errno : 0;
            if (fd >= 0) {
                existing = m_root / relative;
            } else if (error == ELOOP) {
                // ELOOP from the first try means a symbolic link on the way. The second try lets
                // the kernel follow links that stay beneath the root; existing stays empty,
                // because the real path is then learned from the descriptor.
                how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
                fd = static_cast<int>(::syscall(SYS_openat2, m_fd, relative.c_str(), &how, sizeof how));
                error = fd < 0 ? errno : 0;
            }
            // The flag turns off for the whole process, and the test below sends this same depth
            // through realpath, so no segment is skipped.
            if (fd < 0 && (error == ENOSYS || error == EPERM)) {
                haveOpenat2 = false;
                fd = -1;
            }
        }
        if (!haveOpenat2.load(std::memory_order_relaxed) || error == EXDEV) {
            // Without openat2, or through an absolute link (which RESOLVE_BENEATH never
            // follows): realpath, then a check that it stayed inside.
            error = 0;
            std::error_code ec;
            const fs::path real = fs::canonical(m_root / relative, ec);
            if (ec) {
                error = ec.value();
            } else if (!isWithin(m_root, real)) {
                throw outside(remotePath);
            } else {
                fd = ::open(real.c_str(), flags);
                error = fd < 0 ? errno : 0;
                if (fd >= 0)
                    existing = real;
            }
        }
        if (fd >= 0) {
            if (existing.empty())
                existing = pathOf(fd);
            if (existing.empty()) {
                std::error_code ec;
                existing = fs::canonical(m_root / relative, ec);
            }
            if (fdOut && depth == n)
                *fdOut = fd;
            else
                ::close(fd);
            break;
        }
        if (error == ELOOP)
            throw outside(remotePath);
        // ENOENT and ENOTDIR mean that this depth does not exist, and the next shorter one is
        // tried. Another error, such as EACCES, says nothing about existence and ends the lookup.
        if (error != ENOENT && error != ENOTDIR)
            throw HttpError(500, "The server cannot resolve a path of its data folder.");
        // A symbolic link whose target is gone leads nowhere: there is no such file.
        struct stat info { };
        // Without this test the loop would step up to the parent and return the link's own name as
        // if it were a file yet to be created.
        if (::fstatat(m_fd, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            throw noSuchFile(out.named);
    }
    if (depth == 0)
        existing = m_root;
    if (!isWithin(m_root, existing)) {
        if (fdOut && *fdOut >= 0) {
            ::close(*fdOut);
            *fdOut = -1;
        }
        throw outside(remotePath);
    }
    // With the root /srv/t (components "/", "srv", "t") and existing /srv/t/exports/7, the first
    // three components are skipped and resolved begins {exports, 7}.
    for (auto it = std::next(existing.begin(), std::distance(m_root.begin(), m_root.end()));
         it != existing.end(); ++it)
        out.resolved.push_back(it->string());
    out.path = existing;
    for (size_t i = depth; i < n; ++i) {
        out.path /= out.named[i];
        out.resolved.push_back(out.named[i]);
    }
    if (out.resolved.empty())
        throw outside(remotePath);
    return out;
}

fs::path resolveInside(const fs::path& root, const std::string& remotePath)
{
    return TransferRoot(root).resolve(remotePath).path;
}

bool isPlainFileName(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace vexa::server
