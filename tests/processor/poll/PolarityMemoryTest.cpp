#include "processor/poll/PolarityMemory.h"
#include "processor/poll/PollRoutines.h"

#include <gtest/gtest.h>

using namespace kv6::poll;

namespace {

// Six lanes, lane 0 holding the kit "Kit" of 12 samples with an optional layer slot.
struct Lanes {
    std::array<PolarityLaneView, 6> v{};
    std::uint32_t kit12 = kitIdentity("Kit", 12);
    std::uint32_t kit13 = kitIdentity("Kit", 13);
};

}  // namespace

TEST(PolarityMemory, TheSameKitReloadedGetsItsDecisionBackAnotherKitDoesNot)
{
    PolarityMemory memory;
    Lanes l;
    l.v[0] = {l.kit12, true, true, {}};
    EXPECT_TRUE(rememberPolarity(memory, l.v).empty());
    EXPECT_EQ(memory.laneDirty, 1);
    EXPECT_EQ(memory.lanes[0].kitId, l.kit12);
    memory.laneDirty = 0;

    // Reloaded: undecided again. The same name and count restore the bit.
    l.v[0] = {l.kit12, false, false, {}};
    EXPECT_EQ(rememberPolarity(memory, l.v), (std::vector<PolarityRestore>{{0, -1, true}}));
    EXPECT_EQ(memory.laneDirty, 0);

    // One sample more is another kit: nothing restored, the memory kept.
    l.v[0] = {l.kit13, false, false, {}};
    EXPECT_TRUE(rememberPolarity(memory, l.v).empty());
    EXPECT_EQ(memory.lanes[0].kitId, l.kit12);

    // Its own decision replaces the entry.
    l.v[0] = {l.kit13, true, false, {}};
    rememberPolarity(memory, l.v);
    EXPECT_EQ(memory.lanes[0].kitId, l.kit13);
    EXPECT_EQ(memory.lanes[0].inverted, 0);
    EXPECT_EQ(memory.laneDirty, 1);
}

TEST(PolarityMemory, ALaneWithoutAKitNeverRestores)
{
    PolarityMemory memory;
    Lanes l;
    // A decision without a kit is not remembered, and a later undecided lane
    // without a kit (identity 0) gets nothing, even with entry {0, valid}.
    l.v[1] = {0, true, true, {}};
    EXPECT_TRUE(rememberPolarity(memory, l.v).empty());
    EXPECT_EQ(memory.lanes[1].valid, 0);
    memory.lanes[1] = {0, 1, 1};
    l.v[1] = {0, false, false, {}};
    EXPECT_TRUE(rememberPolarity(memory, l.v).empty());
}

TEST(PolarityMemory, LayerSlotsKeepOneEntryEachAndRestoreByKit)
{
    PolarityMemory memory;
    Lanes l;
    l.v[2] = {l.kit12, false, false, {{5, l.kit13, true, true}, {9, 0, true, true}}};
    EXPECT_TRUE(rememberPolarity(memory, l.v).empty());
    ASSERT_EQ(memory.slots.size(), 1u);  // a slot without a kit is skipped
    EXPECT_EQ(memory.slotDirty, 1);
    memory.slotDirty = 0;

    rememberPolarity(memory, l.v);
    EXPECT_EQ(memory.slots.size(), 1u);
    EXPECT_EQ(memory.slotDirty, 0);

    l.v[2].slots[0].inverted = false;  // decided the other way: updated in place
    rememberPolarity(memory, l.v);
    ASSERT_EQ(memory.slots.size(), 1u);
    EXPECT_EQ(memory.slots[0].inverted, 0);
    EXPECT_EQ(memory.slotDirty, 1);

    l.v[2].slots[0] = {5, l.kit13, false, false};
    EXPECT_EQ(rememberPolarity(memory, l.v), (std::vector<PolarityRestore>{{2, 5, false}}));
    l.v[2].slots[0] = {5, l.kit12, false, false};  // another kit in the slot
    EXPECT_TRUE(rememberPolarity(memory, l.v).empty());
}
