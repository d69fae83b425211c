#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "pseudo_terminal.h"

// A unit of a test's own on a pseudo-terminal: `serve` runs on a thread of
// its own from the start, on the master end, and returns once `stopping()`;
// the host opens `path()`. A class that holds one declares it last, so that
// the thread stops before what `serve` uses goes.
class PtyPeer {
public:
    explicit PtyPeer(std::function<void(PtyPeer&)> serve) {
        std::string error;
        ok_ = pty_.Open(error);
        if (ok_) thread_ = std::thread([this, serve = std::move(serve)] { serve(*this); });
    }
    ~PtyPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        pty_.Close();
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return ok_; }
    bool stopping() const { return stop_; }
    const std::string& path() const { return pty_.slave_path; }
    int master() const { return pty_.master; }
    int held_slave() const { return pty_.held_slave; }

private:
    PseudoTerminal pty_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
