/*
 * Turns a path text sent by a client into a path below a given root, or throws the HttpError that
 * answers the client. The text is checked first, as a whole and then segment by segment, while the
 * joined path is built. Only then is the file system asked where that path really leads, because a
 * symbolic link can leave the root although the text looks harmless.
 */
#include "ServerPaths.h"

#include "HttpError.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

// Compares whole path components, not characters: /data/ab is not within /data/a, though its text
// begins the same. A path counts as within itself.
bool isWithin(const fs::path& root, const fs::path& candidate)
{
    const auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return r == root.end();
}

// The canonical form of the deepest part of the path that exists, with the rest appended:
// resolves symbolic links on the way without requiring the target to exist.
fs::path canonicalPrefix(const fs::path& path)
{
    std::error_code ec;
    fs::path existing = path;
    fs::path rest;
    // symlink_status looks at the link itself, so a link with a missing target stops the loop and
    // then fails in canonical(). With only /data/a present, /data/a/b/c leaves existing = /data/a
    // and rest = b/c.
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    const fs::path canonical = fs::canonical(existing, ec);
    // A symbolic link whose target is gone leads nowhere: there is no such file.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        throw HttpError(404, "There is no file \"" + path.filename().string() + "\" on the server.");
    if (ec)
        throw HttpError(500, "The server cannot resolve a path of its data folder.");
    return rest.empty() ? canonical : canonical / rest;
}

} // namespace

fs::path resolveInside(const fs::path& root, const std::string& remotePath)
{
    if (remotePath.empty())
        throw HttpError(400, "The request names no path.");
    if (remotePath.find('\0') != std::string::npos)
        throw HttpError(400, "The path holds a NUL character.");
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

    fs::path joined = root;
    bool any = false;
    size_t start = 0;
    // The bound is inclusive so that a trailing "/" yields one last, empty segment; "a//b" gives
    // "a", "" and "b", and joins as a/b.
    while (start <= remotePath.size()) {
        size_t end = remotePath.find('/', start);
        if (end == std::string::npos)
            end = remotePath.size();
        const std::string segment = remotePath.substr(start, end - start);
        if (segment == "." || segment == "..")
            throw HttpError(403, "The path \"" + remotePath + "\" leaves its folder (\"" + segment + "\").");
        if (segment.size() > kMaxNameBytes)
            throw HttpError(400,
                "A name in the path is longer than the file system allows (" + std::to_string(kMaxNameBytes)
                    + " bytes).");
        if (!segment.empty()) {
            joined /= segment;
            any = true;
        }
        start = end + 1;
    }
    if (!any)
        throw HttpError(400, "The request names no path.");

    // The root is resolved as well: if it is itself reached through a link, its unresolved form
    // would not match the resolved candidate.
    const fs::path canonicalRoot = canonicalPrefix(root);
    const fs::path resolved = canonicalPrefix(joined);
    if (!isWithin(canonicalRoot, resolved) || resolved == canonicalRoot)
        throw HttpError(403, "The path \"" + remotePath + "\" leads outside the server's folder.");
    // The caller gets the path as joined, with its links unresolved; the canonical forms serve the
    // check only.
    return joined;
}

bool isPlainFileName(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the set of refused characters; without it the string
    // would end before it.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace vexa::server
