// Representative samples of an articulation across a kit's layers, the layer order
// they are taken in, and one sample as mono audio.
#include "ui/editor/kits/DropTargets.h"
#include "ui/editor/kits/KitSampleRoutines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::core {
namespace {

// A table of `levels.size()` layers whose articulation `a` holds samples[layer]
// (ids), every other articulation empty.
SelectionTable tableWith(const std::vector<float>& levels, int a, const std::vector<std::vector<std::int32_t>>& samples)
{
    SelectionTable t;
    t.valid = 1;
    t.bandCount = static_cast<std::int32_t>(levels.size());
    t.bandLevels = levels;
    for (std::size_t layer = 0; layer < levels.size(); ++layer)
        for (int c = 1; c <= 16; ++c) {
            t.index.push_back(static_cast<std::int32_t>(t.sampleIds.size()));
            if (c == a)
                for (const std::int32_t id : samples[layer])
                    t.sampleIds.push_back(id);
        }
    t.index.push_back(static_cast<std::int32_t>(t.sampleIds.size()));
    return t;
}

TEST(KitSampleRoutines, SevenLayersGiveFiveSpreadSamples)
{
    // Layer k (1-based) is loudest last; its one sample of articulation 4 is 100 + k.
    std::vector<float> levels;
    std::vector<std::vector<std::int32_t>> samples;
    for (int k = 1; k <= 7; ++k) {
        levels.push_back(0.1f * static_cast<float>(k));
        samples.push_back({100 + k});
    }
    const SelectionTable t = tableWith(levels, 4, samples);
    std::array<std::int32_t, 5> out{};
    ASSERT_EQ(pickArticulationSamples(t, 4, out), 5);
    // Sorted loudest first: layers 7..1; positions 0, 2, 3, 5, 6.
    EXPECT_EQ(out, (std::array<std::int32_t, 5>{107, 105, 104, 102, 101}));
    // Five layers: positions 0, 1, 2, 3, 4.
    const SelectionTable five = tableWith({0.5f, 0.4f, 0.3f, 0.2f, 0.1f}, 16, {{1}, {2}, {3}, {4}, {5}});
    ASSERT_EQ(pickArticulationSamples(five, 16, out), 5);
    EXPECT_EQ(out, (std::array<std::int32_t, 5>{1, 2, 3, 4, 5}));
}

TEST(KitSampleRoutines, FewLayersGiveTheirSamplesRoundByRound)
{
    const SelectionTable t = tableWith({0.9f, 0.5f, 0.1f}, 1, {{11, 12}, {21, 22}, {31, 32}});
    std::array<std::int32_t, 5> out{};
    ASSERT_EQ(pickArticulationSamples(t, 1, out), 5);
    EXPECT_EQ(out, (std::array<std::int32_t, 5>{11, 21, 31, 12, 22}));
    // Two layers of one sample: two, the rest zero.
    const SelectionTable two = tableWith({0.2f, 0.8f}, 1, {{5}, {6}});
    ASSERT_EQ(pickArticulationSamples(two, 1, out), 2);
    EXPECT_EQ(out, (std::array<std::int32_t, 5>{6, 5, 0, 0, 0}));
    // An articulation in no layer, outside 1..16, or a table not set: none.
    EXPECT_EQ(pickArticulationSamples(t, 2, out), 0);
    EXPECT_EQ(out, (std::array<std::int32_t, 5>{}));
    EXPECT_EQ(pickArticulationSamples(t, 0, out), 0);
    EXPECT_EQ(pickArticulationSamples(t, 17, out), 0);
    SelectionTable unset = t;
    unset.valid = 0;
    EXPECT_EQ(pickArticulationSamples(unset, 1, out), 0);
}

TEST(KitSampleRoutines, LayersSortLoudestFirstAndKeepTies)
{
    SelectionTable t;
    t.bandLevels = {0.5f, std::nanf(""), 0.5f, 0.9f, -0.5f, 0.5f};
    std::vector<int> layers{1, 2, 3, 4, 5, 6};
    sortLayersByVelocity(layers, t);
    EXPECT_EQ(layers, (std::vector<int>{4, 1, 3, 6, 5, 2}));  // NaN counts as -1, below -0.5
}

TEST(KitSampleRoutines, OneSampleAsMonoAudio)
{
    Instrument inst;
    inst.sampleCount = 3;
    inst.samples.resize(3);
    for (int i = 0; i < 100; ++i)
        inst.samples[0].resident[0].push_back(0.01f * static_cast<float>(i));
    inst.samples[1].resident[0] = {1.0f, 0.5f, 0.25f};
    inst.samples[1].resident[1] = {0.0f, -0.5f};
    std::vector<float> out;
    ASSERT_TRUE(sampleMonoAudio(inst, 1, out));
    ASSERT_EQ(out.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(i)], 0.01f * static_cast<float>(i));
    ASSERT_TRUE(sampleMonoAudio(inst, 2, out));
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.0f}));  // as long as the shorter channel
    EXPECT_FALSE(sampleMonoAudio(inst, 3, out));         // no resident data
    EXPECT_FALSE(sampleMonoAudio(inst, 0, out));
    EXPECT_FALSE(sampleMonoAudio(inst, 4, out));
}

