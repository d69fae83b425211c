#pragma once

#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <type_traits>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "run_mode.h"
#include "ttime.h"

// The end of a round as readers on other host threads see it: the record
// exactly as it was published, and the time it was stamped with.
template <typename Data>
struct CompletedRound {
    bool ready = false;
    boost::posix_time::ptime time;
    unsigned long rounds = 0;  // rounds completed so far, this one included
    Data record{};
};

// A polled device that gathers one fixed-size record per round through the
// protocol base Proto and publishes it under the record type id Id.
//
// The poll chain writes `record` field by field on the thread that delivers
// responses. Other host threads (report, value query) never read it while a
// round is under way: RoundDone hands them a copy under round_lock, once per
// round, so no poll step takes a lock and no reader sees half a round.
template <typename Data, typename Proto, int Id>
class UniDataDevice : public Proto {
    static_assert(std::is_trivially_copyable<Data>::value, "records travel as raw bytes");

public:
    UniDataDevice() { std::memset(&record, 0, sizeof record); }
    ~UniDataDevice() override = default;

    using Proto::LoadFromCache;  // the string form stays visible beside ours

    int LoadFromCache(const unsigned char* bytes, int count) override {
        if (bytes == nullptr || count != static_cast<int>(sizeof(Data))) return 0;
        {
            std::lock_guard<std::mutex> hold(round_lock);
            std::memcpy(&record, bytes, sizeof record);
            this->data_ready = true;
        }
        RoundDone();
        return 1;
    }

    void RoundDone() override {
        CloseRound();
        this->TavoVDevice::SendSP(Id, RecordBytes(), sizeof(Data), false);
        this->Reset();
        this->status_word = 1;
        this->check_hit = false;
        RunCheckThreshold();
        RunAnalogueChecks();
        std::cout << "rvSize is " << this->rules.size() << std::endl;
        if (this->DoBatchCheckThreshold(this->rules)) this->check_hit = true;
        this->SaveDeviceHistory(RecordBytes(), sizeof(Data));
        this->rules.clear();
    }

    bool InitSetting(const Json::Value& settings) override {
        record.dev_id = this->dev_id;
        if (const auto mode = RunModeFromSettings(settings)) run_mode = *mode;
        return Proto::InitSetting(settings);
    }

    // Where a device prepares its own threshold rules for the round.
    virtual void RunCheckThreshold() {}

protected:
    // The latest completed round, safe to call from any thread.
    CompletedRound<Data> LatestRound() const {
        std::lock_guard<std::mutex> hold(round_lock);
        return {this->data_ready, this->last_update, completed_rounds, completed};
    }

    const unsigned char* RecordBytes() const {
        return reinterpret_cast<const unsigned char*>(&record);
    }

public:
    // Packed bytes, but kept on an 8-byte boundary: the protocol base may
    // leave tail padding where it would otherwise start at any offset, and
    // the host gets a naturally aligned record to read.
    alignas(8) Data record;
    int run_mode = 1;
    boost::posix_time::ptime report_time;
    std::mutex report_lock;
    Json::Value report;

protected:
    mutable std::mutex round_lock;  // guards data_ready, last_update and `completed`
    Data completed{};               // copy of `record` at the latest RoundDone
    // Two rounds can end within one second of `last_update`; the count tells
    // them apart.
    unsigned long completed_rounds = 0;

private:
    // Ready flag, round time and stamp, and the readers' copy, in one step.
    void CloseRound() {
        std::lock_guard<std::mutex> hold(round_lock);
        if (!this->data_ready) this->data_ready = true;
        this->last_update = boost::posix_time::second_clock::local_time();
        const ttime_t stamp = get_ttime(this->last_update);
        std::memcpy(&record.stamp, &stamp, sizeof stamp);
        completed = record;
        ++completed_rounds;
    }

    void RunAnalogueChecks() {
        for (std::string name : this->ao_names) {
            const auto found = this->ao_values.find(name);
            if (found == this->ao_values.end()) continue;
            if (this->CheckAOReport(name, found->second)) this->check_hit = true;
            this->CheckThreshold(name, std::string(), found->second, 1);
        }
    }
};
