// The gateway run for long under what a site does to it, time-compressed:
// 8 units at 0.05 s over TCP, a history with its retention (a start that
// prunes a day of rows), a broker that goes away and comes back, the page,
// the API (a two-minute window) and the metrics read every second, and a command every few
// seconds through the control socket. Every 10 s it samples the process
// and its files, prints the series as a table, fits each over time, and
// fails on a series that grows past its bound.
//
// SOAK_MINUTES sets the length (default 10). SOAK_BOUNDS=short keeps the
// bounds that hold on a run of a few minutes on a loaded machine: no growth
// in descriptors or threads, and the log under its limit. The full bounds
// add private memory (at most 1 MB an hour) and CPU per unit-round (at
// most 10 % more in the last tenth than in the first).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "history_store.h"
#include "iso_time.h"
#include "mqtt_broker.h"
#include "orvo_freshair_data.h"
#include "tool_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUnits = 8;
constexpr int kSampleSeconds = 10;
constexpr int kCommandSeconds = 5;
constexpr int kBrokerUpSeconds = 40, kBrokerDownSeconds = 5;
constexpr long long kWindowSeconds = 120;
// The log's bound: its size limit on disk and a commit interval's frames.
constexpr long long kWalBound = HistoryStore::kJournalSizeLimit + 1024 * 1024;

struct Sample {
    double minutes = 0;
    long long rss_kb = 0, private_kb = 0, fds = 0, threads = 0;
    long long wal = 0, shm = 0, db = 0;
    long long cpu_ticks = 0;
    long long asked = 0, completed = 0, stored = 0;
    int commands_sent = 0, commands_answered = 0;
    // The broker had been up 10 s: the gateway's connection to it is open.
    // While it is away that descriptor is not, and the floor would read a
    // broker's outage as descriptors given back.
    bool broker_settled = false;
};

long long FileBytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The first number after `key` in a /proc file.
long long ProcField(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
    return -1;
}

long long Descriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    long long n = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

// utime and stime, in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// A query's value: the time's '+' and ':' escaped.
std::string UrlEncoded(const std::string& text) {
    std::string out;
    char hex[4];
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == 'T') {
            out += static_cast<char>(c);
            continue;
        }
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

std::string Get(int port, const std::string& path) {
    return RunProcess({"curl", "-s", "--max-time", "10", "http://127.0.0.1:" + std::to_string(port) + path}, 20).out;
}

// The unit-rounds asked and completed, added up over the units.
void Rounds(const std::string& metrics, long long& asked, long long& completed) {
    asked = completed = 0;
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("orvo_unit_rounds_total{", 0) != 0) continue;
        const long long n = std::atoll(line.c_str() + line.rfind(' ') + 1);
        asked += n;
        if (line.find("result=\"ok\"") != std::string::npos) completed += n;
    }
}

long long Scalar(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
            value = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return value;
}

// Two days of old rounds, one a minute for each unit: the start's prune
// (--keep-days 1) deletes the older day while the rounds go on.
void Prefill(const std::string& path) {
    std::string error;
    auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    ASSERT_NE(store, nullptr) << error;
    const long long now = static_cast<long long>(std::time(nullptr));
    OrvoFreshAir_Data_t data{};
    StoredRecord record;
    record.type_id = kOrvoFreshAirRecordId;
    for (long long epoch = now - 2 * 86400; epoch < now - 3600; epoch += 60)
        for (int unit = 1; unit <= kUnits; ++unit) {
            record.dev_id = static_cast<unsigned>(unit);
            record.station = unit;
            record.epoch = epoch;
            data.dev_id = record.dev_id;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
            record.bytes.assign(bytes, bytes + sizeof data);
            store->AddRecord(record);
        }
    ASSERT_TRUE(store->Commit(error)) << error;
}

// The least-squares slope of `value` over minutes, from `from` on.
double SlopePerHour(const std::vector<Sample>& samples, std::size_t from, long long Sample::*value) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        const double x = samples[i].minutes / 60, y = static_cast<double>(samples[i].*value);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The lowest value in [from, to): a leak raises the floor; a client
// connected at the moment of a sample does not. `settled`: of the samples
// taken with the broker's connection up alone.
long long Floor(const std::vector<Sample>& samples, std::size_t from, std::size_t to, long long Sample::*value,
                bool settled = false) {
    long long low = -1;
    for (std::size_t i = from; i < to && i < samples.size(); ++i)
        if ((!settled || samples[i].broker_settled) && (low < 0 || samples[i].*value < low)) low = samples[i].*value;
    return low;
}

