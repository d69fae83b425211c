/*
 * Holds the one list of options and looks them up by name or by id. Each row ties a long name to
 * its getopt_long value, the kind of value it takes and the places it may be given. Both lookups
 * walk the same table from the top, so a new row is found by either without further code.
 */
#include "config/option_table.h"

namespace {

using V = OptionValue;
// Despite its name this allows the command line as well as the file; a key for the file alone is
// written out as OptionPlace::FileOnly.
constexpr OptionPlace kFile = OptionPlace::Anywhere;
constexpr OptionPlace kLineOnly = OptionPlace::CommandLineOnly;

}  // namespace

// The table is built at the first call and lives until the program ends, so references and
// pointers into it stay good. Names and ids each have to be unique, because the lookups stop at
// the first match and a second row would not be reached. The order of the rows matters to whoever
// lists the keys.
const std::vector<HostOption>& HostOptionTable() {
    static const std::vector<HostOption> kTable = {
        // The line.
        {"simulate", kSimulate, V::Flag, kFile},
        {"rtu", kRtu, V::Text, kFile},
        {"tcp", kTcp, V::Text, kFile},
        {"rtu-tcp", kRtuTcp, V::Text, kFile},
        {"baud", 'b', V::Integer, kFile},
        {"parity", 'P', V::Text, kFile},
        {"data-bits", 'd', V::Integer, kFile},
        {"stop-bits", 's', V::Integer, kFile},
        {"rs485", kRs485, V::Flag, kFile},
        {"frame-gap", kFrameGap, V::Decimal, kFile},
        {"timeout", kTimeout, V::Integer, kFile},
        // The units and the rounds.
        {"unit", 'a', V::Text, kLineOnly},
        {"dev-id", kDevId, V::Integer, kFile},
        {"settings", kSettings, V::Text, kFile},
        {"plugin", kPlugin, V::Text, kFile},
        {"rounds", kRounds, V::Integer, kFile},
        {"interval", kInterval, V::Decimal, kFile},
        {"offline-after", kOfflineAfter, V::Integer, kFile},
        {"retry-max", kRetryMax, V::Decimal, kFile},
        {"watchdog-grace", kWatchdogGrace, V::Decimal, kFile},
        // The history.
        {"history", kHistory, V::Text, kFile},
        {"keep-days", kKeepDays, V::Integer, kFile},
        {"commit-interval", kCommitInterval, V::Decimal, kFile},
        {"check-history", kCheckHistory, V::Flag, kFile},
        // The report and the log.
        {"format", kFormat, V::Text, kFile},
        {"log-level", kLogLevel, V::Text, kFile},
        {"verbose", 'v', V::Flag, kFile},
        {"since", kSince, V::Text, kFile},
        {"until", kUntil, V::Text, kFile},
        {"events", kEvents, V::Flag, kFile},
        // The broker.
        {"mqtt", kMqtt, V::Texts, kFile},
        {"mqtt-client-id", kMqttClientId, V::Text, kFile},
        {"mqtt-ca", kMqttCa, V::Text, kFile},
        {"mqtt-insecure", kMqttInsecure, V::Flag, kFile},
        {"mqtt-username", kMqttUsername, V::Text, kFile},
        // Refused on the command line, where ps shows it.
        {"mqtt-password", kMqttPassword, V::Text, OptionPlace::FileOnly},
        {"mqtt-password-file", kMqttPasswordFile, V::Text, kFile},
        {"mqtt-prefix", kMqttPrefix, V::Text, kFile},
        {"mqtt-gateway", kMqttGateway, V::Text, kFile},
        {"mqtt-discovery-prefix", kMqttDiscoveryPrefix, V::Text, kFile},
        {"mqtt-commands", kMqttCommands, V::Text, kFile},
        {"mqtt-protocol", kMqttProtocol, V::Text, kFile},
        {"mqtt-records", kMqttRecords, V::Flag, kFile},
        {"mqtt-replay-rate", kMqttReplayRate, V::Decimal, kFile},
        {"mqtt-outbox-max", kMqttOutboxMax, V::Integer, kFile},
        // The page and the service.
        {"http", kHttp, V::Address, kFile},
        {"http-users", kHttpUsers, V::Text, kFile},
        {"http-token-file", kHttpTokenFile, V::Text, kFile},
        {"http-session-idle", kHttpSessionIdle, V::Integer, kFile},
        {"http-open", kHttpOpen, V::Flag, kFile},
        {"http-cert", kHttpCert, V::Text, kFile},
        {"http-key", kHttpKey, V::Text, kFile},
        {"control-socket", kControlSocket, V::Text, kFile},
        {"modbus-server", kModbusServer, V::Address, kFile},
        {"modbus-server-timeout", kModbusServerTimeout, V::Decimal, kFile},
        {"modbus-server-writes", kModbusServerWrites, V::Flag, kFile},
        // The run itself.
        {"config", kConfig, V::Text, kLineOnly},
        {"print-config", kPrintConfig, V::Flag, kLineOnly},
        {"help", 'h', V::Flag, kLineOnly},
        {"version", 'V', V::Flag, kLineOnly},
    };
    return kTable;
}

// The match is exact and without dashes: "baud" is found, "--baud" is not. The pointer leads into
// the static table, so the caller does not free it.
const HostOption* FindHostOption(const std::string& name) {
    for (const HostOption& option : HostOptionTable())
        if (name == option.name) return &option;
    return nullptr;
}

// Letters and OptionId values share one number range without clashing, as letters lie below 128
// and the enum starts at 1000: 'b' gives "--baud" and 1001 gives "--rtu". An id in no row gives
// "?" rather than an error.
std::string OptionName(int id) {
    for (const HostOption& option : HostOptionTable())
        if (option.id == id) return std::string("--") + option.name;
    return "?";
}
