#include "polling/output_failure.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

std::string OutputFailure(std::FILE* out, int error_number) {
    if (error_number == EPIPE) return "";
    // errno may have moved on since the write: a pipe or socket whose
    // reader has gone shows as an error on the descriptor itself.
    const int fd = fileno(out);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        pollfd p{fd, 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP))) return "";
    }
    return error_number != 0 ? std::strerror(error_number) : "the write failed";
}
