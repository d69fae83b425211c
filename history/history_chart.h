#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "history_store.h"

// The SVG line chart of `orvo-host history --format svg`: the three
// temperatures and the set point of each unit against time, one line per
// unit and quantity (the quantity's colour, the unit's dash), with ticks
// and °C on the value axis, ticks on the time axis, a title naming the
// units and the time span, and a legend in a font that has the Chinese
// labels.
class HistoryChart {
public:
    void Add(const StoredRecord& stored, const Json::Value& report);
    bool empty() const { return series_.empty(); }
    void Write(std::FILE* out) const;

private:
    struct Series {
        unsigned dev_id;
        std::size_t quantity;  // into the chart's quantities
        std::vector<std::pair<long long, double>> points;
    };
    std::vector<Series> series_;
    std::vector<unsigned> units_;  // in the order first seen
};
