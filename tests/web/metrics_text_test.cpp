// /metrics as Prometheus reads it, from snapshots the poll loop could
// leave: health by state, and the values in their base units.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "metrics_text.h"
#include "orvo_freshair_data.h"

namespace {

UnitSnapshot Unit(const char* state, std::uint16_t humidity_tenths) {
    UnitSnapshot u;
    u.station = 1;
    u.dev_id = 7;
    u.topic_name = "AHU_1";
    u.state = state;
    OrvoFreshAir_Data_t record{};
    record.indoor_humi = humidity_tenths;
    record.humi_set = 500;
    u.record.resize(sizeof record);
    std::memcpy(u.record.data(), &record, sizeof record);
    return u;
}

std::string Sample(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + "{");
    if (at == std::string::npos) return "";
    const std::size_t value = text.find("} ", at) + 2;
    return text.substr(value, text.find('\n', value) - value);
}

TEST(MetricsTextTest, UpIsOneOnlyForAnOnlineUnit) {
    const struct {
        const char* state;
        const char* up;
    } kCases[] = {{"online", "1"}, {"failing", "0"}, {"offline", "0"}};
    for (const auto& c : kCases) {
        Snapshot s;
        s.units.push_back(Unit(c.state, 556));
        EXPECT_EQ(Sample(MetricsText(s, "1.0"), "orvo_up"), c.up) << c.state;
    }
}

// A ratio from 0 to 1: the register's tenths of a percent divided once.
TEST(MetricsTextTest, HumidityIsARatio) {
    Snapshot s;
    s.units.push_back(Unit("online", 556));
    const std::string text = MetricsText(s, "1.0");
    EXPECT_EQ(std::stod(Sample(text, "orvo_indoor_humidity_ratio")), 0.556);
    EXPECT_EQ(std::stod(Sample(text, "orvo_humidity_set_point_ratio")), 0.5);
}

// The history's log, shown only where a history is written: its size, the
// checkpoints by result and what the last one left.
TEST(MetricsTextTest, TheHistorysLogIsShownWhereAHistoryIsWritten) {
    Snapshot s;
    s.units.push_back(Unit("online", 556));
    EXPECT_EQ(MetricsText(s, "1.0").find("orvo_history_"), std::string::npos);
    s.history.open = true;
    s.history.wal_bytes = 536000;
    CheckpointStatus& c = s.history.checkpoints;
    c.result = CheckpointStatus::Result::Partial;
    c.epoch = 1700000000;
    c.log_frames = 4200;
    c.copied_frames = 1000;
    c.full = 12;
    c.partial = 3;
    c.stuck = true;
    const std::string text = MetricsText(s, "1.0");
    EXPECT_NE(text.find("\norvo_history_wal_bytes 536000\n"), std::string::npos) << text;
    EXPECT_EQ(Sample(text, "orvo_history_checkpoints_total"), "12") << "the first sample, result full";
    EXPECT_NE(text.find("orvo_history_checkpoints_total{result=\"partial\"} 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\norvo_history_last_checkpoint_timestamp_seconds 1700000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\norvo_history_last_checkpoint_frames_left 3200\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\norvo_history_checkpoint_stuck 1\n"), std::string::npos) << text;
}

}  // namespace
