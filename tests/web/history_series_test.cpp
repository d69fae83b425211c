// Downsampling a history series for the chart: at most the points asked
// for, and no peak or trough lost.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "history_series.h"

namespace {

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
    std::vector<SeriesPoint> spiky = Ramp(100000, 5);
    spiky[31337].value = 99.9;   // a peak
    spiky[77777].value = -40.5;  // a trough
    const Case kCases[] = {
        {"fewer points than asked: as they are", Ramp(10, 5), 2000, 10},
        {"exactly as many points as asked: as they are", Ramp(2000, 5), 2000, 2000},
        {"a day at 5 s into 2000", Ramp(17280, 5), 2000, 2000},
        {"100,000 points with a peak and a trough", spiky, 500, 500},
        {"one bucket", Ramp(50, 5), 1, 1},
        {"nothing", {}, 2000, 0},
    };
    for (const Case& c : kCases) {
        const std::vector<Bucket> buckets = Downsample(c.points, c.most);
        EXPECT_LE(buckets.size(), c.buckets) << c.what;
        if (static_cast<int>(c.points.size()) <= c.most) {
            ASSERT_EQ(buckets.size(), c.points.size()) << c.what << ": no bucketing";
            for (std::size_t i = 0; i < buckets.size(); ++i)
                EXPECT_EQ(buckets[i].epoch, c.points[i].epoch) << c.what;
        }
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
        EXPECT_EQ(low_bucket, lowest) << c.what << ": the lowest value survives";
        EXPECT_EQ(high_bucket, highest) << c.what << ": the highest value survives";
        for (std::size_t i = 1; i < buckets.size(); ++i) EXPECT_LT(buckets[i - 1].epoch, buckets[i].epoch) << c.what;
    }
}

TEST(DownsampleTest, TheMeanIsTheBucketsOwn) {
    const std::vector<SeriesPoint> points = {{0, 1}, {1, 3}, {2, 10}, {3, 20}};
    const std::vector<Bucket> two = Downsample(points, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0].mean, 2);
    EXPECT_DOUBLE_EQ(two[1].mean, 15);
    EXPECT_EQ(two[1].epoch, 2);
}

}  // namespace
