/*
 * Lets a test play everything around a device: the Answer helpers feed it what a unit would reply,
 * Control passes it host commands, and the attached RecordingHost logs what it requests and
 * publishes. SetUp attaches the host before each test body, so a test can start with a call at
 * once.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "orvo_freshair.h"
#include "recording_host.h"

// A record as the 44 bytes the host receives.
inline std::vector<std::uint8_t> Bytes(const OrvoFreshAir_Data_t& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

// A fresh-air device wired to a recording host, with the unit's answers at
// hand.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { host.Attach(device); }

    int AnswerRegister(std::uint16_t value) { return device.AnswerRegisters(&value, 1); }
    int AnswerWords(std::initializer_list<std::uint16_t> words) {
        std::vector<std::uint16_t> copy(words);
        return device.AnswerRegisters(copy.data(), copy.size());
    }
    int AnswerCoils(std::initializer_list<std::uint8_t> coils) {
        std::vector<std::uint8_t> copy(coils);
        return device.AnswerBits(copy.data(), copy.size());
    }

    std::vector<std::uint8_t> RecordBytes() const { return Bytes(device.record); }

    int Control(int code, const void* in, int in_len, void* out = nullptr, int out_len = 0) {
        // Preset to an unlikely length, so that a value left by an earlier call is not mistaken
        // for this one's.
        ret_len = -12345;
        return device.DeviceIoControl(code, in, in_len, out, out_len, ret_len);
    }
    int ControlText(int code, const std::string& text) {
        return Control(code, text.data(), static_cast<int>(text.size()));
    }
    // Asks with code 0 and no input. The result stays 0 if the call writes nothing, and ret_len is
    // overwritten, so check an earlier call's ret_len first.
    int Outcome() {
        int outcome = 0;
        Control(0, nullptr, 0, &outcome, sizeof outcome);
        return outcome;
    }

    OrvoFreshAir device;
    RecordingHost host;
    int ret_len = 0;
};
