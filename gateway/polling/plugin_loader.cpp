/*
 * Opens a shared library, calls its entry function once and keeps the returned providers beside
 * the library, so that their code stays mapped for as long as this object holds them.
 */
#include "polling/plugin_loader.h"


using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& path, std::string& error) {
    std::unique_ptr<SharedLibrary> library = SharedLibrary::Open(path, error);
    // When the open failed the lookup is skipped, leaving `error` as Open left it.
    const auto entry = library ? library->Find<GetProviders>("get_providers", error) : nullptr;
    if (entry == nullptr) return nullptr;
    std::unique_ptr<LoadedPlugin> plugin(new LoadedPlugin(std::move(library)));
    plugin->providers_ = entry();
    return plugin;
}

// The providers go before the library whose code they are.
LoadedPlugin::~LoadedPlugin() {
    providers_.clear();
    library_.reset();
}

TavoSPDeviceProvider* LoadedPlugin::DeviceProvider() const {
    for (const auto& provider : providers_)
        if (auto* serial = dynamic_cast<TavoSPDeviceProvider*>(provider.get())) return serial;
    return nullptr;
}
