// The plug-in in a host whose framework has only what the device interface
// lists (tests/minimal_framework): it loads, and get_providers gives its
// one provider of serial-port devices.
#include <dlfcn.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "minimal_framework.h"

namespace {

using Providers = std::vector<std::shared_ptr<Provider>>;

TEST(MinimalHostTest, LoadsAndGivesItsProvider) {
    void* plugin = dlopen(ORVO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto* get_providers = reinterpret_cast<Providers (*)()>(dlsym(plugin, "get_providers"));
    ASSERT_NE(get_providers, nullptr) << dlerror();
    {
        const Providers providers = get_providers();
        ASSERT_EQ(providers.size(), 1u);
        EXPECT_NE(dynamic_cast<const TavoSPDeviceProvider*>(providers[0].get()), nullptr);
    }
    dlclose(plugin);
}

}  // namespace
