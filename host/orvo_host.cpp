// orvo-host: a small real host for the fresh-air driver. It loads the
// plug-in as a gateway does, drives a unit over Modbus RTU or TCP, and shows
// what the driver publishes and reports.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <modbus/modbus.h>

#include "command_input.h"
#include "gateway_unit.h"
#include "history_export.h"
#include "history_store.h"
#include "report_output.h"
#include "rtu_timing.h"
#include "host_options.h"
#include "modbus_line.h"
#include "number_text.h"
#include "plugin_loader.h"
#include "pseudo_terminal.h"
#include "run_mode.h"
#include "simulated_line.h"
#include "sp_modbus.h"
#include "ttime.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// The host's own standard output. The driver writes its diagnostic lines to
// the process's standard output; they are sent to standard error instead,
// so that what this tool prints stays machine-readable.
std::FILE* out = stdout;

int Fatal(const std::string& why) {
    std::fprintf(stderr, "orvo-host: %s\n", why.c_str());
    return 2;
}

int UsageError(const std::string& why) {
    std::fprintf(stderr, "orvo-host: %s; try 'orvo-host --help'\n", why.c_str());
    return 2;
}

// The directory the tool runs from, empty when it cannot be told.
std::filesystem::path ToolDirectory() {
    std::error_code failed;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : exe.parent_path();
}

// The plug-in loaded when --plugin is not given: the one beside the tool's
// lib dir in a build tree, else the installed one, in the plug-in
// directory relative to the tool's prefix (or absolute).
std::string DefaultPluginPath() {
    const std::filesystem::path tools = ToolDirectory();
    const std::filesystem::path built = tools / ".." / "lib" / "orvofreshair.so";
    if (!tools.empty() && access(built.c_str(), R_OK) == 0) return built.lexically_normal();
    const std::filesystem::path dir(ORVO_PLUGIN_DIR);
    const std::filesystem::path installed =
        (dir.is_absolute() ? dir : tools / ".." / dir) / "orvofreshair.so";
    return installed.lexically_normal();
}

// The framework library this process runs on: our stand-in, which orvo-host
// is built on as a gateway's host is built on its own.
std::string FrameworkInUse() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&get_ttime), &info) == 0 || info.dli_fname == nullptr)
        return "(unknown)";
    std::error_code failed;
    const auto path = std::filesystem::canonical(info.dli_fname, failed);
    return failed ? info.dli_fname : path.string();
}

// The Modbus line to the unit, and the simulated unit behind it if any.
struct Line {
    modbus_t* ctx = nullptr;
    std::string name;
    pid_t simulator = -1;

    ~Line() {
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        if (simulator > 0) {
            kill(simulator, SIGTERM);
            waitpid(simulator, nullptr, 0);
        }
    }
};

// Starts the simulated unit as a child process on a pseudo-terminal, and
// gives the path of the host's end.
bool StartSimulator(const HostOptions& options, Line& line, std::string& path, std::string& error) {
    PseudoTerminal pty;
    if (!pty.Open(error)) return false;
    std::fflush(nullptr);
    // The child must not run the host's handlers, not even for a signal that
    // comes before it has dropped them: hold the signals across the fork.
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &before);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        SimulationOptions simulation;
        simulation.baud = options.baud;
        simulation.parity = options.parity;
        simulation.data_bits = options.data_bits;
        simulation.stop_bits = options.stop_bits;
        SimulatedLine unit(simulation, options.units);
        _exit(unit.ServeRtu(pty.master));
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) {
        error = std::string("cannot start the simulated unit: ") + std::strerror(errno);
        pty.Close();
        return false;
    }
    line.simulator = child;
    path = pty.slave_path;
    close(pty.master);  // the child serves it; it also holds the line open
    close(pty.held_slave);
    return true;
}

bool OpenLine(const HostOptions& options, Line& line, std::string& error) {
    std::string device = options.device;
    if (options.connection == HostOptions::Connection::Simulate &&
        !StartSimulator(options, line, device, error))
        return false;
    if (options.connection == HostOptions::Connection::Tcp) {
        const std::string port = std::to_string(options.tcp_port);
        line.ctx = modbus_new_tcp_pi(options.tcp_host.c_str(), port.c_str());
        line.name = options.tcp_host + ":" + port;
    } else {
        line.ctx = modbus_new_rtu(device.c_str(), options.baud, options.parity, options.data_bits,
                                  options.stop_bits);
        line.name = options.connection == HostOptions::Connection::Simulate
                        ? "simulated unit on " + device
                        : device;
    }
    if (line.ctx == nullptr) {
        error = "cannot set up " + (line.name.empty() ? device : line.name) + ": " +
                modbus_strerror(errno);
        return false;
    }
    modbus_set_slave(line.ctx, options.unit);
    // A TCP connect waits at most one response time-out too.
    modbus_set_response_timeout(line.ctx, static_cast<std::uint32_t>(options.timeout_ms / 1000),
                                static_cast<std::uint32_t>((options.timeout_ms % 1000) * 1000));
    if (modbus_connect(line.ctx) != 0) {
        error = "cannot open " + line.name + ": " + modbus_strerror(errno);
        return false;
    }
    return !options.rs485 || SetRs485Mode(line.ctx, device, error);
}

