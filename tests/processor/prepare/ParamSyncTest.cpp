/*
 * Drives the parameter sync of a whole processor: raw values go into parameter cells, a sync
 * compares them with the mirror of the last values seen, and the records derived from changed
 * cells are checked. Tests tell which records a pass wrote either by marker values planted
 * beforehand or by a publication counter read before and after. Other tests cover clamping and
 * rounding, NaN handling, the tom fit switch, locking against a second thread and the settings
 * snapshot taken for analysis runs. The fixture settles the mirror with a forced sync, so a later
 * unforced sync reacts only to what the test itself changed.
 */
#include "processor/prepare/ParamSync.h"

#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapSession.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/params/ParamTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using kv6::Kolvaren6AudioProcessor;
using kv6::prepare::LaneLayerState;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The processor is built anew for each test, so values left in cells do not leak between tests.
// Within one test they do persist, and several case tables rely on that or restore the cells
// themselves.
class ParamSync : public kv6::test::ProcessorFixture {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        p = make();
        sync(true);  // a settled mirror and records
    }

    kv6::prepare::Preparation& prep() { return Access::preparation(*p); }
    kv6::ProcessorParameters& params() { return Access::params(*p); }

    // A plain value straight into the parameter's value cell, as code (not the
    // host, which keeps values in range) may leave it.
    void setRaw(const std::string& id, float v)
    {
        // The cell is written directly, so no range limit, listener or host notification is
        // involved. That is how NaN, infinities and out-of-range numbers reach the sync. The
        // ASSERT returns only from this helper: after an unknown id the calling test is marked
        // failed but runs on.
        std::atomic<float>* cell = params().parameters.getRawParameterValue(id);
        ASSERT_NE(cell, nullptr) << id;
        cell->store(v);
    }
    float raw(const std::string& id) { return params().parameters.getRawParameterValue(id)->load(); }

    // Unforced by default, so a record is derived again only when one of its cells differs from
    // the mirror.
    void sync(bool force = false) { prep().syncLaneArticulation(force); }

    // Marks every lane's layer record, layer gains and stack entries with
    // values no sync produces from default parameters.
    void markRecords()
    {
        // The markers are 9, 7 and 55. 9 and 55 lie inside the ranges a parameter could give, so a
        // test that marks records must not also set an articulation select of 9 or a second-stack
        // high velocity of 55, or a rewritten lane would look untouched.
        for (int l = 0; l < 6; ++l) {
            const auto i = static_cast<std::size_t>(l);
            prep().laneLayerState[i].articulationSelect = 9;
            Access::engine(*p).paramSnapshot.layerMode[i] = 7;
            Access::laneStacks(*p).stacks[i][1].data.velHi = 55;
        }
    }
    // A lane counts as rebuilt once its marker is gone. This works because a rebuild writes the
    // whole select field from the parameter, even when a different field of the record was the one
    // that changed.
    std::set<int> lanesRebuilt()
    {
        std::set<int> out;
        for (int l = 0; l < 6; ++l)
            if (prep().laneLayerState[static_cast<std::size_t>(l)].articulationSelect != 9)
                out.insert(l);
        return out;
    }
    std::set<int> lanesGainsRefreshed()
    {
        std::set<int> out;
        for (int l = 0; l < 6; ++l)
            if (Access::engine(*p).paramSnapshot.layerMode[static_cast<std::size_t>(l)] != 7)
                out.insert(l);
        return out;
    }
    // Looks only at the second stack entry, index 1, the one that markRecords() marks.
    std::set<int> lanesStacksUpdated()
    {
        std::set<int> out;
        for (int l = 0; l < 6; ++l)
            if (Access::laneStacks(*p).stacks[static_cast<std::size_t>(l)][1].data.velHi != 55)
                out.insert(l);
        return out;
    }
    // A running total over the processor's life, so tests compare differences and not absolute
    // values.
    std::uint64_t articulationPublications() { return prep().articulationExchange.publications.load(); }

    std::unique_ptr<Kolvaren6AudioProcessor> p;
};

