#include "device_sink.h"
#include "modbus_transport.h"
#include "tavo_vdevice.h"

// Out-of-line destructors anchor the type information of the attachment
// interfaces in the framework library.
ModbusTransport::~ModbusTransport() = default;
DeviceSink::~DeviceSink() = default;
TavoController::~TavoController() = default;
