// A fleet on a broker cluster: three nats-server nodes with JetStream and
// MQTT on free loopback ports, 20 gateways of two simulated units each,
// every gateway given the three nodes (each list beginning at another
// node, so that some gateways are on every node). One node is killed with
// SIGKILL mid-run and started again. A consumer on a node that stays
// receives every record of every unit in order, once second copies are
// dropped by seq, and a late one finds each unit's retained discovery and
// state on another node that stayed.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "nats_cluster.h"
#include "records_subscriber.h"
#include "sqlite_query.h"
#include "tool_commands.h"

namespace {

using Seqs = std::map<std::string, std::vector<long long>>;

// Under an emulator every gateway costs ten times the CPU: fewer of them.
int Gateways() { return Runner("ORVO_HOST_RUNNER").empty() ? 20 : 5; }

struct Gateway {
    std::string name, history;
    std::unique_ptr<BackgroundProcess> sim, host;
};

class MqttClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NatsCluster::Installed()) {
            GTEST_SKIP() << "nats-server is not installed (scripts/install-deps test)";
        }
        dir = testing::TempDir() + "orvo-cluster-" + std::to_string(getpid());
        ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
        config = dir + "/host.toml";
        std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\n[[unit]]\nstation = 2\ndev_id = 8\n";
        cluster = std::make_unique<NatsCluster>(dir);
        ASSERT_TRUE(cluster->Ready(60)) << cluster->Errors(0);
    }
    void TearDown() override {
        gateways.clear();
        consumer.reset();
        cluster.reset();
        if (!dir.empty()) {
            EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
        }
    }
    void StartGateway(int index) {
        Gateway g;
        char name[16];
        std::snprintf(name, sizeof name, "gw%02d", index);
        g.name = name;
        g.history = dir + "/" + g.name + ".db";
        std::vector<std::string> argv = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", "1,2"}, g.sim);
        ASSERT_FALSE(argv.empty()) << g.sim->Errors();
        argv.insert(argv.end(), {"--config", config, "--history", g.history, "--commit-interval", "1", "--mqtt-gateway",
                                 g.name, "--mqtt-records", "--rounds", "0", "--interval", "0.5", "--format", "none"});
        for (int n = 0; n < cluster->size(); ++n) argv.insert(argv.end(), {"--mqtt", cluster->mqtt_url((index + n) % cluster->size())});
        argv = HostCommand(argv);
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        g.host = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(g.host->first_line(), "started");
        gateways.push_back(std::move(g));
    }
    // Each unit's records topic and the newest seq its history committed.
    std::map<std::string, long long> Held() const {
        std::map<std::string, long long> held;
        for (const Gateway& g : gateways)
            for (const unsigned dev : {7u, 8u}) {
                const std::string seq = Scalar(g.history, "SELECT max(seq) FROM records WHERE dev_id = " + std::to_string(dev));
                held["orvo/" + g.name + "/dev" + std::to_string(dev) + "/records"] =
                    seq.empty() || seq == "NULL" ? 0 : std::stoll(seq);
            }
        return held;
    }
    std::string HostErrors() const {
        std::string all;
        for (const Gateway& g : gateways) all += g.name + ":\n" + g.host->Errors();
        return all;
    }

    std::string dir, config;
    std::unique_ptr<NatsCluster> cluster;
    std::vector<Gateway> gateways;
    std::unique_ptr<RecordsSubscriber> consumer;
};

TEST_F(MqttClusterTest, EveryRecordOfTheFleetArrivesThroughANodeKilledAndBack) {
    consumer = std::make_unique<RecordsSubscriber>("central-" + std::to_string(getpid()), cluster->mqtt_port(0));
    for (int i = 0; i < 200 && !consumer->subscribed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(consumer->subscribed());
    for (int i = 0; i < Gateways(); ++i) ASSERT_NO_FATAL_FAILURE(StartGateway(i));
    const std::size_t topics = 2 * static_cast<std::size_t>(Gateways());
    ASSERT_TRUE(consumer->WaitFor([&](const Seqs& s) { return s.size() == topics; }, 90)) << HostErrors();

    std::this_thread::sleep_for(std::chrono::seconds(5));
    cluster->Kill(2);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cluster->Start(2);
    std::this_thread::sleep_for(std::chrono::seconds(10));

    const std::map<std::string, long long> held = Held();
    const bool came = consumer->WaitFor(
        [&](const Seqs& seqs) {
            for (const auto& [topic, newest] : held)
                if (!seqs.count(topic) || Newest(seqs.at(topic)) < newest) return false;
            return true;
        },
        180);
    const Seqs seqs = consumer->Seqs();
    for (const auto& [topic, newest] : held) {
        SCOPED_TRACE(topic);
        ASSERT_TRUE(seqs.count(topic));
        EXPECT_GT(newest, 20) << "records throughout the run";
        EXPECT_GE(Newest(seqs.at(topic)), newest) << "every committed record came";
        std::string why;
        EXPECT_TRUE(InOrderAndWhole(seqs.at(topic), why)) << why;
        EXPECT_EQ(seqs.at(topic).front(), 1);
    }
    EXPECT_TRUE(came) << HostErrors();
    // The gateways on the killed node moved to another.
    const std::string killed = "127.0.0.1:" + std::to_string(cluster->mqtt_port(2));
    int moved = 0;
    for (const Gateway& g : gateways) {
        const std::string said = g.host->Errors();
        const std::size_t lost = said.find("the connection to " + killed + " was lost");
        if (lost != std::string::npos && said.find("mqtt: connected to", lost) != std::string::npos) ++moved;
    }
    EXPECT_GT(moved, 0) << HostErrors();

    // A late consumer on another node that stayed: each unit's discovery
    // and newest state, retained.
    const ProcessResult late = RunProcess({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(cluster->mqtt_port(1)),
                                           "-t", "homeassistant/device/+/config", "-t", "orvo/+/+/state", "-v", "-W", "10"},
                                          30);
    std::set<std::string> retained;
    for (std::size_t at = 0; at < late.out.size();) {
        const std::size_t end = late.out.find('\n', at);
        const std::string row = late.out.substr(at, end - at);
        retained.insert(row.substr(0, row.find(' ')));
        at = end == std::string::npos ? late.out.size() : end + 1;
    }
    for (const Gateway& g : gateways)
        for (const unsigned dev : {7u, 8u}) {
            const std::string id = std::to_string(dev);
            EXPECT_TRUE(retained.count("orvo/" + g.name + "/dev" + id + "/state")) << g.name << " dev " << id;
            EXPECT_TRUE(retained.count("homeassistant/device/orvo_" + g.name + "_dev" + id + "/config"))
                << g.name << " dev " << id;
        }
    for (Gateway& g : gateways) EXPECT_EQ(g.host->Interrupt(15), 0) << g.name << "\n" << g.host->Errors();
}

}  // namespace
