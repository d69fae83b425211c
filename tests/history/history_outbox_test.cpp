// The history as the broker's outbox: each unit's seq given by the commit
// that stores its record, the marks of what a broker took, kept with the
// commits, and the reads of what it did not.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history_store.h"

namespace {

class HistoryOutboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = testing::TempDir() + "orvo-outbox-" + std::to_string(getpid()) + ".db";
        Remove();
        Reopen();
    }
    void TearDown() override {
        store.reset();
        Remove();
    }
    void Remove() {
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    }
    void Reopen() {
        store.reset();
        std::string error;
        store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
        ASSERT_NE(store, nullptr) << error;
    }
    void Add(unsigned dev_id, long long epoch) {
        StoredRecord record;
        record.dev_id = dev_id;
        record.station = static_cast<int>(dev_id);
        record.type_id = 5156;
        record.epoch = epoch;
        record.bytes.assign(44, static_cast<std::uint8_t>(epoch));
        ASSERT_TRUE(store->AddRecord(record));
        store->KeepCache(record);
    }
    void Commit() {
        std::string error;
        ASSERT_TRUE(store->Commit(error)) << error;
    }
    // The seqs of the unit's records past its mark, and their epochs.
    std::vector<std::pair<long long, long long>> Unsent(unsigned dev_id) {
        const HistoryStore::OutboxMark mark = store->SentMark(dev_id);
        std::vector<HistoryStore::OutboxRecord> records;
        std::string error;
        const int read = store->Unsent(dev_id, mark, mark.seq, 100, records, error);
        EXPECT_GE(read, 0) << error;
        std::vector<std::pair<long long, long long>> got;
        for (int i = 0; i < read; ++i) got.emplace_back(records[i].seq, records[i].record.epoch);
        return got;
    }
    HistoryStore::OutboxMark MarkOf(unsigned dev_id, long long seq) {
        std::vector<HistoryStore::OutboxRecord> records;
        std::string error;
        const int read = store->Unsent(dev_id, {0, -1, 0}, seq - 1, 1, records, error);
        EXPECT_EQ(read, 1) << error;
        return {records[0].seq, records[0].record.epoch, records[0].id};
    }

    std::string path;
    std::unique_ptr<HistoryStore> store;
};

using Seqs = std::vector<std::pair<long long, long long>>;

TEST_F(HistoryOutboxTest, EachUnitsSeqRisesByOneAndGoesOnAfterAReopen) {
    for (const unsigned dev : {7u, 8u}) EXPECT_EQ(store->SentMark(dev).seq, 0);
    Add(7, 100);
    Add(8, 100);
    Add(7, 101);
    Add(7, 102);
    Commit();
    EXPECT_EQ(Unsent(7), (Seqs{{1, 100}, {2, 101}, {3, 102}}));
    EXPECT_EQ(Unsent(8), (Seqs{{1, 100}}));
    Reopen();
    EXPECT_EQ(store->LastSeq(7), 3);
    Add(7, 103);
    Commit();
    EXPECT_EQ(Unsent(7), (Seqs{{1, 100}, {2, 101}, {3, 102}, {4, 103}}));
}

// A mark is kept with a commit: one made after the last commit is gone
// with a kill, and what it covered is sent again, at least once.
TEST_F(HistoryOutboxTest, AMarkIsKeptWithTheNextCommit) {
    store->SentMark(7);
    for (long long epoch = 100; epoch < 104; ++epoch) Add(7, epoch);
    Commit();
    store->MarkSent(7, MarkOf(7, 2));
    Reopen();  // no commit since the mark
    EXPECT_EQ(Unsent(7).size(), 4u) << "sent again";
    store->MarkSent(7, MarkOf(7, 2));
    Commit();  // the mark alone
    Reopen();
    EXPECT_EQ(Unsent(7), (Seqs{{3, 102}, {4, 103}}));
    store->MarkSent(7, MarkOf(7, 3));
    Add(7, 104);
    Commit();  // with a record: the mark rides in its cache row
    Reopen();
    EXPECT_EQ(Unsent(7), (Seqs{{4, 103}, {5, 104}}));
}

// What was stored before the outbox was first in use is not sent.
TEST_F(HistoryOutboxTest, TheFirstMarkIsTheNewestRecord) {
    for (long long epoch = 100; epoch < 110; ++epoch) Add(7, epoch);
    Commit();
    Reopen();
    EXPECT_EQ(store->SentMark(7).seq, 10);
    EXPECT_TRUE(Unsent(7).empty());
    Add(7, 110);
    Commit();
    EXPECT_EQ(Unsent(7), (Seqs{{11, 110}}));
}

// A commit that fails gives its seqs back: the records it lost leave no
// hole in the sequence.
TEST_F(HistoryOutboxTest, ACommitThatFailsLeavesNoHole) {
    store->SentMark(7);
    Add(7, 100);
    Commit();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Add(7, 101);
    std::string error;
    EXPECT_FALSE(store->Commit(error)) << "the file is locked by another writer";
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    Add(7, 102);
    Commit();
    EXPECT_EQ(Unsent(7), (Seqs{{1, 100}, {2, 102}}));
}

// A clock set back stores a record before others already taken: the mark
// moves before it, and the rows it passes over again are skipped by seq.
TEST_F(HistoryOutboxTest, ARecordTheClockPutBeforeTheMarkIsNotPassedOver) {
    store->SentMark(7);
    for (long long epoch = 100; epoch < 103; ++epoch) Add(7, epoch);
    Commit();
    store->MarkSent(7, MarkOf(7, 3));
    Commit();
    EXPECT_FALSE(store->TakeRewound(7));
    Add(7, 50);
    Commit();
    EXPECT_TRUE(store->TakeRewound(7));
    EXPECT_FALSE(store->TakeRewound(7)) << "told once";
    EXPECT_EQ(Unsent(7), (Seqs{{4, 50}}));
    Reopen();
    EXPECT_EQ(Unsent(7), (Seqs{{4, 50}})) << "the moved mark was committed";
}

TEST_F(HistoryOutboxTest, TheNthUnsentRecordIsFoundFromTheMark) {
    store->SentMark(7);
    for (long long epoch = 100; epoch < 110; ++epoch) Add(7, epoch);
    Commit();
    store->MarkSent(7, MarkOf(7, 4));
    std::string error;
    const auto third = store->UnsentAt(7, 3, error);
    ASSERT_TRUE(third) << error;
    EXPECT_EQ(third->seq, 7);
    EXPECT_EQ(third->record.epoch, 106);
    EXPECT_FALSE(store->UnsentAt(7, 7, error)) << "six are unsent";
    EXPECT_TRUE(error.empty()) << error;
}

}  // namespace
