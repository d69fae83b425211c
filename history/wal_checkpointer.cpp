#include "wal_checkpointer.h"

#include <ctime>

#include <sqlite3.h>

#include "tool_log.h"

const char* CheckpointResultName(CheckpointStatus::Result result) {
    switch (result) {
        case CheckpointStatus::Result::None: return "none";
        case CheckpointStatus::Result::Full: return "full";
        case CheckpointStatus::Result::Partial: return "partial";
        case CheckpointStatus::Result::Busy: return "busy";
        case CheckpointStatus::Result::Failed: return "failed";
    }
    return "none";
}

std::unique_ptr<WalCheckpointer> WalCheckpointer::Start(const std::string& name, const std::string& path, int flags,
                                                        std::string& error) {
    sqlite3* db = nullptr;
    const bool opened =
        sqlite3_open_v2(name.c_str(), &db, (flags & ~SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    // One read opens the log on this connection; before it, a checkpoint
    // here says it succeeded and copies nothing.
    if (!opened || sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "history " + path + ": cannot open a second connection for its checkpoints: " +
                (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db, path));
}

WalCheckpointer::WalCheckpointer(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), next_truncate_(Clock::now() + kTruncateEvery), thread_([this] { Run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    sqlite3_close(db_);
}

void WalCheckpointer::Committed(int frames) {
    bool wake = frames >= kFrames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a log that holds frames is worth emptying on disk.
        const Clock::time_point now = Clock::now();
        if (frames > 0 && now >= next_truncate_) {
            truncate_due_ = true;
            next_truncate_ = now + kTruncateEvery;
            wake = true;
        }
        if (!wake) return;
        due_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::Request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = true;
    }
    wake_.notify_one();
}

bool WalCheckpointer::CheckpointNow(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One that starts after this call: one under way may have begun
    // before the last commit.
    const long long mine = started_ + 1;
    due_ = true;
    wake_.notify_one();
    return ran_.wait_for(lock, limit, [&] { return finished_ >= mine || stopping_; }) && !stopping_;
}

CheckpointStatus WalCheckpointer::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void WalCheckpointer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stopping_; });
        if (stopping_) return;
        due_ = false;
        const bool truncate = truncate_due_;
        truncate_due_ = false;
        const long long number = ++started_;
        lock.unlock();
        Checkpoint(truncate);
        lock.lock();
        finished_ = number;
        ran_.notify_all();
    }
}

void WalCheckpointer::Checkpoint(bool truncate) {
    int log = -1, copied = -1;
    // No busy wait: a truncating checkpoint that finds the writer or a
    // reader at work copies what it can, as a passive one, and the next
    // commit's checkpoint goes on.
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, truncate ? SQLITE_CHECKPOINT_TRUNCATE
                                                                    : SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    const std::string failure = rc != SQLITE_OK && rc != SQLITE_BUSY ? sqlite3_errmsg(db_)
                                : log < 0                            ? "the checkpoint's connection sees no log"
                                                                     : "";
    std::lock_guard<std::mutex> lock(mutex_);
    const CheckpointStatus before = status_;
    CheckpointStatus& s = status_;
    s.epoch = static_cast<long long>(std::time(nullptr));
    s.log_frames = log;
    s.copied_frames = copied;
    ++s.checkpoints;
    using R = CheckpointStatus::Result;
    if (!failure.empty()) {
        s.result = R::Failed;
        ++s.failed;
    } else if (rc == SQLITE_BUSY) {
        s.result = R::Busy;
        ++s.busy;
    } else if (copied < log) {
        s.result = R::Partial;
        ++s.partial;
    } else {
        s.result = R::Full;
        ++s.full;
        if (truncate) ++s.restarts;
    }
    // A reader's snapshot holds the log when it has grown long and is
    // still not copied to its end; it is free once a checkpoint reaches it.
    // (The writer's own commit under way holds the copy back for a moment
    // too: a log that is copied further each time is not held.)
    if (log >= 0 && copied >= 0) {
        if (copied >= log || log < kStuckFrames) s.stuck = false;
        else if (before.result != CheckpointStatus::Result::None && copied <= before.copied_frames &&
                 log > before.log_frames)
            s.stuck = true;
    }
    Say(before, failure);
    said_ = failure;
}

// Each failure once while it lasts, and a held log once, then its end.
void WalCheckpointer::Say(const CheckpointStatus& before, const std::string& failure) {
    if (!failure.empty() && failure != said_)
        Log(LogLevel::Warning, "orvo-host: history %s: its write-ahead log cannot be copied into the file (%s); "
                               "every commit stays in the log until it can", path_.c_str(), failure.c_str());
    if (status_.stuck && !before.stuck)
        Log(LogLevel::Warning, "orvo-host: history %s: its write-ahead log holds %d frames and a checkpoint copies "
                               "only %d: a reader keeps an old snapshot open (an export or a window still being "
                               "read); the log grows until it ends", path_.c_str(), status_.log_frames,
            status_.copied_frames);
    if (!status_.stuck && before.stuck)
        Log(LogLevel::Info, "history %s: its write-ahead log is copied into the file again", path_.c_str());
}
