// The plug-in's main job end to end: orvo-host loads the built plug-in and
// drives the simulated unit over real Modbus, RTU on a pseudo-terminal and
// TCP on the loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "child_process.h"
#include "hex_text.h"
#include "said.h"
#include "tool_commands.h"
#include "unit_map.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class EndToEndTest : public ::testing::Test {
protected:
    // A steady simulated unit on a pseudo-terminal, plus any extra switches.
    void StartUnit(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--pty", "--steady"});
        unit = std::make_unique<BackgroundProcess>(SimCommand(extra));
        ASSERT_THAT(unit->first_line(), HasSubstr("/dev/")) << unit->Errors();
        line = {"--rtu", unit->first_line()};
    }
    ProcessResult Host(std::vector<std::string> args) {
        args.insert(args.begin(), line.begin(), line.end());
        return RunProcess(HostCommand(args));
    }
    // The report of one round, read back as JSON.
    Json::Value OneReport(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--format", "json"});
        const ProcessResult run = Host(args);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const auto lines = Lines(run.out);
        EXPECT_EQ(lines.size(), 1u) << run.out;
        return lines.empty() ? Json::Value() : Parse(lines[0]);
    }

    std::unique_ptr<BackgroundProcess> unit;
    std::vector<std::string> line;
};

// The report matches what the unit served; numbers are the single-precision
// quotients the driver shows.
void ExpectInitialValues(const Json::Value& report) {
    EXPECT_EQ(report["室内温度"].asDouble(), 23.5);
    EXPECT_EQ(report["室内湿度"].asDouble(), 55.599998474121094);
    EXPECT_EQ(report["新风温度"].asDouble(), 12.0);
    EXPECT_EQ(report["混风温度"].asDouble(), 18.0);
    EXPECT_EQ(report["总耗电能"].asDouble(), 43.209999084472656);
    EXPECT_EQ(report["温度设定"].asDouble(), 26.0);
    EXPECT_EQ(report["湿度设定"].asDouble(), 50.0);
    EXPECT_EQ(report["机组状态"].asString(), "开机");
    const char* const running[] = {"送风机", "进水阀", "新风阀1", "新风阀2"};
    const char* const stopped[] = {"排风机", "排水阀", "空调输出", "加湿水泵",
                                   "回风阀1", "回风阀2", "混风阀1", "混风阀2"};
    for (const char* key : running) EXPECT_EQ(report[key].asString(), "启动") << key;
    for (const char* key : stopped) EXPECT_EQ(report[key].asString(), "停止") << key;
    EXPECT_EQ(report["漏水保护"].asString(), "告警");
    EXPECT_TRUE(report["AlertArray"]["漏水保护"].asBool());
    EXPECT_EQ(report["相序保护"].asString(), "正常");
    EXPECT_FALSE(report["AlertArray"]["超高水位保护"].asBool());
    EXPECT_EQ(report.size(), 27u);
}

TEST_F(EndToEndTest, OneRoundOverRtuShowsWhatTheUnitServed) {
    StartUnit();
    ExpectInitialValues(OneReport());
}

TEST_F(EndToEndTest, OneRoundOverTcp) {
    unit = std::make_unique<BackgroundProcess>(SimCommand({"--tcp", "127.0.0.1:0", "--steady"}));
    const std::string& ready = unit->first_line();
    ASSERT_THAT(ready, HasSubstr("listening on 127.0.0.1:")) << unit->Errors();
    line = {"--tcp", ready.substr(ready.find("127.0.0.1:"))};
    ExpectInitialValues(OneReport());
}

TEST_F(EndToEndTest, SetPointIsAcknowledgedAndShowsInTheNextRound) {
    StartUnit();
    const ProcessResult set = Host({"set-temp", "26"});
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
    EXPECT_TRUE(Said(*unit, "write register " + std::to_string(unit_map::kTempSet) + " = 260"));

    const ProcessResult humi = Host({"set-humi", "61"});
    EXPECT_EQ(humi.exit_status, 0) << humi.err;
    const Json::Value report = OneReport();
    EXPECT_EQ(report["温度设定"].asDouble(), 26.0);
    EXPECT_EQ(report["湿度设定"].asDouble(), 61.0);

    // A tenth goes as a write of the register, which holds tenths.
    const ProcessResult tenths = Host({"set-temp", "24.5"});
    EXPECT_EQ(tenths.exit_status, 0) << tenths.err;
    EXPECT_EQ(tenths.out, "{\"code\":206,\"result\":0,\"outcome\":1}\n");
    EXPECT_TRUE(Said(*unit, "write register " + std::to_string(unit_map::kTempSet) + " = 245"));
    EXPECT_EQ(OneReport()["温度设定"].asDouble(), 24.5);
}

