#include "outputs/mqtt/records_sink.h"

#include <json/writer.h>

#include <algorithm>
#include <chrono>

#include "iso_time.h"
#include "record_message.h"
#include "tool_log.h"

namespace {

// Records in flight go again only with a new connection, as MQTT has
// it: a broker slow to acknowledge a backlog is not sent it twice. This is
// the last resort for one that keeps the connection and never answers.
constexpr auto kAcknowledgedWithin = std::chrono::minutes(10);
constexpr int kBatch = 64;  // records read from the history at a time

// Without a history a restart cannot know the last seq: it begins past
// every seq an earlier run can have given (fewer than a thousand a
// second), and the jump reads as what it is, a time of no records.
long long FirstSeqWithoutHistory() { return EpochNow() * 1000; }

}  // namespace

RecordsSink::RecordsSink(MqttClient& client, HistoryStore* store, const std::vector<GatewayUnit>& units,
                         Settings settings)
    : client_(client), store_(store), settings_(std::move(settings)),
      quoted_gateway_(Json::valueToQuotedString(settings_.gateway.c_str())) {
    tally_.outbox = store_ != nullptr;
    for (std::size_t i = 0; i < units.size(); ++i) {
        Unit unit;
        unit.dev_id = units[i].dev_id;
        unit.station = units[i].station;
        unit.topic = i < settings_.topics.size() ? settings_.topics[i] : "";
        if (store_ != nullptr) unit.acked = unit.cursor = store_->SentMark(unit.dev_id);
        else unit.seq = FirstSeqWithoutHistory();
        units_.push_back(std::move(unit));
    }
    if (store_ != nullptr) {
        cut_.emplace(settings_.outbox_max);
        CountUnsent();
        Log(LogLevel::Info, "mqtt: every stored record on its unit's records topic, from the history's outbox, at "
            "least once; %lld unsent kept from before", tally_.unsent);
    } else {
        Log(LogLevel::Warning, "mqtt: --mqtt-records without --history keeps no outbox: the records of rounds while "
            "the broker is away are lost (counted)");
    }
    refilled_at_ = Clock::now();
}

void RecordsSink::RoundEnded(const RoundEnd& round) {
    if (store_ == nullptr) {
        PublishRounds(round);
        return;
    }
    Acknowledged();
    // A record the clock put before others already sent: from the marks.
    bool rewound = false;
    for (Unit& unit : units_) rewound = store_->TakeRewound(unit.dev_id) || rewound;
    if (rewound) FromTheMarks();
    if (round.stored == Storage::Stored) {
        std::vector<OutboxCut::UnitMark> marks;
        for (Unit& unit : units_) marks.push_back({unit.dev_id, &unit.acked});
        tally_.dropped += cut_->Apply(*store_, marks);
        for (Unit& unit : units_)
            if (unit.cursor.seq < unit.acked.seq) {
                unit.cursor = unit.acked;
                unit.batch_size = unit.batch_next = 0;
            }
        cut_->EndEpisode();
    }
    Pump(round.now);
    CountUnsent();
}

bool RecordsSink::Idle(IdleLine&, Clock::time_point now, Clock::time_point) {
    if (store_ == nullptr) {
        client_.TakeAcknowledged();  // nothing to follow: only room kept
        return false;
    }
    Acknowledged();
    Pump(now);
    return false;
}

// A backlog goes on as the window frees and the rate allows; a sink with
// nothing waiting sleeps to the next round, which takes its
// acknowledgements.
void RecordsSink::WaitOn(IdleWait& wait, Clock::time_point now) {
    const bool backlog = store_ != nullptr && client_.connected() && Backlog();
    if (client_.WakeOnAcknowledged(backlog) && backlog) wait.By(now);
    if (!backlog || in_flight_.size() >= static_cast<std::size_t>(kWindow) || tokens_ >= 1) return;
    wait.By(now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((1 - tokens_) / settings_.rate)));
}

bool RecordsSink::Backlog() const {
    for (const Unit& unit : units_)
        if (unit.batch_next < unit.batch_size || store_->LastSeq(unit.dev_id) > unit.cursor.seq) return true;
    return false;
}

void RecordsSink::Finished() {
    if (store_ == nullptr) return;
    // The last acknowledgements' marks, in a commit of their own: the
    // history's last commit may have gone before.
    Acknowledged();
    std::string error;
    if (!store_->Commit(error)) Log(LogLevel::Error, "mqtt: the outbox's marks are not stored: %s", error.c_str());
    cut_->EndEpisode();
}

// The acknowledged records, in the order they were sent: a unit's mark
// moves on through the records taken without a gap.
void RecordsSink::Acknowledged() {
    if (client_.connects() != connects_seen_) {
        connects_seen_ = client_.connects();
        FromTheMarks();  // what was in flight may be lost with the connection
    }
    for (const int mid : client_.TakeAcknowledged())
        for (Sent& sent : in_flight_)
            if (sent.mid == mid) {
                sent.acked = true;
                break;
            }
    while (!in_flight_.empty() && in_flight_.front().acked) {
        const Sent& sent = in_flight_.front();
        Unit& unit = units_[sent.unit];
        ++tally_.acknowledged;
        if (sent.mark.seq > unit.acked.seq) {
            unit.acked = sent.mark;
            store_->MarkSent(unit.dev_id, unit.acked);
        }
        in_flight_.pop_front();
    }
    if (!in_flight_.empty() && Clock::now() - in_flight_.front().at > kAcknowledgedWithin) FromTheMarks();
}

