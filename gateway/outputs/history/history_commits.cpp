#include "outputs/history/history_commits.h"

#include <string>

#include "tool_log.h"

HistoryCommits::HistoryCommits(HistoryStore* store, double interval_s, StoreTally& tally)
    : store_(store),
      interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval_s))),
      tally_(tally),
      last_commit_(std::chrono::steady_clock::now()) {}

void HistoryCommits::Kept(int round) {
    if (kept_rounds_++ == 0) first_kept_ = round;
    last_kept_ = round;
}

Storage HistoryCommits::AfterRound(std::chrono::steady_clock::time_point now) {
    // Rounds back to back with many units would otherwise keep thousands
    // of records in memory for a long interval: a full batch goes early.
    constexpr std::size_t kMostKept = 1024;
    if (now - last_commit_ < interval_ && store_->PendingRecords() < kMostKept) return Storage::Kept;
    return Commit(now) ? Storage::Stored : Storage::Lost;
}

void HistoryCommits::Final() { Commit(std::chrono::steady_clock::now()); }

bool HistoryCommits::Commit(std::chrono::steady_clock::time_point now) {
    last_commit_ = now;
    const int rounds = kept_rounds_;
    kept_rounds_ = 0;
    std::string error;
    if (store_->Commit(error)) {
        tally_.stored += rounds;
        return true;
    }
    // A full disk, the file-size limit, a damaged file: the records kept
    // are gone, and the summary and the exit status count them. A history
    // no longer written is said once; the summary counts the rest.
    if (!store_->Writing()) {
        if (said_not_writing_) return false;
        said_not_writing_ = true;
    }
    if (first_kept_ == last_kept_)
        Log(LogLevel::Error, "orvo-host: %s; the records of %d unit rounds (round %d) are not stored", error.c_str(),
            rounds, first_kept_);
    else
        Log(LogLevel::Error, "orvo-host: %s; the records of %d unit rounds (rounds %d to %d) are not stored",
            error.c_str(), rounds, first_kept_, last_kept_);
    return false;
}
