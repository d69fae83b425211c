/*
 * Carries out one Modbus request at a time over a libmodbus context. The read and write methods
 * send nothing: through Queue they leave a PDU in pending_, replacing one not yet sent. Execute
 * then adds the station, sends, waits for the answer, checks its station and function, and hands
 * its PDU to the device's process. A failure on the way comes back as an ExchangeResult whose text
 * names the request.
 */
#include "modbus_line.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "hex_text.h"

namespace {

// High byte first, as Modbus sends its words: 500 goes out as 01 F4.
void PutWord(std::vector<std::uint8_t>& pdu, int value) {
    pdu.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    pdu.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Waits up to `ms` for bytes on the line.
bool Readable(int fd, int ms) {
    // modbus_get_socket gives -1 when there is no connection, and FD_SET must not be used with a
    // negative descriptor.
    if (fd < 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // The microseconds must stay below a million: 1500 ms becomes 1 s and 500000 µs.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &wait) > 0;
}

}  // namespace

const char* ExceptionName(int code) {
    static const char* const kNames[] = {
        "",
        "illegal function",
        "illegal data address",
        "illegal data value",
        "server device failure",
        "acknowledge",
        "server device busy",
        "negative acknowledge",
        "memory parity error",
        "",
        "gateway path unavailable",
        "gateway target device failed to respond",
    };
    // The range test comes first so that the index is valid; the empty entries, such as 9, then
    // fall to the general text.
    return code > 0 && code < 12 && *kNames[code] ? kNames[code] : "unknown exception";
}

ModbusLine::ModbusLine(modbus_t* ctx, std::string connection, int station, int trailer,
                       int timeout_ms, bool verbose)
    : ctx_(ctx),
      connection_(std::move(connection)),
      station_(station),
      trailer_(trailer),
      timeout_ms_(timeout_ms),
      verbose_(verbose) {
    modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(timeout_ms / 1000),
                                static_cast<std::uint32_t>((timeout_ms % 1000) * 1000));
}

// function_, address_ and count_ are kept apart from pending_ because Describe and the check of
// the answer need them after Execute has cleared it. A single write must come with one value, a
// multiple write with `count` of them.
void ModbusLine::Queue(std::uint8_t function, int address, int count,
                       const std::vector<std::uint16_t>& values) {
    function_ = function;
    address_ = address;
    count_ = count;
    pending_.clear();
    pending_.push_back(function);
    PutWord(pending_, address);
    switch (function) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_HOLDING_REGISTERS:
            PutWord(pending_, count);
            break;
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            PutWord(pending_, values[0]);
            break;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            PutWord(pending_, count);
            // The byte count precedes the data: two registers make a PDU of 10 bytes, 6 before the
            // values and 4 of values.
            pending_.push_back(static_cast<std::uint8_t>(2 * count));
            for (std::uint16_t v : values) PutWord(pending_, v);
            break;
    }
}

void ModbusLine::ReadRegisters(int address, int count) {
    Queue(MODBUS_FC_READ_HOLDING_REGISTERS, address, count, {});
}
void ModbusLine::ReadBits(int address, int count) { Queue(MODBUS_FC_READ_COILS, address, count, {}); }
void ModbusLine::WriteRegister(int address, int value) {
    Queue(MODBUS_FC_WRITE_SINGLE_REGISTER, address, 1, {static_cast<std::uint16_t>(value)});
}
void ModbusLine::WriteRegisters(int address, int count, const unsigned short* values) {
    Queue(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, address, count,
          std::vector<std::uint16_t>(values, values + count));
}
void ModbusLine::WriteBit(int address, int value) {
    // A coil is switched on by 0xFF00, not by 1.
    Queue(MODBUS_FC_WRITE_SINGLE_COIL, address, 1, {static_cast<std::uint16_t>(value ? 0xFF00 : 0)});
}

void ModbusLine::OpenPort() {
    if (verbose_) std::cerr << connection_ << ": port open\n";
}

void ModbusLine::EndExchange() {
    if (verbose_) std::cerr << connection_ << ": exchange complete\n";
}