// Every unit again from its mark: what was in flight goes again, for the
// broker to take at least once.
void RecordsSink::FromTheMarks() {
    in_flight_.clear();
    for (Unit& unit : units_) {
        unit.acked = unit.cursor = store_->SentMark(unit.dev_id);
        unit.batch_size = unit.batch_next = 0;
    }
}

// Records to the broker, the units taking turns, within the window and
// the rate.
void RecordsSink::Pump(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - refilled_at_).count();
    refilled_at_ = now;
    tokens_ = std::min(tokens_ + seconds * settings_.rate, std::max(settings_.rate, static_cast<double>(kWindow)));
    if (!client_.connected() || units_.empty()) return;
    std::size_t idle_units = 0;
    while (tokens_ >= 1 && in_flight_.size() < static_cast<std::size_t>(kWindow) && idle_units < units_.size()) {
        const std::size_t index = next_unit_;
        next_unit_ = (next_unit_ + 1) % units_.size();
        if (SendNext(units_[index], index, now)) idle_units = 0;
        else ++idle_units;
        if (!client_.connected()) return;
    }
}

bool RecordsSink::SendNext(Unit& unit, std::size_t index, Clock::time_point now) {
    if (unit.batch_next == unit.batch_size && !Refill(unit)) return false;
    const HistoryStore::OutboxRecord& next = unit.batch[static_cast<std::size_t>(unit.batch_next)];
    WriteRecordJson(next.record.bytes, next.record.time, next.seq, quoted_gateway_, unit.dev_id, json_);
    const std::optional<int> mid = client_.PublishTracked(unit.topic, json_);
    if (!mid) return false;
    ++unit.batch_next;
    unit.cursor = HistoryStore::OutboxMark{next.seq, next.record.epoch, next.id};
    in_flight_.push_back(Sent{*mid, index, unit.cursor, false, now});
    ++tally_.published;
    tokens_ -= 1;
    return true;
}

// The unit's next records from the history, when it has any unsent.
bool RecordsSink::Refill(Unit& unit) {
    unit.batch_size = unit.batch_next = 0;
    if (store_->LastSeq(unit.dev_id) <= unit.cursor.seq) return false;
    std::string error;
    const int read = store_->Unsent(unit.dev_id, unit.cursor, unit.cursor.seq, kBatch, unit.batch, error);
    if (read < 0) {
        Log(LogLevel::Error, "mqtt: %s", error.c_str());
        return false;
    }
    unit.batch_size = read;
    if (read == 0) return false;
    // A hole before the first is what the retention pruned unsent; once
    // nothing of the unit is in flight, the mark moves past it.
    if (unit.cursor.seq == unit.acked.seq) tally_.dropped += cut_->Hole(unit.dev_id, unit.acked, unit.batch[0]);
    return true;
}

// Without a history: each completed round's record at once, or lost.
void RecordsSink::PublishRounds(const RoundEnd& round) {
    client_.TakeAcknowledged();
    if (round.line_lost) return;
    IsoTimeWithOffset(EpochNow(), time_);
    for (const UnitRound& done : round.units) {
        if (!done.completed()) continue;
        const auto unit = std::find_if(units_.begin(), units_.end(),
                                       [&](const Unit& u) { return u.station == done.unit->station; });
        if (unit == units_.end()) continue;
        WriteRecordJson(done.unit->sink->last_published(), time_, ++unit->seq, quoted_gateway_, unit->dev_id, json_);
        if (client_.PublishTracked(unit->topic, json_)) {
            ++tally_.published;
            said_lost_ = false;
            continue;
        }
        ++tally_.lost;
        if (!said_lost_) Log(LogLevel::Warning, "mqtt: the broker is away: records are lost until it is back, with no "
                             "history to keep them (%lld so far)", tally_.lost);
        said_lost_ = true;
    }
}

RecordsSink::Settings RecordsSettings(const MqttSettings& mqtt, const PollOptions& poll, const MqttBridge& bridge,
                                      const std::vector<GatewayUnit>& units) {
    RecordsSink::Settings settings;
    settings.rate = mqtt.replay_rate;
    constexpr double kWeek = 7 * 86400;
    settings.outbox_max = mqtt.outbox_max > 0 ? mqtt.outbox_max
                                              : static_cast<long long>(kWeek / std::max(poll.interval, 1.0)) *
                                                    static_cast<long long>(std::max<std::size_t>(units.size(), 1));
    settings.gateway = bridge.gateway_name();
    for (const GatewayUnit& unit : units) settings.topics.push_back(bridge.RecordsTopic(unit.station));
    return settings;
}

void RecordsSink::CountUnsent() {
    long long unsent = 0;
    for (const Unit& unit : units_) unsent += std::max(0LL, store_->LastSeq(unit.dev_id) - unit.acked.seq);
    tally_.unsent = unsent;
}
