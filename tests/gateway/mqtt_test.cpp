// orvo-host publishing to a real broker: Debian's mosquitto on a free
// loopback port, started by the test, with its own clients (mosquitto_sub,
// mosquitto_pub, mosquitto_rr) as the peers. Two simulated units over TCP,
// one named in the configuration file, one not.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/writer.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "mqtt_broker.h"
#include "said.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives orvo-host from outside, as a child process between a live broker and a simulated TCP line
// with two units. SetUp starts the line and writes the unit configuration, StartHost launches the
// host on both, and the tests then read what the broker holds and what the simulator logged.
// Commands go in through Ask, and their effect is judged by the result message, the simulator's
// write log and the state that a later round publishes. The host reads the configuration by its
// path, so a test that changes the file does so before it calls StartHost.
class MqttTest : public ::testing::Test {
protected:
    // An ASSERT that fails here ends SetUp and GoogleTest then skips the test body, but TearDown
    // still runs. The broker is a member, so it is constructed before this function and only has
    // to be asked whether it is up.
    void SetUp() override {
        ASSERT_TRUE(broker.up()) << broker.Errors();
        // The process id keeps test processes that run side by side out of one another's files.
        // Tests within one process get the same name again, which is why TearDown removes the
        // directory.
        dir = testing::TempDir() + "orvo-mqtt-" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        // The returned list holds the options that lead the host to the simulator, and an empty
        // list means the start failed. The steady simulator gives the fixed readings that
        // ExpectSteadyValues compares with.
        line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", "1,2"}, sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
        config = dir + "/host.toml";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a host can open the file. Only station 1 has a name: its topics use "AHU 1" as
        // AHU_1, while station 2 falls back to its dev id and appears as dev8.
        std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\n"
                                 "[[unit]]\nstation = 2\ndev_id = 8\n";
    }
    // Runs after the test body's locals are gone, so a host held there has ended by now, but
    // before the fixture's members are destroyed: the simulator and the broker still exist here.
    void TearDown() override { EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0); }

    // orvo-host polling for good, its jsonl in `dir`/rounds.jsonl.
    std::unique_ptr<BackgroundProcess> StartHost(std::vector<std::string> args, const std::string& url = "") {
        // The order matters: the line's options come first, then the common ones, then the
        // caller's. Tests that pass --mqtt-gateway again count on the later value replacing gw1.
        std::vector<std::string> argv = line;
        argv.insert(argv.end(), {"--config", config, "--mqtt", url.empty() ? broker.url() : url, "--mqtt-gateway",
                                 "gw1", "--rounds", "0", "--interval", "0.3", "--format", "jsonl"});
        argv.insert(argv.end(), args.begin(), args.end());
        argv = HostCommand(argv);
        // The shell prints its line to the pipe that first_line reads, and only then is standard
        // output turned to the file. In sh -c the first word after the script is $0, here the host
        // program, and "$@" is its arguments. Because exec replaces the shell, pid() and the
        // signals sent through Interrupt concern the host itself. The redirection empties the file
        // at each start, so Rounds counts the latest host's output alone.
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >" + dir + "/rounds.jsonl"});
        auto host = std::make_unique<BackgroundProcess>(argv);
        // This shows that the shell ran, not that the host has connected. Tests therefore wait for
        // a retained message or a logged line before they rely on the host.
        EXPECT_EQ(host->first_line(), "started");
        return host;
    }
    // Counts the lines that begin with the unit key; rfind with position 0 is a plain prefix test.
    // A file that does not exist yet gives 0, since the first getline fails. Callers compare
    // against an earlier count or a minimum, because the host goes on writing while this reads.
    int Rounds() const {
        std::ifstream in(dir + "/rounds.jsonl");
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind("{\"unit\":", 0) == 0 ? 1 : 0;
        return n;
    }
    // A request on a set topic and the result it gets.
    Json::Value Ask(const std::string& unit, const std::string& command, const std::string& value) {
        // mosquitto_rr subscribes to the result topic before it publishes the command, so a quick
        // answer is not lost. It takes the first message that arrives there, and the topic is
        // shared by every command for the unit, so calls for one unit must not overlap. Its own
        // limit of 20 s ends before the 30 s of RunProcess, which leaves the client's error text
        // to report.
        const ProcessResult rr = RunProcess({"mosquitto_rr", "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                             "-t", "orvo/gw1/" + unit + "/set/" + command, "-e",
                                             "orvo/gw1/" + unit + "/result", "-m", value, "-W", "20"},
                                            30);
        // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in
        // a function that returns one. After a failure the caller still gets whatever could be
        // parsed.
        EXPECT_EQ(rr.exit_status, 0) << rr.err;
        return Parse(rr.out);
    }
    // The retained state once `check` holds for it (within about 20 s).
    Json::Value StateWhen(const std::string& unit, const std::function<bool(const Json::Value&)>& check) {
        // After 100 tries the last state read is returned even though the check never held.
        // Callers therefore assert the value again, and a failure shows what the state really was.
        // The pauses alone add up to 100 times 200 ms, or 20 s, and the reads come on top.
        Json::Value state;
        for (int i = 0; i < 100; ++i) {
            state = Parse(FirstMessage(broker, "orvo/gw1/" + unit + "/state"));
            if (check(state)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return state;
    }

    // Members are destroyed in reverse order, so the broker, declared first, outlives the
    // simulator.
    MqttBroker broker;
    // The configuration file lies inside the scratch directory. Opening it plainly replaces the
    // two default units, while opening it with std::ios::app adds a unit to them.
    std::string dir, config;
    std::unique_ptr<BackgroundProcess> sim;
    // Holds options only, without the program name, which is why HostCommand is applied once the
    // argument list is complete.
    std::vector<std::string> line;
};

// The steady simulated unit's values, as the state must give them.
void ExpectSteadyValues(const Json::Value& s) {
    EXPECT_DOUBLE_EQ(s["indoor_temperature"].asDouble(), 23.5);
    EXPECT_DOUBLE_EQ(s["indoor_humidity"].asDouble(), 55.6);
    EXPECT_DOUBLE_EQ(s["fresh_air_temperature"].asDouble(), 12.0);
    EXPECT_DOUBLE_EQ(s["mixed_air_temperature"].asDouble(), 18.0);
    EXPECT_DOUBLE_EQ(s["energy_total"].asDouble(), 43.21);
    EXPECT_DOUBLE_EQ(s["temperature_set_point"].asDouble(), 26.0);
    EXPECT_DOUBLE_EQ(s["humidity_set_point"].asDouble(), 50.0);
    EXPECT_EQ(s["unit_state"].asString(), "on");
    EXPECT_EQ(s["unit_state_code"].asInt(), 1);
    const std::pair<const char*, bool> kFlags[] = {
        {"supply_fan", true},          {"exhaust_fan", false},         {"inlet_valve", true},
        {"drain_valve", false},        {"fresh_air_damper_1", true},   {"fresh_air_damper_2", true},
        {"mixed_air_damper_2", false}, {"leak_alarm", true},           {"phase_sequence_alarm", false},
        {"high_water_alarm", false},   {"low_water_alarm", false},     {"overflow_alarm", false}};
    for (const auto& [key, on] : kFlags) {
        // The type is checked before the value because a key that is absent reads as null, and
        // null converts to false. Without this line the seven flags expected to be false would
        // pass even if the state did not carry them.
        EXPECT_TRUE(s[key].isBool()) << key;
        EXPECT_EQ(s[key].asBool(), on) << key;
    }
    // MatchesRegex has to match the whole string, so the time needs a numeric zone offset at its
    // end: 2024-05-01T08:30:00+08:00 passes, while the same time ending in Z, or with no zone,
    // fails.
    EXPECT_THAT(s["time"].asString(), ::testing::MatchesRegex("20[0-9-]+T[0-9:]+[+-][0-9:]+"));
    EXPECT_TRUE(s["report"].isObject());
    EXPECT_TRUE(s["report"].isMember("AlertArray")) << "the driver's 801 report, as it is";
}

// The parameter comes in through WithParamInterface because MqttTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time. The parameter is the text
// given to --mqtt-protocol.
class MqttProtocolTest : public MqttTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MqttProtocolTest, StatesAvailabilityAndDiscoveryOfEachUnit) {
    auto host = StartHost({"--mqtt-protocol", GetParam()});
    for (const char* unit : {"AHU_1", "dev8"}) {
        SCOPED_TRACE(unit);
        ExpectSteadyValues(Parse(FirstMessage(broker, std::string("orvo/gw1/") + unit + "/state")));
        EXPECT_EQ(FirstMessage(broker, std::string("orvo/gw1/") + unit + "/availability"), "online");
    }
    EXPECT_EQ(FirstMessage(broker, "orvo/gw1/availability"), "online");

