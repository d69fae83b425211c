#pragma once

#include <cstdint>

// The fresh-air unit's Modbus map as the simulated unit serves it, and the
// faults it can be told to inject. Shared by the simulator and the tests so
// both speak of the same addresses and values.
namespace unit_map {

// Holding registers read every round.
constexpr int kIndoorTemp = 80;        // tenths
constexpr int kIndoorHumi = 66;        // tenths
constexpr int kFreshTemp = 140;        // tenths
constexpr int kMixedTemp = 142;        // tenths
constexpr int kEnergyTotal = 144;      // hundredths
constexpr int kTempSet = 50393;        // tenths, writable
constexpr int kHumiSet = 50418;        // tenths, writable
constexpr int kUnitState = 3002;       // 0 off, 1 on, 2 ventilation, 3 fault

// Coils read every round.
constexpr int kFirstOutput = 0x6000;   // 12 outputs
constexpr int kOutputCount = 12;
constexpr int kPhaseAlarm = 22;
constexpr int kHighWaterAlarm = 25;
constexpr int kLowWaterAlarm = 26;
constexpr int kLeakAlarm = 28;
constexpr int kOverflowAlarm = 30;

// Command coils a pulse sets to 1, then back to 0.
constexpr int kCommandCoil1 = 1;
constexpr int kCommandCoil2 = 2;

// What the unit serves before anything drifts or is written.
constexpr std::uint16_t kInitialIndoorTemp = 235;
constexpr std::uint16_t kInitialIndoorHumi = 556;
constexpr std::uint16_t kInitialFreshTemp = 120;
constexpr std::uint16_t kInitialMixedTemp = 180;
constexpr std::uint16_t kInitialEnergyTotal = 4321;
constexpr std::uint16_t kInitialTempSet = 260;
constexpr std::uint16_t kInitialHumiSet = 500;
constexpr std::uint16_t kInitialUnitState = 1;
constexpr std::uint8_t kInitialOutputs[kOutputCount] = {1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};
constexpr std::uint8_t kInitialLeakAlarm = 1;  // the other alarms start normal

// Faults, switched on with --fault NAME for --fault-count requests after
// --fault-after requests have been answered normally.
enum class Fault {
    None,
    Silent,        // "silent": no answer at all
    Exception,     // "exception": exception 2, illegal data address
    Late,          // "late": the right answer, after --late-ms
    OtherStation,  // "other-station": the right answer from station + 1
    WrongEcho,     // "wrong-echo": a single-register write is taken, and echoed, as value + 1
};

constexpr int kDefaultLateMs = 1500;

}  // namespace unit_map
