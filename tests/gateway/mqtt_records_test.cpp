// Every stored record reaches a central consumer on the records topics:
// Debian's mosquitto on a free loopback port, keeping its sessions over a
// restart as a site's broker does, a consumer with a persistent session,
// and orvo-host with a history as its outbox, two simulated units over
// TCP. The broker goes away for 60 rounds, and the gateway is killed while
// it is away; the outbox's bound cuts the oldest.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "mqtt_broker.h"
#include "records_subscriber.h"
#include "sqlite_query.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using Seqs = std::map<std::string, std::vector<long long>>;

const char* const kTopics[] = {"orvo/gw1/dev7/records", "orvo/gw1/dev8/records"};
constexpr double kInterval = 0.25;
constexpr int kOutageRounds = 60;

class MqttRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::TempDir() + "orvo-records-" + std::to_string(getpid());
        ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
        port = FreeLoopbackPort();
        StartBroker();
        ASSERT_TRUE(broker->up()) << broker->Errors();
        line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", "1,2"}, sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
        config = dir + "/host.toml";
        std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\n[[unit]]\nstation = 2\ndev_id = 8\n";
        history = dir + "/history.db";
    }
    void TearDown() override {
        host.reset();
        consumer.reset();
        broker.reset();
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    // The broker keeps its sessions on disk, and so the consumer's queue
    // of records, over a stop and a start.
    void StartBroker() {
        broker = std::make_unique<MqttBroker>(
            port, std::vector<std::string>{"persistence true", "persistence_location " + dir + "/"});
    }
    void StopBroker() { broker.reset(); }
    void StartHost(std::vector<std::string> args = {}) {
        std::vector<std::string> argv = line;
        argv.insert(argv.end(), {"--config", config, "--history", history, "--commit-interval", "1", "--mqtt",
                                 broker_url(), "--mqtt-gateway", "gw1", "--mqtt-records", "--rounds", "0",
                                 "--interval", std::to_string(kInterval), "--format", "none"});
        argv.insert(argv.end(), args.begin(), args.end());
        argv = HostCommand(argv);
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        host = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(host->first_line(), "started");
    }
    std::string broker_url() const { return "mqtt://127.0.0.1:" + std::to_string(port); }
    // The consumer, its session kept on the broker while it is away; what
    // it got before is kept here.
    void StartConsumer() {
        consumer = std::make_unique<RecordsSubscriber>("central-" + std::to_string(getpid()), port);
        for (int i = 0; i < 100 && !consumer->subscribed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(consumer->subscribed());
    }
    void PauseConsumer() {
        earlier = AllSeqs();
        consumer.reset();
    }
    Seqs AllSeqs() const {
        Seqs all = earlier;
        if (consumer)
            for (const auto& [topic, seqs] : consumer->Seqs()) all[topic].insert(all[topic].end(), seqs.begin(), seqs.end());
        return all;
    }
    bool WaitFor(const std::function<bool(const Seqs&)>& done, int seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done(AllSeqs()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return done(AllSeqs());
    }
    // The newest seq the history has committed for the unit.
    long long Committed(unsigned dev_id) const {
        const std::string seq = Scalar(history, "SELECT max(seq) FROM records WHERE dev_id = " + std::to_string(dev_id));
        return seq.empty() || seq == "NULL" ? 0 : std::stoll(seq);
    }
    // Rounds stored while the broker is away.
    void AwayFor(int rounds) {
        const long long before = Committed(7);
        for (int i = 0; i < 400 && Committed(7) < before + rounds; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GE(Committed(7), before + rounds) << host->Errors();
    }
    // Every unit's records up to what the history held, in order and whole.
    void ExpectEveryRecordUpTo(const std::map<std::string, long long>& held, long long from = 1) {
        const bool came = WaitFor(
            [&](const Seqs& seqs) {
                for (const auto& [topic, newest] : held) {
                    const auto got = seqs.find(topic);
                    if (got == seqs.end() || Newest(got->second) < newest) return false;
                }
                return true;
            },
            120);
        const Seqs seqs = AllSeqs();
        for (const auto& [topic, newest] : held) {
            SCOPED_TRACE(topic);
            ASSERT_TRUE(seqs.count(topic)) << host->Errors();
            EXPECT_TRUE(came) << "newest seq " << Newest(seqs.at(topic)) << " of " << newest << "\n" << host->Errors();
            std::string why;
            EXPECT_TRUE(InOrderAndWhole(seqs.at(topic), why)) << why;
            EXPECT_EQ(seqs.at(topic).front(), from);
        }
    }
    std::map<std::string, long long> Held() const { return {{kTopics[0], Committed(7)}, {kTopics[1], Committed(8)}}; }

    std::string dir, config, history;
    int port = 0;
    std::unique_ptr<MqttBroker> broker;
    std::unique_ptr<BackgroundProcess> sim, host;
    std::vector<std::string> line;
    std::unique_ptr<RecordsSubscriber> consumer;
    Seqs earlier;
};

// The broker stopped for 60 rounds and started again: every record of
// them arrives, in order, after those from before.
TEST_F(MqttRecordsTest, ABrokerAwayForSixtyRoundsGetsEveryRecordInOrder) {
    StartConsumer();
    StartHost();
    ASSERT_TRUE(WaitFor([](const Seqs& s) { return s.size() == 2 && Newest(s.at(kTopics[0])) >= 3; }, 30))
        << host->Errors();
    PauseConsumer();  // its session, and so its queue, stays on the broker
    StopBroker();
    AwayFor(kOutageRounds);
    const auto held = Held();
    StartBroker();
    StartConsumer();
    ExpectEveryRecordUpTo(held);
    // The record carries the state's values and names itself.
    const std::string last = consumer->Last().at(kTopics[0]);
    EXPECT_THAT(last, HasSubstr("\"indoor_temperature\":23.5"));
    EXPECT_THAT(last, HasSubstr("\"gateway\":\"gw1\",\"dev_id\":7}"));
    EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
}

// Killed while the broker is away, and started again: what the history
// committed is sent, and what the kill took within the commit interval
// never had a seq.
TEST_F(MqttRecordsTest, AGatewayKilledWhileTheBrokerIsAwayLosesNoCommittedRecord) {
    StartConsumer();
    StartHost();
    ASSERT_TRUE(WaitFor([](const Seqs& s) { return s.size() == 2; }, 30)) << host->Errors();
    PauseConsumer();
    StopBroker();
    AwayFor(kOutageRounds / 2);
    host->Interrupt(9);
    StartHost();
    AwayFor(kOutageRounds / 2);
    const auto held = Held();
    StartBroker();
    StartConsumer();
    ExpectEveryRecordUpTo(held);
    EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
}

// Past the outbox's bound the oldest go: the records that are sent are
// whole and in order from there on, and the drop is counted and said, once
// as it begins and once with its count when it ends.
TEST_F(MqttRecordsTest, TheOutboxBoundDropsTheOldestCountedAndSaid) {
    StartConsumer();
    const int page = FreeLoopbackPort();
    StartHost({"--mqtt-outbox-max", "20", "--http", std::to_string(page)});
    ASSERT_TRUE(WaitFor([](const Seqs& s) { return s.size() == 2; }, 30)) << host->Errors();
    PauseConsumer();
    StopBroker();
    AwayFor(kOutageRounds);
    const auto held = Held();
    StartBroker();
    StartConsumer();
    ASSERT_TRUE(WaitFor(
        [&](const Seqs& s) { return s.count(kTopics[0]) && Newest(s.at(kTopics[0])) >= held.at(kTopics[0]); }, 120))
        << host->Errors();
    // What the broker took before it went, whole from seq 1; one hole, the
    // oldest of the outage; and whole and in order from there.
    const Seqs all = AllSeqs();
    std::vector<long long> seqs;
    for (const long long seq : all.at(kTopics[0]))
        if (std::find(seqs.begin(), seqs.end(), seq) == seqs.end()) seqs.push_back(seq);
    std::size_t hole = 1;
    while (hole < seqs.size() && seqs[hole] == seqs[hole - 1] + 1) ++hole;
    ASSERT_LT(hole, seqs.size()) << "the oldest were dropped";
    EXPECT_EQ(seqs.front(), 1);
    EXPECT_GT(seqs[hole], seqs[hole - 1] + 1);
    std::string why;
    EXPECT_TRUE(InOrderAndWhole(std::vector<long long>(seqs.begin() + static_cast<long>(hole), seqs.end()), why)) << why;
    const std::string said = host->ErrorsOnceSaid("were dropped from the outbox unsent");
    EXPECT_THAT(said, HasSubstr("are dropped from the outbox unsent, past the outbox's bound"));
    EXPECT_THAT(said, HasSubstr("were dropped from the outbox unsent, past the outbox's bound (mqtt-outbox-max)"));
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("are dropped from the outbox unsent"), 1u) << "once as it begins\n" << said;
    EXPECT_EQ(count("were dropped from the outbox unsent"), 1u) << "once with the count\n" << said;
    const ProcessResult metrics =
        RunProcess({"curl", "-s", "http://127.0.0.1:" + std::to_string(page) + "/metrics"}, 10);
    EXPECT_THAT(metrics.out, ::testing::ContainsRegex("orvo_mqtt_outbox_dropped_total [1-9][0-9]*\n"));
    EXPECT_THAT(metrics.out, HasSubstr("orvo_mqtt_outbox_unsent "));
    EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
}

// Without a history there is no outbox: that is said at the start, and
// the records of a broker away are lost and counted.
TEST_F(MqttRecordsTest, WithoutAHistoryRecordsOfABrokerAwayAreLostAndCounted) {
    StartConsumer();
    const int page = FreeLoopbackPort();
    std::vector<std::string> argv = line;
    argv.insert(argv.end(), {"--config", config, "--mqtt", broker_url(), "--mqtt-gateway", "gw1", "--mqtt-records",
                             "--rounds", "0", "--interval", std::to_string(kInterval), "--format", "none", "--http",
                             std::to_string(page)});
    argv = HostCommand(argv);
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
    host = std::make_unique<BackgroundProcess>(argv);
    ASSERT_TRUE(WaitFor([](const Seqs& s) { return s.size() == 2 && s.at(kTopics[0]).size() >= 3; }, 30))
        << host->Errors();
    std::string why;
    EXPECT_TRUE(InOrderAndWhole(AllSeqs().at(kTopics[0]), why)) << why;
    EXPECT_THAT(host->Errors(), HasSubstr("--mqtt-records without --history keeps no outbox"));
    consumer.reset();
    StopBroker();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const ProcessResult metrics =
        RunProcess({"curl", "-s", "http://127.0.0.1:" + std::to_string(page) + "/metrics"}, 10);
    EXPECT_THAT(metrics.out, ::testing::ContainsRegex("orvo_mqtt_records_lost_total [1-9][0-9]*\n"));
    EXPECT_THAT(host->Errors(), HasSubstr("the broker is away: records are lost until it is back"));
    EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
}

}  // namespace
