/*
 * Moves bytes over a descriptor without letting a stalled peer hold the caller. Waits go through
 * Await, which turns readiness, deadline, stop flag and poll errors into one Status; the callers
 * then make the system call and treat "try again" errors as a reason to loop. Deadlines are points
 * on the steady clock, so a retry does not lengthen them. The two dropping functions read into a
 * scrap buffer and differ in how they decide that the line has gone quiet.
 */
#include "line_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace line_io {

namespace {

// A null pointer means the caller cannot be stopped.
bool Stopped(const volatile std::sig_atomic_t* stop) { return stop != nullptr && *stop; }

// Waits until the descriptor is ready for `events`, the deadline passes, or
// a stop is asked for.
Status Await(int fd, short events, Clock::time_point deadline,
             const volatile std::sig_atomic_t* stop, int& error) {
    for (;;) {
        // Tested before the deadline and on every pass, so a stop wins over a time-out.
        if (Stopped(stop)) return Status::Stopped;
        const auto left = deadline - Clock::now();
        if (left.count() <= 0) return Status::TimedOut;
        // Wake at least every 100 ms: a signal may land just before ppoll.
        const auto wait = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
        // ppoll wants nanoseconds below one second: 100 ms becomes 0 s and 100000000 ns.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(ns / 1000000000);
        limit.tv_nsec = static_cast<long>(ns % 1000000000);
        pollfd watch{fd, events, 0};
        const int ready = ppoll(&watch, 1, &limit, nullptr);
        if (ready < 0) {
            // A signal may have set the stop flag, so go round and test it.
            if (errno == EINTR) continue;
            error = errno;
            return Status::Failed;
        }
        if (ready > 0) return Status::Done;  // readable, writable, hung up or failed: the call says
    }
}

}  // namespace

Outcome ReadSome(int fd, std::uint8_t* into, std::size_t size, Clock::time_point deadline,
                 const volatile std::sig_atomic_t* stop) {
    Outcome outcome;
    for (;;) {
        outcome.status = Await(fd, POLLIN, deadline, stop, outcome.error);
        if (outcome.status != Status::Done) return outcome;
        const ssize_t got = read(fd, into, size);
        if (got > 0) {
            outcome.bytes = static_cast<std::size_t>(got);
            return outcome;
        }
        // Zero bytes after readiness is end of file, not an empty line.
        if (got == 0) {
            outcome.status = Status::Closed;
            return outcome;
        }
        // Readiness is only a hint; the bytes may be gone by the time of the read. The wait
        // resumes against the same deadline.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        outcome.status = Status::Failed;
        outcome.error = errno;
        return outcome;
    }
}

Outcome WriteFully(int fd, const std::uint8_t* bytes, std::size_t size, Clock::duration timeout,
                   const volatile std::sig_atomic_t* stop, Descriptor descriptor) {
    Outcome outcome;
    // The clock's epoch stands for "not waiting yet".
    Clock::time_point deadline{};
    while (outcome.bytes < size) {
        // send() on a socket, so that a peer gone away is EPIPE and no
        // signal; write() alone on a tty.
        const ssize_t put = descriptor == Descriptor::Socket
                                ? send(fd, bytes + outcome.bytes, size - outcome.bytes, MSG_NOSIGNAL)
                                : write(fd, bytes + outcome.bytes, size - outcome.bytes);
        if (put >= 0) {
            // A short write goes on from here: if 5 of 8 bytes were taken, the next call sends the
            // last 3. On failure or time-out the count tells how much had gone out.
            outcome.bytes += static_cast<std::size_t>(put);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            outcome.status = Status::Failed;
            outcome.error = errno;
            return outcome;
        }
        // Set once, at the first full buffer; later progress does not renew it.
        if (deadline == Clock::time_point{}) deadline = Clock::now() + timeout;
        outcome.status = Await(fd, POLLOUT, deadline, stop, outcome.error);
        if (outcome.status != Status::Done) return outcome;
    }
    outcome.status = Status::Done;
    return outcome;
}

std::size_t Drain(int fd, Clock::duration first, Clock::duration quiet, Clock::time_point deadline,
                  const volatile std::sig_atomic_t* stop, std::vector<std::uint8_t>* kept) {
    std::size_t dropped = 0;
    std::uint8_t scrap[256];
    for (;;) {
        // The window is worked out afresh on each pass: `first` until something has come, then
        // `quiet` from the latest read. The deadline caps both, so a line that never falls silent
        // still ends the loop.
        const auto until = std::min(deadline, Clock::now() + (dropped == 0 ? first : quiet));
        int error = 0;
        // Time-out, stop and failure all end here, and the count returned does not tell them
        // apart.
        if (Await(fd, POLLIN, until, stop, error) != Status::Done) return dropped;
        const ssize_t got = read(fd, scrap, sizeof scrap);
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) return dropped;
        if (got > 0) {
            dropped += static_cast<std::size_t>(got);
            if (kept != nullptr) kept->insert(kept->end(), scrap, scrap + got);
        }
    }
}

std::size_t DropUntilQuiet(int fd, Clock::time_point until, Clock::duration quiet, Clock::time_point deadline,
                           const volatile std::sig_atomic_t* stop, std::vector<std::uint8_t>* kept) {
    std::size_t dropped = 0;
    std::uint8_t scrap[256];
    for (;;) {
        Status status;
        int error = 0;
        // Before `until` the line is watched; from then on only bytes already waiting are taken. A
        // line silent for long enough thus costs one poll and no delay.
        if (Clock::now() < until) {
            status = Await(fd, POLLIN, std::min(until, deadline), stop, error);
        } else {
            pollfd watch{fd, POLLIN, 0};  // only what is already there
            status = poll(&watch, 1, 0) > 0 ? Status::Done : Status::TimedOut;
        }
        if (status != Status::Done) return dropped;
        const ssize_t got = read(fd, scrap, sizeof scrap);
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) return dropped;
        if (got > 0) {
            dropped += static_cast<std::size_t>(got);
            if (kept != nullptr) kept->insert(kept->end(), scrap, scrap + got);
            // Each read moves the end of the silence: with `quiet` at 4 ms, a byte read at 3 ms
            // puts `until` at 7 ms.
            until = Clock::now() + quiet;
        }
        // The poll without waiting does not look at the deadline, so a busy line needs this check
        // to end.
        if (Clock::now() >= deadline) return dropped;
    }
}

std::string Describe(const Outcome& outcome) {
    switch (outcome.status) {
        case Status::Done: return "done";
        case Status::TimedOut: return "time-out";
        case Status::Closed: return "the line was closed by the other end";
        // Uses the errno saved at the failure, as later calls may have changed the current one.
        case Status::Failed: return std::strerror(outcome.error);
        case Status::Stopped: return "stopped";
    }
    return "";
}

}  // namespace line_io
