#pragma once

#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "null_host.h"
#include "orvo_freshair.h"

// Plays a fuzzer's script against one device on a host that swallows every
// request: commands with any code, input and capacity (null and negative
// included), poll starts, and answers with any buffer contents in whatever
// step the device is in.
class DeviceScript {
public:
    enum Op : std::uint8_t {
        Control, Refresh, AnswerWords, AnswerCoils, AnswerError, Query, RawAnswer, kOps
    };

    DeviceScript() {
        device.AttachTransport(&host);
        device.AttachSink(&host);
    }

    void Play(FuzzInput& in, bool commands_only_known);

private:
    void Step(Op op, FuzzInput& in, bool commands_only_known);
    void DoControl(FuzzInput& in, bool commands_only_known);

    NullHost host;
    OrvoFreshAir device;
};
