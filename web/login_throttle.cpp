/*
 * Keeps a failure count and the time of the last failure for each address, all under one mutex.
 * The wait is worked out from them when asked, so no timer runs.
 */
#include "login_throttle.h"

#include <algorithm>

namespace {

std::chrono::seconds Delay(int failed, int free) {
    if (failed < free) return std::chrono::seconds(0);
    // With three free, the 3rd failure gives 1 s, the 4th 2 s, the 11th 256 s and the 12th 512 cut
    // to 300. The inner min keeps the shift within an int however high the count goes.
    return std::chrono::seconds(std::min(300, 1 << std::min(failed - free, 9)));
}

}  // namespace

LoginThrottle::Clock::duration LoginThrottle::Wait(const std::string& address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tries_.find(address);
    if (found == tries_.end()) return Clock::duration::zero();
    const Clock::time_point free_at = found->second.last + Delay(found->second.failed, kFree);
    return free_at > now ? free_at - now : Clock::duration::zero();
}

int LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A flood of addresses forgets the quietest, never grows without end.
    if (tries_.size() >= kMostAddresses && tries_.count(address) == 0) {
        auto quietest = tries_.begin();
        for (auto it = tries_.begin(); it != tries_.end(); ++it)
            if (it->second.last < quietest->second.last) quietest = it;
        tries_.erase(quietest);
    }
    Tries& t = tries_[address];
    ++t.failed;
    t.last = now;
    return t.failed;
}

void LoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    tries_.erase(address);
}
