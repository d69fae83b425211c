#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A Modbus TCP server on the loopback that answers each request as a test's
// script says: the right answer, a wrong one, one sent twice, dripped, or
// none, or the connection dropped. It stands for a hostile unit or gateway.
class ScriptedPeer {
public:
    // Called for the n-th request (from 0, counted over all connections)
    // with the whole request ADU; writes what it likes to `fd`. False closes
    // the connection.
    using Script = std::function<bool(int fd, const std::vector<std::uint8_t>& request, int n)>;

    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // "127.0.0.1:PORT"
    std::string address() const;
    int requests() const { return requests_; }

    // The answer a healthy unit gives: reads answer 1 in every register and
    // 0 in every coil, writes are echoed.
    static std::vector<std::uint8_t> RightAnswer(const std::vector<std::uint8_t>& request);
    // False once the other end has gone.
    static bool Send(int fd, const std::vector<std::uint8_t>& bytes);

private:
    void Serve();
    bool ServeOne(int fd);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};
