#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "line_io.h"
#include "modbus_frame.h"
#include "modbus_request.h"
#include "modbus_transport.h"
#include "rtu_framer.h"
#include "sp_modbus.h"

// How one exchange with the unit ended. An answered exchange carries no
// text: the result moves from call to call as two words.
struct ExchangeResult {
    enum Kind {
        Answered,
        TimedOut,
        Exception,
        OtherStation,
        Mismatch,  // an answer, but not to the request sent
        Failed,    // a broken frame
        LineLost,  // end of file, an I/O error, a connection reset
        Stopped,   // SIGINT or SIGTERM
    };
    Kind kind = Answered;
    int device_result = 0;  // process_payload's answer, when Answered

    // One line for a person, when not Answered; empty otherwise.
    const std::string& failure() const { return texts_ ? texts_->failure : Empty(); }
    // The same without the line and station: "FC03 @80 x1: time-out ...".
    const std::string& cause() const { return texts_ ? texts_->cause : Empty(); }
    void Describe(std::string failure, std::string cause) {
        texts_ = std::make_shared<const Texts>(Texts{std::move(failure), std::move(cause)});
    }

private:
    struct Texts {
        std::string failure, cause;
    };
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const Texts> texts_;
};

// The host's Modbus master (RTU or TCP). libmodbus opens the line; the
// frames are written and read here, so that the whole exchange keeps one
// deadline and every answer is checked against its request before the
// driver sees it. The driver's request is kept until Execute carries it
// out; the driver judges echoed values itself, so those are passed on as
// the unit sent them.
class ModbusLine : public ModbusTransport {
public:
    enum class Kind { Rtu, Tcp };

    ModbusLine(modbus_t* ctx, std::string connection, Kind kind, int station, int timeout_ms,
               const volatile std::sig_atomic_t* stop);

    void ReadRegisters(int address, int count) override;
    void ReadBits(int address, int count) override;
    void WriteRegister(int address, int value) override;
    void WriteRegisters(int address, int count, const unsigned short* values) override;
    void WriteBit(int address, int value) override;
    void OpenPort() override;
    void EndExchange() override;

    bool HasPending() const { return pending_size_ > 0; }
    const std::string& connection() const { return connection_; }
    ExchangeResult Execute(SPModbus& device);
    // Another master's read (01 to 04), through to `station` and back
    // between the gateway's own exchanges: the unit's answer as it came,
    // its exceptions included, in `answer`; or why none came.
    ExchangeResult ForwardRead(int station, std::uint8_t function, int address, int count,
                               std::vector<std::uint8_t>& answer);
    // Closes the line and opens it again, after it was lost, in RS-485
    // mode again if it was asked for.
    bool Reopen(std::string& error);
    void set_rs485(bool rs485) { rs485_ = rs485; }
    // A serial line of its own (not a simulated one): claimed again when
    // it is opened again.
    void set_claim(bool claim) { claim_ = claim; }
    // RTU frames on a TCP stream (a serial-to-Ethernet converter): written
    // as to a socket.
    void set_stream(bool stream) { stream_ = stream; }
    // Drops what a serial line brings until it is quiet: the line before a
    // first request.
    void Settle();
    // The station the next requests go to: several units share one line,
    // each polled in turn.
    void set_station(int station) { station_ = station; }
    // When the line was last heard or written to: the end of the last
    // exchange, once Execute has returned.
    line_io::Clock::time_point last_activity() const { return quiet_since_; }
    // RTU marks frames by silence: before each frame it sends, the line has
    // been quiet for `gap` since the last byte sent (each taking `character`
    // to cross) or received. `resync` is the line's standard 3.5-character
    // silence, after which an answer may start again behind noise.
    void set_rtu_timing(std::chrono::nanoseconds character, std::chrono::nanoseconds gap,
                        std::chrono::nanoseconds resync) {
        character_ = character;
        gap_ = gap;
        resync_gap_ = resync;
    }

private:
    void Queue(std::uint8_t function, int address, int count, const std::uint16_t* values);
    std::string Describe() const;
    std::string RequestText() const;
    ExchangeResult Fail(ExchangeResult::Kind kind, const std::string& cause);
    ExchangeResult LineFailure(const line_io::Outcome& outcome);
    ExchangeResult ReadAnswer(std::vector<std::uint8_t>& pdu, line_io::Clock::time_point deadline);
    // `fresh`: a new exchange, not more of the one whose answers are being read.
    ExchangeResult ReadRtuAnswer(std::vector<std::uint8_t>& pdu, line_io::Clock::time_point deadline, bool fresh);
    ExchangeResult ReadTcpAnswer(std::vector<std::uint8_t>& pdu, line_io::Clock::time_point deadline);
    ExchangeResult ReadTcpFrame(std::vector<std::uint8_t>& pdu, line_io::Clock::time_point deadline,
                                bool& earlier);
    long TcpFrameLength() const;
    ExchangeResult Judge(SPModbus& device, std::vector<std::uint8_t>& pdu);
    // One request sent and its answer read, the answer judged by `judge`.
    template <typename JudgeAnswer>
    ExchangeResult Exchange(const JudgeAnswer& judge);
    ExchangeResult WatchForASecondAnswer(std::vector<std::uint8_t>& pdu, line_io::Clock::time_point deadline);
    void WaitOutTheLine(bool late_reply_possible);
    std::chrono::nanoseconds LateAnswerWindow() const;
    void LateAnswersIn(const std::vector<std::uint8_t>& dropped);

