// The history's write-ahead log reaches the file: the checkpointer's own
// connection copies it back while the writer goes on, the log stays within
// its limit on disk, a window being read never holds it, and a reader that
// does hold a snapshot stops the copy only until it ends, which is said.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history_store.h"
#include "orvo_freshair_data.h"

namespace {

using ::testing::HasSubstr;

long long FileBytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

class WalCheckpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = testing::TempDir() + "orvo-wal-" + std::to_string(getpid()) + ".db";
        Remove();
        std::string error;
        store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
        ASSERT_NE(store, nullptr) << error;
    }
    void TearDown() override {
        store.reset();
        Remove();
    }
    void Remove() const {
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    }
    // `commits` commits of `per_commit` records each, two devices, one
    // second apart, as a gateway's rounds write them.
    void Write(int commits, int per_commit) {
        OrvoFreshAir_Data_t data{};
        StoredRecord record;
        record.type_id = kOrvoFreshAirRecordId;
        record.station = 1;
        for (int c = 0; c < commits; ++c) {
            for (int i = 0; i < per_commit; ++i) {
                record.dev_id = 1 + static_cast<unsigned>(i % 2);
                record.epoch = 1'700'000'000 + next_++;
                data.dev_id = record.dev_id;
                data.indoor_temp = static_cast<std::uint16_t>(next_);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
                record.bytes.assign(bytes, bytes + sizeof data);
                ASSERT_TRUE(store->AddRecord(record));
            }
            std::string error;
            ASSERT_TRUE(store->Commit(error)) << error;
        }
    }
    // The records in the file alone, as a reader that cannot see the log
    // finds them: what the checkpoints have copied.
    long long RecordsInTheFile() const {
        sqlite3* db = nullptr;
        const std::string uri = "file:" + path + "?immutable=1";
        long long count = -1;
        if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &query, nullptr) == SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW)
                count = sqlite3_column_int64(query, 0);
            sqlite3_finalize(query);
        }
        if (count < 0) ADD_FAILURE() << "the file alone cannot be read: " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return count;
    }

    std::string path;
    std::unique_ptr<HistoryStore> store;
    long long next_ = 0;
};

// The fault this guards: a checkpoint on a connection that had never read
// the file said it succeeded, and copied nothing, for good.
TEST_F(WalCheckpointTest, TheLogIsCopiedIntoTheFileWhileTheWriterGoesOn) {
    const long long file_before = FileBytes(path);
    // 20,000 records, far past one checkpoint's worth of frames, in
    // stretches of commits with a checkpoint's time between them, as a
    // gateway's commit interval gives it.
    for (int stretch = 0; stretch < 20; ++stretch) {
        Write(20, 50);
        ASSERT_TRUE(store->CheckpointNow(std::chrono::seconds(30)));
    }
    const CheckpointStatus status = store->Checkpoints();
    EXPECT_GE(status.full, 2) << "checkpoints ran, and copied the log to its end";
    EXPECT_EQ(status.failed, 0);
    EXPECT_EQ(status.result, CheckpointStatus::Result::Full);
    EXPECT_EQ(status.copied_frames, status.log_frames);
    EXPECT_GT(status.epoch, 0);
    EXPECT_GT(FileBytes(path), file_before + 20000LL * 44) << "the file grows by the records";
    EXPECT_EQ(RecordsInTheFile(), 20000) << "every committed record is in the file, not only in the log";
    // The log starts again from its beginning at the next commit: on disk
    // it is then cut to the limit.
    Write(1, 50);
    EXPECT_LE(store->WalBytes(), HistoryStore::kJournalSizeLimit);
}

// A window read a piece at a time ends each read before its rows are handed
// on: a reader that takes its time (a slow pipe, a slow client) holds no
// snapshot, and the writer's log is copied to its end meanwhile.
TEST_F(WalCheckpointTest, AWindowBeingReadHoldsNoSnapshot) {
    Write(20, 50);
    ASSERT_TRUE(store->CheckpointNow(std::chrono::seconds(30)));
    std::string error;
    auto reader = HistoryStore::Open(path, HistoryStore::Access::ReadOnly, error);
    ASSERT_NE(reader, nullptr) << error;
    long long seen = 0, last_epoch = 0;
    CheckpointStatus during;
    bool in_order = true;
    ASSERT_TRUE(reader->Records({}, [&](const StoredRecord& record) {
        in_order = in_order && record.epoch > last_epoch;
        last_epoch = record.epoch;
        if (++seen == 300) {  // inside the window, past its first piece
            Write(100, 50);
            store->CheckpointNow(std::chrono::seconds(30));
            during = store->Checkpoints();
        }
        return true;
    }, error)) << error;
    EXPECT_TRUE(in_order) << "the pieces join without a row twice or out of order";
    EXPECT_EQ(seen, 1000 + 5000) << "the window goes on into what was written while it was read";
    EXPECT_EQ(during.result, CheckpointStatus::Result::Full)
        << "the log was held by the window: " << during.log_frames << " frames, " << during.copied_frames << " copied";
}

// A reader that keeps one read open (another program on the file) stops the
// copy at its snapshot. That is said once, shown in the status, and once
// the reader ends the log is copied back to its end and that is said too.
TEST_F(WalCheckpointTest, AHeldSnapshotStopsTheCopyUntilItEnds) {
    Write(5, 50);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* held = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT epoch FROM records", -1, &held, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(held), SQLITE_ROW);  // stepped, not reset: its read stays open

    testing::internal::CaptureStderr();
    Write(400, 50);
    store->CheckpointNow(std::chrono::seconds(30));
    const CheckpointStatus stuck = store->Checkpoints();
    EXPECT_TRUE(stuck.stuck);
    EXPECT_EQ(stuck.result, CheckpointStatus::Result::Partial);
    EXPECT_LT(stuck.copied_frames, stuck.log_frames);
    EXPECT_GT(store->WalBytes(), HistoryStore::kJournalSizeLimit) << "held, the log grows";

    sqlite3_finalize(held);
    sqlite3_close(other);
    Write(1, 50);
    store->CheckpointNow(std::chrono::seconds(30));
    const std::string said = testing::internal::GetCapturedStderr();
    const CheckpointStatus freed = store->Checkpoints();
    EXPECT_FALSE(freed.stuck);
    EXPECT_EQ(freed.result, CheckpointStatus::Result::Full);
    EXPECT_EQ(freed.copied_frames, freed.log_frames);
    EXPECT_EQ(RecordsInTheFile(), 250 + 20000 + 50);
    EXPECT_THAT(said, HasSubstr("a reader keeps an old snapshot open"));
    EXPECT_THAT(said, HasSubstr("its write-ahead log is copied into the file again"));
    // Once the writer starts the log over, it is cut back to the limit.
    Write(20, 50);
    EXPECT_LE(store->WalBytes(), HistoryStore::kJournalSizeLimit + 64 * 1024);
}

// A reader has no checkpoints of its own to show.
TEST_F(WalCheckpointTest, AReaderShowsNoCheckpoints) {
    std::string error;
    auto reader = HistoryStore::Open(path, HistoryStore::Access::ReadOnly, error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->Checkpoints().result, CheckpointStatus::Result::None);
    EXPECT_FALSE(reader->CheckpointNow(std::chrono::milliseconds(10)));
}

}  // namespace
