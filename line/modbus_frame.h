#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Modbus application data units as they cross the line: RTU (station, PDU,
// CRC) and TCP (the MBAP header, then the PDU).
namespace modbus_frame {

constexpr std::size_t kMbapBytes = 7;
constexpr std::size_t kMaxPduBytes = 253;

// CRC-16 of Modbus RTU (polynomial 0xA001 reflected, initial 0xFFFF).
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size);

std::vector<std::uint8_t> RtuFrame(int station, const std::vector<std::uint8_t>& pdu);
std::vector<std::uint8_t> TcpFrame(std::uint16_t transaction, int unit,
                                   const std::vector<std::uint8_t>& pdu);
// The same into `frame`, whose room is kept from one request to the next.
void RtuFrame(int station, const std::uint8_t* pdu, std::size_t size, std::vector<std::uint8_t>& frame);
void TcpFrame(std::uint16_t transaction, int unit, const std::uint8_t* pdu, std::size_t size,
              std::vector<std::uint8_t>& frame);

// Bytes a whole RTU answer holds, judged from the bytes already read (station
// and function first); 0 while more must be read to tell, -1 for a function
// whose answer form is unknown.
int RtuAnswerLength(const std::uint8_t* bytes, std::size_t size);

// Bytes a whole RTU request holds, judged the same way; -1 for a function
// whose request form is unknown (its frame ends at the line's silence).
int RtuRequestLength(const std::uint8_t* bytes, std::size_t size);

// True when the frame's last two bytes are the CRC of the others.
bool RtuCrcHolds(const std::uint8_t* frame, std::size_t size);

}  // namespace modbus_frame
