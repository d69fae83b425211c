#include "polling/line_setup.h"

#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>

#include "polling/simulated_child.h"
#include "rtu_timing.h"

namespace {

// A name that does not resolve is said so, not left to libmodbus, which
// reports it as a refused connection.
bool Resolves(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (found != nullptr) freeaddrinfo(found);
    if (rc == 0) return true;
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
}

// Why a line would not open, in the terms a technician acts on.
std::string OpenFailure(const HostOptions& options, int error) {
    if (options.connection == HostOptions::Connection::Tcp) return modbus_strerror(error);
    if (error == ENOTTY || error == EINVAL) return "not a serial port";
    if (error != EACCES) return modbus_strerror(error);
    // A service's user is made by systemd at each start: groups come from
    // its unit, not from usermod.
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation != nullptr && *invocation != '\0')
        return std::string(modbus_strerror(error)) + " (the service reaches serial devices through its unit's "
               "SupplementaryGroups=, dialout by default: for a device of another group (ls -l " + options.device +
               "), add that group with systemctl edit, under [Service])";
    return std::string(modbus_strerror(error)) +
           " (serial devices belong to the dialout group: sudo usermod -aG dialout $USER, then log in again)";
}

}  // namespace

Line::~Line() {
    if (ctx != nullptr) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    if (simulator > 0) {
        kill(simulator, SIGTERM);
        waitpid(simulator, nullptr, 0);
    }
}

bool OpenLine(const HostOptions& options, Line& line, std::string& error) {
    std::string device = options.device;
    if (options.connection == HostOptions::Connection::Simulate &&
        !StartSimulatedChild(options, line.simulator, device, error))
        return false;
    if (options.connection == HostOptions::Connection::Tcp) {
        const std::string port = std::to_string(options.tcp_port);
        if (!Resolves(options.tcp_host, port, error)) return false;
        line.ctx = modbus_new_tcp_pi(options.tcp_host.c_str(), port.c_str());
        line.name = options.tcp_host + ":" + port;
    } else {
        line.ctx = modbus_new_rtu(device.c_str(), options.baud, options.parity, options.data_bits,
                                  options.stop_bits);
        line.name = options.connection == HostOptions::Connection::Simulate
                        ? "simulated unit on " + device
                        : device;
    }
    if (line.ctx == nullptr) {
        error = "cannot set up " + (line.name.empty() ? device : line.name) + ": " +
                modbus_strerror(errno);
        return false;
    }
    modbus_set_slave(line.ctx, options.unit);
    // A TCP connect waits at most one response time-out too.
    modbus_set_response_timeout(line.ctx, static_cast<std::uint32_t>(options.timeout_ms / 1000),
                                static_cast<std::uint32_t>((options.timeout_ms % 1000) * 1000));
    if (modbus_connect(line.ctx) != 0) {
        error = "cannot open " + line.name + ": " + OpenFailure(options, errno);
        return false;
    }
    return !options.rs485 || SetRs485Mode(line.ctx, device, error);
}

std::unique_ptr<ModbusLine> MakeMaster(const HostOptions& options, const Line& line,
                                       const volatile std::sig_atomic_t* stop) {
    auto master = std::make_unique<ModbusLine>(
        line.ctx, line.name,
        options.connection == HostOptions::Connection::Tcp ? ModbusLine::Kind::Tcp : ModbusLine::Kind::Rtu,
        options.unit, options.timeout_ms, stop);
    master->set_rs485(options.rs485);
    const auto character = CharacterTime(options.baud, options.data_bits, options.parity, options.stop_bits);
    const auto standard_gap = FrameGap(options.baud, options.data_bits, options.parity, options.stop_bits);
    master->set_rtu_timing(character,
                           options.frame_gap_ms >= 0
                               ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::duration<double, std::milli>(options.frame_gap_ms))
                               : standard_gap,
                           standard_gap);
    master->Settle();
    return master;
}
