// The status server facing hostile clients: a header that never ends,
// clients that drip their header a line at a time, more connections than
// the process has descriptors. None of them may hold up another client,
// the rounds or a stop, or take what the line needs to open again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "free_port.h"
#include "loopback_connect.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

int Connect(int port) { return ConnectLoopback(port); }

// A connection to the loopback's 127.0.0.1 from another of its addresses
// (127.0.0.`host`), as another client machine would come.
int ConnectFrom(int host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(host));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the server sent before it closed, waiting at most `seconds`.
std::string ReadUntilClosed(int fd, int seconds) {
    std::string got;
    char buffer[4096];
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// A sanitizer's shadow memory grows with what the process touches: the
// memory rows hold only for a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainBuild = false;
#else
constexpr bool kPlainBuild = true;
#endif

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::TempDir() + "orvo-hostile-client-" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        line_port = FreeLoopbackPort();
        port = FreeLoopbackPort();
        StartUnit();
    }
    void TearDown() override {
        host.reset();
        unit.reset();
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    void StartUnit() {
        unit = std::make_unique<BackgroundProcess>(
            SimCommand({"--tcp=127.0.0.1:" + std::to_string(line_port), "--steady", "--unit", "1"}));
        ASSERT_THAT(unit->first_line(), HasSubstr("127.0.0.1:")) << unit->Errors();
    }
    // orvo-host polling the unit with the status page, its rounds as jsonl
    // in `rounds`; `limits` is run before it (ulimit).
    // The status port was free when the fixture chose it; a test that
    // takes long before it starts the host may find it taken by a parallel
    // one, and then takes another.
    void StartHost(const std::string& limits = "true", const std::vector<std::string>& more = {}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(StartHostOnce(limits, more));
            if (Get("/metrics").find("orvo_up") != std::string::npos) return;
            if (host->Errors().find("in use") == std::string::npos) break;
            port = FreeLoopbackPort();
        }
        ASSERT_THAT(Get("/metrics"), HasSubstr("orvo_up")) << host->Errors();
    }
    void StartHostOnce(const std::string& limits, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"--tcp", "127.0.0.1:" + std::to_string(line_port), "--unit", "1", "--http",
                                         std::to_string(port), "--rounds", "0", "--interval", "0.2", "--timeout",
                                         "300", "--format", "jsonl"};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> argv = HostCommand(args);
        argv.insert(argv.begin(), {"sh", "-c", limits + "; echo started; exec \"$0\" \"$@\" >" + rounds()});
        host = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(host->first_line(), "started");
        for (int i = 0; i < 100 && Get("/metrics").find("orvo_up") == std::string::npos; ++i) {
            if (host->Errors().find("in use") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::string rounds() const { return dir + "/rounds.jsonl"; }
    std::string Get(const std::string& path) const {
        return RunProcess({"curl", "-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(port) + path}).out;
    }

    std::string dir;
    int line_port = 0, port = 0;
    std::unique_ptr<BackgroundProcess> unit, host;
};

// Clients that each send the start of a request and then one header line
// every `every`, until the server closes them or `stop` is set.
class DrippingClients {
public:
    DrippingClients(int port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) {
            const int fd = Connect(port);
            if (fd >= 0 && SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n")) fds_.push_back(fd);
        }
        thread_ = std::thread([this, every] {
            while (!stop_) {
                std::this_thread::sleep_for(every);
                for (std::size_t i = 0; i < fds_.size(); ++i)
                    if (!dropped_[i] && (!SendAll(fds_[i], "X-Drip: 1\r\n") || Closed(fds_[i]))) dropped_[i] = true;
            }
        });
    }
    ~DrippingClients() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_) close(fd);
    }
    std::size_t connected() const { return fds_.size(); }
    std::size_t dropped() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < fds_.size(); ++i) n += dropped_[i] ? 1 : 0;
        return n;
    }

private:
    static bool Closed(int fd) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        return poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    std::vector<int> fds_;
    std::atomic<bool> dropped_[64] = {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Header lines for ever: the server answers 431 and closes before it has
// taken much of them, and its memory does not grow with them.
TEST_F(HostileClientTest, AHeaderThatNeverEndsIsAnswered431AndClosed) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const long before = ResidentKb(host->pid());
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /api/units HTTP/1.1\r\nHost: x\r\n"));
    std::size_t taken = 0;
    const std::string line = "X-Fill: " + std::string(108, 'a') + "\r\n";  // 118 bytes
    while (taken < 4 * 1024 * 1024 && SendAll(fd, line)) taken += line.size();
    const std::string answer = ReadUntilClosed(fd, 10);
    close(fd);
    // What the client could send sat in the sockets' buffers; the server
    // answered at its cap and took no more.
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 431")) << answer << " after " << taken << " bytes sent";
    if (kPlainBuild) {
        EXPECT_LT(ResidentKb(host->pid()) - before, 16 * 1024) << "the header grew the process";
    }
    EXPECT_THAT(Get("/metrics"), HasSubstr("orvo_up 1"));
    EXPECT_EQ(host->Interrupt(SIGTERM), 0) << host->Errors();
}

