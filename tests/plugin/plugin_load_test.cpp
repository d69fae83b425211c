// Loads the built plug-in the way a gateway host does: dlopen, then the
// plain entry point, then devices through the provider base only.
#include <dlfcn.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "provider.h"
#include "sp_modbus.h"

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

// Gives each test its own dlopen of the plug-in and the entry function found in it, then closes
// the handle. Tests call entry for providers and cast one to its device interface to create
// devices. The code of these objects lives in the loaded library, so they must be destroyed before
// TearDown; as locals of a test body they are.
class PluginLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = dlopen(ORVO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // dlsym matches the bare name and checks no type, so GetProviders must agree with the
        // function the plug-in exports.
        entry = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
        ASSERT_NE(entry, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at a failed load, which leaves the handle null.
        if (handle != nullptr) dlclose(handle);
    }
    void* handle = nullptr;
    GetProviders entry = nullptr;
};

TEST_F(PluginLoadTest, OffersOneFreshAirProvider) {
    auto providers = entry();
    ASSERT_EQ(providers.size(), 1u);
    ASSERT_NE(providers[0], nullptr);
    EXPECT_STREQ(typeid(*providers[0]).name(), "20OrvoFreshAirProvider");
    EXPECT_NE(dynamic_cast<TavoSPDeviceProvider*>(providers[0].get()), nullptr);
}

TEST_F(PluginLoadTest, EveryCallMakesANewProvider) {
    auto first = entry();
    auto second = entry();
    // Both vectors still hold their providers, so equal addresses could not come from reused
    // memory.
    EXPECT_NE(first[0].get(), second[0].get());
}

TEST_F(PluginLoadTest, ProviderLivesAsLongAsTheLastPointer) {
    std::weak_ptr<Provider> watch;
    {
        auto providers = entry();
        watch = providers[0];
        std::shared_ptr<Provider> copy = providers[0];
        providers.clear();
        // With the vector emptied, copy is the one owner left.
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST_F(PluginLoadTest, CreatesDistinctDevicesOwnedByTheHost) {
    auto providers = entry();
    auto* provider = dynamic_cast<TavoSPDeviceProvider*>(providers[0].get());
    ASSERT_NE(provider, nullptr);
    std::unique_ptr<TavoSPDevice> first(provider->create());
    std::unique_ptr<TavoSPDevice> second(provider->create());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first.get(), second.get());
    EXPECT_EQ(first->DeviceType(), "orvofreshair");
    EXPECT_EQ(first->baud_rate, 9600);
    EXPECT_EQ(first->sp_flag, 1);
    EXPECT_NE(dynamic_cast<SPModbus*>(first.get()), nullptr);

    // Destroyed through the host's base: the other device and the provider
    // carry on.
    first.reset();
    EXPECT_EQ(second->DeviceType(), "orvofreshair");
    int outcome = 0, ret_len = 0;
    EXPECT_EQ(second->DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, ret_len), 0);
    // outcome began at 0, so the -1 was written during the call, which itself returned 0.
    EXPECT_EQ(outcome, -1);
    std::unique_ptr<TavoSPDevice> third(provider->create());
    EXPECT_NE(third, nullptr);
}

}  // namespace
