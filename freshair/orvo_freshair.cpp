#include "orvo_freshair.h"

#include <stdexcept>

#include "freshness.h"

OrvoFreshAir::OrvoFreshAir() {
    type_name = "orvofreshair";
    baud_rate = 9600;
    sp_flag = 1;
}

OrvoFreshAir::~OrvoFreshAir() = default;

bool OrvoFreshAir::InitSetting(const Json::Value& settings) {
    // Init and InitV have already set dev_id by the time they call this.
    record.dev_id = dev_id;
    return UniDataDevice::InitSetting(settings);
}

float OrvoFreshAir::Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
    const auto round = LatestRound();
    throw std::out_of_range(FreshnessMessage(
        round.ready, round.time, boost::posix_time::second_clock::local_time()));
}

// The driver prepares no threshold rules of its own; the host's checks run
// on the host's state alone.
void OrvoFreshAir::RunCheckThreshold() {}

int OrvoFreshAir::DeviceIoControl(int code, const void* in, int in_len, void* out,
                                  int out_len, int& ret_len) {
    switch (code) {
        case kWriteRegisterCode: return WriteOneRegister(in, in_len);
        case kWriteRegistersCode: return WriteRegisters(in, in_len);
        case kSetValueCode: return SetValueCommand(static_cast<const char*>(in), in_len);
        case kCoilPulseCode: return CoilPulseCommand(static_cast<const char*>(in), in_len);
        case kReportCode: return ReportText(out, out_len, ret_len);
        case kReportAddressCode: return ReportAddress(out, out_len, ret_len);
        default: return OutcomeQuery(out, out_len, ret_len);
    }
}

int OrvoFreshAir::process_payload(tab_type /*table*/, unsigned int /*count*/) {
    const int step = LoadStep(poll_step);
    if (const PollRow* row = FindPollRow(step)) return PollStep(*row);
    switch (step) {
        case kWriteRegisterCode:
        case kWriteRegistersCode:
        case kTemperatureSetStep:
        case kHumiditySetStep: return AcknowledgeWrite(step);
        case kPressCoil1Step:
        case kPressCoil2Step:
        case kReleaseCoil1Step:
        case kReleaseCoil2Step: return AcknowledgePulse(step);
        default: return 1;  // no request of ours is waiting in this step
    }
}
