// orvo-host under a service manager: this test plays systemd. It binds the
// notification socket, starts orvo-host against orvo-sim with
// NOTIFY_SOCKET and WATCHDOG_USEC set, and reads what it is told; it hands
// orvo-host a standard error that JOURNAL_STREAM names, as the journal
// does, and reads the priorities.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "tool_commands.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The service manager's end of NOTIFY_SOCKET: a datagram socket on a path.
class NotifySocket {
public:
    NotifySocket() {
        path_ = testing::TempDir() + "orvo-notify-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        unlink(path_.c_str());
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // The messages that come within `wait`, or up to the one `until`
    // accepts.
    std::vector<std::string> Read(Clock::duration wait, const std::function<bool(const std::string&)>& until = {}) {
        std::vector<std::string> got;
        const auto end = Clock::now() + wait;
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            pollfd watch{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (poll(&watch, 1, static_cast<int>(left) + 1) <= 0) continue;
            char message[4096];
            const ssize_t n = recv(fd_, message, sizeof message, 0);
            if (n <= 0) continue;
            got.emplace_back(message, static_cast<std::size_t>(n));
            if (until && until(got.back())) break;
        }
        return got;
    }

private:
    static inline int count_ = 0;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

int Count(const std::vector<std::string>& messages, const std::string& message) {
    int n = 0;
    for (const std::string& m : messages) n += m == message ? 1 : 0;
    return n;
}

std::vector<std::string> WithEnvironment(std::vector<std::string> variables, const std::vector<std::string>& argv) {
    variables.insert(variables.begin(), "env");
    variables.insert(variables.end(), argv.begin(), argv.end());
    return variables;
}

// orvo-host in the background whose report goes nowhere: the first line
// of its standard output says it started.
std::vector<std::string> Quiet(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
    return argv;
}

class ServiceTest : public ::testing::Test {
protected:
    void StartUnits(std::vector<std::string> args) {
        line = StartSimulatedLine(SimulatedLineKind::Tcp, std::move(args), sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
    }
    std::vector<std::string> Host(std::vector<std::string> args) const {
        args.insert(args.begin(), line.begin(), line.end());
        return HostCommand(args);
    }
    std::unique_ptr<BackgroundProcess> sim;
    std::vector<std::string> line;
};

TEST_F(ServiceTest, TheManagerHearsReadyEachRoundTheWatchdogAndTheStop) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    StartUnits({"--steady", "--unit", "1,2"});
    BackgroundProcess host(Quiet(WithEnvironment(
        {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"},
        Host({"--unit", "1,2", "--rounds", "0", "--interval", "0.2"}))));
    ASSERT_EQ(host.first_line(), "started");
    int statuses = 0, fed = 0;
    std::vector<std::string> told = manager.Read(std::chrono::seconds(30), [&](const std::string& m) {
        statuses += m.rfind("STATUS=", 0) == 0 ? 1 : 0;
        fed += m == "WATCHDOG=1" ? 1 : 0;
        return statuses >= 3 && fed >= 2;
    });
    ASSERT_GE(statuses, 3) << host.Errors();
    ASSERT_GE(fed, 2);
    EXPECT_EQ(host.Interrupt(15), 0) << "a stop asked for by the manager is a success";
    const std::vector<std::string> rest = manager.Read(std::chrono::milliseconds(300));
    told.insert(told.end(), rest.begin(), rest.end());

    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "READY=1") << "ready once the line is open and the units are made";
    EXPECT_EQ(Count(told, "READY=1"), 1);
    EXPECT_EQ(told.back(), "STOPPING=1");
    EXPECT_EQ(Count(told, "STOPPING=1"), 1);
    for (const std::string& m : told) {
        if (m.rfind("STATUS=", 0) != 0) continue;
        EXPECT_THAT(m, ContainsRegex("^STATUS=2 units: 2 online; last round [0-9]+\\.[0-9]{2} s$"));
    }
    EXPECT_THAT(host.Errors(), HasSubstr("rounds started")) << "the summary before the exit";
}

// A unit that answers every request late makes a round of many seconds:
// the watchdog is fed between its requests, not only once a round.
TEST_F(ServiceTest, TheWatchdogIsFedWithinALongRound) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    StartUnits({"--steady", "--fault", "late", "--late-ms", "150", "--fault-count", "0"});
    BackgroundProcess host(Quiet(WithEnvironment({"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=1000000"},
                                                 Host({"--rounds", "0", "--interval", "1", "--timeout", "1000"}))));
    ASSERT_EQ(host.first_line(), "started");
    // From READY to the first round's STATUS: 14 answers, each 150 ms late.
    const std::vector<std::string> told = manager.Read(std::chrono::seconds(60), [](const std::string& m) {
        return m.rfind("STATUS=", 0) == 0;
    });
    ASSERT_FALSE(told.empty()) << host.Errors();
    ASSERT_EQ(told.front(), "READY=1");
    ASSERT_EQ(told.back().rfind("STATUS=", 0), 0u) << host.Errors();
    EXPECT_GE(Count(told, "WATCHDOG=1"), 2) << "fed within the round, at half its 1 s period";
    EXPECT_EQ(host.Interrupt(15), 0);
}

// A healthy unit: the watchdog is fed at half its period, not at the
// period itself (a feed that late would let the manager time it out), and
// it goes on being fed long past the grace.
TEST_F(ServiceTest, AHealthyRunIsFedAtHalfThePeriodPastTheGrace) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    StartUnits({"--steady"});
    BackgroundProcess host(Quiet(WithEnvironment(
        {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"},
        Host({"--rounds", "0", "--interval", "0.05", "--watchdog-grace", "1"}))));
    ASSERT_EQ(host.first_line(), "started");
    ASSERT_EQ(Count(manager.Read(std::chrono::seconds(30), [](const std::string& m) { return m == "READY=1"; }),
                    "READY=1"),
              1)
        << host.Errors();
    std::vector<Clock::duration> gaps;
    Clock::time_point last{};
    const auto began = Clock::now();
    int past_grace = 0;
    manager.Read(std::chrono::seconds(3), [&](const std::string& m) {
        if (m != "WATCHDOG=1") return false;
        const auto now = Clock::now();
        if (last != Clock::time_point{}) gaps.push_back(now - last);
        last = now;
        past_grace += now - began > std::chrono::milliseconds(2000) ? 1 : 0;
        return false;
    });
    ASSERT_GE(gaps.size(), 3u) << host.Errors();
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], std::chrono::milliseconds(300)) << "fed at half of WATCHDOG_USEC (200 ms)";
    EXPECT_GE(past_grace, 1) << "a healthy run is fed past --watchdog-grace";
    EXPECT_EQ(host.Interrupt(15), 0);
}

// Every unit silent: the rounds go on and say so, but the watchdog is fed
// only for the grace, so that the manager restarts the service (and with
// it the adapter).
TEST_F(ServiceTest, TheWatchdogStopsOnceNoUnitHasCompletedForTheGrace) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    StartUnits({"--steady", "--fault", "silent", "--fault-count", "0"});
    BackgroundProcess host(Quiet(WithEnvironment(
        {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=200000"},
        Host({"--rounds", "0", "--interval", "0.1", "--timeout", "100", "--offline-after", "1000",
              "--watchdog-grace", "1"}))));
    ASSERT_EQ(host.first_line(), "started");
    const auto started = Clock::now();
    std::vector<std::string> before = manager.Read(std::chrono::seconds(30), [](const std::string& m) {
        return m == "READY=1";
    });
    ASSERT_EQ(Count(before, "READY=1"), 1) << host.Errors();
    // However late a loaded machine starts it, the grace runs out: then a
    // window of 1.5 s holds the loop's statuses and no watchdog.
    std::vector<std::string> after;
    for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
        after = manager.Read(std::chrono::milliseconds(1500));
        if (Count(after, "WATCHDOG=1") == 0) break;
    }
    EXPECT_EQ(Count(after, "WATCHDOG=1"), 0) << "no unit completed within the grace";
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000)) << "not before the grace";
    EXPECT_EQ(Count(manager.Read(std::chrono::seconds(1)), "WATCHDOG=1"), 0) << "and it stays quiet";
    int statuses = 0;
    for (const std::string& m : after) statuses += m.rfind("STATUS=1 unit: 0 online, 1 failing", 0) == 0 ? 1 : 0;
    EXPECT_GE(statuses, 1) << "the loop is alive and says so";
    EXPECT_EQ(host.Interrupt(15), 0) << "a stop asked for is a success, failed rounds or not";
    EXPECT_THAT(host.Errors(), HasSubstr("rounds started"));
}

