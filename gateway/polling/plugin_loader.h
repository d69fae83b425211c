#pragma once

#include <memory>
#include <string>
#include <vector>

#include "provider.h"
#include "shared_library.h"

// A loaded driver plug-in and the providers it offers. The library stays
// loaded as long as this object lives; destroy every device and provider
// first.
class LoadedPlugin {
public:
    // Loads the plug-in at `path`; on failure `error` says why (dlerror).
    static std::unique_ptr<LoadedPlugin> Load(const std::string& path, std::string& error);
    ~LoadedPlugin();

    std::vector<std::shared_ptr<Provider>>& providers() { return providers_; }
    // The first provider of serial-port devices, or nullptr.
    TavoSPDeviceProvider* DeviceProvider() const;

private:
    explicit LoadedPlugin(std::unique_ptr<SharedLibrary> library) : library_(std::move(library)) {}
    std::unique_ptr<SharedLibrary> library_;
    std::vector<std::shared_ptr<Provider>> providers_;
};
