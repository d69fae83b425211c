#pragma once

#include <cstddef>
#include <cstdint>

#include "ttime.h"

// Record type id under which the host files this unit's records.
constexpr int kOrvoFreshAirRecordId = 5156;

#pragma pack(push, 1)
// One poll round of the fresh-air unit, exchanged with the host as its raw
// 44 bytes (publication, history, cache): the layout is a storage format.
// Register and coil values are kept exactly as the unit sent them; scaling
// happens only for display.
struct OrvoFreshAir_Data_t {
    std::uint32_t dev_id;
    std::uint16_t indoor_temp;       // register 80, tenths
    std::uint16_t indoor_humi;       // register 66, tenths
    std::uint16_t fresh_temp;        // register 140, tenths
    std::uint16_t mixed_temp;        // register 142, tenths
    std::uint16_t energy_total;      // register 144, hundredths
    std::uint16_t temp_set;          // register 50393, tenths
    std::uint16_t humi_set;          // register 50418, tenths
    std::uint16_t unit_state;        // register 3002: 0 off, 1 on, 2 ventilation, 3 fault
    std::uint8_t outputs[12];        // coils 0x6000..0x600B: 0 stopped, 1 running
    std::uint8_t phase_alarm;        // coil 22; any non-zero byte is a trip
    std::uint8_t high_water_alarm;   // coil 25
    std::uint8_t low_water_alarm;    // coil 26
    std::uint8_t leak_alarm;         // coil 28
    std::uint8_t overflow_alarm;     // coil 30
    ttime_t stamp;                   // local time of the round
};
#pragma pack(pop)

static_assert(sizeof(OrvoFreshAir_Data_t) == 44, "the record is 44 bytes on every target");
static_assert(alignof(OrvoFreshAir_Data_t) == 1, "the record is packed");
static_assert(offsetof(OrvoFreshAir_Data_t, indoor_temp) == 4, "record layout");
static_assert(offsetof(OrvoFreshAir_Data_t, unit_state) == 18, "record layout");
static_assert(offsetof(OrvoFreshAir_Data_t, outputs) == 20, "record layout");
static_assert(offsetof(OrvoFreshAir_Data_t, phase_alarm) == 32, "record layout");
static_assert(offsetof(OrvoFreshAir_Data_t, overflow_alarm) == 36, "record layout");
static_assert(offsetof(OrvoFreshAir_Data_t, stamp) == 37, "record layout");
