#pragma once

#include <string_view>

#include "command_codes.h"

// A point of the unit named by its 12-character signal id, the command code
// that reaches it, the run modes that accept it, and what it drives: a
// set-point register written in `step`, or a command coil pressed in `step`.
struct SignalId {
    enum Modes { EveryMode, ModeOne, ModesOneAndTwo };
    std::string_view id;
    int code;
    Modes modes;
    int address;
    int step;
};

inline constexpr SignalId kSignalIds[] = {
    /* id              code            accepted in                 address  step */
    {"6016A2101001", kSetValueCode,  SignalId::EveryMode,      0xC4D9,  kTemperatureSetStep},  // temperature set point
    {"150800310010", kSetValueCode,  SignalId::EveryMode,      0xC4D9,  kTemperatureSetStep},
    {"6016A2201001", kSetValueCode,  SignalId::EveryMode,      0xC4F2,  kHumiditySetStep},  // humidity set point
    {"150800340010", kSetValueCode,  SignalId::EveryMode,      0xC4F2,  kHumiditySetStep},
    {"601500201001", kCoilPulseCode, SignalId::ModeOne,        1,       kPressCoil1Step},  // command coil 1
    {"140800280010", kCoilPulseCode, SignalId::ModesOneAndTwo, 1,       kPressCoil1Step},
    {"601500200001", kCoilPulseCode, SignalId::ModeOne,        2,       kPressCoil2Step},  // command coil 2
    {"140800300010", kCoilPulseCode, SignalId::ModesOneAndTwo, 2,       kPressCoil2Step},
};

// The point `id` names for `code` in `run_mode`; nullptr when the id is
// unknown, belongs to the other code, or is not accepted in that mode. Ids
// are compared byte for byte.
const SignalId* FindSignalId(std::string_view id, int code, int run_mode);

// A coil pulse: the coil is pressed (set to 1) in `press_step`; its answer
// releases it (set to 0) in `release_step`, whose answer ends the pulse.
// Coil 2's end resets the exchange; coil 1's leaves that to the next round,
// whose start and end clear whatever the pulse left.
struct CoilPulse {
    int press_step;
    int coil;
    int release_step;
    bool ends_with_reset;
};

inline constexpr CoilPulse kCoilPulses[] = {
    {kPressCoil1Step, 1, kReleaseCoil1Step, false},
    {kPressCoil2Step, 2, kReleaseCoil2Step, true},
};

const CoilPulse* FindPulseByPress(int step);
const CoilPulse* FindPulseByRelease(int step);
