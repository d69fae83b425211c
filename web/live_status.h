#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wal_checkpointer.h"

// What the status page and the metrics show, as the poll loop last left
// it: a whole snapshot, replaced after every round. The loop only swaps a
// pointer under the lock; a page's thread copies the pointer and reads the
// snapshot at leisure, so no client ever holds up a round.
struct UnitSnapshot {
    int station = 0;
    unsigned dev_id = 0;
    std::string name;       // the configuration's, or empty
    std::string topic_name; // name made safe for labels and ids: AHU_1, dev7
    std::string state;      // online, failing, offline
    std::string freshness;  // what the driver's value query says
    std::string offline_since, next_try;  // ISO 8601, while offline
    std::vector<std::uint8_t> record;     // the latest published, 44 bytes; empty before any
    std::string last_round; // ISO 8601 of the last completed round
    long long ok = 0, timeouts = 0, exceptions = 0, mismatches = 0;  // exchanges, by result
    double exchange_seconds = 0;  // the sum over `exchanges`
    long long exchanges = 0;
    // What an operator may set: the set points' bounds, and the command
    // coils' pulses by their names.
    double temperature_min = 5, temperature_max = 35, humidity_min = 0, humidity_max = 100;
    struct Pulse {
        std::string name;    // the site's, or "command coil N"
        std::string signal;  // the signal id the pulse command sends
    };
    std::vector<Pulse> pulses;
};

struct LineSnapshot {
    std::string device;
    long long rounds = 0;
    double round_ms_median = 0, round_ms_worst = 0;
    long long timeouts = 0, exceptions = 0, losses = 0;
};

// The history's write-ahead log: how large it is on disk, and what its
// last checkpoint did.
struct HistorySnapshot {
    bool open = false;  // the gateway writes a history
    bool writing = true;  // false: its path now holds a file that is not a history, and nothing is written
    long long wal_bytes = 0;
    CheckpointStatus checkpoints;
};

// The Modbus TCP server's clients and requests, when it runs.
struct ModbusServerSnapshot {
    bool on = false;
    int clients = 0;
    struct Requests {
        int function = 0;
        std::string result;  // answered, exception, refused, no_unit, offline, busy, expired, line_failed, written
        long long count = 0;
    };
    std::vector<Requests> requests;
};

// The records topic, when it is on: what went to the broker, and what the
// history's outbox holds or dropped unsent.
struct RecordsSnapshot {
    bool on = false;
    bool outbox = false;
    long long published = 0, acknowledged = 0, unsent = 0, dropped = 0, lost = 0;
};

// The gateway's health after the round: why it is not well (none: it is),
// and when that was judged, so that /health tells a loop that stopped.
struct HealthSnapshot {
    std::vector<std::string> reasons;
    std::chrono::steady_clock::time_point taken{};
    double stale_after_s = 0;
};

struct Snapshot {
    LineSnapshot line;
    std::vector<UnitSnapshot> units;
    HistorySnapshot history;
    ModbusServerSnapshot modbus_server;
    RecordsSnapshot records;
    HealthSnapshot health;
    long long generation = 0;  // which snapshot since the start: a page that has it asks for no other
};

class LiveStatus {
public:
    void Update(std::shared_ptr<Snapshot> snapshot) {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot->generation = ++generation_;
        snapshot_ = std::move(snapshot);
    }
    std::shared_ptr<const Snapshot> Read() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return snapshot_;
    }

private:
    mutable std::mutex mutex_;
    long long generation_ = 0;
    std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<Snapshot>();
};
