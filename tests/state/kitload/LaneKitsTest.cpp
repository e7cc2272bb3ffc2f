// The small lane operations the apply and the mode strips share.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "runtime/AppDataFolder.h"

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::fakeInstrument;

TEST(LaneKits, SuffixFamiliesAndKitOwnedParameters)
{
    struct Case {
        const char* suffix;
        kit::SuffixFamily family;
        bool kitOwned;
    };
    // The near misses mark the limits. "art.sel" is in the articulation family but a bare "art"
    // isn't; "stack1" counts but "stack3" doesn't. Layer levels and trims are kit-owned for layers
    // 1 and 6 but not 7, "mute" isn't kit-owned, and "layer1.levels" shows that the name must
    // match to its end.
    const Case cases[] = {
        {"art.sel", kit::SuffixFamily::Articulation, false}, {"art", kit::SuffixFamily::Ordinary, false},
        {"split1", kit::SuffixFamily::Split, false},         {"split", kit::SuffixFamily::Split, false},
        {"kit.detail", kit::SuffixFamily::Kit, false},       {"stack1.level", kit::SuffixFamily::Stack, false},
        {"stack3.level", kit::SuffixFamily::Ordinary, false}, {"pitch", kit::SuffixFamily::Ordinary, true},
        {"pitchlock", kit::SuffixFamily::Ordinary, true},    {"layer6.trim", kit::SuffixFamily::Ordinary, true},
        {"layer1.level", kit::SuffixFamily::Ordinary, true}, {"layer7.level", kit::SuffixFamily::Ordinary, false},
        {"layer1.mute", kit::SuffixFamily::Ordinary, false}, {"layer1.levels", kit::SuffixFamily::Ordinary, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kit::suffixFamily(c.suffix), c.family) << c.suffix;
        EXPECT_EQ(kit::isKitOwnedParameter(c.suffix), c.kitOwned) << c.suffix;
    }
    // The cut is at the first dot, which drops the lane name and keeps the dots that belong to the
    // suffix.
    EXPECT_EQ(kit::paramSuffix("toms.art.fit"), "art.fit");
}

TEST(LaneKits, WithArticulationReplacesTheSelection)
{
    struct Case {
        int articulation;
        std::vector<std::string> suffixes;
        float selected;  // 0: no "art.sel"
    };
    // 20 is limited to 16, 5 passes as it is, and 0 removes the selection without adding a new
    // one.
    const Case cases[] = {{20, {"hat.x", "art.sel"}, 16.0f}, {5, {"hat.x", "art.sel"}, 5.0f}, {0, {"hat.x"}, 0.0f}};
    for (const Case& c : cases) {
        kit::ArticulationStrip s;
        s.present = true;
        // Two selections stand around another value: both must go, and the new one is appended
        // after what remains, so the result reads "hat.x", "art.sel".
        s.values = {{"art.sel", 3.0f}, {"hat.x", 1.0f}, {"art.sel", 4.0f}};
        const kit::ArticulationStrip out = kit::withArticulation(std::move(s), c.articulation);
        std::vector<std::string> suffixes;
        for (const kit::ParamValue& v : out.values)
            suffixes.push_back(v.suffix);
        EXPECT_EQ(suffixes, c.suffixes) << c.articulation;
        // find returns null for a suffix the strip doesn't hold, so it is dereferenced just in the
        // cases that expect a selection.
        if (c.selected > 0.0f) {
            EXPECT_FLOAT_EQ(out.find("art.sel")->value, c.selected);
        }
        // The strip is passed by move, and its values must have left the source.
        EXPECT_TRUE(s.values.empty());
    }
}

