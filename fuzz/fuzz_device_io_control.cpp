// Any DeviceIoControl a host could send, interleaved with answers in any step.
#include "device_script.h"
#include "gateway_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunOnGatewayStack([&] {
        FuzzInput in(data, size);
        DeviceScript script;
        script.Play(in, false);
    });
    return 0;
}
