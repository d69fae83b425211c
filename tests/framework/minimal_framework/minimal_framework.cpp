// The host's side of the device interface and nothing more: requests are
// noted and answered only through process, records are noted, checks find
// nothing. It runs a device as plainly as a host can, so that whatever the
// plug-in needs beyond the interface shows up as a different result.
#include "minimal_framework.h"

#include <sstream>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "minimal_host_log.h"

namespace {

// What process needs to know of a request. A read answer is sized by `count`; before the first
// request it is 0.
struct Request {
    int function = 0;
    int count = 0;
};

// One for the whole file, not one per device: a new request replaces the one before, whichever
// device made it.
Request last_request;  // what the next answer is decoded for

void Note(const std::string& call) { MinimalHost().calls.push_back(call); }

// `count` is kept for decoding and `second` goes into the log: the count again for a read, the
// value for a write. Writing 5 to register 300 notes "write_register 300 5" and keeps a count of
// 1.
void NoteRequest(const char* what, int function, int address, int count, int second) {
    last_request = {function, count};
    Note(std::string(what) + " " + std::to_string(address) + " " + std::to_string(second));
}

unsigned short Word(const unsigned char* at) { return static_cast<unsigned short>(at[0] << 8 | at[1]); }

}  // namespace

MinimalHostLog& MinimalHost() {
    // Built on first use and shared from then on, so the device's calls and the test's reading
    // meet in the same log.
    static MinimalHostLog log;
    return log;
}

ttime_t get_ttime(boost::posix_time::ptime time) {
    ttime_t stamp{};
    // Not-a-date-time and the infinities have no calendar fields, so they give an all-zero stamp.
    // No real date can look like it, as months start at 1.
    if (time.is_special()) return stamp;
    const auto date = time.date().year_month_day();
    const auto clock = time.time_of_day();
    stamp.year = static_cast<std::uint16_t>(date.year);
    stamp.month = static_cast<std::uint8_t>(date.month);
    stamp.day = static_cast<std::uint8_t>(date.day);
    stamp.hour = static_cast<std::uint8_t>(clock.hours());
    stamp.minute = static_cast<std::uint8_t>(clock.minutes());
    stamp.second = static_cast<std::uint8_t>(clock.seconds());
    return stamp;
}

int TavoVDevice::DeviceIoControl(int, const void*, int, void*, int, int& ret_len) {
    ret_len = 0;
    return -1;
}
void TavoVDevice::Reset() { Note("reset"); }
bool TavoVDevice::InitV(TavoVDevice*, unsigned int, const Json::Value&) { return false; }
bool TavoVDevice::Init(std::weak_ptr<TavoController>, unsigned int, const Json::Value&) { return false; }
bool TavoVDevice::InitSetting(const Json::Value&) { return false; }
bool TavoVDevice::IsSupportDevice(const std::string&) const { return false; }
bool TavoVDevice::SendSP(int type_id, const unsigned char* data, unsigned int size, bool flag) {
    // The bytes are copied, so the record stays as it was when sent even if the device reuses its
    // buffer.
    MinimalHost().published.emplace_back(data, data + size);
    Note("publish " + std::to_string(type_id) + " " + std::to_string(size) + (flag ? " true" : " false"));
    return true;
}
bool TavoVDevice::SendDelayData(int) { return false; }
bool TavoVDevice::SendDoData(int, char) { return false; }
int TavoVDevice::ReadDi(int) { return 0; }
float TavoVDevice::ReadAi(int) { return 0; }
float TavoVDevice::Get_SP_Value(unsigned int, const std::string&) { return 0; }
bool TavoVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int size) {
    // Kept apart from the published records; the log line holds just the size, so contents have to
    // be compared here.
    MinimalHost().saved.emplace_back(data, data + size);
    Note("save " + std::to_string(size));
    return true;
}
bool TavoVDevice::CheckAOReport(const std::string&, float) { return false; }
bool TavoVDevice::CheckThreshold(const std::string&, const std::string&, const float&, int) { return false; }
bool TavoVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    Note("batch " + std::to_string(rules.size()));
    return false;
}

