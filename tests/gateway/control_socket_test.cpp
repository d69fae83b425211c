// A technician's command while orvo-host runs as a service: it reaches the
// running service through its control socket, between rounds, and prints
// what a command that opened the line itself prints. Without a service
// the command opens the line as before.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "said.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;

// A client of the socket that writes what it is given and reads one line.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }
    bool connected() const { return connected_; }
    // Still connected, with nothing said to it.
    bool Waiting() const {
        pollfd p{fd_, POLLIN, 0};
        return connected_ && poll(&p, 1, 0) == 0;
    }
    std::string Ask(const std::string& text, int wait_ms = 20000) {
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) return "(not sent)";
        std::string reply;
        char bytes[256];
        pollfd p{fd_, POLLIN, 0};
        while (reply.find('\n') == std::string::npos && poll(&p, 1, wait_ms) > 0) {
            const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) break;
            reply.append(bytes, static_cast<std::size_t>(n));
        }
        return reply;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string stem = testing::TempDir() + "orvo-control-" + std::to_string(getpid());
        socket_path = stem + ".sock";
        history = stem + ".db";
        unlink(socket_path.c_str());
        unlink(history.c_str());
        line = StartSimulatedLine(SimulatedLineKind::Tcp, {}, sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
    }
    void TearDown() override {
        unlink(socket_path.c_str());
        for (const char* tail : {"", "-wal", "-shm"}) unlink((history + tail).c_str());
    }
    std::vector<std::string> Host(std::vector<std::string> args) const {
        args.insert(args.begin(), line.begin(), line.end());
        return HostCommand(args);
    }
    // The service: polling for good, its history locked, commands on the
    // socket; its report goes nowhere, so that no reader's pace ends it.
    std::vector<std::string> ServiceCommand(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"--rounds", "0", "--interval", "0.2", "--format", "none",
                                         "--history", history, "--control-socket", socket_path};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> argv = Host(args);
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
        return argv;
    }
    void StartService(const std::vector<std::string>& extra = {}) {
        service = std::make_unique<BackgroundProcess>(ServiceCommand(extra));
        ASSERT_EQ(service->first_line(), "started");
        // Listening once its socket is there, however slowly it starts.
        struct stat st {};
        for (int i = 0; i < 3000 && stat(socket_path.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(stat(socket_path.c_str(), &st), 0) << service->Errors();
    }

    std::unique_ptr<BackgroundProcess> sim, service;
    std::vector<std::string> line;
    std::string socket_path, history;
};

TEST_F(ControlSocketTest, ACommandReachesTheRunningService) {
    StartService();
    // The history is the service's: a command that opened it itself would be refused.
    const ProcessResult set = RunProcess(Host({"--history", history, "--control-socket", socket_path, "set-temp", "26"}));
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
    const ProcessResult pulse = RunProcess(Host({"--control-socket", socket_path, "pulse", "601500200001"}));
    EXPECT_EQ(pulse.exit_status, 0) << pulse.err;
    EXPECT_EQ(pulse.out, "{\"code\":320,\"result\":0,\"outcome\":1}\n");
    EXPECT_THAT(service->Errors(), HasSubstr("command set-temp"));
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
}

// A command that finds the socket reaches the service: the path appears
// only once the service listens, so no command is refused at its start and
// sent to open the line beside it. Watched as closely as a loop can, over
// several starts.
TEST_F(ControlSocketTest, TheSocketAppearsOnlyOnceTheServiceListens) {
    for (int start = 0; start < 5; ++start) {
        BackgroundProcess service_run(ServiceCommand());
        struct stat st {};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (lstat(socket_path.c_str(), &st) != 0 && std::chrono::steady_clock::now() < give_up) {
        }
        ASSERT_EQ(lstat(socket_path.c_str(), &st), 0) << service_run.Errors();
        RawClient client(socket_path);
        EXPECT_TRUE(client.connected()) << "start " << start << ": the path was there before its socket listened";
        EXPECT_EQ(service_run.Interrupt(), 0) << service_run.Errors();
        EXPECT_NE(lstat(socket_path.c_str(), &st), 0) << "a stopped service leaves its socket behind";
    }
}

// What the service refuses, each answered at once with a reason.
TEST_F(ControlSocketTest, TheServiceRefusesWhatIsNotACommand) {
    StartService();
    const struct {
        const char* request;
        const char* why;
    } cases[] = {
        {"not json\n", "a request is"},
        // Nested past a request's depth: the reader throws, and the service
        // once ended with its socket file left behind.
        {"[[[[[\n", "a request is"},
        {"{\"command\":\"set-temp\",\"args\":[[[[[\"1\"]]]]]}\n", "a request is"},
        {"{\"command\":\"set-temp\",\"args\":[\"26\"],\"station\":300}\n", "station is a number from 0 to 247"},
        {"{\"command\":\"report\",\"args\":[]}\n", "not a command for a running service"},
        {"{\"command\":\"set-temp\",\"args\":[]}\n", "wrong number of arguments"},
        {"{\"command\":\"set-temp\",\"args\":[\"24.55\"]}\n", "with at most one decimal"},
        {"{\"command\":\"set-temp\",\"args\":[\"40\"]}\n", "takes 5 to 35 \\u00b0C on unit 1"},
        {"{\"command\":\"set-temp\",\"args\":[24]}\n", "every argument is a string"},
        {"{\"command\":\"format-disk\",\"args\":[]}\n", "unknown command"},
    };
    for (const auto& c : cases) {
        RawClient client(socket_path);
        ASSERT_TRUE(client.connected()) << c.request;
        const std::string reply = client.Ask(c.request);
        EXPECT_THAT(reply, HasSubstr("\"error\":")) << c.request;
        EXPECT_THAT(reply, HasSubstr(c.why)) << c.request;
    }
    const ProcessResult refused = RunProcess(Host({"--control-socket", socket_path, "set-temp", "24.55"}));
    EXPECT_EQ(refused.exit_status, 2) << "refused where it is typed, as without a service";
    EXPECT_EQ(refused.out, "");
}

// A client that connects and says nothing holds up neither the rounds nor
// another client's command.
TEST_F(ControlSocketTest, ASilentClientHoldsUpNoCommand) {
    StartService();
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<RawClient>(socket_path));
    const ProcessResult set = RunProcess(Host({"--control-socket", socket_path, "set-humi", "55"}));
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
    for (const auto& client : silent)
        EXPECT_TRUE(client->Waiting()) << "answered while the silent clients were still waiting";
}