// A raw write to a set point lands; one that reaches past it (50394 is not
// the unit's) is refused by the unit, and the outcome says so.
TEST_F(EndToEndTest, RawWritesLandInTheUnitOrAreRefusedByIt) {
    StartUnit();
    const ProcessResult one = Host({"write", "50393", "0xF5"});
    EXPECT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(one.out, "{\"code\":206,\"result\":0,\"outcome\":1}\n");
    const ProcessResult several = Host({"write", "50393", "245", "515"});
    EXPECT_EQ(several.exit_status, 1) << several.err;
    EXPECT_EQ(several.out, "{\"code\":210,\"result\":0,\"outcome\":-1}\n");
    EXPECT_THAT(several.err, HasSubstr("exception 2 (illegal data address)"));
    EXPECT_TRUE(Said(*unit, "write register 50393 = 245\n"));
    EXPECT_TRUE(Said(*unit, "refused write registers 50393 = 245 515: exception 2"));
    EXPECT_EQ(OneReport()["温度设定"].asDouble(), 24.5);
}

TEST_F(EndToEndTest, PulseSetsTheCoilThenClearsIt) {
    StartUnit();
    const ProcessResult pulse = Host({"pulse", "601500201001"});
    EXPECT_EQ(pulse.exit_status, 0) << pulse.err;
    EXPECT_EQ(pulse.out, "{\"code\":320,\"result\":0,\"outcome\":1}\n");
    const std::string coil1 = "write coil " + std::to_string(unit_map::kCommandCoil1);
    EXPECT_TRUE(Said(*unit, coil1 + " = 1\n" + coil1 + " = 0\n"));

    const ProcessResult json_pulse =
        Host({"--settings", R"({"appSetting":{"b_mode":"2"}})", "pulse", "140800300010"});
    EXPECT_EQ(json_pulse.exit_status, 0) << json_pulse.err;
    const std::string coil2 = "write coil " + std::to_string(unit_map::kCommandCoil2);
    EXPECT_TRUE(Said(*unit, coil2 + " = 1\n" + coil2 + " = 0\n"));
}

TEST_F(EndToEndTest, RefusedCommandExitsOne) {
    StartUnit();
    const ProcessResult pulse = Host({"raw", "320", "nonsense"});
    EXPECT_EQ(pulse.exit_status, 1);
    EXPECT_EQ(pulse.out, "{\"code\":320,\"result\":0,\"outcome\":-1}\n");
    EXPECT_THAT(unit->Errors(), Not(HasSubstr("write")));
}

// A fault on the first request of the first round: that round fails with a
// line a person can act on and publishes nothing; the next one recovers.
struct FaultCase {
    const char* fault;
    const char* message;
};

class FaultTest : public EndToEndTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RoundFailsClearlyAndTheNextRecovers) {
    StartUnit({"--fault", GetParam().fault, "--fault-count", "1", "--late-ms", "750"});
    const ProcessResult run = Host({"--rounds", "2", "--interval", "0", "--timeout", "500",
                                    "--format", "json", "--verbose"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.err, HasSubstr(GetParam().message));
    EXPECT_THAT(run.err, HasSubstr("unit 1 FC03 @80 x1: "));
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectInitialValues(Parse(lines[0]));
    std::size_t publications = 0;
    for (std::size_t at = 0; (at = run.err.find("publish 5156", at)) != std::string::npos; ++at)
        ++publications;
    EXPECT_EQ(publications, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"silent", "time-out after 500 ms (check --baud, --parity and --unit)"},
        FaultCase{"exception", "exception 2 (illegal data address)"},
        // The late answer must not be taken for the next request's.
        FaultCase{"late", "time-out after 500 ms"},
        FaultCase{"other-station", "answer from another station"}));

