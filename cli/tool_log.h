#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

// The tools' own lines on standard error, each with a level. Below the
// level set nothing is written; on the journal each line starts with its
// syslog priority ("<3>"), so that `journalctl -p` can pick them out.
enum class LogLevel { Error = 3, Warning = 4, Info = 6, Debug = 7 };

struct ToolLog {
    LogLevel level = LogLevel::Info;
    bool journal = false;  // standard error is the journal's stream
};

inline ToolLog& TheToolLog() {
    static ToolLog log;
    return log;
}

inline bool LogShows(LogLevel level) { return static_cast<int>(level) <= static_cast<int>(TheToolLog().level); }

// "error", "warning", "info" or "debug"; false for anything else.
inline bool ParseLogLevel(const std::string& text, LogLevel& level) {
    static const struct {
        const char* name;
        LogLevel level;
    } kLevels[] = {{"error", LogLevel::Error}, {"warning", LogLevel::Warning},
                   {"info", LogLevel::Info}, {"debug", LogLevel::Debug}};
    for (const auto& l : kLevels)
        if (text == l.name) {
            level = l.level;
            return true;
        }
    return false;
}

inline const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
    }
    return "info";
}

// Whether `fd` is the stream systemd handed the service as its journal:
// JOURNAL_STREAM holds that stream's "device:inode".
inline bool IsJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

// One whole line (a newline is added), written at once so that lines of
// two threads never interleave.
inline void LogText(LogLevel level, const std::string& text) {
    if (!LogShows(level)) return;
    std::string line;
    line.reserve(text.size() + 5);
    if (TheToolLog().journal) line += "<" + std::to_string(static_cast<int>(level)) + ">";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

__attribute__((format(printf, 2, 3))) inline void Log(LogLevel level, const char* format, ...) {
    if (!LogShows(level)) return;
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(needed));
    } else if (needed > 0) {
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    LogText(level, text);
}