std::string ModbusLine::Describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "unit %d FC%02X @%d x%d", station_, function_, address_, count_);
    return connection_ + " " + text;
}

ExchangeResult ModbusLine::Fail(ExchangeResult::Kind kind, const std::string& cause) {
    ExchangeResult result;
    result.kind = kind;
    result.failure = Describe() + ": " + cause;
    return result;
}

// A reply that comes after the time-out would otherwise be read as the
// answer to the next request, and the driver, which knows an answer only by
// its step, would store it in the wrong field. Wait for it, up to one more
// time-out, and drop it with whatever follows it on the line.
void ModbusLine::WaitOutTheLine() {
    const int fd = modbus_get_socket(ctx_);
    if (Readable(fd, timeout_ms_)) {
        do {
            // A flush drops only what has already arrived, so it is repeated until the line has
            // been quiet for 50 ms.
            modbus_flush(ctx_);
        } while (Readable(fd, 50));
    }
}

ExchangeResult ModbusLine::Execute(SPModbus& device) {
    std::vector<std::uint8_t> request;
    // modbus_send_raw_request expects the station and then the PDU, and adds the CRC or the TCP
    // header itself.
    request.push_back(static_cast<std::uint8_t>(station_));
    request.insert(request.end(), pending_.begin(), pending_.end());
    // Cleared before the send, so a request that fails is not sent again unless it is queued
    // again.
    pending_.clear();
    if (verbose_) std::cerr << "-> " << Describe() << ": " << HexText(request.data() + 1, request.size() - 1) << "\n";

    if (modbus_send_raw_request(ctx_, request.data(), static_cast<int>(request.size())) < 0)
        return Fail(ExchangeResult::Failed, std::string("cannot send: ") + modbus_strerror(errno));
    std::uint8_t response[MODBUS_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx_, response);
    // 1 byte on RTU and 7 on TCP; on both the last of them is the station, which is why it is read
    // at header - 1.
    const int header = modbus_get_header_length(ctx_);
    if (length < 0) {
        if (errno == ETIMEDOUT) {
            WaitOutTheLine();
            return Fail(ExchangeResult::TimedOut,
                        "time-out after " + std::to_string(timeout_ms_) +
                            " ms (check --parity, --baud and --unit)");
        }
        // The text is taken first because the calls in WaitOutTheLine can change errno.
        const std::string cause = modbus_strerror(errno);
        WaitOutTheLine();
        return Fail(ExchangeResult::Failed, cause);
    }
    // The length test makes sure of at least one PDU byte and has to come before the station is
    // read. With a header of 1 and a trailer of 2, an answer needs 4 bytes or more.
    if (length <= header + trailer_ || response[header - 1] != station_) {
        return Fail(ExchangeResult::OtherStation,
                    "answer from another station" +
                        (length > header ? " (" + std::to_string(response[header - 1]) + ")" : std::string()) +
                        " (check --unit)");
    }
    std::uint8_t* pdu = response + header;
    // The trailer is what follows the PDU on the line and must not reach the device as data.
    const int pdu_length = length - header - trailer_;
    if (verbose_) std::cerr << "<- " << HexText(pdu, static_cast<std::size_t>(pdu_length)) << "\n";
    // An exception answer repeats the function with its top bit set: 0x83 refuses a request of
    // function 0x03. It is tested before the general mismatch, which would otherwise swallow it.
    if (pdu[0] == (function_ | 0x80)) {
        const int code = pdu_length > 1 ? pdu[1] : 0;
        return Fail(ExchangeResult::Exception,
                    "exception " + std::to_string(code) + " (" + ExceptionName(code) + ")");
    }
    if (pdu[0] != function_)
        return Fail(ExchangeResult::Failed, "answer to another function (" + std::to_string(pdu[0]) + ")");
    ExchangeResult result;
    // Reached only when station and function match the request, so the device is not given the PDU
    // of an exception or of another station.
    result.device_result = device.process(pdu, static_cast<unsigned int>(pdu_length));
    return result;
}
