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

// `points` (in time order) into at most `most` buckets of equal time, each
// with its min, mean and max, so that no peak is lost; empty buckets are
// left out. Fewer points than `most` stay as they are.
std::vector<Bucket> Downsample(const std::vector<SeriesPoint>& points, int most);

// /api/history: dev id `filter.dev_id`'s temperatures and set point from
// the history, each series downsampled to at most `most` points, as
// {"dev_id","series":[{"key","label","label_en","unit","points":[[ms,min,mean,max],...]}]}.
// False with `error` when the store cannot be read.
bool HistoryJson(HistoryStore& store, const HistoryFilter& filter, int most, std::string& json, std::string& error);
