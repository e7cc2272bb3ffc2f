/*
 * Checks how a layer engine turns a hit into a layer and then into a sample of that layer, and how
 * engines joined in one lane share the result. ChoiceKit builds an instrument around a selection
 * table, and choiceEngineFor points an engine at it with fixed settings. Some tests call the
 * choosing functions directly, others go through triggerHit and read the started voice and the
 * counters. LinkedLane couples two engines through a callback and a common LinkedLayers, so there
 * the order of calls matters: the engine asked first chooses, the second looks that choice up.
 * Further tests cover table bounds, zero-based voice layers and the shared polarity bit.
 */
#include "audio/voices/LayerChoice.h"

#include "../detect/TableSynth.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Samples 1..count of `frames` constant frames, with a selection table; each sample's layer
// byte is the column of the first cell that lists it.
struct ChoiceKit {
    // Holds raw pointers into the two members below, the table and the frame data, so it is usable
    // as long as the kit itself stays alive and in place.
    VoiceInstrument instrument;
    SelectionTable table;
    std::vector<float> data;

    // The table is taken by value, so a test must finish editing its own SelectionTable before
    // building the kit, or edit the kit's member afterwards.
    ChoiceKit(std::int32_t count, SelectionTable t, std::int64_t frames = 64)
        : table(std::move(t)), data(static_cast<std::size_t>(frames), 0.5f)
    {
        instrument.sampleCount = count;
        for (std::int32_t s = 0; s < count; ++s) {
            VoiceSampleData d;
            d.outputLength = frames;
            d.headLength = frames;
            d.channels = 1;
            // All samples share this one buffer. Its size is fixed in the initializer list, so the
            // pointer stays valid; resizing data later would leave the samples pointing at freed
            // memory.
            d.head[0] = data.data();
            instrument.samples.push_back(d);
        }
        // 0 stands for a sample that no cell lists, since layers count from 1. The loop below also
        // relies on it to recognise a sample that has no layer yet.
        instrument.sampleLayers.assign(static_cast<std::size_t>(count), 0);
        for (std::int32_t b = 1; b <= table.bandCount; ++b)
            for (std::int32_t c = 1; c <= kArticulationColumns; ++c) {
                const auto [first, last] = table.range(b, c);
                // The range is half open and may be null for an empty cell. Rows form the outer
                // loop, so a sample listed in several cells keeps the layer of the lowest row, and
                // within a row that of the lowest layer. Numbers outside 1..count are skipped
                // because they have no entry in sampleLayers.
                for (const std::int32_t* p = first; p != nullptr && p < last; ++p)
                    if (*p >= 1 && *p <= count && instrument.sampleLayers[static_cast<std::size_t>(*p - 1)] == 0)
                        instrument.sampleLayers[static_cast<std::size_t>(*p - 1)] = static_cast<std::uint8_t>(c);
            }
        instrument.selection = &table;
    }
    // A copy would still have its instrument pointing at the source's table and buffer. Declaring
    // this also suppresses the implicit move, so kits are built in place as locals or members.
    ChoiceKit(const ChoiceKit&) = delete;
};

// Hat-like choice settings: three categories on layers 1, 2, 3 at 0.3 and 0.7.
LayerChoiceSettings threeCategories()
{
    LayerChoiceSettings s;
    s.positionMode = 1;
    s.enabled = 1;
    s.threshold1 = 0.3f;
    s.threshold2 = 0.7f;
    // Indexed by the zero-based category: category 2 gives layer 3. With the thresholds above,
    // level 0.2 falls in category 0, 0.5 in category 1 and 0.9 in category 2.
    s.positionColumns = {1, 2, 3, 0};
    return s;
}

