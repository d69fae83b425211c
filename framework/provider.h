#pragma once

#include "framework_api.h"

class TavoSPDevice;

// What the host receives from a plug-in's get_providers.
class TAVO_API Provider {
public:
    Provider() = default;
    virtual ~Provider() {}
};

// Provider of serial-port devices: the host creates its devices through it
// and owns every device it gets back.
class TAVO_API TavoSPDeviceProvider : public Provider {
public:
    TavoSPDeviceProvider() = default;
    ~TavoSPDeviceProvider() override {}
    virtual TavoSPDevice* create() const = 0;
};
