#pragma once

#include "device_sink.h"
#include "modbus_transport.h"

// A host that takes every request and publication and does nothing with
// them, so that only the device's own work is measured.
class NullHost : public ModbusTransport, public DeviceSink {
public:
    void ReadRegisters(int, int) override {}
    void ReadBits(int, int) override {}
    void WriteRegister(int, int) override {}
    void WriteRegisters(int, int, const unsigned short*) override {}
    void WriteBit(int, int) override {}
    void OpenPort() override {}
    void EndExchange() override {}
    void Publish(int, const unsigned char*, unsigned int, bool) override {}
    void SaveHistory(const unsigned char*, unsigned int) override {}
    bool CheckAOReport(const std::string&, float) override { return false; }
    bool CheckThreshold(const std::string&, const std::string&, float, int) override {
        return false;
    }
    bool DoBatchCheckThreshold(const std::vector<rule_value>&) override { return false; }
};