// A raw command's bytes reach the unit through the service as they were
// typed, those that are not UTF-8 too: re-encoded, they would be another write.
TEST_F(ControlSocketTest, ARawCommandsBytesReachTheUnitAsTyped) {
    StartService();
    const std::string bytes("\xF2\xC4\xC2\x01", 4);  // the humidity set point, 50418: 45.0 %
    const ProcessResult raw = RunProcess(Host({"--control-socket", socket_path, "raw", "206", bytes}));
    EXPECT_EQ(raw.exit_status, 0) << raw.err;
    EXPECT_EQ(raw.out, "{\"code\":206,\"result\":0,\"outcome\":1}\n");
    EXPECT_TRUE(Said(*sim, "write register 50418 = 450"));
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
}

// A well-formed command for a unit that is offline fails as the same
// command fails without a service, with exit 1: it is no usage error.
TEST_F(ControlSocketTest, ACommandForAnOfflineUnitFailsAsItWouldAlone) {
    // Station 7 is not the simulated unit's: it never answers.
    const std::vector<std::string> silent = {"-a", "7", "--timeout", "100", "--offline-after", "1"};
    std::vector<std::string> alone = silent;
    alone.insert(alone.end(), {"set-temp", "24"});
    const ProcessResult without = RunProcess(Host(alone));
    EXPECT_EQ(without.exit_status, 1) << without.err;
    StartService(silent);
    ASSERT_TRUE(Said(*service, "offline", 30));
    std::vector<std::string> through = {"--control-socket", socket_path};
    through.insert(through.end(), alone.begin(), alone.end());
    const ProcessResult with = RunProcess(Host(through));
    EXPECT_EQ(with.exit_status, 1) << with.err;
    EXPECT_THAT(with.err, HasSubstr("is offline: the command is not sent"));
    EXPECT_EQ(with.out, "");
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
}

// What is at the path and is no socket is not the service's to remove: it
// refuses to start, names it, and leaves it as it was.
TEST_F(ControlSocketTest, TheServiceLeavesWhatIsNotASocket) {
    const struct {
        const char* what;
        const char* make;
    } rows[] = {
        {"a regular file", "printf 'keep me' > \"$0\""},
        {"a FIFO", "mkfifo \"$0\""},
        {"a directory", "mkdir \"$0\""},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(RunProcess({"sh", "-c", row.make, socket_path}).exit_status, 0) << row.what;
        const ProcessResult run = RunProcess(ServiceCommand(), 60);
        EXPECT_EQ(run.exit_status, 2) << row.what << ": " << run.err;
        EXPECT_THAT(run.err, HasSubstr(std::string(row.what) + " is there, not a socket")) << run.err;
        struct stat st {};
        EXPECT_EQ(lstat(socket_path.c_str(), &st), 0) << row.what << " was removed";
        RunProcess({"rm", "-rf", socket_path});
    }
}

