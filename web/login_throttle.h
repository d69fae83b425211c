#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// Failed logins per client address: after three, each further try waits
// a delay that doubles from 1 s to 5 minutes, counted from the last
// failure; a good login clears the address.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // How long `address` must still wait before its next try; zero: none.
    Clock::duration Wait(const std::string& address, Clock::time_point now);
    // The count of failures in a row, this one included.
    int Failed(const std::string& address, Clock::time_point now);
    void Succeeded(const std::string& address);

private:
    static constexpr int kFree = 3;  // failures before the first delay
    static constexpr std::size_t kMostAddresses = 4096;
    struct Tries {
        int failed = 0;
        Clock::time_point last;
    };
    std::mutex mutex_;
    std::map<std::string, Tries> tries_;
};
