/*
 * Reads a whole regular file into a string, up to a limit the caller sets. Checks are made on the
 * open descriptor, so they hold for the very file that is read. `content` is replaced only on
 * success.
 */
#include "config/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.h"

namespace {

// A larger unit is used only when it divides evenly: 4096 gives "4 KiB", 1536 stays "1536 bytes".
std::string SizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool ReadSmallFile(const std::string& path, const char* what, std::size_t max_bytes, std::string& content,
                   std::string& error) {
    // Non-blocking, so that a FIFO with no writer cannot hold the tool;
    // only a regular file of a bounded size is read.
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        error = std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string why;
    if (fstat(fd.get(), &info) != 0) why = std::strerror(errno);
    else if (S_ISDIR(info.st_mode)) why = "is a directory";
    else if (!S_ISREG(info.st_mode)) why = "is not a regular file";
    else if (static_cast<unsigned long long>(info.st_size) > max_bytes)
        why = "is larger than " + SizeText(max_bytes);
    // The size from fstat fixes how much is read: what is appended later is left out, and a file
    // that shrinks ends the loop early and is cut to `have`.
    std::string bytes(why.empty() ? static_cast<std::size_t>(info.st_size) : 0, '\0');
    std::size_t have = 0;
    while (why.empty() && have < bytes.size()) {
        const ssize_t got = read(fd.get(), &bytes[have], bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) why = std::strerror(errno);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (!why.empty()) {
        // Reasons starting with "is " already complete the sentence; system errors need the verb
        // put in.
        error = std::string(what) + " " + path + " " + (why.rfind("is ", 0) == 0 ? why : "cannot be read: " + why);
        return false;
    }
    bytes.resize(have);
    content = std::move(bytes);
    return true;
}