TEST(KitSampleRoutines, PedalSoundsByTheirWords)
{
    const std::string names[] = {"HH Foot Chick", "Closed", "Pedal Splash", "Stomps", "Footage"};
    EXPECT_EQ(pedalArticulationMask(names, names + 3), 0b101);
    EXPECT_EQ(pedalArticulationMask(names, names + 5), 0b1101);  // "footage" is no pedal word
    std::string many[17];
    many[16] = "pedal";  // only the first 16 names count
    EXPECT_EQ(pedalArticulationMask(many, many + 17), 0);
}

TEST(KitSampleRoutines, DropTargetsAndDrumTypes)
{
    struct Case {
        const char* what;
        ZemDragItem item;
        ZemDropTarget target;
        ZemDropResult result;
    };
    const ZemDropResult none;
    const Case cases[] = {
        {"a WAV on a tom class row", {"/s/a.wav", 0, 3}, {1, 3, 0}, none},
        {"the WAV on lane 3's main target", {"/s/a.wav", 0, 3}, {2, 3, -1}, {2, 3, 0, -1}},
        {"a kit on the main target names its articulation", {"/k/t.zem", 16, 3}, {3, 3, -1}, {2, 3, 16, -1}},
        {"articulation 17 is none", {"/k/t.zem", 17, 3}, {2, 3, -1}, {2, 3, 0, -1}},
        {"a tom kit on hi-hat class 0", {"/k/t.zem", 0, 3}, {1, 2, 0}, none},
        {"a tom kit on tom class 3", {"/k/t.zem", 0, 3}, {1, 3, 3}, {1, 3, -1, 3}},
        {"tom class 4 is outside", {"/k/t.zem", 0, 3}, {1, 3, 4}, none},
        {"a hi-hat kit on hi-hat class 2", {"/k/h.ZEM", 2, 2}, {1, 2, 2}, {1, 2, 2, 2}},
        {"hi-hat class 3 is outside", {"/k/h.zem", 0, 2}, {1, 2, 3}, none},
        {"class rows only on lanes 2 and 3", {"/k/t.zem", 0, 3}, {1, 0, 0}, none},
        {"lane 6", {"/k/t.zem", 0, 3}, {2, 6, -1}, none},
        {"an empty path", {"", 0, 3}, {2, 3, -1}, none},
        {"a text file", {"/k/notes.txt", 0, 3}, {2, 3, -1}, none},
        {"target kind 4", {"/k/t.zem", 0, 3}, {4, 3, 0}, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveZemDropTarget(c.item, c.target), c.result) << c.what;

    // The feed's lists decide first, kick to the second cymbal list.
    std::array<std::vector<ui::library::ZemEntry>, 6> feed;
    feed[2].push_back({});
    feed[2].back().path = "/k/Tom Named.zem";  // listed as a hi-hat
    feed[5].push_back({});
    feed[5].back().path = "/k/Crash.zem";
    feed[0].push_back({});
    feed[0].back().path = "/k/Gone.zem";
    feed[0].back().unavailable = true;
    EXPECT_EQ(feedDrumType(feed, "/k/Tom Named.zem"), 2);
    EXPECT_EQ(feedDrumType(feed, "/k/Crash.zem"), 4);
    EXPECT_EQ(feedDrumType(feed, "/k/Gone.zem"), 5);
    EXPECT_EQ(feedDrumType(feed, "/k/tom named.zem"), 5);  // exact paths only
    EXPECT_EQ(feedDrumType(feed, ""), 5);
    EXPECT_EQ(itemDrumType(nullptr, "/s/unlisted.wav"), 5);
}

}  // namespace
}  // namespace kv6::core
