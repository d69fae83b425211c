/*
 * Builds the driver's code and input from a command's name and typed arguments, without sending
 * anything. BuildCommandInput picks a builder by name, which checks the arguments and on false
 * leaves a message with the accepted form. Register addresses and values go as 16-bit words in the
 * host's byte order, signal ids as JSON or plain text. The argument count must have been checked
 * before, since the builders index the arguments directly. Set points are compared in whole
 * tenths, by a check open to other commands as well.
 */
#include "config/command_input.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <json/writer.h>

#include "config/run_mode_setting.h"
#include "number_text.h"
#include "signal_ids.h"

namespace {

// Registers one Modbus multiple-register write carries.
constexpr std::size_t kMostWriteValues = 123;

// The set points' ids in the driver's table: sent along with whole values, and used to look up the
// register for values with tenths.
const char kTemperatureId[] = "6016A2101001";
const char kHumidityId[] = "6016A2201001";

std::string JsonText(const Json::Value& document) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, document);
}

// "24", "24.5", "24.0": the value in tenths, at most one decimal; nullopt
// for anything else.
std::optional<long long> Tenths(const std::string& text) {
    // Without a dot, substr(0, npos) takes the whole text. "24.5" gives 24 * 10 + 5 = 245; "24.",
    // ".5" and "24.50" give nullopt.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string tenth = dot == std::string::npos ? "" : text.substr(dot + 1);
    long long units = 0;
    int fraction = 0;
    // This limit admits up to 6553.9, or 65539 tenths, more than 16 bits hold, so the bounds check
    // must come before the value is narrowed to a register word.
    if (whole.empty() || !ParseNumber(whole, 0, 6553, units)) return std::nullopt;
    if (dot != std::string::npos && (tenth.size() != 1 || !ParseNumber(tenth, 0, 9, fraction))) return std::nullopt;
    return units * 10 + fraction;
}

std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A set point in degrees or percent with at most one decimal, within the
// unit's bounds. A whole value goes as code 310 by its signal id; one with
// tenths as a write of the register (code 206), which holds tenths.
bool SetPointCommand(const CommandWords& typed, int station, const UnitSettings& site, CommandInput& command,
                     std::string& error) {
    const bool temperature = typed.name == "set-temp";
    const std::string& text = typed.args[0];
    const std::optional<long long> tenths = Tenths(text);
    if (!tenths) {
        error = typed.name + " takes " + (temperature ? "degrees" : "percent") +
                " with at most one decimal (24 or 24.5), not '" + text + "'";
        return false;
    }
    // `text` goes along so that a refusal repeats the value as typed, 24.0 and not 24.
    if (!SetPointWithinBounds(temperature, *tenths, station, site, error, text)) return false;
    const char* id = temperature ? kTemperatureId : kHumidityId;
    // 24 and 24.0 are both 240 tenths and go as SetValue "24"; 24.5 is 245 and goes as a register
    // write.
    if (*tenths % 10 == 0) {
        Json::Value document;
        document["signal_id"] = id;
        document["SetValue"] = std::to_string(*tenths / 10);
        command.code = kSetValueCode;
        command.input = JsonText(document);
        return true;
    }
    // Address first, then the value: the layout WriteCommand uses too. The id is looked up in run
    // mode 1, which each case of Modes() includes.
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(FindSignalId(id, kSetValueCode, 1)->address),
                                    static_cast<std::uint16_t>(*tenths)};
    command.code = kWriteRegisterCode;
    command.input.assign(reinterpret_cast<const char*>(words), sizeof words);
    return true;
}

// args[0] is the address and the rest are values. The most values are checked here; the fewest are
// left to the count check made before the call.
bool WriteCommand(const std::vector<std::string>& args, CommandInput& command, std::string& error) {
    if (args.size() - 1 > kMostWriteValues) {
        error = "write takes 1 to 123 values";
        return false;
    }
    std::vector<std::uint16_t> words(args.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!ParseNumber(args[i], 0, 0xFFFF, words[i], true)) {
            error = std::string("write takes ") + (i == 0 ? "an address" : "values") +
                    " from 0 to 65535, in decimal or as 0x hexadecimal, not '" + args[i] + "'";
            return false;
        }
    }
    // Registers from the address on: the last one must exist.
    if (static_cast<std::size_t>(words[0]) + (words.size() - 1) > 0x10000) {
        // Address 65535 with one value sums to 65536 and passes; with two it sums to 65537 and
        // ends here. The sum is taken in size_t, as 16 bits would wrap to a small number.
        error = "write of " + std::to_string(words.size() - 1) + " registers from " + std::to_string(words[0]) +
                " would pass register 65535";
        return false;
    }
    // An address and one value are 2 words, 4 bytes, under the single-register code; an address
    // and three values are 8 bytes under the other. No count is written: the length tells it.
    command.code = words.size() == 2 ? kWriteRegisterCode : kWriteRegistersCode;
    command.input.assign(reinterpret_cast<const char*>(words.data()), 2 * words.size());
    return true;
}