    const Json::Value config = Parse(FirstMessage(broker, "homeassistant/device/orvo_gw1_dev7/config"));
    EXPECT_EQ(config["dev"]["identifiers"][0].asString(), "orvo_gw1_dev7");
    EXPECT_EQ(config["dev"]["name"].asString(), "AHU 1");
    EXPECT_EQ(config["dev"]["model"].asString(), "fresh-air handling unit") << "what the unit is, whatever its station";
    EXPECT_EQ(config["dev"]["via_device"].asString(), "orvo_gw1") << "under its gateway";
    EXPECT_FALSE(config["dev"].isMember("configuration_url")) << "a page on the loopback is no link for others";
    EXPECT_FALSE(config["dev"]["sw_version"].asString().empty());
    EXPECT_EQ(config["o"]["name"].asString(), "orvo-host");
    ASSERT_EQ(config["availability"].size(), 2u);
    EXPECT_EQ(config["availability"][0]["topic"].asString(), "orvo/gw1/availability");
    EXPECT_EQ(config["availability"][1]["topic"].asString(), "orvo/gw1/AHU_1/availability");
    EXPECT_EQ(config["availability_mode"].asString(), "all");
    // The keys Home Assistant requires of each component, by platform.
    const std::map<std::string, std::vector<const char*>> kRequired = {
        {"sensor", {"state_topic", "unique_id"}},
        {"binary_sensor", {"state_topic", "unique_id"}},
        {"number", {"command_topic", "unique_id"}},
        {"button", {"command_topic", "unique_id"}},
        {"climate", {"unique_id"}},
    };
    // The unit's diagnostics, off by default, from the state's own member.
    for (const char* key : {"round_ms", "last_round", "failed_rounds", "timeouts", "exceptions"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(config["cmps"][key]["entity_category"].asString(), "diagnostic");
        EXPECT_FALSE(config["cmps"][key]["enabled_by_default"].asBool());
        EXPECT_EQ(config["cmps"][key]["value_template"].asString(), std::string("{{ value_json.diagnostics.") + key + " }}");
    }
    const Json::Value state = Parse(FirstMessage(broker, "orvo/gw1/AHU_1/state"));
    EXPECT_TRUE(state["diagnostics"]["round_ms"].isNumeric());
    EXPECT_EQ(state["diagnostics"]["failed_rounds"].asInt(), 0);
    EXPECT_THAT(state["diagnostics"]["last_round"].asString(), ::testing::MatchesRegex("20[0-9-]+T[0-9:]+[+-][0-9:]+"));
    // The gateway's own device: its health as a diagnostic entity.
    const Json::Value gateway = Parse(FirstMessage(broker, "homeassistant/device/orvo_gw1/config"));
    EXPECT_EQ(gateway["dev"]["identifiers"][0].asString(), "orvo_gw1");
    const Json::Value& health = gateway["cmps"]["health"];
    EXPECT_EQ(health["state_topic"].asString(), "orvo/gw1/health");
    EXPECT_EQ(health["json_attributes_topic"].asString(), "orvo/gw1/health");
    EXPECT_EQ(health["entity_category"].asString(), "diagnostic");
    EXPECT_EQ(Parse(FirstMessage(broker, "orvo/gw1/health"))["status"].asString(), "ok");
    std::set<std::string> ids;
    const Json::Value& cmps = config["cmps"];
    for (const std::string& name : cmps.getMemberNames()) {
        const Json::Value& c = cmps[name];
        const auto required = kRequired.find(c["p"].asString());
        ASSERT_NE(required, kRequired.end()) << name << ": platform " << c["p"].asString();
        for (const char* key : required->second) EXPECT_TRUE(c.isMember(key)) << name << " has no " << key;
        EXPECT_TRUE(ids.insert(c["unique_id"].asString()).second) << "unique_id twice: " << c["unique_id"].asString();
    }
    struct Expected {
        const char* component;
        const char* platform;
        const char* device_class;
        const char* unit;
        const char* state_class;
    };
    const Expected kComponents[] = {
        {"indoor_temperature", "sensor", "temperature", "°C", "measurement"},
        {"indoor_humidity", "sensor", "humidity", "%", "measurement"},
        {"energy_total", "sensor", "energy", "kWh", "total_increasing"},
        {"temperature_set_point", "number", "temperature", "°C", nullptr},
        {"humidity_set_point", "number", "humidity", "%", nullptr},
        {"supply_fan", "binary_sensor", "running", nullptr, nullptr},
        {"leak_alarm", "binary_sensor", "problem", nullptr, nullptr},
        {"unit_state", "sensor", "enum", nullptr, nullptr},
        {"pulse_coil_1", "button", nullptr, nullptr, nullptr},
        {"pulse_coil_2", "button", nullptr, nullptr, nullptr},
    };
    for (const Expected& e : kComponents) {
        const Json::Value& c = cmps[e.component];
        EXPECT_EQ(c["p"].asString(), e.platform) << e.component;
        EXPECT_EQ(c["device_class"].asString(), e.device_class != nullptr ? e.device_class : "") << e.component;
        EXPECT_EQ(c["unit_of_measurement"].asString(), e.unit != nullptr ? e.unit : "") << e.component;
        EXPECT_EQ(c["state_class"].asString(), e.state_class != nullptr ? e.state_class : "") << e.component;
    }
    EXPECT_EQ(cmps["temperature_set_point"]["command_topic"].asString(), "orvo/gw1/AHU_1/set/temperature_set_point");
    // The default bounds of a fresh-air unit, not what 16 bits would hold.
    EXPECT_EQ(cmps["temperature_set_point"]["min"].asDouble(), 5);
    EXPECT_EQ(cmps["temperature_set_point"]["max"].asDouble(), 35);
    EXPECT_EQ(cmps["humidity_set_point"]["max"].asDouble(), 100);
    EXPECT_EQ(cmps["pulse_coil_1"]["command_topic"].asString(), "orvo/gw1/AHU_1/set/pulse_coil_1");
    // The unit state's options, every value the state can take.
    std::vector<std::string> options;
    for (const Json::Value& o : cmps["unit_state"]["options"]) options.push_back(o.asString());
    EXPECT_EQ(options, (std::vector<std::string>{"off", "on", "ventilation", "fault", "unknown"}));
    EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
    EXPECT_EQ(FirstMessage(broker, "orvo/gw1/availability"), "offline") << "said on a clean stop";
    // Retained: a subscriber after the stop still gets each unit's last state.
    EXPECT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state", 2).empty()) << "the state is retained";
}

// Runs each TEST_P of the class once per protocol level, the one about retained commands further
// down included, where the two levels lead to different results.
INSTANTIATE_TEST_SUITE_P(Versions, MqttProtocolTest, ::testing::Values("3.1.1", "5"));

// A page that others reach is linked from each device in Home Assistant.
TEST_F(MqttTest, TheDiscoveryLinksToAPageOthersReach) {
    const int page = FreeLoopbackPort();
    auto host = StartHost({"--http", "0.0.0.0:" + std::to_string(page), "--http-open"});
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::string url = "http://" + std::string(name) + ":" + std::to_string(page) + "/";
    const Json::Value unit = Parse(FirstMessage(broker, "homeassistant/device/orvo_gw1_dev7/config"));
    EXPECT_EQ(unit["dev"]["configuration_url"].asString(), url);
    const Json::Value gateway = Parse(FirstMessage(broker, "homeassistant/device/orvo_gw1/config"));
    EXPECT_EQ(gateway["dev"]["configuration_url"].asString(), url);
    EXPECT_EQ(host->Interrupt(15), 0);
}

TEST_F(MqttTest, SetPointsAndPulsesFromTheBroker) {
    auto host = StartHost({});
    // The broker is new for this test, so a state on it can only come from this host. Waiting for
    // it means that the host has connected and has read the unit before the first command goes
    // out.
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();

    const Json::Value done = Ask("AHU_1", "temperature_set_point", "24");
    EXPECT_EQ(done["command"].asString(), "temperature_set_point");
    EXPECT_EQ(done["result"].asInt(), 0);
    EXPECT_EQ(done["outcome"].asInt(), 1) << "acknowledged by the unit";
    // The register holds tenths of a degree, so the payload 24 arrives at the simulator as 240.
    // The simulator's own log is the proof that the value crossed the line, whatever the result
    // message claims.
    EXPECT_TRUE(Said(*sim, "unit 1: write register 50393 = 240\n"));
    // The retained state still says 26.0 until a round after the write has read the register, so a
    // single read here could see the old value.
    const Json::Value read_back =
        StateWhen("AHU_1", [](const Json::Value& s) { return s["temperature_set_point"].asDouble() == 24.0; });
    EXPECT_DOUBLE_EQ(read_back["temperature_set_point"].asDouble(), 24.0) << "the next round reads it back";

    // dev8 is the dev id of station 2. The topic goes by the dev id and the simulator's log by the
    // station, so the press must show up there as unit 2.
    const Json::Value pulse = Ask("dev8", "pulse_coil_1", "PRESS");
    EXPECT_EQ(pulse["outcome"].asInt(), 1);
    EXPECT_TRUE(Said(*sim, "unit 2: write coil 1 = 1\n"));

    // Refused with a reason, and nothing written.
    struct Refused {
        const char* unit;
        const char* command;
        std::string value;
        const char* why;
    };
    // Each row must be turned down before anything reaches the line. The rows cover text that is
    // no number, too many decimals, values outside the bounds, names that are no command, payloads
    // other than the exact PRESS, and one above the size limit. The texts expected for 900 and 36
    // also name the station, which ties the refusal to the right unit.
    const Refused kRefused[] = {
        {"AHU_1", "temperature_set_point", "abc", "set-temp takes degrees with at most one decimal"},
        {"AHU_1", "temperature_set_point", "25.55", "with at most one decimal"},
        {"AHU_1", "humidity_set_point", "900", "set-humi takes 0 to 100 % on unit 1"},
        {"dev8", "temperature_set_point", "36", "set-temp takes 5 to 35 °C on unit 2"},
        {"AHU_1", "fan_speed", "3", "no such command (temperature_set_point, humidity_set_point, pulse_coil_1"},
        {"dev8", "write", "80 1", "no such command"},
        // A pulse is the button's PRESS alone: not OFF, and not the empty
        // payload that clears a retained message.
        {"dev8", "pulse_coil_1", "OFF", "takes the payload PRESS"},
        {"dev8", "pulse_coil_1", "", "an empty payload is no command"},
        {"dev8", "pulse_coil_1", "press", "takes the payload PRESS"},
        {"AHU_1", "temperature_set_point", std::string(1000, '2'), "a set payload is at most 64 bytes; this one is 1000"},
    };
    // A copy of the whole log so far. Ask returns only once the refusal is there, so by the
    // comparison after the loop every row has been answered, and one extra line of any kind would
    // make the texts differ.
    const std::string writes_before = sim->Errors();
    for (const Refused& r : kRefused) {
        const Json::Value refused = Ask(r.unit, r.command, r.value);
        EXPECT_EQ(refused["command"].asString(), r.command);
        // A refusal carries a null result and a reason, where a command that ran carries a number.
        // The null is what tells a client that no exchange took place, since 0 is the value of a
        // successful one.
        EXPECT_TRUE(refused["result"].isNull()) << r.command << " " << r.value;
        EXPECT_THAT(refused["error"].asString(), HasSubstr(r.why)) << r.command << " " << r.value;
    }
    EXPECT_EQ(sim->Errors(), writes_before) << "a refused command writes nothing";
    const Json::Value long_echo = Ask("AHU_1", "temperature_set_point", std::string(1000, '2'));
    EXPECT_LE(long_echo["value"].asString().size(), 40u) << "a short prefix of it is echoed";
    EXPECT_EQ(host->Interrupt(15), 0);
    EXPECT_THAT(host->Errors(), Not(HasSubstr("mqtt: cannot connect"))) << "the stop's own disconnect is no failure";
}

// The refusal has to come back as a result message, so the host must still listen on the set
// topics with commands off. A client then learns the cause and does not run into its own time-out.
TEST_F(MqttTest, CommandsOffRefusesEverySetTopic) {
    auto host = StartHost({"--mqtt-commands", "off"});
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
    const Json::Value refused = Ask("AHU_1", "temperature_set_point", "24");
    EXPECT_THAT(refused["error"].asString(), HasSubstr("--mqtt-commands off"));
    EXPECT_THAT(sim->Errors(), Not(HasSubstr("write register")));
    EXPECT_EQ(host->Interrupt(15), 0);
}

// The broker crashes and comes back: the rounds never stop, and the newest
// state reaches the new broker.
TEST_F(MqttTest, ABrokerOutageNeverStopsPolling) {
    auto host = StartHost({});
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
    // The port is kept because the host knows only the address it was started with. The second
    // broker has to listen on the same one to be found again.
    const int port = broker.port();
    broker.Kill();
    // Counted after the kill, so the six further lines were written with the broker away. They are
    // awaited for 100 pauses of 100 ms, about 10 s.
    const int before = Rounds();
    for (int i = 0; i < 100 && Rounds() < before + 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(Rounds(), before + 6) << "rounds go on with the broker away\n" << host->Errors();
    MqttBroker again(port);
    ASSERT_TRUE(again.up());
    // The limit of 90 s is far above that of the other reads, because the host first has to notice
    // the loss and then reach the new broker at one of its repeated tries.
    ExpectSteadyValues(Parse(FirstMessage(again, "orvo/gw1/AHU_1/state", 90)));
    EXPECT_EQ(FirstMessage(again, "orvo/gw1/availability"), "online");
    EXPECT_THAT(host->Errors(), HasSubstr("was lost; trying again"));
    EXPECT_THAT(host->Errors(), HasSubstr("mqtt: connected to 127.0.0.1:" + std::to_string(port) + " again"));
    EXPECT_EQ(host->Interrupt(15), 0);
}

// A broker that is not there, in the clear or over TLS: the tries cost
// next to no CPU (over TLS the library would otherwise write to the dead
// socket without end), the cause is said, and a stop is not held up.
TEST_F(MqttTest, ABrokerThatIsDownCostsNothingAndHoldsUpNoStop) {
    // A port that nothing listens on, so that connecting to it is refused and the host keeps
    // meeting the same failure.
    const int nobody = FreeLoopbackPort();
    for (const char* scheme : {"mqtt://", "mqtts://"}) {
        SCOPED_TRACE(scheme);
        auto host = StartHost({}, scheme + std::string("127.0.0.1:") + std::to_string(nobody));
        // Ten lines of output are awaited before the measurement starts, so that the work of
        // starting up, loading the TLS library included, is not counted as the cost of the
        // retries.
        for (int i = 0; i < 100 && Rounds() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Fields 14 and 15 of /proc/<pid>/stat are the user and system time in clock ticks, and
        // sysconf gives the ticks per second: 150 ticks at 100 per second are 1.5 s. The fields
        // are split at blanks, and the second one is the program's name, so a name with a blank in
        // it would shift the count.
        const auto cpu = [&] {
            std::ifstream stat("/proc/" + std::to_string(host->pid()) + "/stat");
            std::string field;
            long ticks = 0;
            for (int i = 1; i <= 15 && stat >> field; ++i)
                if (i == 14 || i == 15) ticks += std::atol(field.c_str());
            return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        };
        const double before = cpu();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // A loop that never sleeps would use close to 3 s of CPU in this window. The limit of 1 s
        // lies well below that and leaves room for the polling, which goes on meanwhile and is
        // part of the figure.
        EXPECT_LT(cpu() - before, 1.0) << "seconds of CPU in 3 s of a broker away";
        EXPECT_THAT(host->Errors(), HasSubstr("mqtt: cannot connect to 127.0.0.1:" + std::to_string(nobody)));
        EXPECT_EQ(host->Interrupt(15), 0) << "the stop waited on the broker\n" << host->Errors();
    }
}

TEST_F(MqttTest, TheLastWillSaysOfflineWhenTheHostIsKilled) {
    auto host = StartHost({});
    ASSERT_EQ(FirstMessage(broker, "orvo/gw1/availability"), "online") << host->Errors();
    // 9 is SIGKILL, which a process cannot catch, so the host has no chance to say offline itself.
    // The message can only be the last will it left with the broker at connect, published when the
    // connection drops without a disconnect. The return value is ignored because a killed process
    // has no exit status of its own to check.
    host->Interrupt(9);
    std::string said;
    // The broker publishes the will once it has noticed the broken connection, so the retained
    // online may still be read for a while after the kill.
    for (int i = 0; i < 50 && said != "offline"; ++i) {
        said = FirstMessage(broker, "orvo/gw1/availability");
        if (said != "offline") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(said, "offline");
}

// A command for an offline unit is answered at once, with no exchange: it
// would only cost every unit's rounds a time-out.
// A unit that fails its rounds but is not yet offline keeps its last
// state: its availability stays online until it is offline.
TEST_F(MqttTest, AFailingUnitStaysOnlineUntilItIsOffline) {
    std::ofstream(config, std::ios::app) << "[[unit]]\nstation = 3\ndev_id = 9\n";  // no unit answers there
    auto host = StartHost({"--timeout", "100", "--offline-after", "1000"});
    const auto failed_rounds = [&] {
        int n = 0;
        for (const std::string& line : Lines(host->Errors())) n += line.find(" unit 3 FC03 ") != std::string::npos ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 200 && failed_rounds() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(failed_rounds(), 3) << host->Errors();
    ASSERT_THAT(host->Errors(), HasSubstr("unit 3 (dev id 9): failing (1 of 1000)"));
    EXPECT_EQ(FirstMessage(broker, "orvo/gw1/dev9/availability"), "online");
    // A unit that never completed a round has no state to publish: nothing,
    // not an empty record stamped as fresh.
    EXPECT_EQ(FirstMessage(broker, "orvo/gw1/dev9/state", 2), "");
    // The gateway's health says so, retained, with the unit's own cause.
    const Json::Value health = Parse(FirstMessage(broker, "orvo/gw1/health"));
    EXPECT_EQ(health["status"].asString(), "unwell");
    ASSERT_EQ(health["reasons"].size(), 1u) << health;
    EXPECT_THAT(health["reasons"][0].asString(), HasSubstr("unit 3 (dev id 9) is failing: "));
    EXPECT_EQ(host->Interrupt(15), 0);
}

// A unit that completed rounds and then falls silent keeps its last state
// as it was, with its time: a failed round publishes no state, so Home
// Assistant never shows the old values as fresh.
TEST_F(MqttTest, AFailedRoundPublishesNoStateAgain) {
    std::unique_ptr<BackgroundProcess> fading;
    line = StartSimulatedLine(SimulatedLineKind::Tcp,
                              {"--steady", "--unit", "1,2", "--fault", "silent", "--fault-unit", "2", "--fault-after",
                               "40", "--fault-count", "0"},
                              fading);
    ASSERT_FALSE(line.empty()) << fading->Errors();
    auto host = StartHost({"--timeout", "100", "--offline-after", "1000"});
    ASSERT_TRUE(Said(*host, "unit 2 (dev id 8): failing (1 of 1000)", 30));
    const Json::Value before = Parse(FirstMessage(broker, "orvo/gw1/dev8/state"));
    ASSERT_FALSE(before["time"].asString().empty()) << "the unit completed rounds before it fell silent";
    // Rounds go on every 0.3 s: wait for a few more failed ones, and for
    // the other unit's state to move on meanwhile.
    const std::string first_time = Parse(FirstMessage(broker, "orvo/gw1/AHU_1/state"))["time"].asString();
    const Json::Value other = StateWhen("AHU_1", [&](const Json::Value& s) { return s["time"].asString() != first_time; });
    ASSERT_NE(other["time"].asString(), first_time) << host->Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Json::Value after = Parse(FirstMessage(broker, "orvo/gw1/dev8/state"));
    EXPECT_EQ(after["time"].asString(), before["time"].asString()) << "a failed round published the old state anew";
    EXPECT_EQ(FirstMessage(broker, "orvo/gw1/dev8/availability"), "online") << "failing is still online";
    EXPECT_EQ(host->Interrupt(15), 0);
}

TEST_F(MqttTest, ACommandForAnOfflineUnitIsRefusedAtOnce) {
    std::ofstream(config, std::ios::app) << "[[unit]]\nstation = 3\ndev_id = 9\n";  // no unit answers there
    // With a limit of 1 the first failed round already makes the unit offline, which is the state
    // this test needs before it sends its command.
    auto host = StartHost({"--timeout", "100", "--offline-after", "1"});
    std::string availability;
    for (int i = 0; i < 100 && availability != "offline"; ++i) {
        availability = FirstMessage(broker, "orvo/gw1/dev9/availability", 1);
        if (availability != "offline") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(availability, "offline") << host->Errors();
    const Json::Value refused = Ask("dev9", "temperature_set_point", "24");
    EXPECT_TRUE(refused["result"].isNull());
    EXPECT_THAT(refused["error"].asString(), HasSubstr("offline"));
    // FC06 is the Modbus function that writes a single register. Nobody answers at station 3, so a
    // write that was tried would time out and leave a line like those of the failing reads.
    EXPECT_THAT(host->Errors(), Not(HasSubstr("unit 3 FC06"))) << "nothing was sent to it";
    EXPECT_EQ(host->Interrupt(15), 0);
}

// The default gateway id holds nothing of the line's address: the same
// gateway on a new TCP port (a new cable, ttyUSB0 back as ttyUSB1) keeps
// its topics and every unique_id, so Home Assistant keeps its entities.
TEST_F(MqttTest, IdentitiesSurviveANewAddressOfTheLine) {
    // The buffer is zeroed and one byte is held back from the call, so the name ends in a zero
    // even if it had to be cut.
    char host_name[256] = {};
    gethostname(host_name, sizeof host_name - 1);
    std::string gateway = std::string(host_name) + "-host";  // the configuration is host.toml
    // Repeats the host's mapping of a name to a topic level: a machine called lab.box gives
    // lab_box-host. The cast matters because isalnum is undefined for negative values, which a
    // plain char can have for bytes beyond ASCII.
    for (char& c : gateway)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';  // as a topic level
    std::vector<std::set<std::string>> seen;
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<BackgroundProcess> unit;
        // The second run starts another simulator while the fixture's one still holds its port, so
        // the new line has to get a different address. That is asserted just below, since the test
        // would prove nothing with the same one.
        const std::vector<std::string> at =
            run == 0 ? line : StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", "1,2"}, unit);
        ASSERT_FALSE(at.empty());
        if (run == 1) {
            ASSERT_NE(at, line) << "a new address";
        }
        std::vector<std::string> argv = at;
        // The list is built by hand because StartHost passes --mqtt-gateway gw1, and here the
        // default id is what is tested. The output format none is enough, as the test reads only
        // the broker.
        argv.insert(argv.end(), {"--config", config, "--mqtt", broker.url(), "--rounds", "0", "--interval", "0.3",
                                 "--format", "none"});
        argv = HostCommand(argv);
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        const std::string topic = "homeassistant/device/orvo_" + gateway + "_dev7/config";
        // The first run's retained messages are cleared, so that what is
        // read is this run's host (and it is up before it is stopped).
        for (const std::string& retained : {topic, "orvo/" + gateway + "/AHU_1/state"})
            ASSERT_EQ(RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-r", "-n",
                                  "-t", retained})
                          .exit_status,
                      0);
        BackgroundProcess host(argv);
        ASSERT_EQ(host.first_line(), "started");
        // From here on config means the parsed discovery and hides the fixture's path, which has
        // already gone into the argument list above.
        const Json::Value config = Parse(FirstMessage(broker, topic));
        ASSERT_TRUE(config.isObject()) << topic << "\n" << host.Errors();
        std::set<std::string> ids;
        for (const std::string& name : config["cmps"].getMemberNames()) ids.insert(config["cmps"][name]["unique_id"].asString());
        seen.push_back(ids);
        EXPECT_FALSE(FirstMessage(broker, "orvo/" + gateway + "/AHU_1/state").empty());
        EXPECT_EQ(host.Interrupt(15), 0) << host.Errors();
    }
    ASSERT_EQ(seen.size(), 2u);
    // Two empty sets would be equal too, so the comparison below counts only if the first run
    // found ids.
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]) << "the same unique_ids on the new address";
}

// A template as Home Assistant renders it (Jinja2), with `state` as
// value_json.
std::string Rendered(const std::string& tmpl, const std::string& state) {
    // The template and the state are passed as arguments, not pasted into the script, so their
    // quotes and braces need no escaping. print adds a line end, which the expected texts carry as
    // well. If Python or jinja2 fails, the output is empty and the caller's comparison fails.
    return RunProcess({"python3", "-c",
                       "import sys, json, jinja2\n"
                       "print(jinja2.Template(sys.argv[1]).render(value_json=json.loads(sys.argv[2]), value=sys.argv[2]))",
                       tmpl, state})
        .out;
}

// The thermostat card, read back from the broker: every key is one the
// climate platform documents, the topics are the unit's, the bounds are
// the unit's own from the configuration, and each template renders the
// live state to what the card must show. Its set point in tenths goes to
// the register and reads back.
TEST_F(MqttTest, TheClimateCardIsTheUnitsOwnInTheDocumentedSchema) {
    std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\ntemperature-min = 16\n"
                             "temperature-max = 30\npulse-coil-1-name = \"Start\"\n";
    auto host = StartHost({});
    const std::string state = FirstMessage(broker, "orvo/gw1/AHU_1/state");
    ASSERT_FALSE(state.empty()) << host->Errors();
    const Json::Value config = Parse(FirstMessage(broker, "homeassistant/device/orvo_gw1_dev7/config"));
    const Json::Value& card = config["cmps"]["climate"];
    ASSERT_EQ(card["p"].asString(), "climate");
    const std::set<std::string> kDocumented = {
        "p", "unique_id", "name", "current_temperature_topic", "current_temperature_template",
        "current_humidity_topic", "current_humidity_template", "temperature_state_topic",
        "temperature_state_template", "temperature_command_topic", "temperature_command_template", "min_temp",
        "max_temp", "temp_step", "precision", "temperature_unit", "target_humidity_state_topic",
        "target_humidity_state_template", "target_humidity_command_topic", "target_humidity_command_template",
        "min_humidity", "max_humidity", "action_topic", "action_template", "modes", "mode_state_topic",
        "mode_state_template", "mode_command_topic", "optimistic"};
    for (const std::string& key : card.getMemberNames()) EXPECT_EQ(kDocumented.count(key), 1u) << key;
    EXPECT_FALSE(card.isMember("mode_command_topic")) << "the mode is shown, not set";
    EXPECT_FALSE(card["optimistic"].asBool());
    for (const char* topic : {"current_temperature_topic", "current_humidity_topic", "temperature_state_topic",
                              "target_humidity_state_topic", "action_topic", "mode_state_topic"})
        EXPECT_EQ(card[topic].asString(), "orvo/gw1/AHU_1/state") << topic;
    EXPECT_EQ(card["temperature_command_topic"].asString(), "orvo/gw1/AHU_1/set/temperature_set_point");
    EXPECT_EQ(card["target_humidity_command_topic"].asString(), "orvo/gw1/AHU_1/set/humidity_set_point");
    EXPECT_DOUBLE_EQ(card["min_temp"].asDouble(), 16);
    EXPECT_DOUBLE_EQ(card["max_temp"].asDouble(), 30);
    EXPECT_DOUBLE_EQ(card["temp_step"].asDouble(), 0.1) << "the set points take tenths";
    EXPECT_DOUBLE_EQ(card["min_humidity"].asDouble(), 0);
    EXPECT_DOUBLE_EQ(card["max_humidity"].asDouble(), 100);
    EXPECT_EQ(card["temperature_unit"].asString(), "C");
    const std::set<std::string> kModes = {"off", "heat", "cool", "auto", "dry", "fan_only", "heat_cool"};
    for (const Json::Value& mode : card["modes"]) EXPECT_EQ(kModes.count(mode.asString()), 1u) << mode.asString();
    // The steady unit: 23.5 °C, 55.6 %, set to 26 and 50, on, supply fan running.
    const struct {
        const char* tmpl;
        const char* shown;
    } kShown[] = {{"current_temperature_template", "23.5"}, {"current_humidity_template", "55.6"},
                  {"temperature_state_template", "26"},     {"target_humidity_state_template", "50"},
                  {"action_template", "fan"},               {"mode_state_template", "auto"}};
    for (const auto& s : kShown) EXPECT_EQ(Rendered(card[s.tmpl].asString(), state), std::string(s.shown) + "\n") << s.tmpl;
    // The card's mode for each state the unit reports.
    for (const auto& [unit_state, mode] : {std::pair{"off", "off"}, std::pair{"on", "auto"},
                                           std::pair{"ventilation", "fan_only"}, std::pair{"fault", "off"}}) {
        Json::Value other = Parse(state);
        other["unit_state"] = unit_state;
        Json::StreamWriterBuilder writer;
        EXPECT_EQ(Rendered(card["mode_state_template"].asString(), Json::writeString(writer, other)),
                  std::string(mode) + "\n")
            << unit_state;
    }
    EXPECT_EQ(Rendered(card["temperature_command_template"].asString(), "24.5"), "24.5\n");
    // The other components show the same bounds, and the pulse its name.
    EXPECT_DOUBLE_EQ(config["cmps"]["temperature_set_point"]["min"].asDouble(), 16);
    EXPECT_DOUBLE_EQ(config["cmps"]["temperature_set_point"]["max"].asDouble(), 30);
    EXPECT_EQ(config["cmps"]["pulse_coil_1"]["name"].asString(), "Start");
    EXPECT_EQ(config["cmps"]["pulse_coil_2"]["name"].asString(), "Command coil 2") << "the default stays";

    const Json::Value set = Ask("AHU_1", "temperature_set_point", "24.5");
    EXPECT_EQ(set["code"].asInt(), 206) << "tenths as a write of the register";
    EXPECT_EQ(set["outcome"].asInt(), 1);
    EXPECT_TRUE(Said(*sim, "unit 1: write register 50393 = 245\n"));
    const Json::Value read_back =
        StateWhen("AHU_1", [](const Json::Value& s) { return s["temperature_set_point"].asDouble() == 24.5; });
    EXPECT_DOUBLE_EQ(read_back["temperature_set_point"].asDouble(), 24.5);
    EXPECT_THAT(Ask("AHU_1", "temperature_set_point", "30.5")["error"].asString(),
                HasSubstr("set-temp takes 16 to 30 °C on unit 1"));
    EXPECT_THAT(Ask("AHU_1", "mode", "off")["error"].asString(), HasSubstr("no pulse switches this unit off"))
        << "the mode is not set where no pulse is said to do it";
    EXPECT_EQ(host->Interrupt(15), 0);
}

// Where the site's wiring makes a pulse switch the unit on or off, and its
// [[unit]] says so, the card sets the mode through that pulse.
TEST_F(MqttTest, ThePulsesThatSwitchTheUnitSetTheCardsMode) {
    // The two keys state what each pulse does on this site: coil 1 switches on and coil 2 switches
    // off. With them the card gains the mode topic that the test before this one requires to be
    // absent.
    std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\npulse-coil-1-means = \"on\"\n"
                             "pulse-coil-2-means = \"off\"\n";
    auto host = StartHost({});
    const Json::Value card =
        Parse(FirstMessage(broker, "homeassistant/device/orvo_gw1_dev7/config"))["cmps"]["climate"];
    EXPECT_EQ(card["mode_command_topic"].asString(), "orvo/gw1/AHU_1/set/mode");
    const struct {
        const char* mode;
        // The modes cross over to the coils by meaning, not by number: off must press coil 2 and
        // auto coil 1. A mapping that simply followed the order would fail on both.
        const char* written;  // the coil pressed
    } kModes[] = {{"off", "unit 1: write coil 2 = 1\n"}, {"auto", "unit 1: write coil 1 = 1\n"}};
    for (const auto& m : kModes) {
        const Json::Value done = Ask("AHU_1", "mode", m.mode);
        EXPECT_EQ(done["outcome"].asInt(), 1) << m.mode;
        EXPECT_TRUE(Said(*sim, m.written)) << m.mode;
    }
    // heat is refused although Home Assistant knows it as a mode, since a pulse can only switch
    // the unit on or off. The answer names the modes that are accepted.
    EXPECT_THAT(Ask("AHU_1", "mode", "heat")["error"].asString(), HasSubstr("mode takes off, auto or fan_only"));
    EXPECT_EQ(host->Interrupt(15), 0);
}

// Two hundred set points in one burst (QoS 0), and a burst of presses:
// every command gets a result, each counted where one result answers
// several (a newer value replaced them, or the queue was full), and the
// set point the unit ends at is the last one sent.
TEST_F(MqttTest, ABurstOfCommandsGetsAResultEachAndTheNewestSetPointWins) {
    auto host = StartHost({});
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
    const std::string results = dir + "/results";
    BackgroundProcess sub({"sh", "-c", "echo started; exec mosquitto_sub -h 127.0.0.1 -p " +
                                           std::to_string(broker.port()) + " -t orvo/gw1/AHU_1/result >" + results});
    ASSERT_EQ(sub.first_line(), "started");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // subscribed
    struct Burst {
        const char* command;
        int count;
    };
    const Burst kBursts[] = {{"temperature_set_point", 200}, {"pulse_coil_1", 100}};
    for (const Burst& b : kBursts) {
        std::string lines;
        for (int i = 0; i < b.count; ++i)
            lines += std::string(b.command) == "pulse_coil_1" ? "PRESS\n"
                     : i + 1 == b.count                      ? "31\n"
                                                             : std::to_string(10 + i % 20) + "\n";
        std::ofstream(dir + "/burst") << lines;
        ASSERT_EQ(RunProcess({"sh", "-c", "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                                              " -t orvo/gw1/AHU_1/set/" + b.command + " -l <" + dir + "/burst"})
                      .exit_status,
                  0);
    }
    // Each result answers one command, or the count its error names.
    std::map<std::string, int> answered;
    const auto count = [&] {
        answered.clear();
        std::ifstream in(results);
        for (std::string line; std::getline(in, line);) {
            const Json::Value r = Parse(line);
            const std::string error = r["error"].asString();
            const int several = std::atoi(error.c_str() + (error.rfind("too many commands at once: ", 0) == 0 ? 27 : 0));
            answered[r["command"].asString()] += several > 0 ? several : 1;
        }
        return answered["temperature_set_point"] + answered["pulse_coil_1"];
    };
    for (int i = 0; i < 600 && count() < 300; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(answered["temperature_set_point"], 200) << "every set point gets a result";
    EXPECT_EQ(answered["pulse_coil_1"], 100) << "every press gets a result";
    // Newest-wins is for set points: each press is a press of its own.
    std::ifstream in(results);
    for (std::string line; std::getline(in, line);) {
        const Json::Value r = Parse(line);
        if (r["command"].asString() == "pulse_coil_1") {
            EXPECT_THAT(r["error"].asString(), Not(HasSubstr("a newer one came"))) << "a press was dropped for a newer";
        }
    }
    const Json::Value last =
        StateWhen("AHU_1", [](const Json::Value& s) { return s["temperature_set_point"].asDouble() == 31.0; });
    EXPECT_DOUBLE_EQ(last["temperature_set_point"].asDouble(), 31.0) << "the newest value wins";
    const std::string writes = sim->ErrorsOnceSaid("unit 1: write register 50393 = 310\n");
    const std::size_t last_write = writes.rfind("unit 1: write register 50393 = ");
    ASSERT_NE(last_write, std::string::npos);
    EXPECT_EQ(writes.substr(last_write, writes.find('\n', last_write) - last_write), "unit 1: write register 50393 = 310")
        << "the last write is the last value";
    EXPECT_EQ(host->Interrupt(15), 0);
}

// Retained commands, honestly, at both protocol levels: one the broker
// held before the start is refused with how to clear it; the clearing
// (an empty payload) is no command; a retained one published live is
// refused under MQTT 5 (retain-as-published), where 3.1.1 cannot tell it
// from any other and runs it, as the README says.
TEST_P(MqttProtocolTest, RetainedCommandsAreRefusedWhereTheyCanBeToldApart) {
    const bool v5 = std::string(GetParam()) == "5";
    const std::string port = std::to_string(broker.port());
    const std::string topic = "orvo/gw1/AHU_1/set/temperature_set_point";
    // The options decide the case: -r with -m leaves a retained command, and -r with -n sends an
    // empty retained message, which makes the broker drop the one it holds. A failed ASSERT in
    // here leaves only the lambda, not the test.
    const auto publish = [&](const std::vector<std::string>& what) {
        std::vector<std::string> argv = {"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", topic};
        argv.insert(argv.end(), what.begin(), what.end());
        ASSERT_EQ(RunProcess(argv).exit_status, 0);
    };
    // Published before the host exists, so the broker hands it over at the subscription with the
    // retain flag set. Both protocol levels can recognise that case.
    publish({"-r", "-m", "21"});
    const std::string results = dir + "/results";
    BackgroundProcess sub({"sh", "-c", "echo started; exec mosquitto_sub -h 127.0.0.1 -p " + port +
                                           " -t orvo/gw1/AHU_1/result >" + results});
    ASSERT_EQ(sub.first_line(), "started");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto answers = [&] {
        std::vector<Json::Value> all;
        std::ifstream in(results);
        for (std::string line; std::getline(in, line);) all.push_back(Parse(line));
        return all;
    };
    // Gives up after 200 pauses of 50 ms, about 10 s, and returns what is there. The callers
    // assert the exact number, so a result too many is caught as well as one too few.
    const auto wait_for = [&](std::size_t count) {
        for (int i = 0; i < 200 && answers().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return answers();
    };
    auto host = StartHost({"--mqtt-protocol", GetParam()});
    std::vector<Json::Value> got = wait_for(1);
    ASSERT_EQ(got.size(), 1u) << host->Errors();
    EXPECT_THAT(got[0]["error"].asString(),
                HasSubstr("a retained command is not run: it would run again at every start; clear it with "
                          "mosquitto_pub -r -n -t '" + topic + "'"));
    // The broker also forwards the clearing message to the host, which is already subscribed, so
    // it has to produce a second result of its own.
    publish({"-r", "-n"});
    got = wait_for(2);
    ASSERT_EQ(got.size(), 2u) << host->Errors();
    EXPECT_THAT(got[1]["error"].asString(), HasSubstr("an empty payload is no command"));
    publish({"-r", "-m", "22"});
    got = wait_for(3);
    ASSERT_EQ(got.size(), 3u) << host->Errors();
    // The same live message has two correct endings. Under MQTT 5 it still carries its retain flag
    // and is refused with nothing written; under 3.1.1 the flag is gone on delivery, so 22 is
    // written as 220.
    if (v5) {
        EXPECT_THAT(got[2]["error"].asString(), HasSubstr("a retained command is not run")) << "told apart under MQTT 5";
        EXPECT_THAT(sim->Errors(), Not(HasSubstr("write register 50393")));
    } else {
        EXPECT_EQ(got[2]["outcome"].asInt(), 1) << "3.1.1 delivers a live message without its retain flag";
        EXPECT_TRUE(Said(*sim, "write register 50393 = 220"));
    }
    EXPECT_THAT(sim->Errors(), Not(HasSubstr("write register 50393 = 210"))) << "the retained 21 never ran";
    publish({"-r", "-n"});
    EXPECT_EQ(host->Interrupt(15), 0);
}

// A retained discovery list nested past any list's depth, or no JSON at all,
// is refused with a word: the host goes on polling, at this start and the next.
TEST_F(MqttTest, ADiscoveryListThatIsNoListEndsNothing) {
    const std::string port = std::to_string(broker.port());
    for (const std::string& payload : {std::string(1500, '['), std::string("[[[\"a\"]]]"), std::string("{not json")}) {
        ASSERT_EQ(RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-r", "-t", "orvo/gw1/discovery", "-m",
                              payload})
                      .exit_status,
                  0);
        auto host = StartHost({});
        EXPECT_TRUE(Said(*host, "orvo/gw1/discovery is not a list of discovery topics", 20)) << payload.substr(0, 20);
        EXPECT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
        EXPECT_EQ(host->Interrupt(15), 0) << payload.substr(0, 20) << ": " << host->Errors();
    }
}

// A retained discovery list is anyone's to write: the configs it names are
// cleared only when this gateway could have made them.
TEST_F(MqttTest, AForgedDiscoveryListClearsNoOtherConfig) {
    const std::string other = "homeassistant/device/other_vendor_thermostat/config";
    // Gateway gw1_Y's unit: its object id begins with gw1's own prefix.
    const std::string longer_name = "homeassistant/device/orvo_gw1_Y_dev1/config";
    const std::string port = std::to_string(broker.port());
    for (const std::string& topic : {other, longer_name})
        ASSERT_EQ(RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-r", "-t", topic, "-m", "{}"}).exit_status,
                  0);
    ASSERT_EQ(RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-r", "-t", "orvo/gw1/discovery", "-m",
                          "[\"" + other + "\",\"homeassistant/device/orvo_gw2_dev1/config\",\"" + longer_name + "\"]"})
                  .exit_status,
              0);
    auto host = StartHost({});
    ASSERT_FALSE(FirstMessage(broker, "homeassistant/device/orvo_gw1_dev7/config").empty()) << host->Errors();
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
    EXPECT_EQ(FirstMessage(broker, other, 2), "{}") << "another integration's device stays";
    EXPECT_EQ(FirstMessage(broker, longer_name, 2), "{}") << "gateway gw1_Y's device stays";
    EXPECT_THAT(host->Errors(), Not(HasSubstr("no longer on this line")));
    EXPECT_EQ(host->Interrupt(15), 0);
}

// Two gateways of their own names on one Modbus TCP address: their default
// client ids differ, so neither knocks the other off the broker.
TEST_F(MqttTest, TwoGatewaysOnOneAddressKeepTheirConnections) {
    auto first = StartHost({});
    auto second = StartHost({"--mqtt-gateway", "gw2"});
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << first->Errors();
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw2/AHU_1/state").empty()) << second->Errors();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (const auto* host : {first.get(), second.get()}) {
        EXPECT_THAT(host->Errors(), Not(HasSubstr("dropped the connection")));
        EXPECT_THAT(host->Errors(), Not(HasSubstr(" again"))) << "connected once, and kept";
    }
    EXPECT_EQ(FirstMessage(broker, "orvo/gw1/availability"), "online");
    EXPECT_EQ(FirstMessage(broker, "orvo/gw2/availability"), "online");
    EXPECT_EQ(second->Interrupt(15), 0);
    EXPECT_EQ(first->Interrupt(15), 0);
}

