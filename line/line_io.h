#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads and writes on the line's descriptor with a deadline, so that no
// peer, however slow, silent or broken, holds the host longer than it
// allows; a signal that sets `stop` ends the wait at once.
namespace line_io {

using Clock = std::chrono::steady_clock;

enum class Status { Done, TimedOut, Closed, Failed, Stopped };

struct Outcome {
    Status status = Status::Done;
    std::size_t bytes = 0;  // how many were read or written
    int error = 0;          // errno, when Failed
};

// Reads what the line holds, at least one byte and at most `size`, unless
// the deadline passes first.
Outcome ReadSome(int fd, std::uint8_t* into, std::size_t size, Clock::time_point deadline,
                 const volatile std::sig_atomic_t* stop);

// What a descriptor is, for the one system call that writes to it.
enum class Descriptor { Socket, Tty };

// Writes all `size` bytes unless `timeout` passes first: at once when the
// descriptor takes them, waiting only when it is full (and the clock is
// read only then: the time-out runs from the first wait).
Outcome WriteFully(int fd, const std::uint8_t* bytes, std::size_t size, Clock::duration timeout,
                   const volatile std::sig_atomic_t* stop, Descriptor descriptor = Descriptor::Socket);

// Drops whatever the line brings: waits up to `first` for a first byte, then
// until the line has been quiet for `quiet`, and never past `deadline`.
// Returns the bytes dropped; with `kept`, they are added to it too.
std::size_t Drain(int fd, Clock::duration first, Clock::duration quiet, Clock::time_point deadline,
                  const volatile std::sig_atomic_t* stop, std::vector<std::uint8_t>* kept = nullptr);

// Drops what the line already holds and whatever comes until `until`, and
// after each byte until it has been quiet for `quiet` again; never past
// `deadline`. Returns the bytes dropped: with none, the line was quiet up
// to `until`. With `kept`, the bytes are added to it too.
std::size_t DropUntilQuiet(int fd, Clock::time_point until, Clock::duration quiet, Clock::time_point deadline,
                           const volatile std::sig_atomic_t* stop, std::vector<std::uint8_t>* kept = nullptr);

// "connection closed by the peer", "input/output error", ...
std::string Describe(const Outcome& outcome);

}  // namespace line_io
