// Stack entries, their gate words and mix records, the level seeding, entry
// removal and the host mirror of the first two entries.
#include "state/kitload/LaneStacks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace kv6::state::kit {
namespace {

// Stands in for one lane's stack: the entries are the settings, the cells hold the instruments,
// and the views receive what publishing works out from both. The views carry no lane index, so
// they show the lane published last.
struct Lane {
    std::unique_ptr<voices::LaneInstruments> cells = std::make_unique<voices::LaneInstruments>();
    std::unique_ptr<voices::LaneStackViews> views = std::make_unique<voices::LaneStackViews>();
    LaneStack entries{};

    void put(int lane, int e, std::unique_ptr<Instrument> inst)
    {
        // release() gives the instrument up to the cell, which holds a plain pointer from here on.
        cells->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(e)].current.store(inst.release());
    }
    voices::StackMix mix(int e) { return views->mix.readCopy()[static_cast<std::size_t>(e)]; }
};

// All slot gains start at 1, so a test sees only the gains it changes itself.
std::unique_ptr<Instrument> roomKit(std::int32_t rooms, float direct = 1.0f)
{
    auto inst = std::make_unique<Instrument>();
    inst->roomChannelCount = rooms;
    inst->kitMainGain = direct;
    inst->kitSlotGains.fill(1.0f);
    return inst;
}

// Present in the settings only. Without a put() the lane has no instrument for it, and its mix
// stays inactive.
StackEntry presentEntry()
{
    StackEntry e;
    e.present = 1;
    e.path = "/kits/a.zem";
    return e;
}

// A gate word packs four bytes, lowest first: level, low velocity, high velocity, class mask.
TEST(LaneStacks, GateWords)
{
    EXPECT_EQ(voices::gateWord(100, 0, 127, 0), 0x007F0064u);
    // Each field is limited before packing: 250 becomes 100 (0x64), 200 and 255 become 127 (0x7F),
    // and the mask keeps its low four bits.
    EXPECT_EQ(voices::gateWord(250, 200, 255, 0xFF), 0x0F7F7F64u);
    Lane l;
    l.entries[4].data.level = 50;
    l.entries[4].data.velLo = 10;
    l.entries[4].data.classMask = 0x13;
    publishLaneStack(*l.views, l.entries, *l.cells, 1);
    EXPECT_EQ(l.views->gates[0].load(), 0x007F0064u);
    // 50 is 0x32, 10 is 0x0A, the untouched high velocity is 0x7F, and mask 0x13 loses its fifth
    // bit to become 0x03. The entry is not present, yet its gate is still written.
    EXPECT_EQ(l.views->gates[4].load(), 0x037F0A32u);
    publishLaneStack(*l.views, l.entries, *l.cells, 6);  // ignored
}

TEST(LaneStacks, MixGainsSoloMuteTrimAndCurves)
{
    Lane l;
    l.entries[0] = presentEntry();
    // A kit with one room channel has two layers, the direct one and one room. The solo silences
    // layer 1 only; gains 2 to 5 lie beyond the kit's layers and stay at 1.
    l.entries[0].data.layers.layers[1].solo = 1;
    l.entries[0].data.layers.layers[1].level = 80.0f;
    l.put(0, 0, roomKit(1));
    l.entries[1] = presentEntry();
    // Trim is in decibels: 10^(-6/20) is about 0.501.
    l.entries[1].data.layers.layers[0].trim = -6.0f;
    l.entries[1].data.layers.layers[0].curve = 2.0f;
    l.entries[1].data.layers.layers[2].curve = 3.0f;
    l.entries[1].data.layers.curveLink = 1;
    l.entries[1].data.layers.levelState = 1;
    // Velocities are scaled by 127 in the mix record, so 127 becomes 1.0.
    l.entries[1].data.layers.dynHi = 127;
    l.put(0, 1, roomKit(5));
    l.entries[2] = presentEntry();  // present, no instrument
    l.entries[2].data.pitchOn = 1;
    l.entries[2].data.pitch = 3.0f;
    publishLaneStack(*l.views, l.entries, *l.cells, 0);

    const voices::StackMix solo = l.mix(0);
    EXPECT_EQ(solo.active, 1);
    EXPECT_EQ(solo.levelsSeeded, 0);
    EXPECT_FLOAT_EQ(solo.gain[0], 0.0f);
    EXPECT_FLOAT_EQ(solo.gain[1], 0.8f);
    for (int k = 2; k < 6; ++k)
        EXPECT_FLOAT_EQ(solo.gain[static_cast<std::size_t>(k)], 1.0f);

    const voices::StackMix trimmed = l.mix(1);
    EXPECT_NEAR(trimmed.gain[0], 0.501f, 0.001f);
    EXPECT_FLOAT_EQ(trimmed.gain[1], 1.0f);
    EXPECT_EQ(trimmed.levelsSeeded, 1);
    for (float c : trimmed.curve)
        EXPECT_FLOAT_EQ(c, 2.0f);  // linked to layer 1, layer 3's own curve ignored
    EXPECT_FLOAT_EQ(trimmed.dynHi, 1.0f);

    const voices::StackMix noInstrument = l.mix(2);
    EXPECT_EQ(noInstrument.active, 0);
    // The pitch switch is forced off without an instrument, although the pitch value itself is
    // still carried over.
    EXPECT_EQ(noInstrument.pitchOn, 0);
    EXPECT_FLOAT_EQ(noInstrument.pitch, 3.0f);
    EXPECT_FLOAT_EQ(noInstrument.gain[0], 1.0f);
}

