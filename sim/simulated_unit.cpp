#include "simulated_unit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "hex_text.h"
#include "unit_request.h"
#include "write_text.h"

using namespace unit_map;

namespace {

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Bytes of the PDU in a request of `length` bytes whose header is `offset`
// long: an RTU frame (a one-byte header) also ends in its CRC.
int PduSize(int offset, int length) { return length - offset - (offset == 1 ? 2 : 0); }

}  // namespace

bool ParseFault(const std::string& name, Fault& fault) {
    static const struct {
        const char* name;
        Fault fault;
    } kFaults[] = {{"none", Fault::None},
                   {"silent", Fault::Silent},
                   {"exception", Fault::Exception},
                   {"late", Fault::Late},
                   {"other-station", Fault::OtherStation},
                   {"wrong-echo", Fault::WrongEcho}};
    for (const auto& entry : kFaults) {
        if (name == entry.name) {
            fault = entry.fault;
            return true;
        }
    }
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
    std::memcpy(map_->tab_bits + kFirstOutput, kInitialOutputs, kOutputCount);
    map_->tab_bits[kLeakAlarm] = kInitialLeakAlarm;
}

SimulatedUnit::~SimulatedUnit() { modbus_mapping_free(map_); }

// Between rounds the unit's air moves: temperatures and humidity swing
// slowly, energy adds up, the unit goes to ventilation now and then, and a
// high-water alarm trips for one round in seventeen.
void SimulatedUnit::Drift() {
    ++rounds_;
    // Each station's air moves on its own: the swing is shifted by station.
    const double phase = static_cast<double>(rounds_) / 6.0 + (options_.station - 1);
    std::uint16_t* regs = map_->tab_registers;
    regs[kIndoorTemp] = static_cast<std::uint16_t>(kInitialIndoorTemp + std::lround(12 * std::sin(phase)));
    regs[kIndoorHumi] = static_cast<std::uint16_t>(kInitialIndoorHumi + std::lround(30 * std::cos(phase)));
    regs[kFreshTemp] = static_cast<std::uint16_t>(kInitialFreshTemp + std::lround(25 * std::sin(phase / 3)));
    regs[kMixedTemp] = static_cast<std::uint16_t>((regs[kIndoorTemp] + regs[kFreshTemp]) / 2);
    regs[kEnergyTotal] = static_cast<std::uint16_t>(regs[kEnergyTotal] + 3);
    regs[kUnitState] = (rounds_ / 10) % 3 == 2 ? 2 : 1;
    map_->tab_bits[kHighWaterAlarm] = rounds_ % 17 == 0 ? 1 : 0;
}

bool SimulatedUnit::FaultApplies() {
    const long index = requests_++;
    if (options_.fault_station != 0 && options_.fault_station != options_.station) return false;
    if (options_.fault == Fault::None || index < options_.fault_after) return false;
    return options_.fault_count == 0 || index < options_.fault_after + options_.fault_count;
}

// Every write once: taken, or refused with the exception it got.
void SimulatedUnit::LogWrite(const std::uint8_t* pdu, int size, int refusal, std::string& log) const {
    const std::string text = WriteText(pdu, size > 0 ? static_cast<std::size_t>(size) : 0);
    if (text.empty() && refusal == 0) return;  // not a write
    if (refusal != 0 && !IsWriteFunction(pdu[0])) return;
    if (options_.name_station) log += "unit " + std::to_string(options_.station) + ": ";
    if (refusal == 0) {
        log += text;
    } else {
        log += "refused " + (text.empty() ? "function " + std::to_string(pdu[0]) + " request" : text) +
               ": exception " + std::to_string(refusal) + " (" + modbus_strerror(MODBUS_ENOBASE + refusal) + ")";
    }
    log += '\n';
}

void SayUnitLog(const std::string& log) {
    if (log.empty()) return;
    std::fputs(log.c_str(), stderr);
    std::fflush(stderr);
}

int SimulatedUnit::ServeOne(modbus_t* ctx, const std::uint8_t* query, int length, std::string& log) {
    const int offset = modbus_get_header_length(ctx);
    const std::uint8_t* pdu = query + offset;
    const int pdu_size = PduSize(offset, length);
    if (options_.verbose) std::fprintf(stderr, "request %s\n", HexText(query, static_cast<std::size_t>(length)).c_str());
    if (!options_.steady && pdu[0] == MODBUS_FC_READ_HOLDING_REGISTERS && Word(pdu + 1) == kIndoorTemp)
        Drift();
    const Fault fault = FaultApplies() ? options_.fault : Fault::None;
    if (fault == Fault::Silent) return 0;
    if (fault == Fault::Late) std::this_thread::sleep_for(std::chrono::milliseconds(options_.late_ms));
    const int refusal = fault == Fault::Exception
                            ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS
                            : UnitRefusal(pdu, pdu_size > 0 ? static_cast<std::size_t>(pdu_size) : 0);
    if (refusal != 0) {
        LogWrite(pdu, pdu_size, refusal, log);
        return std::max(0, modbus_reply_exception(ctx, query, static_cast<unsigned>(refusal)));
    }
    std::vector<std::uint8_t> served(query, query + length);
    if (fault == Fault::OtherStation) served[offset - 1] = static_cast<std::uint8_t>(options_.station + 1);
    if (fault == Fault::WrongEcho && pdu[0] == MODBUS_FC_WRITE_SINGLE_REGISTER) {
        // Taken, and echoed, as value + 1.
        std::uint8_t* value = served.data() + offset + 3;
        const unsigned wrong = ((value[0] << 8 | value[1]) + 1) & 0xFFFF;
        value[0] = static_cast<std::uint8_t>(wrong >> 8);
        value[1] = static_cast<std::uint8_t>(wrong & 0xFF);
    }
    // The request passed the unit's checks, so modbus_reply applies it
    // whether or not its answer can be sent.
    LogWrite(served.data() + offset, pdu_size, 0, log);
    return std::max(0, modbus_reply(ctx, served.data(), length, map_));
}
