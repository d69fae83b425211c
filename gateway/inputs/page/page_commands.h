#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "commands/command_service.h"
#include "http_routes.h"
#include "polling/round_sink.h"

// The page's commands as part of the loop's wait: an operator's request
// (the control socket's, its unit named by the path's dev id) queued by
// the status server's threads, run on the free line through the command
// service, and answered with its result. Each is said with the user and
// the address.
class PageCommands : public RoundSink {
public:
    explicit PageCommands(const CommandService& service) : service_(service) {}

    // From the status server's threads.
    void Take(unsigned dev_id, const std::string& body, const std::string& user, const std::string& address,
              HttpReply reply);

    void RoundEnded(const RoundEnd&) override {}
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void Finished() override;

private:
    struct Waiting {
        CommandRequest request;
        HttpReply reply;
    };
    static constexpr std::size_t kMostWaiting = 64;
    const CommandService& service_;
    std::mutex mutex_;
    std::deque<Waiting> waiting_;
};
