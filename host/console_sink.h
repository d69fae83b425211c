#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_sink.h"

// The host's store as a person can watch it: the latest publication is kept
// for display, and with `verbose` every publication (id and bytes in hex)
// and history save is shown on standard error. No alarm rule is set up, so
// every check answers false.
class ConsoleSink : public DeviceSink {
public:
    explicit ConsoleSink(bool verbose) : verbose_(verbose) {}

    void Publish(int type_id, const unsigned char* data, unsigned int size, bool flag) override;
    void SaveHistory(const unsigned char* data, unsigned int size) override;
    bool CheckAOReport(const std::string&, float) override { return false; }
    bool CheckThreshold(const std::string&, const std::string&, float, int) override { return false; }
    bool DoBatchCheckThreshold(const std::vector<rule_value>&) override { return false; }

    const std::vector<std::uint8_t>& last_published() const { return last_; }
    int publications() const { return publications_; }

private:
    bool verbose_;
    std::vector<std::uint8_t> last_;
    int publications_ = 0;
};
