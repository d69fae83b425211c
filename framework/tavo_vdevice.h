#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "device_sink.h"
#include "framework_api.h"
#include "rule_value.h"
#include "vdevice_interface.h"

class TAVO_API TavoController {
public:
    virtual ~TavoController();
};

// A device as the host schedules it: publication, history and alarm checks
// go to the sink the host attached. With no sink attached they go nowhere.
class TAVO_API TavoVDevice : public VDeviceInterface {
public:
    TavoVDevice();
    ~TavoVDevice() override;

    // The host stand-in knows no device codes of its own.
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                        int& ret_len) override;
    virtual void Reset();
    virtual bool InitV(TavoVDevice* parent, unsigned int id, const Json::Value& settings);
    virtual bool Init(std::weak_ptr<TavoController> controller, unsigned int id,
                      const Json::Value& settings);
    virtual bool InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<TavoVDevice> GetChildVDevice(unsigned int /*index*/) { return {}; }
    virtual std::vector<std::shared_ptr<TavoVDevice>> GetAllChildVDevices() { return {}; }
    virtual bool SendSP(int type_id, const unsigned char* data, unsigned int size, bool flag);
    virtual bool SendDelayData(int delay);
    virtual bool SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual float Get_SP_Value(unsigned int index, const std::string& name);

    bool SaveDeviceHistory(const unsigned char* data, unsigned int size);
    bool CheckAOReport(const std::string& name, float value);
    bool CheckThreshold(const std::string& name, const std::string& label, const float& value,
                        int kind);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& batch);

    // The host attaches its sink once, before the device runs; the device
    // does not own it.
    void AttachSink(DeviceSink* sink) { sink_ = sink; }

    // Host base state.
    boost::posix_time::ptime last_update;  // not-a-date-time until a round completes
    bool data_ready = false;
    unsigned short status_word = 0;
    bool check_hit = false;
    std::vector<std::string> ao_names;
    std::map<std::string, float> ao_values;
    std::vector<rule_value> rules;

protected:
    DeviceSink* sink_ = nullptr;
};
