// orvo-host: a small real host for the fresh-air driver. It loads the
// plug-in as a gateway does, drives its units over Modbus RTU or TCP, and
// shows what the driver publishes and reports. This file only composes:
// the options in, the pieces wired together, the exit status out.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "command_line.h"
#include "commands/command_service.h"
#include "config/config_text.h"
#include "config/host_options.h"
#include "config/login_files.h"
#include "config/run_mode_setting.h"
#include "pulse_commands.h"
#include "history_store.h"
#include "http_server.h"
#include "inputs/command_line/command_line_request.h"
#include "inputs/command_line/history_command.h"
#include "inputs/control_socket/command_sink.h"
#include "inputs/control_socket/control_socket.h"
#include "commands/command_wire.h"
#include "inputs/modbus_server/modbus_server.h"
#include "inputs/mqtt/mqtt_commands.h"
#include "inputs/page/page_commands.h"
#include "live_status.h"
#include "outputs/history/history_made_at_start.h"
#include "outputs/history/history_sink.h"
#include "outputs/live/live_sink.h"
#include "outputs/mqtt/mqtt_bridge.h"
#include "outputs/mqtt/mqtt_sink.h"
#include "outputs/mqtt/records_sink.h"
#include "outputs/report/report_output.h"
#include "outputs/report/report_sink.h"
#include "outputs/service/reload_sink.h"
#include "outputs/service/service_link.h"
#include "outputs/service/service_sink.h"
#include "polling/driver_lines.h"
#include "polling/gateway_unit.h"
#include "polling/line_setup.h"
#include "polling/plugin_loader.h"
#include "polling/plugin_path.h"
#include "polling/loop_wake.h"
#include "polling/rounds.h"
#include "polling/stop_signal.h"
#include "polling/units.h"
#include "tool_log.h"
#include "utf8_text.h"

