/*
 * Checks how lookupEdits finds the edits stored for a hit and how editMove turns the result into a
 * displacement. The first test runs one hand-built overlay against a table of positions, covering
 * removal, exact, onset and proximity matches and their near misses. The second varies the two
 * rates of the overlay, including zero, and feeds each lookup result on to editMove.
 */
#include "audio/hits/EditOverlay.h"

#include <gtest/gtest.h>

namespace kv6::render {
namespace {

EditItem item(std::int64_t key, std::int64_t hit, EditType type, std::int64_t value, std::uint32_t sequence)
{
    // The level is filled for every type as value / 100, so a Level edit of 70 asks for velocity
    // 0.7; for the other types the value itself is what the tests expect back.
    EditItem e;
    e.key = key;
    e.hitPosition = hit;
    e.type = static_cast<std::uint8_t>(type);
    e.value = value;
    e.level = static_cast<float>(value) / 100.0f;
    e.sequence = sequence;
    return e;
}

// Lane 2 carries removed positions and edits around 10,000 and 20,000.
EditOverlay overlay()
{
    EditOverlay o;
    // The removed cases straddle this limit of 5: 5004 is 4 from 5000 and counts as removed, 7006
    // is 6 from 7000 and does not.
    o.tolerance = 5;
    o.hitTolerance = 50;
    o.onsetTolerance = 20;
    LaneEdits& lane = o.lanes[2];
    lane.removed = {5000, 7000};
    lane.edits = {
        item(9990, 10000, EditType::Level, 40, 1),
        item(9995, 10000, EditType::Level, 70, 3),  // newer: wins
        item(9998, 10000, EditType::Level, 10, 2),
        item(10000, 10000, EditType::Move, 300, 1),
        item(10000, 10000, EditType::Variation, -8, 1),
        item(19990, 19000, EditType::Choice, 3, 1),  // matched only through its onset flag
        item(30000, 30004, EditType::Move, -200, 1), // matched only by proximity
    };
    // These indices follow the order of the list above: 5 is the Choice edit, 6 the last Move. An
    // item inserted before them would shift the flags to the wrong edits.
    lane.edits[5].onsetMatch = 1;
    lane.edits[5].position = 1;
    lane.edits[6].proximity = 1;
    return o;
}

TEST(EditLookup, FindsRemovedMovedAndReleveledHits)
{
    const EditOverlay o = overlay();
    struct Case {
        const char* name;
        const EditOverlay* overlay;
        std::int32_t lane;
        std::int64_t host, onset;
        EditLookup want;
    };
    // A default result stands for "nothing found"; the other expectations set only the fields
    // their edits should touch, so a stray write to another compared field fails too.
    EditLookup none;
    EditLookup removed;
    removed.handled = removed.removed = 1;
    EditLookup at10000;
    at10000.handled = 1;
    // From the Level edit with sequence 3, although the one with sequence 2 comes later in the
    // list.
    at10000.velocity = 0.7f;
    at10000.moved = 1;
    at10000.newPosition = 10300;
    at10000.variation = 0;  // a negative variation clamps to 0
    // Host 19100 is 100 from the edit's hit at 19000, too far for a position match, but onset
    // 19985 is 5 from its key 19990, within the onset tolerance of 20.
    EditLookup byOnset;
    byOnset.handled = 1;
    byOnset.hasChoice = 1;
    byOnset.choice = 3;
    byOnset.position = 1;
    EditLookup byProximity;
    byProximity.handled = 1;
    byProximity.moved = 1;
    // The move counts from the edit's own hit position, not from the position asked for: 30004 -
    // 200 = 29804, though the query is 30000.
    byProximity.newPosition = 29804;
    const Case cases[] = {
        {"no overlay", nullptr, 2, 10000, -1, none},
        {"negative position", &o, 2, -1, -1, none},
        {"lane above 5", &o, 6, 10000, -1, none},
        {"lane without edits", &o, 1, 10000, -1, none},
        {"removed within tolerance", &o, 2, 5004, -1, removed},
        {"removed just outside", &o, 2, 7006, -1, none},
        {"exact hit position, newest of a type", &o, 2, 10000, -1, at10000},
        {"onset within its tolerance", &o, 2, 19100, 19985, byOnset},
        {"onset unknown", &o, 2, 19100, -1, none},
        {"proximity within tolerance", &o, 2, 30000, -1, byProximity},
        {"proximity outside tolerance", &o, 2, 29990, -1, none},
    };
    for (const Case& c : cases) {
        EditLookup got;
        got.handled = 9;  // the lookup starts from an empty result
        lookupEdits(got, c.overlay, c.lane, c.host, c.onset);
        EXPECT_EQ(got.handled, c.want.handled) << c.name;
        EXPECT_EQ(got.removed, c.want.removed) << c.name;
        EXPECT_FLOAT_EQ(got.velocity, c.want.velocity) << c.name;
        EXPECT_EQ(got.hasChoice, c.want.hasChoice) << c.name;
        EXPECT_EQ(got.choice, c.want.choice) << c.name;
        EXPECT_EQ(got.position, c.want.position) << c.name;
        EXPECT_EQ(got.variation, c.want.variation) << c.name;
        EXPECT_EQ(got.moved, c.want.moved) << c.name;
        EXPECT_EQ(got.newPosition, c.want.newPosition) << c.name;
    }
}

TEST(EditLookup, StaleOverlayScalesByItsRatesAndZeroMeansNoScaling)
{
    struct Case {
        std::int64_t rateA, rateB, host;
        std::uint8_t moved;
        std::int64_t move;  // in the host timeline
    };
    // The edit is made at 96 kHz for a hit at 20,000; the engine runs at 48 kHz.
    const Case cases[] = {
        {96000, 48000, 10000, 1, 100},  // 20,000 + 200 at 96 kHz is 11,100 at 48 kHz
        {48000, 48000, 20000, 1, 200},
        {0, 48000, 20000, 1, 200},      // a zero rate: no scaling, no division by 0
        {96000, 0, 20000, 1, 200},
        {0, 48000, 10000, 0, 0},
    };
    // In the last row nothing scales 10,000 up to the edit's 20,000, so no edit matches and
    // editMove must give 0 for the empty result.
    for (const Case& c : cases) {
        EditOverlay o;
        o.rateA = c.rateA;
        o.rateB = c.rateB;
        o.lanes[0].edits = {item(20000, 20000, EditType::Move, 200, 1)};
        EditLookup got;
        lookupEdits(got, &o, 0, c.host, -1);
        EXPECT_EQ(got.moved, c.moved) << c.rateA << "/" << c.rateB;
        EXPECT_EQ(editMove(&o, got, c.host), c.move) << c.rateA << "/" << c.rateB;
    }
}

}  // namespace
}  // namespace kv6::render
