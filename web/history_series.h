#pragma once

#include <string>
#include <vector>

#include "history_store.h"

// One value of a series at a time.
struct SeriesPoint {
    long long epoch = 0;
    double value = 0;
};

// A stretch of time and the lowest, mean and highest value in it.
struct Bucket {
    long long epoch = 0;  // the first value's time in it
    double min = 0, mean = 0, max = 0;
};

// Points taken in time order from a window whose values span `first` to
// `last`, into at most `most` buckets of equal time, each with its min,
// mean and max, so that no peak is lost; empty buckets are left out. No
// more points than `most` stay as they are. It holds at most `most`
// points and buckets, however long the window: a window of months is
// read through it row by row.
class Downsampler {
public:
    Downsampler(long long first, long long last, int most);
    void Add(long long epoch, double value);
    std::vector<Bucket> Finish();

private:
    void Bucketed(const SeriesPoint& p);
    const long long first_;
    const int most_;
    const double width_;
    std::vector<SeriesPoint> whole_;  // until there are more than `most`
    bool bucketing_ = false;
    std::vector<Bucket> buckets_;
    long long current_ = -1;
    double sum_ = 0;
    int count_ = 0;
};

// The same for points already in hand.
std::vector<Bucket> Downsample(const std::vector<SeriesPoint>& points, int most);

// /api/history: dev id `filter.dev_id`'s temperatures and set point from
// the history, each series downsampled to at most `most` points, as
// {"dev_id","series":[{"key","label","label_en","unit","points":[[ms,min,mean,max],...]}]}.
// Each row goes into its buckets as it is read, its values straight from
// the record. False with `error` when the store cannot be read.
bool HistoryJson(HistoryStore& store, const HistoryFilter& filter, int most, std::string& json, std::string& error);