// The engine keeps a pointer to the kit's instrument, so passing a temporary kit would leave it
// dangling. Round robin and hand alternation are switched off here, which makes the choice
// repeatable; tests of those features switch them on again afterwards.
std::unique_ptr<LayerEngine> choiceEngineFor(const ChoiceKit& kit, const LayerChoiceSettings& layerChoice = threeCategories())
{
    auto e = std::make_unique<LayerEngine>();
    e->setUpRenderState({44100.0f, 512, 0, 0.12f, 0.03f});
    e->setInstrument(&kit.instrument);
    e->resync();
    e->choiceSettings.layerLimit = 16;
    e->choiceSettings.layerChoice = layerChoice;
    e->choiceSettings.sampleChoice.roundRobin = 0;
    e->choiceSettings.sampleChoice.handAlternate = 0;
    return e;
}

// One row, layers 1..3 with samples 1..3.
SelectionTable threeLayers()
{
    // The first list gives one level per row. The cells follow as row and layer, both from 1, and
    // then the sample numbers in playing position order.
    return kv6::test::makeTable({0.5f}, {{{1, 1}, {1}}, {{1, 2}, {2}}, {{1, 3}, {3}}});
}

// The position is looked for in a fixed order: the forced one if its flag is on and it is not
// negative, then the second position, then the level. Without categories the result is the table's
// layer count held between 1 and the limit, whatever the hit carries.
TEST(LayerChoice, LayerByForcedPositionSecondPositionOrLevel)
{
    const ChoiceKit kit(3, threeLayers());
    LayerChoiceSettings noCategories = threeCategories();
    noCategories.positionMode = 0;
    LayerChoiceSettings off = threeCategories();
    off.enabled = 0;
    struct Case {
        const char* name;
        LayerChoiceSettings settings;
        std::int32_t limit;
        std::uint8_t forcedOn;
        std::int8_t forced;
        std::int8_t second;
        float level;
        std::int32_t expect;
    };
    // Where two sources compete they disagree, so the expected value tells which one won. Forced
    // position 2 gives layer 3 while level 0.1 alone would give 1, and second position 1 gives
    // layer 2 while level 0.9 would give 3. With categories off, three layers under limit 2 give
    // 2, and limit 0 still gives 1.
    const Case cases[] = {
        {"soft level", threeCategories(), 16, 0, -1, -1, 0.2f, 1},
        {"middle level", threeCategories(), 16, 0, -1, -1, 0.5f, 2},
        {"hard level", threeCategories(), 16, 0, -1, -1, 0.9f, 3},
        {"forced position wins over level", threeCategories(), 16, 1, 2, 0, 0.1f, 3},
        {"forced flag off: position ignored", threeCategories(), 16, 0, 0, -1, 0.9f, 3},
        {"negative forced position: second position", threeCategories(), 16, 1, -1, 1, 0.9f, 2},
        {"negative forced and second: level", threeCategories(), 16, 1, -1, -1, 0.9f, 3},
        {"no categories: the layer count, limited", noCategories, 2, 0, -1, -1, 0.9f, 2},
        {"no categories: the table's count", noCategories, 16, 0, -1, -1, 0.1f, 3},
        {"limit 0: one layer", noCategories, 0, 0, -1, -1, 0.9f, 1},
        {"settings off: the layer count", off, 16, 1, 0, -1, 0.1f, 3},
    };
    for (const Case& c : cases) {
        const auto e = choiceEngineFor(kit, c.settings);
        // Replaces the limit of 16 set by choiceEngineFor, which is above the three layers of the
        // kit and so would never cut the count.
        e->choiceSettings.layerLimit = c.limit;
        VoiceHit h;
        h.forcedPositionOn = c.forcedOn;
        h.forcedPosition = c.forced;
        h.secondPosition = c.second;
        h.layerLevel = c.level;
        EXPECT_EQ(chooseLayerForHit(*e, h), c.expect) << c.name;
    }
}

// Two rows (levels 0.2 and 0.8) of layer 1: samples 1, 2 and 3, 4; layer 2: sample 5.
SelectionTable twoRows()
{
    return kv6::test::makeTable({0.2f, 0.8f}, {{{1, 1}, {1, 2}}, {{2, 1}, {3, 4}}, {{1, 2}, {5}}});
}

