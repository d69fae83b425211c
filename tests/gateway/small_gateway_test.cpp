// orvo-host as a small gateway: several units on one line, each round's
// records in an SQLite history, and the cache reload after a restart; over
// a pseudo-terminal and over TCP.
#include <sqlite3.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "sqlite_query.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The file's bytes; empty for what is not a regular file.
std::string FileBytes(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

enum class Line { Pty, Tcp };

class SmallGatewayTest : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override { history = testing::TempDir() + "orvo-history-" + std::to_string(getpid()) + ".db"; }
    void TearDown() override {
        for (const char* end : {"", "-wal", "-shm"}) unlink((history + end).c_str());
    }
    // A steady simulated line holding `stations`.
    void StartLine(const std::string& stations) {
        const auto kind = GetParam() == Line::Tcp ? SimulatedLineKind::Tcp : SimulatedLineKind::Pty;
        line = StartSimulatedLine(kind, {"--steady", "--unit", stations}, unit);
        ASSERT_FALSE(line.empty()) << unit->first_line() << unit->Errors();
    }
    std::vector<std::string> HostArgs(std::vector<std::string> args) const {
        args.insert(args.begin(), line.begin(), line.end());
        return HostCommand(args);
    }
    ProcessResult Host(std::vector<std::string> args) { return RunProcess(HostArgs(args)); }

    std::unique_ptr<BackgroundProcess> unit;
    std::vector<std::string> line;
    std::string history;
};

