#include "polling/driver_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "tool_log.h"

DriverLines::DriverLines(bool show, bool journal) {
    std::fflush(stdout);
    const int own = dup(STDOUT_FILENO);
    std::FILE* out = own >= 0 ? fdopen(own, "w") : nullptr;
    if (out == nullptr) return;  // the driver's lines stay on the report rather than nowhere
    report_ = out;
    if (!show) {
        // Dropped before they are formatted: the driver's line costs no
        // write(2) a round. Its C stdio, if any, still goes to /dev/null.
        std::cout.rdbuf(nullptr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
            return;
        }
    }
    int ends[2];
    if (show && journal && pipe2(ends, O_CLOEXEC) == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        relay_ = std::thread([this, from = ends[0]] { Relay(from); });
        return;
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

DriverLines::~DriverLines() {
    if (!relay_.joinable()) return;
    std::cout.flush();
    std::fflush(stdout);
    // The relay ends once no one holds the pipe's writing end.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    } else {
        close(STDOUT_FILENO);
    }
    relay_.join();
}

// Each whole line the driver writes, as detail on the log.
void DriverLines::Relay(int from) {
    std::string pending;
    char bytes[512];
    for (;;) {
        const ssize_t got = read(from, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(bytes, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            LogText(LogLevel::Debug, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        // A line that never ends is still shown, in pieces.
        if (pending.size() > 4096) {
            LogText(LogLevel::Debug, pending);
            pending.clear();
        }
    }
    if (!pending.empty()) LogText(LogLevel::Debug, pending);
    close(from);
}
