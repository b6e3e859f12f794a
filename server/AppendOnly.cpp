/*
 * Reads, repairs and extends text files whose records end in a line break. That last byte is the
 * mark of a finished record: completeLines ignores what follows the last one, cutTornLine
 * truncates it away, and appendLine closes it off before adding its own record. The functions
 * share no lock or state.
 */
#include "AppendOnly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace vexa::server {

std::vector<std::string> completeLines(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    // Empty lines are skipped: "a\n\nb" yields only "a".
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool cutTornLine(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info { };
    off_t keep = 0;
    bool torn = false;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        char buffer[4096];
        off_t end = info.st_size;
        bool found = false;
        // Searches backwards in blocks for the last line break. In "ab\ncd" it is at 2, so keep
        // becomes 3 and "cd" is cut.
        while (end > 0 && !found) {
            const off_t from
                = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
            const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - from), from);
            if (n != end - from)
                break;
            for (ssize_t i = n - 1; i >= 0; --i)
                if (buffer[i] == '\n') {
                    keep = from + i + 1;
                    found = true;
                    break;
                }
            end = from;
        }
        // A file without any line break is cut to nothing (end reached 0). A failed read leaves
        // found false and end above 0, so nothing is cut.
        torn = keep != info.st_size && (found || end == 0);
        if (torn && (::ftruncate(fd, keep) != 0 || ::fsync(fd) != 0))
            torn = false;
    }
    ::close(fd);
    return torn;
}

int appendLine(const fs::path& file, const std::string& line)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    struct stat info { };
    // Stays a line break for an empty file, which then gets no leading one.
    char last = '\n';
    if (::fstat(fd, &info) != 0 || (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1)) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    const std::string record = (last == '\n' ? std::string() : std::string("\n")) + line + '\n';
    size_t done = 0;
    int error = 0;
    // A short write continues with the rest, and an interrupted one is tried again.
    while (done < record.size() && error == 0) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    // Success is reported only after the data was forced out, so a caller may rely on the record.
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace vexa::server
