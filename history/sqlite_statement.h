#pragma once

#include <sqlite3.h>

#include <utility>

// A prepared statement, finalized when it goes: no reader or writer of the
// history finalizes one by hand, on any of its ways out.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            sqlite3_finalize(statement_);
            statement_ = std::exchange(other.statement_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // `sql` prepared on `db`, in place of what it held; false when SQLite
    // refuses it (its message is then the connection's).
    bool Prepare(sqlite3* db, const char* sql) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK;
    }
    // Ends it before its scope does: a read that must be over before what
    // follows on the connection (a switch to WAL mode, a write).
    void Finalize() {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
    bool prepared() const { return statement_ != nullptr; }
    operator sqlite3_stmt*() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};
