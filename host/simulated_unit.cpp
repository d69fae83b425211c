/*
 * Plays a Modbus station on a serial descriptor or a TCP port, answering from register and coil
 * tables held in memory. Both serving loops receive one request at a time and hand it to ServeOne,
 * which may move the simulated air on, checks whether a fault is due and replies through
 * libmodbus. Host writes land in the same tables, so later reads return them unless Drift has
 * since set that register or coil again. Once a serving loop has started it does not return.
 */
#include "simulated_unit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace unit_map;

namespace {

// Modbus sends the high byte first: 0x01 0x2C gives 300.
std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool ParseFault(const std::string& name, Fault& fault) {
    static const struct {
        const char* name;
        Fault fault;
    } kFaults[] = {{"none", Fault::None},
                   {"silent", Fault::Silent},
                   {"exception", Fault::Exception},
                   {"late", Fault::Late},
                   {"other-station", Fault::OtherStation}};
    for (const auto& entry : kFaults) {
        if (name == entry.name) {
            fault = entry.fault;
            return true;
        }
    }
    // An unknown name leaves the caller's fault as it was.
    return false;
}

SimulatedUnit::SimulatedUnit(const SimulationOptions& options)
    : options_(options), map_(modbus_mapping_new(0x10000, 0, 0x10000, 0)) {
    std::uint16_t* regs = map_->tab_registers;
    regs[kIndoorTemp] = kInitialIndoorTemp;
    regs[kIndoorHumi] = kInitialIndoorHumi;
    regs[kFreshTemp] = kInitialFreshTemp;
    regs[kMixedTemp] = kInitialMixedTemp;
    regs[kEnergyTotal] = kInitialEnergyTotal;
    regs[kTempSet] = kInitialTempSet;
    regs[kHumiSet] = kInitialHumiSet;
    regs[kUnitState] = kInitialUnitState;
    // libmodbus keeps one byte per coil, so the twelve initial bytes can be copied straight in.
    std::memcpy(map_->tab_bits + kFirstOutput, kInitialOutputs, kOutputCount);
    map_->tab_bits[kLeakAlarm] = kInitialLeakAlarm;
}

SimulatedUnit::~SimulatedUnit() { modbus_mapping_free(map_); }

// Between rounds the unit's air moves: temperatures and humidity swing
// slowly, energy adds up, the unit goes to ventilation now and then, and a
// high-water alarm trips for one round in seventeen.
void SimulatedUnit::Drift() {
    ++rounds_;
    const double phase = static_cast<double>(rounds_) / 6.0;
    std::uint16_t* regs = map_->tab_registers;
    // The swing is taken from the initial value, not the last one, so it stays within 223 to 247
    // and replaces whatever a host wrote here.
    regs[kIndoorTemp] = static_cast<std::uint16_t>(kInitialIndoorTemp + std::lround(12 * std::sin(phase)));
    regs[kIndoorHumi] = static_cast<std::uint16_t>(kInitialIndoorHumi + std::lround(30 * std::cos(phase)));
    regs[kFreshTemp] = static_cast<std::uint16_t>(kInitialFreshTemp + std::lround(25 * std::sin(phase / 3)));
    // Uses the two values just set, so it must follow them: 235 and 120 give 177.
    regs[kMixedTemp] = static_cast<std::uint16_t>((regs[kIndoorTemp] + regs[kFreshTemp]) / 2);
    // Unlike the others this builds on its own last value, and the cast wraps it past 65535.
    regs[kEnergyTotal] = static_cast<std::uint16_t>(regs[kEnergyTotal] + 3);
    // Ten rounds in every thirty are ventilation: rounds 20 to 29 give 2 % 3 == 2.
    regs[kUnitState] = (rounds_ / 10) % 3 == 2 ? 2 : 1;
    map_->tab_bits[kHighWaterAlarm] = rounds_ % 17 == 0 ? 1 : 0;
}

bool SimulatedUnit::FaultApplies() {
    // Every request that reaches here is counted, even with no fault chosen. With fault_after 2
    // and fault_count 3, indexes 2, 3 and 4 are faulty; a fault_count of 0 has no end.
    const long index = requests_++;
    if (options_.fault == Fault::None || index < options_.fault_after) return false;
    return options_.fault_count == 0 || index < options_.fault_after + options_.fault_count;
}

void SimulatedUnit::LogWrite(const std::uint8_t* pdu) {
    const int address = Word(pdu + 1);
    switch (pdu[0]) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
            // On the wire a coil is switched on by 0xFF00, not by 1.
            std::fprintf(stderr, "write coil %d = %d\n", address, Word(pdu + 3) == 0xFF00 ? 1 : 0);
            break;
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            std::fprintf(stderr, "write register %d = %u\n", address, Word(pdu + 3));
            break;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
            const int count = Word(pdu + 3);
            std::fprintf(stderr, "write registers %d =", address);
            // The values start at offset 6, after function, address, count and the byte count.
            for (int i = 0; i < count; ++i) std::fprintf(stderr, " %u", Word(pdu + 6 + 2 * i));
            std::fprintf(stderr, "\n");
            break;
        }
        default:
            return;
    }
    std::fflush(stderr);
}

