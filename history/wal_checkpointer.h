#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

// Copies the write-ahead log back into the history file on a thread and a
// connection of its own. The checkpoint is where SQLite waits for the flash
// (it syncs the file): on the writer's connection it would fall inside a
// round's commit or a prune's step, and hold the round up by as long as
// the flash takes. A checkpoint here is passive: it never blocks the
// writer, and copies what it can.
class WalCheckpointer {
public:
    // The log is checkpointed once it holds this many frames (pages).
    static constexpr int kFrames = 1000;

    // Starts on its own connection to `name` (opened with `flags`); nullptr
    // with `error` when it cannot be opened.
    static std::unique_ptr<WalCheckpointer> Start(const std::string& name, const std::string& path, int flags,
                                                  std::string& error);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // After a commit: the log holds `frames` frames.
    void Committed(int frames);

private:
    WalCheckpointer(sqlite3* db, std::string path);
    void Run();

    sqlite3* db_;
    std::string path_;  // as the user named it, for what is said
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::string said_;  // the last failure said, said once
    std::thread thread_;
};
