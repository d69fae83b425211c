// orvo-sim: a simulated fresh-air unit on a Modbus line, for bringing the
// driver up without hardware and for the end-to-end tests.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "serial_options.h"
#include "number_text.h"
#include "pseudo_terminal.h"
#include "simulated_line.h"
#include "station_list.h"
#include "tcp_address.h"

namespace {

// Printed whole by --help. The ranges quoted here are enforced in TakeOption and the default
// station is set in SimCommandLine, so a change there has to be repeated in this text.
const char kUsage[] =
    "usage: orvo-sim (--pty | --tcp HOST:PORT | --rtu-tcp HOST:PORT) [options]\n"
    "A fresh-air unit on a Modbus line, served by libmodbus: the unit's map and nothing\n"
    "else, values that move from round to round, writes that take effect and are logged.\n"
    "\n"
    "line:\n"
    "      --pty                serve Modbus RTU on a new pseudo-terminal; its path is the first\n"
    "                           line on standard output (give it to orvo-host --rtu)\n"
    "      --tcp HOST:PORT      serve Modbus TCP, up to 32 masters at once ([ADDRESS]:PORT for\n"
    "                           IPv6); port 0 picks a free\n"
    "                           one; prints \"listening on ADDRESS:PORT\" once ready\n"
    "      --rtu-tcp HOST:PORT  serve Modbus RTU frames over TCP, as a serial-to-Ethernet\n"
    "                           converter in transparent mode does: one master at a time;\n"
    "                           prints \"listening on ADDRESS:PORT\" once ready\n"
    "  -a, --unit N[,N...]      station address, 1 to 247 (default 1), or several, each a unit\n"
    "                           of its own state on the one line; requests to another station\n"
    "                           get no answer, as on RS-485\n"
    "  -b, --baud N  -P, --parity N|E|O  -d, --data-bits 7|8  -s, --stop-bits 1|2\n"
    "                           the RTU line's settings (default 9600, N, 8, 1)\n"
    "      --turnaround-ms MS   RTU: time from a request's last byte to the answer's first\n"
    "                           (default 5). An answer never follows the line's last frame\n"
    "                           more closely than 3.5 characters (1.75 ms above 19200 baud)\n"
    "      --strict-framing     RTU: a request ends at the first silence of 3.5 characters,\n"
    "                           and one split by a pause is dropped, as a strict unit does.\n"
    "                           By default a request is complete once its function's length\n"
    "                           is in and its CRC holds, pauses inside it or not; silence\n"
    "                           only resynchronises after bytes that make no frame\n"
    "      --idle-timeout S     TCP: close a master silent for S seconds (default 60; 0: never)\n"
    "unit:\n"
    "      --steady             values stay as first served (no drift), for tests\n"
    "faults (--fault NAME, for --fault-count requests after --fault-after answered normally):\n"
    "      --fault none         every request answered (default)\n"
    "      --fault silent       no answer at all: the master times out\n"
    "      --fault exception    exception 2 (illegal data address) to every request\n"
    "      --fault late         the right answer, --late-ms late\n"
    "      --fault other-station  the right answer, from station N + 1\n"
    "      --fault wrong-echo   a single-register write (function 06) is taken, and echoed,\n"
    "                           as value + 1\n"
    "      --fault-after N      requests answered normally first (default 0)\n"
    "      --fault-count N      requests the fault affects (default 1; 0: all from then on)\n"
    "      --fault-unit N       only station N has the fault, counting its own requests\n"
    "                           (default: every station)\n"
    "      --late-ms MS         delay of the late fault (default 1500)\n"
    "other:\n"
    "  -v, --verbose            each request on standard error\n"
    "  -h, --help               this text\n"
    "  -V, --version            the version\n"
    "Options take their value as \"--opt value\" or \"--opt=value\".\n"
    "\n"
    "The map (protocol addresses, from 0):\n"
    "  holding registers  66 indoor humidity, 80 indoor temperature, 140 fresh-air and\n"
    "                     142 mixed-air temperature (tenths), 144 energy (hundredths),\n"
    "                     3002 unit state (0 off, 1 on, 2 ventilation, 3 fault),\n"
    "                     50393 temperature and 50418 humidity set points (tenths, writable)\n"
    "  coils              1 and 2 command coils (writable), 22, 25, 26, 28, 30 alarms,\n"
    "                     24576-24587 (0x6000-0x600B) outputs\n"
    "Functions 01, 03, 05, 06, 0F, 10 and 17. A read of any other address, or a write to\n"
    "anything but a set point or a command coil, gets exception 2; a quantity or coil value\n"
    "out of range, exception 3; another function, exception 1 (02 and 04: exception 2).\n"
    "Each write is logged once on standard error, once its answer has left: \"write\n"
    "register 50393 = 240\", or \"refused write register 80 = 5: exception 2 (Illegal data\n"
    "address)\".\n";

// The leading :: reaches the global two-argument function; without it, lookup would stop at this
// one and the call would not compile. The result becomes the process's exit status.
int UsageError(const std::string& why) { return ::UsageError("orvo-sim", why); }

// Numbered from 1000 to stay clear of the character codes that stand for options with a short
// letter, since both kinds arrive at the same switch.
enum LongOnly { kPty = 1000, kTcp, kRtuTcp, kSteady, kFault, kFaultAfter, kFaultCount, kLateMs, kIdleTimeout, kTurnaround,
               kStrictFraming, kFaultUnit };

// With a null flag, getopt_long returns the last column, so a long name with a short letter lands
// on the same case as that letter. An option with a letter must also stand in the short-option
// string in ParseCommandLine, with a colon if it takes a value. The row of zeros ends the table.
const option kOptions[] = {
    {"pty", no_argument, nullptr, kPty},
    {"tcp", required_argument, nullptr, kTcp},
    {"rtu-tcp", required_argument, nullptr, kRtuTcp},
    {"unit", required_argument, nullptr, 'a'},
    {"baud", required_argument, nullptr, 'b'},
    {"parity", required_argument, nullptr, 'P'},
    {"data-bits", required_argument, nullptr, 'd'},
    {"stop-bits", required_argument, nullptr, 's'},
    {"steady", no_argument, nullptr, kSteady},
    {"fault", required_argument, nullptr, kFault},
    {"fault-after", required_argument, nullptr, kFaultAfter},
    {"fault-count", required_argument, nullptr, kFaultCount},
    {"fault-unit", required_argument, nullptr, kFaultUnit},
    {"late-ms", required_argument, nullptr, kLateMs},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"turnaround-ms", required_argument, nullptr, kTurnaround},
    {"strict-framing", no_argument, nullptr, kStrictFraming},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

struct SimCommandLine {
    // What all units share. The addresses are kept apart in stations, and SimulatedLine gives each
    // unit a copy of these options with its own address filled in.
    SimulationOptions unit;
    std::vector<int> stations{1};
    bool pty = false;
    // Empty means the option was not given, here and in rtu_tcp; that is why TakeOption refuses an
    // empty value for either.
    std::string tcp;
    std::string rtu_tcp;
    bool help = false;
    bool version = false;
};

// One option with its value; the reason when the value is bad.
std::string TakeOption(int id, const std::string& v, SimCommandLine& line) {
    SimulationOptions& o = line.unit;
    auto number = [&](long long low, long long high, int& out, const char* what) {
        return ParseNumber(v, low, high, out) ? std::string() : LongOptionName(kOptions, id) + " takes " + what;
    };
    // Baud, parity, data bits and stop bits have no case below. A result here means the id was one
    // of them, and its text is the final answer, empty when the value is good.
    if (const auto setting = TakeLineOption(id, v, o)) return *setting;
    switch (id) {
        case kPty: line.pty = true; return {};
        case kTcp: line.tcp = v; return v.empty() ? "--tcp takes HOST:PORT" : "";
        case kRtuTcp: line.rtu_tcp = v; return v.empty() ? "--rtu-tcp takes HOST:PORT" : "";
        case 'a':
            // The addresses must be distinct because SimulatedLine::Find stops at the first unit
            // that matches: a second unit with the same address would never be asked by it.
            return ParseStationList(v, line.stations)
                       ? ""
                       : "--unit takes a station address, 1 to 247, or a list of distinct ones (1,2,5)";
        case kSteady: o.steady = true; return {};
        case kFault:
            return ParseFault(v, o.fault) ? "" : "unknown fault '" + v + "'";
        // The two limits of 1000000000 also keep the sum in FaultApplies within an int: at most
        // 2000000000, below 2147483647. With --fault-after 3 and --fault-count 2, indexes 3 and 4
        // are hit, the fourth and fifth requests.
        case kFaultAfter: return number(0, 1000000000, o.fault_after, "a count of requests");
        case kFaultCount: return number(0, 1000000000, o.fault_count, "a count of requests, 0 for all");
        // Zero is refused because FaultApplies reads a fault_station of 0 as every station.
        case kFaultUnit: return number(1, 247, o.fault_station, "a station address, 1 to 247");
        // ServeOne sleeps this long on the thread that serves the line, so on an RTU line the
        // other stations wait too.
        case kLateMs: return number(0, 1000000000, o.late_ms, "milliseconds");
        case kIdleTimeout: return number(0, 86400, o.idle_timeout_s, "seconds, 0 for never");
        case kTurnaround: return number(0, 10000, o.turnaround_ms, "milliseconds, 0 to 10000");
        case kStrictFraming: o.strict_framing = true; return {};
        case 'v': o.verbose = true; return {};
        case 'h': line.help = true; return {};
        case 'V': line.version = true; return {};
    }
    // Reached by an id that has a row in kOptions but no case here.
    return "unexpected option";
}

// The whole line is read, so that -h and -V answer wherever they are.
std::string ParseCommandLine(int argc, char** argv, SimCommandLine& line) {
    std::string first;
    // Keeps getopt from printing its own message; the text comes from GetoptError and is returned
    // like any other reason.
    opterr = 0;
    // The leading colon makes a missing value come back as ':' and an unknown option as '?', so
    // that GetoptError can tell them apart.
    for (int got; (got = getopt_long(argc, argv, ":hVva:b:P:d:s:", kOptions, nullptr)) != -1;) {
        const std::string why = got == '?' || got == ':'
                                    ? GetoptError(got, argv)
                                    : TakeOption(got, optarg != nullptr ? optarg : "", line);
        // Only the first reason is kept, while the loop goes on in search of -h and -V.
        if (first.empty()) first = why;
    }
    // Help and version skip the checks below, so that -h alone is not refused for naming no line.
    if (line.help || line.version || !first.empty()) return first;
    // getopt_long moves plain arguments behind the options, so whatever is left from optind on was
    // never asked for, wherever it stood.
    if (optind < argc) return std::string("unexpected argument ") + argv[optind];
    // Counts the lines asked for: none gives 0, --pty with --tcp gives 2, and both are refused.
    if ((line.pty ? 1 : 0) + (line.tcp.empty() ? 0 : 1) + (line.rtu_tcp.empty() ? 0 : 1) != 1)
        return "give exactly one of --pty, --tcp and --rtu-tcp";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    SimCommandLine line;
    const std::string error = ParseCommandLine(argc, argv, line);
    // Help and version are tested before the error, so they answer even on a line with a bad
    // option; help wins when both are given.
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("orvo-sim %s\n", ORVO_VERSION);
        return 0;
    }
    if (!error.empty()) return UsageError(error);

