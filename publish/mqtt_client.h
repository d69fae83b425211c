#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "incoming_messages.h"
#include "mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;

// One connection to a broker, on a network thread of its own that runs the
// library's loop: it connects in the background, keeps alive every 30 s,
// and reconnects after 1 s, doubling to 60 s, for as long as it takes.
// With a list of brokers it is on one at a time: a lost or refused
// connection moves it to the next at once, and the pause grows only once
// every broker of the list has been tried. Nothing here ever waits for
// the broker.
//
// Retained messages are kept, the newest per topic, and all of them are
// sent again on every connect: a broker that was away gets each unit's
// newest state and availability, and nothing older piles up meanwhile.
// Messages that come in are queued (a bounded number) for the owner to
// take between rounds.
class MqttClient {
public:
    static constexpr std::size_t kMostQueued = IncomingMessages::kMost;  // incoming, not yet taken
    static constexpr int kMostInFlight = 1000;          // sent, not yet acknowledged

    // `will_topic` gets `will_payload`, retained, when the connection is
    // lost without a goodbye. `subscriptions` are made again on every
    // connect. Nullptr with `error` when the settings cannot be applied
    // (a CA file that cannot be read, a bad client id).
    // A message's payload is kept up to MqttMessage::kMostKeptPayload
    // bytes, or up to the bound `longer_payloads` gives its exact topic.
    static std::unique_ptr<MqttClient> Start(const MqttSettings& settings, const std::string& client_id,
                                             const std::string& will_topic, const std::string& will_payload,
                                             std::vector<std::string> subscriptions,
                                             std::map<std::string, std::size_t> longer_payloads, std::string& error);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sent now when connected; retained ones also on every connect after.
    // A message not retained while the broker is away is dropped. `qos` 0
    // for what the next round replaces anyway (a state): no acknowledgement
    // to wait for, and half the wake-ups.
    void Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 1);

    // A record, at QoS 1 and not retained, whose acknowledgement the owner
    // follows: its message id, or nullopt when it cannot go now (no
    // connection, or the window of messages in flight is full).
    std::optional<int> PublishTracked(const std::string& topic, const std::string& payload);
    // The ids the broker acknowledged since the last call.
    std::vector<int> TakeAcknowledged();
    // Connects the broker acknowledged so far: a change says that what was
    // in flight before may be lost.
    unsigned connects() const { return connects_; }

    // Called from the network thread when a message or a connect came in,
    // and an acknowledgement while WakeOnAcknowledged holds: the owner's
    // loop sleeps between rounds, and this wakes it. Set before it matters.
    void WakeWith(void (*wake)()) { wake_loop_ = wake; }
    // Whether an acknowledgement wakes the owner too: while it has records
    // waiting for room in the window. True when some came in already.
    bool WakeOnAcknowledged(bool wake);

    // Cheap enough for every pass of the wait between rounds: no lock until
    // something has come in.
    bool HasMessages() const { return has_messages_; }
    std::vector<MqttMessage> TakeMessages();
    bool connected() const;
    // Topics on which only the newest waiting message counts (a set
    // point): a newer one takes the older one's place in the queue. Set
    // before the first message comes.
    void NewestWinsOn(std::function<bool(const std::string& topic)> topic) {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.NewestWinsOn(std::move(topic));
    }
    // What was not kept, a topic at a time, each message counted.
    std::vector<MqttDropped> TakeDropped();

    // Publishes `payload` on `topic` retained (the clean stop's "offline"),
    // waits up to `wait_ms` for the broker to take it, and disconnects; an
    // empty `topic`: it disconnects alone.
    void Stop(const std::string& topic, const std::string& payload, int wait_ms);

private:
    MqttClient() = default;
    static void Connected(mosquitto* mosq, void* self, int rc);
    static void Disconnected(mosquitto* mosq, void* self, int rc);
    static void Published(mosquitto* mosq, void* self, int mid);
    static void Received(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void Logged(mosquitto* mosq, void* self, int level, const char* text);
    void Run();
    void Serve(int pass_ms);
    void Join();
    // A connect that failed: each reason said once until a connect is
    // acknowledged again.
    void ConnectFailed(const std::string& why);
    void SendLocked(const std::string& topic, const std::string& payload, bool retain, int qos);

    mosquitto* mosq_ = nullptr;
    // Each broker's host:port, for the connects and the log; set before the
    // network starts, then only read. The current one by its index.
    std::vector<MqttBroker> brokers_;
    std::vector<std::string> targets_;
    std::atomic<std::size_t> current_{0};
    const std::string& target() const { return targets_[current_]; }
    std::atomic<unsigned> connects_{0};
    // Acknowledged ids of tracked messages, under their own lock: the
    // library calls Published with its locks held.
    std::mutex acked_mutex_;
    std::vector<int> acked_;
    std::atomic<bool> tracking_{false};
    std::vector<std::string> subscriptions_;
    std::map<std::string, std::size_t> longer_payloads_;  // set before the network starts, then only read
    mutable std::mutex mutex_;
    bool connected_ = false;
    bool was_connected_ = false;
    std::string client_id_;
    int protocol_ = 4;  // 5 for MQTT 5
    std::thread thread_;  // the network's
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ever_acknowledged_{false};  // a connect was acknowledged since the last try
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point connected_at_{};  // under mutex_
    int quick_drops_ = 0;  // connections lost soon after they were made, in a row
    std::atomic<int> errors_said_{0};  // since the last connect
    // Why connects failed, as said since the broker last acknowledged one:
    // each said once while the outage lasts, however the tries alternate
    // between them. Under mutex_.
    std::vector<std::string> failures_said_;
    std::atomic<int> in_flight_{0};  // published and not yet written (QoS 0) or acknowledged (QoS 1)
    std::atomic<int> goodbye_mid_{-1};  // the clean stop's "offline"
    std::atomic<bool> goodbye_acked_{false};
    struct Retained {
        std::string payload;
        int qos;
    };
    std::map<std::string, Retained> retained_;
    IncomingMessages incoming_;  // under mutex_
    std::atomic<bool> has_messages_{false};
    std::atomic<void (*)()> wake_loop_{nullptr};
    std::atomic<bool> wake_on_acks_{false};
    void Wake() const {
        if (void (*wake)() = wake_loop_.load()) wake();
    }
};
