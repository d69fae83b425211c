/*
 * Drives one device from a byte script: the first byte sets the run mode, then each step takes a
 * byte that picks an operation, which draws its own arguments from the bytes that follow. The
 * device keeps its state between steps, so answers can arrive in the middle of a poll round or a
 * command.
 */
#include "device_script.h"

#include <climits>

namespace {

// The codes the driver knows, and a few it does not.
const int kCodes[] = {206, 210, 310, 320, 801, 803, 0, 999, -1, INT_MIN};

}  // namespace

void DeviceScript::Play(FuzzInput& in, bool commands_only_known) {
    device.run_mode = static_cast<int>(in.Byte() % 5) - 1;  // -1 .. 3
    // Every step uses up at least one byte, and the cap of 256 bounds the time one input can take.
    for (int steps = 0; !in.empty() && steps < 256; ++steps)
        Step(static_cast<Op>(in.Byte() % kOps), in, commands_only_known);
}

void DeviceScript::Step(Op op, FuzzInput& in, bool commands_only_known) {
    switch (op) {
        case Control:
            DoControl(in, commands_only_known);
            break;
        case Refresh:
            device.RefreshStatus();
            break;
        case AnswerWords: {
            // The braces fix the order of the two reads, so an input always replays alike. The
            // count, 0 to 4, is drawn separately from the words.
            std::uint16_t words[4] = {in.Take<std::uint16_t>(), in.Take<std::uint16_t>(), 0, 0};
            device.AnswerRegisters(words, in.Byte() % 5);
            break;
        }
        case AnswerCoils: {
            const auto bits = in.Bytes(16);
            device.AnswerBits(bits.data(), bits.size());
            break;
        }
        case AnswerError:
            device.AnswerError();
            break;
        case Query: {
            int outcome = 0, ret_len = 0;
            device.DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, ret_len);
            break;
        }
        case RawAnswer: {  // a response PDU as it comes off the line
            auto pdu = in.Bytes(64);
            device.process(pdu.empty() ? nullptr : pdu.data(), static_cast<unsigned int>(pdu.size()));
            break;
        }
        case kOps:
            break;
    }
}

void DeviceScript::DoControl(FuzzInput& in, bool commands_only_known) {
    const std::uint8_t pick = in.Byte();
    // Picks from 200 up take a free integer as code unless only table codes are wanted; then 203
    // gives index 3, code 320.
    const int code = commands_only_known || pick < 200
                         ? kCodes[pick % (sizeof kCodes / sizeof kCodes[0])]
                         : in.Take<int>();
    const std::uint8_t shape = in.Byte();
    std::vector<std::uint8_t> text = in.Bytes(255);
    const void* input = text.data();
    int in_len = static_cast<int>(text.size());
    if (shape & 1) input = nullptr;       // null input
    // The extra one keeps an empty input negative too: length 0 becomes -1 and 5 becomes -6.
    if (shape & 2) in_len = -in_len - 1;  // negative length
    std::vector<std::uint8_t> out(in.Byte() * 8);
    const int out_len = (shape & 8) ? -static_cast<int>(out.size()) : static_cast<int>(out.size());
    void* output = out.empty() && (shape & 1) ? nullptr : out.data();
    int ret_len = 0;
    device.DeviceIoControl(code, input, in_len, output, out_len, ret_len);
}
