#pragma once

#include <unistd.h>

#include <string>
#include <utility>

// A history file this start makes: removed again, with its log and index,
// when the start fails before the rounds begin, so that a failed start
// leaves no empty history behind. A file that was there is never touched.
class HistoryMadeAtStart {
public:
    explicit HistoryMadeAtStart(std::string path)
        : path_(std::move(path)), made_(!path_.empty() && access(path_.c_str(), F_OK) != 0) {}
    ~HistoryMadeAtStart() {
        if (!made_ || kept_) return;
        for (const char* end : {"", "-wal", "-shm"}) unlink((path_ + end).c_str());
    }
    HistoryMadeAtStart(const HistoryMadeAtStart&) = delete;
    HistoryMadeAtStart& operator=(const HistoryMadeAtStart&) = delete;

    // The start has succeeded: the file stays.
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool made_;
    bool kept_ = false;
};