// A second service on the path of a live socket does not take it: the
// first keeps its socket, and the next command still reaches it rather
// than opening the line beside it.
TEST_F(ControlSocketTest, ASecondServiceLeavesALiveSocketAlone) {
    StartService();
    std::vector<std::string> second = ServiceCommand();
    const std::string other_history = history + "-second.db";
    for (std::string& word : second)
        if (word == history) word = other_history;
    const ProcessResult run = RunProcess(second, 60);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("control socket " + socket_path + ": another orvo-host (pid ")) << run.err;
    EXPECT_THAT(run.err, HasSubstr("listens there and owns its line"));
    struct stat st {};
    EXPECT_EQ(lstat(socket_path.c_str(), &st), 0) << "the first's socket is still there";
    const ProcessResult set = RunProcess(Host({"--control-socket", socket_path, "set-temp", "25"}));
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_THAT(service->Errors(), HasSubstr("command set-temp")) << "it reached the first service";
    EXPECT_EQ(service->Interrupt(), 0) << service->Errors();
    for (const char* tail : {"", "-wal", "-shm"}) unlink((other_history + tail).c_str());
}

// A socket whose service was killed (kill -9 leaves its file) refuses the
// connection: that is no service, and the command runs on the line.
TEST_F(ControlSocketTest, ASocketLeftByAKilledServiceIsNoService) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // bound, never listening: as a killed service leaves it
    const ProcessResult set = RunProcess(Host({"--control-socket", socket_path, "set-temp", "24"}));
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
}

// The service's listen() held back half a second (strace's injection): a
// socket renamed into place before it listens would refuse every command
// meanwhile, which would then run beside the service. Sent throughout the
// start, each command reaches the service or finds no socket.
TEST_F(ControlSocketTest, ACommandDuringTheStartReachesTheServiceOrFindsNone) {
    if (RunProcess({"sh", "-c", "command -v strace"}).exit_status != 0) GTEST_SKIP() << "strace is not installed";
    if (!Runner("ORVO_HOST_RUNNER").empty()) GTEST_SKIP() << "the host runs under an emulator, which strace would trace";
    std::vector<std::string> argv = ServiceCommand();
    // sh -c "echo started; exec HOST ..." becomes exec strace ... HOST ...
    // (LeakSanitizer cannot run under a tracer: off for this run.)
    argv[2] = "echo started; ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null -e trace=listen "
              "-e inject=listen:delay_enter=500000 \"$0\" \"$@\" >/dev/null";
    BackgroundProcess service_run(argv);
    ASSERT_EQ(service_run.first_line(), "started");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < give_up) {
        struct stat st {};
        if (lstat(socket_path.c_str(), &st) != 0) continue;
        RawClient client(socket_path);
        EXPECT_TRUE(client.connected()) << "the socket was there before it listened";
        reached = true;
    }
    EXPECT_TRUE(reached) << service_run.Errors();
    // The stop goes to the service, strace's child; strace ends with it.
    RunProcess({"pkill", "-INT", "-P", std::to_string(service_run.pid())});
    EXPECT_EQ(service_run.Interrupt(0, 30), 0) << service_run.Errors();
}

TEST_F(ControlSocketTest, WithoutAServiceTheCommandOpensTheLineItself) {
    const ProcessResult set = RunProcess(Host({"--control-socket", socket_path, "set-temp", "24"}));
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
}

// A command prints its own result and nothing else, even where a history
// would hand the units their cached records first.
TEST_F(ControlSocketTest, ACommandPrintsItsResultAlone) {
    const ProcessResult poll = RunProcess(Host({"--rounds", "1", "--format", "jsonl", "--history", history,
                                                "--commit-interval", "0"}));
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    for (const char* format : {"jsonl", "table", "json"}) {
        const ProcessResult set = RunProcess(Host({"--history", history, "--format", format, "set-temp", "23"}));
        EXPECT_EQ(set.exit_status, 0) << set.err;
        EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n") << format;
    }
}

}  // namespace
