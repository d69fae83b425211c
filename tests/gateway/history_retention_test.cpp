// A history kept to --keep-days while the rounds go on: a file of 40 days
// is pruned to 30, its old health changes too, and a new file gives the
// pages back while an older one keeps them for reuse.
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "history_store.h"
#include "sqlite_query.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;

constexpr long long kDay = 86400;

class HistoryRetentionTest : public ::testing::Test {
protected:
    void SetUp() override { path = testing::TempDir() + "orvo-retention-" + std::to_string(getpid()) + ".db"; }
    void TearDown() override {
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    }
    // 40 days of dev id 1's records, one every 5 minutes up to `now`, and a
    // health change a day.
    void Fill(long long now) {
        std::string error;
        auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
        ASSERT_TRUE(store) << error;
        for (long long epoch = now - 40 * kDay; epoch < now; epoch += 300) {
            StoredRecord record;
            record.dev_id = 1;
            record.type_id = 5156;
            record.station = 1;
            record.epoch = epoch;
            record.time = IsoTimeWithOffset(epoch);
            record.bytes.assign(44, 0x5A);
            store->AddRecord(record);
        }
        for (long long epoch = now - 40 * kDay; epoch < now; epoch += kDay) {
            StoredEvent event;
            event.dev_id = 1;
            event.station = 1;
            event.epoch = epoch;
            event.time = IsoTimeWithOffset(epoch);
            event.state = "failing";
            event.previous = "online";
            event.failed_rounds = 1;
            event.cause = "test";
            store->AddEvent(event);
        }
        ASSERT_TRUE(store->Commit(error)) << error;
    }
    long long Number(const std::string& sql) { return std::stoll("0" + Scalar(path, sql)); }
    // Polls until the prune has said it is done (however long a loaded
    // machine takes), then stops; the rounds it completed in `rounds`.
    ProcessResult Poll(int& rounds, long long shrink_below = 0) {
        std::vector<std::string> argv = HostCommand({"--simulate", "--rounds", "0", "--interval", "0.3", "--history",
                                                     path, "--keep-days", "30", "--format", "jsonl"});
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
        BackgroundProcess host(argv);
        ProcessResult result;
        if (host.first_line() != "started") return result;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (host.Errors().find("pruned (--keep-days 30)") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The prune's deletes reach the file while the rounds go on, not
        // only when the writer closes it.
        while (shrink_below > 0 && FileBytes() >= shrink_below && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running_bytes = FileBytes();
        result.exit_status = host.Interrupt(SIGTERM);
        result.err = host.Errors();
        const std::size_t at = result.err.find("completed ");
        rounds = at == std::string::npos ? -1 : std::stoi(result.err.substr(at + 10));
        return result;
    }
    long long FileBytes() const {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    }
    std::string path;
    long long running_bytes = 0;  // the file's size just before the stop
};

TEST_F(HistoryRetentionTest, ANewFileIsPrunedToItsDaysAndShrinks) {
    const long long now = EpochNow();
    Fill(now);
    ASSERT_EQ(Number("PRAGMA auto_vacuum"), 2) << "a new file gives its pages back";
    const long long pages = Number("PRAGMA page_count");
    const long long recent = Number("SELECT count(*) FROM records WHERE epoch >= " + std::to_string(now - 29 * kDay));
    int rounds = 0;
    const long long bytes = FileBytes();
    const ProcessResult run = Poll(rounds, bytes * 9 / 10);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_LT(running_bytes, bytes * 9 / 10) << "the pages went back while orvo-host ran";
    EXPECT_THAT(run.err, HasSubstr("rows from before"));
    EXPECT_THAT(run.err, HasSubstr("pruned (--keep-days 30)"));
    // Generous at the edge: the cut-off is counted from when orvo-host ran.
    EXPECT_EQ(Number("SELECT count(*) FROM records WHERE epoch < " + std::to_string(now - 30 * kDay)), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM events WHERE epoch < " + std::to_string(now - 30 * kDay)), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM records WHERE epoch >= " + std::to_string(now - 29 * kDay)), recent + rounds)
        << "the last 29 days and the new rounds are kept";
    EXPECT_EQ(Number("SELECT count(*) FROM events WHERE epoch >= " + std::to_string(now - 29 * kDay)), 29);
    EXPECT_EQ(Number("SELECT count(*) FROM cache"), 1);
    EXPECT_LT(Number("PRAGMA page_count"), pages * 9 / 10) << "a quarter of the rows went, and their pages";
    EXPECT_EQ(Number("PRAGMA freelist_count"), 0);
}

// A file made before retention has no incremental vacuum: its pruned pages
// stay in it as free pages, for the next rows, and VACUUM shrinks it once.
TEST_F(HistoryRetentionTest, AnOlderFileKeepsItsPagesForReuse) {
    const long long now = EpochNow();
    Fill(now);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA auto_vacuum = NONE; VACUUM; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    ASSERT_EQ(Number("PRAGMA auto_vacuum"), 0);
    const long long pages = Number("PRAGMA page_count");
    int rounds = 0;
    const ProcessResult run = Poll(rounds);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(Number("SELECT count(*) FROM records WHERE epoch < " + std::to_string(now - 30 * kDay)), 0);
    EXPECT_EQ(Number("PRAGMA page_count"), pages) << "the file keeps its size";
    EXPECT_GT(Number("PRAGMA freelist_count"), 0) << "and the pruned pages for the next rows";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    EXPECT_LT(Number("PRAGMA page_count"), pages * 9 / 10) << "the service page's VACUUM shrinks it";
}

// A service that only stores: nothing on standard output, every round kept.
TEST_F(HistoryRetentionTest, FormatNonePrintsNothingAndStoresEveryRound) {
    const ProcessResult run = RunProcess(
        HostCommand({"--simulate", "--rounds", "3", "--interval", "0", "--history", path, "--format", "none"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Number("SELECT count(*) FROM records"), 3);
}

// With no --keep-days nothing is pruned, however old.
TEST_F(HistoryRetentionTest, WithoutKeepDaysEveryRowStays) {
    const long long now = EpochNow();
    Fill(now);
    const long long rows = Number("SELECT count(*) FROM records");
    const ProcessResult run =
        RunProcess(HostCommand({"--simulate", "--rounds", "2", "--interval", "0", "--history", path, "--format", "jsonl"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(Number("SELECT count(*) FROM records"), rows + 2);
}

// A wall clock far ahead of the history (set wrong, or the file written
// under a clock set wrong) must not empty it. Started 400 days after the
// history's newest record, orvo-host prunes by the history's own time and
// says so; a history whose newest rows were written under such a clock
// loses in one pass no more rows than it keeps, with a word.
TEST_F(HistoryRetentionTest, AClockFarAheadDoesNotEmptyTheHistory) {
    struct Case {
        const char* what;
        long long jumped_rows;  // written at the clock's time, beside the 40 days ending 400 days ago
        const char* said;
        long long kept_at_least;  // of the 40 days' 11,520 rows
    };
    const Case kCases[] = {
        {"the clock ahead of every row", 0, "days ahead of the history's newest record", 30 * 288 - 288},
        {"the newest rows written under it", 3, "would delete 11520 records, more than the 3 it keeps", 11520 - 3},
    };
    for (const Case& c : kCases) {
        TearDown();
        const long long now = EpochNow();
        Fill(now - 400 * kDay);
        if (c.jumped_rows > 0) {
            std::string error;
            auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
            ASSERT_TRUE(store) << error;
            for (long long i = 0; i < c.jumped_rows; ++i) {
                StoredRecord record;
                record.dev_id = 1;
                record.type_id = 5156;
                record.station = 1;
                record.epoch = now - 60 + i;
                record.bytes.assign(44, 0x5A);
                store->AddRecord(record);
            }
            ASSERT_TRUE(store->Commit(error)) << error;
        }
        int rounds = 0;
        const ProcessResult run = Poll(rounds);
        EXPECT_EQ(run.exit_status, 0) << c.what << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.said)) << c.what;
        const long long old =
            Number("SELECT count(*) FROM records WHERE epoch < " + std::to_string(now - 300 * kDay));
        EXPECT_GE(old, c.kept_at_least) << c.what << ": the rows of the history's own last days stay";
        if (c.jumped_rows == 0) {
            EXPECT_EQ(Number("SELECT count(*) FROM records WHERE epoch < " + std::to_string(now - 431 * kDay)), 0)
                << c.what << ": the history is still kept to its 30 days, by its own time";
        }
    }
}

}  // namespace