TEST(LaneKits, ArticulationStripCapturesAndRestores)
{
    ApplyRig r;
    std::array<kit::LaneLayerTable, 6> tables{};
    // The context works on these tables rather than on a copy, so they have to outlive it.
    kit::LaneParamContext c{r.parameters, tables};
    ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "hat.split1", 0.3f));
    ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "hat.art.sel", 3.0f));
    ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "hat.pitch", 2.0f));
    c.layerTables[2].articulationValue = 0.75f;
    c.layerTables[2].articulationBytes[32] = 9;
    // Lane 2 is the one whose parameters start with "hat.". The strip takes the articulation and
    // split values along with the table's articulation value and bytes.
    const kit::ArticulationStrip strip = kit::captureArticulationStrip(2, c);
    ASSERT_TRUE(strip.present);
    ASSERT_NE(strip.find("split1"), nullptr);
    EXPECT_NEAR(strip.find("split1")->value, 0.3f, 1e-6f);
    EXPECT_FLOAT_EQ(strip.find("art.sel")->value, 3.0f);
    EXPECT_EQ(strip.find("pitch"), nullptr);  // ordinary parameters stay out

    // An empty present strip returns everything to the defaults; an absent one does nothing.
    kit::ArticulationStrip empty;
    // present is false by default, so this call must leave the selection at 3.
    kit::applyArticulationStrip(2, empty, c);
    EXPECT_FLOAT_EQ(r.param(2, "art.sel"), 3.0f);
    empty.present = true;
    // Values missing from a present strip mean "default", not "leave alone": the selection returns
    // to 1, the split to 0.465 and the table value to 0.
    kit::applyArticulationStrip(2, empty, c);
    EXPECT_FLOAT_EQ(r.param(2, "art.sel"), 1.0f);
    EXPECT_NEAR(r.param(2, "split1"), 0.465f, 1e-6f);
    EXPECT_FLOAT_EQ(c.layerTables[2].articulationValue, 0.0f);

    // withArticulation consumes its argument, so it gets a copy of the captured strip. The
    // selection becomes 16, limited from 20, while the split and the table data come back as
    // captured.
    kit::applyArticulationStrip(2, kit::withArticulation(kit::ArticulationStrip(strip), 20), c);
    EXPECT_FLOAT_EQ(r.param(2, "art.sel"), 16.0f);
    EXPECT_NEAR(r.param(2, "split1"), 0.3f, 1e-6f);
    EXPECT_FLOAT_EQ(c.layerTables[2].articulationValue, 0.75f);
    EXPECT_EQ(c.layerTables[2].articulationBytes[32], 9);
    // Pitch was set before the capture and has passed through each restore unchanged, since the
    // strip doesn't cover it.
    EXPECT_FLOAT_EQ(r.param(2, "pitch"), 2.0f);
}

TEST(LaneKits, ExchangeHandsThePreviousInstrumentBack)
{
    ApplyRig r;
    auto a = fakeInstrument();
    const Instrument* pa = a.get();
    EXPECT_EQ(exchangeLaneInstrument(r.site, 6, std::move(a)).get(), pa);  // lane 6: handed back untouched

    auto first = fakeInstrument();
    const Instrument* p1 = first.get();
    EXPECT_EQ(exchangeLaneInstrument(r.site, 1, std::move(first)), nullptr);
    // An exchange differs from an install: the old instrument goes to the caller, so nothing is
    // retired and installStamp keeps this value.
    const std::uint64_t stamp = r.cells->installStamp;
    std::unique_ptr<Instrument> back = exchangeLaneInstrument(r.site, 1, fakeInstrument());
    EXPECT_EQ(back.get(), p1);
    EXPECT_NE(r.cells->lanes[1].load(), p1);
    EXPECT_TRUE(r.cells->lanes[1].retired.entries.empty());
    EXPECT_EQ(r.cells->installStamp, stamp);
    // The caller parks what came back; a slot bound to the site retires it, never frees it.
    StripSlot slot;
    slot.retireSite = &r.site;
    slot.retireLane = 1;
    slot.instrument = std::move(back);
    // Measured before the assignment, because the slot's old instrument is retired into entry 0 of
    // its retireLane's stack, not into the lane cell.
    const std::size_t before = r.cells->stacks[1][0].retired.entries.size();
    StripSlot incoming;
    incoming.instrument = fakeInstrument();
    incoming.path = "/kits/in.zem";
    incoming.kitInfo.instrumentName = "In";
    incoming.kitInfo.sampleCount = 4;
    incoming.loadToken = 77;
    // Assigning over a loaded slot must retire the instrument it held before taking the new one.
    // Strings and the instrument are moved out of the source.
    slot = std::move(incoming);
    EXPECT_EQ(r.cells->stacks[1][0].retired.entries.size(), before + 1);
    EXPECT_EQ(slot.path, "/kits/in.zem");
    EXPECT_TRUE(incoming.path.empty());
    EXPECT_TRUE(incoming.kitInfo.instrumentName.empty());
    EXPECT_EQ(incoming.kitInfo.sampleCount, 4);  // numbers are copied and stay
    EXPECT_EQ(incoming.loadToken, 77u);
    EXPECT_EQ(slot.loadToken, 77u);
}