// Two levels steer the choice separately: layerLevel selects the layer and sampleLevel the row
// within it.
TEST(LayerChoice, TriggerPlaysTheChosenSampleNotThePresetOne)
{
    const ChoiceKit kit(5, twoRows());
    struct Case {
        const char* name;
        float layerLevel;
        float sampleLevel;
        std::int32_t expect;
    };
    // Level 0.1 lies nearest the row at 0.2, and 0.9 nearest the row at 0.8. With round robin off
    // the first sample of the cell plays, so 1 or 3. Layer 2 has a sample in row 1 alone, so the
    // middle layer plays sample 5 even though the sample level points to row 2.
    const Case cases[] = {
        {"soft layer, soft row", 0.1f, 0.1f, 1},
        {"soft layer, hard row", 0.1f, 0.9f, 3},
        {"middle layer", 0.5f, 0.9f, 5},
    };
    for (const Case& c : cases) {
        const auto e = choiceEngineFor(kit);
        VoiceHit h;
        h.sample = 4;  // the preset sample: only the choice counts
        // Full level here, while the soft rows are still expected below, shows that neither of
        // these two fields picks the row.
        h.level = h.levelClamped = 1.0f;
        h.layerLevel = c.layerLevel;
        h.sampleLevel = c.sampleLevel;
        triggerHit(*e, h, 0);
        ASSERT_EQ(e->voiceSlotCount, 1) << c.name;
        EXPECT_EQ(e->voices[0].sample, c.expect) << c.name;
        EXPECT_EQ(e->hitsTriggered, 1u) << c.name;
    }
}

// A hit whose choice fails is counted as one dropped start and not as a triggered hit. A fresh
// engine per case keeps the counters from adding up.
TEST(LayerChoice, ChoicesWithoutAPlayableSampleStartNoVoice)
{
    // Sample 9 lies outside the kit's 5 samples; a narrow level window without zones gives none.
    const ChoiceKit outside(5, kv6::test::makeTable({0.5f}, {{{1, 1}, {9}}}));
    const ChoiceKit normal(5, twoRows());
    const ChoiceKit empty(5, SelectionTable{});
    struct Case {
        const char* name;
        // A reference, because kits cannot be copied; the three kits above live until the loop is
        // done.
        const ChoiceKit& kit;
        float levelLo;
    };
    const Case cases[] = {
        {"sample outside the kit", outside, -1.0f},
        {"narrow window without zones", normal, 0.3f},
        {"empty table", empty, -1.0f},
    };
    for (const Case& c : cases) {
        const auto e = choiceEngineFor(c.kit);
        e->choiceSettings.sampleChoice.levelLo = c.levelLo;
        e->choiceSettings.sampleChoice.levelHi = 1.0f;
        VoiceHit h;
        // This preset sample exists in all three kits, so a fallback to it would start a voice and
        // show up in the counts.
        h.sample = 1;
        h.level = h.levelClamped = 1.0f;
        triggerHit(*e, h, 0);
        EXPECT_EQ(e->voiceSlotCount, 0) << c.name;
        EXPECT_EQ(e->hitsTriggered, 0u) << c.name;
        EXPECT_EQ(e->startsDropped, 1u) << c.name;
    }
}

TEST(LayerChoice, HandsAlternateByTheTimeBetweenHits)
{
    // One row of layer 1 with four samples: hand 1 plays 1..2, hand 2 plays 3..4.
    const ChoiceKit kit(4, kv6::test::makeTable({0.5f}, {{{1, 1}, {1, 2, 3, 4}}}));
    // One engine serves all four hits, because the hand and the time of the last hit carry over
    // from one choice to the next.
    const auto e = choiceEngineFor(kit);
    e->choiceSettings.sampleChoice.roundRobin = 1;
    e->choiceSettings.sampleChoice.handAlternate = 1;
    e->choiceSettings.sampleChoice.sampleRate = 44100;
    e->choiceSettings.sampleChoice.handTimingMs = 670.0f;
    const std::int64_t step = 4410;  // 100 ms
    // The window of 670 ms is 29547 frames at 44100. Hits two and three come 4410 frames after
    // their predecessor and count as quick, so the hand changes from 1 to 2 and back to 1. The
    // fourth comes 44100 frames later, outside the window, and plays with hand 1 again instead of
    // alternating to 2.
    const std::int64_t positions[] = {1000000, 1000000 + step, 1000000 + 2 * step, 1000000 + 2 * step + 44100};
    const std::int32_t hands[] = {1, 2, 1, 1};
    const std::uint32_t quick[] = {0, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        VoiceHit h;
        h.hitPosition = positions[i];
        const SampleChoice c = chooseForHit(*e, h, positions[i]);
        EXPECT_EQ(c.hand, hands[i]) << i;
        EXPECT_EQ(c.quickHit, quick[i]) << i;
        // The split of the cell into halves is checked for quick hits alone; the first and the
        // last hit may play any of the four samples.
        if (quick[i] != 0) {
            EXPECT_TRUE(hands[i] == 1 ? c.sample <= 2 : c.sample >= 3) << i << " played " << c.sample;
        }
    }
}

