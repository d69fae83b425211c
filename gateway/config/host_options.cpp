/*
 * Fills a HostOptions from the command line and, when --config names one, from a TOML file.
 * ParseHostOptions first collects what getopt_long finds into a list, then applies the file, then
 * the collected options on top, and last runs the checks that span several options. Values from
 * both sources pass through TakeOption, so they meet the same ranges and messages. The order
 * matters: the file's path and the command word must be known before the file is applied, because
 * both the options given and the command decide which of its keys count.
 */
#include "config/host_options.h"

#include <sys/stat.h>

#include <functional>
#include <utility>

#include "command_line.h"
#include "config/config_file.h"
#include "config/option_checks.h"
#include "config/option_table.h"
#include "config/small_file.h"
#include "http_server.h"
#include "number_text.h"
#include "serial_options.h"
#include "station_list.h"
#include "tcp_address.h"
#include "tool_log.h"
#include "utf8_text.h"

namespace {

// A text that starts with '@' names a file to read the settings from: "@poll.txt" reads poll.txt.
// Anything else, the empty text included, is taken as the settings themselves.
bool ReadSettings(const std::string& text, std::string& settings, std::string& error) {
    if (text.empty() || text[0] != '@') {
        settings = text;
        return true;
    }
    return ReadSmallFile(text.substr(1), "settings file", kMostSettingsBytes, settings, error);
}

// getopt_long's table, made from the options' own.
const option* LongOptions() {
    // Built on the first call and kept until the program ends, since getopt_long works through the
    // returned pointer. With a null flag pointer in each entry, getopt_long returns the option's
    // id, which TakeOption then switches on.
    static const std::vector<option> kLong = [] {
        std::vector<option> table;
        for (const HostOption& o : HostOptionTable())
            table.push_back({o.name, o.value == OptionValue::Flag ? no_argument : required_argument, nullptr, o.id});
        // getopt_long is given no length and stops at an all-zero entry, so this one must stay
        // last.
        table.push_back({nullptr, 0, nullptr, 0});
        return table;
    }();
    return kLong.data();
}
// The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
// option. A letter followed by a colon takes a value.
const char kShortOptions[] = ":hVva:b:P:d:s:";

// A topic prefix: levels of UTF-8 text, none empty and no wildcard.
bool IsTopicPrefix(const std::string& text) {
    // A slash at either end or a doubled one would make an empty level: "a/b" passes, "/a", "a/"
    // and "a//b" do not.
    if (text.empty() || text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos ||
        !IsUtf8(text))
        return false;
    // The length is given because the set includes a NUL. Built from the bare literal, the string
    // would end before it, and a NUL in the prefix would go unnoticed.
    return text.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

// A file that holds a secret and that every user may read is said, as ssh
// says it of a key: the password is as good as published.
void WarnIfOthersRead(const std::string& path, const char* holds) {
    struct stat st {};
    // Only the read bit for others counts: mode 0640 stays quiet, 0644 is warned about. A path
    // that cannot be examined is passed over, as this function warns and never fails the caller.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return;
    Log(LogLevel::Warning, "orvo-host: %s holds %s and every user may read it (mode %04o): chmod o-r %s",
        path.c_str(), holds, static_cast<unsigned>(st.st_mode & 07777), path.c_str());
}

// The password file's first line, without its line end.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::string text;
    if (!ReadSmallFile(path, "password file", 4096, text, error)) return false;
    WarnIfOthersRead(path, "the MQTT password");
    // Cutting at either character handles both line ends: "abc\r\n" gives "abc". Without a line
    // end the search gives npos and substr takes the whole text. A blank first line counts as no
    // password, whatever follows it.
    const std::size_t end = text.find_first_of("\r\n");
    password = text.substr(0, end);
    if (password.empty()) {
        error = "password file " + path + " holds no password";
        return false;
    }
    return true;
}

// `bad` sets the caller's error, with the option's name in front, and returns false. So
// `Parse(...) || bad(...)` is true for a good value and otherwise leaves the message behind.
// ReadPasswordFile writes `error` itself.
bool TakeMqttOption(int id, const std::string& v, MqttSettings& m, std::string& error,
                    const std::function<bool(const char*)>& bad) {
    switch (id) {
        case kMqtt: {
            // Parsing into an empty MqttSettings first separates a malformed URL from one that is
            // well formed but does not fit the brokers already in `m`, so each gets its own
            // message.
            MqttSettings alone;
            if (!ParseMqttUrl(v, alone)) return bad("mqtt://HOST:PORT or mqtts://HOST:PORT");
            return ParseMqttUrl(v, m) || bad("one scheme for every broker of the list, mqtt:// or mqtts://");
        }
        case kMqttClientId:
            if (v.empty() || v.size() > 256) return bad("a client id of 1 to 256 bytes");
            m.client_id = v;
            return true;
        case kMqttCa:
            if (v.empty()) return bad("a CA certificate file");
            m.ca_file = v;
            return true;
        case kMqttInsecure: m.insecure = true; return true;
        case kMqttUsername:
            if (v.empty()) return bad("a user name");
            m.username = v;
            return true;
        case kMqttPassword:
            if (v.empty()) return bad("a password");
            m.password = v;
            m.password_given = true;
            return true;
        case kMqttPasswordFile:
            if (v.empty()) return bad("a file holding the password");
            m.password_file = v;
            m.password_given = true;
            return ReadPasswordFile(v, m.password, error);
        case kMqttPrefix:
            // The comma expression assigns only after the check has passed, and yields true so
            // that `bad` is not reached. A refused prefix leaves the old one in place.
            return (IsTopicPrefix(v) && (m.prefix = v, true)) || bad("topic levels with no wildcard, in UTF-8 text");
        case kMqttGateway:
            if (v.empty() || v.size() > 64 || !IsUtf8(v)) return bad("a name of 1 to 64 bytes of UTF-8 text");
            m.gateway = v;
            return true;
        case kMqttDiscoveryPrefix:
            return (IsTopicPrefix(v) && (m.discovery_prefix = v, true)) || bad("topic levels, or none, in UTF-8 text");
        case kMqttCommands:
            if (v != "on" && v != "off") return bad("on or off");
            m.commands = v == "on";
            return true;
        case kMqttProtocol:
            // 4 is the level number MQTT 3.1.1 uses for itself, so either spelling is taken.
            // ConfigText prints it as 3.1.1.
            if (v == "3.1.1" || v == "4") m.protocol = 4;
            else if (v == "5") m.protocol = 5;
            else return bad("3.1.1 or 5");
            return true;
        case kMqttRecords: m.records = true; return true;
        case kMqttReplayRate: return ParseDecimal(v, 1, 100000, m.replay_rate) || bad("records a second, 1 to 100000");
        case kMqttOutboxMax: {
            // Parsed into a local first, so a refused value leaves m.outbox_max as it was.
            int most = 0;
            if (!ParseNumber(v, 1, 1000000000, most)) return bad("a count of records, 1 or more");
            m.outbox_max = most;
            return true;
        }
    }
    return false;
}

// One line only: --simulate, --rtu and --tcp exclude each other.
bool TakeConnection(HostOptions& o, HostOptions::Connection connection, std::string& error) {
    // Repeating the same kind is allowed, and the later address replaces the earlier one.
    // connection_given tells a chosen connection from the default, which would otherwise clash
    // with the first option given.
    if (o.line.connection_given && o.line.connection != connection) {
        error = "give one of --simulate, --rtu, --tcp and --rtu-tcp";
        return false;
    }
    o.line.connection = connection;
    o.line.connection_given = true;
    return true;
}

// One option with its value; false with `error` set when the value is bad.
bool TakeOption(int id, const std::string& v, HostOptions& o, std::string& error) {
    // Returns false so that a case can end in `return bad(...)`. The text names what the option
    // accepts, as in "takes on or off".
    auto bad = [&](const char* what) {
        error = OptionName(id) + " takes " + what;
        return false;
    };
    // MQTT ids are recognised by range, so they must lie together between kMqtt and
    // kMqttOutboxMax. An id inside that range never reaches the switch below.
    if (id >= kMqtt && id <= kMqttOutboxMax)
        return TakeMqttOption(id, v, o.mqtt, error, [&](const char* what) { return bad(what); });
    // An empty result means the id is not one of TakeLineOption's and the switch below handles it.
    // Otherwise it holds the error text, which is empty when the value was taken.
    if (const auto line = TakeLineOption(id, v, o.line)) {
        error = *line;
        return error.empty();
    }
    switch (id) {
        case kSimulate: return TakeConnection(o, HostOptions::Connection::Simulate, error);
        case kRtu:
            if (v.empty()) return bad("a serial device");
            o.line.device = v;
            return TakeConnection(o, HostOptions::Connection::Rtu, error);
        case kTcp:
            if (!ParseHostPort(v, 1, o.line.tcp_host, o.line.tcp_port)) return bad("HOST:PORT ([ADDRESS]:PORT for IPv6)");
            return TakeConnection(o, HostOptions::Connection::Tcp, error);
        case kRtuTcp:
            if (!ParseHostPort(v, 1, o.line.tcp_host, o.line.tcp_port)) return bad("HOST:PORT ([ADDRESS]:PORT for IPv6)");
            return TakeConnection(o, HostOptions::Connection::RtuTcp, error);
        case kPlugin: o.poll.plugin = v; return true;
        case 'a': {
            std::vector<int> stations;
            if (!ParseStationList(v, stations))
                return bad("a station address, 1 to 247, or a list of distinct ones (1,2,5)");
            // The list replaces any units already there, the file's too. `-a 1,2,5` leaves three
            // units with device id 0 and default settings, and makes station 1 the current unit.
            o.units.clear();
            for (const int station : stations) o.units.push_back(UnitConfig{station, 0, "", UnitSettings{}});
            o.units_from_file = false;
            o.unit = stations[0];
            return true;
        }
        case kRs485: o.line.rs485 = true; return true;
        case kSettings: return ReadSettings(v, o.poll.settings, error);
        case kDevId: {
            std::vector<long long> ids;
            // Read as long long so that the full 32-bit range up to 4294967295 can be checked
            // before the ids are narrowed into dev_id_list.
            if (!ParseNumberList(v, 0, 0xFFFFFFFFLL, ids, true))
                return bad("a device id, or a list of distinct ones");
            o.dev_id_list.assign(ids.begin(), ids.end());
            o.dev_id_given = true;
            o.dev_id = o.dev_id_list[0];
            return true;
        }
        case kHistory:
            if (v.empty()) return bad("a database file");
            o.history.file = v;
            return true;
        case kSince:
        case kUntil:
            if (v.empty()) return bad("an ISO 8601 time");
            (id == kSince ? o.since : o.until) = v;
            return true;
        case kRounds: return ParseNumber(v, 0, 1000000000, o.poll.rounds) || bad("a count, 0 for no end");
        case kInterval: return ParseDecimal(v, 0, 86400, o.poll.interval) || bad("seconds, 0 or more");
        case kTimeout: return ParseNumber(v, 1, 600000, o.line.timeout_ms) || bad("milliseconds");
        case kFrameGap: return ParseDecimal(v, 0, 1000, o.line.frame_gap_ms) || bad("milliseconds, 0 to 1000");
        case kOfflineAfter: return ParseNumber(v, 1, 1000000, o.poll.offline_after) || bad("a count of rounds, 1 or more");
        case kRetryMax: return ParseDecimal(v, 0, 86400, o.poll.retry_max) || bad("seconds, 0 to 86400");
        case kEvents: o.events = true; return true;
        case kConfig:
            if (v.empty()) return bad("a configuration file");
            o.config = v;
            return true;
        case kPrintConfig: o.print_config = true; return true;
        case kHttp:
            if (!ParseHttpAddress(v, o.page.address, o.page.port)) return bad("PORT or ADDRESS:PORT");
            o.page.given = v;
            return true;
        case kHttpUsers:
            if (v.empty()) return bad("a users file");
            o.page.users_file = v;
            return true;
        case kHttpTokenFile:
            if (v.empty()) return bad("a file holding the token");
            o.page.token_file = v;
            return true;
        case kHttpSessionIdle:
            return ParseNumber(v, 60, 30 * 86400, o.page.session_idle_s) || bad("seconds, 60 to 2592000");
        case kHttpOpen: o.page.open = true; return true;
        case kHttpCert:
        case kHttpKey:
            if (v.empty()) return bad("a PEM file");
            (id == kHttpCert ? o.page.cert : o.page.key) = v;
            return true;
        case kModbusServer:
            if (!ParseHttpAddress(v, o.modbus_server.address, o.modbus_server.port)) return bad("PORT or ADDRESS:PORT");
            o.modbus_server.given = v;
            return true;
        case kModbusServerTimeout:
            return ParseDecimal(v, 0.1, 60, o.modbus_server.timeout) || bad("seconds, 0.1 to 60");
        case kModbusServerWrites: o.modbus_server.writes = true; return true;
        case kControlSocket:
            if (v.empty()) return bad("a socket path");
            o.service.control_socket = v;
            return true;
        case kLogLevel: return ParseLogLevel(v, o.log_level) || bad("error, warning, info or debug");
        case kWatchdogGrace: return ParseDecimal(v, 1, 86400 * 30, o.service.watchdog_grace) || bad("seconds, 1 or more");
        case kCommitInterval:
            return ParseDecimal(v, 0, 3600, o.history.commit_interval) || bad("seconds, 0 to 3600 (0: a commit per round)");
        case kKeepDays: return ParseNumber(v, 0, 100000, o.history.keep_days) || bad("days, 0 to keep every row");
        case kCheckHistory: o.history.check = true; return true;
        case kFormat:
            if (v == "json") o.format = HostOptions::Format::Json;
            else if (v == "jsonl") o.format = HostOptions::Format::Jsonl;
            else if (v == "table") o.format = HostOptions::Format::Table;
            else if (v == "csv") o.format = HostOptions::Format::Csv;
            else if (v == "svg") o.format = HostOptions::Format::Svg;
            else if (v == "none") o.format = HostOptions::Format::None;
            else return bad("json, jsonl, table or none (history: csv, jsonl or svg)");
            return true;
        // Writes the same field as --log-level, so of the two the later one wins.
        case 'v': o.log_level = LogLevel::Debug; return true;
        case 'h': o.help = true; return true;
        case 'V': o.version = true; return true;
    }
    return false;
}

}  // namespace