// Carries out the device's exchange, request by request, until the device
// says it is complete or a request fails.
ExchangeResult RunExchange(SPModbus& device, ModbusLine& line) {
    ExchangeResult result;
    while (line.HasPending()) {
        result = line.Execute(device);
        if (result.kind != ExchangeResult::Answered) {
            if (result.kind != ExchangeResult::Stopped) std::fprintf(stderr, "%s\n", result.failure.c_str());
            device.AnswerError();
            return result;
        }
        if (result.device_result == 0) break;
    }
    return result;
}

// Round times for the summary: the worst of all, and the median of the
// latest few thousand, so that polling for months keeps its memory flat.
class RoundTimes {
public:
    void Add(double ms) {
        worst_ = std::max(worst_, ms);
        if (latest_.size() < kKept) latest_.push_back(ms);
        else latest_[next_++ % kKept] = ms;
    }
    double Median() const {
        if (latest_.empty()) return 0;
        std::vector<double> sorted(latest_);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }
    double Worst() const { return worst_; }

private:
    static constexpr std::size_t kKept = 4096;
    std::vector<double> latest_;
    std::size_t next_ = 0;
    double worst_ = 0;
};

void WaitUntil(std::chrono::steady_clock::time_point when) {
    while (!interrupted && std::chrono::steady_clock::now() < when)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Polling for good outlives a line that goes away (a Modbus TCP gateway
// restarting, a USB adapter pulled and put back): the line is opened again
// before the next round, at the poll interval, for as long as it takes.
bool LineBack(ModbusLine& line, bool& lost) {
    if (!lost) return true;
    std::string error;
    if (!line.Reopen(error)) {
        std::fprintf(stderr, "%s; trying again\n", error.c_str());
        return false;
    }
    std::fprintf(stderr, "%s: line open again\n", line.connection().c_str());
    lost = false;
    return true;
}

// What a run of rounds has seen, for the summary and the exit status.
struct RoundCounts {
    int started = 0;        // rounds of the whole line
    int unit_rounds = 0;    // units asked in them
    int completed = 0;      // units whose round completed
    int timeouts = 0, exceptions = 0, losses = 0;
    RoundTimes round_ms;
};

// One unit's part of a round; false when the line is lost or the user
// stopped, and the round goes no further.
bool PollUnit(GatewayUnit& unit, ModbusLine& line, RoundCounts& counts, int round,
              ReportOutput& output, bool& lost) {
    line.set_station(unit.station);
    ++counts.unit_rounds;
    const int published = unit.sink->publications();
    unit.device->RefreshStatus();
    const ExchangeResult result = RunExchange(*unit.modbus, line);
    if (result.kind == ExchangeResult::TimedOut) ++counts.timeouts;
    if (result.kind == ExchangeResult::Exception) ++counts.exceptions;
    if (result.kind == ExchangeResult::Stopped) {
        --counts.unit_rounds;  // not a round that failed: the user ended it
        return false;
    }
    const bool ok = unit.sink->publications() > published;
    if (ok) ++counts.completed;
    else if (result.kind == ExchangeResult::Answered)
        std::fprintf(stderr, "%s unit %d: round %d did not complete\n", line.connection().c_str(),
                     unit.station, round);
    const std::string store_error = unit.sink->TakeStoreError();
    if (!store_error.empty()) std::fprintf(stderr, "orvo-host: %s\n", store_error.c_str());
    output.Round(unit, round, ok);
    if (result.kind == ExchangeResult::LineLost) {
        ++counts.losses;
        lost = true;
        return false;
    }
    return true;
}

// One transaction per round, so that a crash loses at most the round in
// progress.
void StoreRound(HistoryStore* store, bool begin) {
    if (store == nullptr) return;
    std::string error;
    if (!(begin ? store->BeginRound(error) : store->CommitRound(error)))
        std::fprintf(stderr, "orvo-host: %s\n", error.c_str());
}

int RunRounds(const HostOptions& options, std::vector<GatewayUnit>& units, ModbusLine& line,
              HistoryStore* store, ReportOutput& output) {
    RoundCounts counts;
    bool lost = false;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.interval));
    while (!interrupted && !output.gone() && (options.rounds == 0 || counts.started < options.rounds)) {
        const auto start = std::chrono::steady_clock::now();
        if (!LineBack(line, lost)) {
            WaitUntil(start + std::max(interval, std::chrono::steady_clock::duration(std::chrono::milliseconds(100))));
            continue;
        }
        const int round = ++counts.started;
        const int completed = counts.completed, asked = counts.unit_rounds;
        StoreRound(store, true);
        bool going = true;
        for (std::size_t i = 0; going && i < units.size(); ++i)
            going = PollUnit(units[i], line, counts, round, output, lost);
        StoreRound(store, false);
        if (counts.completed - completed == static_cast<int>(units.size()))
            counts.round_ms.Add(std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start).count());
        if (output.gone()) break;
        if (!going && !lost) {  // stopped by the user
            if (counts.unit_rounds == asked) --counts.started;  // before any unit of it was asked
            break;
        }
        if (lost && options.rounds != 0) break;  // a finite run ends with its failure
        if (options.rounds == 0 || counts.started < options.rounds) WaitUntil(start + interval);
    }
    if (options.rounds == 0 || output.gone()) {
        std::fprintf(stderr,
                     "rounds started %d, completed %d of %d unit rounds; time-outs %d, exceptions %d; "
                     "round time median %.0f ms, worst %.0f ms; line lost %d times\n",
                     counts.started, counts.completed, counts.unit_rounds, counts.timeouts,
                     counts.exceptions, counts.round_ms.Median(), counts.round_ms.Worst(), counts.losses);
    }
    if (output.gone()) return 0;
    const bool all_asked = options.rounds == 0 || counts.started == options.rounds || interrupted;
    const bool every_unit = counts.unit_rounds == counts.started * static_cast<int>(units.size()) || interrupted;
    return counts.completed == counts.unit_rounds && every_unit && all_asked ? 0 : 1;
}

int RunCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus,
               ModbusLine& line) {
    const int code = command.code;
    const std::string& input = command.input;
    std::vector<char> reply(65536);
    int size = 0;
    const int result = device.DeviceIoControl(code, input.data(), static_cast<int>(input.size()),
                                              reply.data(), static_cast<int>(reply.size()), size);
    if (line.HasPending()) RunExchange(modbus, line);
    int outcome = 0;
    device.DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, size);
    std::fprintf(out, "{\"code\":%d,\"result\":%d,\"outcome\":%d}\n", code, result, outcome);
    // SIGPIPE is ignored (the line may be a socket): a reader that went
    // away shows as a failed write, and is not the command's failure.
    if (std::fflush(out) != 0 || std::ferror(out)) return 0;
    return outcome == 1 ? 0 : 1;
}

// Settings are a small object; a deep one is refused by the reader's own
// depth limit rather than left to overflow the stack.
bool ParseSettings(const std::string& text, Json::Value& settings, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string why;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &settings, &why)) return true;
    } catch (const std::exception& e) {
        why = e.what();
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    for (char& c : why)
        if (c == '\n') c = ' ';
    error = "--settings is not JSON: " + why;
    return false;
}

// Hands each device its latest cached record before its first round, as a
// gateway does after a restart, and shows the report it gives.
void ReloadFromCache(std::vector<GatewayUnit>& units, HistoryStore& store, ReportOutput& output) {
    for (GatewayUnit& unit : units) {
        std::string error;
        const auto cached = store.LatestCache(unit.dev_id, error);
        if (!error.empty()) std::fprintf(stderr, "orvo-host: %s\n", error.c_str());
        if (!cached) continue;
        unit.sink->set_replaying(true);
        const int taken = unit.device->LoadFromCache(cached->bytes.data(),
                                                     static_cast<int>(cached->bytes.size()));
        unit.sink->set_replaying(false);
        if (taken == 0) {
            std::fprintf(stderr,
                         "orvo-host: unit %d (dev id %u): the driver refused the cached record of %s "
                         "(%zu bytes); polling without it\n",
                         unit.station, unit.dev_id, cached->time.c_str(), cached->bytes.size());
            continue;
        }
        output.Cached(unit, *cached);
    }
}

// A device for each unit on the line, set up as a gateway sets it up.
bool MakeUnits(const HostOptions& options, const Json::Value& settings, TavoSPDeviceProvider& provider,
               ModbusLine& transport, HistoryStore* store, std::vector<GatewayUnit>& units,
               std::string& error) {
    for (std::size_t i = 0; i < options.units.size(); ++i) {
        GatewayUnit unit;
        unit.station = options.units[i];
        unit.dev_id = options.dev_ids[i];
        unit.device.reset(provider.create());
        unit.modbus = dynamic_cast<SPModbus*>(unit.device.get());
        if (unit.modbus == nullptr) {
            error = "the plug-in made a device that does not speak Modbus";
            return false;
        }
        unit.sink = std::make_unique<UnitSink>(options.verbose, store, unit.station, unit.dev_id);
        unit.device->AttachTransport(&transport);
        unit.device->AttachSink(unit.sink.get());
        unit.device->dev_id = unit.dev_id;
        try {
            unit.device->InitSetting(settings);
        } catch (const std::exception& e) {
            error = std::string("the device refused its settings: ") + e.what();
            return false;
        }
        units.push_back(std::move(unit));
    }
    return true;
}

