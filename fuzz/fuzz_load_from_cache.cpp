// Records handed back from the host's cache: any bytes, any count.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gateway_stack.h"
#include "null_host.h"
#include "orvo_freshair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    // The first four bytes are the claimed count, the fifth picks the overload, and the rest is
    // the record.
    const int claimed = in.Take<int>();
    const bool as_string = in.Byte() & 1;
    const std::vector<std::uint8_t> bytes = in.Rest();
    RunOnGatewayStack([&] {
    NullHost host;
    OrvoFreshAir device;
    device.AttachSink(&host);
    int accepted;
    if (as_string) {
        accepted = device.LoadFromCache(std::string(bytes.begin(), bytes.end()));
    } else {
        // The count may lie low, never past the bytes given.
        const int count = claimed < 0 || claimed > static_cast<int>(bytes.size())
                              ? static_cast<int>(bytes.size())
                              : claimed;
        accepted = device.LoadFromCache(bytes.empty() ? nullptr : bytes.data(), count);
        // Exactly 44 bytes must be accepted and any other count refused. A count of 44 implies at
        // least 44 bytes were given, so the pointer is not null then.
        if (accepted != (count == 44 ? 1 : 0)) __builtin_trap();
    }
    std::vector<char> report(4096);
    int ret_len = 0;
    // Asked for after a refused record as well as an accepted one, so both states of the device
    // get exercised.
    device.DeviceIoControl(801, nullptr, 0, report.data(), static_cast<int>(report.size()), ret_len);
    });
    return 0;
}
