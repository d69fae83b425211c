#include "polling/loop_wake.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// Written from signal handlers: a plain int, set once before they exist.
int wake_fd = -1;

// The round's deadline as a timer of its own: poll's timeout is allowed
// a thousandth of itself in slack (5 ms of a 5 s wait), a timer set to the
// instant is not. Used by the loop's thread alone.
int DeadlineTimer() {
    static const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return fd;
}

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

void IdleWait::Sleep() {
    MakeLoopWake();
    if (until_ <= Clock::now()) return;
    // The steady clock is CLOCK_MONOTONIC: the deadline is set as it is.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until_.time_since_epoch()).count();
    itimerspec at{};
    at.it_value = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int timer = DeadlineTimer();
    const bool timed = timer >= 0 && timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
    fds_.push_back(pollfd{wake_fd, POLLIN, 0});
    if (timed) fds_.push_back(pollfd{timer, POLLIN, 0});
    // Without a timer, poll's own timeout, in nanoseconds.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until_ - Clock::now()).count();
    const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    const int ready = ppoll(fds_.data(), fds_.size(), timed ? nullptr : &timeout, nullptr);
    if (timed) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = read(timer, &expirations, sizeof expirations);
    }
    // What woke it is for the outputs' next turn to find; the wake's own
    // count is taken now, so that it wakes the next wait only if written again.
    if (ready > 0 && (fds_[fds_.size() - (timed ? 2 : 1)].revents & POLLIN) != 0) Drain();
}
