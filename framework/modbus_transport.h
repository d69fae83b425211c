#pragma once

#include "framework_api.h"

// The host's Modbus master as a device sees it. Every request a driver makes
// lands here; the answer comes back later, on the host's own schedule,
// through SPModbus::AnswerRegisters / AnswerBits / AnswerError.
class TAVO_API ModbusTransport {
public:
    virtual ~ModbusTransport();
    virtual void ReadRegisters(int address, int count) = 0;
    virtual void ReadBits(int address, int count) = 0;
    virtual void WriteRegister(int address, int value) = 0;
    // values is valid only during the call.
    virtual void WriteRegisters(int address, int count, const unsigned short* values) = 0;
    virtual void WriteBit(int address, int value) = 0;
    virtual void OpenPort() = 0;
    // The device has ended its exchange (Reset): nothing more is expected.
    virtual void EndExchange() = 0;
    // The device begins a poll round (its base's RefreshStatus).
    virtual void RoundStarted() {}
};
