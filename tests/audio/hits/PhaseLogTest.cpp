/*
 * Checks that PhaseLog keeps a position as its distance from a reference, divided by a step,
 * rounded down and cut to eight bits, and that draining hands entries out once, oldest first.
 */
#include "audio/hits/PhaseLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

std::vector<std::uint16_t> drained(PhaseLog& log)
{
    std::vector<std::uint16_t> out;
    const std::uint32_t given = log.drain([&out](std::uint16_t entry) { out.push_back(entry); });
    EXPECT_EQ(given, out.size());
    return out;
}

TEST(PhaseLog, OffsetsReachThePollAtMostTheLastSixtyFour)
{
    auto log = std::make_unique<PhaseLog>();
    log->record(1000, 1);  // no reference yet: nothing
    EXPECT_EQ(log->written.load(), 0u);
    log->reference = 100;
    log->record(100 + 300, 1);  // 300 & 0xFF = 44
    log->record(100 + 9, 4);    // floor(9 / 4) = 2
    log->record(100 - 1, 2);    // floor(-1 / 2) = -1 -> 255
    EXPECT_EQ(drained(*log), (std::vector<std::uint16_t>{44, 2, 255}));
    EXPECT_TRUE(drained(*log).empty());  // nothing new

    for (int i = 0; i < 100; ++i)
        log->record(100 + i, 1);
    const auto all = drained(*log);
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all.front(), 36);  // entries 36..99 survive
    EXPECT_EQ(all.back(), 99);
    // Draining after an overrun moves read all the way up to written, so the 36 overwritten
    // entries are not left over for the next call.
    EXPECT_EQ(log->read, log->written.load());
}

}  // namespace
}  // namespace kv6::render
