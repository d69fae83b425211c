/*
 * Loads a shared library, calls its get_providers and keeps the providers together with the
 * library handle.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load " + path;
        return nullptr;
    }
    // Clears any older error, so that the dlerror below speaks of this dlsym.
    dlerror();
    auto entry = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
    if (entry == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : path + ": no get_providers";
        dlclose(handle);
        return nullptr;
    }
    // Takes over the handle before entry() runs, so the library is closed even if that throws.
    std::unique_ptr<LoadedPlugin> plugin(new LoadedPlugin(handle));
    plugin->providers_ = entry();
    return plugin;
}

LoadedPlugin::~LoadedPlugin() {
    // The providers' destructors are code in the library, so they must run before it is unloaded.
    providers_.clear();
    dlclose(handle_);
}

TavoSPDeviceProvider* LoadedPlugin::DeviceProvider() const {
    for (const auto& provider : providers_)
        if (auto* serial = dynamic_cast<TavoSPDeviceProvider*>(provider.get())) return serial;
    return nullptr;
}
