#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "history_store.h"
#include "time_buckets.h"

// The SVG line chart of `orvo-host history --format svg`: the three
// temperatures and the set point of each unit against time, one line per
// unit and quantity (the quantity's colour, the unit's dash), with ticks
// and °C on the value axis, ticks on the time axis, a title naming the
// units and the time span, and a legend in a font that has the Chinese
// labels.
//
// Each series is kept as a bucket per pixel of the time axis, drawn as the
// line of the buckets' means, with the band from their lowest to their
// highest value where a bucket holds several: a chart of any number of
// records is the same small file.
class HistoryChart {
public:
    // The records' time span, first to last, known before they are read.
    HistoryChart(long long first, long long last) : first_(first), last_(last) {}
    void Add(const StoredRecord& stored);  // a 44-byte record
    bool empty() const { return series_.empty(); }
    void Write(std::FILE* out) const;

private:
    struct Series {
        unsigned dev_id;
        std::size_t quantity;  // into the chart's quantities
        TimeBuckets values;
    };
    long long first_, last_;
    std::vector<Series> series_;
    std::vector<unsigned> units_;  // in the order first seen
};
