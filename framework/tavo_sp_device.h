#pragma once

#include <atomic>
#include <cstdint>

#include "framework_api.h"
#include "modbus_transport.h"
#include "tavo_vdevice.h"

enum EnumParity { PARITY_NONE, PARITY_ODD, PARITY_EVEN };

// A device on one of the host's serial ports. Requests go to the Modbus
// transport the host attached; with none attached they go nowhere.
class TAVO_API TavoSPDevice : public TavoVDevice {
public:
    TavoSPDevice();
    ~TavoSPDevice() override;

    void Reset() override;
    bool Init(std::weak_ptr<TavoController> controller, unsigned int id,
              const Json::Value& settings) override;
    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int size) = 0;
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int size);
    virtual int SendParityData(const unsigned char* data, unsigned int size, EnumParity parity);
    virtual bool OpenPort();
    virtual void ClosePort();

    void AttachTransport(ModbusTransport* transport) { transport_ = transport; }

    // Host base state. The step is shared between the thread that issues
    // commands and the one that delivers responses; a device reads and
    // writes it atomically.
    int poll_step = 0;
    unsigned char sp_flag = 0;
    int baud_rate = 9600;

protected:
    ModbusTransport* transport_ = nullptr;
    std::atomic<bool> processing_{false};
    // The Modbus request handed to the transport and not yet answered, as
    // ModbusRequest::Packed() (0: none). Set by the thread that sends, read
    // by the one that delivers answers; the end of an exchange clears it.
    std::atomic<std::uint64_t> outstanding_request_{0};
};
