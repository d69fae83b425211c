#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Round times for the summary: the worst of all, and the median of the
// latest few thousand, so that polling for months keeps its memory flat.
class RoundTimes {
public:
    void Add(double ms) {
        worst_ = std::max(worst_, ms);
        if (latest_.capacity() < kKept) latest_.reserve(kKept);  // once: no growth in steady state
        if (latest_.size() < kKept) latest_.push_back(ms);
        else latest_[next_++ % kKept] = ms;
    }
    double Median() const {
        if (latest_.empty()) return 0;
        std::vector<double> sorted(latest_);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }
    double Worst() const { return worst_; }

private:
    static constexpr std::size_t kKept = 4096;
    std::vector<double> latest_;
    std::size_t next_ = 0;
    double worst_ = 0;
};

// What a run of rounds has seen, for the summary and the exit status.
struct RoundCounts {
    int started = 0;        // rounds of the whole line
    int unit_rounds = 0;    // units asked in them
    int completed = 0;      // units whose round completed
    int timeouts = 0, exceptions = 0, losses = 0;
    RoundTimes round_ms;
};
