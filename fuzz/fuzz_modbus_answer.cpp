// An answer as a unit or a Modbus TCP gateway sends it, through the host's
// master: the line reads it off a pseudo-terminal (RTU) or a socket (MBAP),
// finds its frame, and judges it against the request a device sent. The
// first byte chooses the line and the request, and whether the answer gets
// the request's own transaction id (MBAP) or a CRC that holds (RTU), so
// that whole frames are reached as well as broken ones. Nothing may crash
// or hang, and the exchange always ends with a result.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <modbus/modbus.h>

#include "modbus_frame.h"
#include "modbus_line.h"
#include "pseudo_terminal.h"
#include "sp_modbus.h"
#include "tool_log.h"

namespace {

// A device that sends one request and takes whatever answer the line hands
// it.
class AnyDevice : public SPModbus {
public:
    int process_payload(tab_type, unsigned int) override { return 0; }
    int on_error() override { return 0; }
};

constexpr int kTimeoutMs = 10;

// One side of a line, the master on the other.
struct Peer {
    modbus_t* ctx = nullptr;
    int fd = -1;  // the unit's end
    std::unique_ptr<ModbusLine> line;
};

Peer MakeRtu() {
    Peer peer;
    static PseudoTerminal pty;
    std::string error;
    if (!pty.Open(error)) std::abort();
    peer.fd = pty.master;
    fcntl(peer.fd, F_SETFL, fcntl(peer.fd, F_GETFL) | O_NONBLOCK);
    peer.ctx = modbus_new_rtu(pty.slave_path.c_str(), 115200, 'N', 8, 1);
    if (peer.ctx == nullptr || modbus_connect(peer.ctx) != 0) std::abort();
    peer.line = std::make_unique<ModbusLine>(peer.ctx, "fuzz rtu", ModbusLine::Kind::Rtu, 1, kTimeoutMs, nullptr);
    const auto character = std::chrono::microseconds(87);
    peer.line->set_rtu_timing(character, std::chrono::microseconds(1750), std::chrono::microseconds(1750));
    return peer;
}

Peer MakeTcp() {
    Peer peer;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    peer.fd = ends[1];
    fcntl(peer.fd, F_SETFL, fcntl(peer.fd, F_GETFL) | O_NONBLOCK);
    peer.ctx = modbus_new_tcp("127.0.0.1", 502);
    if (peer.ctx == nullptr) std::abort();
    modbus_set_socket(peer.ctx, ends[0]);
    peer.line = std::make_unique<ModbusLine>(peer.ctx, "fuzz tcp", ModbusLine::Kind::Tcp, 1, kTimeoutMs, nullptr);
    return peer;
}

// The unit's side: waits for the request, then sends `answer`, its
// transaction id or CRC mended when asked.
void Answer(int fd, std::vector<std::uint8_t> answer, bool tcp, bool mend) {
    std::uint8_t request[300];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return;
    const ssize_t got = read(fd, request, sizeof request);
    if (got <= 0) return;
    if (mend && tcp && answer.size() >= 2 && got >= 2) {
        answer[0] = request[0];
        answer[1] = request[1];
    }
    if (mend && !tcp) {
        const std::uint16_t crc = modbus_frame::Crc16(answer.data(), answer.size());
        answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        answer.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    if (!answer.empty() && write(fd, answer.data(), answer.size()) < 0) return;
}

void Ask(AnyDevice& device, unsigned choice) {
    static const unsigned short values[] = {235, 550};
    switch (choice % 5) {
        case 0: device.modbus_read_registers(80, 1 + static_cast<int>(choice / 5 % 16)); break;
        case 1: device.modbus_read_bits(0, 1 + static_cast<int>(choice / 5 % 16)); break;
        case 2: device.modbus_write_register(50393, 235); break;
        case 3: device.modbus_write_registers(50393, 2, values); break;
        default: device.modbus_write_bit(5, 1); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 600) return 0;
    static const bool quiet = [] {
        TheToolLog().level = LogLevel::Error;
        return true;
    }();
    (void)quiet;
    static Peer rtu = MakeRtu(), tcp = MakeTcp();
    const bool over_tcp = (data[0] & 1) != 0, mend = (data[0] & 2) != 0;
    Peer& peer = over_tcp ? tcp : rtu;
    AnyDevice device;
    device.AttachTransport(peer.line.get());
    Ask(device, data[0] >> 2);
    if (!peer.line->HasPending()) return 0;
    std::thread unit(Answer, peer.fd, std::vector<std::uint8_t>(data + 1, data + size), over_tcp, mend);
    const ExchangeResult result = peer.line->Execute(device);
    unit.join();
    // What the unit sent beyond the answer is not the next one's.
    std::uint8_t left[600];
    while (read(peer.fd, left, sizeof left) > 0) {
    }
    // A stream the answer broke is closed by the master, as the host then
    // opens it again: the next input gets a new one.
    if (result.kind == ExchangeResult::LineLost && over_tcp) {
        close(tcp.fd);
        modbus_close(tcp.ctx);
        modbus_free(tcp.ctx);
        tcp.line.reset();
        tcp = MakeTcp();
    }
    return 0;
}
