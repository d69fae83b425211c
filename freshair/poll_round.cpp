#include <cstring>

#include "orvo_freshair.h"

int OrvoFreshAir::RefreshStatus() {
    TavoSPDevice::RefreshStatus();
    StoreStep(poll_step, kFirstPollStep);
    SendPollRequest(kPollChain[0]);
    return 1;
}

void OrvoFreshAir::SendPollRequest(const PollRow& row) {
    if (row.source == PollRow::Register)
        modbus_read_registers(row.address, row.count);
    else
        modbus_read_bits(row.address, row.count);
}

// Store the answer raw, then move on: the next step is stored before its
// request is handed over, so an answer that comes back at once finds it.
// A command that took the step over while this answer was being stored owns
// the exchange now: the round stays abandoned and its request is not sent,
// and the exchange, the command's, goes on.
int OrvoFreshAir::PollStep(const PollRow& row) {
    const void* source = row.source == PollRow::Register
                             ? static_cast<const void*>(reg_buf)
                             : static_cast<const void*>(bit_buf);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + row.offset, source, row.size);
    if (row.step == kLastPollStep) {
        RoundDone();
        return 0;
    }
    const PollRow& next = *(&row + 1);
    if (!AdvanceStep(poll_step, row.step, next.step)) return 1;
    SendPollRequest(next);
    return 1;
}
