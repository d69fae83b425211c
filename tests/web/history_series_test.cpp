// Downsampling a history series for the chart: at most the points asked
// for, and no peak or trough lost.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "history_series.h"
#include "report_members.h"
#include "state_fields.h"

namespace {

// A sawtooth rather than a rising line: values go 20.0 to 20.9 and start over every ten points.
// Ramp(10, 5) ends 45 s after its start, at 20.9.
std::vector<SeriesPoint> Ramp(int n, long long step) {
    std::vector<SeriesPoint> points;
    for (int i = 0; i < n; ++i) points.push_back({1797595200 + i * step, 20.0 + (i % 10) / 10.0});
    return points;
}

TEST(DownsampleTest, KeepsEveryExtremeWithinTheBuckets) {
    struct Case {
        const char* what;
        std::vector<SeriesPoint> points;
        int most;
        std::size_t buckets;  // at most
    };
    // Two bursts of rounds an hour apart: buckets by time would merge them.
    std::vector<SeriesPoint> bursts = Ramp(100, 1);
    // The first burst ends 99 s in and the second starts at 3600 s. Cutting the 3699 s into 200
    // equal buckets would make each about 18 s wide.
    for (SeriesPoint p : Ramp(100, 1)) bursts.push_back({p.epoch + 3600, p.value});
    std::vector<SeriesPoint> spiky = Ramp(100000, 5);
    // The ramp itself stays within 20.0 to 20.9, so these two values are the extremes of the whole
    // series, each held by a single point among about 200 per bucket.
    spiky[31337].value = 99.9;   // a peak
    spiky[77777].value = -40.5;  // a trough
    const Case kCases[] = {
        {"fewer points than asked: as they are", Ramp(10, 5), 2000, 10},
        {"exactly as many points as asked: as they are", Ramp(2000, 5), 2000, 2000},
        {"exactly as many, unevenly spaced: as they are", bursts, 200, 200},
        {"a day at 5 s into 2000", Ramp(17280, 5), 2000, 2000},
        {"100,000 points with a peak and a trough", spiky, 500, 500},
        {"one bucket", Ramp(50, 5), 1, 1},
        {"nothing", {}, 2000, 0},
    };
    for (const Case& c : kCases) {
        const std::vector<Bucket> buckets = Downsample(c.points, c.most);
        EXPECT_LE(buckets.size(), c.buckets) << c.what;
        if (static_cast<int>(c.points.size()) <= c.most) {
            // Fatal on purpose: the loop below indexes both vectors by the same i, so their sizes
            // must agree first.
            ASSERT_EQ(buckets.size(), c.points.size()) << c.what << ": no bucketing";
            for (std::size_t i = 0; i < buckets.size(); ++i)
                EXPECT_EQ(buckets[i].epoch, c.points[i].epoch) << c.what;
        }
        // With no points there is no first element to start the extremes from; the size check
        // above has already covered this row.
        if (c.points.empty()) continue;
        double lowest = c.points[0].value, highest = lowest, low_bucket = buckets[0].min, high_bucket = buckets[0].max;
        for (const SeriesPoint& p : c.points) {
            lowest = std::min(lowest, p.value);
            highest = std::max(highest, p.value);
        }
        for (const Bucket& b : buckets) {
            low_bucket = std::min(low_bucket, b.min);
            high_bucket = std::max(high_bucket, b.max);
            EXPECT_LE(b.min, b.mean) << c.what;
            EXPECT_LE(b.mean, b.max) << c.what;
        }
        // Exact equality holds for doubles here because a minimum or maximum is one of the input
        // values, with no arithmetic done on it.
        EXPECT_EQ(low_bucket, lowest) << c.what << ": the lowest value survives";
        EXPECT_EQ(high_bucket, highest) << c.what << ": the highest value survives";
        for (std::size_t i = 1; i < buckets.size(); ++i) EXPECT_LT(buckets[i - 1].epoch, buckets[i].epoch) << c.what;
    }
}

TEST(DownsampleTest, TheMeanIsTheBucketsOwn) {
    // Four points exceed the two asked for, so they are bucketed: times 0 and 1 give (1 + 3) / 2 =
    // 2, times 2 and 3 give (10 + 20) / 2 = 15. The second bucket carries the time of its first
    // value, 2.
    const std::vector<SeriesPoint> points = {{0, 1}, {1, 3}, {2, 10}, {3, 20}};
    const std::vector<Bucket> two = Downsample(points, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0].mean, 2);
    EXPECT_DOUBLE_EQ(two[1].mean, 15);
    EXPECT_EQ(two[1].epoch, 2);
}

