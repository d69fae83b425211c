// The history's window is read from an index in its own order: the plan of
// each shape of filter searches an index and sorts nothing.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history_store.h"

namespace {

std::string Plan(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    std::string plan;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &query, nullptr) == SQLITE_OK)
        while (sqlite3_step(query) == SQLITE_ROW)
            plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, 3))) + "\n";
    sqlite3_finalize(query);
    sqlite3_close(db);
    return plan;
}

TEST(HistoryQueryTest, EveryWindowIsAnIndexRangeInOrder) {
    const std::string path = testing::TempDir() + "orvo-plan-" + std::to_string(getpid()) + ".db";
    std::string error;
    ASSERT_NE(HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error), nullptr) << error;
    HistoryFilter by_time;
    by_time.since = 0;
    HistoryFilter by_device = by_time;
    by_device.dev_id = 7;
    for (const HistoryFilter& filter : {HistoryFilter{}, by_time, by_device}) {
        const std::string plan = Plan(path, HistoryStore::RecordsQuery(filter));
        EXPECT_NE(plan.find("SEARCH records USING INDEX"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << "no sort: " << plan;
    }
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

}  // namespace