namespace {

int Fatal(const std::string& why) { return ::Fatal("orvo-host", why); }

// The logins of the page, and its operators' commands to `commands`.
std::shared_ptr<WebGate> MakeWebGate(const StatusPageOptions& page, PageCommands& commands, std::string& error) {
    WebGate::Settings settings;
    if (!ReadLoginUsers(page.users_file, settings.users, error)) return nullptr;
    if (!page.token_file.empty() && !ReadLoginToken(page.token_file, settings.token, error)) return nullptr;
    settings.idle = std::chrono::seconds(page.session_idle_s);
    return std::make_shared<WebGate>(settings, [&commands](unsigned dev_id, const std::string& body, const std::string& user,
                                                           const std::string& address, HttpReply reply) {
        commands.Take(dev_id, body, user, address, std::move(reply));
    });
}

// The status page as others reach it, for Home Assistant's link: none on
// the loopback; the host's name where it listens on every address.
std::string PageUrl(const StatusPageOptions& page) {
    const std::string& a = page.address;
    if (page.given.empty() || a.rfind("127.", 0) == 0 || a == "::1" || a == "localhost") return "";
    std::string host = a;
    if (a == "0.0.0.0" || a == "::" || a.empty()) {
        char name[256] = {};
        host = gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
    } else if (a.find(':') != std::string::npos) {
        host = "[" + a + "]";
    }
    return (page.cert.empty() ? "http://" : "https://") + host + ":" + std::to_string(page.port) + "/";
}

ReportOutput::Format OutputFormat(const HostOptions& options, bool table) {
    if (options.format == HostOptions::Format::Jsonl) return ReportOutput::Format::Jsonl;
    if (options.format == HostOptions::Format::None) return ReportOutput::Format::None;
    return table ? ReportOutput::Format::Table : ReportOutput::Format::Json;
}

// The service's answer, printed as a command that opened the line itself
// prints its result.
int PrintServiceReply(const std::string& reply, std::FILE* out) {
    CommandResult result;
    std::string why;
    if (!ParseSocketReply(reply.substr(0, reply.find('\n')), result, why)) return Fatal(why);
    return PrintCommandResult(result, out);
}

int Run(const HostOptions& options, const std::vector<std::string>& started_with, bool table, std::FILE* out,
        ServiceLink& service) {
    if (options.command == "history") return RunHistory(options, out);
    Json::Value settings;
    std::string error;
    if (!ParseSettings(options.poll.settings, settings, error)) return Fatal(error);
    const CommandRequest request = CommandLineRequest(options);
    // A running service owns the line and the history: the command goes to it.
    if (options.command != "report") {
        const std::string socket = ControlSocketPath(options);
        std::string reply;
        switch (socket.empty() ? ServiceReply::NoService : SendToService(socket, request, reply, error)) {
            case ServiceReply::Answered: return PrintServiceReply(reply, out);
            case ServiceReply::Failed: return Fatal(error);
            case ServiceReply::NoService: break;
        }
    }

    const CommandService commands(options.units, settings);
    // The command is judged before the line opens: a refusal costs the
    // line nothing.
    if (options.command != "report") {
        std::vector<CommandService::UnitAddress> configured;
        for (const UnitConfig& unit : options.units) configured.push_back({unit.station, unit.dev_id});
        CommandInput input;
        std::size_t index = 0;
        const CommandResult judged = commands.Check(request, configured, input, index);
        if (judged.status != CommandResult::Status::Ran) return PrintCommandResult(judged, out);
    }

    // Before the store, so that it goes after the store has closed.
    HistoryMadeAtStart made(options.history.file);
    std::unique_ptr<HistoryStore> store;
    if (!options.history.file.empty()) {
        store = HistoryStore::Open(options.history.file, HistoryStore::Access::ReadWrite, error);
        if (!store) return Fatal(error);
        store->CheckAtStart(options.history.check);
    }
    const std::string plugin_path = options.poll.plugin.empty() ? DefaultPluginPath() : options.poll.plugin;
    auto plugin = LoadedPlugin::Load(plugin_path, error);
    if (!plugin) return Fatal("cannot load the plug-in: " + error);
    TavoSPDeviceProvider* provider = plugin->DeviceProvider();
    if (provider == nullptr) return Fatal(plugin_path + " offers no serial-port device provider");

    Line line;
    if (!OpenLine(options.line, Stations(options), options.unit, line, error)) return Fatal(error);
    const std::unique_ptr<ModbusLine> master = MakeMaster(options.line, options.unit, line, StopFlag());

    std::vector<GatewayUnit> units;
    if (!MakeUnits(options.units, options.poll, settings, *provider, *master, store.get(), units, error)) return Fatal(error);
    // A command prints its own result and nothing else.
    ReportOutput output(out, options.command == "report" ? OutputFormat(options, table) : ReportOutput::Format::None);
    if (store) ReloadFromCache(units, *store, [&](GatewayUnit& unit, const StoredRecord& cached) {
        output.Cached(unit, cached);
    });
    if (options.command == "report") {
        std::unique_ptr<MqttBridge> mqtt;
        if (!options.mqtt.url.empty()) {
            mqtt = MqttBridge::Start(options.mqtt, ConfigInstance(options), settings, units, error,
                                     PageUrl(options.page));
            if (!mqtt) return Fatal(error);
            mqtt->client().WakeWith(&WakeTheLoop);  // a command wakes the wait between rounds
        }
        LiveStatus live;
        // Declared before the server, so that it outlives every request
        // the server's threads may still hand it.
        PageCommands page_commands(commands);
        std::unique_ptr<HttpServer> http;
        if (!options.page.given.empty()) {
            HttpSettings web{options.page.address, options.page.port, WwwDirectory(), options.history.file,
                             ORVO_VERSION, HttpModulePath(!options.page.cert.empty())};
            if (!options.page.users_file.empty()) {
                web.gate = MakeWebGate(options.page, page_commands, error);
                if (!web.gate) return Fatal(error);
            }
            if (!options.page.cert.empty()) {
                if (!KeyIsPrivate(options.page.key, error)) return Fatal(error);
                web.cert = options.page.cert;
                web.key = options.page.key;
            }
            http = HttpServer::Start(web, live, error);
            if (!http) return Fatal(error);
            Log(LogLevel::Info, "status page on %s://%s:%d/", options.page.cert.empty() ? "http" : "https",
                options.page.address.c_str(), options.page.port);
        }
        std::unique_ptr<ModbusServer> modbus_server;
        if (!options.modbus_server.given.empty()) {
            modbus_server = ModbusServer::Listen(options.modbus_server, commands, error);
            if (!modbus_server) return Fatal(error);
        }
        std::unique_ptr<ControlSocket> control;
        if (!options.service.control_socket.empty()) {
            control = ControlSocket::Listen(options.service.control_socket, error);
            if (!control) return Fatal(error);
        }
        made.Keep();
        service.Ready();
        // The outputs of the rounds, each given its own part of the
        // options. Their order is only the order they are told in: the
        // history says where a round's records are before any hears of it.
        std::vector<std::unique_ptr<RoundSink>> outputs;
        if (store) outputs.push_back(std::make_unique<HistorySink>(*store, options.history));
        outputs.push_back(std::make_unique<ReportSink>(output));
        std::unique_ptr<RecordsSink> records;
        if (mqtt && options.mqtt.records)
            records = std::make_unique<RecordsSink>(mqtt->client(), store.get(), units,
                                                    RecordsSettings(options.mqtt, options.poll, *mqtt, units));
        const RecordsTally* records_tally = records ? &records->tally() : nullptr;
        if (records) outputs.push_back(std::move(records));
        if (mqtt) outputs.push_back(std::make_unique<MqttSink>(*mqtt, store.get(), options.poll.interval));
        if (mqtt)
            outputs.push_back(std::make_unique<MqttCommands>(
                mqtt->client(), MqttSetTopics(options.mqtt, settings, units, mqtt->base()), commands,
                [&mqtt](const MqttMessage& message) { mqtt->Handle(message); }));
        outputs.push_back(std::make_unique<ServiceSink>(service));
        if (http)
            outputs.push_back(std::make_unique<LiveSink>(
                live, LiveSources{store.get(), modbus_server ? &modbus_server->served() : nullptr, records_tally,
                                  options.poll.interval,
                                  mqtt ? std::function<bool()>([&mqtt] { return mqtt->client().connected(); })
                                       : std::function<bool()>(),
                                  PulseCommands(RunModeSetting(settings))}));
        if (control) outputs.push_back(std::make_unique<CommandSink>(*control, commands));
        if (http && !options.page.users_file.empty()) outputs.push_back(std::make_unique<RoundSinkRef>(page_commands));
        if (modbus_server) outputs.push_back(std::move(modbus_server));
        outputs.push_back(std::make_unique<ReloadSink>(started_with, service));
        std::vector<RoundSink*> sinks;
        for (const auto& o : outputs) sinks.push_back(o.get());
        const int status = RunRounds(options.poll, units, *master, sinks,
                                     [&](std::chrono::steady_clock::time_point now) { service.Alive(now); });
        if (Reloading() && control) control->HandOver();
        return status;
    }
    made.Keep();
    return PrintCommandResult(commands.Run(request, units, *master), out);
}

// A reload: this process starts again with the command line it was started
// with, which reads the configuration anew, its report going on where it
// went. The process, and so the service's main PID, stays the same.
int StartAgain(const std::vector<std::string>& started_with, std::FILE* report) {
    std::fflush(nullptr);
    const int fd = report != nullptr ? fileno(report) : -1;
    if (fd >= 0 && fd != STDOUT_FILENO) {
        dup2(fd, STDOUT_FILENO);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    std::vector<std::string> words = started_with;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    return Fatal(std::string("cannot start again after the reload: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    // As given, before getopt reorders it: a reload starts again with it.
    const std::vector<std::string> started_with(argv, argv + argc);
    // One heap for every thread: only the status server's and the broker's
    // threads allocate besides the rounds, and rarely; an arena each would
    // keep a few hundred KB of their freed memory for nothing.
    mallopt(M_ARENA_MAX, 1);
    TheToolLog().journal = IsJournalStream(STDERR_FILENO);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error))
        return options.file_error ? Fatal(error) : UsageError("orvo-host", error);
    if (options.help) {
        std::fputs(HostUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orvo-host %s\nplug-in: %s\nframework: %s (the project's stand-in)\n",
                    ORVO_VERSION, (options.poll.plugin.empty() ? DefaultPluginPath() : options.poll.plugin).c_str(),
                    FrameworkInUse().c_str());
        return 0;
    }
    if (options.print_config) {
        // A TOML file holds UTF-8 text alone: a value of other bytes (a
        // device path, say) would not read back.
        const std::string text = ConfigText(options);
        if (!IsUtf8(text))
            return Fatal("--print-config: an option holds bytes that are not UTF-8 text, which a configuration "
                         "file cannot hold");
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    TheToolLog().level = options.log_level;
    if (options.command == "http-user") return WriteLoginUser(options.args[0], options.args[1], options.args[2]);
    const bool table = options.format == HostOptions::Format::Table ||
                       (options.format == HostOptions::Format::Auto && isatty(STDOUT_FILENO));
    const DriverLines driver_lines(LogShows(LogLevel::Debug), TheToolLog().journal);
    const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(WatchdogGraceSeconds(options)));
    ServiceLink service(grace, std::chrono::steady_clock::now());
    // A service has no terminal to lose: its SIGHUP is the manager's reload.
    CatchStopSignals(service.active());
    const int status = Run(options, started_with, table, driver_lines.report(), service);
    if (Reloading()) return StartAgain(started_with, driver_lines.report());
    return status;
}
