/*
 * Serves Modbus TCP clients from inside the gateway's polling loop, without blocking on their
 * sockets. Idle does a pass: it accepts, reads and parses each client's bytes, expires old
 * requests, flushes answers and puts at most one waiting read on the line. Reads queue per client
 * until ForwardOne reaches them, while writes run as commands as soon as they are parsed. Methods
 * that give up on a client set `closing`, and the end of Idle removes it, so references to clients
 * stay good throughout the pass. WaitOn then names the sockets and deadlines that should wake the
 * loop.
 */
#include "inputs/modbus_server/modbus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tcp_listener.h"
#include "tool_log.h"

namespace {

// High byte first, as Modbus sends it: 0x01 0x2C is 300.
std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// "10.0.0.7", as the log and the per-address count name a client.
std::string PeerAddress(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // Clients whose address cannot be read share the name "?", and so share one per-address count.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    return text;
}

// The pointer leads into `units` and holds only while that vector is unchanged; nullptr when no
// unit has the station.
const GatewayUnit* UnitAt(const std::vector<GatewayUnit>& units, int station) {
    for (const GatewayUnit& unit : units)
        if (unit.station == station) return &unit;
    return nullptr;
}

std::vector<int> StationsOf(const std::vector<GatewayUnit>& units) {
    std::vector<int> stations;
    for (const GatewayUnit& unit : units) stations.push_back(unit.station);
    return stations;
}

}  // namespace

std::unique_ptr<ModbusServer> ModbusServer::Listen(const ModbusServerOptions& options, const CommandService& commands,
                                                   std::string& error) {
    std::string bound, why;
    FileDescriptor fd(ListenTcp(options.address, options.port, bound, why));
    if (!fd.valid()) {
        error = "--modbus-server: cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " + why;
        return nullptr;
    }
    // The loop looks in between rounds: an accept never waits.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    Log(LogLevel::Info, "modbus server on %s%s", bound.c_str(), options.writes ? ", writes taken as commands" : "");
    // The constructor is private, out of make_unique's reach, hence the plain new.
    return std::unique_ptr<ModbusServer>(new ModbusServer(std::move(fd), options, commands, bound));
}

void ModbusServer::Accept(Clock::time_point now) {
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both
        // flags are asked for here.
        FileDescriptor fd(accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // An empty queue and a failed accept both end the loop; the next Idle tries again.
        if (!fd.valid()) return;
        const std::string address = PeerAddress(fd.get());
        const auto same = std::count_if(clients_.begin(), clients_.end(),
                                        [&](const std::unique_ptr<Client>& c) { return c->address == address; });
        // Past the caps the connection closes as it goes: one address
        // cannot take every place.
        if (clients_.size() >= kMostClients || static_cast<std::size_t>(same) >= kMostClientsPerAddress) continue;
        auto client = std::make_unique<Client>();
        client->fd = std::move(fd);
        client->address = address;
        // Silence is counted from the connection. Left at its default, the time would make Idle
        // close a client that had not yet spoken.
        client->heard = now;
        clients_.push_back(std::move(client));
    }
}

// New answers go behind the unsent ones, so a frame that went out in part is finished before the
// next begins.
void ModbusServer::Send(Client& client, const std::vector<std::uint8_t>& frame) {
    client.out.append(frame.begin(), frame.end());
    Flush(client);
}

// What the client takes now; one that leaves its answers untaken past a
// bound is closed.
void ModbusServer::Flush(Client& client) {
    while (!client.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; without it SIGPIPE
        // could end the whole process.
        const ssize_t n = send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may take part of the bytes; the rest keeps its place at the front.
            client.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket is no failure while at most 64 KiB wait: the bytes stay for a later Flush.
        // Above that, or on another error, the client is closed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && client.out.size() <= kMostUnsent) return;
        client.closing = true;
        return;
    }
}

