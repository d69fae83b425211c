#pragma once

#include <string>
#include <vector>

#include "config/unit_settings.h"
#include "mqtt_settings.h"
#include "tool_log.h"

// What orvo-host was asked to do, from its command line and its
// configuration file (the command line over the file).
struct HostOptions {
    enum class Connection { Simulate, Rtu, Tcp };
    enum class Format { Auto, Json, Jsonl, Table, Csv, Svg, None };

    Connection connection = Connection::Simulate;
    bool connection_given = false;  // one of --simulate, --rtu, --tcp was given
    std::string device;  // --rtu
    std::string tcp_host;
    int tcp_port = 0;
    std::string plugin;  // empty: the default places
    int unit = 1;                 // the station commands go to: the first of `units`, or the one -a names
    std::vector<UnitConfig> units{UnitConfig{}};  // the units polled, in order
    int baud = 9600;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
    std::string settings = R"({"appSetting":{"b_mode":"1"}})";
    unsigned int dev_id = 1;            // the first unit's, or the one a command names
    std::vector<unsigned> dev_id_list{1};  // --dev-id as given: one per unit, or the first of consecutive ids
    bool units_from_file = false;       // the units are the file's [[unit]] tables
    bool dev_id_given = false;
    bool dev_id_typed = false;          // --dev-id on the command line itself, not from the file
    std::string history;                // --history FILE, empty: none
    std::string since, until;           // the history command's window (ISO 8601)
    int rounds = 1;
    double interval = 1.0;
    int timeout_ms = 1000;
    int offline_after = 3;     // consecutive failed rounds that make a unit offline
    double retry_max = 300;    // seconds: the longest wait between tries of an offline unit
    bool events = false;       // history: the units' health changes, not the records
    double watchdog_grace = -1;  // seconds without a completed round before the watchdog stops; < 0: the default
    double commit_interval = 10; // seconds between the history's commits; 0: one per round
    int keep_days = 0;           // history rows older than this many days are pruned; 0: kept for ever
    LogLevel log_level = LogLevel::Info;
    std::string config;          // --config FILE
    bool print_config = false;
    bool file_error = false;     // the refusal is of the configuration file
    MqttSettings mqtt;           // --mqtt and the rest
    std::string http;            // --http [ADDRESS:]PORT as given; empty: no status server
    std::string control_socket;  // --control-socket PATH: a polling run takes commands there
    std::string http_address;
    int http_port = 0;
    double frame_gap_ms = -1;  // RTU silence before each frame; < 0: the standard's
    Format format = Format::Auto;
    bool rs485 = false;    // RTS direction control by the serial driver
    bool help = false;     // -h anywhere on the line: the help, and nothing else
    bool version = false;
    std::string command = "report";
    std::vector<std::string> args;
};

// The settings of the unit at `station`: the file's, or the defaults.
inline const UnitSettings& UnitSettingsFor(const HostOptions& options, int station) {
    static const UnitSettings kDefaults;
    for (const UnitConfig& unit : options.units)
        if (unit.station == station) return unit.settings;
    return kDefaults;
}

// The stations of the units, in their order.
inline std::vector<int> Stations(const HostOptions& options) {
    std::vector<int> stations;
    for (const UnitConfig& unit : options.units) stations.push_back(unit.station);
    return stations;
}

// The configuration's instance name: its file's name without ".toml"
// (/etc/orvo-host/ttyUSB0.toml is the systemd instance ttyUSB0); empty
// without a file.
inline std::string ConfigInstance(const HostOptions& options) {
    std::string name = options.config.substr(options.config.rfind('/') + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0) name.resize(name.size() - 5);
    return name;
}

// The whole --help text, with the signal ids from the driver's own table.
std::string HostUsage();

// Fills `options` from argv and the --config file it names; false with
// `error` set on a usage error (one line, naming what is wrong: for the
// file, its path, line and key). Asked for help or the version, it is true
// whatever else the line holds. Reorders argv as getopt_long does.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);

// Whether the command of `o` takes the arguments it was given; false with
// `error` giving its form.
bool CheckCommandArity(const HostOptions& o, std::string& error);
// The same for `command` with `args` arguments.
bool CheckCommandArity(const std::string& command, std::size_t args, std::string& error);

// Seconds with no completed round of any unit before the service's
// watchdog stops: --watchdog-grace, or 10 poll intervals and never under
// 10 s, so that a short interval does not make a slow round look dead.
inline double WatchdogGraceSeconds(const HostOptions& options) {
    if (options.watchdog_grace >= 0) return options.watchdog_grace;
    const double ten_intervals = 10 * options.interval;
    return ten_intervals > 10 ? ten_intervals : 10;
}
