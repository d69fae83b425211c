#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A message the broker delivered on one of the subscriptions.
struct MqttMessage {
    std::string topic;
    std::string payload;     // at most kMostKeptPayload bytes of it
    std::size_t size = 0;    // the payload's whole size, as it came
    bool retained = false;
    static constexpr std::size_t kMostKeptPayload = 4096;
};

// Messages on one topic that were not kept to be run: replaced by a newer
// one on a topic where the newest wins, or come while the queue was full.
// Their owner answers each topic once, with the count.
struct MqttDropped {
    std::string topic;
    std::string newest;  // the newest of their payloads, at most 64 bytes of it
    int superseded = 0;
    int overflowed = 0;
};

// The messages that came in and wait for their owner, at most kMost of
// them; none is lost without a count. Not locked: its owner locks.
class IncomingMessages {
public:
    static constexpr std::size_t kMost = 64;

    // Topics on which only the newest waiting message counts (a set
    // point): a newer one takes the older one's place.
    void NewestWinsOn(std::function<bool(const std::string& topic)> topic) { newest_wins_ = std::move(topic); }
    void Keep(MqttMessage m);
    std::vector<MqttMessage> TakeWaiting();
    std::vector<MqttDropped> TakeDropped();
    bool empty() const { return waiting_.empty() && dropped_.empty(); }

private:
    MqttDropped& DroppedOn(const MqttMessage& m);
    std::vector<MqttMessage> waiting_;
    std::vector<MqttDropped> dropped_;  // one a topic
    std::function<bool(const std::string&)> newest_wins_;
};
