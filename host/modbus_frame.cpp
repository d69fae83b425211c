/*
 * Builds Modbus frames for serial and TCP lines, and tells of an RTU answer how long it will be
 * and whether its checksum holds. RtuFrame and RtuCrcHolds both rely on Crc16 and on the low byte
 * going first, so the two must change together.
 */
#include "modbus_frame.h"

namespace modbus_frame {

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // Bits are taken lowest first, hence the right shift and 0xA001, which is the polynomial
        // 0x8005 with its bits reversed.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::vector<std::uint8_t> RtuFrame(int station, const std::vector<std::uint8_t>& pdu) {
    std::vector<std::uint8_t> frame;
    frame.reserve(pdu.size() + 3);
    frame.push_back(static_cast<std::uint8_t>(station));
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::vector<std::uint8_t> TcpFrame(std::uint16_t transaction, int unit,
                                   const std::vector<std::uint8_t>& pdu) {
    // A PDU of 5 bytes gives a length of 6 and a frame of 12.
    const std::size_t length = pdu.size() + 1;  // the unit byte and the PDU
    std::vector<std::uint8_t> frame = {
        static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction & 0xFF),
        0, 0,  // protocol: Modbus
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
        static_cast<std::uint8_t>(unit)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

// 0 means too few bytes to tell yet, -1 a function whose answer length is not known here. A read
// answer with a byte count of 4 is 3 + 4 + 2 = 9 bytes.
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
            // Station, function, two 16-bit words and the CRC.
            return 8;
        default:
            return -1;
    }
}

bool RtuCrcHolds(const std::uint8_t* frame, std::size_t size) {
    // Station, function and CRC are the least a frame holds; the test also keeps size - 2 from
    // wrapping.
    if (size < 4) return false;
    const std::uint16_t crc = Crc16(frame, size - 2);
    return frame[size - 2] == (crc & 0xFF) && frame[size - 1] == (crc >> 8);
}

}  // namespace modbus_frame