// The gateway's own list for a line of many units is longer than any
// command: it is read whole, and the removed units' configs are cleared.
// One longer than any list the gateway could make is refused with a word.
TEST_F(MqttTest, ALongDiscoveryListIsReadAndOnePastTheLongestIsRefused) {
    const std::string port = std::to_string(broker.port());
    std::string list = "[";
    for (int id = 100; id < 340; ++id)
        list += std::string(list.size() > 1 ? "," : "") + "\"homeassistant/device/orvo_gw1_dev" + std::to_string(id) +
                "/config\"";
    list += "]";
    ASSERT_GT(list.size(), 8192u);
    ASSERT_EQ(RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-r", "-t", "orvo/gw1/discovery", "-m", list})
                  .exit_status,
              0);
    {
        auto host = StartHost({});
        EXPECT_TRUE(Said(*host, "orvo_gw1_dev339/config is no longer on this line", 20)) << host->Errors();
        EXPECT_EQ(host->Interrupt(15), 0);
    }
    // Past what one argument may hold: from a file.
    const std::string too_long = dir + "/too-long.json";
    std::ofstream(too_long) << "[\"" << std::string(200000, 'a') << "\"]";
    ASSERT_EQ(RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-r", "-t", "orvo/gw1/discovery", "-f",
                          too_long})
                  .exit_status,
              0);
    std::remove(too_long.c_str());
    auto host = StartHost({});
    EXPECT_TRUE(Said(*host, "orvo/gw1/discovery: a list of 200004 bytes is refused", 20)) << host->Errors();
    EXPECT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
    EXPECT_EQ(host->Interrupt(15), 0);
}

