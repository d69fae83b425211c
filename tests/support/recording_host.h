/*
 * Stands in for both the transport and the sink of a device, turning its calls into lines of text
 * that a test can compare. Record appends them to the log and files requests for the line a second
 * time, with the device's poll_step at that moment. No call here answers a request; the checks
 * return fixed or preset values, and published and saved data are copied.
 */
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_sink.h"
#include "modbus_transport.h"
#include "sp_modbus.h"

// A fake host that records, in one log and in order, every request a device
// hands to its transport and everything it publishes, saves or checks.
// Answers come from the test, through the device's Answer* calls.
class RecordingHost : public ModbusTransport, public DeviceSink {
public:
    // Attach before the first request: until then requests are logged without a step.
    void Attach(SPModbus& device) {
        device.AttachTransport(this);
        device.AttachSink(this);
        device_ = &device;
    }

    // Transport
    void ReadRegisters(int address, int count) override { Log("read_registers", address, count); }
    void ReadBits(int address, int count) override { Log("read_bits", address, count); }
    void WriteRegister(int address, int value) override { Log("write_register", address, value); }
    // Two values 5 and 7 at address 10 are logged as "write_registers 10 2 [5 7]".
    void WriteRegisters(int address, int count, const unsigned short* values) override {
        std::ostringstream line;
        line << "write_registers " << address << " " << count << " [";
        for (int i = 0; i < count; ++i) line << (i ? " " : "") << values[i];
        line << "]";
        Record(line.str(), true);
    }
    void WriteBit(int address, int value) override { Log("write_bit", address, value); }
    void OpenPort() override { Record("open_port", false); }
    // Logged under the word "reset", which is what a test must look for; like open_port, it is not
    // counted as a request.
    void EndExchange() override { Record("reset", false); }
    // Only counted, so rounds leave no line in the log.
    void RoundStarted() override { ++rounds_started; }

    // Sink
    void Publish(int type_id, const unsigned char* data, unsigned int size, bool flag) override {
        // A copy keeps the bytes as they were at this call, whatever the caller does with its
        // buffer later.
        published.emplace_back(data, data + size);
        Record("publish " + std::to_string(type_id) + " " + std::to_string(size) +
                   (flag ? " true" : " false"),
               false);
    }
    void SaveHistory(const unsigned char* data, unsigned int size) override {
        saved.emplace_back(data, data + size);
        Record("save " + std::to_string(size), false);
    }
    bool CheckAOReport(const std::string& name, float value) override {
        std::ostringstream line;
        // The stream's default format drops trailing zeros and keeps six significant digits: 20.0f
        // is logged as 20, 21.5f as 21.5.
        line << "check_ao " << name << " " << value;
        Record(line.str(), false);
        const auto answer = ao_answers.find(name);
        // An entry for the name wins even when it is false and the general answer is true.
        return answer != ao_answers.end() ? answer->second : ao_report_answer;
    }
    // The answer is fixed at false; unlike the other two checks, no field changes it.
    bool CheckThreshold(const std::string& name, const std::string& label, float value,
                        int kind) override {
        std::ostringstream line;
        line << "check_threshold " << name << " [" << label << "] " << value << " " << kind;
        Record(line.str(), false);
        return false;
    }
    // Only the number of rules is logged, not their contents.
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules) override {
        Record("batch " + std::to_string(rules.size()), false);
        return batch_answer;
    }

    // Forgets what was recorded but keeps the preset answers and the attached device, so a test
    // can call it between phases.
    void Clear() {
        log.clear();
        requests.clear();
        steps_at_request.clear();
        published.clear();
        saved.clear();
        rounds_started = 0;
    }

    std::vector<std::string> log;       // everything, in order
    std::vector<std::string> requests;  // what reached the unit's line
    std::vector<int> steps_at_request;  // the device's step as each request left
    std::vector<std::vector<std::uint8_t>> published;
    std::vector<std::vector<std::uint8_t>> saved;
    int rounds_started = 0;             // the base's RefreshStatus, called by the device
    bool ao_report_answer = false;
    std::map<std::string, bool> ao_answers;  // by name, over ao_report_answer
    bool batch_answer = false;

protected:
    void Log(const char* what, int a, int b) {
        Record(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b), true);
    }
    void Record(const std::string& line, bool request) {
        log.push_back(line);
        if (!request) return;
        requests.push_back(line);
        // With a device attached from the start, entry i here belongs to requests[i].
        if (device_ != nullptr) steps_at_request.push_back(device_->poll_step);
    }
    const SPModbus* device_ = nullptr;
};
