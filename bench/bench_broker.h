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

// A scratch directory for the whole run of a bench, under /tmp.
inline std::string BenchDir(const char* name) {
    static const std::string dir = [name] {
        std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    return dir;
}

// Debian's mosquitto on a free loopback port, for the whole run; its
// configuration in `dir`.
inline int BenchBrokerPort(const std::string& dir) {
    static std::unique_ptr<BackgroundProcess> broker;
    static int port = 0;
    if (!broker) {
        port = FreeLoopbackPort();
        const std::string conf = dir + "/broker.conf";
        std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                            << (getuid() == 0 ? "user root\n" : "");
        broker = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"sh", "-c", "echo started; exec mosquitto -c \"$0\"", conf});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return port;
}

}  // namespace