TEST_F(EndToEndTest, ClearRefusalsExitTwo) {
    StartUnit();
    const ProcessResult usage = Host({"--rounds", "many"});
    EXPECT_EQ(usage.exit_status, 2);
    EXPECT_THAT(usage.err, HasSubstr("--rounds takes"));

    const ProcessResult plugin = RunProcess(Command(
        "ORVO_HOST", ORVO_HOST_PATH,
        {"--plugin", "/nonexistent/orvofreshair.so", "--rtu", unit->first_line()}, "ORVO_HOST_RUNNER"));
    EXPECT_EQ(plugin.exit_status, 2);
    EXPECT_THAT(plugin.err, HasSubstr("/nonexistent/orvofreshair.so: cannot open shared object"));

    // A plug-in that needs a framework symbol this host lacks: the loader's
    // own reason, naming the symbol.
    const ProcessResult unresolved = RunProcess(Command(
        "ORVO_HOST", ORVO_HOST_PATH,
        {"--plugin", Tool("ORVO_UNRESOLVABLE_PLUGIN", ORVO_UNRESOLVABLE_PLUGIN_PATH), "--rtu",
         unit->first_line()}, "ORVO_HOST_RUNNER"));
    EXPECT_EQ(unresolved.exit_status, 2);
    EXPECT_THAT(unresolved.err, HasSubstr("cannot load the plug-in: "));
    EXPECT_THAT(unresolved.err, HasSubstr("undefined symbol: framework_function_no_host_defines"));

    const ProcessResult device = RunProcess(HostCommand({"--rtu", "/dev/no-such-line"}));
    EXPECT_EQ(device.exit_status, 2);
    EXPECT_THAT(device.err, HasSubstr("cannot open /dev/no-such-line"));

    // A history this failed start made is not left behind, empty.
    const std::string history = testing::TempDir() + "orvo-failed-start-" + std::to_string(getpid()) + ".db";
    const ProcessResult with_history = RunProcess(HostCommand({"--rtu", "/dev/no-such-line", "--history", history}));
    EXPECT_EQ(with_history.exit_status, 2);
    EXPECT_NE(access(history.c_str(), F_OK), 0) << "a failed start left " << history;

    const ProcessResult settings = Host({"--settings", "{not json"});
    EXPECT_EQ(settings.exit_status, 2);
    EXPECT_THAT(settings.err, HasSubstr("--settings is not JSON"));

    // Refused before any line is opened or simulated unit started.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"raw", "abc", "x"}, {"write", "1", "65536"}}) {
        const ProcessResult refused = RunProcess(HostCommand(bad), 10);
        EXPECT_EQ(refused.exit_status, 2) << bad[0];
    }
}

TEST_F(EndToEndTest, TableShowsLabelsRawValuesAndFreshness) {
    StartUnit();
    const ProcessResult run = Host({"--format", "table"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("室内温度        23.5                  235\n"));
    EXPECT_THAT(run.out, HasSubstr("freshness       current (不支持变量)\n"));
    // The report time, padded: 更新时间  YYYY-MM-DDTHH:MM:SS
    const std::size_t at = run.out.find("更新时间");
    ASSERT_NE(at, std::string::npos);
    const std::string time = run.out.substr(at + std::string("更新时间        ").size(), 19);
    EXPECT_THAT(time, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST_F(EndToEndTest, CtrlCEndsEndlessPollingWithASummary) {
    StartUnit();
    BackgroundProcess host(HostCommand({"--rtu", unit->first_line(), "--rounds", "0",
                                        "--interval", "0.05", "--format", "json"}));
    ASSERT_THAT(host.first_line(), HasSubstr("AlertArray")) << host.Errors();
    EXPECT_EQ(host.Interrupt(), 0);
    EXPECT_THAT(host.Errors(), HasSubstr("time-outs 0, exceptions 0; round time median "));
    EXPECT_THAT(host.Errors(), HasSubstr("rounds started "));
}

// A serial line has one master: a second orvo-host on the line a running
// one holds is refused at once, and names the holder; the first polls on.
TEST_F(EndToEndTest, ASecondMasterOnAHeldLineIsRefused) {
    StartUnit();
    BackgroundProcess first(HostCommand({"--rtu", unit->first_line(), "--rounds", "0", "--interval", "0.05",
                                         "--format", "jsonl"}));
    ASSERT_THAT(first.first_line(), HasSubstr("AlertArray")) << first.Errors();
    const ProcessResult second = RunProcess(HostCommand({"--rtu", unit->first_line(), "--format", "json"}), 10);
    EXPECT_EQ(second.exit_status, 2) << second.err;  // a start that cannot be made
    EXPECT_THAT(second.err, HasSubstr("is in use by another program")) << second.err;
    EXPECT_THAT(second.err, HasSubstr("a serial line has one master"));
    EXPECT_EQ(second.out, "") << "no round of its own";
    EXPECT_EQ(first.Interrupt(), 0);
    EXPECT_THAT(first.Errors(), HasSubstr("time-outs 0, exceptions 0")) << "the first's rounds were never shared";
}

TEST_F(EndToEndTest, SimulateNeedsNoSetUp) {
    const ProcessResult run = RunProcess(HostCommand({"--simulate", "--format", "json"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(Parse(run.out)["机组状态"].asString(), "开机");
}

// Every round has its own report, however quickly rounds follow each other:
// the simulated unit's energy count moves every round.
TEST_F(EndToEndTest, EachRoundReportsItself) {
    const ProcessResult run = RunProcess(
        HostCommand({"--simulate", "--rounds", "6", "--interval", "0", "--format", "json"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto lines = Lines(run.out);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 6u) << run.out;
}

// A unit that echoes a write wrongly: the outcome says so, and so does the
// exit status.
TEST_F(EndToEndTest, AWrongEchoIsNotSuccess) {
    StartUnit({"--fault", "wrong-echo", "--fault-count", "0"});
    const ProcessResult write = Host({"write", "50418", "550"});
    EXPECT_EQ(write.out, "{\"code\":206,\"result\":0,\"outcome\":3}\n");
    EXPECT_EQ(write.exit_status, 1);
    const ProcessResult set = Host({"set-temp", "26"});
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":-2}\n");
    EXPECT_EQ(set.exit_status, 1);
}

// A raw Modbus TCP master, for what orvo-host would never send.
class RawMaster {
public:
    explicit RawMaster(const std::string& address) {
        const auto colon = address.rfind(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
        inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawMaster() { close(fd_); }
    bool connected() const { return connected_; }
    void Send(const std::vector<std::uint8_t>& bytes) {
        EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // What comes back within `ms`; empty once the server has closed.
    std::vector<std::uint8_t> Receive(int ms = 2000) {
        std::vector<std::uint8_t> got(300);
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, ms) <= 0) return {0xEE};  // nothing at all: not closed either
        const ssize_t n = recv(fd_, got.data(), got.size(), 0);
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class SimulatorTcpTest : public EndToEndTest {
protected:
    void StartTcpUnit(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--tcp", "127.0.0.1:0", "--steady"});
        unit = std::make_unique<BackgroundProcess>(SimCommand(extra));
        const std::string& ready = unit->first_line();
        ASSERT_THAT(ready, HasSubstr("listening on 127.0.0.1:")) << unit->Errors();
        address = ready.substr(ready.find("127.0.0.1:"));
        line = {"--tcp", address};
    }
    std::string address;
};

// Writes the unit refuses are answered with an exception and logged as
// refused, never as done; a quantity that claims more than the frame holds
// crashes nothing.
TEST_F(SimulatorTcpTest, RefusedWritesAreExceptionsAndNotLogged) {
    StartTcpUnit();
    const std::vector<std::vector<std::uint8_t>> refused = {
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x10, 0x00, 0x64, 0xFF, 0xFF, 0x00},  // x65535
        {0x00, 0x02, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0xFF, 0xFF, 0x00, 0x02, 0x04, 0, 1, 0, 2},
        {0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x01, 0x05, 0x00, 0x01, 0x12, 0x34},
    };
    for (const auto& request : refused) {
        RawMaster master(address);
        ASSERT_TRUE(master.connected());
        master.Send(request);
        const auto answer = master.Receive();
        ASSERT_EQ(answer.size(), 9u) << HexText(answer.data(), answer.size());
        EXPECT_EQ(answer[7], request[7] | 0x80);
    }
    ExpectInitialValues(OneReport());
    for (const std::string& logged : Lines(unit->Errors()))
        EXPECT_THAT(logged, ::testing::StartsWith("refused ")) << logged;
}

// An idle master does not shut the others out; one that sends garbage
// loses its own connection only; a master idle past --idle-timeout is
// dropped.
TEST_F(SimulatorTcpTest, ServesSeveralMastersAtOnce) {
    StartTcpUnit({"--idle-timeout", "1"});
    RawMaster idle(address);
    RawMaster garbage(address);
    ASSERT_TRUE(idle.connected() && garbage.connected());
    garbage.Send({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ExpectInitialValues(OneReport());
    EXPECT_TRUE(garbage.Receive().empty()) << "garbage closes its own connection";
    EXPECT_TRUE(idle.Receive(4000).empty()) << "idle past the time-out: dropped";
    ExpectInitialValues(OneReport());
}

TEST_F(EndToEndTest, SimulatorResolvesItsHostName) {
    unit = std::make_unique<BackgroundProcess>(SimCommand({"--tcp", "localhost:0", "--steady"}));
    const std::string& ready = unit->first_line();
    ASSERT_THAT(ready, HasSubstr("listening on 127.0.0.1:")) << unit->Errors();
    EXPECT_THAT(ready, Not(HasSubstr(":0")));
    line = {"--tcp", ready.substr(ready.find("127.0.0.1:"))};
    ExpectInitialValues(OneReport());
}

// "010" is ten: the unit's log names register 10 (which it refuses, as it
// is not one of its points).
TEST_F(EndToEndTest, WriteAddressesAreDecimalWithLeadingZeros) {
    StartUnit();
    const ProcessResult run = Host({"write", "010", "5"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Said(*unit, "refused write register 10 = 5: exception 2"));
}

// --help and -h answer anywhere on the line, with every command, the
// signal ids of the driver's table and the meaning of the output; -V too.
TEST_F(EndToEndTest, HelpAndVersionAnswerAnywhere) {
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--tcp", "X", "--help"}, {"set-temp", "abc", "-h"}, {"--bogus", "-h"}}) {
        const ProcessResult help = RunProcess(HostCommand(line), 10);
        EXPECT_EQ(help.exit_status, 0) << line[0] << help.err;
        for (const char* part : {"code 310", "code 206", "210", "code 320", "6016A2101001",
                                 "140800300010  code 320  run modes 1 and 2: command coil 2",
                                 "601500201001  code 320  run mode 1: command coil 1",
                                 "0-based protocol addresses", "outcome", "-2 set point echoed",
                                 "-a, --unit", "--rs485"})
            EXPECT_THAT(help.out, HasSubstr(part));
    }
    const ProcessResult version = RunProcess(HostCommand({"--rtu", "/dev/null", "-V"}), 10);
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_THAT(version.out, ::testing::StartsWith("orvo-host "));

    const ProcessResult sim_help = RunProcess(SimCommand({"--tcp=x:1", "-h"}), 10);
    EXPECT_EQ(sim_help.exit_status, 0);
    for (const char* part : {"--fault wrong-echo", "--fault-count", "--idle-timeout", "exception 2",
                             "50393", "--late-ms", "--steady"})
        EXPECT_THAT(sim_help.out, HasSubstr(part));
    const ProcessResult sim_usage = RunProcess(SimCommand({"--pty", "--unit=300"}), 10);
    EXPECT_EQ(sim_usage.exit_status, 2);
    EXPECT_EQ(sim_usage.err, "orvo-sim: --unit takes a station address, 1 to 247, or a list of distinct ones "
                             "(1,2,5); try 'orvo-sim --help'\n");
}

// Values attached with "=", and mbpoll's short letters, drive the line.
TEST_F(EndToEndTest, AttachedValuesAndShortOptions) {
    StartUnit({"--unit=7"});
    const ProcessResult run = RunProcess(HostCommand(
        {"--rtu=" + unit->first_line(), "-a", "7", "-b9600", "-P", "N", "-d8", "-s", "1",
         "--format=json", "--timeout=500"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ExpectInitialValues(Parse(run.out));
}

// A serial device that cannot switch to RS-485 mode (a pseudo-terminal) is
// a clear error naming it.
TEST_F(EndToEndTest, Rs485ModeRefusedByTheDeviceIsAClearError) {
    StartUnit();
    const ProcessResult run = Host({"--rs485"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_THAT(run.err, HasSubstr(unit->first_line() + " refuses the RS-485 mode (--rs485)"));
}

// The reader of the output goes away (`| head -1`): the tool stops within
// a round and exits 0, rather than polling on into a broken pipe.
TEST_F(EndToEndTest, ClosedOutputEndsEndlessPolling) {
    StartUnit();
    std::string command = "set -o pipefail; ";
    for (const std::string& word :
         HostCommand({"--rtu", unit->first_line(), "--rounds", "0", "--interval", "0.2", "--format", "json"}))
        command += "'" + word + "' ";
    command += "| head -1";
    const ProcessResult run = RunProcess({"bash", "-c", command}, 20);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 1u);
    EXPECT_THAT(run.err, HasSubstr("rounds started "));
}

}  // namespace