namespace {

// 0 stands for a name the table does not have; GivenOption uses the same id for an entry that
// getopt_long refused.
int OptionId(const std::string& long_name) {
    const HostOption* option = FindHostOption(long_name);
    return option != nullptr ? option->id : 0;
}
// One option of the command line, or what getopt_long found wrong there.
struct GivenOption {
    // Either `fault` is empty and id and value hold an option, or `fault` holds the message and
    // the id is 0.
    int id;
    std::string value;
    std::string fault;
};

bool IsConnection(int id) { return id == kSimulate || id == kRtu || id == kTcp || id == kRtuTcp; }

// Whether the command line sets what the file's `id` would: the line wins.
bool CommandLineSets(const std::vector<GivenOption>& given, int id) {
    // The four connection options count as one: with --tcp on the line, an `rtu` key in the file
    // is dropped. Otherwise TakeConnection would refuse the pair as a conflict. An option with a
    // fault sets nothing and so hides nothing.
    for (const GivenOption& g : given)
        if (g.fault.empty() && (g.id == id || (IsConnection(id) && IsConnection(g.id)))) return true;
    return false;
}

// Replaces the units with the file's, in file order, and makes the first the current one. Ids
// given in the tables are collected into dev_id_list just as a dev-id list would be; a unit
// without an id adds nothing to it. A file without unit tables changes nothing.
bool TakeFileUnits(const ConfigFile& file, const std::string& path, HostOptions& o, std::string& error) {
    const auto at = [&](int line, const std::string& why) {
        error = path + ":" + std::to_string(line) + ": " + why;
        return false;
    };
    if (file.units.empty()) return true;
    o.units.clear();
    std::vector<unsigned> ids;
    for (const ConfigUnit& u : file.units) {
        o.units.push_back(UnitConfig{u.station, 0, u.name, u.settings});
        if (u.has_dev_id) ids.push_back(u.dev_id);
    }
    o.units_from_file = true;
    o.unit = o.units[0].station;
    if (ids.empty()) return true;
    // The command line's options are applied only after this, so an id already given here comes
    // from the file's own top-level dev-id key. With --dev-id on the line that key was skipped,
    // and the line's ids later replace those of the tables.
    if (o.dev_id_given) return at(file.units_line, "dev_id: give the ids in [[unit]] or as dev-id, not both");
    o.dev_id_list = ids;
    o.dev_id = ids[0];
    o.dev_id_given = true;
    return true;
}

// The broker's, the status page's and the Modbus server's keys: what only a
// polling run has.
bool IsPollingOutput(const std::string& key) {
    // mqtt and modbus-server match as bare prefixes, so a new key that starts with either is
    // skipped for commands too. For the page, only `http` itself or a name starting with `http-`
    // matches.
    return key == "http" || key.rfind("http-", 0) == 0 || key.rfind("mqtt", 0) == 0 || key.rfind("modbus-server", 0) == 0;
}

// The file's options under the command line's: what the line sets, the
// file does not.
bool TakeConfigFile(const std::vector<GivenOption>& given, HostOptions& o, std::string& error) {
    ConfigFile file;
    if (!ReadConfigFile(o.config, file, error)) return false;
    for (const ConfigSetting& setting : file.settings) {
        const int id = OptionId(setting.key);
        // Stands before the two skips, so the warning about the file's mode comes even when this
        // run does not use the password.
        if (id == kMqttPassword) WarnIfOthersRead(o.config, "mqtt-password");
        if (CommandLineSets(given, id)) continue;
        // A command takes from the file what it needs (the line, the units
        // and their bounds, the control socket), not the polling's outputs.
        if (o.command != "report" && IsPollingOutput(setting.key)) continue;
        std::string why;
        // A flag reaches TakeOption with an empty value, as it does from the command line. A
        // refusal is reported with path, line and key, for example "host.toml:12: interval: " and
        // then the reason.
        if (!TakeOption(id, setting.flag ? "" : setting.value, o, why)) {
            error = o.config + ":" + std::to_string(setting.line) + ": " + setting.key + ": " + why;
            return false;
        }
    }
    // Polling, -a replaces the file's units; a command takes them all and
    // -a names the one it is for.
    if (o.command == "report" && CommandLineSets(given, 'a')) return true;
    return TakeFileUnits(file, o.config, o, error);
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    // The first fault is the one reported, but the whole line is read so
    // that -h and -V anywhere still answer.
    std::vector<GivenOption> given;
    // opterr at 0 keeps getopt_long from printing its own messages, since faults are returned
    // through `error`. optind at 0 makes glibc start its scan afresh, so an earlier parse leaves
    // no state behind.
    opterr = 0;
    optind = 0;
    for (int got; (got = getopt_long(argc, argv, kShortOptions, LongOptions(), nullptr)) != -1;) {
        if (got == '?' || got == ':') given.push_back({0, "", GetoptError(got, argv)});
        else given.push_back({got, optarg != nullptr ? optarg : "", ""});
        // These three are noted during the scan because they are needed before any option is
        // applied. If --config is repeated, the last one counts.
        if (got == 'h') o.help = true;
        if (got == 'V') o.version = true;
        if (got == kConfig) o.config = given.back().value;
    }
    // Help and version return before the file is opened and before any fault is reported, so a
    // broken file or a bad option does not stop them.
    if (o.help || o.version) return true;
    // getopt_long has by now moved the plain words behind the options, so argv[optind] is the
    // first of them wherever it stood. It is set here because TakeConfigFile chooses keys and
    // units by the command.
    if (optind < argc) o.command = argv[optind];
    std::string first;
    // A fault in the file ends the parse here and is reported ahead of any fault on the command
    // line; file_error lets the caller tell the two apart.
    if (!o.config.empty() && !TakeConfigFile(given, o, first)) {
        o.file_error = true;
        error = first;
        return false;
    }
    // Read before the loop, because -a on a polling run clears o.units_from_file.
    const bool file_units = o.units_from_file;
    for (const GivenOption& g : given) {
        std::string why = g.fault;
        if (why.empty() && file_units && o.command != "report" && (g.id == 'a' || g.id == kDevId)) {
            // The unit a command is for, among the file's.
            HostOptions named;
            // The value goes into a spare HostOptions, so it is checked as usual while the file's
            // units stay whole. With units 1, 2 and 5 in the file, `-a 2` sets o.unit to 2 and
            // keeps all three.
            if (TakeOption(g.id, g.value, named, why) && g.id == 'a') o.unit = named.unit;
            if (why.empty() && g.id == kDevId) o.dev_id = named.dev_id;
            if (g.id == kDevId) o.dev_id_typed = true;
            if (first.empty()) first = why;
            continue;
        }
        // TakeOption accepts this id because the file may use it, so the command line's refusal
        // has to be made here.
        if (why.empty() && g.id == kMqttPassword)
            why = "--mqtt-password is taken only from the configuration file or --mqtt-password-file, never the "
                  "command line, where ps shows it";
        if (why.empty()) TakeOption(g.id, g.value, o, why);
        // dev_id_typed is set only for an id on the command line, whereas dev_id_given is also set
        // by one from the file.
        if (g.id == kDevId) o.dev_id_typed = true;
        if (first.empty()) first = why;
    }
    // The first plain word is the command and the rest are its arguments: the words `w x y` give
    // command w and arguments x and y.
    if (optind < argc) {
        o.command = argv[optind];
        o.args.assign(argv + optind + 1, argv + argc);
    }
    // Tested after both sources are merged, since rs485 may come from the file and the connection
    // from the command line.
    if (first.empty() && o.line.rs485 && o.line.connection == HostOptions::Connection::Tcp)
        first = "--rs485 is for a serial line, not --tcp";
    if (first.empty() && o.line.rs485 && o.line.connection == HostOptions::Connection::RtuTcp)
        first = "--rs485 is for a serial line, not --rtu-tcp: the converter drives its own RS-485";
    // Each step runs only while no fault has been found, so the first one is what the user sees.
    // The combination check comes last and works on options whose device ids ExpandDevIds has
    // already handled.
    if (first.empty()) CheckCommandArity(o, first);
    if (first.empty()) ExpandDevIds(o, first);
    if (first.empty()) CheckOptionCombination(o, first);
    error = first;
    return error.empty();
}
