/*
 * Reads the host's command line into a HostOptions. ParseHostOptions walks the arguments once,
 * checking each option's value as it meets it, and the first fault ends the parse with a message
 * in `error`. Words that are not options may stand anywhere among them; the first becomes the
 * command, the rest its arguments, and their number is checked at the end against a table. After a
 * failure `o` may already hold the options read before the fault.
 */
#include "host_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "number_text.h"

// Nothing ties this text to the parser: an option changed in ParseHostOptions, or a command
// changed in kCommands, has to be changed here as well.
const char kHostUsage[] =
    "usage: orvo-host [options] [command [args]]\n"
    "connection (default --simulate):\n"
    "  --simulate            start the built-in simulated unit and drive it over Modbus RTU on a pseudo-terminal pair\n"
    "  --rtu DEVICE          Modbus RTU on a serial device\n"
    "  --tcp HOST:PORT       Modbus TCP\n"
    "options:\n"
    "  --plugin PATH         plug-in to load (default: orvofreshair.so beside the tool's lib dir, then the install dir)\n"
    "  --unit N              station address (default 1)\n"
    "  --baud N  --parity N|E|O  --data-bits 7|8  --stop-bits 1|2      (default 9600, N, 8, 1)\n"
    "  --settings JSON|@FILE device settings handed to InitSetting (default: {\"appSetting\":{\"b_mode\":\"1\"}})\n"
    "  --dev-id N            device id (default 1)\n"
    "  --rounds N            poll rounds (default 1; 0: until interrupted)\n"
    "  --interval SECONDS    time between round starts (default 1; 0: rounds back to back)\n"
    "  --timeout MS          response time-out of one request (default 1000)\n"
    "  --format json|table   json: after each round, exactly the text of code 801 (one line); table: a labelled table for people\n"
    "                        (default: table when standard output is a terminal, json otherwise)\n"
    "  --verbose             each request and response on standard error\n"
    "commands (one DeviceIoControl each; default: report):\n"
    "  report                poll rounds and print the status report after each\n"
    "  set-temp VALUE        code 310, signal id 6016A2101001, \"SetValue\" VALUE\n"
    "  set-humi VALUE        code 310, signal id 6016A2201001\n"
    "  write ADDR VALUE...   code 206 for one value, 210 for several consecutive registers\n"
    "  pulse SIGNAL_ID       code 320 (raw id in run mode 1, JSON in run mode 2, from --settings)\n"
    "  raw CODE TEXT         any code with TEXT as input (for the outcome query and for experiments)\n";

