// ModbusLine reading an answer off the wire: an RTU frame found by its
// length and CRC, among other stations' frames and noise; an MBAP frame
// matched to its transaction. Judging it against the request, and the
// exchange around it, are in modbus_line.cpp.
#include "modbus_line.h"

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
            if (verbose_) LogText(LogLevel::Debug, "<- " + HexText(frame_.data(), frame_.size()));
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

// One whole MBAP frame; `earlier` when it is the answer to an earlier
// request.
ExchangeResult ModbusLine::ReadTcpFrame(std::vector<std::uint8_t>& pdu, Clock::time_point deadline,
                                        bool& earlier) {
    const int fd = modbus_get_socket(ctx_);
    std::uint8_t header[modbus_frame::kMbapBytes];
    auto got = line_io::ReadFully(fd, header, sizeof header, deadline, stop_);
    if (got.status == line_io::Status::TimedOut && stale_answers_ > 0)
        return Fail(ExchangeResult::TimedOut,
                    "time-out after " + std::to_string(timeout_ms_) + " ms; only " + std::to_string(stale_answers_) +
                        " answer(s) to earlier requests came");
    if (got.status != line_io::Status::Done) return LineFailure(got);
    const unsigned transaction = header[0] << 8 | header[1];
    const unsigned length = header[4] << 8 | header[5];
    if (length < 2 || length > modbus_frame::kMaxPduBytes + 1)
        return Fail(ExchangeResult::Mismatch,
                    "answer does not match the request: MBAP length " + std::to_string(length));
    pdu.resize(length - 1);
    got = line_io::ReadFully(fd, pdu.data(), pdu.size(), deadline, stop_);
    if (got.status != line_io::Status::Done) return LineFailure(got);
    if (verbose_)
        LogText(LogLevel::Debug, "<- " + HexText(header, sizeof header) + " " + HexText(pdu.data(), pdu.size()));
    earlier = header[2] == 0 && header[3] == 0 && EarlierTransaction(transaction, transaction_);
    if (transaction != transaction_ || header[2] != 0 || header[3] != 0)
        return Fail(ExchangeResult::Mismatch,
                    "answer does not match the request: transaction " + std::to_string(transaction) +
                        ", " + std::to_string(transaction_) + " sent");
    if (header[6] != station_)
        return Fail(ExchangeResult::OtherStation,
                    "answer from another station (" + std::to_string(header[6]) + ") (check --unit)");
    return {};
}

ExchangeResult ModbusLine::ReadAnswer(std::vector<std::uint8_t>& pdu, Clock::time_point deadline) {
    return kind_ == Kind::Tcp ? ReadTcpAnswer(pdu, deadline) : ReadRtuAnswer(pdu, deadline, true);
}
