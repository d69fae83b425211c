#include "history_store.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include "history_sql.h"

namespace {

// What the system said under SQLite's own words: "disk I/O error (File too
// large)" tells a full disk from the file-size limit.
std::string SystemCause(sqlite3* db) {
    const int system = sqlite3_system_errno(db);
    return system != 0 ? std::string(" (") + std::strerror(system) + ")" : "";
}

// SQLite keeps the system's word only for some failures (not for a write
// to the log that fails): a full file system or the file-size limit is
// then found by asking the system directly.
std::string FoundCause(sqlite3* db, const std::string& path) {
    const int code = sqlite3_errcode(db);
    if (code != SQLITE_FULL && code != SQLITE_IOERR) return "";
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) == 0 && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 1024 * 1024)
        return std::string(" (") + std::strerror(ENOSPC) + ")";
    rlimit size{};
    if (getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY) {
        for (const char* end : {"", "-wal", "-journal"}) {
            struct stat st {};
            if (stat((path + end).c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) + 65536 >= size.rlim_cur)
                return std::string(" (") + std::strerror(EFBIG) + ": the file-size limit is " +
                       std::to_string(size.rlim_cur) + " bytes)";
        }
    }
    return "";
}

}  // namespace

namespace {

// Whether the file, or the directory it would be made in, lies on a file
// system mounted read-only.
bool OnReadOnlyFileSystem(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) == 0) return (fs.f_flag & ST_RDONLY) != 0;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// A path as the path of a file: URI, with the characters that mean
// something there escaped.
std::string UriPath(const std::string& path) {
    std::string uri;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri;
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, Access access,
                                                 std::string& error) {
    // SQLite takes these as an in-memory database or a URI, not a file: a
    // history there would be lost, or open what the name does not say.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) {
        error = "history takes a file name, not '" + path + "'";
        return nullptr;
    }
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        error = "history " + path + " is not a regular file";
        return nullptr;
    }
    if (!exists && access == Access::ReadOnly) {
        error = "history " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // SQLite says only that it cannot open the file, or cannot write it.
    if (access == Access::ReadWrite && OnReadOnlyFileSystem(path)) {
        error = "history " + path + ": it is on a read-only file system (mounted read-only); give a path "
                "where the history can be written";
        return nullptr;
    }
    int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (!exists) flags |= SQLITE_OPEN_CREATE;
    auto store = OpenAs(path, path, flags, access, error);
    // A reader that may not make the WAL's shared-memory file beside the
    // history (a read-only directory, another user's file) reads it as an
    // unchanging file instead.
    if (!store && access == Access::ReadOnly) {
        std::string immutable_error;
        store = OpenAs("file:" + UriPath(path) + "?immutable=1", path, flags | SQLITE_OPEN_URI, access,
                       immutable_error);
    }
    return store;
}

std::unique_ptr<HistoryStore> HistoryStore::OpenAs(const std::string& name, const std::string& path, int flags,
                                                   Access access, std::string& error) {
    std::unique_ptr<HistoryStore> store(new HistoryStore(nullptr, path));
    if (!store->OpenFile(name, flags, access, error)) return nullptr;
    return store;
}

// The file as `name` names it, claimed when written, its schema checked.
bool HistoryStore::OpenFile(const std::string& name, int flags, Access access, std::string& error) {
    // The last connection to close a file takes its log in and removes it:
    // one still there was left by a writer that did not close.
    struct stat log {};
    const bool log_left = access == Access::ReadWrite && stat(wal_path_.c_str(), &log) == 0 && log.st_size > 0;
    if (sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = "history " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open") + SystemCause(db_);
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    // A round touches the ends of the table and of its index, a window one
    // pass along the index: a few hundred pages of 512 bytes, not the
    // 2 MB a connection may otherwise keep of a file that grows for years.
    sqlite3_exec(db_, access == Access::ReadOnly ? "PRAGMA cache_size = -128" : history_sql::kWriterCache, nullptr,
                 nullptr, nullptr);
    if (access == Access::ReadWrite && !Claim(error)) return false;
    left_open_ = log_left;  // no other writer has it: the log is a crash's
    if (!CheckSchema(access, error)) return false;
    if (access == Access::ReadOnly) return true;
    // A log started over from its beginning is cut to this on disk: what
    // one long stretch of commits grew stays no larger on the flash.
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit);
    if (!Execute(limit.c_str(), error)) return false;
    // The writer's commits never wait for a checkpoint: its own thread
    // takes them, on a connection of its own.
    own_wal_ = IdentityOf(wal_path_);
    own_shm_ = IdentityOf(path_ + "-shm");
    checkpointer_ = WalCheckpointer::Start(name, path_, flags, error);
    if (!checkpointer_) return false;
    sqlite3_wal_hook(db_, &HistoryStore::WalCommitted, this);
    return true;
}

int HistoryStore::WalCommitted(void* store, sqlite3*, const char*, int frames) {
    static_cast<HistoryStore*>(store)->checkpointer_->Committed(frames);
    return SQLITE_OK;
}

HistoryStore::~HistoryStore() { CloseFile(); }

CheckpointStatus HistoryStore::Checkpoints() const {
    return checkpointer_ ? checkpointer_->Status() : CheckpointStatus{};
}

void HistoryStore::RequestCheckpoint() {
    if (checkpointer_) checkpointer_->Request();
}

bool HistoryStore::CheckpointNow(std::chrono::milliseconds limit) {
    return checkpointer_ && checkpointer_->CheckpointNow(limit);
}

long long HistoryStore::WalBytes() const {
    struct stat info {};
    return stat(wal_path_.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void HistoryStore::CloseFile() {
    // Its connection first: the writer's, closed last, copies the whole
    // log into the file.
    checkpointer_.reset();
    if (db_ != nullptr) sqlite3_wal_hook(db_, nullptr, nullptr);
    statements_ = WriterStatements{};
    outbox_statements_ = OutboxStatements{};
    sqlite3_close(db_);
    db_ = nullptr;
    // Closed last: closing any descriptor of the file drops SQLite's locks.
    claim_fd_.Reset();
}

std::string HistoryStore::Failure(const std::string& what) const {
    std::string cause = SystemCause(db_);
    if (cause.empty()) cause = FoundCause(db_, path_);
    return "history " + path_ + ": " + what + ": " + sqlite3_errmsg(db_) + cause;
}

bool HistoryStore::Execute(const char* sql, std::string& error) {
    char* why = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &why) == SQLITE_OK) return true;
    error = "history " + path_ + ": " + (why != nullptr ? why : sqlite3_errmsg(db_)) + SystemCause(db_);
    sqlite3_free(why);
    return false;
}

bool HistoryStore::Run(Statement& statement, const char* sql, std::string& error) {
    if (!Prepare(statement, sql, error)) return false;
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) error = Failure(std::string("cannot ") + sql);
    sqlite3_reset(statement);
    return done;
}

bool HistoryStore::Prepare(Statement& statement, const char* sql, std::string& error) {
    if (statement.prepared() || statement.Prepare(db_, sql)) return true;
    error = Failure("cannot prepare");
    return false;
}
