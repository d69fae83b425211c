/*
 * Supplies the default behaviour that devices inherit. Both ways of initialising store the id and
 * pass the settings to the virtual InitSetting, while publication, history and alarm checks are
 * forwarded to the attached sink. Each forwarding call tests the sink pointer first, so a device
 * without a sink gets false back.
 */
#include "tavo_vdevice.h"

#include <stdexcept>

TavoVDevice::TavoVDevice() = default;
TavoVDevice::~TavoVDevice() = default;

int TavoVDevice::DeviceIoControl(int /*code*/, const void* /*in*/, int /*in_len*/,
                                 void* /*out*/, int /*out_len*/, int& ret_len) {
    // The length is zeroed even on refusal, so a caller never reads a stale reply size.
    ret_len = 0;
    return -1;
}

void TavoVDevice::Reset() {}

bool TavoVDevice::InitV(TavoVDevice* /*parent*/, unsigned int id, const Json::Value& settings) {
    dev_id = id;
    return InitSetting(settings);
}

bool TavoVDevice::Init(std::weak_ptr<TavoController> /*controller*/, unsigned int id,
                       const Json::Value& settings) {
    // The id must be stored before InitSetting runs, because an override may read it: OrvoFreshAir
    // copies it into its record there.
    dev_id = id;
    return InitSetting(settings);
}

bool TavoVDevice::InitSetting(const Json::Value& /*settings*/) { return true; }

bool TavoVDevice::IsSupportDevice(const std::string& type) const { return type == type_name; }

bool TavoVDevice::SendSP(int type_id, const unsigned char* data, unsigned int size, bool flag) {
    if (sink_ == nullptr) return false;
    // True means only that the data was handed to the sink.
    sink_->Publish(type_id, data, size, flag);
    return true;
}

// The stand-in host has no delayed data, digital or analogue channels.
bool TavoVDevice::SendDelayData(int /*delay*/) { return false; }
bool TavoVDevice::SendDoData(int /*channel*/, char /*value*/) { return false; }
int TavoVDevice::ReadDi(int /*channel*/) { return 0; }
float TavoVDevice::ReadAi(int /*channel*/) { return 0.0f; }

float TavoVDevice::Get_SP_Value(unsigned int index, const std::string& name) {
    // Get_Value is virtual, so a device's override answers here, and an exception it throws
    // reaches the caller.
    return Get_Value(index, name);
}

bool TavoVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int size) {
    if (sink_ == nullptr) return false;
    sink_->SaveHistory(data, size);
    return true;
}

bool TavoVDevice::CheckAOReport(const std::string& name, float value) {
    return sink_ != nullptr && sink_->CheckAOReport(name, value);
}

bool TavoVDevice::CheckThreshold(const std::string& name, const std::string& label,
                                 const float& value, int kind) {
    return sink_ != nullptr && sink_->CheckThreshold(name, label, value, kind);
}

bool TavoVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& batch) {
    return sink_ != nullptr && sink_->DoBatchCheckThreshold(batch);
}