// Whether a history a writer may still be making holds a record, asked
// quietly: the file may not exist yet, or not hold its tables.
bool HoldsRecords(const std::string& history) {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    bool any = false;
    if (sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        any = sqlite3_column_int(query, 0) > 0;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return any;
}

// Three stations asked, one of them absent: the other two are reported in
// list order, the silent one is named, and the run says it failed.
TEST_P(SmallGatewayTest, ASilentStationDoesNotStopTheOthers) {
    StartLine("1,5");
    const ProcessResult run = Host({"--unit", "1,3,5", "--dev-id", "10", "--timeout", "300",
                                    "--rounds", "2", "--interval", "0", "--format", "jsonl"});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    const int stations[] = {1, 3, 5};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json::Value row = Parse(lines[i]);
        const int station = stations[i % 3];
        EXPECT_EQ(row["unit"].asInt(), station) << lines[i];
        EXPECT_EQ(row["dev_id"].asUInt(), 10u + i % 3) << "consecutive ids from the first";
        EXPECT_EQ(row["round"].asInt(), static_cast<int>(i / 3 + 1));
        EXPECT_THAT(row["time"].asString(), ::testing::MatchesRegex(
            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}"));
        EXPECT_EQ(row["ok"].asBool(), station != 3) << lines[i];
        if (station == 3) EXPECT_TRUE(row["report"].isNull());
        else EXPECT_EQ(row["report"]["机组状态"].asString(), "开机");
    }
    EXPECT_THAT(run.err, HasSubstr(" unit 3 FC03 @80 x1: time-out after 300 ms"));
    EXPECT_THAT(run.err, Not(HasSubstr("unit 1 FC")));
    EXPECT_THAT(run.err, Not(HasSubstr("unit 5 FC")));

    // With the history, a failed unit round stores nothing, whatever the
    // round's commit did for the others.
    const ProcessResult stored = Host({"--unit", "1,3,5", "--dev-id", "10", "--timeout", "300", "--rounds", "2",
                                       "--interval", "0", "--format", "jsonl", "--history", history,
                                       "--commit-interval", "0"});
    for (const std::string& line : Lines(stored.out)) {
        const Json::Value row = Parse(line);
        if (row["cached"].asBool()) continue;
        EXPECT_EQ(row["stored"], Json::Value(row["unit"].asInt() != 3)) << line;
    }

    // The json format prints each completed report as its 801 text alone.
    const ProcessResult json = Host({"--unit", "5,1", "--format", "json"});
    EXPECT_EQ(json.exit_status, 0) << json.err;
    EXPECT_EQ(Lines(json.out).size(), 2u);
    EXPECT_THAT(json.out, StartsWith("{\"AlertArray\":"));
}

// Every completed round of every unit is one row of 44 bytes, with its
// station and dev id; a restart shows the cached reports first, and the
// history decodes to the values the unit served.
TEST_P(SmallGatewayTest, HistoryRowsAndTheReloadAfterARestart) {
    StartLine("2,7");
    const ProcessResult first = Host({"--unit", "2,7", "--dev-id", "40,41", "--rounds", "3",
                                      "--interval", "0", "--format", "json", "--history", history});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records"), "6");
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records WHERE length(record) = 44"), "6");
    EXPECT_EQ(Query(history, "SELECT DISTINCT dev_id, station, type_id FROM records ORDER BY dev_id"),
              (Rows{{"40", "2", Scalar(history, "SELECT type_id FROM records LIMIT 1")},
                    {"41", "7", Scalar(history, "SELECT type_id FROM records LIMIT 1")}}));
    EXPECT_EQ(Scalar(history, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Scalar(history, "PRAGMA user_version"), "4");

    const ProcessResult again = Host({"--unit", "2,7", "--dev-id", "40,41", "--rounds", "1",
                                      "--format", "jsonl", "--history", history});
    ASSERT_EQ(again.exit_status, 0) << again.err;
    const auto lines = Lines(again.out);
    ASSERT_EQ(lines.size(), 4u) << again.out;
    for (int i = 0; i < 2; ++i) {
        const Json::Value cached = Parse(lines[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(cached["cached"].asBool()) << lines[static_cast<std::size_t>(i)];
        EXPECT_TRUE(cached["ok"].asBool());
        // The last stored round's values, before any new round. (The driver
        // stamps a reloaded record with the time it was reloaded.)
        Json::Value reloaded = cached["report"], stored = Parse(Lines(first.out)[4 + static_cast<std::size_t>(i)]);
        reloaded.removeMember("更新时间");
        stored.removeMember("更新时间");
        EXPECT_EQ(reloaded, stored);
    }
    EXPECT_FALSE(Parse(lines[2]).isMember("cached"));
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records"), "8") << "a reload adds no row";

    const ProcessResult table = Host({"--unit", "2", "--dev-id", "40", "--format", "table", "--history", history});
    EXPECT_THAT(table.out, HasSubstr("== unit 2 (dev id 40) cached report of "));

    const ProcessResult csv = RunProcess(HostCommand({"history", "--history", history, "--dev-id", "41"}));
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    const auto rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 1u + 4u) << csv.out;  // the header, then 3 + 1 rounds of dev id 41
    EXPECT_THAT(rows[0], StartsWith("\xEF\xBB\xBFtime,dev_id,station,室内温度 raw,室内温度,"));
    EXPECT_THAT(rows[1], HasSubstr(",41,7,235,23.5,556,55.6,120,12.0,180,18.0,4321,43.21,260,26.0,500,50.0,1,开机,"));
}

// One writer per history: a second is refused at start, in one line, while
// the first polls on and a reader still gets the rows.
TEST_P(SmallGatewayTest, ASecondWriterIsRefusedAndReadersAreNot) {
    StartLine("1");
    // Its reports go to a file: a pipe no one reads would end it.
    std::vector<std::string> argv = HostArgs({"--rounds", "0", "--interval", "0.2", "--commit-interval", "0",
                                              "--format", "jsonl", "--history", history});
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
    BackgroundProcess first(argv);
    ASSERT_EQ(first.first_line(), "started") << first.Errors();
    // Writing, once its first round is stored.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!HoldsRecords(history) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ProcessResult second = Host({"--rounds", "1", "--format", "jsonl", "--history", history});
    EXPECT_EQ(second.exit_status, 2) << second.err << "\nthe first writer said: " << first.Errors()
                                     << "\nlocks: " << FileBytes("/proc/locks");
    EXPECT_THAT(second.err, HasSubstr("is being written by another orvo-host; a history takes one writer"));
    EXPECT_EQ(Lines(second.err).size(), 1u) << second.err;
    EXPECT_EQ(second.out, "");
    const ProcessResult reader = RunProcess(HostCommand({"history", "--history", history, "--format", "jsonl"}));
    EXPECT_EQ(reader.exit_status, 0) << reader.err;
    EXPECT_GE(Lines(reader.out).size(), 1u);
    EXPECT_EQ(first.Interrupt(), 0) << first.Errors();
}

// Stopped with --unit 1,5 and started with --unit 1,3,5: the dev id that
// was station 5's is now station 3's, and its cached record is not taken.
TEST_P(SmallGatewayTest, ACachedRecordOfAnotherStationIsNotHandedBack) {
    StartLine("1,3,5");
    ASSERT_EQ(Host({"--unit", "1,5", "--format", "jsonl", "--history", history}).exit_status, 0);
    const ProcessResult again = Host({"--unit", "1,3,5", "--format", "jsonl", "--history", history});
    ASSERT_EQ(again.exit_status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("unit 3 (dev id 2): the cached record of "));
    EXPECT_THAT(again.err, HasSubstr("is of station 5, type 5156, not station 3, type 5156; polling without it"));
    int cached = 0;
    for (const std::string& line : Lines(again.out)) {
        const Json::Value row = Parse(line);
        if (row["cached"].asBool()) {
            ++cached;
            EXPECT_EQ(row["unit"].asInt(), 1) << line;
        }
    }
    EXPECT_EQ(cached, 1) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Lines, SmallGatewayTest, ::testing::Values(Line::Pty, Line::Tcp),
                         [](const auto& info) { return info.param == Line::Tcp ? "Tcp" : "Pty"; });

class HistoryFileTest : public SmallGatewayTest {};

// A kill -9 in the middle of polling loses at most what was kept since
// the last commit: the database is sound, every row whole, the stored
// rounds are the first ones printed, the lost ones span at most the
// commit interval, and the next start reloads.
TEST_P(HistoryFileTest, AKillMidRunLosesAtMostTheLastCommitInterval) {
    StartLine("1,2,3");
    const std::string printed = history + ".jsonl";
    std::vector<std::string> argv = HostArgs({"--unit", "1,2,3", "--rounds", "0", "--interval", "0",
                                              "--commit-interval", "1", "--format", "jsonl", "--history", history});
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >" + printed});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started") << host.Errors();
    // Killed between commits, once the first is written.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!HoldsRecords(history) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    host.Interrupt(9);
    EXPECT_EQ(Scalar(history, "PRAGMA integrity_check"), "ok");
    const int rows = std::stoi(Scalar(history, "SELECT count(*) FROM records"));
    EXPECT_GE(rows, 3);
    EXPECT_EQ(rows % 3, 0) << "whole rounds only";
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records WHERE length(record) <> 44"), "0");

    std::vector<std::string> times;  // of the completed unit rounds printed, in order
    std::ifstream file(printed);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const std::string& line : Lines(text)) {
        Json::Value row;
        if (Json::Reader().parse(line, row) && row["ok"].asBool()) times.push_back(row["time"].asString());
    }
    ASSERT_GE(times.size(), static_cast<std::size_t>(rows)) << "every stored round was printed";
    auto epoch = [&](const std::string& iso) { return std::stoll(Scalar(history, "SELECT strftime('%s', '" + iso + "')")); };
    const long long last_stored = std::stoll(Scalar(history, "SELECT max(epoch) FROM records"));
    EXPECT_LE(std::llabs(epoch(times[static_cast<std::size_t>(rows) - 1]) - last_stored), 1)
        << "the stored rounds are the first printed";
    EXPECT_LE(epoch(times.back()) - epoch(times[static_cast<std::size_t>(rows) - 1]), 2)
        << "the rounds lost span one commit interval at most";

    const ProcessResult again = Host({"--unit", "1,2,3", "--rounds", "1", "--format", "jsonl", "--history", history});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(Lines(again.out).size(), 6u);
    EXPECT_TRUE(Parse(Lines(again.out)[0])["cached"].asBool());
    unlink(printed.c_str());
}

// What the process maps; under qemu-user, only the guest's (below 4 GB):
// qemu's own libraries are mapped in the same process above it.
std::string OwnMaps(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    if (all.find("/qemu-") == std::string::npos) return all;
    std::string guest;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        if (std::strtoull(line.c_str(), nullptr, 16) < (1ULL << 32)) guest += line + "\n";
    return guest;
}

// A gateway that neither publishes nor serves a page maps neither the
// MQTT library, nor the status server, nor the TLS they bring; one that
// serves the page maps its module and still no TLS.
TEST_P(HistoryFileTest, WhatARunMapsIsWhatItUses) {
    struct Row {
        std::vector<std::string> more;
        std::vector<const char*> mapped, not_mapped;
    };
    const std::string port = std::to_string(FreeLoopbackPort());
    const Row rows[] = {
        {{}, {}, {"libmosquitto", "libcrypto", "libssl", "gnutls", "orvo-http"}},
        {{"--http", port}, {"orvo-http"}, {"libmosquitto", "libcrypto", "libssl", "gnutls"}},
    };
    StartLine("1");
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--rounds", "0", "--interval", "0.1", "--format", "jsonl", "--history", history};
        args.insert(args.end(), row.more.begin(), row.more.end());
        BackgroundProcess host(HostArgs(args), true);
        ASSERT_THAT(host.first_line(), HasSubstr("\"ok\":true")) << host.Errors();
        // The history's cached record may be printed before the status
        // server has started: its module is waited for.
        std::string mapped = OwnMaps(host.pid());
        for (int i = 0; i < 100 && !std::all_of(row.mapped.begin(), row.mapped.end(), [&](const char* library) {
                            return mapped.find(library) != std::string::npos;
                        });
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            mapped = OwnMaps(host.pid());
        }
        ASSERT_FALSE(mapped.empty()) << "the host's own maps";
        for (const char* library : row.mapped) EXPECT_THAT(mapped, HasSubstr(library)) << library;
        for (const char* library : row.not_mapped) EXPECT_THAT(mapped, Not(HasSubstr(library))) << library;
        EXPECT_EQ(host.Interrupt(SIGTERM), 0) << host.Errors();
    }
}

