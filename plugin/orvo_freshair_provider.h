#pragma once

#include "provider.h"

// Makes the fresh-air devices the host asks for. Keeps no reference to
// them: each device belongs to the caller of create.
class OrvoFreshAirProvider : public TavoSPDeviceProvider {
public:
    ~OrvoFreshAirProvider() override;
    TavoSPDevice* create() const override;
};
