// Poll steps run for every response on a gateway that drives dozens of
// units for years: they must not touch the heap.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_allocator.h"
#include "null_host.h"
#include "orvo_freshair.h"

namespace {

TEST(AllocationTest, PollStepsElevenToTwentyThreeAllocateNothing) {
    OrvoFreshAir device;
    NullHost host;
    device.AttachTransport(&host);
    device.AttachSink(&host);
    const std::uint16_t word = 321;
    const std::uint8_t coils[12] = {1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};

    for (int round = 0; round < 3; ++round) {
        device.RefreshStatus();
        const std::size_t before = HeapAllocations();
        for (int step = 11; step <= 18; ++step) ASSERT_EQ(device.AnswerRegisters(&word, 1), 1);
        ASSERT_EQ(device.AnswerBits(coils, 12), 1);
        for (int step = 20; step <= 23; ++step) ASSERT_EQ(device.AnswerBits(coils, 1), 1);
        const std::size_t during = HeapAllocations() - before;
        ASSERT_EQ(device.poll_step, 24);
        EXPECT_EQ(during, 0u) << "round " << round;
    }
}

TEST(AllocationTest, TheCounterSeesAllocations) {
    const std::size_t before = HeapAllocations();
    std::vector<std::string> texts(3, std::string(100, 'x'));
    EXPECT_EQ(texts[2].size(), 100u);
    EXPECT_GE(HeapAllocations() - before, 4u);
}

TEST(AllocationTest, OutcomeQueryAllocatesNothing) {
    OrvoFreshAir device;
    int outcome = 0, ret_len = 0;
    const std::size_t before = HeapAllocations();
    device.DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, ret_len);
    EXPECT_EQ(HeapAllocations() - before, 0u);
    EXPECT_EQ(outcome, -1);
}

TEST(AllocationTest, ReportRequestsOnACurrentReportAllocateNothing) {
    OrvoFreshAir device;
    const std::string cached(44, '\0');
    device.LoadFromCache(cached);
    std::vector<char> text(4096);
    const Json::Value* address = nullptr;
    int ret_len = 0;
    ASSERT_EQ(device.DeviceIoControl(801, nullptr, 0, text.data(), 4096, ret_len), 0);  // builds the text
    // Once its address has been given out, the object is built with it.
    ASSERT_EQ(device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, ret_len), 0);
    device.LoadFromCache(cached);  // the next round
    ASSERT_EQ(device.DeviceIoControl(801, nullptr, 0, text.data(), 4096, ret_len), 0);

    // The cached text; the address, after which 801 serialises afresh
    // (the caller may write through it) until the next build.
    const std::size_t before = HeapAllocations();
    EXPECT_EQ(device.DeviceIoControl(801, nullptr, 0, text.data(), 4096, ret_len), 0);
    EXPECT_EQ(device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, ret_len), 0);
    EXPECT_EQ(device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, ret_len), 0);
    EXPECT_EQ(HeapAllocations() - before, 0u);
}

// Each round's report text is written into the room of the last one: a
// host that asks for the text every round (an MQTT state) costs the driver
// no allocation.
TEST(AllocationTest, EachRoundsReportTextAllocatesNothing) {
    OrvoFreshAir device;
    std::string cached(44, '\0');
    std::vector<char> text(4096);
    int ret_len = 0;
    std::size_t allocations = 0;
    for (int round = 0; round < 5; ++round) {
        cached[4] = static_cast<char>(round * 37);  // the indoor temperature moves
        cached[20] = static_cast<char>(round % 2);  // a fan starts and stops
        device.LoadFromCache(cached);
        const std::size_t before = HeapAllocations();
        ASSERT_EQ(device.DeviceIoControl(801, nullptr, 0, text.data(), 4096, ret_len), 0);
        if (round > 0) allocations += HeapAllocations() - before;
    }
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
