// Every door hands its commands to the one command service: the same
// request gets the same result from the command line, the control socket
// and the broker's set topics; the unit is the one named; a set point's
// bounds hold whichever command carries the value; and a command given a
// configuration file takes its line and units and leaves its outputs.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "mqtt_broker.h"
#include "said.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The temperature set point's register, as the driver's table has it.
constexpr const char* kTemperatureRegister = "50393";
const char kBound[] = "set-temp takes 5 to 28 \xC2\xB0""C on unit 2 (temperature-min, temperature-max)";

class CommandDoorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.up()) << broker.Errors();
        dir = testing::TempDir() + "orvo-doors-" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        socket_path = dir + "/control.sock";
        line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", "1,2"}, sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
        config = dir + "/host.toml";
        std::ofstream(config) << "tcp = \"" << line[1] << "\"\n"
                              << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\n"
                                 "[[unit]]\nstation = 2\ndev_id = 8\ntemperature-max = 28\n";
    }
    void TearDown() override {
        service.reset();
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    void StartService() {
        std::vector<std::string> argv = HostCommand({"--config", config, "--mqtt", broker.url(), "--mqtt-gateway", "gw1",
                                                     "--control-socket", socket_path, "--rounds", "0", "--interval",
                                                     "0.3", "--format", "none"});
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        service = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(service->first_line(), "started");
        ASSERT_TRUE(Said(*service, "commands on " + socket_path, 30));
        ASSERT_TRUE(Said(*service, "mqtt: connected", 30));
    }
    // The command line, with the file, through the socket when a service listens.
    ProcessResult Typed(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--config", config, "--control-socket", socket_path});
        return RunProcess(HostCommand(args), 60);
    }
    Json::Value Published(const std::string& unit, const std::string& command, const std::string& value) const {
        const ProcessResult rr = RunProcess({"mosquitto_rr", "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                             "-t", "orvo/gw1/" + unit + "/set/" + command, "-e",
                                             "orvo/gw1/" + unit + "/result", "-m", value, "-W", "20"},
                                            30);
        EXPECT_EQ(rr.exit_status, 0) << rr.err;
        return Parse(rr.out);
    }

    MqttBroker broker;
    std::string dir, config, socket_path;
    std::unique_ptr<BackgroundProcess> sim, service;
    std::vector<std::string> line;
};

// The code, result and outcome of a result line, or the refusal in it.
std::string Outcome(const Json::Value& v) {
    if (v.isMember("error") && !v["error"].isNull()) return "refused: " + v["error"].asString();
    return std::to_string(v["code"].asInt()) + "/" + std::to_string(v["result"].asInt()) + "/" +
           std::to_string(v["outcome"].asInt());
}

TEST_F(CommandDoorsTest, TheSameRequestGetsTheSameResultThroughEveryDoor) {
    const ProcessResult alone = Typed({"-a", "2", "set-temp", "27"});
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    const ProcessResult alone_refused = Typed({"-a", "2", "set-temp", "30"});
    EXPECT_EQ(alone_refused.exit_status, 2);
    EXPECT_THAT(alone_refused.err, HasSubstr(kBound));

    StartService();
    const ProcessResult socket = Typed({"-a", "2", "set-temp", "27"});
    ASSERT_EQ(socket.exit_status, 0) << socket.err;
    EXPECT_EQ(socket.out, alone.out);
    const Json::Value mqtt = Published("dev8", "temperature_set_point", "27");
    EXPECT_EQ(Outcome(mqtt), Outcome(Parse(alone.out)));

    const ProcessResult socket_refused = Typed({"-a", "2", "set-temp", "30"});
    EXPECT_EQ(socket_refused.exit_status, 2);
    EXPECT_THAT(socket_refused.err, HasSubstr(kBound));
    EXPECT_THAT(Published("dev8", "temperature_set_point", "30")["error"].asString(), HasSubstr(kBound));
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
}

// `-a 2` through the running service is unit 2's command, as it is
// without a service; a unit the service has not is refused with those it has.
TEST_F(CommandDoorsTest, TheCommandGoesToTheUnitNamed) {
    StartService();
    const ProcessResult second = Typed({"-a", "2", "set-temp", "27"});
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
    EXPECT_TRUE(Said(*service, "command set-temp 27 for unit 2 from the control socket uid "));
    EXPECT_THAT(service->Errors(), Not(HasSubstr("set-temp 27 for unit 1")));
    const ProcessResult by_dev_id = Typed({"-a", "1", "--dev-id", "7", "set-humi", "45"});
    EXPECT_EQ(by_dev_id.exit_status, 0) << by_dev_id.err;
    EXPECT_TRUE(Said(*service, "command set-humi 45 for unit 1 \"AHU 1\" from the control socket"));
    const ProcessResult absent = Typed({"-a", "3", "set-temp", "27"});
    EXPECT_EQ(absent.exit_status, 2);
    EXPECT_THAT(absent.err, HasSubstr("this line has no unit at station 3; it has station 1 (dev id 7), "
                                      "station 2 (dev id 8)"));
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
}

// A value past the set point's bound is refused whichever command would
// write it to the register, with set-temp's own words, and nothing is sent.
TEST_F(CommandDoorsTest, ABoundHoldsWhicheverCommandCarriesTheValue) {
    StartService();
    const struct {
        const char* what;
        std::vector<std::string> command;
    } rows[] = {
        {"set-temp", {"set-temp", "30"}},
        {"a write of the register", {"write", kTemperatureRegister, "990"}},
        {"a write of several registers across it", {"write", "50392", "0", "990"}},
        {"a raw set point by its signal id", {"raw", "310", "{\"signal_id\":\"6016A2101001\",\"SetValue\":\"80\"}"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"-a", "2"};
        args.insert(args.end(), row.command.begin(), row.command.end());
        const ProcessResult got = Typed(args);
        EXPECT_EQ(got.exit_status, 2) << row.what << ": " << got.out << got.err;
        EXPECT_THAT(got.err, HasSubstr(kBound)) << row.what;
        EXPECT_EQ(got.out, "") << row.what;
    }
    const ProcessResult within = Typed({"-a", "2", "write", kTemperatureRegister, "275"});
    EXPECT_EQ(within.exit_status, 0) << within.err;
    EXPECT_EQ(within.out, "{\"code\":206,\"result\":0,\"outcome\":1}\n");
    EXPECT_THAT(service->Errors(), Not(HasSubstr(" 990 for unit"))) << "an out-of-bounds write reached the unit";
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
}

// A command given the service's file (its broker and page in it, as the
// Home Assistant example has them) runs on the file's line and units.
TEST_F(CommandDoorsTest, ACommandTakesTheLineFromTheFileAndLeavesItsOutputs) {
    const std::string file = dir + "/gateway.toml";
    std::ofstream(file) << "tcp = \"" << line[1] << "\"\nmqtt = \"" << broker.url() << "\"\nhttp = \""
                        << FreeLoopbackPort() << "\"\nmqtt-gateway = \"gw1\"\n"
                        << "[[unit]]\nstation = 1\ndev_id = 7\n";
    const ProcessResult set = RunProcess(HostCommand({"--config", file, "set-temp", "26"}), 60);
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
    const ProcessResult typed = RunProcess(HostCommand({"--config", file, "--mqtt", broker.url(), "set-temp", "26"}), 60);
    EXPECT_EQ(typed.exit_status, 2) << "typed on the command line, --mqtt is still for polling";
}

}  // namespace
