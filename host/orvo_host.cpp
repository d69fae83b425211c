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
#include "console_sink.h"
#include "host_options.h"
#include "modbus_line.h"
#include "number_text.h"
#include "plugin_loader.h"
#include "pseudo_terminal.h"
#include "report_table.h"
#include "run_mode.h"
#include "simulated_unit.h"
#include "sp_modbus.h"
#include "ttime.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Set when standard output has gone away (the reader of a pipe ended, as
// `| head -1` does): nothing more can be shown, so the tool stops, and that
// is not a failure.
bool output_gone = false;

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
        simulation.station = options.unit;
        SimulatedUnit unit(simulation);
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

std::string Freshness(const TavoSPDevice& device) {
    try {
        device.Get_Value(0, "");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(a value)";
}

// SIGPIPE is ignored (the line may be a socket), so a closed standard output
// shows as a failed write.
void NoteOutputGone() {
    if (std::fflush(out) != 0 || std::ferror(out)) {
        output_gone = true;
        interrupted = 1;  // ends the wait for the next round at once
    }
}

void PrintReport(TavoSPDevice& device, const ConsoleSink& sink, bool table) {
    int size = 0;
    if (table) {
        const Json::Value* report = nullptr;
        const bool found = device.DeviceIoControl(803, nullptr, 0, &report, sizeof report, size) == 0;
        PrintReportTable(out, found && report != nullptr ? *report : Json::Value(),
                         sink.last_published(), Freshness(device));
        NoteOutputGone();
        return;
    }
    std::vector<char> text(4096);
    if (device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), size) != 0) {
        text.resize(static_cast<std::size_t>(size));
        device.DeviceIoControl(801, nullptr, 0, text.data(), size, size);
    }
    std::fwrite(text.data(), 1, static_cast<std::size_t>(size), out);
    NoteOutputGone();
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

int RunRounds(const HostOptions& options, TavoSPDevice& device, SPModbus& modbus,
              ModbusLine& line, const ConsoleSink& sink, bool table) {
    int started = 0, completed = 0, timeouts = 0, exceptions = 0, losses = 0;
    bool lost = false;
    RoundTimes round_ms;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.interval));
    while (!interrupted && (options.rounds == 0 || started < options.rounds)) {
        const auto start = std::chrono::steady_clock::now();
        if (!LineBack(line, lost)) {
            WaitUntil(start + std::max(interval, std::chrono::steady_clock::duration(std::chrono::milliseconds(100))));
            continue;
        }
        ++started;
        const int published = sink.publications();
        device.RefreshStatus();
        const ExchangeResult result = RunExchange(modbus, line);
        if (result.kind == ExchangeResult::TimedOut) ++timeouts;
        if (result.kind == ExchangeResult::Exception) ++exceptions;
        if (result.kind == ExchangeResult::Stopped) {
            --started;  // not a round that failed: the user ended it
            break;
        }
        if (result.kind == ExchangeResult::LineLost) {
            ++losses;
            lost = true;
            if (options.rounds != 0) break;  // a finite run ends with its failure
        }
        if (sink.publications() > published) {
            ++completed;
            round_ms.Add(std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - start)
                             .count());
            PrintReport(device, sink, table);
        } else if (result.kind == ExchangeResult::Answered) {
            std::fprintf(stderr, "%s: round %d did not complete\n", line.connection().c_str(), started);
        }
        if (options.rounds == 0 || started < options.rounds) WaitUntil(start + interval);
    }
    if (options.rounds == 0) {
        std::fprintf(stderr,
                     "rounds started %d, completed %d; time-outs %d, exceptions %d; "
                     "round time median %.0f ms, worst %.0f ms; line lost %d times\n",
                     started, completed, timeouts, exceptions, round_ms.Median(), round_ms.Worst(),
                     losses);
    }
    if (output_gone) return 0;
    const bool all_asked = options.rounds == 0 || started == options.rounds || interrupted;
    return completed == started && all_asked ? 0 : 1;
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
    NoteOutputGone();
    if (output_gone) return 0;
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

int Run(const HostOptions& options, bool table) {
    Json::Value settings;
    std::string error;
    if (!ParseSettings(options.settings, settings, error)) return Fatal(error);
    CommandInput command;
    if (options.command != "report" && !BuildCommandInput(options, settings, command, error))
        return UsageError(error);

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
    ConsoleSink sink(options.verbose);

    std::unique_ptr<TavoSPDevice> device(provider->create());
    auto* modbus = dynamic_cast<SPModbus*>(device.get());
    if (modbus == nullptr) return Fatal(plugin_path + " made a device that does not speak Modbus");
    device->AttachTransport(&transport);
    device->AttachSink(&sink);
    device->dev_id = options.dev_id;
    try {
        device->InitSetting(settings);
    } catch (const std::exception& e) {
        return Fatal(std::string("the device refused its settings: ") + e.what());
    }
    if (options.command == "report")
        return RunRounds(options, *device, *modbus, transport, sink, table);
    return RunCommand(command, *device, *modbus, transport);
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