ReportOutput::Format OutputFormat(const HostOptions& options, bool table) {
    if (options.format == HostOptions::Format::Jsonl) return ReportOutput::Format::Jsonl;
    return table ? ReportOutput::Format::Table : ReportOutput::Format::Json;
}

// orvo-host history: the stored records, decoded.
int RunHistory(const HostOptions& options) {
    std::string error;
    auto store = HistoryStore::Open(options.history, HistoryStore::Access::ReadOnly, error);
    if (!store) return Fatal(error);
    HistoryFilter filter;
    if (options.dev_id_given) filter.dev_id = options.dev_id;
    for (const auto& [text, bound] : {std::pair{&options.since, &filter.since}, {&options.until, &filter.until}}) {
        if (text->empty()) continue;
        *bound = ParseIsoTime(*text);
        if (!*bound) return UsageError("--since and --until take ISO 8601 times, not '" + *text + "'");
    }
    const HistoryFormat format = options.format == HostOptions::Format::Jsonl ? HistoryFormat::Jsonl
                                 : options.format == HostOptions::Format::Svg ? HistoryFormat::Svg
                                                                              : HistoryFormat::Csv;
    if (!ExportHistory(*store, filter, format, out, error)) {
        if (std::ferror(out)) return 0;  // the reader went away
        return Fatal(error);
    }
    return 0;
}

int Run(const HostOptions& options, bool table) {
    if (options.command == "history") return RunHistory(options);
    Json::Value settings;
    std::string error;
    if (!ParseSettings(options.settings, settings, error)) return Fatal(error);
    CommandInput command;
    if (options.command != "report" && !BuildCommandInput(options, settings, command, error))
        return UsageError(error);

    std::unique_ptr<HistoryStore> store;
    if (!options.history.empty()) {
        store = HistoryStore::Open(options.history, HistoryStore::Access::ReadWrite, error);
        if (!store) return Fatal(error);
    }
    const std::string plugin_path = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    auto plugin = LoadedPlugin::Load(plugin_path, error);
    if (!plugin) return Fatal("cannot load the plug-in: " + error);
    TavoSPDeviceProvider* provider = plugin->DeviceProvider();
    if (provider == nullptr) return Fatal(plugin_path + " offers no serial-port device provider");

    Line line;
    if (!OpenLine(options, line, error)) return Fatal(error);
    ModbusLine transport(line.ctx, line.name,
                         options.connection == HostOptions::Connection::Tcp ? ModbusLine::Kind::Tcp
                                                                            : ModbusLine::Kind::Rtu,
                         options.unit, options.timeout_ms, options.verbose, &interrupted);
    transport.set_rs485(options.rs485);
    const auto character = CharacterTime(options.baud, options.data_bits, options.parity, options.stop_bits);
    const auto standard_gap = FrameGap(options.baud, options.data_bits, options.parity, options.stop_bits);
    transport.set_rtu_timing(character,
                             options.frame_gap_ms >= 0
                                 ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::duration<double, std::milli>(options.frame_gap_ms))
                                 : standard_gap,
                             standard_gap);
    transport.Settle();

    std::vector<GatewayUnit> units;
    if (!MakeUnits(options, settings, *provider, transport, store.get(), units, error))
        return Fatal(error);
    ReportOutput output(out, OutputFormat(options, table));
    if (store) ReloadFromCache(units, *store, output);
    if (options.command == "report") return RunRounds(options, units, transport, store.get(), output);
    transport.set_station(units[0].station);  // commands go to the first unit
    return RunCommand(command, *units[0].device, *units[0].modbus, transport);
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error)) return UsageError(error);
    if (options.help) {
        std::fputs(HostUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orvo-host %s\nplug-in: %s\nframework: %s (the project's stand-in)\n",
                    ORVO_VERSION, (options.plugin.empty() ? DefaultPluginPath() : options.plugin).c_str(),
                    FrameworkInUse().c_str());
        return 0;
    }
    const bool table = options.format == HostOptions::Format::Table ||
                       (options.format == HostOptions::Format::Auto && isatty(STDOUT_FILENO));

    std::fflush(stdout);
    const int own = dup(STDOUT_FILENO);
    if (own >= 0 && (out = fdopen(own, "w")) != nullptr) dup2(STDERR_FILENO, STDOUT_FILENO);
    else out = stdout;

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    return Run(options, table);
}
