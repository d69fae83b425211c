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

// A device's window is a range of the rows' own order (dev_id, epoch, id),
// and the devices are found by steps down it: neither scans the table or
// sorts.
TEST(HistoryQueryTest, EveryWindowIsAnIndexRangeInOrder) {
    const std::string path = testing::TempDir() + "orvo-plan-" + std::to_string(getpid()) + ".db";
    std::string error;
    ASSERT_NE(HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error), nullptr) << error;
    const std::string window = Plan(path, HistoryStore::RecordsQuery());
    EXPECT_NE(window.find("SEARCH records USING PRIMARY KEY (dev_id=? AND epoch>? AND epoch<?)"),
              std::string::npos)
        << window;
    EXPECT_EQ(window.find("TEMP B-TREE"), std::string::npos) << "no sort: " << window;
    const std::string devices = Plan(path, HistoryStore::DevicesQuery());
    EXPECT_NE(devices.find("SEARCH records USING PRIMARY KEY (dev_id>?)"), std::string::npos) << devices;
    EXPECT_EQ(devices.find("SCAN records"), std::string::npos) << "no scan: " << devices;
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

}  // namespace