// Two steps: gather what the socket holds, then cut whole frames from the front of the buffer. A
// frame may arrive over several calls, or several in one.
void ModbusServer::Read(Client& client, IdleLine& line, Clock::time_point now) {
    std::uint8_t bytes[512];
    for (;;) {
        const ssize_t n = recv(client.fd.get(), bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
            client.in.insert(client.in.end(), bytes, bytes + n);
            client.heard = now;
            // The buffer is at most 1040 bytes before a recv of up to 512, so it cannot grow past
            // 1552.
            if (client.in.size() > 4 * kMostMbapFrame) break;  // taken in pieces: a flood waits in the socket
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) client.closing = true;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    std::size_t at = 0;
    // Checked before each frame because Take can also set `closing`, through a failed send or too
    // many busy answers.
    while (!client.closing) {
        MbapRequest request;
        std::size_t used = 0;
        const MbapFrame frame = TakeMbapRequest(client.in.data() + at, client.in.size() - at, request, used);
        if (frame == MbapFrame::Incomplete) break;
        if (frame == MbapFrame::Broken) {
            Log(LogLevel::Warning, "modbus server: %s sent what is no Modbus TCP request: closed", client.address.c_str());
            client.closing = true;
            break;
        }
        at += used;
        Take(client, std::move(request), line, now);
    }
    // Used bytes go in one erase after the loop, and an unfinished frame moves to the front. With
    // 30 bytes holding two 12-byte reads, `at` is 24 and 6 bytes stay.
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(at));
}

// A whole request: answered at once when the line is not needed for it,
// kept for the line otherwise.
void ModbusServer::Take(Client& client, MbapRequest request, IdleLine& line, Clock::time_point now) {
    const int function = request.pdu.empty() ? 0 : request.pdu[0];
    const auto refuse = [&](std::uint8_t code, const char* result) {
        served_.Count(function, result);
        Send(client, MbapException(request, code));
    };
    const std::optional<int> station = StationOf(request.unit, StationsOf(line.units));
    if (!station) return refuse(kTargetFailedToRespond, "no_unit");
    const RequestJudgement judged = JudgeRequest(request.pdu, options_.writes);
    if (judged.kind == RequestJudgement::Kind::Refused) return refuse(judged.exception, "refused");
    const GatewayUnit* unit = UnitAt(line.units, *station);
    // An offline unit costs the line nothing until its next try.
    if (unit == nullptr || unit->health.state() == HealthState::Offline) return refuse(kTargetFailedToRespond, "offline");
    // A write runs now, ahead of reads this client has waiting, so answers can leave in another
    // order than the requests came. The transaction number pairs them.
    if (judged.kind == RequestJudgement::Kind::Write) return Write(client, request, *station, line);
    if (client.waiting.size() >= kMostWaiting) {
        // With 4 reads waiting, the next 32 in a row are answered busy; the 33rd closes the client
        // without an answer.
        if (++client.busy_in_a_row > kMostBusyInARow) {
            Log(LogLevel::Warning, "modbus server: %s sends requests far faster than it takes their answers: closed",
                client.address.c_str());
            client.closing = true;
            return;
        }
        return refuse(kServerBusy, "busy");
    }
    // Only a read that finds a place ends the run of busy answers; writes and other refusals leave
    // the count as it was.
    client.busy_in_a_row = 0;
    client.waiting.push_back({std::move(request), *station, now});
}

// A write as the command it is, under the same bounds as every door's.
void ModbusServer::Write(Client& client, const MbapRequest& request, int station, IdleLine& line) {
    const std::vector<std::uint8_t>& pdu = request.pdu;
    const auto refuse = [&](std::uint8_t code, const char* result) {
        served_.Count(pdu[0], result);
        Send(client, MbapException(request, code));
    };
    // Coil writes (05 and 0F) pass JudgeRequest but have no command here, so they are refused as
    // an unknown function.
    if (pdu[0] != 0x06 && pdu[0] != 0x10) return refuse(kIllegalFunction, "refused");
    CommandRequest command;
    command.station = station;
    command.name = "write";
    // The arguments are decimal text, address first: function 10 writing 7 and 8 from address 100
    // becomes "100", "7", "8".
    command.args.push_back(std::to_string(Word(&pdu[1])));
    if (pdu[0] == 0x06) {
        command.args.push_back(std::to_string(Word(&pdu[3])));
    } else {
        // Values start after function, address, count and byte count, six bytes in. WriteFits has
        // already matched the byte count to the PDU's size.
        for (std::size_t i = 6; i + 1 < pdu.size(); i += 2) command.args.push_back(std::to_string(Word(&pdu[i])));
    }
    command.origin.door = CommandOrigin::Door::ModbusServer;
    command.origin.peer = client.address;
    const CommandResult done = commands_.Run(command, line.units, line.line);
    if (done.status == CommandResult::Status::NotSent) return refuse(kTargetFailedToRespond, "offline");
    if (done.status == CommandResult::Status::Refused) {
        Log(LogLevel::Warning, "modbus server: %s: %s", client.address.c_str(), done.reason.c_str());
        return refuse(kIllegalDataValue, "refused");
    }
    if (done.outcome != 1) return refuse(kTargetFailedToRespond, "line_failed");
    // The standard answers: 06 its echo, 10 its address and count.
    served_.Count(pdu[0], "written");
    // The first five bytes serve both: the whole of an 06, and the function, address and count of
    // a 10.
    Send(client, MbapAnswer(request, pdu.data(), 5));
}