// CPU per unit-round over the samples [from, to], in microseconds.
double CpuPerRound(const std::vector<Sample>& samples, std::size_t from, std::size_t to) {
    const long long rounds = samples[to].asked - samples[from].asked;
    const double seconds = static_cast<double>(samples[to].cpu_ticks - samples[from].cpu_ticks) / sysconf(_SC_CLK_TCK);
    return rounds > 0 ? seconds * 1e6 / static_cast<double>(rounds) : 0;
}

void PrintTable(const std::vector<Sample>& samples, std::ostream& out) {
    char line[256];
    std::snprintf(line, sizeof line, "%6s %8s %8s %4s %4s %8s %6s %8s %10s %9s %9s %9s\n", "min", "rss_kb",
                  "priv_kb", "fds", "thr", "wal_kb", "shm_kb", "db_kb", "cpu_us/ur", "asked", "stored", "cmds");
    out << line;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const double cpu = i == 0 ? 0 : CpuPerRound(samples, i - 1, i);
        std::snprintf(line, sizeof line, "%6.1f %8lld %8lld %4lld %4lld %8lld %6lld %8lld %10.1f %9lld %9lld %4d/%-4d\n",
                      s.minutes, s.rss_kb, s.private_kb, s.fds, s.threads, s.wal / 1024, s.shm / 1024, s.db / 1024,
                      cpu, s.asked, s.stored, s.commands_answered, s.commands_sent);
        out << line;
    }
}

class GatewaySoak : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::TempDir() + "orvo-soak-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        history = dir + "/gateway.db";
        socket_path = dir + "/control.sock";
        const char* minutes_text = std::getenv("SOAK_MINUTES");
        minutes = minutes_text != nullptr && std::atof(minutes_text) > 0 ? std::atof(minutes_text) : 10;
        const char* bounds = std::getenv("SOAK_BOUNDS");
        short_bounds = bounds != nullptr && std::string(bounds) == "short";
    }
    void TearDown() override {
        for (const char* end : {"", "-wal", "-shm"}) unlink((history + end).c_str());
        unlink(socket_path.c_str());
        rmdir(dir.c_str());
    }

    std::string dir, history, socket_path;
    double minutes = 10;
    bool short_bounds = false;
};

