#include "polling/loop_wake.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Written from signal handlers: a plain int, set once before they exist.
int wake_fd = -1;

void Drain() {
    std::uint64_t count = 0;
    while (read(wake_fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

void MakeLoopWake() {
    if (wake_fd < 0) wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void WakeTheLoop() {
    if (wake_fd < 0) return;
    const std::uint64_t one = 1;
    const int saved = errno;  // a signal handler leaves errno as it found it
    [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
    errno = saved;
}

bool IdleWait::Sleep() {
    MakeLoopWake();
    fds_.push_back(pollfd{wake_fd, POLLIN, 0});
    const auto left = until_ - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Nanoseconds, not poll's milliseconds: a round starts on its deadline,
    // not up to a millisecond after it.
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int ready = ppoll(fds_.data(), fds_.size(), &timeout, nullptr);
    if (ready <= 0) return false;
    if ((fds_.back().revents & POLLIN) != 0) Drain();
    return true;
}
