#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The Modbus TCP server's wire form: requests of the site's other masters
// as MBAP frames (transaction, protocol 0, length, unit id, PDU), and the
// answers and exceptions it gives them.

// The most an MBAP frame may be: 7 bytes of header and 253 of PDU.
constexpr std::size_t kMostMbapFrame = 260;

struct MbapRequest {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu;  // function code first
};

// What the front of a client's bytes holds: not yet a whole frame, one
// frame (taken, with its size in `used`), or bytes no Modbus TCP client
// sends (another protocol id, a length past 260 or one with no function):
// the connection is closed.
enum class MbapFrame { Incomplete, Whole, Broken };
MbapFrame TakeMbapRequest(const std::uint8_t* bytes, std::size_t size, MbapRequest& request, std::size_t& used);

// Modbus exception codes the server answers with.
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;
constexpr std::uint8_t kServerBusy = 0x06;
constexpr std::uint8_t kTargetFailedToRespond = 0x0B;

// What a request asks of the line: a read the unit answers, a write (a
// command, when the server takes writes), or neither, refused with an
// exception at once.
struct RequestJudgement {
    enum class Kind { Read, Write, Refused } kind = Kind::Refused;
    std::uint8_t exception = 0;  // for Refused: the code answered
};
RequestJudgement JudgeRequest(const std::vector<std::uint8_t>& pdu, bool writes_taken);

// The station a unit id names among `stations`: itself when configured;
// 0 and 255 the only unit when the line has exactly one; otherwise none.
std::optional<int> StationOf(std::uint8_t unit, const std::vector<int>& stations);

// The frame of `request`'s answer `pdu`, and of an exception to it.
std::vector<std::uint8_t> MbapAnswer(const MbapRequest& request, const std::uint8_t* pdu, std::size_t size);
std::vector<std::uint8_t> MbapException(const MbapRequest& request, std::uint8_t code);
