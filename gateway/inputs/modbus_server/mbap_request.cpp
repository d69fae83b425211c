/*
 * Turns a client's raw bytes into one request at a time, decides whether that request may go on,
 * and builds the frames sent back. The caller passes the front of its buffer to TakeMbapRequest,
 * drops `used` bytes when a frame is whole, then asks JudgeRequest and StationOf about the result.
 * Nothing is kept between calls, so unfinished input stays with the caller. Both answer builders
 * copy the transaction and unit id from the request, which lets a client pair answers with
 * questions.
 */
#include "inputs/modbus_server/mbap_request.h"

#include <algorithm>

namespace {

std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// A read's quantity as the standard bounds it: coils and inputs 1 to 2000,
// registers 1 to 125.
bool ReadFits(const std::vector<std::uint8_t>& pdu) {
    // Function, address and quantity make exactly 5 bytes; the reads below rely on it.
    if (pdu.size() != 5) return false;
    const unsigned quantity = Word(&pdu[3]);
    const unsigned most = pdu[0] <= 0x02 ? 2000 : 125;
    // The last item must lie within the 16-bit address space: address 65535 with quantity 1 sums
    // to 65536 and passes, quantity 2 does not.
    return quantity >= 1 && quantity <= most && Word(&pdu[1]) + quantity <= 0x10000;
}

// A write's form: 05 and 06 one value; 0F and 10 a count and its bytes.
bool WriteFits(const std::vector<std::uint8_t>& pdu) {
    switch (pdu[0]) {
        case 0x05: return pdu.size() == 5 && (Word(&pdu[3]) == 0xFF00 || Word(&pdu[3]) == 0x0000);
        case 0x06: return pdu.size() == 5;
        case 0x0F: {
            if (pdu.size() < 6) return false;
            const unsigned count = Word(&pdu[3]);
            // Bits are packed eight to a byte, rounded up: 10 coils need (10 + 7) / 8 = 2 bytes,
            // so the PDU is 8 long.
            return count >= 1 && count <= 1968 && pdu[5] == (count + 7) / 8 && pdu.size() == 6u + pdu[5];
        }
        case 0x10: {
            if (pdu.size() < 6) return false;
            const unsigned count = Word(&pdu[3]);
            return count >= 1 && count <= 123 && pdu[5] == 2 * count && pdu.size() == 6u + pdu[5];
        }
    }
    return false;
}

}  // namespace

MbapFrame TakeMbapRequest(const std::uint8_t* bytes, std::size_t size, MbapRequest& request, std::size_t& used) {
    // Judged from the fourth byte on, so a stranger's short message is not held as an unfinished
    // header.
    if (size >= 4 && Word(bytes + 2) != 0) return MbapFrame::Broken;  // not Modbus
    if (size < 7) return MbapFrame::Incomplete;
    const std::size_t length = Word(bytes + 4);  // the unit id and the PDU
    // A length of 1 would leave no function code, so a whole frame's PDU has at least one byte.
    if (length < 2 || length + 6 > kMostMbapFrame) return MbapFrame::Broken;
    // The length leaves out the first six bytes: a read has length 6 and takes 12. `request` and
    // `used` are written only past this point.
    if (size < length + 6) return MbapFrame::Incomplete;
    request.transaction = Word(bytes);
    request.unit = bytes[6];
    request.pdu.assign(bytes + 7, bytes + 6 + length);
    used = length + 6;
    return MbapFrame::Whole;
}

RequestJudgement JudgeRequest(const std::vector<std::uint8_t>& pdu, bool writes_taken) {
    RequestJudgement judged;
    if (pdu.empty()) {
        judged.exception = kIllegalFunction;
        return judged;
    }
    switch (pdu[0]) {
        case 0x01: case 0x02: case 0x03: case 0x04:
            if (!ReadFits(pdu)) {
                judged.exception = kIllegalDataValue;
                return judged;
            }
            judged.kind = RequestJudgement::Kind::Read;
            return judged;
        case 0x05: case 0x06: case 0x0F: case 0x10:
            // Asked before the form, so a malformed write gets 0x01 here, not 0x03, when writes
            // are off.
            if (!writes_taken) {
                judged.exception = kIllegalFunction;
                return judged;
            }
            if (!WriteFits(pdu)) {
                judged.exception = kIllegalDataValue;
                return judged;
            }
            judged.kind = RequestJudgement::Kind::Write;
            return judged;
        default:  // diagnostics (08), the device's identity (2B) and the rest
            judged.exception = kIllegalFunction;
            return judged;
    }
}

std::optional<int> StationOf(std::uint8_t unit, const std::vector<int>& stations) {
    // The answer still carries the unit id the client sent, not the station found here.
    if ((unit == 0 || unit == 255) && stations.size() == 1) return stations[0];
    if (std::find(stations.begin(), stations.end(), unit) != stations.end()) return unit;
    return std::nullopt;
}

std::vector<std::uint8_t> MbapAnswer(const MbapRequest& request, const std::uint8_t* pdu, std::size_t size) {
    const std::size_t length = size + 1;
    // The vector starts zeroed, which leaves bytes 2 and 3 as protocol id 0.
    std::vector<std::uint8_t> frame(7 + size);
    frame[0] = static_cast<std::uint8_t>(request.transaction >> 8);
    frame[1] = static_cast<std::uint8_t>(request.transaction & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = request.unit;
    std::copy(pdu, pdu + size, frame.begin() + 7);
    return frame;
}

std::vector<std::uint8_t> MbapException(const MbapRequest& request, std::uint8_t code) {
    // The high bit marks an exception: function 0x03 is answered as 0x83.
    const std::uint8_t function = request.pdu.empty() ? 0x80 : static_cast<std::uint8_t>(request.pdu[0] | 0x80);
    const std::uint8_t pdu[2] = {function, code};
    return MbapAnswer(request, pdu, sizeof pdu);
}
