// Device settings as any JSON text the host might hand over.
#include <exception>
#include <string>

#include <json/reader.h>

#include "fuzz_input.h"
#include "gateway_stack.h"
#include "orvo_freshair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;  // settings are small; deep nesting only tests the reader
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value settings;
    Json::Reader reader;
    try {
        if (!reader.parse(text, settings)) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    // The host parses its settings; the device takes them on a host thread.
    RunOnGatewayStack([&] {
        OrvoFreshAir device;
        device.dev_id = 7;
        try {
            device.InitSetting(settings);
        } catch (const std::exception&) {
            // A "b_mode" without a text form is refused by the JSON library.
        }
        if (device.record.dev_id != 7) __builtin_trap();
    });
    return 0;
}
