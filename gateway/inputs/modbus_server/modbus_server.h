#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_service.h"
#include "config/modbus_server_options.h"
#include "file_descriptor.h"
#include "inputs/modbus_server/mbap_request.h"
#include "polling/round_sink.h"
#include "polling/served_requests.h"

// The site's other masters on this gateway's line, over Modbus TCP. Their
// reads go to the units between the gateway's own exchanges, one at a
// time, so no request splits a round's chain; their answers are the
// units' own, exceptions included. A unit id that is no configured station,
// or an offline unit, is answered 0x0B at once, and costs the line
// nothing. Writes are commands for the command service, under its bounds,
// when the server takes writes; refused 0x01 otherwise. Each client has a
// few requests waiting at most (more are 0x06), a request waits at most
// the server's timeout (then 0x0B), and a client that is silent, sends
// what is no Modbus, or never reads its answers is closed.
class ModbusServer : public RoundSink {
public:
    // Listening on the options' address and port; nullptr with `error`.
    static std::unique_ptr<ModbusServer> Listen(const ModbusServerOptions& options, const CommandService& commands,
                                                std::string& error);

    void RoundEnded(const RoundEnd&) override {}
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void WaitOn(IdleWait& wait, Clock::time_point now) override;

    const std::string& bound() const { return bound_; }  // "127.0.0.1:1502"
    // Its clients and requests, for the status page and /metrics; read on
    // the loop's thread, between rounds.
    const ServedRequests& served() const { return served_; }

    static constexpr std::size_t kMostWaiting = 4;       // a client's requests waiting for the line
    static constexpr std::size_t kMostClients = 64;
    static constexpr std::size_t kMostClientsPerAddress = 16;
    static constexpr std::size_t kMostUnsent = 64 << 10;  // answers a client has not taken
    static constexpr std::chrono::seconds kSilence{10};   // a client with nothing to ask is closed
    // Requests answered busy in a row: a client past it sends far faster
    // than it takes answers (a flood, or one that never reads) and is closed.
    static constexpr int kMostBusyInARow = 32;

private:
    struct Waiting {
        MbapRequest request;
        int station = 0;
        Clock::time_point since;
    };
    struct Client {
        FileDescriptor fd;
        std::string address;
        std::vector<std::uint8_t> in;
        std::string out;  // answers not yet taken
        std::deque<Waiting> waiting;
        Clock::time_point heard;
        int busy_in_a_row = 0;
        bool closing = false;
    };
    ModbusServer(FileDescriptor fd, ModbusServerOptions options, const CommandService& commands, std::string bound)
        : fd_(std::move(fd)), options_(std::move(options)), commands_(commands), bound_(std::move(bound)) {}

    void Accept(Clock::time_point now);
    void Read(Client& client, IdleLine& line, Clock::time_point now);
    void Take(Client& client, MbapRequest request, IdleLine& line, Clock::time_point now);
    void Write(Client& client, const MbapRequest& request, int station, IdleLine& line);
    bool ForwardOne(IdleLine& line, Clock::time_point until);
    void Send(Client& client, const std::vector<std::uint8_t>& frame);
    void Flush(Client& client);

    FileDescriptor fd_;
    ModbusServerOptions options_;
    const CommandService& commands_;
    std::string bound_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::size_t next_ = 0;  // the client whose turn on the line comes next
    ServedRequests served_;
};
