/*
 * Turns argv into a HostOptions in a single pass. ParseHostOptions hands what getopt_long returns
 * straight to TakeOption, which parses the value and stores it, and keeps the first fault while it
 * reads on. The remaining words then become the command and its arguments. CheckArity and
 * CheckCombination come last, because they compare values that may stand anywhere on the line. A
 * fault is carried as text, empty meaning none.
 */
#include "host_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command_line.h"
#include "serial_options.h"
#include "number_text.h"
#include "station_list.h"
#include "tcp_address.h"

namespace {



// Settings files are small; a larger one (or a device that never ends,
// such as /dev/zero) is refused rather than read without end.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// A leading @ names a file, read whole below; other text is the settings themselves. `settings` is
// assigned only on success, so a refused file leaves the earlier value in place.
bool ReadSettings(const std::string& text, std::string& settings, std::string& error) {
    if (text.empty() || text[0] != '@') {
        settings = text;
        return true;
    }
    const std::string path = text.substr(1);
    // Non-blocking, so that a FIFO with no writer cannot hold the tool;
    // only a regular file of a bounded size is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read settings file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string why;
    // The open descriptor is checked, not the path, so the file tested is the one read. An entry
    // in `why` skips the reading but not the close.
    if (fstat(fd, &info) != 0) why = std::strerror(errno);
    else if (S_ISDIR(info.st_mode)) why = "is a directory";
    else if (!S_ISREG(info.st_mode)) why = "is not a regular file";
    else if (static_cast<unsigned long long>(info.st_size) > kMaxSettingsBytes) why = "is larger than 1 MiB";
    // The buffer has the size fstat gave, so bytes appended later are not read.
    std::string content(why.empty() ? static_cast<std::size_t>(info.st_size) : 0, '\0');
    std::size_t have = 0;
    while (why.empty() && have < content.size()) {
        const ssize_t got = read(fd, &content[have], content.size() - have);
        // A signal can interrupt the read before any byte arrives; that is no failure, and it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) why = std::strerror(errno);
        // 0 is the end of a file that has shrunk since fstat; the resize below then drops the
        // unread tail.
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    close(fd);
    if (!why.empty()) {
        // Reasons that start with "is " follow the path as they stand; a system error text needs
        // the extra words.
        error = "settings file " + path + " " + (why.rfind("is ", 0) == 0 ? why : "cannot be read: " + why);
        return false;
    }
    content.resize(have);
    settings = std::move(content);
    return true;
}

}  // namespace

namespace {

// Starting at 1000 keeps these ids apart from the letters in kOptions and from the ? and : that
// getopt_long returns for faults.
enum LongOnly {
    kSimulate = 1000, kRtu, kTcp, kPlugin, kSettings, kDevId, kRounds, kInterval, kTimeout,
    kFormat, kRs485, kHistory, kSince, kUntil, kFrameGap, kOfflineAfter, kRetryMax, kEvents,
};

// The third column is null, so getopt_long returns the id in the last column instead of storing
// it. The row of nulls ends the table.
const option kOptions[] = {
    {"simulate", no_argument, nullptr, kSimulate},
    {"rtu", required_argument, nullptr, kRtu},
    {"tcp", required_argument, nullptr, kTcp},
    {"plugin", required_argument, nullptr, kPlugin},
    {"unit", required_argument, nullptr, 'a'},
    {"baud", required_argument, nullptr, 'b'},
    {"parity", required_argument, nullptr, 'P'},
    {"data-bits", required_argument, nullptr, 'd'},
    {"stop-bits", required_argument, nullptr, 's'},
    {"rs485", no_argument, nullptr, kRs485},
    {"settings", required_argument, nullptr, kSettings},
    {"dev-id", required_argument, nullptr, kDevId},
    {"rounds", required_argument, nullptr, kRounds},
    {"interval", required_argument, nullptr, kInterval},
    {"timeout", required_argument, nullptr, kTimeout},
    {"format", required_argument, nullptr, kFormat},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"history", required_argument, nullptr, kHistory},
    {"frame-gap", required_argument, nullptr, kFrameGap},
    {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil},
    {"offline-after", required_argument, nullptr, kOfflineAfter},
    {"retry-max", required_argument, nullptr, kRetryMax},
    {"events", no_argument, nullptr, kEvents},
    {nullptr, 0, nullptr, 0},
};
// With the leading colon a missing value is returned as : and not as ?, so the two faults differ.
const char kShortOptions[] = ":hVva:b:P:d:s:";

// One line only: --simulate, --rtu and --tcp exclude each other.
bool TakeConnection(HostOptions& o, HostOptions::Connection connection, std::string& error) {
    // The flag tells a choice from the value `connection` held at the start. The same kind may be
    // given again, and then the last device or address stays.
    if (o.connection_given && o.connection != connection) {
        error = "give one of --simulate, --rtu and --tcp";
        return false;
    }
    o.connection = connection;
    o.connection_given = true;
    return true;
}

// One option with its value; false with `error` set when the value is bad.
bool TakeOption(int id, const std::string& v, HostOptions& o, std::string& error) {
    // Returns false, so a case can parse and refuse in one expression.
    auto bad = [&](const char* what) {
        error = LongOptionName(kOptions, id) + " takes " + what;
        return false;
    };
    // Engaged when the option was handled there, with the error as its text, empty if the value
    // was good. Baud rate, parity, data bits and stop bits have no case below and depend on this
    // call.
    if (const auto line = TakeLineOption(id, v, o)) {
        error = *line;
        return error.empty();
    }
    switch (id) {
        case kSimulate: return TakeConnection(o, HostOptions::Connection::Simulate, error);
        case kRtu:
            if (v.empty()) return bad("a serial device");
            o.device = v;
            return TakeConnection(o, HostOptions::Connection::Rtu, error);
        case kTcp:
            if (!ParseHostPort(v, 1, o.tcp_host, o.tcp_port)) return bad("HOST:PORT ([ADDRESS]:PORT for IPv6)");
            return TakeConnection(o, HostOptions::Connection::Tcp, error);
        case kPlugin: o.plugin = v; return true;
        case 'a':
            if (!ParseStationList(v, o.units))
                return bad("a station address, 1 to 247, or a list of distinct ones (1,2,5)");
            o.unit = o.units[0];
            return true;
        case kRs485: o.rs485 = true; return true;
        case kSettings: return ReadSettings(v, o.settings, error);
        case kDevId: {
            // long long holds the whole range up to 4294967295, which is checked before the ids
            // are narrowed to unsigned.
            std::vector<long long> ids;
            if (!ParseNumberList(v, 0, 0xFFFFFFFFLL, ids, true))
                return bad("a device id, or a list of distinct ones");
            o.dev_ids.assign(ids.begin(), ids.end());
            o.dev_id_given = true;
            o.dev_id = o.dev_ids[0];
            return true;
        }
        case kHistory:
            if (v.empty()) return bad("a database file");
            o.history = v;
            return true;
        case kSince:
        case kUntil:
            // An empty time is refused because CheckCombination reads an empty `since` or `until`
            // as not given.
            if (v.empty()) return bad("an ISO 8601 time");
            (id == kSince ? o.since : o.until) = v;
            return true;
        case kRounds: return ParseNumber(v, 0, 1000000000, o.rounds) || bad("a count, 0 for no end");
        case kInterval: return ParseDecimal(v, 0, 86400, o.interval) || bad("seconds, 0 or more");
        case kTimeout: return ParseNumber(v, 1, 600000, o.timeout_ms) || bad("milliseconds");
        case kFrameGap: return ParseDecimal(v, 0, 1000, o.frame_gap_ms) || bad("milliseconds, 0 to 1000");
        case kOfflineAfter: return ParseNumber(v, 1, 1000000, o.offline_after) || bad("a count of rounds, 1 or more");
        case kRetryMax: return ParseDecimal(v, 0, 86400, o.retry_max) || bad("seconds, 0 to 86400");
        case kEvents: o.events = true; return true;
        case kFormat:
            if (v == "json") o.format = HostOptions::Format::Json;
            else if (v == "jsonl") o.format = HostOptions::Format::Jsonl;
            else if (v == "table") o.format = HostOptions::Format::Table;
            else if (v == "csv") o.format = HostOptions::Format::Csv;
            else if (v == "svg") o.format = HostOptions::Format::Svg;
            else return bad("json, jsonl or table (history: csv, jsonl or svg)");
            return true;
        case 'v': o.verbose = true; return true;
        case 'h': o.help = true; return true;
        case 'V': o.version = true; return true;
    }
    return false;
}

// Both bounds are inclusive: pulse takes exactly one argument, write an address and 1 to 123
// values.
bool CheckArity(HostOptions& o, std::string& error) {
    static const struct Arity {
        const char* command;
        std::size_t least;
        std::size_t most;
        const char* form;
    } kCommands[] = {
        {"report", 0, 0, "report"},
        {"set-temp", 1, 1, "set-temp DEGREES"},
        {"set-humi", 1, 1, "set-humi PERCENT"},
        {"write", 2, 124, "write ADDR VALUE..."},
        {"pulse", 1, 1, "pulse SIGNAL_ID"},
        {"raw", 2, 2, "raw CODE TEXT"},
        {"history", 0, 0, "history"},
    };
    for (const Arity& a : kCommands) {
        if (o.command != a.command) continue;
        if (o.args.size() >= a.least && o.args.size() <= a.most) return true;
        error = "wrong number of arguments for " + o.command + ": " + a.form;
        return false;
    }
    error = "unknown command " + o.command;
    return false;
}

// What the options say together.
bool CheckCombination(HostOptions& o, std::string& error) {
    using Format = HostOptions::Format;
    const bool history = o.command == "history";
    // With --unit 3,4 --dev-id 10 the ids become 10 and 11. This has to come before the counts are
    // compared below, which would refuse one id for two units.
    if (o.dev_ids.size() == 1 && o.units.size() > 1) {
        // One id: the first of consecutive ids, one per unit.
        for (std::size_t i = 1; i < o.units.size(); ++i) {
            // Widened to 64 bits, since in unsigned 4294967295 + 1 would wrap to 0 and pass.
            if (static_cast<unsigned long long>(o.dev_ids[0]) + i > 0xFFFFFFFFULL) {
                error = "--dev-id: consecutive ids would pass 4294967295";
                return false;
            }
            o.dev_ids.push_back(o.dev_ids[0] + static_cast<unsigned>(i));
        }
    }
    if (!history && o.dev_ids.size() != o.units.size()) {
        error = "--dev-id takes one id per --unit, or the first of consecutive ids";
        return false;
    }
    if (history && o.history.empty()) {
        error = "history takes --history FILE";
        return false;
    }
    if (history && o.dev_ids.size() > 1) {
        error = "history takes one --dev-id";
        return false;
    }
    const bool history_format = o.format == Format::Csv || o.format == Format::Svg;
    if (history_format && !history) {
        error = "--format csv and svg are for the history command";
        return false;
    }
    if (history && (o.format == Format::Json || o.format == Format::Table)) {
        error = "history takes --format csv, jsonl or svg";
        return false;
    }
    if (!history && o.events) {
        error = "--events is for the history command";
        return false;
    }
    // Auto passes too, so --events does not need jsonl spelled out.
    if (o.events && o.format != Format::Jsonl && o.format != Format::Auto) {
        error = "history --events takes --format jsonl";
        return false;
    }
    if (!history && (!o.since.empty() || !o.until.empty())) {
        error = "--since and --until are for the history command";
        return false;
    }
    return true;
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    // The first fault is the one reported, but the whole line is read so
    // that -h and -V anywhere still answer.
    std::string first;
    opterr = 0;
    // 0 makes glibc's getopt_long reset its inner state as well, so a second call starts at the
    // first argument.
    optind = 0;
    for (int got; (got = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        std::string why;
        if (got == '?' || got == ':') why = GetoptError(got, argv);
        else TakeOption(got, optarg != nullptr ? optarg : "", o, why);
        if (first.empty()) first = why;
    }
    // Help and version win over a fault: `first` is dropped and `error` left as it was.
    if (o.help || o.version) return true;
    // getopt_long has moved the words that are no options to the end; with none the command keeps
    // the value it had.
    if (optind < argc) {
        o.command = argv[optind];
        o.args.assign(argv + optind + 1, argv + argc);
    }
    if (first.empty() && o.rs485 && o.connection == HostOptions::Connection::Tcp)
        first = "--rs485 is for a serial line, not --tcp";
    // Each check runs only if nothing failed before it, so that the first fault is not
    // overwritten.
    if (first.empty()) CheckArity(o, first);
    if (first.empty()) CheckCombination(o, first);
    error = first;
    return error.empty();
}
