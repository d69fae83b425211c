#pragma once

#include <cstddef>

#include "orvo_freshair_data.h"

// One exchange of a poll round: the read it sends, and where its answer goes
// in the record. A round walks the rows in order, one request outstanding at
// a time; the step number is what the device waits in.
struct PollRow {
    enum Source { Register, Coils };
    int step;
    Source source;
    int address;
    int count;
    std::size_t offset;  // into OrvoFreshAir_Data_t
    std::size_t size;    // bytes copied raw from reg_buf / bit_buf
};

#define ORVO_FIELD(f) offsetof(OrvoFreshAir_Data_t, f), sizeof(OrvoFreshAir_Data_t::f)

inline constexpr PollRow kPollChain[] = {
    /* step  source            address  count  field */
    {11, PollRow::Register, 80,      1,  ORVO_FIELD(indoor_temp)},
    {12, PollRow::Register, 66,      1,  ORVO_FIELD(indoor_humi)},
    {13, PollRow::Register, 140,     1,  ORVO_FIELD(fresh_temp)},
    {14, PollRow::Register, 142,     1,  ORVO_FIELD(mixed_temp)},
    {15, PollRow::Register, 144,     1,  ORVO_FIELD(energy_total)},
    {16, PollRow::Register, 0xC4D9,  1,  ORVO_FIELD(temp_set)},
    {17, PollRow::Register, 0xC4F2,  1,  ORVO_FIELD(humi_set)},
    {18, PollRow::Register, 0xBBA,   1,  ORVO_FIELD(unit_state)},
    {19, PollRow::Coils,    0x6000,  12, ORVO_FIELD(outputs)},
    {20, PollRow::Coils,    22,      1,  ORVO_FIELD(phase_alarm)},
    {21, PollRow::Coils,    25,      1,  ORVO_FIELD(high_water_alarm)},
    {22, PollRow::Coils,    26,      1,  ORVO_FIELD(low_water_alarm)},
    {23, PollRow::Coils,    28,      1,  ORVO_FIELD(leak_alarm)},
    {24, PollRow::Coils,    30,      1,  ORVO_FIELD(overflow_alarm)},
};

#undef ORVO_FIELD

inline constexpr std::size_t kPollChainLength = sizeof kPollChain / sizeof kPollChain[0];
inline constexpr int kFirstPollStep = kPollChain[0].step;
inline constexpr int kLastPollStep = kPollChain[kPollChainLength - 1].step;

// The row waiting in `step`, or nullptr when the step is not a poll step.
inline const PollRow* FindPollRow(int step) {
    if (step < kFirstPollStep || step > kLastPollStep) return nullptr;
    return &kPollChain[step - kFirstPollStep];
}

static_assert(kLastPollStep - kFirstPollStep + 1 == static_cast<int>(kPollChainLength),
              "poll steps are consecutive");
