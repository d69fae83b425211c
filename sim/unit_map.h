#pragma once

#include <cstdint>

// The fresh-air unit's Modbus map as the simulated unit serves it, and the
// faults it can be told to inject. Shared by the simulator and the tests so
// both speak of the same addresses and values.
//
// What a real unit of this kind does, and the simulated one with it: the
// points below are its whole address space. It serves functions 01 (coils),
// 03 (holding registers), 05 and 0F (command coils), 06, 10 and 17 (set
// points). It answers
//   - exception 1 (illegal function) to any other function, except 02 and
//     04, which find no input at any address: exception 2;
//   - exception 3 (illegal data value) to a quantity out of the protocol's
//     range, a byte count that does not match it, or a coil value other
//     than 0x0000 and 0xFF00;
//   - exception 2 (illegal data address) to a read that touches any address
//     not listed here, and to a write to anything but a set point or a
//     command coil: measured values and states are read-only.
// Addresses are protocol addresses, counted from 0.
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

// The unit's points, by table.
constexpr int kRegisters[] = {kIndoorHumi, kIndoorTemp, kFreshTemp, kMixedTemp,
                              kEnergyTotal, kUnitState, kTempSet, kHumiSet};
constexpr int kWritableRegisters[] = {kTempSet, kHumiSet};
constexpr int kAlarmCoils[] = {kPhaseAlarm, kHighWaterAlarm, kLowWaterAlarm, kLeakAlarm, kOverflowAlarm};
constexpr int kCommandCoils[] = {kCommandCoil1, kCommandCoil2};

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