// Under a service manager SIGHUP is its reload. The same process starts
// again with the file read anew: a unit added is polled, the history keeps
// every record of the run before, and the control socket answers
// throughout. A file that no longer reads keeps the running configuration,
// its file and line said. On a terminal SIGHUP stops instead (the small
// gateway's signal rows).
TEST_F(ServiceTest, AReloadAppliesTheFileInTheSameProcess) {
    // qemu-user runs one program and does not follow its exec: under the
    // emulator the reload cannot start again. A gateway's kernel runs it,
    // and the booted-systemd check reloads the packaged service natively.
    if (!Runner("ORVO_HOST_RUNNER").empty())
        GTEST_SKIP() << "skipped: the host runs under an emulator, which does not follow the exec a reload makes";
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    StartUnits({"--steady", "--unit", "1,2"});
    const std::string stem = testing::TempDir() + "orvo-reload-" + std::to_string(getpid());
    const std::string config = stem + ".toml", history = stem + ".db", socket = stem + ".sock";
    const std::string head = "history = \"" + history + "\"\ncontrol-socket = \"" + socket +
                             "\"\ninterval = 0.2\nrounds = 0\ncommit-interval = 0.5\n";
    std::ofstream(config) << head << "[[unit]]\nstation = 1\ndev_id = 7\n";
    BackgroundProcess host(Quiet(WithEnvironment({"NOTIFY_SOCKET=" + manager.path()},
                                                 Host({"--config", config}))));
    ASSERT_EQ(host.first_line(), "started");
    ASSERT_FALSE(manager.Read(std::chrono::seconds(20), [](const std::string& m) { return m == "READY=1"; }).empty());
    const auto records = [&](const char* dev_id) {
        const ProcessResult q = RunProcess({"sqlite3", history, std::string("SELECT count(*) FROM records WHERE dev_id = ") + dev_id});
        return q.out.empty() ? 0 : std::stoi(q.out);
    };
    for (int i = 0; i < 100 && records("7") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(records("7"), 0) << host.Errors();

    // A unit added, and the manager's reload.
    std::ofstream(config) << head << "[[unit]]\nstation = 1\ndev_id = 7\n[[unit]]\nstation = 2\ndev_id = 8\n";
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    std::vector<std::string> told =
        manager.Read(std::chrono::seconds(20), [](const std::string& m) { return m == "READY=1"; });
    EXPECT_EQ(Count(told, "RELOADING=1"), 1) << host.Errors();
    EXPECT_EQ(Count(told, "READY=1"), 1) << "ready again once the new start is made";
    EXPECT_EQ(Count(told, "STOPPING=1"), 0) << "a reload is not a stop";
    const std::string summary = host.ErrorsOnceSaid("reloading");
    EXPECT_THAT(summary, HasSubstr("reloading: " + config + " is read again"));
    for (int i = 0; i < 100 && records("8") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(records("8"), 0) << "the unit added is polled\n" << host.Errors();
    // Every record of the run before the reload was stored.
    const std::size_t stored = summary.find("; stored ");
    ASSERT_NE(stored, std::string::npos) << summary;
    const std::string counts = summary.substr(stored + 9, summary.find(';', stored + 9) - stored - 9);
    EXPECT_EQ(counts.substr(0, counts.find(' ')), counts.substr(counts.rfind(' ') + 1)) << counts;
    // The control socket answered through it: a command reaches the service.
    const ProcessResult set = RunProcess(Host({"--config", config, "-a", "2", "set-temp", "25"}));
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");

    // A file that no longer reads: the running configuration is kept.
    std::ofstream(config) << head << "baud = \"fast\"\n";
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    const std::string refused = host.ErrorsOnceSaid("reload refused");
    EXPECT_THAT(refused, HasSubstr("reload refused, the running configuration is kept: " + config + ":6: baud:"));
    const int before = records("8");
    for (int i = 0; i < 100 && records("8") == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(records("8"), before) << "the rounds go on";
    EXPECT_EQ(host.Interrupt(15), 0) << host.Errors();
    for (const std::string& path : {config, history, history + "-wal", history + "-shm", socket}) unlink(path.c_str());
}

// Without NOTIFY_SOCKET nothing is sent and nothing changes.
TEST_F(ServiceTest, WithoutAManagerThereIsNoNotification) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    StartUnits({"--steady"});
    const ProcessResult run =
        RunProcess(WithEnvironment({"WATCHDOG_USEC=100000"}, Host({"--rounds", "2", "--interval", "0", "--format", "jsonl"})));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(manager.Read(std::chrono::milliseconds(200)).empty());
}

// Standard error as the journal's stream: JOURNAL_STREAM names its device
// and inode, as systemd sets it.
std::vector<std::string> OnTheJournal(const std::vector<std::string>& argv) {
    std::vector<std::string> shell = {
        "sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/2) exec \"$0\" \"$@\""};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

struct JournalCase {
    const char* name;
    std::vector<std::string> args;
    bool journal;
    std::vector<const char*> present;  // regular expressions, each matching a whole line
    std::vector<const char*> absent;
};

TEST_F(ServiceTest, EachLineCarriesItsPriorityOnTheJournal) {
    StartUnits({"--steady", "--unit", "1,2", "--fault", "silent", "--fault-unit", "2", "--fault-count", "0"});
    const std::vector<std::string> common = {"--unit", "1,2", "--rounds", "2", "--interval", "0", "--timeout",
                                             "200", "--offline-after", "1", "--format", "jsonl"};
    const JournalCase kCases[] = {
        {"debug on the journal", {"--log-level", "debug"}, true,
         {"^<7>rvSize is [0-9]+$", "^<7>-> .*FC03 @80 x1: .*", "^<4>.*unit 2 .*time-out.*|^<4>.*timed out.*",
          "^<6>unit 2 \\(dev id 2\\): offline after 1 failed rounds .*"},
         {"^[^<]", "^rvSize"}},
        {"the default level on the journal", {}, true,
         {"^<6>unit 2 \\(dev id 2\\): offline after 1 failed rounds .*"}, {"rvSize", "^<7>", "^[^<]"}},
        {"errors only", {"--log-level", "error"}, true, {}, {"^<[467]>", "^[^<]"}},
        {"-v off the journal", {"-v"}, false, {"^rvSize is [0-9]+$", "^unit 2 \\(dev id 2\\): offline after .*"},
         {"^<[0-9]>"}},
        {"the default off the journal", {}, false, {"^unit 2 \\(dev id 2\\): offline after .*"}, {"rvSize", "^<"}},
    };
    for (const JournalCase& c : kCases) {
        std::vector<std::string> args = common;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunProcess(c.journal ? OnTheJournal(Host(args)) : Host(args));
        EXPECT_EQ(run.exit_status, 1) << c.name << ": unit 2 failed its rounds\n" << run.err;
        const std::vector<std::string> said = Lines(run.err);
        for (const char* pattern : c.present) {
            bool found = false;
            for (const std::string& l : said) found = found || ::testing::Matches(ContainsRegex(pattern))(l);
            EXPECT_TRUE(found) << c.name << ": no line like " << pattern << "\n" << run.err;
        }
        for (const char* pattern : c.absent)
            for (const std::string& l : said) EXPECT_THAT(l, Not(ContainsRegex(pattern))) << c.name;
        // Standard output is the report alone, whatever the log shows.
        for (const std::string& l : Lines(run.out)) EXPECT_EQ(l.rfind("{\"unit\":", 0), 0u) << c.name << ": " << l;
    }
    // A refusal is an error on the journal too.
    const ProcessResult refused = RunProcess(OnTheJournal(HostCommand({"--timeout", "0"})));
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err.rfind("<3>orvo-host: --timeout takes milliseconds", 0), 0u) << refused.err;
}

}  // namespace
