#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "modbus_transport.h"
#include "sp_modbus.h"

// How one exchange with the unit ended.
struct ExchangeResult {
    enum Kind { Answered, TimedOut, Exception, OtherStation, Failed };
    Kind kind = Answered;
    int device_result = 0;  // process_payload's answer, when Answered
    std::string failure;    // one line for a person, when not Answered
};

// The host's Modbus master over libmodbus (RTU or TCP). The driver's request
// is kept until the host carries it out with Execute, which sends it, waits
// at most the response time-out, and hands the answer to the device as a
// raw PDU through the framework. The driver judges every answer itself, so
// echoes are passed on as the unit sent them.
class ModbusLine : public ModbusTransport {
public:
    // `trailer`: bytes after the PDU on this line (the CRC of RTU, none on TCP).
    ModbusLine(modbus_t* ctx, std::string connection, int station, int trailer, int timeout_ms,
               bool verbose);

    void ReadRegisters(int address, int count) override;
    void ReadBits(int address, int count) override;
    void WriteRegister(int address, int value) override;
    void WriteRegisters(int address, int count, const unsigned short* values) override;
    void WriteBit(int address, int value) override;
    void OpenPort() override;
    void EndExchange() override;

    bool HasPending() const { return !pending_.empty(); }
    const std::string& connection() const { return connection_; }
    ExchangeResult Execute(SPModbus& device);

private:
    void Queue(std::uint8_t function, int address, int count, const std::vector<std::uint16_t>& values);
    std::string Describe() const;
    ExchangeResult Fail(ExchangeResult::Kind kind, const std::string& cause);
    void WaitOutTheLine();

    modbus_t* ctx_;
    std::string connection_;
    int station_;
    int trailer_;
    int timeout_ms_;
    bool verbose_;
    std::vector<std::uint8_t> pending_;  // request PDU, empty when none
    std::uint8_t function_ = 0;
    int address_ = 0;
    int count_ = 0;
};

// The name of a Modbus exception code, e.g. 2: "illegal data address".
const char* ExceptionName(int code);