// The next client's oldest waiting read, through the line; round by round
// among the clients, so that none starves another.
bool ModbusServer::ForwardOne(IdleLine& line, Clock::time_point until) {
    for (std::size_t tried = 0; tried < clients_.size(); ++tried) {
        // Starts at the client whose turn it is and wraps: with three clients and `next_` 2, the
        // order is 2, 0, 1.
        Client& client = *clients_[(next_ + tried) % clients_.size()];
        if (client.waiting.empty() || client.closing) continue;
        next_ = (next_ + tried + 1) % clients_.size();
        if (Clock::now() >= until) return true;  // the round is due: the read waits for the next pause
        // Moved out before the pop, since `pdu` refers into this request until the answer is sent.
        const Waiting waiting = std::move(client.waiting.front());
        client.waiting.pop_front();
        const std::vector<std::uint8_t>& pdu = waiting.request.pdu;
        std::vector<std::uint8_t> answer;
        // ReadFits let only five-byte reads into the queue, so both words are there.
        const ExchangeResult result = line.line.ForwardRead(waiting.station, pdu[0], Word(&pdu[1]), Word(&pdu[3]), answer);
        const bool answered = result.kind == ExchangeResult::Answered;
        // The high bit marks the unit's own exception. It is counted apart but passed on like any
        // answer; 0x0B stands for an exchange that failed.
        served_.Count(pdu[0], !answered ? "line_failed" : (answer[0] & 0x80) != 0 ? "exception" : "answered");
        Send(client, answered ? MbapAnswer(waiting.request, answer.data(), answer.size())
                              : MbapException(waiting.request, kTargetFailedToRespond));
        return true;
    }
    return false;
}

bool ModbusServer::Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) {
    Accept(now);
    const auto patience = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeout));
    for (const std::unique_ptr<Client>& client : clients_) {
        Read(*client, line, now);
        // A request that waited past the client's patience is answered so.
        while (!client->waiting.empty() && now - client->waiting.front().since > patience) {
            served_.Count(client->waiting.front().request.pdu[0], "expired");
            Send(*client, MbapException(client->waiting.front().request, kTargetFailedToRespond));
            client->waiting.pop_front();
        }
        if (!client->out.empty()) Flush(*client);
        // A client that waits for an answer, or has yet to take one, is not silent, however long
        // ago it last sent.
        if (client->waiting.empty() && client->out.empty() && now - client->heard > kSilence) client->closing = true;
    }
    const bool forwarded = ForwardOne(line, until);
    // Clients leave the list here and nowhere else, after the loops and ForwardOne are done with
    // their references.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const std::unique_ptr<Client>& c) { return c->closing; }),
                   clients_.end());
    // Brings the turn back into range after removals; with no clients the remainder would divide
    // by zero.
    if (!clients_.empty()) next_ %= clients_.size();
    served_.clients = static_cast<int>(clients_.size());
    for (const std::unique_ptr<Client>& client : clients_)
        if (!client->waiting.empty()) return true;
    return forwarded;
}

// Idle only returns to the wait with no request waiting for the line: the
// sockets, and a quiet client's close, are all there is to wake for.
void ModbusServer::WaitOn(IdleWait& wait, Clock::time_point) {
    wait.Watch(fd_.get(), POLLIN);
    for (const std::unique_ptr<Client>& client : clients_) {
        // POLLOUT is asked for only with bytes to send: an idle socket is nearly always writable
        // and would end the wait at once.
        wait.Watch(client->fd.get(), static_cast<short>(client->out.empty() ? POLLIN : POLLIN | POLLOUT));
        // Idle closes a client when more than kSilence has passed, so the extra millisecond keeps
        // the wake-up from coming just too early.
        if (client->out.empty()) wait.By(client->heard + kSilence + std::chrono::milliseconds(1));
    }
}