    // Built before the transport is chosen: the same units serve whichever way the line is
    // carried.
    SimulatedLine unit(line.unit, line.stations);
    if (line.pty) {
        PseudoTerminal pty;
        std::string why;
        if (!pty.Open(why)) {
            std::fprintf(stderr, "orvo-sim: %s\n", why.c_str());
            return 2;
        }
        std::printf("%s\n", pty.slave_path.c_str());
        // Standard output is buffered when it is a pipe, and ServeRtu normally does not return;
        // unflushed, the path would never reach a program waiting for it.
        std::fflush(stdout);
        // Called without until_closed, so a master that closes the pseudo-terminal does not end
        // the run: the unit waits for the next one. It returns only when no libmodbus context can
        // be made.
        return unit.ServeRtu(pty.master);
    }
    std::string host;
    int port = 0;
    // Exactly one of the two addresses is filled in here, since ParseCommandLine has counted them
    // and --pty has already returned.
    const bool rtu = !line.rtu_tcp.empty();
    if (!ParseHostPort(rtu ? line.rtu_tcp : line.tcp, 0, host, port))
        return UsageError(std::string(rtu ? "--rtu-tcp" : "--tcp") + " takes HOST:PORT ([ADDRESS]:PORT for IPv6)");
    return rtu ? unit.ServeRtuOverTcp(host, port) : unit.ServeTcp(host, port);
}
