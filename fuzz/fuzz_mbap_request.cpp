// What another master sends the Modbus TCP server, as a stream: every
// whole frame taken off its front, judged, mapped to a station and
// answered as the server would. Nothing may crash; a frame taken is never
// past 260 bytes nor past what was sent, and every answer is a frame of
// the same transaction and unit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "inputs/modbus_server/mbap_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<int> kStations = {1, 2};
    std::size_t at = 0;
    for (;;) {
        MbapRequest request;
        std::size_t used = 0;
        const MbapFrame frame = TakeMbapRequest(data + at, size - at, request, used);
        if (frame != MbapFrame::Whole) break;
        if (used < 8 || used > kMostMbapFrame || used > size - at || request.pdu.size() != used - 7) std::abort();
        at += used;
        for (const bool writes : {false, true}) {
            const RequestJudgement judged = JudgeRequest(request.pdu, writes);
            if (judged.kind == RequestJudgement::Kind::Refused && judged.exception == 0) std::abort();
            if (judged.kind == RequestJudgement::Kind::Write && !writes) std::abort();
        }
        StationOf(request.unit, kStations);
        const std::vector<std::uint8_t> answer = MbapException(request, kTargetFailedToRespond);
        if (answer.size() != 9 || answer[6] != request.unit || (answer[0] << 8 | answer[1]) != request.transaction)
            std::abort();
    }
    return 0;
}
