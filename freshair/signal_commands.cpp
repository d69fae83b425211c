#include <string>
#include <string_view>

#include "command_text.h"
#include "orvo_freshair.h"
#include "signal_ids.h"

namespace {

// A null text of no bytes is the empty text; a null text that claims bytes
// is no text at all.
bool TakeText(const char*& text, int size) {
    if (size < 0 || (text == nullptr && size > 0)) return false;
    if (text == nullptr) text = "";
    return true;
}

}  // namespace

int OrvoFreshAir::SetValueCommand(const char* text, int size) {
    if (!TakeText(text, size)) return -1;
    StartCommand(kSetValueCode);
    Json::Value root;
    if (!command_reader_.Parse(text, size, root)) return -1;
    if (!root.isObject()) return 0;
    const auto id = MemberText(root, "signal_id");
    if (!id || id->empty()) return 0;
    const SignalId* signal = FindSignalId(*id, kSetValueCode, run_mode);
    if (signal == nullptr) return 0;
    const auto value = SetPointRegisterValue(root, "SetValue");
    if (!value) return 0;
    StoreStep(poll_step, signal->step);
    cmd_result = kOutcomeNone;
    cmd_expect = *value;
    modbus_write_register(signal->address, *value);
    return 0;
}

int OrvoFreshAir::CoilPulseCommand(const char* text, int size) {
    if (!TakeText(text, size)) return -1;
    StartCommand(kCoilPulseCode);
    std::string json_id;
    std::string_view id;
    if (run_mode == 1) {
        id = std::string_view(text, static_cast<std::size_t>(size));  // the whole text is the id
    } else if (run_mode == 2) {
        Json::Value root;
        if (!command_reader_.Parse(text, size, root)) return -1;
        if (!root.isObject()) return 0;
        const auto member = MemberText(root, "signal_id");
        if (!member) return 0;
        json_id = *member;
        id = json_id;
    } else {
        return 0;
    }
    if (id.empty()) return 0;
    const SignalId* signal = FindSignalId(id, kCoilPulseCode, run_mode);
    if (signal == nullptr) return 0;
    StoreStep(poll_step, signal->step);
    modbus_write_bit(signal->address, 1);
    return 0;
}

// A pulse presses its coil, then releases it once the unit has answered;
// the answer to the release ends the exchange. The release step is stored
// before the release is sent, as everywhere else.
int OrvoFreshAir::AcknowledgePulse(int step) {
    if (const CoilPulse* pulse = FindPulseByPress(step)) {
        StoreStep(poll_step, pulse->release_step);
        modbus_write_bit(pulse->coil, 0);
        return 1;
    }
    const CoilPulse* pulse = FindPulseByRelease(step);
    if (pulse != nullptr && !pulse->ends_with_reset) {
        cmd_result = kOutcomeAcknowledged;
        return 0;
    }
    return StoreOutcome(kOutcomeAcknowledged);
}