// The ids a coil pulse takes in `mode`, for the refusal.
std::string PulseIds(int mode) {
    std::string ids;
    for (const SignalId& signal : kSignalIds) {
        // The code alone would also list ids of other run modes; the lookup drops those that
        // `mode` does not take.
        if (signal.code != kCoilPulseCode || FindSignalId(signal.id, kCoilPulseCode, mode) == nullptr)
            continue;
        ids += (ids.empty() ? "" : ", ") + std::string(signal.id);
    }
    return ids.empty() ? "none" : ids;
}

// The id is looked up by the pulse code and the run mode together, so being in the table is not
// enough: it must be a coil's id that this mode accepts.
bool PulseCommand(const std::vector<std::string>& args, const Json::Value& settings, CommandInput& command,
                  std::string& error) {
    const int mode = RunModeSetting(settings);
    const std::string& id = args[0];
    if (FindSignalId(id, kCoilPulseCode, mode) == nullptr) {
        error = "pulse takes a command coil's signal id of run mode " + std::to_string(mode) +
                " (" + PulseIds(mode) + "), not '" + id + "'";
        return false;
    }
    command.code = kCoilPulseCode;
    if (mode == 2) {
        Json::Value document;
        document["signal_id"] = id;
        command.input = JsonText(document);
    } else {
        command.input = id;
    }
    return true;
}

std::string Modes(SignalId::Modes modes) {
    switch (modes) {
        case SignalId::EveryMode: return "every run mode";
        case SignalId::ModeOne: return "run mode 1";
        case SignalId::ModesOneAndTwo: return "run modes 1 and 2";
    }
    return "";
}

}  // namespace

bool SetPointWithinBounds(bool temperature, long long tenths, int station, const UnitSettings& site,
                          std::string& error, const std::string& as_given) {
    const SetPointBounds& bounds = temperature ? site.temperature : site.humidity;
    // The bounds are doubles, so each is rounded to whole tenths before the comparison: 18.3
    // becomes 183, and a set point of 183 tenths passes. Both ends are allowed values.
    if (tenths >= std::llround(bounds.low * 10) && tenths <= std::llround(bounds.high * 10)) return true;
    const std::string key = temperature ? "temperature" : "humidity";
    // Without the typed text, 245 tenths are shown as 24.5 and 240 as 24.
    const std::string shown = !as_given.empty() ? as_given
                              : std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
    error = std::string(temperature ? "set-temp" : "set-humi") + " takes " + Shown(bounds.low) + " to " +
            Shown(bounds.high) + " " + (temperature ? "°C" : "%") + " on unit " + std::to_string(station) + " (" +
            key + "-min, " + key + "-max), not " + shown;
    return false;
}

bool BuildCommandInput(const CommandWords& words, int station, const UnitSettings& site, const Json::Value& settings,
                       CommandInput& command, std::string& error) {
    const std::string& name = words.name;
    if (name == "set-temp" || name == "set-humi") return SetPointCommand(words, station, site, command, error);
    if (name == "write") return WriteCommand(words.args, command, error);
    if (name == "pulse") return PulseCommand(words.args, settings, command, error);
    if (name == "raw") {
        // Set before the code is parsed, so on false `command` holds the text without its code and
        // must not be used.
        command.input = words.args[1];
        if (ParseNumber(words.args[0], INT32_MIN, INT32_MAX, command.code)) return true;
        error = "raw takes a code (a whole number) and a text";
        return false;
    }
    error = "no command input for " + name;
    return false;
}

bool BuildCommandInput(const HostOptions& options, const Json::Value& settings,
                       CommandInput& command, std::string& error) {
    return BuildCommandInput({options.command, options.args}, options.unit, UnitSettingsFor(options.units, options.unit),
                             settings, command, error);
}

// The register of the temperature set point, as the driver's table has it.
static int TemperatureSetPointRegister() {
    const SignalId* temperature = FindSignalId(kTemperatureId, kSetValueCode, 1);
    return temperature != nullptr ? temperature->address : -1;
}

std::string SignalIdHelp() {
    std::string text = "signal ids (the driver's table):\n";
    for (const SignalId& signal : kSignalIds) {
        const bool set_point = signal.code == kSetValueCode;
        // Named by the register it writes, not by its id, so two ids of one register read alike.
        std::string what = set_point ? (signal.address == TemperatureSetPointRegister()
                                            ? "temperature set point, register "
                                            : "humidity set point, register ")
                                     : "command coil ";
        what += std::to_string(signal.address);
        if (signal.id == kTemperatureId) what += " (set-temp)";
        if (signal.id == kHumidityId) what += " (set-humi)";
        text += "  " + std::string(signal.id) + "  code " + std::to_string(signal.code) + "  " +
                Modes(signal.modes) + ": " + what + "\n";
    }
    text += "  In run mode 2, pulse sends {\"signal_id\":ID}; in any other mode, the id alone.\n";
    return text;
}