// The window as jsoncpp wrote it from a tree of values, before it was
// written as text: the same buckets, the same object.
std::string TreeJson(HistoryStore& store, const HistoryFilter& filter, int most) {
    // This list sets the order of the series in the output; the state table is only searched for
    // each key.
    const char* const charted[] = {"indoor_temperature", "fresh_air_temperature", "mixed_air_temperature",
                                   "temperature_set_point"};
    Json::Value root;
    root["dev_id"] = filter.dev_id ? static_cast<Json::UInt>(*filter.dev_id) : 0u;
    root["series"] = Json::Value(Json::arrayValue);
    std::string error;
    const auto span = store.Span(filter, error);
    for (const char* key : charted)
        for (std::size_t f = 0; f < sizeof kStateFields / sizeof kStateFields[0]; ++f) {
            if (std::strcmp(kStateFields[f].key, key) != 0) continue;
            // The window's ends must be known before the first point is added, hence Span ahead of
            // Records. Without a span the series still appears, with an empty points array.
            Downsampler series(span ? span->first : 0, span ? span->second : 0, most);
            if (span)
                store.Records(filter, [&](const StoredRecord& r) {
                    // Copied bytewise because the offset into the record need not be aligned. The
                    // word is unsigned tenths: 0xFFFF becomes 6553.5, not -0.1.
                    std::uint16_t word;
                    std::memcpy(&word, r.bytes.data() + kStateFields[f].offset, sizeof word);
                    series.Add(r.epoch, word / 10.0);
                    return true;
                }, error);
            Json::Value s;
            s["key"] = kStateFields[f].key;
            // The same index reads both tables, so their entries must stay in the same order.
            s["label"] = kReportMembers[f].key;
            s["label_en"] = kStateFields[f].name;
            s["unit"] = kStateFields[f].unit;
            s["points"] = Json::Value(Json::arrayValue);
            for (const Bucket& b : series.Finish()) {
                Json::Value point(Json::arrayValue);
                point.append(static_cast<Json::Int64>(b.epoch) * 1000);
                point.append(b.min);
                point.append(b.mean);
                point.append(b.max);
                s["points"].append(point);
            }
            root["series"].append(s);
        }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    writer["precision"] = 6;
    return Json::writeString(writer, root);
}

// Random registers (whole degrees, tenths, the extremes of a word) over
// windows bucketed and not, and a device with no rows.
TEST(HistoryJsonTest, IsTheTextJsoncppWritesOfTheSameWindow) {
    const std::string path = testing::TempDir() + "orvo-series-" + std::to_string(getpid()) + ".db";
    std::string error;
    auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    ASSERT_NE(store, nullptr) << error;
    // A fixed seed gives the same registers on every run, so a mismatch can be repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        StoredRecord record;
        // Devices 1 and 2 alternate, 1500 rows each. Of the limits below, 1499 is therefore just
        // short enough to force bucketing and 2000 leaves the rows whole; device 9 has none.
        record.dev_id = 1 + static_cast<unsigned>(i % 2);
        record.type_id = kOrvoFreshAirRecordId;
        record.station = 1;
        record.epoch = 1798000000 + i * 7;
        for (int b = 0; b < 44; ++b) record.bytes.push_back(static_cast<std::uint8_t>(random()));
        // Even i belongs to device 1 and gets zeros, odd i to device 2 and gets 0xFFFF words.
        if (i % 3 == 0) std::memset(record.bytes.data(), i % 2 == 0 ? 0 : 0xFF, 8);
        store->AddRecord(record);
    }
    ASSERT_TRUE(store->Commit(error)) << error;
    for (unsigned dev_id : {1u, 2u, 9u})
        for (int most : {1, 7, 1499, 2000}) {
            HistoryFilter filter;
            filter.dev_id = dev_id;
            std::string json;
            ASSERT_TRUE(HistoryJson(*store, filter, most, json, error)) << error;
            EXPECT_EQ(json, TreeJson(*store, filter, most)) << "dev id " << dev_id << ", " << most << " points";
        }
    // The store is released before its files, including SQLite's log and shared memory, are
    // removed.
    store.reset();
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

}  // namespace
