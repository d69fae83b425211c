/*
 * Reads a TOML configuration file into a list of settings and a list of units, and quotes text for
 * such a file. ReadConfigFile checks size, nesting and non-ASCII bytes before the library parses,
 * then hands each top-level key to Reader: `unit` to Units, the others to Setting, which looks
 * them up in the option table. Settings are kept as text with only their type checked, while a
 * unit's keys are checked for range too. The first fault ends the reading, and `file` may then
 * hold what was read before it.
 */
#include "config/config_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include <toml++/toml.h>

#include "config/option_table.h"
#include "config/toml_precheck.h"
#include "config/small_file.h"

namespace {

const char* KindName(OptionValue kind) {
    switch (kind) {
        case OptionValue::Flag: return "true or false";
        case OptionValue::Text: return "a string";
        case OptionValue::Integer: return "an integer";
        case OptionValue::Decimal: return "a number";
        case OptionValue::Address: return "a string, or a port number";
        case OptionValue::Texts: return "a string, or a list of strings";
    }
    return "?";
}

// The option a file's key sets; nullptr for none, or one the file may not set.
const HostOption* FindKey(const std::string& key) {
    const HostOption* option = FindHostOption(key);
    return option != nullptr && option->in_file() ? option : nullptr;
}

// Configuration files are a page or two; anything larger is not one.
constexpr std::size_t kMaxConfigBytes = 256 << 10;

// Turns parsed nodes into settings and units. Fail writes the message straight into the caller's
// string, held by reference, so a method that gets false from another passes it up without
// touching the message.
class Reader {
public:
    Reader(const std::string& path, std::string& error) : path_(path), error_(error) {}

    // Returns false so that a check can end in `return Fail(...)`. The line is that of the node
    // given: a fault in the third item of a list points at that item, not at the key.
    bool Fail(const toml::node& node, const std::string& key, const std::string& why) {
        error_ = path_ + ":" + std::to_string(node.source().begin.line) + ": " + key + ": " + why;
        return false;
    }

    // One top-level key and its value, as the command line spells it.
    bool Setting(const std::string& key, const toml::node& node, ConfigFile& file) {
        const HostOption* known = FindKey(key);
        if (known == nullptr) return Fail(node, key, "unknown key");
        ConfigSetting setting;
        setting.key = key;
        setting.line = static_cast<int>(node.source().begin.line);
        if (known->value == OptionValue::Texts) return Texts(node, setting, file);
        // Value sets `flag` just for boolean options, so a text option whose value is "false" is
        // still kept below.
        if (!Value(*known, node, setting)) return false;
        // A flag set to false is the option left out.
        if (!setting.flag || setting.value == "true") file.settings.push_back(setting);
        return true;
    }

    // The first check is what lets the loop use as_table() without a null test: past it, the array
    // has at least one entry and its entries are tables.
    bool Units(const toml::node& node, ConfigFile& file) {
        const toml::array* units = node.as_array();
        if (units == nullptr || !units->is_array_of_tables() || units->empty())
            return Fail(node, "unit", "takes [[unit]] tables");
        file.units_line = static_cast<int>(node.source().begin.line);
        std::set<int> stations;
        std::set<unsigned> ids;
        for (const toml::node& entry : *units) {
            ConfigUnit unit;
            if (!Unit(*entry.as_table(), unit)) return false;
            if (!stations.insert(unit.station).second)
                return Fail(entry, "station", "station " + std::to_string(unit.station) + " is given twice");
            // Two units of one id would share their history rows, their
            // cache row and their device in Home Assistant.
            if (unit.has_dev_id && !ids.insert(unit.dev_id).second)
                return Fail(entry, "dev_id", "dev id " + std::to_string(unit.dev_id) + " is given twice");
            file.units.push_back(unit);
        }
        // Counted once all units are read: of three units, 0 or 3 with an id pass, 1 or 2 are
        // refused.
        const std::size_t with_id = CountIds(file.units);
        if (with_id != 0 && with_id != file.units.size())
            return Fail(node, "dev_id", "give dev_id for every unit or for none");
        return true;
    }

private:
    static std::size_t CountIds(const std::vector<ConfigUnit>& units) {
        std::size_t n = 0;
        for (const ConfigUnit& u : units) n += u.has_dev_id ? 1 : 0;
        return n;
    }

