#include "sp_modbus.h"

#include <algorithm>
#include <cstring>

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& settings) { return TavoSPDevice::InitSetting(settings); }

namespace {

// Hands one request to the host's transport; with none attached it goes
// nowhere.
template <typename Send>
int HandOver(ModbusTransport* transport, std::atomic<bool>& processing, Send send) {
    if (transport == nullptr) return -1;
    processing = true;
    send(*transport);
    return 0;
}

}  // namespace

int SPModbus::modbus_read_registers(int address, int count) {
    return HandOver(transport_, processing_, [&](ModbusTransport& t) { t.ReadRegisters(address, count); });
}

int SPModbus::modbus_read_bits(int address, int count) {
    return HandOver(transport_, processing_, [&](ModbusTransport& t) { t.ReadBits(address, count); });
}

int SPModbus::modbus_write_register(int address, int value) {
    return HandOver(transport_, processing_, [&](ModbusTransport& t) { t.WriteRegister(address, value); });
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    return HandOver(transport_, processing_,
                    [&](ModbusTransport& t) { t.WriteRegisters(address, count, values); });
}

int SPModbus::modbus_write_bit(int address, int value) {
    return HandOver(transport_, processing_, [&](ModbusTransport& t) { t.WriteBit(address, value); });
}

int SPModbus::AnswerRegisters(const unsigned short* words, std::size_t count) {
    const std::size_t kept = std::min(count, kMaxRegisters);
    if (words != nullptr && kept > 0) std::memcpy(reg_buf, words, kept * sizeof reg_buf[0]);
    return process_payload(HOLDING_REGISTERS, static_cast<unsigned int>(kept));
}

int SPModbus::AnswerBits(const unsigned char* bits, std::size_t count) {
    const std::size_t kept = std::min(count, kMaxBits);
    if (bits != nullptr && kept > 0) std::memcpy(bit_buf, bits, kept);
    return process_payload(COILS, static_cast<unsigned int>(kept));
}

int SPModbus::AnswerError() { return on_error(); }

namespace {

unsigned short BigEndianWord(const unsigned char* p) {
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

}  // namespace

int SPModbus::process(unsigned char* data, unsigned int size) {
    if (data == nullptr || size < 1) return on_error();
    const unsigned char function = data[0];
    if (function & 0x80) return on_error();  // exception response
    switch (function) {
        case 0x01:
        case 0x02: {  // read coils / discrete inputs: byte count, packed bits
            if (size < 2 || size - 2 < data[1]) return on_error();
            const std::size_t count = std::min<std::size_t>(data[1] * 8u, kMaxBits);
            for (std::size_t i = 0; i < count; ++i)
                bit_buf[i] = (data[2 + i / 8] >> (i % 8)) & 1u;
            return process_payload(function == 0x01 ? COILS : DISCRETE_INPUTS,
                                   static_cast<unsigned int>(count));
        }
        case 0x03:
        case 0x04: {  // read registers: byte count, big-endian words
            if (size < 2 || size - 2 < data[1]) return on_error();
            const std::size_t count = std::min<std::size_t>(data[1] / 2u, kMaxRegisters);
            for (std::size_t i = 0; i < count; ++i) reg_buf[i] = BigEndianWord(data + 2 + 2 * i);
            return process_payload(function == 0x03 ? HOLDING_REGISTERS : INPUT_REGISTERS,
                                   static_cast<unsigned int>(count));
        }
        case 0x05:
        case 0x06: {  // single write: the echo's value in word 0
            if (size < 5) return on_error();
            reg_buf[0] = BigEndianWord(data + 3);
            return process_payload(function == 0x05 ? COILS : HOLDING_REGISTERS, 1);
        }
        case 0x0F:
        case 0x10: {  // multiple write: function code in word 0, count in word 1
            if (size < 5) return on_error();
            reg_buf[0] = function;
            reg_buf[1] = BigEndianWord(data + 3);
            return process_payload(function == 0x0F ? COILS : HOLDING_REGISTERS, 2);
        }
        default:
            return on_error();
    }
}