// A unit taken off the line: its discovery is cleared on the next start,
// and Home Assistant coming back online gets the discovery again.
TEST_F(MqttTest, DiscoveryFollowsTheConfigurationAndHomeAssistant) {
    {
        // The first run exists to leave discovery for both units on the broker. The block ends
        // that host before the configuration is rewritten, so the second one starts from the
        // retained messages alone.
        auto host = StartHost({});
        ASSERT_FALSE(FirstMessage(broker, "homeassistant/device/orvo_gw1_dev8/config").empty()) << host->Errors();
        EXPECT_EQ(host->Interrupt(15), 0);
    }
    std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\n";
    auto host = StartHost({});
    ASSERT_FALSE(FirstMessage(broker, "orvo/gw1/AHU_1/state").empty()) << host->Errors();
    // Starts as any non-empty text so that the loop is entered. An empty answer within 1 s means
    // that the broker no longer holds a retained config, and it ends the wait.
    std::string left = "x";
    for (int i = 0; i < 50 && !left.empty(); ++i) {
        left = FirstMessage(broker, "homeassistant/device/orvo_gw1_dev8/config", 1);
        if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, "") << "the removed unit's config is cleared";
    EXPECT_THAT(host->Errors(), HasSubstr("orvo_gw1_dev8/config is no longer on this line"));
    // Plays Home Assistant's announcement that it is back and waits for the config to follow. -R
    // ignores retained messages, so the copy the broker already holds does not count as an answer;
    // only a config published afresh does.
    const ProcessResult again = RunProcess(
        {"mosquitto_rr", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", "homeassistant/status", "-m",
         "online", "-e", "homeassistant/device/orvo_gw1_dev7/config", "-R", "-W", "20"},
        30);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(Parse(again.out)["dev"]["name"].asString(), "AHU 1") << "sent again for Home Assistant";
    EXPECT_EQ(host->Interrupt(15), 0);
}

