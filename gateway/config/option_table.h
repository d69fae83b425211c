#pragma once

#include <string>
#include <vector>

// Every option of orvo-host, once: the command line and the configuration
// file take them from here, and --help, the man pages and --print-config
// are checked against it.

// The options that have no letter, by the value getopt_long gives them.
enum OptionId : int {
    kSimulate = 1000, kRtu, kTcp, kPlugin, kSettings, kDevId, kRounds, kInterval, kTimeout,
    kFormat, kRs485, kHistory, kSince, kUntil, kFrameGap, kOfflineAfter, kRetryMax, kCommitInterval, kEvents,
    kConfig, kPrintConfig, kLogLevel, kWatchdogGrace, kKeepDays,
    kMqtt, kMqttClientId, kMqttCa, kMqttInsecure, kMqttUsername, kMqttPassword, kMqttPasswordFile, kMqttPrefix,
    kMqttGateway, kMqttDiscoveryPrefix, kMqttCommands, kMqttProtocol, kMqttRecords, kMqttReplayRate, kMqttOutboxMax, kCheckHistory,
    kHttp, kHttpUsers, kHttpTokenFile, kHttpSessionIdle, kHttpOpen, kHttpCert, kHttpKey, kControlSocket,
    kModbusServer, kModbusServerTimeout, kModbusServerWrites, kRtuTcp,
};

// What an option's value is: none (a flag, true or false in the file), or
// text, an integer or a number; or an address, which a file may give as a
// port number alone; or texts, which a file may give as a list, and the
// command line by giving the option again.
enum class OptionValue { Flag, Text, Integer, Decimal, Address, Texts };

// Where an option may be given. A file's key only (a password) is still
// known on the command line, to be refused with the reason.
enum class OptionPlace { Anywhere, CommandLineOnly, FileOnly };

struct HostOption {
    const char* name;   // the long option, and the file's key
    int id;             // its letter, or its OptionId
    OptionValue value;
    OptionPlace place;

    bool in_file() const { return place != OptionPlace::CommandLineOnly; }
    bool on_command_line() const { return place != OptionPlace::FileOnly; }
};

// The options, in the order the file's keys are listed.
const std::vector<HostOption>& HostOptionTable();

// The option called `name`; nullptr for none.
const HostOption* FindHostOption(const std::string& name);

// The long name of the option `id` ("--baud").
std::string OptionName(int id);
