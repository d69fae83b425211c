#include "commands/command_bounds.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <json/value.h>

#include "command_text.h"
#include "signal_ids.h"

namespace {

const char kTemperatureId[] = "6016A2101001";
const char kHumidityId[] = "6016A2201001";

int RegisterOf(const char* id) {
    const SignalId* signal = FindSignalId(id, kSetValueCode, 1);
    return signal != nullptr ? signal->address : -1;
}

std::uint16_t Word(const std::string& bytes, std::size_t index) {
    std::uint16_t word;
    std::memcpy(&word, bytes.data() + 2 * index, sizeof word);
    return word;
}

// A value for `address`, judged if it is a set point's register.
bool RegisterWithinBounds(int address, long long tenths, int station, const UnitSettings& site, std::string& error) {
    static const int temperature = RegisterOf(kTemperatureId), humidity = RegisterOf(kHumidityId);
    if (address == temperature) return SetPointWithinBounds(true, tenths, station, site, error);
    if (address == humidity) return SetPointWithinBounds(false, tenths, station, site, error);
    return true;
}

// As the driver reads a set point by its signal id: its register, and the
// value in tenths; nothing for a text the driver would not send.
bool SignalWithinBounds(const std::string& text, int station, const UnitSettings& site, int run_mode,
                        std::string& error) {
    CommandReader reader;
    Json::Value root;
    if (!reader.Parse(text.data(), static_cast<int>(text.size()), root) || !root.isObject()) return true;
    const auto id = MemberText(root, "signal_id");
    const SignalId* signal = id ? FindSignalId(*id, kSetValueCode, run_mode) : nullptr;
    const auto value = signal != nullptr ? SetPointRegisterValue(root, "SetValue") : std::nullopt;
    return !value || RegisterWithinBounds(signal->address, *value, station, site, error);
}

}  // namespace

bool WithinSetPointBounds(const CommandInput& input, int station, const UnitSettings& site, int run_mode,
                          std::string& error) {
    const std::string& bytes = input.input;
    switch (input.code) {
        case kSetValueCode: return SignalWithinBounds(bytes, station, site, run_mode, error);
        case kWriteRegisterCode:
            return bytes.size() < 4 || RegisterWithinBounds(Word(bytes, 0), Word(bytes, 1), station, site, error);
        case kWriteRegistersCode: {
            // As the driver takes it: the address, then as many values as
            // whole words follow it.
            if (bytes.size() < 4) return true;
            const std::size_t count = bytes.size() / 2 - 1;
            for (std::size_t i = 0; i < count; ++i)
                if (!RegisterWithinBounds(Word(bytes, 0) + static_cast<int>(i), Word(bytes, 1 + i), station, site, error))
                    return false;
            return true;
        }
        default: return true;
    }
}