// Two engines with their own kits of eight samples, able to find each other's choices. The kits
// are declared before the engines, so the engines are destroyed first and never outlive the
// instruments they point to. The callback context is the address of the member lane, so an object
// must stay where it was built.
struct LinkedLane {
    ChoiceKit a;
    ChoiceKit b;
    std::unique_ptr<LayerEngine> ea;
    std::unique_ptr<LayerEngine> eb;
    LinkedLayers lane;

    LinkedLane(SelectionTable ta, SelectionTable tb) : a(8, std::move(ta)), b(8, std::move(tb))
    {
        ea = choiceEngineFor(a);
        eb = choiceEngineFor(b);
        for (LayerEngine* e : {ea.get(), eb.get()}) {
            e->choiceSettings.sampleChoice.roundRobin = 1;
            e->linkEnabled = 1;
            // Equal ids are what lets one engine answer for the other.
            e->linkId = 7;
            e->linkCallback = findLinkedChoice;
            e->linkContext = &lane;
        }
        eb->choiceState.generatorState = 0xABCDEF;  // b alone would draw differently
        lane.engines[0] = ea.get();
        lane.engines[1] = eb.get();
        lane.count = 2;
    }
};

// Equal n gives equal positions, which is how two engines see one and the same hit: n = 3 gives
// hit position 3000 and host position 8000.
VoiceHit linkedHit(std::int64_t n)
{
    VoiceHit h;
    h.hitPosition = 1000 * n;
    h.hostPosition = 5000 + 1000 * n;
    return h;
}

TEST(LayerChoice, LinkedLayersPlayTheSameSampleForTheSameHit)
{
    // Both layers hold samples 1..4 in one cell.
    LinkedLane l(kv6::test::makeTable({0.5f}, {{{1, 1}, {1, 2, 3, 4}}}), kv6::test::makeTable({0.5f}, {{{1, 1}, {4, 3, 2, 1}}}));
    for (std::int64_t n = 1; n <= 20; ++n) {
        SampleChoice ca;
        SampleChoice cb;
        // The first engine must be asked before the second. At that moment no choice for this hit
        // exists, so it draws its own; the second then finds it. Swapping the two calls would swap
        // the counters checked after the loop.
        chooseSampleForHit(ca, *l.ea, linkedHit(n), 1);
        chooseSampleForHit(cb, *l.eb, linkedHit(n), 1);
        ASSERT_GE(ca.sample, 1);
        EXPECT_EQ(cb.sample, ca.sample) << "hit " << n;
        // The second cell lists the samples backwards, so sample 4 is at position 1 and sample 1
        // at position 4. A shared position instead of a shared sample number would fail here.
        EXPECT_EQ(cb.position, 5 - ca.sample) << "its position in b's own cell";
        EXPECT_EQ(l.eb->choiceState.chosenSample, ca.sample);
    }
    EXPECT_EQ(l.eb->linkedChoices, 20u);
    EXPECT_EQ(l.ea->ownChoices, 20u);  // a asked first each time and found nothing
    EXPECT_EQ(l.ea->recentCount, 8);

    // Only the 8 newest choices are kept: b finds hit 13 (the 8th newest) but not hit 12.
    std::int32_t s = 0;
    std::int32_t p = 0;
    // After 20 hits the eight kept ones are 13 to 20.
    EXPECT_TRUE(findLinkedChoice(&l.lane, *l.eb, linkedHit(13), 1, 1, s, p));
    EXPECT_FALSE(findLinkedChoice(&l.lane, *l.eb, linkedHit(12), 1, 1, s, p));
    EXPECT_EQ(p, 0);
    // Another link id does not answer.
    l.eb->linkId = 8;
    // Hit 20 is the newest and still kept, so the differing id alone makes this lookup fail.
    EXPECT_FALSE(findLinkedChoice(&l.lane, *l.eb, linkedHit(20), 1, 1, s, p));
}

