#pragma once

#include <mosquitto.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A central consumer of records topics, as a site would run one: a
// persistent session (clean session off) at QoS 1, so that a broker that
// keeps its sessions holds the records for it while it is away, and the
// library's own reconnects. It notes every record's seq per topic, in the
// order they came, duplicates included.
class RecordsSubscriber {
public:
    RecordsSubscriber(const std::string& client_id, int port, std::string filter = "orvo/+/+/records")
        : filter_(std::move(filter)) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(client_id.c_str(), false, this);
        mosquitto_connect_callback_set(mosq_, &RecordsSubscriber::Connected);
        mosquitto_message_callback_set(mosq_, &RecordsSubscriber::Received);
        mosquitto_reconnect_delay_set(mosq_, 1, 2, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
        mosquitto_loop_start(mosq_);
    }
    ~RecordsSubscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    RecordsSubscriber(const RecordsSubscriber&) = delete;
    RecordsSubscriber& operator=(const RecordsSubscriber&) = delete;

    bool subscribed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscribed_;
    }
    // Every seq seen on each topic, in order of arrival.
    std::map<std::string, std::vector<long long>> Seqs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seqs_;
    }
    std::map<std::string, std::string> Last() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    // Waits up to `seconds` for `done` to hold of what came.
    bool WaitFor(const std::function<bool(const std::map<std::string, std::vector<long long>>&)>& done,
                 int seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done(Seqs())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done(Seqs());
    }

private:
    static void Connected(mosquitto* mosq, void* self, int rc) {
        if (rc != 0) return;
        auto* subscriber = static_cast<RecordsSubscriber*>(self);
        mosquitto_subscribe(mosq, nullptr, subscriber->filter_.c_str(), 1);
        std::lock_guard<std::mutex> lock(subscriber->mutex_);
        subscriber->subscribed_ = true;
    }
    static void Received(mosquitto*, void* self, const mosquitto_message* message) {
        auto* subscriber = static_cast<RecordsSubscriber*>(self);
        const std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
        const std::size_t at = payload.find("\"seq\":");
        std::lock_guard<std::mutex> lock(subscriber->mutex_);
        if (at != std::string::npos)
            subscriber->seqs_[message->topic].push_back(std::atoll(payload.c_str() + at + 6));
        subscriber->last_[message->topic] = payload;
    }

    std::string filter_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::map<std::string, std::vector<long long>> seqs_;
    std::map<std::string, std::string> last_;
};

// Whether `seqs`, once each second copy of a seq seen before is dropped,
// rise by one from their first: every record in order, none missing.
// `why` says where not.
inline bool InOrderAndWhole(const std::vector<long long>& seqs, std::string& why) {
    std::set<long long> seen;
    long long newest = 0;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        if (seen.count(seqs[i]) != 0) continue;  // a second copy: at least once
        if (i > 0 && seqs[i] != newest + 1) {
            why = "after seq " + std::to_string(newest) + " came " + std::to_string(seqs[i]);
            return false;
        }
        seen.insert(seqs[i]);
        newest = seqs[i];
    }
    return true;
}

// The newest seq seen.
inline long long Newest(const std::vector<long long>& seqs) {
    long long newest = 0;
    for (const long long seq : seqs) newest = std::max(newest, seq);
    return newest;
}