TEST(LaneKits, UnloadAndForgetALane)
{
    ApplyRig r;
    std::unique_ptr<Instrument> inst = fakeInstrument();
    std::unique_ptr<detect::Al6> a;
    std::unique_ptr<detect::Al6> b;
    ASSERT_TRUE(voices::installLaneInstrument(r.site, 3, inst, a, b));
    // Unloading goes through the retired list: the cell reads null at once, while the instrument
    // stays alive in the list.
    unloadLaneInstrument(r.site, 3);
    EXPECT_EQ(r.cells->lanes[3].load(), nullptr);
    EXPECT_EQ(r.cells->lanes[3].retired.entries.size(), 1u);
    unloadLaneInstrument(r.site, 6);  // ignored

    // Each field gets a value unlike its cleared one, so a field that forgetLaneKit skips would
    // show up below.
    LaneKitRecord k;
    k.hasPath = true;
    k.path = "/kits/x.zem";
    k.kitInfo.instrumentName = "X";
    k.kitInfo.status = 0;
    k.status = 5;
    k.changed = 1;
    k.analysis = std::make_shared<int>(1);
    forgetLaneKit(k);
    EXPECT_FALSE(k.hasPath);
    EXPECT_TRUE(k.path.empty());
    EXPECT_EQ(k.kitInfo, core::SlotKitInfo{});
    // The cleared kit info isn't all zeros: its default status is 38. The record's own status, a
    // separate field, does go to 0.
    EXPECT_EQ(k.kitInfo.status, 38);
    EXPECT_EQ(k.status, 0);
    EXPECT_EQ(k.changed, 0);
    EXPECT_EQ(k.analysis, nullptr);
}

