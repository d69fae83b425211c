#pragma once

#include <algorithm>

// What the status server allows each client, and all of them together.
constexpr int kWorkers = 2;               // one stays free while the other reads a long window
constexpr int kHeaderDeadlineMs = 5000;   // for a request's whole header, however it drips, and a kept
                                          // connection's silence before it
constexpr int kWriteSeconds = 30;         // for an answer to leave, to a client that reads slowly
constexpr int kConnectionMemory = 16384;  // a request's header, its line included: more is answered 431
constexpr unsigned long long kDescriptorsKept = 64;  // for the line, the history, the broker, the control socket
constexpr unsigned kFewestConnections = 4, kMostConnections = 256;

// The connections served at once under a descriptor limit: half of what
// the host leaves spare, so that the line, the history and the broker can
// always be opened again. More are refused.
constexpr unsigned ConnectionCap(unsigned long long descriptor_limit) {
    const unsigned long long spare = descriptor_limit > kDescriptorsKept ? descriptor_limit - kDescriptorsKept : 0;
    return static_cast<unsigned>(std::clamp<unsigned long long>(spare / 2, kFewestConnections, kMostConnections));
}

// The connections one client address may hold of `cap`: an eighth, never
// fewer than the fewest the server keeps.
constexpr unsigned PerAddressCap(unsigned cap) { return std::max(kFewestConnections, cap / 8); }
