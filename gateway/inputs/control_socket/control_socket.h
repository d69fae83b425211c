#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_request.h"
#include "commands/command_service.h"
#include "config/host_options.h"
#include "file_descriptor.h"
#include "modbus_line.h"
#include "polling/gateway_unit.h"
#include "polling/loop_wake.h"

// The running service's door for a technician's commands: a local stream
// socket (`--control-socket PATH`, mode 0660, group orvo-operator where that
// group exists), one command per connection, in the wire form of
// commands/command_wire.h. The commands run between rounds, one per wait, through
// the command service, as the broker's set topics do; a client that is slow
// to write is dropped, never waited for.
class ControlSocket {
public:
    static std::unique_ptr<ControlSocket> Listen(const std::string& path, std::string& error);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Takes what clients have sent; runs at most one whole command on
    // `line` through `service`, for the unit it names, and answers it.
    // True when it ran one and others may be waiting.
    bool Work(std::vector<GatewayUnit>& units, ModbusLine& line, const CommandService& service);
    // Its socket and its clients' for the loop's wait, and when the
    // slowest client's time is up.
    void WaitOn(IdleWait& wait) const;
    // A reload: the listening socket is kept open across the exec and
    // named to the next start, which listens on it; its path stays.
    void HandOver();

private:
    struct Client {
        FileDescriptor fd;
        std::string request;
        std::chrono::steady_clock::time_point since;
        std::string peer;  // "uid N", as the kernel tells it
        bool closed = false;  // it has said all it will
    };
    ControlSocket(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    void Accept();
    bool Read(Client& client);  // true when its line is whole, or it must go
    CommandResult Answer(const Client& client, std::vector<GatewayUnit>& units, ModbusLine& line,
                         const CommandService& service);

    FileDescriptor fd_;
    std::string path_;
    std::vector<Client> clients_;
};

// The technician's side. Where a running service listens for `options`:
// --control-socket, or for --config DIR/NAME.toml the service's
// /run/orvo-host/NAME/control.sock; empty when neither names one.
std::string ControlSocketPath(const HostOptions& options);

// Sends `request` to the service at `path`; its answer line in `reply`.
// NoService when nothing listens there (no file, or a socket left by a
// service that has gone): the caller then opens the line itself.
enum class ServiceReply { NoService, Answered, Failed };
ServiceReply SendToService(const std::string& path, const CommandRequest& request, std::string& reply,
                           std::string& error);