TEST(LaneKits, UnsavedKitPaths)
{
    const juce::File unsaved = appDataFolder().getChildFile("Unsaved");
    // createDirectory also makes the missing parents, so one call prepares both the nested folder
    // and "Unsaved" itself.
    ASSERT_TRUE(unsaved.getChildFile("deep/er").createDirectory());
    const std::string base = unsaved.getFullPathName().toStdString();
    kv6::test::writeFile(base + "/a.zem", "x");
    kv6::test::writeFile(base + "/deep/er/b.zem", "x");
    const std::string outside = kv6::test::makeTempDir("outside") + "/c.zem";
    kv6::test::writeFile(outside, "x");
    struct Case {
        std::string path;
        bool unsavedKit;
    };
    // The path has to name an existing file somewhere below "Unsaved". A folder inside it fails, a
    // missing file fails, and a file that exists elsewhere fails too; depth makes no difference.
    const Case cases[] = {{"", false},
                          {base + "/a.zem", true},
                          {base + "/deep/er/b.zem", true},
                          {base + "/deep", false},
                          {base + "/missing.zem", false},
                          {outside, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isUnsavedKitPath(c.path), c.unsavedKit) << c.path;
}

TEST(LaneKits, ReverbCopyTakesTheSourceLanesDefault)
{
    struct Case {
        int from;
        int to;
        int index;  // what `to` ends with
    };
    // Library: "Alive Hall", "Snare Plate", "Ambient Hall".
    const Case cases[] = {{1, 3, 1}, {5, 0, 0}, {2, 4, 0}, {4, 1, 2}};
    for (const Case& c : cases) {
        reverb::ReverbSlots slots;
        slots.libraryScanned = true;
        slots.library = {{0, "Alive Hall", "/ir/a.wav"}, {1, "Snare Plate", "/ir/s.wav"}, {2, "Ambient Hall", "/ir/h.wav"}};
        auto& from = slots.lanes[static_cast<std::size_t>(c.from)];
        from.irName = "from's name";
        from.ir = std::make_shared<reverb::ResampledIr>();
        from.morphBank = std::make_shared<reverb::MorphBank>();
        from.morphTexts = {"bank", "bank.morph"};
        copyLaneReverb(slots, c.from, c.to);
        const auto& to = slots.lanes[static_cast<std::size_t>(c.to)];
        EXPECT_EQ(to.irIndex, c.index) << c.from;
        EXPECT_EQ(to.irName, "from's name");
        // Pointer equality: both lanes share one impulse response and one morph bank, and nothing
        // is duplicated.
        EXPECT_EQ(to.ir, from.ir);
        EXPECT_EQ(to.morphBank, from.morphBank);
        EXPECT_EQ(to.morphTexts, from.morphTexts);
    }
    reverb::ReverbSlots slots;
    slots.lanes[1].irIndex = 4;
    // Copying a lane onto itself, or to a lane out of range, must change nothing.
    copyLaneReverb(slots, 1, 1);
    copyLaneReverb(slots, 1, 6);
    EXPECT_EQ(slots.lanes[1].irIndex, 4);
    // 7 has no match in this empty library, which shows that an index already chosen is passed on
    // without a lookup.
    slots.lanes[2].irIndex = 7;
    copyLaneReverb(slots, 2, 0);  // a chosen index travels as it is
    EXPECT_EQ(slots.lanes[0].irIndex, 7);
}

TEST(LaneKits, SwapLaneKitStateMovesHitsAndEvents)
{
    map::MapStateRecord m;
    m.length = 1000;
    // Lane 4 starts as the absent one, so the swap with lane 2 has a flag to exchange as well as
    // hits.
    m.lanePresent = {1, 1, 1, 1, 0, 1};
    m.lanes[2].hits = {map::MapHit{}, map::MapHit{}};
    m.lanes[2].hits[0].frame = 10;
    m.lanes[2].hits[0].lane = 2;
    m.lanes[2].hits[1].frame = 20;
    m.lanes[2].hits[1].lane = 2;
    auto event = [](int lane, std::int64_t frame, std::uint8_t flags) {
        map::HitEditEvent e;
        e.lane = static_cast<std::uint8_t>(lane);
        e.frame = frame;
        e.flags = flags;
        e.resolvedFrame = frame;
        return e;
    };
    // Five cases in one list: a plain event on lane 2, an ignored one, one past the length of
    // 1000, one on the absent lane 4, and one on a lane that takes no part in the swap.
    m.events = {event(2, 100, 0), event(2, 100, map::kEventIgnore), event(2, 5000, 0), event(4, 100, 0), event(1, 100, 0)};
    const map::MapStateRecord before = m;
    // Swapping a lane with itself leaves the events and hits as they were.
    swapLaneKitState(m, 2, 2);
    EXPECT_EQ(m.events.size(), before.events.size());
    EXPECT_EQ(m.lanes[2].hits, before.lanes[2].hits);

    swapLaneKitState(m, 2, 4);
    EXPECT_TRUE(m.lanes[2].hits.empty());
    ASSERT_EQ(m.lanes[4].hits.size(), 2u);
    // Moving the hit list isn't enough: each hit carries its lane number, which must be rewritten
    // to match its new place.
    EXPECT_EQ(m.lanes[4].hits[1].lane, 4);
    EXPECT_EQ(m.lanePresent[4], 1);
    EXPECT_EQ(m.lanePresent[2], 0);
    struct Expect {
        int lane;
        std::uint8_t unresolved;
        std::int64_t resolved;
    };
    // Events change lanes with the hits and are resolved again. The first finds frame 100 on lane
    // 4. The ignored one and the one at 5000 get -1, and so does the fourth, which lands on lane
    // 2, now absent. The event on lane 1 keeps its frame.
    const Expect expected[] = {{4, 0, 100}, {4, 1, -1}, {4, 1, -1}, {2, 1, -1}, {1, 0, 100}};
    for (std::size_t i = 0; i < m.events.size(); ++i) {
        EXPECT_EQ(m.events[i].lane, expected[i].lane) << i;
        EXPECT_EQ(m.events[i].unresolved, expected[i].unresolved) << i;
        EXPECT_EQ(m.events[i].resolvedFrame, expected[i].resolved) << i;
    }
}

TEST(LaneKits, HandoverWindows)
{
    struct Case {
        std::int64_t position;
        std::int32_t decimation;
        std::int64_t loopStart, loopEnd;
        map::FrameSpan a, b;
    };
    // At 44100 Hz, window a runs from position - 4608 x decimation, not below 0, to position +
    // 441000 (ten seconds) + 2304 x decimation. Window b covers the loop with the same margins:
    // 44100 - 9216 = 34884 up to 88200 + 4608. It is {0, 0} when there is no loop to prepare for.
    const Case cases[] = {
        {100, 2, 0, 0, {0, 100 + 441000 + 4608}, {0, 0}},
        {80000, 2, 44100, 88200, {80000 - 9216, 80000 + 441000 + 4608}, {34884, 88200 + 4608}},
        {90000, 2, 44100, 88200, {90000 - 9216, 90000 + 441000 + 4608}, {0, 0}},  // past the loop's end
        {80000, 0, 44100, 4410000, {80000 - 4608, 80000 + 441000 + 2304}, {0, 0}},  // the loop ends later
        {80000, 1, 50000, 40000, {80000 - 4608, 80000 + 441000 + 2304}, {0, 0}},    // empty loop
    };
    for (const Case& c : cases) {
        // A decimation of 0 counts as 1, so the fourth case has the same window a as the fifth.
        const HandoverWindows w = handoverWindows(c.position, c.decimation, 44100, c.loopStart, c.loopEnd);
        EXPECT_EQ(w.a, c.a) << c.position;
        EXPECT_EQ(w.b, c.b) << c.position;
    }
}

}  // namespace
}  // namespace kv6::state

