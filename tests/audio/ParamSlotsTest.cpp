/*
 * Checks the cache that maps fixed slot numbers, per lane and global, to rows of the parameter
 * table, so that values can be read without looking up ids. buildSlotCache resolves the ids once;
 * readRow then takes a row from the cache and fetches the value through an array of pointers
 * indexed by row. A slot whose id is not found holds -1 and marks the cache incomplete. Slots and
 * rows are numbered in different orders, so the two must not be mixed up.
 */
#include "audio/params/ParamSlots.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kv6::params;

TEST(ParamSlots, LaneIdRule)
{
    // A lane from 0 to 5 puts its own id and a dot before the suffix. Numbers outside that range,
    // such as 6 and -1, leave the id as it is.
    EXPECT_EQ(laneParamId(0, "blend"), "kick.blend");
    EXPECT_EQ(laneParamId(3, "art.fit"), "toms.art.fit");
    EXPECT_EQ(laneParamId(6, "master.level"), "master.level");
    EXPECT_EQ(laneParamId(-1, "master.level"), "master.level");
}

TEST(ParamSlots, StandardTableFillsEverySlot)
{
    ParamSlotCache cache;
    buildSlotCache(cache);
    EXPECT_TRUE(cache.complete);
    EXPECT_EQ(kSlotCount, 1276);

    const auto rows = paramTable();
    const auto suffixes = laneSlotSuffixes();
    for (int lane = 0; lane < kLaneCount; ++lane) {
        for (int k = 0; k < kLaneSlotCount; ++k) {
            const int row = cache.lanes[lane][k];
            // The row is used as an index just below, so an empty slot has to end the test here.
            ASSERT_GE(row, 0);
            EXPECT_EQ(rows[row].slot, lane);
            // Every slot but the four shared post-EQ ones names the row of its own id.
            const bool shared = k == laneslot::postBand(0, 3) || k == laneslot::postBand(1, 2)
                || k == laneslot::postBand(1, 3) || k == laneslot::postBand(2, 3);
            // The shared slots lead to rows of the classic EQ, whose ids differ from the one built
            // from the slot's suffix.
            if (!shared) {
                EXPECT_EQ(std::string(rows[row].id), laneParamId(lane, suffixes[k]));
            }
        }
    }
    for (int k = 0; k < kGlobalSlotCount; ++k)
        EXPECT_EQ(std::string(rows[cache.globals[k]].id), globalSlotIds()[k]);
    EXPECT_EQ(cache.globals[globalslot::bleedMode], findRow("bleed.mode"));
    EXPECT_EQ(cache.globals[globalslot::pmix(15)], findRow("pmix.ch16.gain"));
}

TEST(ParamSlots, ClassicEqControlsStandInForTheMissingPostBands)
{
    ParamSlotCache cache;
    buildSlotCache(cache);
    const auto& snare = cache.lanes[1];
    // postBand takes the band counted from 0 and then the field, where 2 is the frequency and 3
    // the gain. (1, 2) is thus band 2's frequency, which has no row of its own and uses
    // snare.eq.freq.
    EXPECT_EQ(snare[laneslot::postBand(1, 2)], findRow("snare.eq.freq"));
    EXPECT_EQ(snare[laneslot::postBand(0, 3)], findRow("snare.eq.low"));
    EXPECT_EQ(snare[laneslot::postBand(1, 3)], findRow("snare.eq.mid"));
    EXPECT_EQ(snare[laneslot::postBand(2, 3)], findRow("snare.eq.high"));
    EXPECT_EQ(snare[laneslot::postBand(0, 2)], findRow("snare.eq.post.b1.freq"));
}

TEST(ParamSlots, SlotOrderIsSuffixMajorWhileTheTableIsNumberMajor)
{
    ParamSlotCache cache;
    buildSlotCache(cache);
    const auto rows = paramTable();
    // Slot 35 is stack 2's level; table row 35 is stack 1's velocity low.
    EXPECT_STREQ(rows[cache.lanes[0][35]].id, "kick.stack2.level");
    EXPECT_STREQ(rows[35].id, "kick.stack1.lo");
    // layer takes the field first and the layer second, both from 0, so (4, 5) is the fifth field,
    // vcurve, of layer 6.
    EXPECT_STREQ(rows[cache.lanes[0][laneslot::layer(0, 1)]].id, "kick.layer2.level");
    EXPECT_STREQ(rows[cache.lanes[0][laneslot::layer(4, 5)]].id, "kick.layer6.vcurve");
    EXPECT_STREQ(rows[41].id, "kick.layer1.mute");
    EXPECT_STREQ(rows[cache.lanes[2][laneslot::synthFirst + 34]].id, "hat.synth.noisewidth");
}

TEST(ParamSlots, BuildingTwiceGivesTheSameCache)
{
    ParamSlotCache a, b;
    buildSlotCache(a);
    buildSlotCache(b);
    EXPECT_EQ(a.lanes, b.lanes);
    EXPECT_EQ(a.globals, b.globals);
    EXPECT_EQ(a.complete, b.complete);
}

namespace {
// Hides a single id and passes the others on, which imitates a table that has lost one row.
int lookupWithoutRideDetail(std::string_view id) { return id == "ride.kit.detail" ? -1 : findRow(id); }
}  // namespace

TEST(ParamSlots, ADriftedTableLeavesOneSlotEmptyAndTheCacheIncomplete)
{
    ParamSlotCache cache;
    buildSlotCache(cache, &lookupWithoutRideDetail);
    EXPECT_FALSE(cache.complete);
    // The gap stays local: the neighbouring slot and the same slot of another lane still resolve.
    EXPECT_EQ(cache.lanes[4][laneslot::kitDetail], -1);
    EXPECT_EQ(cache.lanes[4][laneslot::kitThreshold], findRow("ride.kit.threshold"));
    EXPECT_EQ(cache.lanes[3][laneslot::kitDetail], findRow("toms.kit.detail"));

    // Reading through the empty slot never indexes outside the pointer table.
    RawValues raw{};
    // 7 differs from the 0 that an empty slot gives, so the two readings cannot be confused.
    std::atomic<float> v{7.0f};
    // The pointers are indexed by table row, not by slot number.
    raw[static_cast<std::size_t>(findRow("ride.kit.threshold"))] = &v;
    EXPECT_EQ(readRow(raw, cache.lanes[4][laneslot::kitDetail]), 0.0f);
    EXPECT_EQ(readRow(raw, cache.lanes[4][laneslot::kitThreshold]), 7.0f);
    // A null pointer reads the row's default.
    EXPECT_EQ(readRow(raw, findRow("ride.kit.detail")), 100.0f);
}
