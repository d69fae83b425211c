/*
 * Turns a HostOptions into TOML text, one `key = value` line per setting, appended to a single
 * string. ConfigText calls the section helpers in a fixed order, and they write their keys through
 * Key. The unit tables come last: in TOML a key that follows a [[unit]] header belongs to that
 * table, so a top-level key written after them would be read as a unit's. The keys are long option
 * names, so the text can go back through the option parser.
 */
#include "config/config_text.h"

#include <cstdio>
#include <cstdlib>

#include "config/config_file.h"
#include "number_text.h"

namespace {

std::string Number(double value) { return ShortestText(value); }

// `value` must already be TOML, since it is written as it stands: text comes quoted from
// TomlString, numbers and true come bare. Key(out, "timeout", "500") gives `timeout = 500`.
void Key(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
}

// The names are the spellings TakeOption accepts for the format option. Auto has no such spelling
// and falls through to the empty string, so Output tests for it first and leaves the key out.
const char* FormatName(HostOptions::Format format) {
    switch (format) {
        case HostOptions::Format::Json: return "json";
        case HostOptions::Format::Jsonl: return "jsonl";
        case HostOptions::Format::Table: return "table";
        case HostOptions::Format::Csv: return "csv";
        case HostOptions::Format::Svg: return "svg";
        case HostOptions::Format::None: return "none";
        case HostOptions::Format::Auto: break;
    }
    return "";
}

void Connection(std::string& out, const HostOptions& o) {
    switch (o.line.connection) {
        case HostOptions::Connection::Simulate: Key(out, "simulate", "true"); break;
        case HostOptions::Connection::Rtu: Key(out, "rtu", TomlString(o.line.device)); break;
        case HostOptions::Connection::Tcp:
        case HostOptions::Connection::RtuTcp: {
            // A colon in the host means an IPv6 address, which needs brackets to part it from the
            // port. Host `plc` with port 502 gives "plc:502"; a host H with colons in it gives
            // "[H]:502".
            const bool v6 = o.line.tcp_host.find(':') != std::string::npos;
            const std::string host = v6 ? "[" + o.line.tcp_host + "]" : o.line.tcp_host;
            Key(out, o.line.connection == HostOptions::Connection::Tcp ? "tcp" : "rtu-tcp",
                TomlString(host + ":" + std::to_string(o.line.tcp_port)));
            break;
        }
    }
}

void Line(std::string& out, const HostOptions& o) {
    // Only Modbus TCP has no serial side here: simulated, rtu and rtu-tcp lines all get the serial
    // keys.
    if (o.line.connection != HostOptions::Connection::Tcp) {
        Key(out, "baud", std::to_string(o.line.baud));
        // Parity is a single char, made into a one-letter string. std::to_string would print its
        // character code instead, 69 for 'E'.
        Key(out, "parity", TomlString(std::string(1, o.line.parity)));
        Key(out, "data-bits", std::to_string(o.line.data_bits));
        Key(out, "stop-bits", std::to_string(o.line.stop_bits));
        if (o.line.rs485) Key(out, "rs485", "true");
        // A negative gap is left out, because the option takes 0 to 1000 and would refuse it on
        // reading back. Zero is a real value and is written.
        if (o.line.frame_gap_ms >= 0) Key(out, "frame-gap", Number(o.line.frame_gap_ms));
    }
    Key(out, "timeout", std::to_string(o.line.timeout_ms));
}

void Polling(std::string& out, const HostOptions& o) {
    Key(out, "settings", TomlString(o.poll.settings));
    if (!o.poll.plugin.empty()) Key(out, "plugin", TomlString(o.poll.plugin));
    Key(out, "rounds", std::to_string(o.poll.rounds));
    Key(out, "interval", Number(o.poll.interval));
    Key(out, "offline-after", std::to_string(o.poll.offline_after));
    Key(out, "retry-max", Number(o.poll.retry_max));
    // The grace is what WatchdogGraceSeconds works out from the options, not the bare
    // o.service.watchdog_grace that the option fills.
    Key(out, "watchdog-grace", Number(WatchdogGraceSeconds(o)));
}

void Output(std::string& out, const HostOptions& o) {
    if (!o.history.file.empty()) Key(out, "history", TomlString(o.history.file));
    Key(out, "keep-days", std::to_string(o.history.keep_days));
    Key(out, "commit-interval", Number(o.history.commit_interval));
    if (o.history.check) Key(out, "check-history", "true");
    if (o.format != HostOptions::Format::Auto) Key(out, "format", TomlString(FormatName(o.format)));
    Key(out, "log-level", TomlString(LogLevelName(o.log_level)));
    if (!o.since.empty()) Key(out, "since", TomlString(o.since));
    if (!o.until.empty()) Key(out, "until", TomlString(o.until));
    if (o.events) Key(out, "events", "true");
}

void Mqtt(std::string& out, const HostOptions& o) {
    const MqttSettings& m = o.mqtt;
    // Without a broker no MQTT key is written at all, even if a prefix or a user name was set.
    if (m.url.empty()) return;
    if (m.brokers.size() <= 1) {
        Key(out, "mqtt", TomlString(m.url));
    } else {
        // The list has length 1 while it holds only the bracket, so the first broker gets no comma
        // before it and later ones do: ["A", "B"].
        std::string list = "[";
        for (const MqttBroker& broker : m.brokers) list += (list.size() > 1 ? ", " : "") + TomlString(broker.url);
        Key(out, "mqtt", list + "]");
    }
    if (!m.client_id.empty()) Key(out, "mqtt-client-id", TomlString(m.client_id));
    if (!m.ca_file.empty()) Key(out, "mqtt-ca", TomlString(m.ca_file));
    if (m.insecure) Key(out, "mqtt-insecure", "true");
    if (!m.username.empty()) Key(out, "mqtt-username", TomlString(m.username));
    // The password itself is never printed: a file that names it does.
    if (!m.password_file.empty()) Key(out, "mqtt-password-file", TomlString(m.password_file));
    else if (m.password_given) out += "# mqtt-password is set, and not shown\n";
    Key(out, "mqtt-prefix", TomlString(m.prefix));
    if (!m.gateway.empty()) Key(out, "mqtt-gateway", TomlString(m.gateway));
    Key(out, "mqtt-discovery-prefix", TomlString(m.discovery_prefix));
    Key(out, "mqtt-commands", TomlString(m.commands ? "on" : "off"));
    // Protocol is held as a number, 4 for MQTT 3.1.1 and 5 for MQTT 5, and TakeMqttOption turns
    // the text back into that number.
    Key(out, "mqtt-protocol", TomlString(m.protocol == 5 ? "5" : "3.1.1"));
    if (m.records) Key(out, "mqtt-records", "true");
    Key(out, "mqtt-replay-rate", Number(m.replay_rate));
    // Zero is left out, since the option takes 1 or more and a written 0 would be refused.
    if (m.outbox_max > 0) Key(out, "mqtt-outbox-max", std::to_string(m.outbox_max));
}

// The settings of a unit that differ from the defaults.
void UnitKeys(std::string& out, const UnitSettings& s) {
    // A default-made UnitSettings is the measure: a bound equal to its default is left out, and
    // reading the file back fills it in again.
    const UnitSettings defaults;
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    if (s.temperature.low != defaults.temperature.low) Key(out, "temperature-min", number(s.temperature.low));
    if (s.temperature.high != defaults.temperature.high) Key(out, "temperature-max", number(s.temperature.high));
    if (s.humidity.low != defaults.humidity.low) Key(out, "humidity-min", number(s.humidity.low));
    if (s.humidity.high != defaults.humidity.high) Key(out, "humidity-max", number(s.humidity.high));
    // The array counts coils from 0, the keys from 1.
    for (int coil = 0; coil < 2; ++coil)
        if (!s.pulse_names[coil].empty())
            Key(out, (coil == 0 ? "pulse-coil-1-name" : "pulse-coil-2-name"), TomlString(s.pulse_names[coil]));
    for (int coil = 0; coil < 2; ++coil)
        if (!s.pulse_means[coil].empty())
            Key(out, (coil == 0 ? "pulse-coil-1-means" : "pulse-coil-2-means"), TomlString(s.pulse_means[coil]));
}

// Each header opens a new table, so the keys after it belong to that unit until the next header.
// The device id is written even when it is 0, the name only when there is one.
void Units(std::string& out, const HostOptions& o) {
    for (const UnitConfig& unit : o.units) {
        out += "\n[[unit]]\n";
        Key(out, "station", std::to_string(unit.station));
        Key(out, "dev_id", std::to_string(unit.dev_id));
        if (!unit.name.empty()) Key(out, "name", TomlString(unit.name));
        UnitKeys(out, unit.settings);
    }
}

}  // namespace