namespace kv6::state {
namespace {

TEST(LaneModeEntries, CaptureCarriesOnlyOrdinaryParameters)
{
    test::ApplyRig r;
    std::array<kit::LaneLayerTable, 6> tables{};
    kit::LaneParamContext c{r.parameters, tables};
    c.reverb = &r.reverb;
    // With each parameter at its default the entry is present but has no values: a capture records
    // just what differs from the default.
    const kit::LaneModeEntry clean = kit::captureLaneModeEntry(2, c, false);
    EXPECT_TRUE(clean.present);
    EXPECT_TRUE(clean.values.empty());
    EXPECT_EQ(clean.savedLevelState, 0);

    for (const auto& [id, v] : std::vector<std::pair<const char*, float>>{
             {"hat.pitch", 3.0f}, {"hat.art.sel", 4.0f}, {"hat.split1", 0.2f}, {"hat.kit.detail", 50.0f},
             {"hat.stack1.level", 40.0f}})
        ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, id, v)) << id;
    // Set through the array after the context was made; the capture sees it because the context
    // refers to the same tables.
    tables[2].layers.levelState = 1;
    const kit::LaneModeEntry e = kit::captureLaneModeEntry(2, c, true);
    ASSERT_EQ(e.values.size(), 1u);
    EXPECT_EQ(e.values[0].suffix, "pitch");
    // State 1 captured with the last argument true is stored as 0x101, where the capture with
    // false gave 0. Applying the entry below turns 0x101 back into 1.
    EXPECT_EQ(e.savedLevelState, 0x101);

    // The clean entry puts the ordinary parameters back and leaves the others.
    kit::applyLaneModeEntry(2, clean, c);
    // The clean entry lists no pitch, and for an ordinary parameter that means a return to the
    // default. Articulation and stack values aren't part of an entry, so they keep what was set.
    EXPECT_FLOAT_EQ(r.param(2, "pitch"), 0.0f);
    EXPECT_FLOAT_EQ(r.param(2, "art.sel"), 4.0f);
    EXPECT_FLOAT_EQ(r.param(2, "stack1.level"), 40.0f);
    EXPECT_TRUE(c.changed);
    kit::applyLaneModeEntry(2, e, c);
    EXPECT_FLOAT_EQ(r.param(2, "pitch"), 3.0f);
    EXPECT_EQ(tables[2].layers.levelState, 1);
}