// The cases share one processor and run in order, each leaving its value in the cell. That holds
// together because every sync also updates the mirror, so an earlier case's change is no longer a
// change for the next one.
TEST_F(ParamSync, OnlyTheChangedLanesAndClassesAreDerivedAgain)
{
    struct Case {
        const char* name;
        const char* id;  // null: no parameter change
        float value;
        bool force;
        std::set<int> layers;
        std::set<int> stacks;
        bool articulation;
    };
    const std::set<int> all{0, 1, 2, 3, 4, 5};
    // The lane sets use indices: 0 is the kick, 1 the snare. Force rebuilds the layer records of
    // all six lanes but neither the stacks nor the articulation record. The tom fit switch and
    // hand timing touch none of the three.
    const std::vector<Case> cases{
        {"nothing changed", nullptr, 0.0f, false, {}, {}, false},
        {"force", nullptr, 0.0f, true, all, {}, false},
        {"a kick layer switch", "kick.layer3.mute", 1.0f, false, {0}, {}, false},
        {"a snare stack velocity", "snare.stack2.hi", 100.0f, false, {}, {1}, false},
        {"the tom fit switch", "toms.art.fit", 0.0f, false, {}, {}, false},
        {"a hat split", "hat.split1", 0.3f, false, {}, {}, true},
        {"the hand timing", "global.handtiming", 300.0f, false, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        markRecords();
        const std::uint64_t before = articulationPublications();
        if (c.id != nullptr)
            setRaw(c.id, c.value);
        sync(c.force);
        EXPECT_EQ(lanesRebuilt(), c.layers);
        EXPECT_EQ(lanesGainsRefreshed(), c.layers);
        EXPECT_EQ(lanesStacksUpdated(), c.stacks);
        EXPECT_EQ(articulationPublications() - before, c.articulation ? 1u : 0u);
        if (c.id != nullptr) {
            // The mirror took the value: the next sync finds nothing.
            markRecords();
            sync();
            EXPECT_TRUE(lanesRebuilt().empty());
            EXPECT_TRUE(lanesStacksUpdated().empty());
            EXPECT_EQ(articulationPublications() - before, c.articulation ? 1u : 0u);
        }
    }
    // The mute set by the kick case is still there after all later passes, since markRecords()
    // overwrites only the select field of the layer record.
    EXPECT_EQ(prep().laneLayerState[0].layers[2].mute, 1);
}

// Each case sets cells of the kick lane, syncs, and reads one field of its layer record back
// through a small accessor, so integer and float fields can share one table.
TEST_F(ParamSync, LayerRecordValues)
{
    using Pairs = std::vector<std::pair<const char*, float>>;
    struct Case {
        Pairs set;
        std::uint8_t levelMode;
        std::function<float(const LaneLayerState&)> field;
        float want;
    };
    const auto inputHigh = [](const LaneLayerState& s) { return float(s.inputHigh); };
    const auto inputLow = [](const LaneLayerState& s) { return float(s.inputLow); };
    const auto art = [](const LaneLayerState& s) { return float(s.articulationSelect); };
    const auto level2 = [](const LaneLayerState& s) { return s.layers[1].level; };
    const auto velLow = [](const LaneLayerState& s) { return float(s.velocityLow); };
    const auto velHigh = [](const LaneLayerState& s) { return float(s.velocityHigh); };
    const auto attack = [](const LaneLayerState& s) { return s.attack; };
    const auto release = [](const LaneLayerState& s) { return s.release; };
    const auto curveCopy = [](const LaneLayerState& s) { return s.curveCopy; };
    // The input limits keep a distance of 4: a high of 2 is raised to 4, and a low of 90 under a
    // high of 92 comes down to 88. Level mode 0 rounds to whole steps with ties to even, so 50.5
    // gives 50, while mode 1 keeps 50.5. With the envelope off the attack reads -1, whatever its
    // own parameter says.
    const std::vector<Case> cases{
        {{{"kick.dyn.inputhi", 2}}, 0, inputHigh, 4},
        {{{"kick.dyn.inputlo", 90}, {"kick.dyn.inputhi", 92}}, 0, inputLow, 88},
        {{{"kick.dyn.inputlo", -7}}, 0, inputLow, 0},
        {{{"kick.art.sel", 0}}, 0, art, 1},
        {{{"kick.art.sel", 16.4f}}, 0, art, 16},
        {{{"kick.art.sel", 2.5f}}, 0, art, 2},  // ties to even
        {{{"kick.art.sel", 3.5f}}, 0, art, 4},
        {{{"kick.art.sel", kInf}}, 0, art, 16},
        {{{"kick.layer2.level", 50.5f}}, 0, level2, 50},
        {{{"kick.layer2.level", 50.5f}}, 1, level2, 50.5f},  // continuous levels
        {{{"kick.layer2.level", -kInf}}, 1, level2, 100},
        {{{"kick.layer2.level", 140}}, 0, level2, 100},
        {{{"kick.layer2.level", kNaN}}, 0, level2, 100},  // NaN reads as the row's default
        {{{"kick.dyn.lo", -3}}, 0, velLow, 0},
        {{{"kick.dyn.hi", 126.5f}}, 0, velHigh, 126},
        {{{"kick.dyn.hi", 1.0e9f}}, 0, velHigh, 127},
        {{{"kick.env.on", 0}, {"kick.env.attack", 5}}, 0, attack, -1},
        {{{"kick.env.on", 1}, {"kick.env.attack", 5}}, 0, attack, 5},
        {{{"kick.env.on", 1}}, 0, release, 200},
        {{{"kick.layer1.vcurve", 2.5f}}, 0, curveCopy, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set.front().first) + " = " + std::to_string(c.set.front().second));
        // The level mode is an input to the sync, so it has to be in place before the pass that
        // derives the level.
        prep().laneLayerState[0].levelMode = c.levelMode;
        for (const auto& [id, v] : c.set)
            setRaw(id, v);
        sync();
        EXPECT_EQ(c.field(prep().laneLayerState[0]), c.want);
        EXPECT_EQ(prep().laneLayerState[0].levelMode, c.levelMode);  // kit loading's field stays
        // Putting the defaults back and syncing makes the next case a real change against the
        // mirror. Without it the second 50.5 case would match the mirror, and the level would not
        // be derived again under the new mode.
        for (const auto& [id, v] : c.set)
            setRaw(id, kv6::params::rowDefault(kv6::params::findRow(id)));
        prep().laneLayerState[0].levelMode = 0;
        sync();
    }
}