// A stop writes what the commit interval kept: every round printed is
// stored, and each device's cache entry is its newest record. A terminal
// that goes away (SIGHUP) stops it the same way.
TEST_P(HistoryFileTest, AStopWritesTheRoundsKeptForTheNextCommit) {
    StartLine("1,2");
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        for (const char* end : {"", "-wal", "-shm"}) unlink((history + end).c_str());
        std::vector<std::string> argv = HostArgs({"--unit", "1,2", "--rounds", "0", "--interval", "0.05",
                                                  "--format", "jsonl", "--history", history});
        BackgroundProcess host(argv, true);
        ASSERT_THAT(host.first_line(), HasSubstr("\"ok\":true")) << host.Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(Scalar(history, "SELECT count(*) FROM records"), "0") << "nothing written before the first commit, 10 s on";
        ASSERT_EQ(host.Interrupt(signal_number), 0) << signal_number << host.Errors();
        const std::string summary = host.Errors();
        const std::size_t at = summary.find("completed ");
        ASSERT_NE(at, std::string::npos) << summary;
        const std::string completed = summary.substr(at + 10, summary.find(' ', at + 10) - at - 10);
        EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records"), completed) << signal_number;
        EXPECT_THAT(summary, HasSubstr("; stored " + completed + " of " + completed + ";")) << signal_number;
        EXPECT_EQ(Query(history, "SELECT c.dev_id, c.epoch = (SELECT max(epoch) FROM records r WHERE r.dev_id = c.dev_id),"
                                 " c.record = (SELECT record FROM records r WHERE r.dev_id = c.dev_id ORDER BY id DESC LIMIT 1)"
                                 " FROM cache c ORDER BY c.dev_id"),
                  (Rows{{"1", "1", "1"}, {"2", "1", "1"}}))
            << signal_number;
    }
}