    // A string, or a list of them: a setting each, in order.
    bool Texts(const toml::node& node, ConfigSetting& setting, ConfigFile& file) {
        // `setting` is reused for each item: key and line stay, the value is replaced and a copy
        // stored, so ["a", "b"] gives two settings with the same key and line.
        const auto take = [&](const toml::node& item) {
            if (!item.is_string()) return Fail(item, setting.key, std::string("takes ") + KindName(OptionValue::Texts));
            setting.value = item.as_string()->get();
            file.settings.push_back(setting);
            return true;
        };
        if (!node.is_array()) return take(node);
        const toml::array& list = *node.as_array();
        // An empty list would add no setting and look like a key left out, so it is refused.
        if (list.empty()) return Fail(node, setting.key, "takes at least one string");
        for (const toml::node& item : list)
            if (!take(item)) return false;
        return true;
    }

    // Checks the type and writes the value as text. The range is not looked at: -5 for an Integer
    // option becomes "-5".
    bool Value(const HostOption& known, const toml::node& node, ConfigSetting& setting) {
        const std::string& key = setting.key;
        switch (known.value) {
            case OptionValue::Texts: return false;  // each of a list, by Texts
            case OptionValue::Flag:
                if (!node.is_boolean()) return Fail(node, key, std::string("takes ") + KindName(known.value));
                setting.flag = true;
                setting.value = node.as_boolean()->get() ? "true" : "false";
                return true;
            case OptionValue::Text:
                if (!node.is_string()) return Fail(node, key, std::string("takes ") + KindName(known.value));
                setting.value = node.as_string()->get();
                return true;
            case OptionValue::Address:
                // A bare port such as 502 is an integer in TOML and becomes "502"; an address with
                // a host has to be a string.
                if (node.is_integer()) {
                    setting.value = std::to_string(node.as_integer()->get());
                    return true;
                }
                if (!node.is_string()) return Fail(node, key, std::string("takes ") + KindName(known.value));
                setting.value = node.as_string()->get();
                return true;
            case OptionValue::Integer:
                if (!node.is_integer()) return Fail(node, key, std::string("takes ") + KindName(known.value));
                setting.value = std::to_string(node.as_integer()->get());
                return true;
            case OptionValue::Decimal:
                // TOML reads 20 as an integer and 20.0 as a float, so a decimal option takes both
                // types.
                if (node.is_integer()) {
                    setting.value = std::to_string(node.as_integer()->get());
                    return true;
                }
                // TOML also has inf and nan as floats; isfinite keeps both out.
                if (!node.is_floating_point() || !std::isfinite(node.as_floating_point()->get()))
                    return Fail(node, key, std::string("takes ") + KindName(known.value));
                char text[40];
                // 17 significant digits give back the same double when the text is parsed again,
                // though 0.1 is then spelled 0.10000000000000001.
                std::snprintf(text, sizeof text, "%.17g", node.as_floating_point()->get());
                setting.value = text;
                return true;
        }
        return false;
    }

