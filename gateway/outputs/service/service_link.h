#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "polling/gateway_unit.h"

// Whether the poll loop still earns the watchdog's trust: some unit has
// completed a round within the grace. Counted from the start, so that a
// line that never works stops the watchdog too. No clock of its own.
class WatchdogGate {
public:
    using Clock = std::chrono::steady_clock;
    WatchdogGate(Clock::duration grace, Clock::time_point start) : grace_(grace), last_completed_(start) {}
    Clock::duration grace() const { return grace_; }
    void Completed(Clock::time_point now) { last_completed_ = now; }
    bool Open(Clock::time_point now) const { return now - last_completed_ <= grace_; }

private:
    Clock::duration grace_;
    Clock::time_point last_completed_;
};

// The link to the service manager that started orvo-host, when there is
// one (NOTIFY_SOCKET set): readiness, a status line per round, the
// watchdog and the stop. Without one every call does nothing.
class ServiceLink {
public:
    using Clock = std::chrono::steady_clock;
    ServiceLink(Clock::duration grace, Clock::time_point start);

    bool active() const { return active_; }
    void Ready();
    // "3 units: 2 online, 1 offline; last round 0.71 s"
    void RoundDone(const std::vector<GatewayUnit>& units, double round_s);
    void UnitCompleted(Clock::time_point now) { gate_.Completed(now); }
    // The loop is alive: the watchdog is fed, at half its period, while
    // the gate is open.
    void Alive(Clock::time_point now);
    // When the watchdog is next to be fed; none while the gate is closed
    // (only a completed round opens it again).
    std::optional<Clock::time_point> NextFeed(Clock::time_point now) const {
        if (!active_ || feed_every_ == Clock::duration::zero() || stopping_ || starved_) return std::nullopt;
        return std::max(last_fed_ + feed_every_, now);
    }
    void Stopping();
    // The run ends to start again with its configuration read anew; the
    // next start's readiness ends the reload.
    void Reloading();

private:
    void Send(const std::string& message);

    const struct SystemdLibrary* systemd_ = nullptr;  // loaded under a service manager only
    bool active_ = false;
    Clock::duration feed_every_{0};  // zero: no watchdog asked for
    Clock::time_point last_fed_{};
    WatchdogGate gate_;
    bool stopping_ = false;
    bool starved_ = false;  // the gate closed, and that was said
};

// The status line itself, for the service manager and its tests.
std::string ServiceStatusText(const std::vector<GatewayUnit>& units, double round_s);