TEST_F(ParamSync, StackEntries)
{
    setRaw("hat.stack1.level", 100.5f);
    setRaw("hat.stack1.hi", kNaN);
    setRaw("hat.stack2.lo", 90);
    setRaw("hat.stack2.hi", 80);
    sync();
    // Index 2 is the hat lane. The tie at 100.5 goes to the even 100, and the NaN high velocity
    // becomes 127.
    const auto& stack = Access::laneStacks(*p).stacks[2];
    EXPECT_EQ(stack[0].data.level, 100);
    EXPECT_EQ(stack[0].data.velHi, 127);
    EXPECT_EQ(stack[1].data.velLo, 80);  // at most the high velocity
    EXPECT_EQ(stack[1].data.velHi, 80);
}

TEST_F(ParamSync, ArticulationRecord)
{
    // The three tom splits arrive in falling order. Sorted they are 50, 100, 300, and the lowest
    // is then raised to 70. The upper hat split of 1.5 is cut to 1.
    setRaw("toms.split1", 300);
    setRaw("toms.split2", 100);
    setRaw("toms.split3", 50);
    setRaw("hat.split1", 0.9f);
    setRaw("hat.split2", 1.5f);
    setRaw("hat.art.auto", 0);
    setRaw("midi.hatcc.on", 0);
    // Zeroed before the sync so that a nonzero code afterwards must come from that pass.
    prep().articulationSettings.changeCode = 0;
    sync();
    // A reference to the live record, so the checks after later syncs see the new contents without
    // fetching it again.
    const auto& a = prep().articulationSettings;
    EXPECT_EQ(a.tomSplits, (std::array<float, 3>{70, 100, 300}));
    EXPECT_EQ(a.hatSplits, (std::array<float, 2>{0.9f, 1.0f}));
    EXPECT_EQ(a.hatAuto, 0);
    EXPECT_EQ(a.hatCc, 0);
    EXPECT_EQ(a.changeCode, 3);
    EXPECT_EQ(prep().articulationExchange.readCopy(), a);

    // The hi-hat CC switch alone leaves the change code alone.
    prep().articulationSettings.changeCode = 0;
    setRaw("midi.hatcc.on", 1);
    sync();
    EXPECT_EQ(a.hatCc, 1);
    EXPECT_EQ(a.changeCode, 3);  // the unsorted splits still differ from their parameters
    prep().articulationSettings.changeCode = 0;
    // The parameters are set to exactly what the record already holds, in order and in range.
    // After this pass nothing differs any more, so the next one can show that the CC switch by
    // itself leaves the code at 0.
    setRaw("toms.split1", 70);
    setRaw("toms.split2", 100);
    setRaw("toms.split3", 300);
    setRaw("hat.split2", 1.0f);
    sync();
    prep().articulationSettings.changeCode = 0;
    setRaw("midi.hatcc.on", 0);
    sync();
    EXPECT_EQ(a.hatCc, 0);
    EXPECT_EQ(a.changeCode, 0);
}

