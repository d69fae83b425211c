#include <iostream>
#include <memory>
#include <string>

#include "plugin_loader.h"
#include "sp_modbus.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : ORVO_DEFAULT_PLUGIN;
    std::string error;
    auto plugin = LoadedPlugin::Load(path, error);
    if (!plugin) {
        std::cerr << "orvo-host: " << error << "\n";
        return 2;
    }
    TavoSPDeviceProvider* provider = plugin->DeviceProvider();
    if (provider == nullptr) {
        std::cerr << "orvo-host: " << path << " offers no serial-port device provider\n";
        return 2;
    }
    std::unique_ptr<TavoSPDevice> device(provider->create());
    std::cout << "device type: " << device->DeviceType() << "\n"
              << "line speed:  " << device->baud_rate << " baud\n";
    return 0;
}
