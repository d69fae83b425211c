// A plug-in that reaches into the framework stand-in beyond the device
// interface: a free function and the type information of a class the
// interface does not have. The member check must name both.
#include <typeinfo>

#include "modbus_request.h"
#include "modbus_transport.h"

extern "C" const void* reach_beyond_the_interface(const unsigned char* pdu, unsigned size) {
    static const ModbusRequest request{};
    return AnswerMatches(request, pdu, size, nullptr, 0) ? static_cast<const void*>(&typeid(ModbusTransport))
                                                         : nullptr;
}
