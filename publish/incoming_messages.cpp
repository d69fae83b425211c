/*
 * Sorts each incoming message into one of three fates: it replaces a waiting one, joins the queue,
 * or is only counted under its topic.
 */
#include "incoming_messages.h"

#include <algorithm>

MqttDropped& IncomingMessages::DroppedOn(const MqttMessage& m) {
    auto it = std::find_if(dropped_.begin(), dropped_.end(), [&](const MqttDropped& d) { return d.topic == m.topic; });
    if (it == dropped_.end()) it = dropped_.insert(dropped_.end(), MqttDropped{m.topic, "", 0, 0});
    it->newest = m.payload.substr(0, 64);
    return *it;
}

void IncomingMessages::Keep(MqttMessage m) {
    // Retained messages neither replace nor are replaced. A replacement reuses a slot, so it works
    // even with the queue full.
    if (newest_wins_ && !m.retained && newest_wins_(m.topic)) {
        const auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                          [&](const MqttMessage& w) { return w.topic == m.topic && !w.retained; });
        if (waiting != waiting_.end()) {
            // Counted before the move, while the older message still holds its topic and payload.
            ++DroppedOn(*waiting).superseded;
            *waiting = std::move(m);
            return;
        }
    }
    if (waiting_.size() < kMost) {
        waiting_.push_back(std::move(m));
        return;
    }
    // At 64 waiting, the newcomer is dropped, not the oldest.
    ++DroppedOn(m).overflowed;
}

std::vector<MqttMessage> IncomingMessages::TakeWaiting() {
    std::vector<MqttMessage> taken;
    taken.swap(waiting_);
    return taken;
}

std::vector<MqttDropped> IncomingMessages::TakeDropped() {
    std::vector<MqttDropped> taken;
    taken.swap(dropped_);
    return taken;
}
