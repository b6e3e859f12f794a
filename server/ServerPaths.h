#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vexa::server {

// What Linux file systems allow: a name of 255 bytes, a path of 4095.
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 4095;

// Maps a path named by a client ("exports/7-PKG/Export.xml", "/" separated, relative)
// onto a folder of the server. Refuses, with HttpError, every path that could leave that
// folder: absolute paths, "." and ".." segments, backslashes, NUL characters, and paths
// that reach outside through a symbolic link (403); names too long for the file system or
// holding control characters (400); a path through a link whose target is gone (404).
// Empty segments ("a//b", a trailing "/") are
// ignored. The text is the decoded parameter; a percent-encoded ".." arrives here as "..".
std::filesystem::path resolveInside(const std::filesystem::path& root, const std::string& remotePath);

// A single file name from outside: refused when it is empty, "." or "..", or holds "/",
// "\" or NUL.
bool isPlainFileName(const std::string& name);

} // namespace vexa::server