    modbus_t* ctx_;
    std::string connection_;
    Kind kind_;
    int station_;
    int timeout_ms_;
    const volatile std::sig_atomic_t* stop_;
    void KeepSilence();
    void NoteQuiet() { quiet_since_ = line_io::Clock::now(); }
    void DropTcpInput() { tcp_in_size_ = 0; }

    bool claim_ = false;
    bool stream_ = false;
    bool rs485_ = false;
    std::chrono::nanoseconds character_{0};
    std::chrono::nanoseconds gap_{0};
    std::chrono::nanoseconds resync_gap_{std::chrono::microseconds(1750)};
    RtuFramer answers_{RtuFramer::Side::Answers};
    std::vector<std::uint8_t> frame_;  // the last RTU answer, station to CRC
    bool trailing_ = false;            // bytes came after the last answer
    line_io::Clock::time_point quiet_since_{};  // the line's last byte ended
    int stray_station_ = -1;           // another station answered while this one was awaited
    // Per station, after a time-out over RTU: until when its late answer
    // may still come, and so be taken for the answer to a later request.
    std::array<line_io::Clock::time_point, 256> suspect_until_{};
    std::array<ModbusRequest, 256> suspect_request_{};  // the request that timed out
    std::uint16_t transaction_ = 0;
    int stale_answers_ = 0;            // TCP: answers to earlier requests dropped
    // TCP: bytes read and not yet taken. An answer comes in one read as a
    // rule; what follows it in the same read waits here for the next.
    std::array<std::uint8_t, 2 * MODBUS_TCP_MAX_ADU_LENGTH> tcp_in_{};
    std::size_t tcp_in_size_ = 0;
    // The request PDU, until Execute frames it; none when its size is 0.
    std::array<std::uint8_t, modbus_frame::kMaxPduBytes> pending_{};
    std::size_t pending_size_ = 0;
    std::vector<std::uint8_t> request_frame_, answer_pdu_;  // the exchange's, their room kept
    ModbusRequest request_;              // what the pending or last request asked
};

// Puts a serial line into the driver's RS-485 mode (RTS switches the
// direction); false with `error` naming the device where it is refused.
bool SetRs485Mode(modbus_t* ctx, const std::string& device, std::string& error);

// The name of a Modbus exception code, e.g. 2: "illegal data address".
const char* ExceptionName(int code);
