#pragma once

#include <vector>

// A series of values over a known stretch of time, kept as at most `count`
// buckets of equal time, each with the lowest, mean and highest value in
// it: a chart of a million records costs its width in memory, and no peak
// is lost. Values are added in time order.
class TimeBuckets {
public:
    struct Bucket {
        long long epoch = 0;  // the first value's time in it
        long long index = 0;  // its place among the `count`
        double min = 0, sum = 0, max = 0;
        int values = 0;
        double mean() const { return sum / values; }
    };

    TimeBuckets(long long first, long long last, int count);
    void Add(long long epoch, double value);
    // The buckets that hold a value, in time order.
    const std::vector<Bucket>& buckets() const { return buckets_; }
    // Whether any bucket holds more than one value.
    bool merged() const { return merged_; }

private:
    long long first_;
    double width_;  // seconds per bucket
    int count_;
    long long current_ = -1;
    std::vector<Bucket> buckets_;
    bool merged_ = false;
};
