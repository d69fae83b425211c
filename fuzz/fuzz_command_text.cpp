// Command text of codes 310 and 320 on a host thread with the gateway's
// stack, and the depth check against the command reader itself: within the
// depth, a text is parsed exactly as the reader parses it; beyond it, it is
// refused.
#include <exception>

#include <json/reader.h>

#include "command_text.h"
#include "gateway_stack.h"
#include "json_depth.h"
#include "null_host.h"
#include "orvo_freshair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxCommandTextBytes + 1) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    Json::Value ours;
    bool ours_ok = false;
    RunOnGatewayStack([&] {
        ours_ok = ParseCommandDocument(text, length, ours);
        NullHost host;
        OrvoFreshAir device;
        device.AttachTransport(&host);
        int ret_len = 0;
        for (int mode : {1, 2}) {
            device.run_mode = mode;
            device.DeviceIoControl(310, text, length, nullptr, 0, ret_len);
            device.DeviceIoControl(320, text, length, nullptr, 0, ret_len);
        }
    });

    // The reader alone, on this thread's large stack.
    Json::Value theirs;
    bool theirs_ok = false;
    try {
        theirs_ok = Json::Reader().parse(text, text + size, theirs, true);
    } catch (const std::exception&) {
    }
    const bool within = size <= static_cast<std::size_t>(kMaxCommandTextBytes) && theirs_ok &&
                        JsonDepth(theirs) <= kMaxCommandNesting;
    if (within && !(ours_ok && ours == theirs)) __builtin_trap();
    if (ours_ok && !within) __builtin_trap();
    return 0;
}