// A found choice is taken over if the asking engine's own cell contains that sample. Otherwise the
// engine draws for itself, and the choice counts as its own and not as linked.
TEST(LayerChoice, ALinkedSampleOutsideTheCellIsNotGiven)
{
    // a plays 1..4, b's cell holds 5..8: b always chooses by itself.
    LinkedLane l(kv6::test::makeTable({0.5f}, {{{1, 1}, {1, 2, 3, 4}}}), kv6::test::makeTable({0.5f}, {{{1, 1}, {5, 6, 7, 8}}}));
    for (std::int64_t n = 1; n <= 5; ++n) {
        SampleChoice ca;
        SampleChoice cb;
        chooseSampleForHit(ca, *l.ea, linkedHit(n), 1);
        chooseSampleForHit(cb, *l.eb, linkedHit(n), 1);
        EXPECT_GE(cb.sample, 5);
        EXPECT_EQ(l.eb->choiceState.chosenSample, cb.sample);
    }
    EXPECT_EQ(l.eb->linkedChoices, 0u);
    EXPECT_EQ(l.eb->ownChoices, 5u);
}

TEST(LayerChoice, TheFixedLinkKeepsTheHitsPresetSample)
{
    LinkedLane l(kv6::test::makeTable({0.5f}, {{{1, 1}, {1, 2, 3, 4}}}), kv6::test::makeTable({0.5f}, {{{1, 1}, {1, 2, 3, 4}}}));
    // Matches the engines' link id. A lane with such a fixed link answers with the sample already
    // set in the hit, so no earlier choice by another engine is needed.
    l.lane.fixedLink = 7;
    l.a.instrument.selectionRowMemory = 1;
    l.ea->choiceSettings.rowMemory = 1;
    for (const std::int32_t preset : {3, 1, 3, 2}) {
        VoiceHit h = linkedHit(preset);
        h.sample = preset;
        SampleChoice c;
        chooseSampleForHit(c, *l.ea, h, 1);
        EXPECT_EQ(c.sample, preset);
        // The cell lists 1 to 4 in order, so position and sample number coincide.
        EXPECT_EQ(c.position, preset);
        EXPECT_EQ(l.ea->choiceState.lastSample, preset);  // row memory follows the linked choice
    }
    // A preset sample outside the cell is not given: the layer chooses by itself.
    VoiceHit h = linkedHit(99);
    // Sample 6 exists in the kit of eight but not in the cell of four, so membership of the cell
    // decides. The single own choice counted below also shows that the four presets before were
    // not counted as own choices.
    h.sample = 6;
    SampleChoice c;
    chooseSampleForHit(c, *l.ea, h, 1);
    EXPECT_GE(c.sample, 1);
    EXPECT_LE(c.sample, 4);
    EXPECT_EQ(l.ea->ownChoices, 1u);
}

