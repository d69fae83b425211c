/*
 * Opens the Modbus line that the options describe and builds the master that talks on it. OpenLine
 * picks a simulated, network or serial line, sets station and time-out, connects, and only then
 * claims the port and sets RS-485 mode, as both work on an open line. Whatever it has made is
 * stored in Line at once, so after a failure at any step Line's destructor cleans up. MakeMaster
 * comes after a successful OpenLine and borrows its context.
 */
#include "polling/line_setup.h"

#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>

#include "polling/simulated_child.h"
#include "rtu_timing.h"
#include "serial_claim.h"

namespace {

// A name that does not resolve is said so, not left to libmodbus, which
// reports it as a refused connection.
bool Resolves(const std::string& host, const std::string& port, std::string& error) {
    // Asks for IPv4 and IPv6 addresses alike. The addresses found are freed unused: this is only a
    // test, and the connection looks the name up again.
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
std::string OpenFailure(const LineOptions& line_options, int error) {
    // Network lines leave here, because the advice below is about serial ports and would mislead
    // for a refused connection.
    if (line_options.connection == LineOptions::Connection::Tcp ||
        line_options.connection == LineOptions::Connection::RtuTcp)
        return modbus_strerror(error);
    if (error == ENOTTY || error == EINVAL) return "not a serial port";
    // Another program has the port exclusively. Its name is added when SerialLineHolder finds one,
    // and left out otherwise.
    if (error == EBUSY) {
        const std::string holder = SerialLineHolder(line_options.device);
        return "in use by another program" + (holder.empty() ? "" : ", " + holder) +
               ", which holds it alone: a serial line has one master; stop it first";
    }
    if (error != EACCES) return modbus_strerror(error);
    // A service's user is made by systemd at each start: groups come from
    // its unit, not from usermod.
    const char* invocation = std::getenv("INVOCATION_ID");
    // systemd sets INVOCATION_ID for the services it starts. It decides which remedy is told, as
    // usermod helps a login user but not such a service.
    if (invocation != nullptr && *invocation != '\0')
        return std::string(modbus_strerror(error)) + " (the service reaches serial devices through its unit's "
               "SupplementaryGroups=, dialout by default: for a device of another group (ls -l " + line_options.device +
               "), add that group with systemctl edit, under [Service])";
    return std::string(modbus_strerror(error)) +
           " (serial devices belong to the dialout group: sudo usermod -aG dialout $USER, then log in again)";
}

}  // namespace

// The context is closed before the simulator at the other end is stopped. The waitpid reaps the
// child, which would otherwise stay as a zombie while this process runs.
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

// Returns false with `error` set when a step fails. `line` may then already hold a context or a
// running simulator, so the caller must not use it, only let it be destroyed.
bool OpenLine(const LineOptions& line_options, const std::vector<int>& stations, int station, Line& line,
              std::string& error) {
    std::string device = line_options.device;
    // The child's start fills in `device`, which from here on replaces the configured one; the
    // simulated line is then opened like a serial port.
    if (line_options.connection == LineOptions::Connection::Simulate &&
        !StartSimulatedChild(line_options, stations, line.simulator, device, error))
        return false;
    const bool rtu_tcp = line_options.connection == LineOptions::Connection::RtuTcp;
    if (line_options.connection == LineOptions::Connection::Tcp || rtu_tcp) {
        // RTU over TCP: libmodbus opens the stream; the frames on it are
        // the master's, RTU.
        const std::string port = std::to_string(line_options.tcp_port);
        if (!Resolves(line_options.tcp_host, port, error)) return false;
        // The _pi variant takes host and port as text and works with names, IPv4 and IPv6;
        // modbus_new_tcp takes only an IPv4 address.
        line.ctx = modbus_new_tcp_pi(line_options.tcp_host.c_str(), port.c_str());
        line.name = (rtu_tcp ? "rtu over tcp " : "") + line_options.tcp_host + ":" + port;
    } else {
        line.ctx = modbus_new_rtu(device.c_str(), line_options.baud, line_options.parity, line_options.data_bits,
                                  line_options.stop_bits);
        line.name = line_options.connection == LineOptions::Connection::Simulate
                        ? "simulated unit on " + device
                        : device;
    }
    if (line.ctx == nullptr) {
        error = "cannot set up " + (line.name.empty() ? device : line.name) + ": " +
                modbus_strerror(errno);
        return false;
    }
    // Station and time-out are set before connecting, since the connect already uses the time-out.
    // It is split into seconds and microseconds: 1500 ms gives 1 and 500000.
    modbus_set_slave(line.ctx, station);
    // A TCP connect waits at most one response time-out too.
    modbus_set_response_timeout(line.ctx, static_cast<std::uint32_t>(line_options.timeout_ms / 1000),
                                static_cast<std::uint32_t>((line_options.timeout_ms % 1000) * 1000));
    if (modbus_connect(line.ctx) != 0) {
        error = "cannot open " + line.name + ": " + OpenFailure(line_options, errno);
        return false;
    }
    // The claim needs the descriptor, which exists only once connected. Simulated and network
    // lines are not claimed.
    if (line_options.connection == LineOptions::Connection::Rtu &&
        !ClaimSerialLine(modbus_get_socket(line.ctx), device, error))
        return false;
    return !line_options.rs485 || SetRs485Mode(line.ctx, device, error);
}

// The context still belongs to `line`, whose destructor frees it, so `line` must outlive the
// master returned.
std::unique_ptr<ModbusLine> MakeMaster(const LineOptions& line_options, int station, const Line& line,
                                       const volatile std::sig_atomic_t* stop) {
    auto master = std::make_unique<ModbusLine>(
        line.ctx, line.name,
        line_options.connection == LineOptions::Connection::Tcp ? ModbusLine::Kind::Tcp : ModbusLine::Kind::Rtu,
        station, line_options.timeout_ms, stop);
    master->set_rs485(line_options.rs485);
    master->set_stream(line_options.connection == LineOptions::Connection::RtuTcp);
    master->set_claim(line_options.connection == LineOptions::Connection::Rtu);
    const auto character = CharacterTime(line_options.baud, line_options.data_bits, line_options.parity, line_options.stop_bits);
    const auto standard_gap = FrameGap(line_options.baud, line_options.data_bits, line_options.parity, line_options.stop_bits);
    // A negative frame_gap_ms selects the standard gap, while 0 is taken as given. The detour
    // through a double keeps fractions: 1.75 ms becomes 1750000 ns. The standard gap is passed in
    // either case.
    master->set_rtu_timing(character,
                           line_options.frame_gap_ms >= 0
                               ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::duration<double, std::milli>(line_options.frame_gap_ms))
                               : standard_gap,
                           standard_gap);
    master->Settle();
    return master;
}