    bool Unit(const toml::table& table, ConfigUnit& unit) {
        unit.line = static_cast<int>(table.source().begin.line);
        bool has_station = false;
        // toml++ keeps a table sorted by key, so keys come by name and not in the file's order; no
        // branch here may rely on another key having been read.
        for (const auto& [name, node] : table) {
            const std::string key(name.str());
            if (key == "station") {
                // value_exact converts nothing, so 2.0 and "2" are refused. The number is compared
                // as 64 bits, before the cast could cut a large one down into the range.
                const auto station = node.value_exact<std::int64_t>();
                if (!station || *station < 1 || *station > 247)
                    return Fail(node, key, "takes a station address, 1 to 247");
                unit.station = static_cast<int>(*station);
                has_station = true;
            } else if (key == "dev_id") {
                const auto id = node.value_exact<std::int64_t>();
                if (!id || *id < 0 || *id > 0xFFFFFFFFLL) return Fail(node, key, "takes a device id, 0 to 4294967295");
                unit.dev_id = static_cast<unsigned>(*id);
                // 0 is a valid id, so whether one was given needs its own flag; the checks in
                // Units depend on it.
                unit.has_dev_id = true;
            } else if (key == "name") {
                if (!node.is_string()) return Fail(node, key, "takes a string");
                if (!NameIsPlain(node.as_string()->get()))
                    return Fail(node, key, "takes 1 to 64 bytes of text with no control characters");
                unit.name = node.as_string()->get();
            } else if (!UnitSetting(key, node, unit.settings)) {
                return false;
            }
        }
        if (!has_station) return Fail(table, "station", "every [[unit]] needs a station");
        // Compared after the loop, when both ends are known. With one end given, the other is
        // still its default, so a temperature-max alone can fail here, and the message then names
        // temperature-min. Equal bounds are refused too.
        for (const auto& [what, bounds] : {std::pair<const char*, const SetPointBounds*>{"temperature", &unit.settings.temperature},
                                           {"humidity", &unit.settings.humidity}})
            if (bounds->low >= bounds->high)
                return Fail(table, std::string(what) + "-min", "must be below " + std::string(what) + "-max");
        return true;
    }

    // A set point's bound, or a pulse's name.
    bool UnitSetting(const std::string& key, const toml::node& node, UnitSettings& settings) {
        // A key and the two member pointers that lead to its field: `bounds` picks temperature or
        // humidity in UnitSettings, `end` picks low or high within it.
        struct Bound {
            const char* key;
            double SetPointBounds::*end;
            SetPointBounds UnitSettings::*bounds;
        };
        static const Bound kBounds[] = {
            {"temperature-min", &SetPointBounds::low, &UnitSettings::temperature},
            {"temperature-max", &SetPointBounds::high, &UnitSettings::temperature},
            {"humidity-min", &SetPointBounds::low, &UnitSettings::humidity},
            {"humidity-max", &SetPointBounds::high, &UnitSettings::humidity},
        };
        for (const Bound& b : kBounds) {
            if (key != b.key) continue;
            // Unlike value_exact, value<double> converts an integer, so 20 and 20.0 both pass. The
            // limit of 6553.5 is 65535 tenths, the most a 16-bit register holds.
            const auto value = node.value<double>();
            if (!value || !std::isfinite(*value) || *value < 0 || *value > kMostSetPoint)
                return Fail(node, key, "takes a number from 0 to 6553.5");
            settings.*(b.bounds).*(b.end) = *value;
            return true;
        }
        // Coils count from 1 in the keys and from 0 in the arrays: pulse-coil-2-name goes to
        // pulse_names[1].
        for (int coil = 1; coil <= 2; ++coil) {
            if (key != "pulse-coil-" + std::to_string(coil) + "-name") continue;
            if (!node.is_string() || !NameIsPlain(node.as_string()->get()))
                return Fail(node, key, "takes 1 to 64 bytes of text with no control characters");
            settings.pulse_names[coil - 1] = node.as_string()->get();
            return true;
        }
        for (int coil = 1; coil <= 2; ++coil) {
            if (key != "pulse-coil-" + std::to_string(coil) + "-means") continue;
            const auto means = node.value<std::string>();
            if (!means || (*means != "on" && *means != "off")) return Fail(node, key, "takes \"on\" or \"off\"");
            settings.pulse_means[coil - 1] = *means;
            return true;
        }
        // Reached when no bound and no coil key matched. The list in the message is written by
        // hand, so a key added here or in Unit must be added to it.
        return Fail(node, key,
                    "unknown key in [[unit]] (station, dev_id, name, temperature-min, temperature-max, humidity-min, "
                    "humidity-max, pulse-coil-1-name, pulse-coil-2-name, pulse-coil-1-means, pulse-coil-2-means)");
    }