// Rows, layers and the returned position count from 1, and 0 means that the sample is not in the
// cell or the cell does not exist.
TEST(LayerChoice, KitCellTableReadsOnlyInsideTheTables)
{
    SelectionTable t = twoRows();
    const ChoiceKit kit(5, t);
    const KitCellTable cells = kitCellTableOf(kit.instrument);
    EXPECT_EQ(cells.rows, 2);
    EXPECT_EQ(cellPositionOf(cells, 2, 1, 4), 2);  // the last row, (r - 1) x 16 + (l - 1)
    EXPECT_EQ(cellPositionOf(cells, 1, 2, 5), 1);
    EXPECT_EQ(cellPositionOf(cells, 3, 1, 4), 0);   // past the rows
    EXPECT_EQ(cellPositionOf(cells, 0, 1, 1), 0);
    EXPECT_EQ(cellPositionOf(cells, 1, 17, 1), 0);  // past the layers
    EXPECT_EQ(cells.layerOf(5), 2);
    EXPECT_EQ(cells.layerOf(6), 0);

    // Cell starts cut short or pointing past the sample-index table read as empty cells.
    ChoiceKit cut(5, twoRows());
    // Row 2, layer 1 is cell 16. With 17 entries left its start survives, but no entry follows
    // that could bound it. The kit is built with the intact table first, because its constructor
    // walks every cell.
    cut.table.index.resize(17);
    EXPECT_EQ(cellPositionOf(kitCellTableOf(cut.instrument), 2, 1, 4), 0);
    ChoiceKit wild(5, twoRows());
    // Here the start of the same cell lies far beyond the few sample numbers stored, so following
    // it would read outside the table.
    wild.table.index[16] = 1000;
    EXPECT_EQ(cellPositionOf(kitCellTableOf(wild.instrument), 2, 1, 3), 0);
}

// The result counts from 0, with -1 for no layer. The sources are tried in order: edited position,
// measured level, articulation class, then the layer of the matched sample. A negative value
// passes on to the next source.
TEST(VoiceLayer, VoiceLayerOfAHit)
{
    // Three layers with samples 1, 2, 3; sample 4 sits in layer 5, which only a category names.
    SelectionTable t = kv6::test::makeTable({0.5f}, {{{1, 1}, {1}}, {{1, 2}, {2}}, {{1, 3}, {3}}});
    const ChoiceKit kit(4, t);
    const ChoiceKit one(1, kv6::test::makeTable({0.5f}, {{{1, 1}, {1}}}));
    struct Case {
        const char* name;
        const ChoiceKit& kit;
        std::int8_t choicePosition;
        float articulationLevel;
        std::int8_t articulationClass;
        std::int32_t sample;
        std::int32_t expect;
    };
    // The first case sets sources that contradict each other: level 0.9, class 2 and sample 3 all
    // point to the top, yet edited position 0 wins. In the fourth, level 0.8 gives 2 although
    // class 0 and sample 1 point to the bottom. A kit with a single layer still spreads the level
    // over 0, 1 and 2.
    const Case cases[] = {
        {"edited position 0", kit, 0, 0.9f, 2, 3, 0},
        {"edited position 1: the middle", kit, 1, -1.0f, -1, 1, 1},
        {"edited position 2: the top", kit, 2, -1.0f, -1, 1, 2},
        {"measured level", kit, -1, 0.8f, 0, 1, 2},
        {"articulation class 1", kit, -1, -1.0f, 1, 1, 1},
        {"the matched sample's layer", kit, -1, -1.0f, -1, 2, 1},
        {"a sample outside the kit", kit, -1, -1.0f, -1, 9, -1},
        {"one layer: v 0.2", one, -1, 0.2f, -1, 1, 0},
        {"one layer: v 0.5", one, -1, 0.5f, -1, 1, 1},
        {"one layer: v 0.9", one, -1, 0.9f, -1, 1, 2},
        {"one layer: no level, class or known sample", one, -1, -1.0f, -1, 9, -1},
    };
    for (const Case& c : cases) {
        const auto e = choiceEngineFor(c.kit);
        VoiceHit h;
        h.choicePosition = c.choicePosition;
        h.articulationLevel = c.articulationLevel;
        h.articulationClass = c.articulationClass;
        h.sample = c.sample;
        EXPECT_EQ(voiceLayerFor(*e, 1, h), c.expect) << c.name;
    }
    const auto e = choiceEngineFor(kit);
    VoiceHit h;
    // Position 0 gave layer 0 in the table above, so the two results of -1 come from the switch
    // and from the mode, not from the hit.
    h.choicePosition = 0;
    EXPECT_EQ(voiceLayerFor(*e, 0, h), -1) << "voice layers off";
    e->choiceSettings.layerChoice.positionMode = 2;
    EXPECT_EQ(voiceLayerFor(*e, 1, h), -1) << "four categories";
}

