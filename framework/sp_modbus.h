#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "framework_api.h"
#include "modbus_request.h"
#include "tavo_sp_device.h"

// Modbus protocol base. The driver sends single requests through the
// modbus_* operations; the host answers each by filling reg_buf or bit_buf
// and calling process_payload through Answer* (or process for a raw PDU).
class TAVO_API SPModbus : public TavoSPDevice {
public:
    enum tab_type { COILS, DISCRETE_INPUTS, HOLDING_REGISTERS, INPUT_REGISTERS };

    // Largest reads one Modbus request can carry.
    static constexpr std::size_t kMaxRegisters = 125;
    static constexpr std::size_t kMaxBits = 2000;

    SPModbus();
    ~SPModbus() override;

    bool InitSetting(const Json::Value& settings) override;
    // A raw response PDU (function code first, as after the RTU address and
    // before the CRC), decoded into reg_buf/bit_buf. Only the answer to the
    // outstanding request reaches process_payload, whose result is returned.
    // Anything else (another function, a wrong byte count or length, a
    // write's echo of another address or coil value, or an answer with
    // nothing outstanding) is dropped and noted on on_error, and the
    // request stays outstanding for its own answer: a stray answer on the
    // line must not cost a command its acknowledgement. It returns 1 then
    // (the exchange goes on), or 0 with nothing outstanding. An exception
    // answers the request and goes to on_error, whose result is returned. A
    // register write's echoed value, and a multiple write's count, are the
    // driver's to judge.
    int process(unsigned char* data, unsigned int size) override;
    virtual int process_payload(tab_type table, unsigned int count) = 0;
    // The host reports a failed exchange here. The default only says so;
    // the step and the record stay as they are.
    virtual int on_error() {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }

    int modbus_read_registers(int address, int count);
    int modbus_read_bits(int address, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const unsigned short* values);
    int modbus_write_bit(int address, int value);

    // Host side: hand the device the answer to its outstanding request.
    // Returns process_payload's result: 1 while the exchange goes on.
    int AnswerRegisters(const unsigned short* words, std::size_t count);
    int AnswerBits(const unsigned char* bits, std::size_t count);
    int AnswerError();

    // The request last handed to the transport and not yet answered.
    ModbusRequest OutstandingRequest() const { return ModbusRequest::Unpacked(outstanding_request_); }

    // Host base state: the latest response.
    unsigned char bit_buf[kMaxBits] = {};
    unsigned short reg_buf[kMaxRegisters] = {};

private:
    template <typename Send>
    int HandOver(const ModbusRequest& request, Send send);
    // The answer to `request` has come: nothing is outstanding any more,
    // unless a command has sent a request of its own meanwhile.
    void Answered(std::uint64_t request);
    int Decode(const ModbusRequest& request, const unsigned char* data);
};