    // A name labels the unit in log lines, reports and later topics:
    // printable text only, and short.
    static bool NameIsPlain(const std::string& name) {
        // The length is in bytes, not characters: an accented letter in UTF-8 usually counts as
        // two.
        if (name.empty() || name.size() > 64) return false;
        // The cast matters where char is signed: bytes past 0x7F would be negative there, count as
        // below 0x20, and UTF-8 names would be refused.
        for (const char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        return true;
    }

    std::string path_;
    std::string& error_;
};

}  // namespace

namespace {

// The key of line `number` when it gives a text option a value without
// quotes (tcp = 127.0.0.1): the TOML library reads that as a number or a
// date, and says so; the key's own need is clearer. Empty otherwise.
std::string UnquotedTextKey(const std::string& text, int number) {
    // Walks to the start of line `number`, counted from 1; `begin` ends as npos when the text has
    // fewer lines.
    std::size_t begin = 0;
    for (int line = 1; line < number && begin != std::string::npos; ++line) {
        begin = text.find('\n', begin);
        if (begin != std::string::npos) ++begin;
    }
    if (begin == std::string::npos) return "";
    const std::string line = text.substr(begin, text.find('\n', begin) - begin);
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return "";
    const auto trimmed = [](const std::string& part) {
        const std::size_t first = part.find_first_not_of(" \t");
        return first == std::string::npos ? "" : part.substr(first, part.find_last_not_of(" \t\r") - first + 1);
    };
    const std::string key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
    // A value that opens with a quote, [ or { is not an unquoted text, so its fault is another one
    // and the library's own description is used.
    const HostOption* option = FindKey(key);
    if (option == nullptr || (option->value != OptionValue::Text && option->value != OptionValue::Address) ||
        value.empty() || std::string("\"'[{").find(value[0]) != std::string::npos)
        return "";
    return key;
}

}  // namespace

bool ReadConfigFile(const std::string& path, ConfigFile& file, std::string& error) {
    std::string text;
    if (!ReadSmallFile(path, "configuration file", kMaxConfigBytes, text, error)) return false;
    // This check and the next give the line of a fault, or 0 for none. Both work on the raw text,
    // so the parser never gets a file they refuse.
    if (const int line = TooDeepAt(text)) {
        error = path + ":" + std::to_string(line) + ": keys or values nested more than " +
                std::to_string(kMostConfigNesting) + " levels deep; orvo-host's keys are at most two deep";
        return false;
    }
    if (const int line = NonAsciiOutsideQuotesAt(text)) {
        error = path + ":" + std::to_string(line) +
                ": a character that is not ASCII stands outside a one-line string; text past ASCII (a name, a "
                "path) goes in \"double quotes\" on one line";
        return false;
    }
    toml::table root;
    try {
        // First with every byte past ASCII (each within a string by now)
        // standing as 'x': a file that does not read fails there, where
        // the library's reading of a fault never meets such a byte. One
        // that reads is then read as it is, the same path through it.
        const toml::table standing_in = toml::parse(AsciiStandIn(text), path);
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        const int line = static_cast<int>(e.source().begin.line);
        // When the line the parser stopped at holds an unquoted text value, the message says how
        // to quote it; otherwise the library's description stands.
        const std::string key = UnquotedTextKey(text, line);
        error = path + ":" + std::to_string(line) + ": " +
                (key.empty() ? std::string(e.description())
                             : key + ": takes a string: put the value in double quotes (" + key + " = \"...\")");
        return false;
    }
    Reader reader(path, error);
    // Sorted by key, as in Unit: settings are stored in that order, and of two faults the one
    // whose key sorts first is reported, wherever it stands in the file.
    for (const auto& [name, node] : root) {
        const std::string key(name.str());
        const bool ok = key == "unit" ? reader.Units(node, file) : reader.Setting(key, node, file);
        if (!ok) return false;
    }
    return true;
}

std::string TomlString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
