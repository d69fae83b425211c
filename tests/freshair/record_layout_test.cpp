/*
 * Pins the byte layout of the packed record, which other tests compare, publish and reload as raw
 * bytes, so a moved, added or resized field fails here first.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "orvo_freshair_data.h"

namespace {

// The offsets add up as 4 bytes of dev_id, 8 words, 12 outputs and 5 alarms, 4 + 16 + 12 + 5 = 37,
// and the 7-byte stamp makes 44. humi_set is the seventh word, at 4 + 2 * 6 = 16.
TEST(RecordLayoutTest, FortyFourPackedBytesWithTheStampAt37) {
    EXPECT_EQ(sizeof(OrvoFreshAir_Data_t), 44u);
    EXPECT_EQ(offsetof(OrvoFreshAir_Data_t, stamp), 37u);
    EXPECT_EQ(offsetof(OrvoFreshAir_Data_t, leak_alarm), 35u);
    EXPECT_EQ(offsetof(OrvoFreshAir_Data_t, humi_set), 16u);
}

// The record of a round with dev_id 7, indoor_temp 235, unit_state 1, the
// supply fan on, the leak alarm tripped and the stamp 2023-07-05 14:03:09.
TEST(RecordLayoutTest, ExampleRoundBytes) {
    OrvoFreshAir_Data_t record;
    std::memset(&record, 0, sizeof record);
    record.dev_id = 7;
    record.indoor_temp = 235;
    record.unit_state = 1;
    record.outputs[0] = 1;
    record.leak_alarm = 1;
    record.stamp = ttime_t{2023, 7, 5, 14, 3, 9};

    // Words are stored low byte first: 235 is 0xEB and gives EB 00, and the year 2023 is 0x07E7
    // and gives E7 07.
    const std::uint8_t expected[44] = {
        0x07, 0x00, 0x00, 0x00,                          // dev_id
        0xEB, 0x00,                                      // indoor_temp
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // bytes 6..17
        0x01, 0x00,                                      // unit_state
        0x01,                                            // outputs[0]
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // bytes 21..34
        0x01,                                            // leak_alarm
        0x00,                                            // overflow_alarm
        0xE7, 0x07, 0x07, 0x05, 0x0E, 0x03, 0x09,        // stamp
    };
    std::uint8_t actual[44];
    std::memcpy(actual, &record, sizeof actual);
    EXPECT_EQ(std::vector<std::uint8_t>(actual, actual + 44),
              std::vector<std::uint8_t>(expected, expected + 44));
}

}  // namespace