TEST_F(GatewaySoak, EverySeriesStaysWithinItsBound) {
    Prefill(history);
    const long long prefilled = Scalar(history, "SELECT count(*) FROM records");
    std::unique_ptr<BackgroundProcess> sim;
    std::string units = "1";
    for (int unit = 2; unit <= kUnits; ++unit) units += "," + std::to_string(unit);
    const std::vector<std::string> line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--unit", units}, sim);
    ASSERT_FALSE(line.empty()) << sim->Errors();
    const int broker_port = FreeLoopbackPort(), http_port = FreeLoopbackPort();
    auto broker = std::make_unique<MqttBroker>(broker_port);
    ASSERT_TRUE(broker->up()) << broker->Errors();

    std::vector<std::string> args = line;
    args.insert(args.end(), {"--unit", units, "--rounds", "0", "--interval", "0.05", "--format", "none",
                             "--history", history, "--keep-days", "1", "--control-socket", socket_path,
                             "--mqtt", broker->url(), "--mqtt-gateway", "soak", "--http",
                             std::to_string(http_port)});
    std::vector<std::string> argv = HostCommand(args);
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started");
    const pid_t pid = host.pid();
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 300 && Get(http_port, "/api/units").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const long long start_epoch = static_cast<long long>(std::time(nullptr));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    std::vector<Sample> samples;
    int sent = 0, answered = 0, second = 0, windows_read = 0;
    auto broker_changes = start + std::chrono::seconds(kBrokerUpSeconds);
    auto broker_since = start;
    for (auto tick = start; tick < end && kill(pid, 0) == 0; tick += std::chrono::seconds(1), ++second) {
        std::this_thread::sleep_until(tick);
        // The page and what it asks for, and what Prometheus scrapes.
        Get(http_port, "/");
        Get(http_port, "/api/units");
        // The chart's window, as long at the end as at the start: a page over
        // a day at a gateway's pace reads a window of the same size every
        // time, where the compressed rounds would grow a day's window all run.
        const std::string since = IsoTimeWithOffset(static_cast<long long>(std::time(nullptr)) - kWindowSeconds);
        const std::string window =
            Get(http_port, "/api/history?dev_id=" + std::to_string(1 + second % kUnits) + "&since=" + UrlEncoded(since));
        windows_read += window.find("\"series\"") != std::string::npos ? 1 : 0;
        const std::string metrics = Get(http_port, "/metrics");
        if (second % kCommandSeconds == 0) {
            ++sent;
            const ProcessResult set = RunProcess(
                HostCommand({"--control-socket", socket_path, "set-temp", std::to_string(20 + second % 8)}), 30);
            if (set.exit_status == 0 && set.out.find("\"outcome\":1") != std::string::npos) ++answered;
        }
        if (Clock::now() >= broker_changes) {
            if (broker) {
                broker.reset();
                broker_changes = Clock::now() + std::chrono::seconds(kBrokerDownSeconds);
            } else {
                broker = std::make_unique<MqttBroker>(broker_port);
                broker_since = Clock::now();
                broker_changes = broker_since + std::chrono::seconds(kBrokerUpSeconds);
            }
        }
        if (second % kSampleSeconds != 0) continue;
        Sample s;
        s.minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
        s.rss_kb = ProcField(proc + "/status", "VmRSS:");
        s.private_kb = ProcField(proc + "/smaps_rollup", "Private_Clean:") +
                       ProcField(proc + "/smaps_rollup", "Private_Dirty:");
        s.threads = ProcField(proc + "/status", "Threads:");
        s.fds = Descriptors(pid);
        s.broker_settled = broker && Clock::now() - broker_since >= std::chrono::seconds(10);
        s.wal = FileBytes(history + "-wal");
        s.shm = FileBytes(history + "-shm");
        s.db = FileBytes(history);
        s.cpu_ticks = CpuTicks(pid);
        Rounds(metrics, s.asked, s.completed);
        s.stored = Scalar(history, "SELECT count(*) FROM records");
        s.commands_sent = sent;
        s.commands_answered = answered;
        samples.push_back(s);
    }
    long long last_completed = samples.empty() ? 0 : samples.back().completed;
    EXPECT_EQ(host.Interrupt(SIGTERM, 30), 0) << host.Errors().substr(0, 4000);
    PrintTable(samples, std::cout);
    std::ofstream(testing::TempDir() + "orvo-soak-table.txt") << [&] {
        std::ostringstream table;
        PrintTable(samples, table);
        return table.str();
    }();
    ASSERT_GE(samples.size(), 6u) << "too short a run to judge: " << host.Errors().substr(0, 2000);

    // Nothing lost: every completed round since the start is in the file,
    // and the file is sound.
    const long long new_rows =
        Scalar(history, ("SELECT count(*) FROM records WHERE epoch >= " + std::to_string(start_epoch)).c_str());
    EXPECT_GE(new_rows, last_completed) << "completed rounds missing from the history";
    EXPECT_LT(Scalar(history, "SELECT count(*) FROM records"), prefilled + new_rows) << "the start's prune ran";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(db, "PRAGMA integrity_check", [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
        return 0;
    }, &integrity, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(integrity, "ok");
    EXPECT_GT(answered, 0);
    EXPECT_GE(windows_read * 10, second * 9) << "the history's windows went unanswered";
    EXPECT_GE(answered * 10, sent * 9) << "commands through the socket went unanswered";

    const std::size_t n = samples.size(), third = std::max<std::size_t>(1, n / 3);
    long long most_wal = 0;
    for (const Sample& s : samples) most_wal = std::max(most_wal, s.wal);
    EXPECT_LE(most_wal, kWalBound) << "the write-ahead log grew past its limit";
    EXPECT_LE(Floor(samples, n - third, n, &Sample::fds, true), Floor(samples, 0, third, &Sample::fds, true))
        << "descriptors grow";
    EXPECT_LE(Floor(samples, n - third, n, &Sample::threads), Floor(samples, 0, third, &Sample::threads))
        << "threads grow";
    const double private_slope = SlopePerHour(samples, n / 5, &Sample::private_kb);
    const std::size_t tenth = std::max<std::size_t>(1, n / 10);
    const double cpu_first = CpuPerRound(samples, 0, tenth), cpu_last = CpuPerRound(samples, n - 1 - tenth, n - 1);
    std::printf("private memory: %+.0f KB an hour; CPU per unit-round: %.1f us in the first tenth, %.1f in the "
                "last; the log at most %lld KB\n", private_slope, cpu_first, cpu_last, most_wal / 1024);
    if (short_bounds) return;
    EXPECT_LE(private_slope, 1024) << "private memory grows by more than 1 MB an hour";
    EXPECT_LE(cpu_last, cpu_first * 1.10) << "CPU per unit-round grows by more than 10 %";
}

}  // namespace