// Names in Chinese keep their topics in UTF-8, each its own; the object
// ids Home Assistant takes are ASCII and come from the gateway and the dev
// id, so that a renamed unit keeps its entities.
TEST_F(MqttTest, UnitNamesInAnyScriptKeepTheirTopicsAndIds) {
    struct Case {
        const char* names[2];
        const char* gateway;
        const char* topics[2];
        const char* object_ids[2];
    };
    // A gateway name beyond ASCII enters the object id as the hex of its UTF-8 bytes: the two
    // characters give e7bd91 and e585b3. The second and third cases differ only in the name of
    // unit 1, and their object ids are the same, which is the rule that renaming a unit keeps its
    // entities.
    const Case kCases[] = {
        {{"一号机组", "二号机组"}, "网关", {"orvo/网关/一号机组/state", "orvo/网关/二号机组/state"},
         {"orvo_e7bd91e585b3_dev7", "orvo_e7bd91e585b3_dev8"}},
        {{"新风1", "AHU 2"}, "gw1", {"orvo/gw1/新风1/state", "orvo/gw1/AHU_2/state"}, {"orvo_gw1_dev7", "orvo_gw1_dev8"}},
        {{"renamed", "AHU 2"}, "gw1", {"orvo/gw1/renamed/state", "orvo/gw1/AHU_2/state"}, {"orvo_gw1_dev7", "orvo_gw1_dev8"}},
        // '-' is kept, as in the default level host-instance.
        {{"AHU-1", "ahu_2"}, "host-line", {"orvo/host-line/AHU-1/state", "orvo/host-line/ahu_2/state"},
         {"orvo_host-line_dev7", "orvo_host-line_dev8"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.names[0]);
        std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"" << c.names[0] << "\"\n"
                              << "[[unit]]\nstation = 2\ndev_id = 8\nname = \"" << c.names[1] << "\"\n";
        auto host = StartHost({"--mqtt-gateway", c.gateway});
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(FirstMessage(broker, c.topics[i]).empty()) << c.topics[i] << "\n" << host->Errors();
            const Json::Value config =
                Parse(FirstMessage(broker, std::string("homeassistant/device/") + c.object_ids[i] + "/config"));
            EXPECT_EQ(config["dev"]["identifiers"][0].asString(), c.object_ids[i]);
            // The device name keeps the configured spelling, such as "AHU 2" with its blank, while
            // the topic level for the same unit is AHU_2.
            EXPECT_EQ(config["dev"]["name"].asString(), c.names[i]);
        }
        EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
    }
}

