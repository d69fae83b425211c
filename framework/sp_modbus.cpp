#include "sp_modbus.h"

#include <algorithm>
#include <cstring>

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& settings) { return TavoSPDevice::InitSetting(settings); }

// Hands one request to the host's transport; with none attached it goes
// nowhere. The request is noted first, so an answer that comes back inside
// the call finds it.
template <typename Send>
int SPModbus::HandOver(const ModbusRequest& request, Send send) {
    // -1 leaves processing_ and the noted request untouched; 0 means handed over, not answered.
    if (transport_ == nullptr) return -1;
    processing_ = true;
    outstanding_request_ = request.Packed();
    send(*transport_);
    return 0;
}

// Clears the note only while it still holds this request; one noted in the meantime makes the
// compare fail and stays outstanding.
void SPModbus::Answered(std::uint64_t request) {
    outstanding_request_.compare_exchange_strong(request, 0);
}

namespace {

// Keeps the low 16 bits, of addresses and values too: -1 is noted as 65535, while the transport
// gets the full int.
std::uint16_t Count(int count) { return static_cast<std::uint16_t>(count); }

}  // namespace

int SPModbus::modbus_read_registers(int address, int count) {
    return HandOver({0x03, Count(address), Count(count), 0},
                    [&](ModbusTransport& t) { t.ReadRegisters(address, count); });
}

int SPModbus::modbus_read_bits(int address, int count) {
    return HandOver({0x01, Count(address), Count(count), 0},
                    [&](ModbusTransport& t) { t.ReadBits(address, count); });
}

int SPModbus::modbus_write_register(int address, int value) {
    return HandOver({0x06, Count(address), 1, Count(value)},
                    [&](ModbusTransport& t) { t.WriteRegister(address, value); });
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    return HandOver({0x10, Count(address), Count(count), 0},
                    [&](ModbusTransport& t) { t.WriteRegisters(address, count, values); });
}

int SPModbus::modbus_write_bit(int address, int value) {
    // Any nonzero value is noted as 0xFF00, the form a coil's echo carries, because AnswerMatches
    // compares the two; noting a plain 1 would refuse every good echo.
    return HandOver({0x05, Count(address), 1, static_cast<std::uint16_t>(value ? 0xFF00 : 0)},
                    [&](ModbusTransport& t) { t.WriteBit(address, value); });
}

int SPModbus::AnswerRegisters(const unsigned short* words, std::size_t count) {
    Answered(outstanding_request_);
    const std::size_t kept = std::min(count, kMaxRegisters);
    if (words != nullptr && kept > 0) std::memcpy(reg_buf, words, kept * sizeof reg_buf[0]);
    return process_payload(HOLDING_REGISTERS, static_cast<unsigned int>(kept));
}

int SPModbus::AnswerBits(const unsigned char* bits, std::size_t count) {
    Answered(outstanding_request_);
    // Here each bit takes a whole byte, unlike the packed bits Decode unpacks.
    const std::size_t kept = std::min(count, kMaxBits);
    if (bits != nullptr && kept > 0) std::memcpy(bit_buf, bits, kept);
    return process_payload(COILS, static_cast<unsigned int>(kept));
}

int SPModbus::AnswerError() {
    Answered(outstanding_request_);
    return on_error();
}

namespace {

unsigned short BigEndianWord(const unsigned char* p) {
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

}  // namespace

int SPModbus::process(unsigned char* data, unsigned int size) {
    const std::uint64_t packed = outstanding_request_;
    const ModbusRequest request = ModbusRequest::Unpacked(packed);
    if (!AnswerMatches(request, data, size, nullptr, 0)) {
        // A stray answer is noted and dropped. Its request is still
        // outstanding, and its own answer may yet come: the exchange goes
        // on (1); with nothing outstanding, there is none to go on (0).
        on_error();
        return request.function != 0 ? 1 : 0;
    }
    Answered(packed);
    if (data[0] & 0x80) return on_error();
    return Decode(request, data);
}

// `data` is the well-formed answer to `request`.
int SPModbus::Decode(const ModbusRequest& request, const unsigned char* data) {
    const unsigned char function = data[0];
    switch (function) {
        case 0x01:
        case 0x02: {  // read coils / discrete inputs: packed bits, low bit first
            const std::size_t count = std::min<std::size_t>(request.count, kMaxBits);
            // Bit 10 comes from data[3], shifted right by 2.
            for (std::size_t i = 0; i < count; ++i)
                bit_buf[i] = (data[2 + i / 8] >> (i % 8)) & 1u;
            return process_payload(function == 0x01 ? COILS : DISCRETE_INPUTS,
                                   static_cast<unsigned int>(count));
        }
        case 0x03:
        case 0x04: {  // read registers: big-endian words
            const std::size_t count = std::min<std::size_t>(request.count, kMaxRegisters);
            for (std::size_t i = 0; i < count; ++i) reg_buf[i] = BigEndianWord(data + 2 + 2 * i);
            return process_payload(function == 0x03 ? HOLDING_REGISTERS : INPUT_REGISTERS,
                                   static_cast<unsigned int>(count));
        }
        case 0x05:
        case 0x06:  // single write: the echo's value in word 0
            // A coil's echo also lands in reg_buf, not bit_buf, and as sent: 0xFF00 for on, not 1.
            reg_buf[0] = BigEndianWord(data + 3);
            return process_payload(function == 0x05 ? COILS : HOLDING_REGISTERS, 1);
        default:  // multiple write: function code in word 0, count in word 1
            // Writing three registers gives words 16 and 3; the 2 passed on counts these words,
            // not the registers written.
            reg_buf[0] = function;
            reg_buf[1] = BigEndianWord(data + 3);
            return process_payload(function == 0x0F ? COILS : HOLDING_REGISTERS, 2);
    }
}
