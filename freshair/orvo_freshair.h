#pragma once

#include <atomic>
#include <string>

#include "command_codes.h"
#include "command_text.h"
#include "orvo_freshair_data.h"
#include "poll_chain.h"
#include "poll_step_access.h"
#include "sp_modbus.h"
#include "uni_data_device.h"

// Driver of one fresh-air handling unit on a Modbus RTU line at 9600 baud.
//
// The host drives it: RefreshStatus starts a poll round, every response
// comes back through process_payload, and the step in poll_step alone says
// what a response is. Write commands share that step: a command takes it
// over, and the round in progress is abandoned.
class OrvoFreshAir : public UniDataDevice<OrvoFreshAir_Data_t, SPModbus, kOrvoFreshAirRecordId> {
public:
    OrvoFreshAir();
    ~OrvoFreshAir() override;

    float Get_Value(unsigned int index, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                        int& ret_len) override;
    bool InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(tab_type table, unsigned int count) override;
    void RunCheckThreshold() override;

    // Command outcome: -1 none yet, 1 acknowledged, -2 set point echoed
    // wrongly, 3 raw write echoed wrongly. Read by the outcome query on
    // another host thread than the one that stores it.
    std::atomic<int> cmd_result{kOutcomeNone};
    // What the acknowledgement of the latest write must carry.
    std::atomic<int> cmd_expect{-1};

private:
    int PollStep(const PollRow& row);
    void SendPollRequest(const PollRow& row);

    void StartCommand(int code);
    int WriteOneRegister(const void* in, int in_len);
    int WriteRegisters(const void* in, int in_len);
    int SetValueCommand(const char* text, int size);
    int CoilPulseCommand(const char* text, int size);
    int OutcomeQuery(void* out, int out_len, int& ret_len) const;
    int AcknowledgeWrite(int step);
    int AcknowledgePulse(int step);
    int StoreOutcome(int outcome);

    int ReportText(void* out, int out_len, int& ret_len);
    int ReportAddress(void* out, int out_len, int& ret_len);
    void RefreshReport();

    // The writer's text of `report`, kept per build; before the first build
    // the report is null.
    std::string report_text_ = "null\n";
    unsigned long report_rounds_ = 0;  // completed rounds the report has seen
    bool report_lent_ = false;         // 803 gave out the object since its last build
    bool report_shared_ = false;       // 803 has given out the object: it is built each round
    bool report_built_ = false;        // a round has been reported
    CommandReader command_reader_;     // the command documents of 310 and 320
};
