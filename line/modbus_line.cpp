#include "modbus_line.h"

#include "serial_claim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "hex_text.h"
#include "modbus_frame.h"
#include "rtu_timing.h"
#include "tool_log.h"

using line_io::Clock;

namespace {

void PutWord(std::uint8_t* at, int value) {
    at[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// A line quiet this long after a failure is taken as clean again.
constexpr std::chrono::milliseconds kQuietLine{50};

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
    return code > 0 && code < 12 && *kNames[code] ? kNames[code] : "unknown exception";
}

ModbusLine::ModbusLine(modbus_t* ctx, std::string connection, Kind kind, int station,
                       int timeout_ms, const volatile std::sig_atomic_t* stop)
    : ctx_(ctx),
      connection_(std::move(connection)),
      kind_(kind),
      station_(station),
      timeout_ms_(timeout_ms),
      stop_(stop) {}

// The request PDU, written byte by byte into the room the last one had.
void ModbusLine::Queue(std::uint8_t function, int address, int count, const std::uint16_t* values) {
    request_ = {function, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(count),
                values == nullptr ? std::uint16_t{0} : values[0]};
    const bool multiple = function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    // A multiple write past the longest PDU is cut to it; the unit refuses
    // its count.
    pending_size_ = multiple ? std::min<std::size_t>(6 + 2 * static_cast<std::size_t>(count), pending_.size()) : 5;
    std::uint8_t* pdu = pending_.data();
    pdu[0] = function;
    PutWord(pdu + 1, address);
    switch (function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            PutWord(pdu + 3, values[0]);
            break;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            PutWord(pdu + 3, count);
            pdu[5] = static_cast<std::uint8_t>(2 * count);
            for (std::size_t i = 0; 6 + 2 * i < pending_size_; ++i) PutWord(pdu + 6 + 2 * i, values[i]);
            break;
        default:  // a read: its count
            PutWord(pdu + 3, count);
            break;
    }
}

void ModbusLine::ReadRegisters(int address, int count) {
    Queue(MODBUS_FC_READ_HOLDING_REGISTERS, address, count, nullptr);
}
void ModbusLine::ReadBits(int address, int count) { Queue(MODBUS_FC_READ_COILS, address, count, nullptr); }
void ModbusLine::WriteRegister(int address, int value) {
    const std::uint16_t word = static_cast<std::uint16_t>(value);
    Queue(MODBUS_FC_WRITE_SINGLE_REGISTER, address, 1, &word);
}
void ModbusLine::WriteRegisters(int address, int count, const unsigned short* values) {
    Queue(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, address, count, values);
}
void ModbusLine::WriteBit(int address, int value) {
    const std::uint16_t word = value ? 0xFF00 : 0;
    Queue(MODBUS_FC_WRITE_SINGLE_COIL, address, 1, &word);
}

void ModbusLine::OpenPort() {
    if (LogShows(LogLevel::Debug)) LogText(LogLevel::Debug, connection_ + ": port open");
}

void ModbusLine::EndExchange() {
    if (LogShows(LogLevel::Debug)) LogText(LogLevel::Debug, connection_ + ": exchange complete");
}

bool ModbusLine::Reopen(std::string& error) {
    modbus_close(ctx_);
    DropTcpInput();
    if (modbus_connect(ctx_) != 0) {
        error = "cannot open " + connection_ + " again: " + modbus_strerror(errno);
        return false;
    }
    if (claim_ && !ClaimSerialLine(modbus_get_socket(ctx_), connection_, error)) return false;
    if (rs485_ && !SetRs485Mode(ctx_, connection_, error)) return false;
    Settle();
    return true;
}

bool SetRs485Mode(modbus_t* ctx, const std::string& device, std::string& error) {
    if (modbus_rtu_set_serial_mode(ctx, MODBUS_RTU_RS485) == 0) return true;
    error = device + " refuses the RS-485 mode (--rs485): " + modbus_strerror(errno);
    return false;
}

std::string ModbusLine::RequestText() const {
    char text[48];
    std::snprintf(text, sizeof text, "FC%02X @%d x%d", request_.function, request_.address, request_.count);
    return text;
}

std::string ModbusLine::Describe() const {
    return connection_ + " unit " + std::to_string(station_) + " " + RequestText();
}

ExchangeResult ModbusLine::Fail(ExchangeResult::Kind kind, const std::string& cause) {
    ExchangeResult result;
    result.kind = kind;
    result.Describe(Describe() + ": " + cause, RequestText() + ": " + cause);
    return result;
}

ExchangeResult ModbusLine::LineFailure(const line_io::Outcome& outcome) {
    switch (outcome.status) {
        case line_io::Status::TimedOut:
            return Fail(ExchangeResult::TimedOut,
                        "time-out after " + std::to_string(timeout_ms_) + " ms" +
                            (kind_ == Kind::Rtu ? " (check --baud, --parity and --unit)"
                                                : " (check that " + connection_ +
                                                      " is the unit's host and port, and --unit)"));
        case line_io::Status::Stopped:
            return Fail(ExchangeResult::Stopped, "stopped");
        default:
            return Fail(ExchangeResult::LineLost, "line lost: " + line_io::Describe(outcome));
    }
}

// A serial line just opened may still carry the tail of another master's
// exchange (a host killed mid-round and started again): whatever comes is
// dropped until the line is quiet, so it is not taken for the first answer.
void ModbusLine::Settle() {
    if (kind_ != Kind::Rtu) return;
    line_io::Drain(modbus_get_socket(ctx_), kQuietLine, kQuietLine,
                   Clock::now() + std::chrono::milliseconds(timeout_ms_), stop_);
    NoteQuiet();
}

namespace {

// Bytes of a whole RTU answer to `request`, station to CRC.
std::size_t AnswerBytes(const ModbusRequest& request) {
    switch (request.function) {
        case MODBUS_FC_READ_COILS: return 5 + (request.count + 7u) / 8;
        case MODBUS_FC_READ_HOLDING_REGISTERS: return 5 + 2u * request.count;
        default: return 8;  // a write's echo
    }
}

}  // namespace

// After a time-out over RTU: an answer begun at the deadline is over within
// the line's silence plus its own length at the line's speed.
std::chrono::nanoseconds ModbusLine::LateAnswerWindow() const {
    if (character_.count() <= 0) return kQuietLine;
    return std::max(gap_, resync_gap_) + character_ * static_cast<long>(AnswerBytes(request_));
}

// A reply that comes after the time-out, or the rest of a frame that did not
// fit the request, would otherwise be read as the answer to the next
// request, and the driver, which knows an answer only by its step, would
// store it in the wrong field. After a failure the line is drained until
// quiet, one more time-out at most however busy it is; after a time-out,
// only for as long as an answer then begun would take (TCP needs nothing:
// the transaction id tells a late answer). An answer later than that is
// caught by the silence kept before the next request, or, if it comes
// after that request, by the watch for a second answer.
void ModbusLine::WaitOutTheLine(bool late_reply_possible) {
    if (late_reply_possible && kind_ == Kind::Tcp) return;
    DropTcpInput();
    const int fd = modbus_get_socket(ctx_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    const std::chrono::nanoseconds first = late_reply_possible ? LateAnswerWindow() : kQuietLine;
    std::vector<std::uint8_t> dropped;
    line_io::Drain(fd, first, kQuietLine, deadline, stop_, &dropped);
    NoteQuiet();
    LateAnswersIn(dropped);
}

// Frames from stations whose late answer was awaited: it has come, and
// gone with what was dropped.
void ModbusLine::LateAnswersIn(const std::vector<std::uint8_t>& dropped) {
    if (dropped.empty() || kind_ != Kind::Rtu) return;
    RtuFramer framer(RtuFramer::Side::Answers);
    framer.Add(dropped.data(), dropped.size(), true);
    std::vector<std::uint8_t> frame;
    while (framer.Take(frame)) suspect_until_[frame[0]] = {};
}

// The first answer from a station soon after its time-out may be its late
// answer to the earlier request, with the answer to this one still to
// come: the line is watched until this request's own deadline. A unit
// answers in order, so of two answers the later is this request's. One
// answer alone is taken only when the request that timed out asked the
// same; otherwise it cannot be told from the late one, and is not taken.
ExchangeResult ModbusLine::WatchForASecondAnswer(std::vector<std::uint8_t>& pdu, Clock::time_point deadline) {
    const std::size_t station = static_cast<std::size_t>(station_ & 0xFF);
    const ModbusRequest late = suspect_request_[station];
    suspect_until_[station] = {};
    int answers = 1;
    for (auto until = deadline;; until = Clock::now() + kQuietLine) {
        std::vector<std::uint8_t> next;
        if (ReadRtuAnswer(next, until, false).kind != ExchangeResult::Answered) break;
        pdu.swap(next);
        ++answers;
    }
    NoteQuiet();
    if (answers > 1) {
        if (LogShows(LogLevel::Debug)) LogText(LogLevel::Debug, Describe() + ": " + std::to_string(answers) + " answers, the first late: the last taken");
        return {};
    }
    if (late.function == request_.function && late.address == request_.address && late.count == request_.count)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "FC%02X @%d x%d", late.function, late.address, late.count);
    return Fail(ExchangeResult::Mismatch, std::string("one answer soon after the time-out of ") + text +
                                              ", which it may be the late answer to: not taken");
}

// Only the answer to the request sent reaches the driver.
ExchangeResult ModbusLine::Judge(SPModbus& device, std::vector<std::uint8_t>& pdu) {
    char why[96];
    if (!AnswerMatches(request_, pdu.data(), pdu.size(), why, sizeof why))
        return Fail(ExchangeResult::Mismatch, std::string("answer does not match the request: ") + why);
    if (pdu[0] & 0x80)
        return Fail(ExchangeResult::Exception,
                    "exception " + std::to_string(pdu[1]) + " (" + ExceptionName(pdu[1]) + ")");
    ExchangeResult result;
    result.device_result = device.process(pdu.data(), static_cast<unsigned int>(pdu.size()));
    return result;
}

// The silence is a floor, not a sleep on top of everything: the time since
// the last byte counts toward it. Whatever comes meanwhile (a late answer,
// a unit's echo, noise) cannot be the answer to a request not yet sent: it
// is dropped, and the silence counts again from its last byte.
void ModbusLine::KeepSilence() {
    if (kind_ != Kind::Rtu) return;
    std::vector<std::uint8_t> dropped;
    line_io::DropUntilQuiet(modbus_get_socket(ctx_), quiet_since_ + gap_, std::max(gap_, resync_gap_),
                            Clock::now() + std::chrono::milliseconds(timeout_ms_), stop_, &dropped);
    if (dropped.empty()) return;
    NoteQuiet();
    LateAnswersIn(dropped);
    if (LogShows(LogLevel::Debug))
        LogText(LogLevel::Debug,
                connection_ + ": dropped " + HexText(dropped.data(), dropped.size()) + ", which came between exchanges");
}

ExchangeResult ModbusLine::Execute(SPModbus& device) {
    return Exchange([&](std::vector<std::uint8_t>& pdu) { return Judge(device, pdu); });
}

ExchangeResult ModbusLine::ForwardRead(int station, std::uint8_t function, int address, int count,
                                       std::vector<std::uint8_t>& answer) {
    const int own = station_;
    station_ = station;
    Queue(function, address, count, nullptr);
    // The unit's answer as it came, its exceptions included: the master
    // that asked judges it.
    ExchangeResult result = Exchange([&](std::vector<std::uint8_t>& pdu) {
        char why[96];
        if (!AnswerMatches(request_, pdu.data(), pdu.size(), why, sizeof why))
            return Fail(ExchangeResult::Mismatch, std::string("answer does not match the request: ") + why);
        return ExchangeResult{};
    });
    station_ = own;
    if (result.kind == ExchangeResult::Answered) answer.assign(answer_pdu_.begin(), answer_pdu_.end());
    return result;
}

template <typename JudgeAnswer>
ExchangeResult ModbusLine::Exchange(const JudgeAnswer& judge) {
    // The request, its frame and its answer each keep their room from one
    // exchange to the next: no allocation per exchange.
    const std::uint8_t* request = pending_.data();
    const std::size_t request_size = pending_size_;
    pending_size_ = 0;  // the driver may queue the next one while the answer is judged
    if (LogShows(LogLevel::Debug)) LogText(LogLevel::Debug, "-> " + Describe() + ": " + HexText(request, request_size));
    const auto timeout = std::chrono::milliseconds(timeout_ms_);
    std::vector<std::uint8_t>& frame = request_frame_;
    if (kind_ == Kind::Tcp)
        modbus_frame::TcpFrame(++transaction_, station_, request, request_size, frame);
    else
        modbus_frame::RtuFrame(station_, request, request_size, frame);
    KeepSilence();
    const auto descriptor = kind_ == Kind::Tcp || stream_ ? line_io::Descriptor::Socket : line_io::Descriptor::Tty;
    const auto sent = line_io::WriteFully(modbus_get_socket(ctx_), frame.data(), frame.size(), timeout, stop_, descriptor);
    // The frame is on the wire until its last character has crossed.
    quiet_since_ = line_io::Clock::now() + character_ * static_cast<long>(frame.size());
    if (sent.status != line_io::Status::Done) return LineFailure(sent);
    // The unit's time to answer runs from the request's last byte: neither
    // the silence kept before it nor its own line time is taken from it.
    const auto deadline = quiet_since_ + timeout;

    std::vector<std::uint8_t>& pdu = answer_pdu_;
    pdu.clear();
    trailing_ = false;
    ExchangeResult result = ReadAnswer(pdu, deadline);
    NoteQuiet();
    const auto station = static_cast<std::size_t>(station_ & 0xFF);
    if (result.kind == ExchangeResult::Answered && kind_ == Kind::Rtu && Clock::now() < suspect_until_[station])
        result = WatchForASecondAnswer(pdu, deadline);
    if (result.kind == ExchangeResult::Answered) result = judge(pdu);
    // Bytes after the answer (one sent twice, or noise) are not the next
    // request's answer.
    if (result.kind == ExchangeResult::Answered && trailing_) WaitOutTheLine(false);
    switch (result.kind) {
        case ExchangeResult::TimedOut:
            // Its answer may yet come, up to a time-out late.
            if (kind_ == Kind::Rtu) {
                suspect_until_[station] = Clock::now() + LateAnswerWindow() + timeout;
                suspect_request_[station] = request_;
            }
            [[fallthrough]];
        case ExchangeResult::Mismatch:
        case ExchangeResult::OtherStation:
        case ExchangeResult::Failed:
            WaitOutTheLine(result.kind == ExchangeResult::TimedOut);
            break;
        default:
            break;
    }
    return result;
}
