/*
 * Checkpoints a SQLite write-ahead log in the background. Committed sets due_ under the mutex and
 * wakes Run, which clears it, checkpoints with the mutex released and waits again. The destructor
 * sets stopping_, joins the thread and only then closes the connection that thread was using.
 */
#include "wal_checkpointer.h"

#include <sqlite3.h>

#include "tool_log.h"

std::unique_ptr<WalCheckpointer> WalCheckpointer::Start(const std::string& name, const std::string& path, int flags,
                                                        std::string& error) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(name.c_str(), &db, (flags & ~SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = "history " + path + ": cannot open a second connection for its checkpoints: " +
                (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        // A failed open can still leave a handle to close, after its message has been read.
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db, path));
}

// The thread runs Run at once, so thread_ must stay the last member: everything Run uses is then
// ready.
WalCheckpointer::WalCheckpointer(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), thread_([this] { Run(); }) {}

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
    if (frames < kFrames) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stopping_; });
        if (stopping_) return;
        // Cleared before the checkpoint, so that a commit arriving meanwhile sets it again and
        // gets a pass of its own.
        due_ = false;
        lock.unlock();
        const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // A failed checkpoint loses nothing: the log keeps every commit,
        // and the next one tries again.
        const std::string failure = rc == SQLITE_OK || rc == SQLITE_BUSY ? "" : sqlite3_errmsg(db_);
        lock.lock();
        if (failure != said_ && !failure.empty())
            Log(LogLevel::Warning, "orvo-host: history %s: its write-ahead log cannot be copied into the file (%s); "
                                   "every commit stays in the log until it can", path_.c_str(), failure.c_str());
        said_ = failure;
    }
}
