#pragma once

#include <filesystem>
#include <string>

namespace vexa::server {

// Maps a path named by a client ("exports/7-PKG/Export.xml", "/" separated, relative)
// onto a folder of the server. Refuses, with HttpError, every path that could leave that
// folder: absolute paths, "." and ".." segments, backslashes, NUL characters, and paths
// that reach outside through a symbolic link. Empty segments ("a//b", a trailing "/") are
// ignored. The text is the decoded parameter; a percent-encoded ".." arrives here as "..".
std::filesystem::path resolveInside(const std::filesystem::path& root, const std::string& remotePath);

// A single file name from outside: refused when it is empty, "." or "..", or holds "/",
// "\" or NUL.
bool isPlainFileName(const std::string& name);

} // namespace vexa::server