void SimulatedUnit::ServeOne(modbus_t* ctx, const std::uint8_t* query, int length) {
    // The header ends with the station byte, so the PDU starts at this offset and the station sits
    // just before it, over RTU and TCP alike.
    const int offset = modbus_get_header_length(ctx);
    const std::uint8_t* pdu = query + offset;
    // A register read starting at kIndoorTemp marks a new round. It drifts before the fault is
    // chosen, so an unanswered read still moves the values on.
    if (!options_.steady && pdu[0] == MODBUS_FC_READ_HOLDING_REGISTERS && Word(pdu + 1) == kIndoorTemp)
        Drift();
    Fault fault = FaultApplies() ? options_.fault : Fault::None;
    switch (fault) {
        case Fault::Silent:
            // Returning here leaves the tables untouched: a write met with silence or an exception
            // is not carried out.
            return;
        case Fault::Exception:
            modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
            return;
        case Fault::Late:
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.late_ms));
            break;
        case Fault::OtherStation: {
            // The reply takes its station from the request, so a copy with another station yields
            // a well-formed answer from the wrong unit. A write is still stored, but not logged.
            std::vector<std::uint8_t> other(query, query + length);
            other[offset - 1] = static_cast<std::uint8_t>(options_.station + 1);
            modbus_reply(ctx, other.data(), length, map_);
            return;
        }
        case Fault::None:
            break;
    }
    if (modbus_reply(ctx, query, length, map_) >= 0) LogWrite(pdu);
}

int SimulatedUnit::ServeRtu(int fd) {
    modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (ctx == nullptr) return 1;
    modbus_set_slave(ctx, options_.station);
    // The context never connects, so the device name given above is not opened; traffic goes
    // through the caller's descriptor.
    modbus_set_socket(ctx, fd);
    std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(ctx, query);
        if (length > 0) ServeOne(ctx, query, length);
        else if (length < 0 && errno != EMBBADCRC && errno != EMBBADDATA)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int SimulatedUnit::ServeTcp(const std::string& host, int port) {
    modbus_t* ctx = modbus_new_tcp(host.c_str(), port);
    if (ctx == nullptr) return 1;
    int listener = modbus_tcp_listen(ctx, 1);
    if (listener < 0) {
        std::fprintf(stderr, "orvo-sim: cannot listen on %s:%d: %s\n", host.c_str(), port,
                     modbus_strerror(errno));
        modbus_free(ctx);
        return 2;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    // Asks for the port really bound, which differs from the one requested when that was 0.
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    std::printf("listening on %s:%d\n", host.c_str(), ntohs(bound.sin_port));
    // A parent process reading this line through a pipe would otherwise not see it, since stdout
    // is then buffered.
    std::fflush(stdout);
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(ctx, &listener) < 0) continue;
        // One client is served until its connection fails; only then is the next accepted.
        for (;;) {
            const int length = modbus_receive(ctx, query);
            if (length > 0) ServeOne(ctx, query, length);
            else if (length < 0) break;  // the host went away
        }
        close(modbus_get_socket(ctx));
    }
}
