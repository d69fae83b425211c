/*
 * Linear searches over the constant signal and pulse tables. The result points into the table, so
 * it stays valid for the whole run, and is null when no row fits; callers test it before use.
 */
#include "signal_ids.h"

namespace {

bool Accepts(SignalId::Modes modes, int run_mode) {
    switch (modes) {
        case SignalId::EveryMode: return true;
        case SignalId::ModeOne: return run_mode == 1;
        case SignalId::ModesOneAndTwo: return run_mode == 1 || run_mode == 2;
    }
    // Reached only by a value outside the enum, which then matches no run mode.
    return false;
}

}  // namespace

const SignalId* FindSignalId(std::string_view id, int code, int run_mode) {
    for (const SignalId& signal : kSignalIds) {
        if (signal.id == id && signal.code == code && Accepts(signal.modes, run_mode))
            return &signal;
    }
    return nullptr;
}

const CoilPulse* FindPulseByPress(int step) {
    for (const CoilPulse& pulse : kCoilPulses)
        if (pulse.press_step == step) return &pulse;
    return nullptr;
}

const CoilPulse* FindPulseByRelease(int step) {
    for (const CoilPulse& pulse : kCoilPulses)
        if (pulse.release_step == step) return &pulse;
    return nullptr;
}