// Notes the call itself and does not go through TavoVDevice::Reset, so one reset leaves one line
// in the log.
void TavoSPDevice::Reset() { Note("reset"); }
bool TavoSPDevice::Init(std::weak_ptr<TavoController>, unsigned int, const Json::Value&) { return false; }
int TavoSPDevice::RefreshStatus() {
    Note("refresh");
    return 1;
}
bool TavoSPDevice::IsProcessing() { return false; }
bool TavoSPDevice::IsStalled() { return false; }
int TavoSPDevice::SendData(const unsigned char*, unsigned int) { return -1; }
int TavoSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) { return -1; }
bool TavoSPDevice::OpenPort() {
    Note("open_port");
    return true;
}
void TavoSPDevice::ClosePort() {}

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;
// This host refuses every setting, so that a device that passes on
// anything but the base's answer shows it.
bool SPModbus::InitSetting(const Json::Value&) { return false; }

// The answer to the last request, decoded into the buffers as the interface
// gives them; an exception goes to on_error.
int SPModbus::process(unsigned char* data, unsigned int size) {
    // The size is tested before the first byte is read. The high bit marks an exception, as in 83
    // 02 for a refused register read.
    if (data == nullptr || size < 2 || (data[0] & 0x80)) return on_error();
    const unsigned count = static_cast<unsigned>(last_request.count);
    // Bytes due after the header: 12 coils take (12 + 7) / 8 = 2, two registers take 4, and a
    // write's echo has 4, the address and then the value or count.
    const unsigned data_bytes = data[0] == 0x01 ? (count + 7) / 8 : data[0] == 0x03 ? 2 * count : 4;
    // The header is function and byte count for a read, the function alone for an echo. Two
    // registers thus need exactly 2 + 4 = 6 bytes, and an echo 1 + 4 = 5.
    if (size != (data[0] == 0x01 || data[0] == 0x03 ? 2 : 1) + data_bytes) return on_error();
    switch (data[0]) {
        case 0x01:
            // Low bit first, one buffer byte per coil: C5 gives 1 0 1 0 0 0 1 1. The limit of 2000
            // is the length of bit_buf.
            for (int i = 0; i < last_request.count && i < 2000; ++i)
                bit_buf[i] = (data[2 + i / 8] >> (i % 8)) & 1;
            return process_payload(COILS, static_cast<unsigned int>(last_request.count));
        case 0x03:
            for (int i = 0; i < last_request.count && i < 125; ++i) reg_buf[i] = Word(data + 2 + 2 * i);
            return process_payload(HOLDING_REGISTERS, static_cast<unsigned int>(last_request.count));
        case 0x05:
        case 0x06:
            // Bytes 1 and 2 are the address, 3 and 4 the value. A coil's echo lands in reg_buf
            // too, so switching on reads as FF00 there, though the table reported is COILS.
            reg_buf[0] = Word(data + 3);
            return process_payload(data[0] == 0x05 ? COILS : HOLDING_REGISTERS, 1);
        case 0x10:
            // The driver gets two words for a multiple write: the function code, 16, and the count
            // echoed.
            reg_buf[0] = 16;
            reg_buf[1] = Word(data + 3);
            return process_payload(HOLDING_REGISTERS, 2);
        default: return on_error();
    }
}

// Nothing is sent: the request is only noted, and 0 is returned at once. The answer comes when the
// test calls process.
int SPModbus::modbus_read_registers(int address, int count) {
    NoteRequest("read_registers", 0x03, address, count, count);
    return 0;
}
int SPModbus::modbus_read_bits(int address, int count) {
    NoteRequest("read_bits", 0x01, address, count, count);
    return 0;
}
int SPModbus::modbus_write_register(int address, int value) {
    NoteRequest("write_register", 0x06, address, 1, value);
    return 0;
}
// Writes its own log line, since NoteRequest has room for one number and this one lists the
// values: "write_registers 500 3 [1 2 3]". It must therefore set last_request itself.
int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    std::ostringstream line;
    line << "write_registers " << address << " " << count << " [";
    for (int i = 0; i < count; ++i) line << (i ? " " : "") << values[i];
    line << "]";
    last_request = {0x10, count};
    Note(line.str());
    return 0;
}
// The log shows the value as the driver passed it, so 1 stays 1 and is not turned into FF00.
int SPModbus::modbus_write_bit(int address, int value) {
    NoteRequest("write_bit", 0x05, address, 1, value);
    return 0;
}
