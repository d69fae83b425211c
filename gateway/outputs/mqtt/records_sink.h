#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "config/poll_options.h"
#include "history_store.h"
#include "mqtt_client.h"
#include "outputs/mqtt/mqtt_bridge.h"
#include "outputs/mqtt/outbox_cut.h"
#include "polling/records_tally.h"
#include "polling/round_sink.h"

// Every record on its unit's records topic, at QoS 1, in the unit's
// sequence. With a history the records go from it once a commit has
// stored them: the history is the outbox, and a unit's mark there (how far
// the broker has acknowledged, committed with the history's commits) says
// where to go on after a lost connection, a restart or a power cut. At
// most kWindow records are in flight, at most `rate` a second, so that the
// live state is never held up behind a backlog. Without a history each
// completed round's record goes at once, and one the broker cannot take
// is lost, counted.
class RecordsSink : public RoundSink {
public:
    struct Settings {
        double rate = 500;          // records a second
        long long outbox_max = 0;   // unsent records kept
        std::string gateway;        // the gateway's name, in each record
        std::vector<std::string> topics;  // each unit's records topic, in the line's order
    };
    static constexpr int kWindow = 100;  // records in flight
    RecordsSink(MqttClient& client, HistoryStore* store, const std::vector<GatewayUnit>& units, Settings settings);

    void RoundEnded(const RoundEnd& round) override;
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void WaitOn(IdleWait& wait, Clock::time_point now) override;
    void Finished() override;

    const RecordsTally& tally() const { return tally_; }

private:
    struct Unit {
        unsigned dev_id = 0;
        int station = 0;
        std::string topic;
        HistoryStore::OutboxMark acked;   // as far as the broker has taken them, in order
        HistoryStore::OutboxMark cursor;  // the last handed to the broker
        std::vector<HistoryStore::OutboxRecord> batch;  // read, not yet handed over
        int batch_size = 0, batch_next = 0;
        long long seq = 0;  // without a history: the last given
    };
    struct Sent {
        int mid;
        std::size_t unit;
        HistoryStore::OutboxMark mark;
        bool acked = false;
        Clock::time_point at;
    };
    void Acknowledged();
    bool Backlog() const;  // records stored and not yet handed to the broker
    void FromTheMarks();
    void Pump(Clock::time_point now);
    bool SendNext(Unit& unit, std::size_t index, Clock::time_point now);
    bool Refill(Unit& unit);
    void PublishRounds(const RoundEnd& round);
    void CountUnsent();

    MqttClient& client_;
    HistoryStore* store_;
    Settings settings_;
    std::string quoted_gateway_;
    std::vector<Unit> units_;
    std::deque<Sent> in_flight_;
    unsigned connects_seen_ = 0;
    double tokens_ = 0;
    Clock::time_point refilled_at_{};
    std::size_t next_unit_ = 0;  // the units take turns
    std::string json_, time_;  // their room kept from record to record
    RecordsTally tally_;
    std::optional<OutboxCut> cut_;
    bool said_lost_ = false;
};

// The records topic's settings from the broker's and the polling's: by
// default the outbox holds a week of every unit at its interval.
RecordsSink::Settings RecordsSettings(const MqttSettings& mqtt, const PollOptions& poll, const MqttBridge& bridge,
                                      const std::vector<GatewayUnit>& units);
