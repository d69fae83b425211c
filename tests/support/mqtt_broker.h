#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "free_port.h"
#include "tool_commands.h"

namespace {

inline bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Debian's mosquitto on a loopback port, started by the test and stopped
// with it; `tls` lines (cafile, certfile, keyfile) make it a TLS listener.
class MqttBroker {
public:
    explicit MqttBroker(int port = 0, const std::vector<std::string>& tls = {})
        : port_(port != 0 ? port : FreeLoopbackPort()) {
        config_ = testing::TempDir() + "orvo-broker-" + std::to_string(getpid()) + "-" + std::to_string(port_) + ".conf";
        std::ofstream conf(config_);
        // As root it would become the mosquitto user, who cannot read the
        // test's key files.
        conf << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        if (getuid() == 0) conf << "user root\n";
        for (const std::string& line : tls) conf << line << "\n";
        conf.close();
        // Its log goes to standard error; the first line of its output says
        // it was started.
        process_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"sh", "-c", "echo started; exec mosquitto -c \"$0\"", config_});
        for (int i = 0; i < 400 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~MqttBroker() {
        process_.reset();
        unlink(config_.c_str());
    }
    int port() const { return port_; }
    std::string url(const char* scheme = "mqtt") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    bool up() const { return Accepts(port_); }
    // kill -9: the broker goes away at once, as a crash or a power cut.
    void Kill() { process_->Interrupt(9); }
    std::string Errors() const { return process_->Errors(); }

private:
    int port_;
    std::string config_;
    std::unique_ptr<BackgroundProcess> process_;
};

// mosquitto_sub's first message on `topic` (a retained one at once), or
// empty after `seconds`.
inline std::string FirstMessage(const MqttBroker& broker, const std::string& topic, int seconds = 20,
                                std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                     "-t", topic, "-C", "1", "-W", std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ProcessResult got = RunProcess(argv, seconds + 10);
    std::string out = got.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace
