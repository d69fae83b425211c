/*
 * Holds replies in a non-blocking socket pair, written at fds_[0] and drained from fds_[1].
 */
#include "reply_capture.h"

#include <sys/socket.h>
#include <unistd.h>

ReplyCapture::~ReplyCapture() {
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

bool ReplyCapture::Open() {
    if (fds_[0] >= 0) return true;
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) == 0;
}

void ReplyCapture::Take(std::vector<std::uint8_t>& into) {
    std::uint8_t bytes[512];
    // An empty pair gives EAGAIN, ending the loop, so no reply appends nothing.
    for (ssize_t got; (got = recv(fds_[1], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;)
        into.insert(into.end(), bytes, bytes + got);
}
