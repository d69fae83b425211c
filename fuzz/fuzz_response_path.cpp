// Poll starts, the known commands and answers with any contents, in any order.
#include "device_script.h"
#include "gateway_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunOnGatewayStack([&] {
        FuzzInput in(data, size);
        DeviceScript script;
        script.Play(in, true);
    });
    return 0;
}
