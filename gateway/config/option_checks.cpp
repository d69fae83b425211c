// What the options say together, once each has been read: the command's
// arguments, and the combinations that cannot be.
#include "config/option_checks.h"

#include <string>
#include <vector>

// Passes on only the count; what the arguments say is not looked at here.
bool CheckCommandArity(const HostOptions& o, std::string& error) {
    return CheckCommandArity(o.command, o.args.size(), error);
}

// The row with the command's name decides, and both limits are inclusive. `write` takes an address
// and 1 to 123 values, hence 2 to 124: `write 10` has one argument and is refused with the form
// from its row. A name in no row falls out of the loop as unknown.
bool CheckCommandArity(const std::string& command, std::size_t args, std::string& error) {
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
        {"http-user", 3, 3, "http-user FILE NAME viewer|operator"},
    };
    for (const Arity& a : kCommands) {
        if (command != a.command) continue;
        if (args >= a.least && args <= a.most) return true;
        error = "wrong number of arguments for " + command + ": " + a.form;
        return false;
    }
    error = "unknown command " + command;
    return false;
}

// Needs at least one unit, as units[0] is read near the end. One id 5 over three units gives 5, 6
// and 7; a list as long as the units is taken one to one. On false the units before the overflow
// have already been changed.
bool ExpandDevIds(HostOptions& o, std::string& error) {
    const std::vector<unsigned>& ids = o.dev_id_list;
    if (ids.size() != 1 && ids.size() != o.units.size()) return true;  // refused by the check
    for (std::size_t i = 0; i < o.units.size(); ++i) {
        // One id: the first of consecutive ids, one per unit.
        if (ids.size() == 1 && static_cast<unsigned long long>(ids[0]) + i > 0xFFFFFFFFULL) {
            // The sum is widened before it is compared, since in 32 bits it would wrap to 0: id
            // 4294967295 with two units is refused at i = 1.
            error = "--dev-id: consecutive ids would pass 4294967295";
            return false;
        }
        o.units[i].dev_id = ids.size() == 1 ? ids[0] + static_cast<unsigned>(i) : ids[i];
    }
    // A command's unit among the file's keeps the dev id it was named by.
    if (!o.dev_id_typed || !o.units_from_file || o.command == "report") o.dev_id = o.units[0].dev_id;
    return true;
}

// The tests run in order and the first that fails gives the message, so a later one can rely on
// the earlier ones having passed.
bool CheckOptionCombination(const HostOptions& o, std::string& error) {
    using Format = HostOptions::Format;
    const bool history = o.command == "history";
    // History is left out here because it has a tighter rule of its own below. For three units,
    // one or three ids pass and two are refused.
    if (!history && o.dev_id_list.size() != 1 && o.dev_id_list.size() != o.units.size()) {
        error = "--dev-id takes one id per --unit, or the first of consecutive ids";
        return false;
    }
    if (history && o.history.file.empty()) {
        error = "history takes --history FILE";
        return false;
    }
    if (history && o.dev_id_list.size() > 1) {
        error = "history takes one --dev-id";
        return false;
    }
    const bool history_format = o.format == Format::Csv || o.format == Format::Svg;
    if (history_format && !history) {
        error = "--format csv and svg are for the history command";
        return false;
    }
    // This leaves history Auto, Jsonl, Csv and Svg; --events then narrows that to Auto and Jsonl.
    if (history && (o.format == Format::Json || o.format == Format::Table || o.format == Format::None)) {
        error = "history takes --format csv, jsonl or svg";
        return false;
    }
    if (!history && o.events) {
        error = "--events is for the history command";
        return false;
    }
    if (o.events && o.format != Format::Jsonl && o.format != Format::Auto) {
        error = "history --events takes --format jsonl";
        return false;
    }
    if (o.mqtt.url.empty() && (o.mqtt.insecure || !o.mqtt.ca_file.empty() || !o.mqtt.username.empty() ||
                               o.mqtt.password_given || !o.mqtt.client_id.empty() || !o.mqtt.gateway.empty() ||
                               o.mqtt.records)) {
        error = "the --mqtt-... options need --mqtt URL";
        return false;
    }
    // The default rate comes from a fresh MqttSettings, so it has no second copy to keep in step.
    // A rate given as exactly the default passes as not given.
    if (!o.mqtt.records && (o.mqtt.outbox_max > 0 || o.mqtt.replay_rate != MqttSettings{}.replay_rate)) {
        error = "--mqtt-replay-rate and --mqtt-outbox-max need --mqtt-records";
        return false;
    }
    if (!o.modbus_server.given.empty() && o.command != "report") {
        error = "--modbus-server is for polling (the report command), not " + o.command;
        return false;
    }
    // The 3 repeats the default in ModbusServerOptions; if that changed alone, a plain run without
    // a server would be refused here.
    if (o.modbus_server.given.empty() && (o.modbus_server.writes || o.modbus_server.timeout != 3)) {
        error = "--modbus-server-timeout and --modbus-server-writes need --modbus-server";
        return false;
    }
    const StatusPageOptions& page = o.page;
    // An idle time other than 28800 s counts as given, so this number has to match the field's
    // default, or a run without --http would be refused.
    if (page.given.empty() && (!page.users_file.empty() || !page.token_file.empty() || page.open ||
                               !page.cert.empty() || !page.key.empty() || page.session_idle_s != 8 * 3600)) {
        error = "the http-... options need --http";
        return false;
    }
    // The two sides differ when just one of the files is named; both or neither passes.
    if (page.cert.empty() != page.key.empty()) {
        error = "HTTPS takes both --http-cert and --http-key";
        return false;
    }
    if (!page.token_file.empty() && page.users_file.empty()) {
        error = "--http-token-file is a login: it needs --http-users";
        return false;
    }
    // Loopback() is asked only once an address was given. A token file cannot stand in for the
    // logins, as the test above has refused it without a users file.
    if (!page.given.empty() && !page.Loopback() && page.users_file.empty() && !page.open) {
        error = "--http " + page.given + " is reached by others, and anyone there would see every unit: give "
                "--http-users FILE for logins, or --http-open if it is meant to be open";
        return false;
    }
    if (!o.page.given.empty() && o.command != "report") {
        error = "--http is for polling (the report command), not " + o.command;
        return false;
    }
    if (!o.mqtt.url.empty() && o.command != "report") {
        error = "--mqtt is for polling (the report command), not " + o.command;
        return false;
    }
    // Without a URL these two were already refused above, so what is caught here is a URL that
    // does not use TLS.
    if (!o.mqtt.tls && (o.mqtt.insecure || !o.mqtt.ca_file.empty())) {
        error = "--mqtt-ca and --mqtt-insecure are for mqtts://";
        return false;
    }
    if (o.mqtt.password_given && o.mqtt.username.empty()) {
        error = "a password needs --mqtt-username";
        return false;
    }
    if (!history && (!o.since.empty() || !o.until.empty())) {
        error = "--since and --until are for the history command";
        return false;
    }
    return true;
}
