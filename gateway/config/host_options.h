#pragma once

#include <string>
#include <vector>

#include "config/history_options.h"
#include "config/line_options.h"
#include "config/modbus_server_options.h"
#include "config/poll_options.h"
#include "config/service_options.h"
#include "config/status_page_options.h"
#include "config/unit_settings.h"
#include "mqtt_settings.h"
#include "tool_log.h"

// What orvo-host was asked to do, from its command line and its
// configuration file (the command line over the file): each part's own
// settings, the command and its unit, and how the options were read.
struct HostOptions {
    using Connection = LineOptions::Connection;
    enum class Format { Auto, Json, Jsonl, Table, Csv, Svg, None };

    LineOptions line;
    std::vector<UnitConfig> units{UnitConfig{}};  // the units polled, in order
    PollOptions poll;
    HistoryOptions history;
    MqttSettings mqtt;        // --mqtt and the rest
    StatusPageOptions page;   // --http
    ServiceOptions service;
    ModbusServerOptions modbus_server;  // --modbus-server
    LogLevel log_level = LogLevel::Info;

    // The command, and the unit it is for.
    std::string command = "report";
    std::vector<std::string> args;
    int unit = 1;                 // the station commands go to: the first of `units`, or the one -a names
    unsigned int dev_id = 1;      // the first unit's, or the one a command names
    bool dev_id_typed = false;    // --dev-id on the command line itself, not from the file
    std::string since, until;     // the history command's window (ISO 8601)
    bool events = false;          // history: the units' health changes, not the records
    Format format = Format::Auto;

    // How the options were read.
    std::vector<unsigned> dev_id_list{1};  // --dev-id as given: one per unit, or the first of consecutive ids
    bool units_from_file = false;          // the units are the file's [[unit]] tables
    bool dev_id_given = false;
    std::string config;          // --config FILE
    bool print_config = false;
    bool file_error = false;     // the refusal is of the configuration file
    bool help = false;           // -h anywhere on the line: the help, and nothing else
    bool version = false;
};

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
    if (options.service.watchdog_grace >= 0) return options.service.watchdog_grace;
    const double ten_intervals = 10 * options.poll.interval;
    return ten_intervals > 10 ? ten_intervals : 10;
}
