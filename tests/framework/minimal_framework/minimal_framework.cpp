// Every host operation, doing nothing useful: this framework exists to be
// loaded against, not to run a device.
#include "minimal_framework.h"

ttime_t get_ttime(boost::posix_time::ptime) { return {}; }

int TavoVDevice::DeviceIoControl(int, const void*, int, void*, int, int& ret_len) {
    ret_len = 0;
    return -1;
}
void TavoVDevice::Reset() {}
bool TavoVDevice::InitV(TavoVDevice*, unsigned int, const Json::Value&) { return false; }
bool TavoVDevice::Init(std::weak_ptr<TavoController>, unsigned int, const Json::Value&) { return false; }
bool TavoVDevice::InitSetting(const Json::Value&) { return false; }
bool TavoVDevice::IsSupportDevice(const std::string&) const { return false; }
bool TavoVDevice::SendSP(int, const unsigned char*, unsigned int, bool) { return false; }
bool TavoVDevice::SendDelayData(int) { return false; }
bool TavoVDevice::SendDoData(int, char) { return false; }
int TavoVDevice::ReadDi(int) { return 0; }
float TavoVDevice::ReadAi(int) { return 0; }
float TavoVDevice::Get_SP_Value(unsigned int, const std::string&) { return 0; }
bool TavoVDevice::SaveDeviceHistory(const unsigned char*, unsigned int) { return false; }
bool TavoVDevice::CheckAOReport(const std::string&, float) { return false; }
bool TavoVDevice::CheckThreshold(const std::string&, const std::string&, const float&, int) { return false; }
bool TavoVDevice::DoBatchCheckThreshold(const std::vector<rule_value>&) { return false; }

void TavoSPDevice::Reset() {}
bool TavoSPDevice::Init(std::weak_ptr<TavoController>, unsigned int, const Json::Value&) { return false; }
int TavoSPDevice::RefreshStatus() { return 0; }
bool TavoSPDevice::IsProcessing() { return false; }
bool TavoSPDevice::IsStalled() { return false; }
int TavoSPDevice::SendData(const unsigned char*, unsigned int) { return -1; }
int TavoSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) { return -1; }
bool TavoSPDevice::OpenPort() { return false; }
void TavoSPDevice::ClosePort() {}

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;
bool SPModbus::InitSetting(const Json::Value&) { return false; }
int SPModbus::process(unsigned char*, unsigned int) { return 0; }
int SPModbus::modbus_read_registers(int, int) { return -1; }
int SPModbus::modbus_read_bits(int, int) { return -1; }
int SPModbus::modbus_write_register(int, int) { return -1; }
int SPModbus::modbus_write_registers(int, int, const unsigned short*) { return -1; }
int SPModbus::modbus_write_bit(int, int) { return -1; }