TEST(VoiceLayer, LayerOfASampleOutsideTheList)
{
    // Layers 1, 2, 4 hold samples 1, 2, 3; the layer mask leaves out layer 4, which is the
    // category-2 layer: its sample ranks by the category level 1.0 among two layers.
    const ChoiceKit kit(3, kv6::test::makeTable({0.5f}, {{{1, 1}, {1}}, {{1, 2}, {2}}, {{1, 4}, {3}}}));
    LayerChoiceSettings s = threeCategories();
    s.positionColumns = {1, 2, 4, 0};
    // Bit 0 stands for layer 1, so this keeps layers 1 and 2.
    s.columnMask = 0b0011;
    const auto e = choiceEngineFor(kit, s);
    EXPECT_EQ(voiceLayerOfSample(*e, 1), 0);
    EXPECT_EQ(voiceLayerOfSample(*e, 2), 1);
    // Sample 3 sits in layer 4, outside the mask, but category 2 names that layer, so it gets the
    // upper of the two remaining ranks.
    EXPECT_EQ(voiceLayerOfSample(*e, 3), 1);
    e->choiceSettings.layerChoice.positionColumns = {1, 2, 5, 0};
    EXPECT_EQ(voiceLayerOfSample(*e, 3), -1) << "a layer in no category";
    e->choiceSettings.layerChoice.positionMode = 0;
    EXPECT_EQ(voiceLayerOfSample(*e, 3), -1) << "no categories";

    // Excluded layers leave the list when the settings use the mask.
    SelectionTable t = kv6::test::makeTable({0.5f}, {{{1, 1}, {1}}, {{1, 2}, {2}}, {{1, 3}, {3}}});
    // Bit 1 is layer 2. Without it the list is 1 and 3, and sample 3 moves from rank 2 down to
    // rank 1. The bit has to be set before the kit below copies the table.
    t.excludedColumns = 0b0010;
    const ChoiceKit excluded(3, t);
    const auto x = choiceEngineFor(excluded);
    x->choiceSettings.layerChoice.honourExclusions = 1;
    EXPECT_EQ(voiceLayerOfSample(*x, 3), 1);
    x->choiceSettings.layerChoice.honourExclusions = 0;
    EXPECT_EQ(voiceLayerOfSample(*x, 3), 2);
}

// Engines are searched in lane order for one of the same non-zero group whose polarity is decided.
// The engine that asks gets no priority for its own bit.
TEST(LayerChoice, LinkedPolarityTakesTheFirstDecidedEngineOfTheGroup)
{
    const auto owned = std::make_unique<std::array<LayerEngine, 3>>();
    // The names refer to the array elements and copy nothing, so the addresses stored in the lane
    // are those of the engines set up below.
    auto& [inlineEngine, first, second] = *owned;
    LinkedLayers lane;
    lane.engines = {&inlineEngine, &first, &second};
    lane.count = 3;
    inlineEngine.linkGroup = 2;
    first.linkGroup = 3;
    first.polarityDecided = 1;
    first.polarityBit = 1;
    second.linkGroup = 3;
    second.polarityDecided = 1;
    second.polarityBit = 0;
    // 9 is neither polarity value, so it reveals whether a call wrote the output. Both failing
    // calls below must leave it alone.
    std::uint8_t out = 9;
    // The asking engine has decided on 0 itself, but the one before it in the lane has the same
    // group and decided on 1, so 1 is returned.
    EXPECT_TRUE(LayerEngine::linkedPolarity(&lane, second, out));
    EXPECT_EQ(out, 1);
    out = 9;
    EXPECT_FALSE(LayerEngine::linkedPolarity(&lane, inlineEngine, out)) << "no decided engine in group 2";
    second.linkGroup = 0;
    EXPECT_FALSE(LayerEngine::linkedPolarity(&lane, second, out)) << "group 0";
    EXPECT_EQ(out, 9);
}

}  // namespace
}  // namespace kv6::render