TEST(LaneModeEntries, LevelStateAndMorphBank)
{
    test::ApplyRig r;
    std::array<kit::LaneLayerTable, 6> tables{};
    kit::LaneParamContext c{r.parameters, tables};
    c.reverb = &r.reverb;
    // Lane 1 alone has a kit, which is what separates the two absent entries applied below.
    c.hasKitPath = [](int lane) { return lane == 1; };
    std::array<IrChoice, 6> remembered{};
    c.rememberedIr = &remembered;
    std::vector<std::string> loaded;
    // Records the requested path and loads nothing, so the test can check which bank the apply
    // asks for.
    c.loadMorphBank = [&](int, const std::string& path) {
        loaded.push_back(path);
        return std::string();
    };
    // An absent entry only drops a lane with a kit from "to be seeded".
    kit::applyLaneModeEntry(1, kit::LaneModeEntry{}, c);
    kit::applyLaneModeEntry(3, kit::LaneModeEntry{}, c);
    // The tables start with level state 2. Lane 1 has a kit and drops to 0, which also flags it as
    // changed; lane 3 has none and stays at 2.
    EXPECT_EQ(tables[1].layers.levelState, 0);
    EXPECT_EQ(tables[3].layers.levelState, 2);
    EXPECT_TRUE(c.laneChanged[1]);
    EXPECT_FALSE(c.laneChanged[3]);

    auto& slot = r.reverb.lanes[3];
    slot.morphBank = std::make_shared<reverb::MorphBank>();
    slot.morphBankPath = "/banks/a.morph";
    slot.morphTexts = {"a", "a.morph"};
    // The entry names an impulse response but no morph path, so applying it has to clear the bank,
    // its path and its texts, not leave the previous mode's bank in place.
    kit::LaneModeEntry e;
    e.present = true;
    e.irIndex = 2;
    e.irName = "Snare Plate";
    kit::applyLaneModeEntry(3, e, c);
    EXPECT_EQ(slot.morphBank, nullptr);
    EXPECT_TRUE(slot.morphBankPath.empty());
    EXPECT_EQ(slot.morphTexts[0], "");
    EXPECT_EQ(slot.irIndex, 2);
    EXPECT_EQ(slot.irName, "Snare Plate");
    EXPECT_EQ(remembered[3], (IrChoice{2, "Snare Plate"}));  // the saved state's copy follows
    // The copy is updated for the applied lane alone; lane 1 took an absent entry and keeps its
    // initial choice.
    EXPECT_EQ(remembered[1], IrChoice{});
    e.morphPath = "/banks/b.morph";
    // With a path in the entry the loader is called once, with that path. The earlier apply
    // without one made no call, so the list holds a single item.
    kit::applyLaneModeEntry(3, e, c);
    EXPECT_EQ(loaded, std::vector<std::string>{"/banks/b.morph"});
}

// A user IR file is a choice of index -2 and a path: the entry carries the
// path, so a lane gets its own family's file back, not the other family's.
TEST(LaneModeEntries, AUserIrFileTravelsWithItsEntry)
{
    test::ApplyRig r;
    std::array<kit::LaneLayerTable, 6> tables{};
    kit::LaneParamContext c{r.parameters, tables};
    c.reverb = &r.reverb;
    auto& slot = r.reverb.lanes[1];
    slot.irIndex = reverb::kIrUserFile;
    slot.irPath = "/ir/kit-family.wav";
    const kit::LaneModeEntry e = kit::captureLaneModeEntry(1, c, false);
    EXPECT_EQ(e.irPath, "/ir/kit-family.wav");
    // The index stays the same and just the path differs, so an apply that compared indices alone
    // would miss the change.
    slot.irPath = "/ir/drum-family.wav";
    // Cleared first so that the final check can be credited to this apply.
    c.changed = false;
    kit::applyLaneModeEntry(1, e, c);
    EXPECT_EQ(slot.irIndex, reverb::kIrUserFile);
    EXPECT_EQ(slot.irPath, "/ir/kit-family.wav");
    EXPECT_TRUE(c.changed);
}

TEST(LaneModeEntries, LayerRefreshKeepsWhatTheUserMoved)
{
    test::ApplyRig r;
    std::array<kit::LaneLayerTable, 6> tables{};
    kit::LaneParamContext c{r.parameters, tables};
    auto inst = test::fakeInstrument(2, 0.5f);
    inst->roomChannelCount = 1;
    // Gains are fractions and levels are percentages: 0.25 becomes 25. Slot 0 feeds layer 2, which
    // is layers[1] in the table.
    inst->kitSlotGains[0] = 0.25f;
    ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "ride.layer1.level", 80.0f));
    tables[4].layers.levelState = 1;
    // State 2 means the levels still wait to be seeded; 1 means it has been done, so the call
    // returns false and leaves the levels alone.
    EXPECT_FALSE(kit::refreshLaneLayerLevels(4, inst.get(), c));  // already seeded
    tables[4].layers.levelState = 2;
    // Without an instrument there is nothing to seed from. The state must stay at 2, or the next
    // call would find nothing to do.
    EXPECT_FALSE(kit::refreshLaneLayerLevels(4, nullptr, c));
    ASSERT_TRUE(kit::refreshLaneLayerLevels(4, inst.get(), c));
    EXPECT_FLOAT_EQ(r.param(4, "layer1.level"), 80.0f);  // the user's level stays
    EXPECT_FLOAT_EQ(r.param(4, "layer2.level"), 25.0f);  // the kit's level replaces the default
    EXPECT_FLOAT_EQ(tables[4].layers.layers[1].level, 25.0f);
    // Seeding ends in state 1, so a further refresh is refused and can't overwrite levels moved
    // later.
    EXPECT_EQ(tables[4].layers.levelState, 1);
}

}  // namespace
}  // namespace kv6::state