std::string ConfigText(const HostOptions& o) {
    std::string out = "# orvo-host: the options in effect\n";
    Connection(out, o);
    Line(out, o);
    Polling(out, o);
    Output(out, o);
    Mqtt(out, o);
    // The page's other keys depend on the address: without it, a users file or certificate that
    // was set is not printed. The Modbus server's keys below follow the same rule, and both
    // addresses are printed as they were given, not rebuilt from the parsed parts.
    if (!o.page.given.empty()) {
        const StatusPageOptions& p = o.page;
        Key(out, "http", TomlString(p.given));
        if (!p.users_file.empty()) Key(out, "http-users", TomlString(p.users_file));
        if (!p.token_file.empty()) Key(out, "http-token-file", TomlString(p.token_file));
        Key(out, "http-session-idle", std::to_string(p.session_idle_s));
        if (p.open) Key(out, "http-open", "true");
        if (!p.cert.empty()) Key(out, "http-cert", TomlString(p.cert));
        if (!p.key.empty()) Key(out, "http-key", TomlString(p.key));
    }
    if (!o.service.control_socket.empty()) Key(out, "control-socket", TomlString(o.service.control_socket));
    if (!o.modbus_server.given.empty()) {
        Key(out, "modbus-server", TomlString(o.modbus_server.given));
        Key(out, "modbus-server-timeout", Number(o.modbus_server.timeout));
        if (o.modbus_server.writes) Key(out, "modbus-server-writes", "true");
    }
    Units(out, o);
    return out;
}
