/*
 * Thins a time-ordered series as it arrives: each value joins the newest bucket or opens the next,
 * so empty stretches take no memory.
 */
#include "time_buckets.h"

#include <algorithm>

TimeBuckets::TimeBuckets(long long first, long long last, int count)
    : first_(first), width_(static_cast<double>(last - first + 1) / std::max(count, 1)), count_(std::max(count, 1)) {}

void TimeBuckets::Add(long long epoch, double value) {
    // With first 0, last 99 and 10 buckets, epoch 25 lands in bucket 2; a time outside the range
    // goes to an end bucket.
    const long long index =
        std::clamp<long long>(static_cast<long long>(static_cast<double>(epoch - first_) / width_), 0, count_ - 1);
    if (index != current_ || buckets_.empty()) {
        buckets_.push_back({epoch, index, value, 0, value, 0});
        current_ = index;
    }
    Bucket& bucket = buckets_.back();
    bucket.min = std::min(bucket.min, value);
    bucket.max = std::max(bucket.max, value);
    bucket.sum += value;
    ++bucket.values;
    if (bucket.values > 1) merged_ = true;
}