// The history deleted under the running host (rm of the file and its WAL):
// said at the next commit, and a new file made at the path takes the
// rounds from then on, so that they are not reported stored into nothing.
TEST_P(HistoryFileTest, AHistoryDeletedUnderTheHostIsMadeAnew) {
    StartLine("1");
    BackgroundProcess host(HostArgs({"--rounds", "0", "--interval", "0.1", "--commit-interval", "0.2", "--format",
                                     "jsonl", "--history", history}),
                           true);
    ASSERT_THAT(host.first_line(), HasSubstr("\"ok\":true")) << host.Errors();
    for (int i = 0; i < 100 && Scalar(history, "SELECT count(*) FROM records") == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const char* end : {"", "-wal", "-shm"}) unlink((history + end).c_str());
    for (int i = 0; i < 200 && host.Errors().find("was deleted while") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few more rounds into the new file
    ASSERT_EQ(host.Interrupt(SIGTERM), 0) << host.Errors();
    EXPECT_THAT(host.Errors(), HasSubstr("history " + history + " was deleted while orvo-host wrote it"));
    EXPECT_NE(Scalar(history, "SELECT count(*) FROM records"), "0") << "the rounds since are in the new file";
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM cache"), "1");
}

// A file moved onto the history's path under the running host: a file
// that is not a history is never written (the old file's log is not
// replayed into it), and a backup of this history is taken up, its rows
// kept. The rounds go on either way.
TEST_P(HistoryFileTest, AFileMovedOntoTheHistoryIsLeftOrTakenUp) {
    struct Row {
        const char* what;
        const char* make;  // sh, with $0 the new file and $1 the history
        const char* said;
        const char* check;  // a query of the path's file afterwards, and its answer
        const char* answer;
    };
    const Row rows[] = {
        {"another program's database of 3,000 rows",
         "sqlite3 \"$0\" 'CREATE TABLE t(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
         "3000) INSERT INTO t SELECT i FROM n;'",
         "was replaced by a file that is not a history", "SELECT count(*) FROM t", "3000"},
        {"a backup of this history", "sqlite3 \"$1\" \".backup '$0'\"",
         "was replaced by another history", "PRAGMA integrity_check", "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* end : {"", "-wal", "-shm"}) unlink((history + end).c_str());
        StartLine("1");
        BackgroundProcess host(HostArgs({"--rounds", "0", "--interval", "0.1", "--commit-interval", "0.2",
                                         "--format", "jsonl", "--history", history}),
                               true);
        ASSERT_THAT(host.first_line(), HasSubstr("\"ok\":true")) << host.Errors();
        for (int i = 0; i < 100 && Scalar(history, "SELECT count(*) FROM records") == "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A reader of the old file keeps its log and index open: closing
        // the writer then leaves them at the path.
        BackgroundProcess reader({"python3", "-c",
                                  "import sqlite3, sys, time\n"
                                  "c = sqlite3.connect(sys.argv[1])\n"
                                  "c.execute('SELECT count(*) FROM records').fetchall()\n"
                                  "print('ready', flush=True)\n"
                                  "time.sleep(60)\n",
                                  history});
        ASSERT_EQ(reader.first_line(), "ready") << reader.Errors();
        const std::string newcomer = history + ".new";
        ASSERT_EQ(RunProcess({"sh", "-c", row.make, newcomer, history}).exit_status, 0);
        const std::string backup_rows = Scalar(newcomer, "SELECT count(*) FROM sqlite_master") == "0"
                                            ? ""
                                            : RunProcess({"sqlite3", newcomer, "SELECT count(*) FROM records"}).out;
        ASSERT_EQ(rename(newcomer.c_str(), history.c_str()), 0);
        for (int i = 0; i < 200 && host.Errors().find(row.said) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // rounds go on, and commits
        EXPECT_THAT(host.Errors(), HasSubstr(row.said));
        ASSERT_EQ(host.Interrupt(SIGTERM), 0) << host.Errors();
        EXPECT_EQ(Scalar(history, row.check), row.answer);
        if (std::string(row.what) == "a backup of this history") {
            EXPECT_GT(std::stoll(Scalar(history, "SELECT count(*) FROM records")), std::stoll(backup_rows))
                << "its rows, and the rounds since";
        } else {
            EXPECT_EQ(Scalar(history, "SELECT count(*) FROM sqlite_master WHERE name = 'records'"), "0")
                << "nothing of the history was written into it";
        }
    }
}

// A cached record of the wrong length is refused by the driver; the host
// says so and polls on.
TEST_P(HistoryFileTest, AWrongLengthCacheEntryIsRefusedAndPollingGoesOn) {
    StartLine("1");
    ASSERT_EQ(Host({"--history", history, "--format", "json"}).exit_status, 0);
    const ProcessResult shrink = RunProcess({"sqlite3", history, "UPDATE cache SET record = x'0102'"});
    ASSERT_EQ(shrink.exit_status, 0) << shrink.err;
    const ProcessResult run = Host({"--history", history, "--format", "jsonl"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("unit 1 (dev id 1): the driver refused the cached record of "));
    EXPECT_THAT(run.err, HasSubstr("(2 bytes); polling without it"));
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_FALSE(Parse(Lines(run.out)[0]).isMember("cached"));
}

// Looking back: the window by time, JSON lines of raw and shown values, and
// a chart of the temperatures for a person.
TEST_P(HistoryFileTest, LookingBackByTimeAsJsonAndAsAChart) {
    StartLine("1");
    ASSERT_EQ(Host({"--history", history, "--rounds", "2", "--interval", "0", "--format", "json"}).exit_status, 0);
    auto look = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"history", "--history", history});
        return RunProcess(HostCommand(args));
    };
    const ProcessResult all = look({"--format", "jsonl", "--since", "2000-01-01T00:00:00Z"});
    ASSERT_EQ(all.exit_status, 0) << all.err;
    ASSERT_EQ(Lines(all.out).size(), 2u);
    const Json::Value row = Parse(Lines(all.out)[0]);
    EXPECT_EQ(row["dev_id"].asUInt(), 1u);
    EXPECT_EQ(row["values"]["室内温度"]["raw"].asString(), "235");
    EXPECT_EQ(row["values"]["室内温度"]["shown"].asString(), "23.5");
    EXPECT_EQ(row["values"]["机组状态"]["shown"].asString(), "开机");
    // A window whose ends are one instant holds the records of that second.
    const std::string instant = row["time"].asString();
    const ProcessResult at = look({"--format", "jsonl", "--since", instant, "--until", instant});
    EXPECT_EQ(at.exit_status, 0) << at.err;
    ASSERT_GE(Lines(at.out).size(), 1u) << "--since equal to --until is one instant, not a refusal";
    for (const std::string& line : Lines(at.out)) EXPECT_EQ(Parse(line)["time"].asString(), instant);
    EXPECT_EQ(look({"--format", "jsonl", "--until", "2000-01-01"}).out, "");
    EXPECT_EQ(look({"--format", "jsonl", "--since", "2999-01-01T00:00:00+08:00"}).out, "");
    EXPECT_EQ(look({"--format", "jsonl", "--dev-id", "2"}).out, "");

    const ProcessResult chart = look({"--format", "svg"});
    ASSERT_EQ(chart.exit_status, 0) << chart.err;
    EXPECT_THAT(chart.out, StartsWith("<?xml"));
    EXPECT_THAT(chart.out, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    for (const char* series : {"室内温度", "新风温度", "混风温度", "温度设定"}) EXPECT_THAT(chart.out, HasSubstr(series));
    EXPECT_EQ(std::count(chart.out.begin(), chart.out.end(), '\n') > 5, true);
    const ProcessResult empty_chart = look({"--format", "svg", "--dev-id", "2"});
    EXPECT_EQ(empty_chart.exit_status, 1) << "no records, no chart";
    EXPECT_EQ(empty_chart.out, "");
    EXPECT_EQ(empty_chart.err, "orvo-host: no records in the selection (--dev-id, --since, --until): no chart\n");

    const ProcessResult bad = look({"--since", "yesterday"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_THAT(bad.err, HasSubstr("--since and --until take ISO 8601 times"));
    const ProcessResult reversed = look({"--since", "2026-07-02", "--until", "2026-07-01"});
    EXPECT_EQ(reversed.exit_status, 2);
    EXPECT_THAT(reversed.err, HasSubstr("--since 2026-07-02 is after --until 2026-07-01"));
}

// A history that stops taking rows (here the file-size limit, as a full
// disk would): polling goes on, each line says whether its round was
// stored, the cause is named, and the run exits 1.
TEST_P(HistoryFileTest, ARoundThatIsNotStoredIsSaidSo) {
    StartLine("1");
    ASSERT_EQ(Host({"--history", history, "--format", "json"}).exit_status, 0);
    std::vector<std::string> argv = HostArgs({"--history", history, "--rounds", "30", "--interval", "0",
                                              "--commit-interval", "0", "--format", "jsonl"});
    // 33 KB for the host's files (its history's shared memory takes 32 KB),
    // none for the reader of its lines.
    argv.insert(argv.begin(),
                {"bash", "-c", "set -o pipefail; { ulimit -S -f 33; exec \"$0\" \"$@\"; } | cat"});
    const ProcessResult run = RunProcess(argv, 60);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    int stored = 0, lost = 0;
    for (const std::string& line : Lines(run.out)) {
        const Json::Value row = Parse(line);
        if (row["cached"].asBool()) continue;  // the reload of the first run's record
        EXPECT_TRUE(row["ok"].asBool()) << "polling goes on: " << line;
        ASSERT_TRUE(row.isMember("stored")) << line;
        (row["stored"].asBool() ? stored : lost) += 1;
    }
    EXPECT_EQ(stored + lost, 30);
    EXPECT_GT(lost, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("orvo-host: history " + history + ": "));
    EXPECT_THAT(run.err, HasSubstr("(File too large: the file-size limit is 33792 bytes)")) << "the system's cause";
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records"), std::to_string(1 + stored));
}

// Commits that fail for a while and then succeed again (the file-size
// limit, lifted from outside as a full disk is emptied): each round's line
// says what the commit that carried it did, or "kept" while it waits for
// the next; the lost rounds are named, and exactly the others are stored.
TEST_P(HistoryFileTest, EachRoundIsReportedByTheCommitThatCarriedIt) {
    StartLine("1");
    ASSERT_EQ(Host({"--history", history, "--format", "json"}).exit_status, 0);
    const std::string lines = history + ".jsonl";
    std::vector<std::string> argv = HostArgs({"--history", history, "--rounds", "0", "--interval", "0.05",
                                              "--commit-interval", "0.2", "--format", "jsonl"});
    // The limit on the host alone: its lines go on to the file.
    const std::string pid_file = history + ".pid";
    argv.insert(argv.begin(), {"bash", "-c", "set -o pipefail; echo started; { ulimit -S -f 33; echo $BASHPID >" + pid_file +
                                                 "; exec \"$0\" \"$@\"; } | cat >" + lines});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started");
    std::string pid;
    for (int i = 0; i < 100 && pid.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(pid_file) >> pid;
    }
    ASSERT_FALSE(pid.empty());
    struct Stop {
        pid_t pid;
        ~Stop() { kill(pid, SIGKILL); }  // whatever failed above
    } stop{std::stoi(pid)};
    const auto said = [&](const char* what) { return host.Errors().find(what) != std::string::npos; };
    for (int i = 0; i < 300 && !said("are not stored"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(said("are not stored")) << host.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(RunProcess({"prlimit", "--pid", pid, "--fsize=unlimited"}).exit_status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(stop.pid, SIGTERM);
    ASSERT_EQ(host.Interrupt(0), 0) << host.Errors();
    EXPECT_THAT(host.Errors(), HasSubstr("(File too large: the file-size limit is 33792 bytes)"));
    // The rounds each failed commit lost, as it named them.
    std::set<int> lost;
    for (const std::string& line : Lines(host.Errors())) {
        const std::size_t at = line.find("unit rounds (round");
        if (at == std::string::npos) continue;
        int first = 0, last = 0;
        const char* text = line.c_str() + at;
        if (std::sscanf(text, "unit rounds (rounds %d to %d)", &first, &last) != 2 &&
            std::sscanf(text, "unit rounds (round %d)", &first) == 1)
            last = first;
        ASSERT_GT(first, 0) << line;
        for (int r = first; r <= last; ++r) lost.insert(r);
    }
    std::ifstream in(lines);
    int rounds = 0, kept = 0, said_lost = 0;
    for (std::string line; std::getline(in, line);) {
        const Json::Value row = Parse(line);
        if (row["cached"].asBool()) continue;
        ++rounds;
        const int round = row["round"].asInt();
        const Json::Value& stored = row["stored"];
        if (stored.isString()) {
            EXPECT_EQ(stored.asString(), "kept") << line;
            ++kept;
        } else {
            ASSERT_TRUE(stored.isBool()) << line;
            EXPECT_EQ(stored.asBool(), lost.count(round) == 0) << "round " << round << " said " << line;
            said_lost += stored.asBool() ? 0 : 1;
        }
    }
    EXPECT_GT(kept, 0) << "rounds between commits wait for the next";
    EXPECT_GT(said_lost, 0);
    EXPECT_EQ(Scalar(history, "SELECT count(*) FROM records"), std::to_string(1 + rounds - static_cast<int>(lost.size())))
        << "the rounds not named lost are stored, and only they";
}

// SIGTERM mid-round: the units already asked keep their records, whole;
// the summary counts what was stored.
TEST_P(HistoryFileTest, AStopMidRoundKeepsTheUnitsAlreadyAsked) {
    unit = std::make_unique<BackgroundProcess>(
        SimCommand({"--pty", "--steady", "--unit", "1,2", "--turnaround-ms", "50", "--verbose"}));
    ASSERT_THAT(unit->first_line(), HasSubstr("/dev/")) << unit->Errors();
    line = {"--rtu", unit->first_line()};
    const std::size_t before = unit->Errors().size();
    // Its reports go to a file, so that nothing stops it but the signal.
    std::vector<std::string> argv = HostArgs({"--unit", "1,2", "--rounds", "0", "--history", history, "--format", "jsonl"});
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started") << host.Errors();
    // Stopped once station 2 is being asked, station 1's round done.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (unit->Errors().find("request 02 03", before) == std::string::npos && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string seen = unit->Errors().substr(before);
    ASSERT_EQ(host.Interrupt(SIGTERM), 0) << host.Errors();
    EXPECT_EQ(Query(history, "SELECT station, count(*) FROM records WHERE length(record) = 44 GROUP BY station"),
              (Rows{{"1", "1"}}))
        << "station 1's record of the stopped round; the unit saw:\n" << seen;
    EXPECT_THAT(host.Errors(), HasSubstr("rounds started 1, completed 1 of 1 unit rounds; stored 1 of 1;"));
}

// An export cut short by Ctrl-C or SIGTERM is not a whole one: 130 or 143;
// one whose reader goes away stops at once.
TEST(HistoryExportStopTest, AnInterruptedExportSaysSoInItsExitStatus) {
    const std::string path = testing::TempDir() + "orvo-long-" + std::to_string(getpid()) + ".db";
    BackgroundProcess sim(SimCommand({"--pty", "--steady"}));
    ASSERT_THAT(sim.first_line(), HasSubstr("/dev/")) << sim.Errors();
    ASSERT_EQ(RunProcess(HostCommand({"--rtu", sim.first_line(), "--history", path, "--format", "json"})).exit_status, 0);
    ASSERT_EQ(RunProcess({"sqlite3", path,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                          "INSERT INTO records (dev_id, type_id, station, epoch, id, utc_offset, record) "
                          "SELECT dev_id, type_id, station, epoch + i, id + i, utc_offset, record FROM records, n WHERE id = 1;"},
                         60)
                  .exit_status,
              0);
    // Its reader goes away after the first line: the export ends there, in
    // a little CPU (two seconds of it are far too few for every row).
    {
        std::vector<std::string> argv = HostCommand({"history", "--history", path});
        argv.insert(argv.begin(), {"sh", "-c", "ulimit -t 2; exec \"$0\" \"$@\""});
        BackgroundProcess look(argv);
        ASSERT_THAT(look.first_line(), HasSubstr("time,dev_id,station")) << look.Errors();
        EXPECT_EQ(look.Interrupt(0), 0) << "it ends by itself, its reader gone: " << look.Errors();
    }
    for (const int signal_number : {SIGINT, SIGTERM}) {
        // Its reader takes nothing after the first line but keeps the pipe
        // open, so the export waits on its output until the signal ends it.
        BackgroundProcess look(HostCommand({"history", "--history", path}), true);
        ASSERT_THAT(look.first_line(), HasSubstr("time,dev_id,station")) << look.Errors();
        // Its status is what is judged here, not how soon a loaded machine
        // lets it end.
        EXPECT_EQ(look.Interrupt(signal_number, 60), 128 + signal_number) << look.Errors();
    }
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

// A cached row's time goes into a JSON line quoted as JSON, whatever the
// file holds.
TEST_P(HistoryFileTest, ACachedTimeIsQuotedAsJson) {
    StartLine("1");
    ASSERT_EQ(Host({"--history", history, "--format", "json"}).exit_status, 0);
    ASSERT_EQ(RunProcess({"sqlite3", history, "UPDATE cache SET time = 'a \"quoted\" \\ time'"}).exit_status, 0);
    const ProcessResult run = Host({"--history", history, "--format", "jsonl"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_GE(Lines(run.out).size(), 1u);
    EXPECT_EQ(Parse(Lines(run.out)[0])["time"].asString(), "a \"quoted\" \\ time");
}

INSTANTIATE_TEST_SUITE_P(Lines, HistoryFileTest, ::testing::Values(Line::Pty),
                         [](const auto&) { return "Pty"; });

// Rounds back to back with many units fill the commit interval's batch
// long before an hour: once 1,024 records wait they are written, while
// the host still polls.
TEST(HistoryBatchTest, AFullBatchIsCommittedBeforeTheIntervalEnds) {
    const std::string history = testing::TempDir() + "orvo-batch-" + std::to_string(getpid()) + ".db";
    std::string units;
    for (int i = 1; i <= 16; ++i) units += (i > 1 ? "," : "") + std::to_string(i);
    std::unique_ptr<BackgroundProcess> sim;
    const std::vector<std::string> line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", units}, sim);
    ASSERT_FALSE(line.empty());
    std::vector<std::string> argv = line;
    argv.insert(argv.end(), {"--unit", units, "--history", history, "--rounds", "0", "--interval", "0",
                             "--commit-interval", "3600", "--format", "jsonl"});
    argv = HostCommand(argv);
    const std::string lines = history + ".jsonl";
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >" + lines});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started");
    // The file and its schema are there once the first round is reported.
    for (int i = 0; i < 600 && std::ifstream(lines).peek() == std::ifstream::traits_type::eof(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long long stored = 0;
    for (int i = 0; i < 600 && stored < 1024; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stored = std::atoll(Scalar(history, "SELECT count(*) FROM records").c_str());
    }
    EXPECT_GE(stored, 1024) << "1,024 waiting records go before the hour is out\n" << host.Errors();
    EXPECT_EQ(host.Interrupt(SIGTERM), 0) << host.Errors();
    for (const char* end : {"", "-wal", "-shm", ".jsonl"}) unlink((history + end).c_str());
}

// Files that are not this host's history are refused, named, and left as
// they are; nothing is polled.
TEST(HistoryRefusalTest, ForeignFilesAreRefusedAndLeftUnchanged) {
    const std::string dir = testing::TempDir() + "orvo-foreign-" + std::to_string(getpid());
    ASSERT_EQ(RunProcess({"mkdir", "-p", dir}).exit_status, 0);
    const std::string text = dir + "/notes.db", other = dir + "/other.db", broken = dir + "/broken.db",
                      columns = dir + "/columns.db";
    // Our tables' names and version, but not their columns.
    ASSERT_EQ(RunProcess({"sqlite3", columns,
                          "CREATE TABLE records (id, x); CREATE TABLE cache (dev_id, y); PRAGMA user_version = 1;"})
                  .exit_status,
              0);
    { std::ofstream(text) << "not a database at all, but a technician's notes\n"; }
    ASSERT_EQ(RunProcess({"sqlite3", other, "CREATE TABLE readings (t, v); INSERT INTO readings VALUES (1, 2);"}).exit_status, 0);
    {
        std::string header = "SQLite format 3";
        header.push_back('\0');
        header += std::string(4096, '\x5A');
        std::ofstream(broken, std::ios::binary) << header;
    }
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {text, "not a history database"},
        {other, "an unknown schema (user_version 0); the file is left as it is"},
        {broken, "history " + broken},
        {dir, "is not a regular file"},
        {dir + "/missing/h.db", "history " + dir + "/missing/h.db"},
        {columns, "an unknown schema (user_version 1); the file is left as it is"},
        {":memory:", "history takes a file name, not ':memory:'"},
        {"file:" + dir + "/uri.db?mode=memory", "history takes a file name, not 'file:"},
    };
    for (const auto& c : cases) {
        const std::string before = FileBytes(c.path);
        const ProcessResult run = RunProcess(HostCommand({"--rtu", "/dev/null", "--history", c.path}), 10);
        EXPECT_EQ(run.exit_status, 2) << c.path << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message)) << c.path;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(FileBytes(c.path), before) << c.path << " was changed";
        EXPECT_NE(access((c.path + "-wal").c_str(), F_OK), 0) << "no journal left beside " << c.path;
        const ProcessResult look = RunProcess(HostCommand({"history", "--history", c.path}), 10);
        EXPECT_EQ(look.exit_status, 2) << c.path;
    }
    RunProcess({"rm", "-rf", dir});
}

// A history with a damaged page: the writer asked to check it names the
// damage at open (a plain start does not read the whole file), and the
// export gives every row it can read, names the damage and exits 1; the
// chart is whole XML all the same.
TEST(HistoryRefusalTest, ADamagedHistoryIsExportedAsFarAsItReadsAndNamed) {
    const std::string path = testing::TempDir() + "orvo-damaged-" + std::to_string(getpid()) + ".db";
    BackgroundProcess unit(SimCommand({"--pty", "--steady"}));
    ASSERT_THAT(unit.first_line(), HasSubstr("/dev/")) << unit.Errors();
    ASSERT_EQ(RunProcess(HostCommand({"--rtu", unit.first_line(), "--history", path, "--format", "json"})).exit_status, 0);
    // Two thousand more rows, then the pages on disk, and one of them broken.
    ASSERT_EQ(RunProcess({"sqlite3", path,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "INSERT INTO records (dev_id, type_id, station, epoch, id, utc_offset, record) "
                          "SELECT dev_id, type_id, station, epoch + i, id + i, utc_offset, record FROM records, n WHERE id = 1;"
                          "PRAGMA wal_checkpoint(TRUNCATE);"})
                  .exit_status,
              0);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096 * 30);
        file << std::string(4096, '\x5A');
    }
    const ProcessResult csv = RunProcess(HostCommand({"history", "--history", path}), 30);
    EXPECT_EQ(csv.exit_status, 1) << csv.err;
    EXPECT_THAT(csv.err, HasSubstr("malformed"));
    EXPECT_THAT(csv.out, StartsWith("\xEF\xBB\xBFtime,dev_id,station,")) << "the header and what could be read";
    const ProcessResult svg = RunProcess(HostCommand({"history", "--history", path, "--format", "svg"}), 30);
    EXPECT_EQ(svg.exit_status, 1) << svg.err;
    EXPECT_THAT(svg.out, StartsWith("<?xml"));
    EXPECT_THAT(svg.out, ::testing::EndsWith("</svg>\n"));
    const ProcessResult plain = RunProcess(HostCommand({"--rtu", unit.first_line(), "--history", path, "--format", "json"}), 30);
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_THAT(plain.err, Not(HasSubstr("is damaged")));
    const ProcessResult checked =
        RunProcess(HostCommand({"--rtu", unit.first_line(), "--history", path, "--format", "json", "--check-history"}), 30);
    EXPECT_THAT(checked.err, HasSubstr("history " + path + " is damaged ("));
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

// A start after a kill says that the history's last writer did not close
// it, and names the check; a start after a clean stop says nothing of it.
TEST(HistoryRefusalTest, AStartAfterAKillSaysSoAndNamesTheCheck) {
    const std::string path = testing::TempDir() + "orvo-killed-" + std::to_string(getpid()) + ".db";
    const std::string left_open = "history " + path + " was not closed by its last writer";
    {
        BackgroundProcess host(HostCommand({"--simulate", "--history", path, "--rounds", "0", "--interval", "0.2",
                                            "--commit-interval", "0", "--format", "jsonl"}));
        ASSERT_THAT(host.first_line(), HasSubstr("\"ok\":true")) << host.Errors();
        host.Interrupt(9);
    }
    const ProcessResult after_kill = RunProcess(HostCommand({"--simulate", "--history", path, "--format", "none"}), 30);
    EXPECT_EQ(after_kill.exit_status, 0) << after_kill.err;
    EXPECT_THAT(after_kill.err, HasSubstr(left_open));
    EXPECT_THAT(after_kill.err, HasSubstr("--check-history"));
    const ProcessResult after_stop = RunProcess(HostCommand({"--simulate", "--history", path, "--format", "none"}), 30);
    EXPECT_EQ(after_stop.exit_status, 0) << after_stop.err;
    EXPECT_THAT(after_stop.err, Not(HasSubstr(left_open)));
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

// A user who may read the history but not write beside it (the WAL's
// shared-memory file cannot be made) still gets the rows.
TEST(HistoryRefusalTest, AReaderWithoutWriteAccessGetsTheRows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
    const std::string dir = testing::TempDir() + "orvo-readonly-" + std::to_string(getpid());
    ASSERT_EQ(RunProcess({"mkdir", "-m", "755", "-p", dir}).exit_status, 0);
    const std::string path = dir + "/h.db";
    ASSERT_EQ(RunProcess(HostCommand({"--simulate", "--history", path, "--format", "json"})).exit_status, 0);
    const ProcessResult look =
        RunProcess(AsNobody(HostCommand({"history", "--history", path, "--format", "jsonl"}), dir + "/tools"), 30);
    EXPECT_EQ(look.exit_status, 0) << look.err;
    ASSERT_EQ(Lines(look.out).size(), 1u) << look.out;
    EXPECT_EQ(Parse(Lines(look.out)[0])["dev_id"].asUInt(), 1u);
    RunProcess({"rm", "-rf", dir});
}

// The stored bytes are the gateway's record on either build: a history
// written by the armhf host (under the emulator, in the armhf suite's mixed
// run) is reloaded by the native one, and the reverse. Within one build
// both hosts are the same.
TEST(CrossBuildHistoryTest, EachBuildReloadsTheOthersHistory) {
    const std::vector<std::string> native = OtherHostCommand({});
    const std::vector<std::string> target = HostCommand({});
    BackgroundProcess unit(SimCommand({"--pty", "--steady"}));
    ASSERT_THAT(unit.first_line(), HasSubstr("/dev/")) << unit.Errors();
    const std::string dir = testing::TempDir() + "orvo-cross-" + std::to_string(getpid());
    ASSERT_EQ(RunProcess({"mkdir", "-p", dir}).exit_status, 0);
    auto run = [&](std::vector<std::string> host, const std::string& history, const char* rounds) {
        for (const std::string& arg : {std::string("--rtu"), unit.first_line(), std::string("--history"),
                                       history, std::string("--rounds"), std::string(rounds),
                                       std::string("--interval"), std::string("0"), std::string("--format"),
                                       std::string("jsonl")})
            host.push_back(arg);
        return RunProcess(host);
    };
    const std::pair<std::vector<std::string>, std::vector<std::string>> ways[] = {{target, native},
                                                                                   {native, target}};
    for (std::size_t way = 0; way < 2; ++way) {
        const auto& [writer, reader] = ways[way];
        const std::string history = dir + "/h" + std::to_string(way) + ".db";
        const ProcessResult written = run(writer, history, "2");
        ASSERT_EQ(written.exit_status, 0) << written.err;
        const ProcessResult reloaded = run(reader, history, "1");
        ASSERT_EQ(reloaded.exit_status, 0) << reloaded.err;
        const auto lines = Lines(reloaded.out);
        ASSERT_EQ(lines.size(), 2u) << reloaded.out;
        Json::Value cached = Parse(lines[0]), last = Parse(Lines(written.out).back());
        EXPECT_TRUE(cached["cached"].asBool());
        cached["report"].removeMember("更新时间");
        last["report"].removeMember("更新时间");
        EXPECT_EQ(cached["report"], last["report"]);
        // Both builds stored the same bytes for the same unit, but the stamp.
        const Rows records = Query(history, "SELECT hex(substr(record, 1, 37)) FROM records");
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0], records[2]) << "the writer's and the reader's records differ";
    }
    RunProcess({"rm", "-rf", dir});
}

}  // namespace