// Sixteen clients dripping their headers hold no thread: /metrics is
// answered beside them every time, each dripper is dropped at its header's
// deadline however it keeps the line busy, and a stop closes them at once.
TEST_F(HostileClientTest, DrippingClientsHoldUpNoOneAndAStopClosesThem) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    {
        DrippingClients drippers(port, 16, std::chrono::milliseconds(1000));
        ASSERT_EQ(drippers.connected(), 16u);
        for (int i = 0; i < 10; ++i) EXPECT_THAT(Get("/metrics"), HasSubstr("orvo_up 1")) << "request " << i;
        for (int i = 0; i < 300 && drippers.dropped() < 16; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(drippers.dropped(), 16u) << "a dripping header outlived its deadline";
    }
    DrippingClients holding(port, 16, std::chrono::milliseconds(1000));
    ASSERT_EQ(holding.connected(), 16u);
    EXPECT_EQ(host->Interrupt(SIGTERM), 0) << "the stop waited for the clients to leave\n" << host->Errors();
}

// Clients holding 300 connections from twelve addresses, each dripping a
// header, fill the server's cap: a scrape from another address is still
// answered every time, the oldest dripper closed to make its room, and one
// address holds no more than its share.
TEST_F(HostileClientTest, ACrowdOfDrippersLeavesRoomForAScrape) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    std::vector<int> crowd;
    for (int host = 10; host < 22; ++host)
        for (int i = 0; i < 25; ++i) {
            const int fd = ConnectFrom(host, port);
            if (fd >= 0 && SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n")) crowd.push_back(fd);
        }
    ASSERT_EQ(crowd.size(), 300u);
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            for (const int fd : crowd) SendAll(fd, "X-Drip: 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    int answered = 0;
    for (int i = 0; i < 24; ++i) answered += Get("/metrics").find("orvo_up 1") != std::string::npos ? 1 : 0;
    stop = true;
    drip.join();
    EXPECT_EQ(answered, 24) << "scrapes refused while the crowd held the cap";
    for (const int fd : crowd) close(fd);
    EXPECT_EQ(host->Interrupt(SIGTERM), 0) << host->Errors();
}

// Four hundred connections under a limit of 256 descriptors: those past
// the server's cap are refused, and the line, lost meanwhile, opens again.
TEST_F(HostileClientTest, ConnectionsPastTheCapLeaveTheLineItsDescriptors) {
    ASSERT_NO_FATAL_FAILURE(StartHost("ulimit -n 256"));
    std::atomic<bool> stop{false};
    std::thread crowd([&] {
        std::vector<int> fds;
        while (!stop) {
            while (fds.size() < 400) {
                const int fd = Connect(port);
                if (fd < 0) break;
                fds.push_back(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Those closed by the server come back at once.
            for (int& fd : fds) {
                pollfd p{fd, POLLIN, 0};
                char byte;
                if (poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    close(fd);
                    fd = -1;
                }
            }
            fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
        }
        for (const int fd : fds) close(fd);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    unit.reset();  // the line is lost under the crowd
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    StartUnit();
    bool reopened = false;
    for (int i = 0; i < 600 && !reopened; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reopened = host->Errors().find(": line open again") != std::string::npos;
    }
    stop = true;
    crowd.join();
    EXPECT_TRUE(reopened) << host->Errors();
    EXPECT_THAT(host->Errors(), Not(HasSubstr("Too many open files")));
    EXPECT_EQ(host->Interrupt(SIGTERM), 0) << host->Errors();
}

// Fourteen requests at once for a window of 200,000 rows: each is answered
// (the window, or 503 and when to come back), and the rows go through the
// buckets as they are read, so that no request holds its whole window.
TEST_F(HostileClientTest, LongWindowsAtOnceHoldNoWholeWindowInMemory) {
    const std::string history = dir + "/long.db";
    ASSERT_EQ(RunProcess(HostCommand({"--tcp", "127.0.0.1:" + std::to_string(line_port), "--unit", "1", "--history",
                                      history, "--format", "none"}))
                  .exit_status,
              0);
    ASSERT_EQ(RunProcess({"sqlite3", history,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                          "INSERT INTO records (dev_id, type_id, station, epoch, id, utc_offset, record) "
                          "SELECT dev_id, type_id, station, epoch - i, id + i, utc_offset, record FROM records, n "
                          "WHERE id = 1;"},
                         120)
                  .exit_status,
              0);
    ASSERT_NO_FATAL_FAILURE(StartHost("true", {"--history", history}));
    const long before = ResidentKb(host->pid());
    long highest = before;
    std::atomic<int> answered{0}, windows{0}, busy{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 14; ++i)
        clients.emplace_back([&] {
            const ProcessResult r = RunProcess({"curl", "-s", "-D", "-", "--max-time", "150",
                                                "http://127.0.0.1:" + std::to_string(port) +
                                                    "/api/history?dev_id=1&since=2000-01-01T00:00:00Z"},
                                               180);
            if (r.out.find("HTTP/1.1 200") == 0 && r.out.find("\"points\":[[") != std::string::npos) ++windows;
            if (r.out.find("HTTP/1.1 503") == 0 && r.out.find("Retry-After: 1") != std::string::npos) ++busy;
            ++answered;
        });
    while (answered < 14) {
        highest = std::max(highest, ResidentKb(host->pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(windows + busy, 14) << "every request is answered, with its window or when to come back";
    EXPECT_GE(windows, 1);
    if (kPlainBuild) {
        EXPECT_LT(highest - before, 16 * 1024) << "a window's rows were held in memory";
    }
    EXPECT_EQ(host->Interrupt(SIGTERM), 0) << host->Errors();
}

}  // namespace
