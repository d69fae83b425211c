// ModbusLine reading an answer off the wire: an RTU frame found by its
// length and CRC, among other stations' frames and noise; an MBAP frame
// matched to its transaction. Judging it against the request, and the
// exchange around it, are in modbus_line.cpp.
#include "modbus_line.h"

#include <algorithm>

#include "hex_text.h"
#include "modbus_frame.h"
#include "tool_log.h"

using line_io::Clock;

// An answer is whole once its function's length is in and its CRC holds,
// whatever pauses an adapter put inside it; noise before it is dropped up
// to the next silence. On a shared line, an answer from another station (a
// late one, or a unit at the wrong address) is not this one's: it is
// dropped, and the wait goes on.
ExchangeResult ModbusLine::ReadRtuAnswer(std::vector<std::uint8_t>& pdu, Clock::time_point deadline, bool fresh) {
    const int fd = modbus_get_socket(ctx_);
    if (fresh) {
        answers_.Clear();
        stray_station_ = -1;
    }
    std::uint8_t bytes[MODBUS_RTU_MAX_ADU_LENGTH];
    Clock::time_point last = quiet_since_;
    for (;;) {
        while (answers_.Take(frame_)) {
            if (LogShows(LogLevel::Debug)) LogText(LogLevel::Debug, "<- " + HexText(frame_.data(), frame_.size()));
            if (frame_[0] == station_) {
                trailing_ = answers_.pending() > 0;
                pdu.assign(frame_.begin() + 1, frame_.end() - 2);
                return {};
            }
            stray_station_ = frame_[0];
        }
        const bool mark = answers_.needs_silence_mark() && last + resync_gap_ < deadline;
        const auto got = line_io::ReadSome(fd, bytes, sizeof bytes, mark ? last + resync_gap_ : deadline, stop_);
        if (got.status == line_io::Status::TimedOut && mark) {
            answers_.MarkSilence();
            continue;
        }
        // Bytes that made no frame are a line fault; an answer still coming
        // at the deadline is a time-out like silence.
        if (got.status == line_io::Status::TimedOut && answers_.dropped() > 0)
            return Fail(ExchangeResult::Failed,
                        "no whole answer in the " +
                            std::to_string(answers_.dropped() + answers_.pending()) +
                            " bytes read by the time-out (CRC error or a broken frame: check --baud and --parity)");
        if (got.status == line_io::Status::TimedOut && answers_.pending() > 0)
            return Fail(ExchangeResult::TimedOut,
                        "time-out after " + std::to_string(timeout_ms_) + " ms, with " +
                            std::to_string(answers_.pending()) +
                            " bytes of an answer in (check --baud, --parity and --unit)");
        if (got.status == line_io::Status::TimedOut && stray_station_ >= 0)
            return Fail(ExchangeResult::TimedOut,
                        "time-out after " + std::to_string(timeout_ms_) +
                            " ms; only an answer from another station (" + std::to_string(stray_station_) +
                            ") came (check --unit)");
        if (got.status != line_io::Status::Done) return LineFailure(got);
        const Clock::time_point now = Clock::now();
        answers_.Add(bytes, got.bytes, now - last >= resync_gap_);
        last = now;
    }
}

namespace {

// A transaction id among the last few sent before `current`: the answer to
// a request that timed out, or one sent twice.
bool EarlierTransaction(unsigned transaction, unsigned current) {
    const unsigned behind = (current - transaction) & 0xFFFF;
    return behind >= 1 && behind <= 255;
}

}  // namespace

ExchangeResult ModbusLine::ReadTcpAnswer(std::vector<std::uint8_t>& pdu, Clock::time_point deadline) {
    stale_answers_ = 0;
    for (;;) {
        bool earlier = false;
        ExchangeResult result = ReadTcpFrame(pdu, deadline, earlier);
        if (!earlier) return result;
        // The answer to an earlier request, late or sent twice: dropped.
        ++stale_answers_;
    }
}

// The length of the MBAP frame the bytes in hand begin: 0 while its header
// is still coming, -1 for a length no answer has.
long ModbusLine::TcpFrameLength() const {
    if (tcp_in_size_ < modbus_frame::kMbapBytes) return 0;
    const unsigned length = tcp_in_[4] << 8 | tcp_in_[5];  // unit and PDU
    if (length < 2 || length > modbus_frame::kMaxPduBytes + 1) return -1;
    return static_cast<long>(modbus_frame::kMbapBytes - 1 + length);
}

// One whole MBAP frame; `earlier` when it is the answer to an earlier
// request. Read in as few calls as its bytes come in: one, as a rule.
ExchangeResult ModbusLine::ReadTcpFrame(std::vector<std::uint8_t>& pdu, Clock::time_point deadline,
                                        bool& earlier) {
    const int fd = modbus_get_socket(ctx_);
    long whole = TcpFrameLength();
    while (whole == 0 || tcp_in_size_ < static_cast<std::size_t>(whole)) {
        if (whole < 0)
            return Fail(ExchangeResult::Mismatch, "answer does not match the request: MBAP length " +
                                                      std::to_string(tcp_in_[4] << 8 | tcp_in_[5]));
        const auto got = line_io::ReadSome(fd, tcp_in_.data() + tcp_in_size_, tcp_in_.size() - tcp_in_size_,
                                           deadline, stop_);
        if (got.status == line_io::Status::TimedOut && stale_answers_ > 0)
            return Fail(ExchangeResult::TimedOut,
                        "time-out after " + std::to_string(timeout_ms_) + " ms; only " +
                            std::to_string(stale_answers_) + " answer(s) to earlier requests came");
        if (got.status != line_io::Status::Done) return LineFailure(got);
        tcp_in_size_ += got.bytes;
        whole = TcpFrameLength();
    }
    const std::uint8_t* header = tcp_in_.data();
    const unsigned transaction = header[0] << 8 | header[1];
    const bool protocol_zero = header[2] == 0 && header[3] == 0;
    const int station = header[6];
    pdu.assign(header + modbus_frame::kMbapBytes, header + whole);
    if (LogShows(LogLevel::Debug))
        LogText(LogLevel::Debug, "<- " + HexText(header, modbus_frame::kMbapBytes) + " " + HexText(pdu.data(), pdu.size()));
    // What came after this frame waits for the next read.
    std::copy(tcp_in_.begin() + whole, tcp_in_.begin() + static_cast<long>(tcp_in_size_), tcp_in_.begin());
    tcp_in_size_ -= static_cast<std::size_t>(whole);
    earlier = protocol_zero && EarlierTransaction(transaction, transaction_);
    if (transaction != transaction_ || !protocol_zero)
        return Fail(ExchangeResult::Mismatch,
                    "answer does not match the request: transaction " + std::to_string(transaction) +
                        ", " + std::to_string(transaction_) + " sent");
    if (station != station_)
        return Fail(ExchangeResult::OtherStation,
                    "answer from another station (" + std::to_string(station) + ") (check --unit)");
    return {};
}

ExchangeResult ModbusLine::ReadAnswer(std::vector<std::uint8_t>& pdu, Clock::time_point deadline) {
    return kind_ == Kind::Tcp ? ReadTcpAnswer(pdu, deadline) : ReadRtuAnswer(pdu, deadline, true);
}
