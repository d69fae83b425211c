/*
 * Tells systemd how the service is doing, through a library loaded at run time. The constructor
 * decides once whether there is anyone to tell; without a notify socket or the library, active_
 * stays false and Send does nothing. Alive is meant to be called often and paces itself, feeding
 * the watchdog only while gate_ is open, so a process that runs but completes no rounds is still
 * restarted.
 */
#include "outputs/service/service_link.h"

#include <cstdio>
#include <cstdlib>

#include "outputs/service/systemd_library.h"
#include "polling/health.h"
#include "tool_log.h"

ServiceLink::ServiceLink(Clock::duration grace, Clock::time_point start) : gate_(grace, start) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || socket[0] == '\0') return;
    std::string error;
    systemd_ = LoadSystemd(error);
    if (systemd_ == nullptr) {
        Log(LogLevel::Error, "orvo-host: NOTIFY_SOCKET is set, but %s: the service manager is not told of readiness "
                             "or fed its watchdog", error.c_str());
        return;
    }
    active_ = true;
    // Fed at half the watchdog's interval, to leave room for a late call: 30 s gives a feed every
    // 15 s. With no watchdog feed_every_ stays zero, which Alive takes as nothing to feed.
    std::uint64_t usec = 0;
    // Checks WATCHDOG_PID too: a watchdog meant for another process is not ours.
    if (systemd_->sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        feed_every_ = std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(usec / 2));
}

void ServiceLink::Send(const std::string& message) {
    if (active_) systemd_->sd_notify(0, message.c_str());
}

void ServiceLink::Ready() { Send("READY=1"); }

void ServiceLink::RoundDone(const std::vector<GatewayUnit>& units, double round_s) {
    if (active_) Send("STATUS=" + ServiceStatusText(units, round_s));
}

void ServiceLink::Alive(Clock::time_point now) {
    if (!active_ || feed_every_ == Clock::duration::zero() || stopping_) return;
    if (now - last_fed_ < feed_every_) return;
    // last_fed_ stays put while the gate is closed, so the first call after it opens again feeds
    // at once.
    if (!gate_.Open(now)) {
        // Said once, so that the journal tells why the restart comes.
        if (!starved_)
            Log(LogLevel::Error,
                "no unit has completed a round for %.0f s: the watchdog is no longer fed, and the service "
                "manager restarts the service",
                std::chrono::duration<double>(gate_.grace()).count());
        starved_ = true;
        return;
    }
    // Cleared so that a later starvation is logged again.
    starved_ = false;
    last_fed_ = now;
    Send("WATCHDOG=1");
}

void ServiceLink::Reloading() { Send("RELOADING=1"); }

void ServiceLink::Stopping() {
    // May be called more than once: only the first call is sent, and from then on Alive feeds
    // nothing.
    if (stopping_) return;
    stopping_ = true;
    Send("STOPPING=1");
}

// Failing and offline units are named only when there are some: "3 units: 2 online, 1 offline;
// last round 1.25 s".
std::string ServiceStatusText(const std::vector<GatewayUnit>& units, double round_s) {
    int online = 0, failing = 0, offline = 0;
    for (const GatewayUnit& unit : units) {
        switch (unit.health.state()) {
            case HealthState::Online: ++online; break;
            case HealthState::Failing: ++failing; break;
            case HealthState::Offline: ++offline; break;
        }
    }
    std::string text = std::to_string(units.size()) + (units.size() == 1 ? " unit: " : " units: ") +
                       std::to_string(online) + " online";
    if (failing > 0) text += ", " + std::to_string(failing) + " failing";
    if (offline > 0) text += ", " + std::to_string(offline) + " offline";
    char round[48];
    std::snprintf(round, sizeof round, "; last round %.2f s", round_s);
    return text + round;
}
