/*
 * Keeps the sessions in one map by token, under a mutex, so that calls from several threads may
 * mix. Lapsed sessions are removed when Start or Find meets them, with no timer.
 */
#include "web_sessions.h"

#include <sys/random.h>

#include <cstdio>

std::string RandomToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may give fewer bytes than asked, so the loop goes on from got.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    char hex[3];
    for (const unsigned char b : bytes) {
        // Two digits and the closing NUL fill hex; the byte 10 becomes "0a", so a token has 64
        // characters.
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::string WebSessions::Start(const WebUser& user, Clock::time_point now) {
    const std::string token = RandomToken(), csrf = RandomToken();
    if (token.empty() || csrf.empty()) return "";
    std::lock_guard<std::mutex> lock(mutex_);
    // The lapsed go first; past the bound, the one idle longest.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.used > idle_ ? sessions_.erase(it) : std::next(it);
    // A full map is never empty, so oldest is valid, and dropping one keeps the size within
    // kMostSessions after the insert.
    if (sessions_.size() >= kMostSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        sessions_.erase(oldest);
    }
    sessions_[token] = Session{user.name, user.role, csrf, now};
    return token;
}

std::optional<WebSessions::Session> WebSessions::Find(const std::string& token, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(token);
    if (found == sessions_.end()) return std::nullopt;
    if (now - found->second.used > idle_) {
        sessions_.erase(found);
        return std::nullopt;
    }
    // The caller gets a copy, which stays good after the lock is released.
    found->second.used = now;
    return found->second;
}

void WebSessions::End(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(token);
}
