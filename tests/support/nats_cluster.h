#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "free_port.h"

namespace {

// A cluster of Debian's nats-server nodes on loopback ports, with
// JetStream and MQTT on: the MQTT sessions and retained messages live in
// streams replicated over the nodes, so that a client may connect to any
// node, and a node may go. Started by the test and stopped with it.
class NatsCluster {
public:
    explicit NatsCluster(const std::string& dir, int nodes = 3) : dir_(dir) {
        for (int i = 0; i < nodes; ++i) nodes_.push_back(Node{FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort(), nullptr});
        for (int i = 0; i < nodes; ++i) Start(i);
    }
    static bool Installed() { return RunProcess({"sh", "-c", "command -v nats-server"}).exit_status == 0; }

    int size() const { return static_cast<int>(nodes_.size()); }
    int mqtt_port(int node) const { return nodes_[static_cast<std::size_t>(node)].mqtt; }
    std::string mqtt_url(int node) const { return "mqtt://127.0.0.1:" + std::to_string(mqtt_port(node)); }

    // Starts the node again after a Kill, on its own ports and store.
    void Start(int node) {
        Node& n = nodes_[static_cast<std::size_t>(node)];
        const std::string name = "n" + std::to_string(node + 1);
        const std::string config = dir_ + "/" + name + ".conf";
        std::ofstream conf(config);
        conf << "server_name: " << name << "\nlisten: 127.0.0.1:" << n.client << "\n"
             << "jetstream { store_dir: \"" << dir_ << "/" << name << "-store\" }\n"
             << "cluster { name: orvo-test, listen: 127.0.0.1:" << n.route << ", routes: [";
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            conf << (i > 0 ? ", " : "") << "nats-route://127.0.0.1:" << nodes_[i].route;
        conf << "] }\nmqtt { listen: 127.0.0.1:" << n.mqtt << " }\n";
        conf.close();
        n.process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"sh", "-c", "echo started; exec nats-server -c \"$0\"", config});
    }
    // SIGTERM: the node stops as for maintenance.
    void Stop(int node) { nodes_[static_cast<std::size_t>(node)].process.reset(); }
    // SIGKILL: the node goes at once, as with a crash.
    void Kill(int node) { nodes_[static_cast<std::size_t>(node)].process->Interrupt(9); }

    // Every node takes an MQTT message at QoS 1 and hands a retained one
    // back: JetStream has its leaders, within `seconds`.
    bool Ready(int seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const std::string port = std::to_string(nodes_[i].mqtt), topic = "orvo-test/ready/" + std::to_string(i);
            for (;;) {
                const bool sent = RunProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", topic, "-m", "up",
                                              "-q", "1", "-r"},
                                             15)
                                      .exit_status == 0;
                if (sent && RunProcess({"mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-t", topic, "-C", "1", "-W",
                                        "5"},
                                       15)
                                    .out == "up\n")
                    break;
                if (std::chrono::steady_clock::now() >= end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        return true;
    }
    std::string Errors(int node) const { return nodes_[static_cast<std::size_t>(node)].process->Errors(); }

private:
    struct Node {
        int client, route, mqtt;
        std::unique_ptr<BackgroundProcess> process;
    };
    std::string dir_;
    std::vector<Node> nodes_;
};

}  // namespace
