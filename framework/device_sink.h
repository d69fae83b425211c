#pragma once

#include <string>
#include <vector>

#include "framework_api.h"
#include "rule_value.h"

// Where the host takes what a device produces: published records, history
// and the alarm checks run at the end of every round.
class TAVO_API DeviceSink {
public:
    virtual ~DeviceSink();
    virtual void Publish(int type_id, const unsigned char* data, unsigned int size, bool flag) = 0;
    virtual void SaveHistory(const unsigned char* data, unsigned int size) = 0;
    virtual bool CheckAOReport(const std::string& name, float value) = 0;
    virtual bool CheckThreshold(const std::string& name, const std::string& label,
                                float value, int kind) = 0;
    virtual bool DoBatchCheckThreshold(const std::vector<rule_value>& rules) = 0;
};
