/*
 * Hands operators' commands from the server's threads to the polling loop through one queue under
 * a mutex. Take answers a malformed request with 400 and a full queue with 503 at once; otherwise
 * the reply waits with its request until Idle has run it or Finished turns it away.
 */
#include "inputs/page/page_commands.h"

#include "commands/command_wire.h"
#include "polling/loop_wake.h"

namespace {

HttpAnswer Answer(int status, std::string body) { return HttpAnswer{status, std::move(body)}; }

}  // namespace

void PageCommands::Take(unsigned dev_id, const std::string& body, const std::string& user, const std::string& address,
                        HttpReply reply) {
    CommandRequest request;
    std::string why;
    if (!ParseSocketRequest(body, request, why)) return reply(Answer(400, SocketRefusal(why)));
    // The path names the unit; the body may only agree.
    if (request.dev_id && *request.dev_id != dev_id)
        return reply(Answer(400, SocketRefusal("the body names another dev id than the path")));
    request.dev_id = dev_id;
    // A station given in the body is dropped, not compared: the path's dev id alone picks the
    // unit.
    request.station.reset();
    request.origin = CommandOrigin{CommandOrigin::Door::Page, user + " at " + address};
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() >= kMostWaiting) return reply(Answer(503, SocketRefusal("too many commands wait; try again")));
    waiting_.push_back({std::move(request), std::move(reply)});
    WakeTheLoop();
}

bool PageCommands::Idle(IdleLine& line, Clock::time_point, Clock::time_point) {
    Waiting next;
    {
        // Held only while the front request is taken out, so that Take can queue more while the
        // command runs on the line.
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) return false;
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    const CommandResult result = service_.Run(next.request, line.units, line.line);
    // A command that ran gets 200 whatever its outcome, which the body tells.
    const int status = result.status == CommandResult::Status::Refused ? 400
                       : result.status == CommandResult::Status::NotSent ? 409
                                                                          : 200;
    next.reply(Answer(status, SocketReply(result)));
    // Locked anew, as Take may have queued more during the run.
    std::lock_guard<std::mutex> lock(mutex_);
    return !waiting_.empty();
}

void PageCommands::Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Waiting& w : waiting_) w.reply(Answer(503, SocketRefusal("orvo-host is stopping")));
    waiting_.clear();
}
