#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "gateway_unit.h"
#include "host_options.h"
#include "modbus_line.h"

// The running service's door for a technician's commands: a local stream
// socket (`--control-socket PATH`, mode 0660, group orvo-operator where that
// group exists), one command per connection. A client writes one line,
//   {"command":"set-temp","args":["26"]}
// and reads one line back: the command line's own
//   {"code":310,"result":0,"outcome":1}
// or {"error":"why"} when the service refuses it. The commands run between
// rounds, one per wait, through the same path as the broker's set topics;
// a client that is slow to write is dropped, never waited for.
class ControlSocket {
public:
    static std::unique_ptr<ControlSocket> Listen(const std::string& path, std::string& error);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Takes what clients have sent; runs at most one whole command on
    // `line` for the first unit, as the command line would, and answers it.
    void Work(std::vector<GatewayUnit>& units, ModbusLine& line, const HostOptions& options,
              const Json::Value& settings);

private:
    struct Client {
        int fd;
        std::string request;
        std::chrono::steady_clock::time_point since;
    };
    ControlSocket(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void Accept();
    bool Read(Client& client);  // true when its line is whole, or it must go
    std::string Answer(const std::string& request, std::vector<GatewayUnit>& units, ModbusLine& line,
                       const HostOptions& options, const Json::Value& settings);

    int fd_;
    std::string path_;
    std::vector<Client> clients_;
};

// The technician's side. Where a running service listens for `options`:
// --control-socket, or for --config DIR/NAME.toml the service's
// /run/orvo-host/NAME/control.sock; empty when neither names one.
std::string ControlSocketPath(const HostOptions& options);

// Sends the command of `options` to the service at `path`. NoService when
// nothing listens there (no file, or a socket left by a service that has
// gone): the caller then opens the line itself.
enum class ServiceReply { NoService, Answered, Failed };
ServiceReply SendToService(const std::string& path, const HostOptions& options, std::string& reply,
                           std::string& error);