namespace {

// Settings files are small; a larger one (or a device that never ends,
// such as /dev/zero) is refused rather than read without end.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Text without a leading @ is the settings themselves; with one it names the file to read.
// `settings` is assigned only on success, so a refused file leaves what the caller had.
bool ReadSettings(const std::string& text, std::string& settings, std::string& error) {
    if (text.empty() || text[0] != '@') {
        settings = text;
        return true;
    }
    const std::string path = text.substr(1);
    struct stat info {};
    // A directory can often be opened as a stream and fail only when read, so it is caught here
    // with a clear message. When stat itself fails, the open below reports the reason.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "settings file " + path + " is a directory";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read settings file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Asks for one byte more than the limit: a file of exactly 1048576 bytes passes, while a
    // longer one fills the buffer and is known to be too large without reading the rest.
    std::string content(kMaxSettingsBytes + 1, '\0');
    file.read(&content[0], static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only the bad bit means a read error.
    if (file.bad()) {
        error = "cannot read settings file " + path;
        return false;
    }
    // Cuts off the zero bytes the buffer was filled with beyond what was read.
    content.resize(static_cast<std::size_t>(file.gcount()));
    if (content.size() > kMaxSettingsBytes) {
        error = "settings file " + path + " is larger than 1 MiB";
        return false;
    }
    settings = std::move(content);
    return true;
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so the loop does
        // not see it again. It is taken even when it starts with a dash.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Returns false so that a branch can set its message and leave in one statement.
        auto bad = [&](const char* what) {
            error = arg + " takes " + what;
            return false;
        };
        std::string v;
        // The connection options write the same field, so the last one given decides.
        if (arg == "--simulate") {
            o.connection = HostOptions::Connection::Simulate;
        } else if (arg == "--rtu") {
            if (!value(o.device)) return false;
            o.connection = HostOptions::Connection::Rtu;
        } else if (arg == "--tcp") {
            if (!value(v)) return false;
            // Splitting at the last colon keeps a host that has colons of its own: [::1]:502 gives
            // host [::1] and port 502. A colon in first place means an empty host and is refused.
            const auto colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !ParseNumber(v.substr(colon + 1), 1, 65535, o.tcp_port))
                return bad("HOST:PORT");
            o.tcp_host = v.substr(0, colon);
            o.connection = HostOptions::Connection::Tcp;
        } else if (arg == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (arg == "--unit") {
            // Station 0 is the Modbus broadcast address, which no unit answers, so the range
            // starts at 1.
            if (!value(v) || !ParseNumber(v, 1, 247, o.unit)) return bad("a station address, 1 to 247");
        } else if (arg == "--baud") {
            if (!value(v) || !ParseNumber(v, 50, 4000000, o.baud)) return bad("a line speed in baud");
        } else if (arg == "--parity") {
            if (!value(v) || (v != "N" && v != "E" && v != "O")) return bad("N, E or O");
            o.parity = v[0];
        } else if (arg == "--data-bits") {
            if (!value(v) || !ParseNumber(v, 7, 8, o.data_bits)) return bad("7 or 8");
        } else if (arg == "--stop-bits") {
            if (!value(v) || !ParseNumber(v, 1, 2, o.stop_bits)) return bad("1 or 2");
        } else if (arg == "--settings") {
            if (!value(v) || !ReadSettings(v, o.settings, error)) return false;
        } else if (arg == "--dev-id") {
            if (!value(v) || !ParseNumber(v, 0, 0xFFFFFFFFLL, o.dev_id)) return bad("a device id");
        } else if (arg == "--rounds") {
            if (!value(v) || !ParseNumber(v, 0, 1000000000, o.rounds)) return bad("a count, 0 for no end");
        } else if (arg == "--interval") {
            if (!value(v)) return false;
            char* end = nullptr;
            o.interval = std::strtod(v.c_str(), &end);
            // An empty text needs its own test, because strtod then stops at the terminator as it
            // does after a full number. The test on `end` refuses trailing text such as 5s, the
            // negated comparison refuses NaN, and the upper limit refuses infinity.
            if (v.empty() || *end != '\0' || !(o.interval >= 0) || o.interval > 86400)
                return bad("seconds, 0 or more");
        } else if (arg == "--timeout") {
            if (!value(v) || !ParseNumber(v, 1, 600000, o.timeout_ms)) return bad("milliseconds");
        } else if (arg == "--format") {
            if (!value(v)) return false;
            if (v == "json") o.format = HostOptions::Format::Json;
            else if (v == "table") o.format = HostOptions::Format::Table;
            else return bad("json or table");
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            // Only two dashes mark an option. A word such as -5 goes on to the positional ones, so
            // a command can be given a negative value.
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // With no positional word, the command and arguments keep the values `o` came with.
    if (!positional.empty()) {
        o.command = positional[0];
        o.args.assign(positional.begin() + 1, positional.end());
    }
    // The fewest and the most words a command takes after its name.
    struct Arity {
        const char* command;
        std::size_t least;
        std::size_t most;
    };
    // For write, 2 to 124 words are an address and 1 to 123 values, 123 being the most registers
    // one Modbus write request can carry.
    static const Arity kCommands[] = {{"report", 0, 0}, {"set-temp", 1, 1}, {"set-humi", 1, 1},
                                      {"write", 2, 124}, {"pulse", 1, 1},  {"raw", 2, 2}};
    // Only the number of arguments is checked here, not what they say.
    for (const Arity& a : kCommands) {
        if (o.command != a.command) continue;
        if (o.args.size() < a.least || o.args.size() > a.most) {
            error = "wrong number of arguments for " + o.command;
            return false;
        }
        return true;
    }
    error = "unknown command " + o.command;
    return false;
}
