#include "ServerPaths.h"

#include "HttpError.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace vexa::server {

namespace {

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
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    const fs::path canonical = fs::canonical(existing, ec);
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
    if (remotePath.find('\\') != std::string::npos)
        throw HttpError(403, "The path \"" + remotePath + "\" holds a backslash; server paths use \"/\".");
    if (remotePath.front() == '/')
        throw HttpError(403, "The path \"" + remotePath + "\" is absolute; server paths are relative.");

    fs::path joined = root;
    bool any = false;
    size_t start = 0;
    while (start <= remotePath.size()) {
        size_t end = remotePath.find('/', start);
        if (end == std::string::npos)
            end = remotePath.size();
        const std::string segment = remotePath.substr(start, end - start);
        if (segment == "." || segment == "..")
            throw HttpError(403, "The path \"" + remotePath + "\" leaves its folder (\"" + segment + "\").");
        if (!segment.empty()) {
            joined /= segment;
            any = true;
        }
        start = end + 1;
    }
    if (!any)
        throw HttpError(400, "The request names no path.");

    const fs::path canonicalRoot = canonicalPrefix(root);
    const fs::path resolved = canonicalPrefix(joined);
    if (!isWithin(canonicalRoot, resolved) || resolved == canonicalRoot)
        throw HttpError(403, "The path \"" + remotePath + "\" leads outside the server's folder.");
    return joined;
}

bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace vexa::server
