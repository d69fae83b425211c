#pragma once

// A second host framework, as small as a host can be: the classes a device
// derives from, with exactly the members the device interface lists (the
// host state in the order it is listed), each virtual entry in the order of
// the device's virtual table, and nothing behind them. The plug-in must
// load against it as against any host built to that interface, and the
// plug-in's own sources, built against these headers, must run a device on
// it: they may use only what these classes define.
#include <climits>
#include <iostream>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#pragma pack(push, 1)
struct ttime_t {
    std::uint16_t year;
    std::uint8_t month, day, hour, minute, second;
};
#pragma pack(pop)

ttime_t get_ttime(boost::posix_time::ptime time);

// Plain data, two strings, plain data, two strings, plain data.
struct rule_value {
    int id = 0;
    std::string name, label;
    float limit = 0;
    std::string raised, cleared;
    int level = 0;
};

class TavoController;
enum EnumParity { PARITY_NONE, PARITY_ODD, PARITY_EVEN };

class VDeviceInterface {
public:
    virtual float Get_Value(unsigned int, const std::string&) const { throw std::out_of_range("数据未就绪"); }
    virtual int LoadFromCache(const std::string& bytes) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size() > INT_MAX ? -1 : static_cast<int>(bytes.size()));
    }
    virtual int LoadFromCache(const unsigned char*, int) { return 0; }
    virtual unsigned int DataId() const { return dev_id; }
    virtual const std::string& DeviceType() const { return type_name; }
    virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len, int& ret_len) = 0;
    virtual void RoundDone() {}
    virtual bool UseControllerDb() { return use_ctrl_db; }
    virtual ~VDeviceInterface() {}

    unsigned int dev_id = 0;
    std::string type_name;
    bool use_ctrl_db = false;
};

class TavoVDevice : public VDeviceInterface {
public:
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len, int& ret_len) override;
    virtual void Reset();
    virtual bool InitV(TavoVDevice* parent, unsigned int id, const Json::Value& settings);
    virtual bool Init(std::weak_ptr<TavoController> controller, unsigned int id, const Json::Value& settings);
    virtual bool InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<TavoVDevice> GetChildVDevice(unsigned int) { return {}; }
    virtual std::vector<std::shared_ptr<TavoVDevice>> GetAllChildVDevices() { return {}; }
    virtual bool SendSP(int type_id, const unsigned char* data, unsigned int size, bool flag);
    virtual bool SendDelayData(int delay);
    virtual bool SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual float Get_SP_Value(unsigned int index, const std::string& name);

    bool SaveDeviceHistory(const unsigned char* data, unsigned int size);
    bool CheckAOReport(const std::string& name, float value);
    bool CheckThreshold(const std::string& name, const std::string& label, const float& value, int kind);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

    boost::posix_time::ptime last_update;
    bool data_ready = false;
    std::uint16_t status_word = 0;
    bool check_hit = false;
    std::vector<std::string> ao_names;
    std::map<std::string, float> ao_values;
    std::vector<rule_value> rules;
};

class TavoSPDevice : public TavoVDevice {
public:
    void Reset() override;
    bool Init(std::weak_ptr<TavoController> controller, unsigned int id, const Json::Value& settings) override;
    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int size) = 0;
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int size);
    virtual int SendParityData(const unsigned char* data, unsigned int size, EnumParity parity);
    virtual bool OpenPort();
    virtual void ClosePort();

    int poll_step = 0;
    std::uint8_t sp_flag = 0;
    int baud_rate = 0;
};

class SPModbus : public TavoSPDevice {
public:
    enum tab_type { COILS, DISCRETE_INPUTS, HOLDING_REGISTERS, INPUT_REGISTERS };

    SPModbus();
    ~SPModbus() override;
    bool InitSetting(const Json::Value& settings) override;
    int process(unsigned char* data, unsigned int size) override;
    virtual int process_payload(tab_type table, unsigned int count) = 0;
    virtual int on_error() {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }

    int modbus_read_registers(int address, int count);
    int modbus_read_bits(int address, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const unsigned short* values);
    int modbus_write_bit(int address, int value);

    unsigned char bit_buf[2000] = {};
    unsigned short reg_buf[125] = {};
};

class Provider {
public:
    virtual ~Provider() {}
};

class TavoSPDeviceProvider : public Provider {
public:
    ~TavoSPDeviceProvider() override {}
    virtual TavoSPDevice* create() const = 0;
};
