#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Reading a history file as any outside reader does, with SQLite itself.

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query on the database, as text.
Rows Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    Rows rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    // A host may be opening or writing the file meanwhile (the switch to
    // WAL, a checkpoint): wait for it as any reader of a live history does.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(query); ++i) {
            const auto* text = sqlite3_column_text(query, i);
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

std::string Scalar(const std::string& path, const std::string& sql) {
    const Rows rows = Query(path, sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

}  // namespace
