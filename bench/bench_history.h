#pragma once

// What the benches that run the tools share: a history grown to a size
// by SQLite from one round's record, and one GET on the loopback.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "loopback_connect.h"

namespace {

// `path`, holding one round's records (made by the host), grown to `count`
// more copies of each, `step` seconds apart (negative: into the past).
inline void GrowHistory(const std::string& path, int count, int step) {
    RunProcess({"sqlite3", path,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                    ") INSERT INTO records (dev_id, type_id, station, epoch, id, utc_offset, record) "
                    "SELECT dev_id, type_id, station, epoch + i * (" + std::to_string(step) +
                    "), id + i, utc_offset, record FROM records, n; PRAGMA wal_checkpoint(TRUNCATE);"},
               900);
}

// One GET on the loopback, its answer read to the end and dropped; the
// bytes read.
inline long long LoopbackGet(int port, const std::string& path) {
    const int fd = ConnectLoopback(port);
    long long got = 0;
    if (fd >= 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got += n;
        }
    }
    if (fd >= 0) close(fd);
    return got;
}

}  // namespace
