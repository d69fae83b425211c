#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "web_users.h"

// The page's logins: a random token in a cookie, and each session's CSRF
// token, held in memory alone, so that a restart ends them all. A session
// lapses after `idle` without a request, and at a logout.
class WebSessions {
public:
    using Clock = std::chrono::steady_clock;
    struct Session {
        std::string name;
        WebUser::Role role = WebUser::Role::Viewer;
        std::string csrf;
        Clock::time_point used;
    };
    explicit WebSessions(Clock::duration idle) : idle_(idle) {}

    // A new session's token; empty when the system gives no randomness.
    std::string Start(const WebUser& user, Clock::time_point now);
    // The session of `token`, its idle time begun again; nullopt when
    // there is none, or it lapsed.
    std::optional<Session> Find(const std::string& token, Clock::time_point now);
    void End(const std::string& token);

private:
    static constexpr std::size_t kMostSessions = 1024;
    Clock::duration idle_;
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

// 32 random bytes as hex, from getrandom(2); empty when none come.
std::string RandomToken();
