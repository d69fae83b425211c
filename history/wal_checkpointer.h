#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

// What the last checkpoint did, for the metrics and the health check.
struct CheckpointStatus {
    enum class Result { None, Full, Partial, Busy, Failed };
    Result result = Result::None;  // None: no checkpoint has run yet
    long long epoch = 0;           // when it ran, seconds since 1970
    int log_frames = 0;            // frames in the log then
    int copied_frames = 0;         // of them, in the file after it
    long long checkpoints = 0, full = 0, partial = 0, busy = 0, failed = 0;  // since the start, by result
    long long restarts = 0;        // truncating checkpoints that emptied the log
    bool stuck = false;            // the log grows and no checkpoint gets past a reader's snapshot
};

// The name of a result, as the metrics label it.
const char* CheckpointResultName(CheckpointStatus::Result result);

// Copies the write-ahead log back into the history file on a thread and a
// connection of its own. The checkpoint is where SQLite waits for the flash
// (it syncs the file): on the writer's connection it would fall inside a
// round's commit or a prune's step, and hold the round up by as long as
// the flash takes.
//
// A passive checkpoint runs once the log holds kFrames frames: it never
// blocks the writer, and copies what no reader's snapshot still needs.
// Once it has copied the whole log, the writer's next commit starts the
// log again from its beginning, and the file is cut to the writer's
// journal size limit. Every kTruncateEvery, right after a commit (the
// writer's quiet moment: the next is a commit interval away), a truncating
// checkpoint empties the log on disk, so that a reader who kept the writer
// from starting it over does not leave it long for good.
class WalCheckpointer {
public:
    using Clock = std::chrono::steady_clock;
    // The log is checkpointed once it holds this many frames (pages).
    static constexpr int kFrames = 1000;
    // A log this many frames long, whose checkpoints copy nothing more,
    // is said to be held by a reader.
    static constexpr int kStuckFrames = 4 * kFrames;
    static constexpr auto kTruncateEvery = std::chrono::minutes(10);

    // Starts on its own connection to `name` (opened with `flags`), which
    // reads the schema first: a connection that has not read the file has
    // not opened its log, and its checkpoints copy nothing. nullptr with
    // `error` when it cannot be opened or read.
    static std::unique_ptr<WalCheckpointer> Start(const std::string& name, const std::string& path, int flags,
                                                  std::string& error);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // After a commit: the log holds `frames` frames.
    void Committed(int frames);
    // A checkpoint now, whatever the log holds, called just after a
    // commit (a prune's vacuum, so that the file gives back its pages).
    void Request();
    // Waits until a checkpoint has run since the call, at most `limit`:
    // for a stop or a test that must see the file up to date.
    bool CheckpointNow(std::chrono::milliseconds limit);

    CheckpointStatus Status() const;

private:
    WalCheckpointer(sqlite3* db, std::string path);
    void Run();
    void Checkpoint(bool truncate);
    void Say(const CheckpointStatus& before, const std::string& failure);

    sqlite3* db_;
    std::string path_;  // as the user named it, for what is said
    mutable std::mutex mutex_;
    std::condition_variable wake_, ran_;
    bool due_ = false;
    bool truncate_due_ = false;
    bool stopping_ = false;
    long long started_ = 0, finished_ = 0;  // checkpoints, counted as they start
    Clock::time_point next_truncate_;
    CheckpointStatus status_;
    std::string said_;  // the last failure said, said once
    std::thread thread_;
};
