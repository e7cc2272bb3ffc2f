#include "audio/hits/PhaseLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

std::vector<std::uint16_t> unpack(const rt::AudioEvent& e)
{
    std::vector<std::uint16_t> out;
    const auto count = static_cast<std::uint32_t>(e.bits[2]);
    for (std::uint32_t k = 0; k < count; ++k)
        out.push_back(static_cast<std::uint16_t>((e.bits[3 + k / 4] >> (16 * (k % 4))) & 0xFFFF));
    return out;
}

TEST(PhaseLog, OffsetsReachTheQueueAtMostTheLastSixtyFour)
{
    auto logs = std::make_unique<PhaseLogSet>();
    auto queue = std::make_unique<rt::AudioEventQueue<256>>();
    PhaseLog& lane2 = logs->lanes[2];
    lane2.record(1000, 1);  // no reference yet: nothing
    EXPECT_EQ(lane2.written.load(), 0u);
    lane2.reference = 100;
    lane2.record(100 + 300, 1);  // 300 & 0xFF = 44
    lane2.record(100 + 9, 4);    // floor(9 / 4) = 2
    lane2.record(100 - 1, 2);    // floor(-1 / 2) = -1 -> 255
    EXPECT_EQ(pollPhaseLogs(*logs, *queue), 3u);
    std::vector<rt::AudioEvent> events;
    queue->drain([&](const rt::AudioEvent& e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kPhaseLogEvent);
    EXPECT_EQ(events[0].bits[0], 2u);
    EXPECT_EQ(unpack(events[0]), (std::vector<std::uint16_t>{44, 2, 255}));
    EXPECT_EQ(pollPhaseLogs(*logs, *queue), 0u);  // nothing new

    for (int i = 0; i < 100; ++i)
        lane2.record(100 + i, 1);
    EXPECT_EQ(pollPhaseLogs(*logs, *queue), 64u);
    std::vector<std::uint16_t> all;
    queue->drain([&](const rt::AudioEvent& e) {
        const auto part = unpack(e);
        all.insert(all.end(), part.begin(), part.end());
    });
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all.front(), 36);  // entries 36..99 survive
    EXPECT_EQ(all.back(), 99);
}

}  // namespace
}  // namespace kv6::render