// Moving a tom split by hand overrides the automatic fit, but only when the toms lane has analysed
// hits. The limit lies between 0.2 and 0.3: 155.2 keeps the fit on, 155.3 turns it off and logs
// one line with all three splits.
TEST_F(ParamSync, HandMovedTomSplitSwitchesTheFitOff)
{
    struct Case {
        const char* name;
        bool analysis;
        float move;
        bool fitAfter;
    };
    const std::vector<Case> cases{
        {"a fit-sized move", true, 0.2f, true},
        {"a hand move", true, 0.3f, false},
        {"a hand move without toms analysis", false, 0.3f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own processor, since a fit switched off by one case would carry over
        // to the next. The old one is destroyed before the diagnostic hooks are reset, so log
        // lines from either step are not counted.
        auto fresh = make();
        std::swap(p, fresh);
        fresh.reset();
        kv6::diag::testhooks::reset();
        if (c.analysis) {
            kv6::map::MapHit tom;
            tom.frame = 4800;
            tom.lane = 3;
            tom.measure = 150.0f;  // its pitch
            // A single hit in lane 3 is enough for the toms lane to count as analysed.
            Access::services(*p).trackMap.mapStates[0].lanes[3].hits = {tom};
        }
        ASSERT_EQ(Access::services(*p).trackMap.tomsLaneAnalysis(), c.analysis);
        ASSERT_GE(raw("toms.art.fit"), 0.5f);
        setRaw("toms.split2", 155.0f + c.move);
        sync();
        EXPECT_EQ(raw("toms.art.fit") >= 0.5f, c.fitAfter);
        EXPECT_EQ(prep().paramSync.tomFitWasOn.load(), c.fitAfter ? 1 : 0);
        const auto lines = kv6::test::eventLines(kv6::prepare::event::tomFitOverridden);
        if (c.fitAfter) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "D 0x0825 115 155.3 210");
        }
        // The switch's own change derives nothing and logs nothing more.
        const std::uint64_t before = articulationPublications();
        sync();
        EXPECT_EQ(articulationPublications(), before);
        EXPECT_EQ(kv6::test::eventLines(kv6::prepare::event::tomFitOverridden).size(), lines.size());
    }
}

TEST_F(ParamSync, AutoHiHatValues)
{
    struct Case {
        float threshold, choke;
        float wantThreshold, wantChoke;
    };
    const std::vector<Case> cases{
        {0.15f, 0.5f, 0.15f, 1.6f},
        {2.0f, 3.0f, 0.99f, 3.1f},
        {0.0f, -1.0f, 0.01f, 0.1f},
        {kNaN, kNaN, 0.15f, 0.1f},  // NaN reads as the row's default
    };
    for (const Case& c : cases) {
        setRaw("global.autohh.threshold", c.threshold);
        setRaw("global.autohh.choke", c.choke);
        sync();
        EXPECT_FLOAT_EQ(params().autoHiHatThreshold, c.wantThreshold);
        EXPECT_FLOAT_EQ(params().autoHiHatChoke, c.wantChoke);
    }
}

// NaN compares unequal even to itself, so a plain comparison of cell and mirror would report a
// change on every pass. The first sync may derive defaults and publish once; the second must find
// nothing, although the cells still hold NaN.
TEST_F(ParamSync, NaNIsDerivedOnceNotOnEveryPass)
{
    setRaw("hat.split1", kNaN);
    setRaw("snare.layer1.level", kNaN);
    const std::uint64_t before = articulationPublications();
    sync();
    EXPECT_EQ(articulationPublications(), before + 1);
    EXPECT_EQ(prep().articulationSettings.hatSplits[0], 0.465f);  // the row's default
    EXPECT_EQ(prep().laneLayerState[1].layers[0].level, 100.0f);
    markRecords();
    sync();
    EXPECT_EQ(articulationPublications(), before + 1);
    EXPECT_TRUE(lanesRebuilt().empty());
}