// Channels 0 to 5 have a layer whose level stops at 100 percent, so their factor carries only the
// part of a gain above 1: 2.0 stays 2, while 0.5 and -1 give 1. Channel 6 has no layer and takes
// its 0.25 directly, and NaN on channel 7 becomes 0. The kit has seven rooms, so the gain of 3 on
// channel 8 is ignored.
TEST(LaneStacks, ChannelFactors)
{
    Lane l;
    l.entries[0] = presentEntry();
    auto inst = roomKit(7, 0.5f);
    inst->kitSlotGains = {2.0f, 0.5f, -1.0f, 1.0f, 1.0f, 0.25f, std::numeric_limits<float>::quiet_NaN(),
                          3.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    l.put(3, 0, std::move(inst));
    resolveStackMix(*l.views, l.entries, *l.cells, 3);
    const voices::StackMix m = l.mix(0);
    const float expected[13] = {1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.25f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 13; ++i)
        EXPECT_FLOAT_EQ(m.channelFactor[static_cast<std::size_t>(i)], expected[i]) << i;
}

// Class articulations are held to 1..16, so 0 becomes 1 and 40 becomes 16. The class fields are
// published even though these entries have no instrument.
TEST(LaneStacks, ClassificationEntries)
{
    Lane l;
    l.entries[5] = presentEntry();
    l.entries[5].data.classMode = 1;
    l.entries[5].data.classArticulation = 0;
    l.entries[5].data.classMask = 0x5;
    l.entries[6] = presentEntry();
    l.entries[6].data.classMode = 2;
    l.entries[6].data.classArticulation = 40;
    publishLaneStack(*l.views, l.entries, *l.cells, 2);
    EXPECT_EQ(l.mix(5).active, 0);
    EXPECT_EQ(l.mix(5).classMode, 1);
    EXPECT_EQ(l.mix(5).classArticulation, 1);
    EXPECT_EQ(l.mix(6).classArticulation, 16);

    l.entries[5].data.classMask = 0x9;
    // Puts a value in the gate that the entry's own data would not produce. The result shows that
    // only the mask byte comes from the entry: the other three are kept from the live word and
    // limited to 100, 127 and 127.
    l.views->gates[5].store(0x00FFFFFF);
    publishClassEntry(*l.views, l.entries, 2, 5);
    EXPECT_EQ(l.views->gates[5].load(), 0x097F7F64u);
    EXPECT_EQ(l.mix(6).classArticulation, 16);  // the others carry over
    const std::uint32_t before = l.views->gates[0].load();
    // Entry 0 has no class mode, so the call must leave its gate alone.
    publishClassEntry(*l.views, l.entries, 2, 0);  // not a classification entry
    EXPECT_EQ(l.views->gates[0].load(), before);
}

TEST(LaneStacks, ArticulationChoice)
{
    SelectionTable t;
    t.valid = 1;
    t.bandCount = 1;
    t.index.assign(17, 0);
    // Articulations 2, 3 and 5 present; 2 and 3 flagged.
    int id = 0;
    // The index is a running count: articulation k is present when index[k] is greater than
    // index[k - 1]. Here it steps up at 2, 3 and 5 only.
    for (int k = 1; k <= 16; ++k) {
        t.index[static_cast<std::size_t>(k - 1)] = id;
        if (k == 2 || k == 3 || k == 5)
            ++id;
        t.index[static_cast<std::size_t>(k)] = id;
    }
    // Bit k - 1 stands for articulation k, so these two bits flag 2 and 3.
    t.excludedColumns = 0b110;
    struct Case {
        int requested;
        bool hat, autoOrigin;
        int expected;
    };
    // A present articulation is kept, unless it is flagged and the request is an automatic one on
    // the hat. Otherwise the first present one is taken, and the hat skips flagged ones there too.
    // So 1 gives 2 normally but 5 on the hat, and 17 gives 2, not the nearer 5.
    const Case cases[] = {
        {3, false, false, 3}, {3, true, false, 3}, {3, true, true, 5}, {1, false, false, 2},
        {1, true, false, 5},  {0, true, true, 5},  {17, false, true, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(voices::chooseArticulation(t, c.requested, c.hat, c.autoOrigin), c.expected)
            << c.requested << ' ' << c.hat << ' ' << c.autoOrigin;
    SelectionTable absent;
    EXPECT_EQ(voices::chooseArticulation(absent, 7, true, true), 1);
}

// Levels are the kit's gains in percent, capped at 100: the main gain of 2.0 gives 100 and the
// slot gain of 0.25 gives 25. Layers past the two rooms get 100. The old trim is cleared, and the
// block is marked as seeded.
TEST(LaneStacks, DeriveLayerLevels)
{
    auto inst = roomKit(2, 2.0f);
    inst->kitSlotGains[0] = 0.25f;
    inst->kitSlotGains[1] = 0.0f;
    LayerBlock block;
    block.layers[0].trim = 3.0f;
    deriveLayerBlockLevels(block, *inst);
    const float expected[6] = {100.0f, 25.0f, 0.0f, 100.0f, 100.0f, 100.0f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(block.layers[static_cast<std::size_t>(k)].level, expected[k]) << k;
        EXPECT_FLOAT_EQ(block.layers[static_cast<std::size_t>(k)].trim, 0.0f);
    }
    EXPECT_EQ(block.levelState, 1);
}

// The return value is the number of entries that moved up. Removing entry 3 of ten moves 4 to 9,
// which makes six.
TEST(LaneStacks, RemoveEntryClosesTheGap)
{
    auto filled = [] {
        LaneStack s{};
        for (int i = 0; i < 10; ++i) {
            s[static_cast<std::size_t>(i)] = presentEntry();
            s[static_cast<std::size_t>(i)].path = "/k/" + std::to_string(i);
        }
        return s;
    };
    LaneStack s = filled();
    EXPECT_EQ(removeStackEntry(s, 3), 6);
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(s[static_cast<std::size_t>(i)].path, "/k/" + std::to_string(i + 1));
    EXPECT_EQ(s[9].present, 0);
    EXPECT_TRUE(s[9].path.empty());

    s = filled();
    // A classification entry ends the run that closes up. Only 4 and 5 move, the gap opens at 5,
    // and entry 6 keeps its place.
    s[6].data.classMode = 1;
    EXPECT_EQ(removeStackEntry(s, 3), 2);
    EXPECT_EQ(s[3].path, "/k/4");
    EXPECT_EQ(s[4].path, "/k/5");
    EXPECT_EQ(s[5].present, 0);
    EXPECT_EQ(s[6].path, "/k/6");

    // Depends on the removal above, which left entry 5 empty.
    EXPECT_EQ(removeStackEntry(s, 5), 0);   // empty
    EXPECT_EQ(removeStackEntry(s, 64), 0);
    EXPECT_EQ(removeStackEntry(s, 6), 0);   // a classification entry: reset in place
    EXPECT_EQ(s[6].present, 0);
}

// Setting the level sends all three values of the entry, velocity range included, under ids that
// count entries from 1: entry 1 of lane 0 is "kick.stack2".
TEST(LaneStacks, StackLevelMirrorsTheFirstTwoEntries)
{
    LaneStack s{};
    s[1].data.level = 70;
    s[1].data.velLo = 5;
    s[1].data.velHi = 99;
    std::map<std::string, float> set;
    auto record = [&](const std::string& id, float v) { set[id] = v; };
    setStackLevel(s, 0, 1, record);
    ASSERT_EQ(set.size(), 3u);
    EXPECT_FLOAT_EQ(set["kick.stack2.level"], 70.0f);
    EXPECT_FLOAT_EQ(set["kick.stack2.lo"], 5.0f);
    EXPECT_FLOAT_EQ(set["kick.stack2.hi"], 99.0f);
    set.clear();
    // Entry 2 is past the two mirrored ones and lane 6 does not exist, so neither call may reach
    // the recorder.
    setStackLevel(s, 0, 2, record);
    setStackLevel(s, 6, 0, record);
    EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace kv6::state::kit