// Two gateways with one client id knock each other off the broker at
// every connect: that is said, once, with the id.
TEST_F(MqttTest, TwoClientsWithOneIdAreDiagnosed) {
    // MQTT requires a broker to drop the older connection when a second client arrives with the
    // same id, so the two hosts keep displacing each other. Their gateway ids differ, which leaves
    // the client id as the only thing they share.
    auto first = StartHost({"--mqtt-client-id", "same-id", "--mqtt-gateway", "gw1"});
    auto second = StartHost({"--mqtt-client-id", "same-id", "--mqtt-gateway", "gw2"});
    const std::string said = "is another client using the client id 'same-id'?";
    const auto diagnosed = [&] {
        // Either host may be the first to recognise the pattern, so the message is accepted from
        // whichever says it, for up to 300 pauses of 100 ms.
        return first->Errors().find(said) != std::string::npos || second->Errors().find(said) != std::string::npos;
    };
    for (int i = 0; i < 300 && !diagnosed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(diagnosed()) << first->Errors() << second->Errors();
    EXPECT_EQ(first->Interrupt(15), 0);
    EXPECT_EQ(second->Interrupt(15), 0);
}

// A CA of the test's own and a broker certificate it signed for
// 127.0.0.1, made with openssl; a second CA that signed nothing.
class MqttTlsTest : public MqttTest {
protected:
    void SetUp() override {
        // Has to come first: it creates the directory that the certificates are written to. It
        // also starts the simulator and the configuration that the TLS tests use unchanged.
        MqttTest::SetUp();
        // The steps are joined with &&, so the first that fails ends the chain and its status
        // reaches the ASSERT below. The alternative name carries the address because a client that
        // connects to an IP address checks it against an entry of that type. The keys are made
        // without a passphrase (-nodes), since nobody is there to type one.
        const std::string make =
            "cd '" + dir + "' && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=orvo-test-ca && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key "
            "-out other.pem -days 2 -subj /CN=orvo-other-ca && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext";
        // Standard error is merged into the output, so that openssl's complaint appears in the
        // failure message.
        const ProcessResult made = RunProcess({"sh", "-c", make + " 2>&1"});
        ASSERT_EQ(made.exit_status, 0) << made.out;
        tls = std::make_unique<MqttBroker>(
            0, std::vector<std::string>{"cafile " + dir + "/ca.pem", "certfile " + dir + "/server.pem",
                                        "keyfile " + dir + "/server.key"});
        ASSERT_TRUE(tls->up()) << tls->Errors();
    }
    std::string TlsState(int seconds) {
        // The reader trusts the right CA whatever the host was given. An empty answer therefore
        // tells something about the host, not about the reader's own connection.
        return FirstMessage(*tls, "orvo/gw1/AHU_1/state", seconds, {"--cafile", dir + "/ca.pem"});
    }
    // Held by pointer because this broker can only be started once SetUp has made its certificate.
    // The fixture's plain broker runs beside it, but these tests point the host at this one.
    std::unique_ptr<MqttBroker> tls;
};

TEST_F(MqttTlsTest, TheBrokersCertificateIsVerified) {
    auto host = StartHost({"--mqtt-ca", dir + "/ca.pem"}, tls->url("mqtts"));
    ExpectSteadyValues(Parse(TlsState(20)));
    EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
}

TEST_F(MqttTlsTest, AWrongCaIsRefusedAndSaidClearly) {
    auto host = StartHost({"--mqtt-ca", dir + "/other.pem"}, tls->url("mqtts"));
    for (int i = 0; i < 100 && host->Errors().find("certificate verify failed") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(host->Errors(), HasSubstr("certificate verify failed"));
    // No retained state within 2 s means that the host did not fall back to publishing over a
    // connection it could not verify.
    EXPECT_EQ(TlsState(2), "") << "nothing reached the broker";
    EXPECT_GE(Rounds(), 1) << "the rounds go on";
    EXPECT_EQ(host->Interrupt(15), 0);
}

TEST_F(MqttTlsTest, InsecureConnectsAnywayAndWarns) {
    // Still given the CA that signed nothing, so the connection can succeed only because the check
    // is off. The warning is required as well, since the state alone would look just like that of
    // a verified connection.
    auto host = StartHost({"--mqtt-ca", dir + "/other.pem", "--mqtt-insecure"}, tls->url("mqtts"));
    EXPECT_FALSE(TlsState(20).empty());
    EXPECT_THAT(host->Errors(), HasSubstr("--mqtt-insecure: the broker's certificate is not checked"));
    EXPECT_EQ(host->Interrupt(15), 0);
}

}  // namespace
