#include "modbus_frame.h"

#include <algorithm>

namespace modbus_frame {

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::vector<std::uint8_t> RtuFrame(int station, const std::vector<std::uint8_t>& pdu) {
    std::vector<std::uint8_t> frame;
    RtuFrame(station, pdu.data(), pdu.size(), frame);
    return frame;
}

void RtuFrame(int station, const std::uint8_t* pdu, std::size_t size, std::vector<std::uint8_t>& frame) {
    frame.resize(size + 3);
    frame[0] = static_cast<std::uint8_t>(station);
    std::copy(pdu, pdu + size, frame.begin() + 1);
    const std::uint16_t crc = Crc16(frame.data(), size + 1);
    frame[size + 1] = static_cast<std::uint8_t>(crc & 0xFF);  // low byte first
    frame[size + 2] = static_cast<std::uint8_t>(crc >> 8);
}

std::vector<std::uint8_t> TcpFrame(std::uint16_t transaction, int unit,
                                   const std::vector<std::uint8_t>& pdu) {
    std::vector<std::uint8_t> frame;
    TcpFrame(transaction, unit, pdu.data(), pdu.size(), frame);
    return frame;
}

void TcpFrame(std::uint16_t transaction, int unit, const std::uint8_t* pdu, std::size_t size,
              std::vector<std::uint8_t>& frame) {
    const std::size_t length = size + 1;  // the unit byte and the PDU
    // Sized once and filled in place: GCC 12 at -O3 misjudges the bounds of
    // an insert after a list-initialised header.
    frame.resize(kMbapBytes + size);
    frame[0] = static_cast<std::uint8_t>(transaction >> 8);
    frame[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    frame[2] = frame[3] = 0;  // protocol: Modbus
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = static_cast<std::uint8_t>(unit);
    std::copy(pdu, pdu + size, frame.begin() + kMbapBytes);
}

int RtuAnswerLength(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t function = bytes[1];
    if (function & 0x80) return 5;  // station, function, exception code, CRC
    switch (function) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
            return size < 3 ? 0 : 3 + bytes[2] + 2;
        case 0x05:
        case 0x06:
        case 0x0F:
        case 0x10:
            return 8;
        default:
            return -1;
    }
}

int RtuRequestLength(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    // Station and function, then the fixed part, then a byte count if the
    // function has one, and the CRC.
    struct Form {
        std::uint8_t function;
        std::uint8_t fixed;       // PDU bytes after the function, up to and with the count
        std::int8_t count_at;     // frame offset of the byte count; -1: none
    };
    static constexpr Form kForms[] = {
        {0x01, 4, -1}, {0x02, 4, -1}, {0x03, 4, -1}, {0x04, 4, -1}, {0x05, 4, -1},
        {0x06, 4, -1}, {0x07, 0, -1}, {0x08, 4, -1}, {0x0B, 0, -1}, {0x0C, 0, -1},
        {0x0F, 5, 6},  {0x10, 5, 6},  {0x11, 0, -1}, {0x14, 1, 2},  {0x15, 1, 2},
        {0x16, 6, -1}, {0x17, 9, 10}, {0x18, 2, -1},
    };
    for (const Form& form : kForms) {
        if (form.function != bytes[1]) continue;
        const int head = 2 + form.fixed;
        if (form.count_at < 0) return head + 2;
        return size <= static_cast<std::size_t>(form.count_at) ? 0 : head + bytes[form.count_at] + 2;
    }
    return -1;
}

bool RtuCrcHolds(const std::uint8_t* frame, std::size_t size) {
    if (size < 4) return false;
    const std::uint16_t crc = Crc16(frame, size - 2);
    return frame[size - 2] == (crc & 0xFF) && frame[size - 1] == (crc >> 8);
}

}  // namespace modbus_frame