// -1 stands for no lane being watched; a reset must not keep the lane from before.
TEST_F(ParamSync, ResetStartsTheFilterWatchAfresh)
{
    params().filterLane = 3;
    params().resetParameterMirrors();
    EXPECT_EQ(params().filterLane, -1);
}

// With no earlier values to compare against, the sync fills the mirror from the cells. A change
// made before the refill, here the crash select, is therefore absorbed and not derived on that
// pass.
TEST_F(ParamSync, EmptyMirrorIsRefilledFirst)
{
    params().paramMirrors.values.clear();
    setRaw("crash.art.sel", 5);
    markRecords();
    sync();
    // The refill took the current values: nothing counts as changed.
    EXPECT_TRUE(lanesRebuilt().empty());
    EXPECT_EQ(params().paramMirrors.values.size(), static_cast<std::size_t>(kv6::params::kParamCount));
}

// NaN ends at the lower limit here, not at a parameter default; callers wanting the default must
// replace NaN first. Infinities and 3.0e9, which does not fit an int, end at the nearer limit.
TEST(ParamSyncRounding, TiesToEvenWithinLimits)
{
    struct Case {
        float v;
        int lo, hi, want;
    };
    const std::vector<Case> cases{
        {0.5f, 0, 10, 0}, {1.5f, 0, 10, 2}, {2.5f, 0, 10, 2}, {-0.5f, -5, 5, 0}, {-1.5f, -5, 5, -2},
        {kNaN, 4, 127, 4}, {kInf, 0, 127, 127}, {-kInf, 0, 127, 0}, {3.0e9f, 0, 100, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv6::prepare::roundEvenClamped(c.v, c.lo, c.hi), c.want) << c.v;
}

// Begins add 1 and ends add 10, so one number shows both counts: 11 is one of each. The order of
// the two is not recorded.
class GestureSpy : public juce::AudioProcessorParameter::Listener {
public:
    void parameterValueChanged(int, float) override { ++values; }
    void parameterGestureChanged(int, bool starting) override { gestures += starting ? 1 : 10; }
    int values = 0;
    int gestures = 0;
};

TEST_F(ParamSync, SetBoolIfChanged)
{
    auto& tree = params().parameters;
    auto* fit = tree.getParameter("toms.art.fit");
    GestureSpy spy;
    fit->addListener(&spy);
    juce::AudioProcessorValueTreeState* none = nullptr;
    juce::AudioProcessorValueTreeState* held = &tree;

    // Four calls that must pass without any notification: no holder, a holder with a null tree, an
    // unknown id, and a value the switch already has.
    kv6::params::setBoolIfChanged(nullptr, "toms.art.fit", false);
    kv6::params::setBoolIfChanged(&none, "toms.art.fit", false);
    kv6::params::setBoolIfChanged(&held, "no.such.switch", false);
    kv6::params::setBoolIfChanged(&held, "toms.art.fit", true);  // already on
    EXPECT_EQ(spy.values, 0);
    EXPECT_EQ(spy.gestures, 0);

    kv6::params::setBoolIfChanged(&held, "toms.art.fit", false);
    EXPECT_EQ(raw("toms.art.fit"), 0.0f);
    EXPECT_EQ(spy.gestures, 11);  // one begin, one end
    kv6::params::setBoolIfChanged(&held, "toms.art.fit", true);
    EXPECT_EQ(raw("toms.art.fit"), 1.0f);
    // The spy lives on the stack and the parameter outlives it, so it has to be removed before the
    // test returns.
    fit->removeListener(&spy);
}

// The poll syncs on the message thread while a save runs the sync on the
// host's thread (under the callback lock, as the save takes it): the sync's own
// mutex keeps the two apart.
TEST_F(ParamSync, SaveOnAnotherThreadWhileThePollSyncs)
{
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    // Nothing between here and the join may return early from the test body: destroying a thread
    // that is still joinable ends the program.
    std::thread host([&] {
        while (!stop.load()) {
            const juce::ScopedLock lock(p->getCallbackLock());
            prep().syncLaneArticulation(false);
            saves.fetch_add(1);
        }
    });
    const char* const ids[] = {"kick.layer2.level", "toms.split1", "hat.stack1.lo", "global.autohh.choke", "pmix.ch1.gain"};
    // Runs at least 400 rounds and goes on until the other thread has done 100 saves, so a slow
    // thread start cannot let the test pass without overlap. Every seventh sync is forced, mixing
    // full and partial passes.
    for (int i = 0; i < 400 || saves.load() < 100; ++i) {
        for (const char* id : ids)
            setRaw(id, static_cast<float>(i % 50));
        sync(i % 7 == 0);
    }
    stop.store(true);
    host.join();
    // Picks up the last values written once only one thread is left. They are whole numbers from 0
    // to 49, so level rounding cannot make the record differ from the cell.
    sync();
    EXPECT_EQ(prep().articulationExchange.readCopy(), prep().articulationSettings);
    EXPECT_EQ(prep().laneLayerState[0].layers[1].level, raw("kick.layer2.level"));
}

// The snapshot combines session tuning, parameter cells and lane configuration into the settings
// of one lane, here lane 1, the snare. The test calls no sync after setting the cells, yet expects
// their new values.
TEST_F(ParamSync, LaneSnapshotForAnalysisRuns)
{
    kv6::map::MapSession& session = Access::services(*p).trackMap;
    session.sampleRate = 48000;
    session.tuning = {0.25f, 0.5f, 30.0f, 0.9f};  // first, second, third, fourth
    session.keepLatePair = {1, 1};
    setRaw("global.autohh.threshold", kNaN);
    setRaw("snare.gate.on", 1.0f);
    setRaw("snare.gate.thresh", -30.0f);

    kv6::map::LaneScanSettings s;
    prep().snapshotLaneSettings(1, s);
    EXPECT_EQ(s.detector.rate, 48000.0f);
    EXPECT_EQ(s.detector.minLevel, 0.25f);
    EXPECT_EQ(s.detector.holdMs, 30.0f);
    // The second tuning value is scaled as 0.5 * 1.86 + 0.5 = 1.43.
    EXPECT_FLOAT_EQ(s.detector.sensitivity, 0.5f * 1.86f + 0.5f);
    EXPECT_EQ(s.keepLateCandidates, 1);
    // Unlike the synced auto hi-hat threshold, where NaN becomes the default 0.15, NaN here falls
    // to the lower limit.
    EXPECT_EQ(s.measureThreshold, 0.01f);  // NaN
    EXPECT_EQ(s.filter.gate.on, 1);
    EXPECT_EQ(s.filter.gate.thresholdDb, -30.0f);
    EXPECT_EQ(s.blockSize, 256);  // the caller's defaults stay
    EXPECT_EQ(s.tailPad, 2048);

    // The detail clamps; the option counts only while the session marks it valid;
    // bound to ARA the input chain stays off.
    session.tuning[1] = -2.0f;
    session.keepLatePair = {0, 1};
    setRaw("global.autohh.threshold", 0.4f);
    Access::host(*p).araBound = true;
    prep().snapshotLaneSettings(1, s);
    EXPECT_FLOAT_EQ(s.detector.sensitivity, 0.5f);
    EXPECT_EQ(s.keepLateCandidates, 0);
    EXPECT_EQ(s.measureThreshold, 0.4f);
    EXPECT_EQ(s.filter.gate.on, 0);
    Access::host(*p).araBound = false;

    // The analysis rate: the lane's rate, divided towards 50 kHz while reduced.
    struct Rate {
        float laneRate;
        std::uint8_t reduce;
        float analysis;
    };
    // With reduction on, 192000 is divided by 4 and 96000 by 2, both giving 48000, while 44100
    // stays whole. A lane rate of 0 falls back to 44100.
    const Rate rates[] = {{192000.0f, 1, 48000.0f}, {96000.0f, 1, 48000.0f}, {96000.0f, 0, 96000.0f},
                          {44100.0f, 1, 44100.0f}, {0.0f, 1, 44100.0f}};
    auto& config = Access::engine(*p).renderEngine.lanes[1].header.config;
    for (const Rate& r : rates) {
        config.sampleRate = r.laneRate;
        config.reduceAnalysisRate = r.reduce;
        prep().snapshotLaneSettings(1, s);
        EXPECT_EQ(s.refineRate, r.analysis) << r.laneRate << " reduce " << int(r.reduce);
    }

    kv6::map::LaneScanSettings untouched;
    // Valid lanes are 0 to 5. Lane 6 must leave the settings alone: the rate keeps its default of
    // 44100, where a filled snapshot would show the session's 48000.
    prep().snapshotLaneSettings(6, untouched);
    EXPECT_EQ(untouched.detector.rate, 44100.0f);
}

}  // namespace
