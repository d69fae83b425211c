#pragma once

#include <climits>
#include <stdexcept>
#include <string>

#include "framework_api.h"

// Root of every device the host drives. The inline defaults here travel
// with each plug-in that derives from it.
class TAVO_API VDeviceInterface {
public:
    VDeviceInterface() = default;
    VDeviceInterface(const VDeviceInterface&) = delete;
    VDeviceInterface& operator=(const VDeviceInterface&) = delete;

    // A device that offers no values through the query says its data is not
    // ready, whatever is asked.
    virtual float Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
        throw std::out_of_range("数据未就绪");
    }
    // The host's cache hands records back as strings or as bytes; both reach
    // the byte form.
    virtual int LoadFromCache(const std::string& bytes) {
        const int count = bytes.size() > static_cast<std::size_t>(INT_MAX)
                              ? -1
                              : static_cast<int>(bytes.size());
        return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()), count);
    }
    virtual int LoadFromCache(const unsigned char* /*bytes*/, int /*count*/) { return 0; }
    virtual unsigned int DataId() const { return dev_id; }
    virtual const std::string& DeviceType() const { return type_name; }
    virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                                int& ret_len) = 0;
    virtual void RoundDone() {}
    virtual bool UseControllerDb() { return use_ctrl_db; }
    virtual ~VDeviceInterface() {}

    // Host base state.
    unsigned int dev_id = 0;
    std::string type_name;
    bool use_ctrl_db = false;
};
