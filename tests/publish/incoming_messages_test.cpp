// The queue of commands that came from the broker: its bound, and that
// nothing past it or replaced in it goes without a count.
#include <string>

#include <gtest/gtest.h>

#include "incoming_messages.h"

namespace {

MqttMessage Message(const std::string& topic, const std::string& payload, bool retained = false) {
    MqttMessage m;
    m.topic = topic;
    m.payload = payload;
    m.size = payload.size();
    m.retained = retained;
    return m;
}

TEST(IncomingMessagesTest, ExactlyItsBoundWaitsAndOnePastIsCounted) {
    const struct {
        std::size_t sent;
        std::size_t waiting;
        int overflowed;
    } kCases[] = {{IncomingMessages::kMost - 1, IncomingMessages::kMost - 1, 0},
                  {IncomingMessages::kMost, IncomingMessages::kMost, 0},
                  {IncomingMessages::kMost + 1, IncomingMessages::kMost, 1},
                  {IncomingMessages::kMost + 40, IncomingMessages::kMost, 40}};
    for (const auto& c : kCases) {
        IncomingMessages queue;
        for (std::size_t i = 0; i < c.sent; ++i) queue.Keep(Message("u/set/pulse_coil_1", "PRESS " + std::to_string(i)));
        const auto dropped = queue.TakeDropped();
        EXPECT_EQ(queue.TakeWaiting().size(), c.waiting) << c.sent;
        ASSERT_EQ(dropped.size(), c.overflowed > 0 ? 1u : 0u) << c.sent;
        if (c.overflowed > 0) {
            EXPECT_EQ(dropped[0].overflowed, c.overflowed) << c.sent;
            EXPECT_EQ(dropped[0].newest, "PRESS " + std::to_string(c.sent - 1)) << "the newest of them";
        }
        EXPECT_TRUE(queue.empty());
    }
}

// On a set point's topic the newest value takes the waiting one's place,
// and the replaced ones are counted; other topics, and retained messages,
// each keep their place.
TEST(IncomingMessagesTest, TheNewestSetPointWins) {
    IncomingMessages queue;
    queue.NewestWinsOn([](const std::string& topic) { return topic == "u/set/temperature_set_point"; });
    for (const char* value : {"21", "22", "23"}) queue.Keep(Message("u/set/temperature_set_point", value));
    queue.Keep(Message("u/set/temperature_set_point", "9", true));
    queue.Keep(Message("u/set/pulse_coil_1", "PRESS"));
    queue.Keep(Message("u/set/pulse_coil_1", "PRESS"));
    const auto dropped = queue.TakeDropped();
    const auto waiting = queue.TakeWaiting();
    ASSERT_EQ(waiting.size(), 4u);
    EXPECT_EQ(waiting[0].payload, "23") << "in the first one's place";
    EXPECT_TRUE(waiting[1].retained) << "a retained one is kept, to be refused";
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].topic, "u/set/temperature_set_point");
    EXPECT_EQ(dropped[0].superseded, 2);
    EXPECT_EQ(dropped[0].overflowed, 0);
}

}  // namespace
