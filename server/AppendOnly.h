#pragma once

// The server's append-only record files (packages.journal, export-owners), one record a
// line. A record is written with one write that starts with a line break when the file
// does not end in one, and forced to disk, so a line torn by a crash never merges with the
// next record; only lines that end in a line break are read, so a torn line costs nothing
// but itself.

#include <filesystem>
#include <string>
#include <vector>

namespace vexa::server {

// The lines of the file that end in a line break, without it; empty when it cannot be read.
std::vector<std::string> completeLines(const std::filesystem::path& file);

// Cuts a torn last line (one without its line break) off the file; true when it cut one.
bool cutTornLine(const std::filesystem::path& file);

// Appends the line (which holds no line break) and forces it to disk. 0 when done, else
// the errno of what failed (ENOSPC for a full disk).
int appendLine(const std::filesystem::path& file, const std::string& line);

// Whether an errno means that the disk, a quota or a file size limit is full.
bool isDiskFull(int error);

} // namespace vexa::server
