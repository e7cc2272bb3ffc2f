// The tick over a real processor's rooms, with every call recorded.
#include "processor/poll/PollRoom.h"
#include "processor/poll/ProcessorPollCalls.h"
#include "audio/engine/EngineRebuild.h"
#include "processor/core/EngineCore.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "hosting/KVPluginHost.h"
#include "support/StubProcessor.h"
#include "audio/Diag.h"
#include "audio/params/ParamSlots.h"

#include "processor/poll/SpyCalls.h"
#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kv6;
using namespace kv6::poll;

namespace {

using kv6::poll::spy::SpyCalls;

// Time stands still until a test changes it. The two readings are independent fields, so a test
// that moves one and needs the other to agree has to set both.
struct StepClock final : PollClock {
    double ms = 1000.0;
    std::int64_t micros = 1000000;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return micros; }
};


// Linux lists one directory per thread of the process under /proc/self/task. Names starting with a
// dot are skipped, which leaves out "." and "..". The result is 0 if the directory cannot be
// opened.
int threadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

class PollTick : public test::ProcessorFixture {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p = make();
    StepClock clock;
    SpyCalls spy;
    // Built from the processor, the spy and the clock, so it must stay declared after them:
    // members are constructed in declaration order and destroyed in reverse.
    PollRoom room{Access::pollRooms(*p), spy, clock};

    void SetUp() override { p->stopTimer(); }  // only this test's room ticks

    // A tick with the log cleared first.
    void tick()
    {
        spy.log.clear();
        room.tick();
    }
};

// Both prepared flags are needed for the full list: the reverb flag lets laneFilterWatch run, the
// map flag lets the tick go on past step 27. The loop 4800 to 96000 set here must reach each
// lane's applyPendingRebuild unchanged.
TEST_F(PollTick, OrdinaryTickRunsEveryStepInOrder)
{
    Access::services(*p).trackMap.prepared = 1;
    Access::services(*p).reverbSlots.prepared = 1;
    Access::host(*p).hostLoopChanged(true, 4800, 96000);
    // This tick also does the first tom fit, which is why the second tick, with the same key, is
    // the one compared: its list holds tomFitKey but no fitTomSplits.
    room.tick();  // the first tick records the reverb values
    tick();
    const std::vector<std::string> expected{
        "runPendingRestore(1)",
        "standaloneKitPassIfWanted", "pollInputMode", "polarityViews",  // 4
        "writeStatusLines", "refreshHostTimeMap", "logBlockTiming", "syncLaneArticulation(0)", "pollDiagnostics",  // 7
        "drainLoadMeter", "blendWatch", "kitThresholdWatch", "logRenderCounters", "laneFilterWatch", "sfFillPoll",  // 8-13
        "logInputSnapshot", "pollAraPlayback", "logKitHealth", "drainDecisionRing", "logLaneTiming", "drainTriggerRing",  // 15
        "logKitPathCounters",  // 18
        "collectRetired", "followHostWindow", "pollSnapshot", "takeHostedChangeFlags", "mirrorHostedGains",  // 24-26
        "flushHostDisplayUpdate", "araPlanWarmUp",  // 27
        "collectLaneSettings(0)", "applyPendingRebuild(0,0,4800,96000)",
        "collectLaneSettings(1)", "applyPendingRebuild(1,0,4800,96000)",
        "collectLaneSettings(2)", "applyPendingRebuild(2,0,4800,96000)",
        "collectLaneSettings(3)", "applyPendingRebuild(3,0,4800,96000)",
        "collectLaneSettings(4)", "applyPendingRebuild(4,0,4800,96000)",
        "collectLaneSettings(5)", "applyPendingRebuild(5,0,4800,96000)",  // 28
        "takeRebuildRequest",  // 29
        "logStreamCounters", "applyPass",  // 30-31
        "tomsHaveAnalysis", "tomFitKey",  // 32: unchanged key, no new fit
        "drainBlockHistory", "logPassCounters", "setReportedLatency(0,1)",  // 33
    };
    EXPECT_EQ(spy.log, expected);
    // Both ticks count, including the one made directly on the room without clearing the log.
    EXPECT_EQ(room.stats().ticks, 2u);
}

// The rebuilds, the tom fit and the latency report all come after araPlanWarmUp, so tests of those
// steps set trackMap.prepared first.
TEST_F(PollTick, WithoutAPreparedMapTheTickEndsAtStep27)
{
    tick();
    ASSERT_FALSE(spy.log.empty());
    EXPECT_EQ(spy.log.back(), "araPlanWarmUp");
    EXPECT_FALSE(spy.saw("laneFilterWatch"));  // reverbs not prepared
}

TEST_F(PollTick, AraLightModeRunsOnlyTheShortTick)
{
    // Construction can leave change flags raised. With the word cleared, the pending flag set
    // below is the request this tick finds.
    Access::host(*p).changeFlags.store(0);
    Access::host(*p).araLightMode = 1;
    room.hostDisplayPending.store(true);
    tick();
    // Not a VST3 wrapper: the flag is taken without a host call.
    EXPECT_EQ(spy.log, (std::vector<std::string>{"runPendingRestore(1)", "logBlockTiming", "pollAraPlayback",
                                                 "flushHostDisplayUpdate", "araPlanWarmUp"}));
    EXPECT_FALSE(room.hostDisplayPending.load());
    EXPECT_EQ(room.stats().ticks, 1u);
}

// The hosted plug-in's flags are merged by OR into the processor's own word: 4 | 3 = 7. That has
// to happen before the flush in the same tick, or the host would hear of the hosted change a tick
// late.
TEST_F(PollTick, HostedChangeFlagsJoinTheProcessorsBeforeTheHostIsTold)
{
    tick();  // what construction raised
    Access::host(*p).changeFlags.store(4);
    spy.hostedFlags = 3;
    tick();
    // The spy's notification takes nothing: the word holds both, for flushHostDisplayUpdate.
    EXPECT_EQ(Access::host(*p).changeFlags.load(), 7u);
    // Gives a call's index in the log. A call that is absent yields the log's size, which is past
    // all recorded entries.
    const auto at = [&](const char* call) { return std::find(spy.log.begin(), spy.log.end(), call) - spy.log.begin(); };
    EXPECT_LT(at("takeHostedChangeFlags"), at("flushHostDisplayUpdate"));
}

// The exception must stay inside its own step. drainLoadMeter throws, blendWatch right after it
// still runs, the tick reaches its usual end for an unprepared map and is still counted. The
// logged event carries the exception's text.
TEST_F(PollTick, AThrowingStepIsLoggedAndTheLaterStepsStillRun)
{
    spy.throwIn = "drainLoadMeter";
    tick();
    EXPECT_TRUE(spy.saw("blendWatch"));
    EXPECT_EQ(spy.log.back(), "araPlanWarmUp");
    const auto lines = test::eventLines(audio::event::callbackFailed);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("spy failure"), std::string::npos) << lines.back();
    EXPECT_EQ(room.stats().ticks, 1u);
}

TEST_F(PollTick, FirstProcessorTickBeforePreparationStartsNoThread)
{
    auto fresh = make();
    // Taken after construction, so threads that making the processor may have started are in the
    // baseline and the comparison covers the tick alone.
    const int before = threadCount();
    Access::pollRoom(*fresh).tick();
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(Access::pollRoom(*fresh).stats().ticks, 1u);
}

TEST_F(PollTick, SingleLaneOffAsksForTheShortOrLongLookAhead)
{
    Access::services(*p).trackMap.prepared = 1;
    auto& engine = Access::engine(*p).renderEngine;
    // The two rates differ on purpose, to show which one each look-ahead uses. The short one
    // follows lane 0's 48000; with 96000 it would be 191. The long one follows the active
    // configuration's 96000; with 48000 it would be 3840.
    engine.lanes[0].header.config.sampleRate = 48000.0f;
    engine.activeConfig.sampleRate = 96000.0f;

    setParameter(*p, "input.mode", 0.0f);
    tick();
    // trunc(48000 x 88 / 44100) = 95.
    EXPECT_EQ(spy.matching("logSingleLaneOff"), (std::vector<std::string>{"logSingleLaneOff(1,95)"}));
    EXPECT_TRUE(Access::preparation(*p).singleLaneOff);
    EXPECT_EQ(engine.engineMode, 1);
    tick();
    EXPECT_TRUE(spy.matching("logSingleLaneOff").empty());  // no change, no event

    setParameter(*p, "input.mode", 2.0f);
    tick();
    // trunc(96000 x 3528 / 44100) = 7680.
    EXPECT_EQ(spy.matching("logSingleLaneOff"), (std::vector<std::string>{"logSingleLaneOff(0,7680)"}));
    EXPECT_EQ(engine.engineMode, 0);
}

// The lock has to be held by a second thread, because a JUCE critical section is re-entrant and
// this thread would get it again. Phase 1 means the lock is held, phase 2 asks for its release.
TEST_F(PollTick, SingleLaneOffWaitsWhileTheAudioThreadHoldsTheCallbackLock)
{
    setParameter(*p, "input.mode", 0.0f);
    std::atomic<int> phase{0};
    std::thread audio([&] {
        const juce::ScopedLock hold(p->getCallbackLock());
        phase.store(1);
        while (phase.load() != 2)
            std::this_thread::yield();
    });
    // Without this wait the tick could run before the other thread has the lock, and the test
    // would depend on timing.
    while (phase.load() != 1)
        std::this_thread::yield();
    tick();
    phase.store(2);
    // Joining before the checks ensures that the lock is free again for the second tick.
    audio.join();
    EXPECT_TRUE(spy.matching("logSingleLaneOff").empty());
    EXPECT_FALSE(spy.saw("pollInputMode"));
    // The skipped step must leave the old state in place. Had the new mode been recorded without
    // the switch, the next tick would see no difference and the change would be lost.
    EXPECT_FALSE(Access::preparation(*p).singleLaneOff);
    tick();  // the change is seen again
    EXPECT_EQ(spy.matching("logSingleLaneOff").size(), 1u);
}

TEST_F(PollTick, LaneReverbsFollowSizeAndMorphVariation)
{
    Access::services(*p).reverbSlots.prepared = 1;
    tick();  // takes over the current values
    // The size is a percentage and reaches the call as a fraction, 40 as 0.4. Morph variation 6
    // becomes the zero-based selection 5. Lanes 0 and 2 change different values, so each call must
    // name just the lane and the setting that moved.
    setParameter(*p, params::laneParamId(0, "verb.size").c_str(), 40.0f);
    setParameter(*p, params::laneParamId(2, "synth.morphvariation").c_str(), 6.0f);
    tick();
    EXPECT_EQ(spy.matching("prepareLaneIr"), (std::vector<std::string>{"prepareLaneIr(0,0.400000)"}));
    EXPECT_EQ(spy.matching("selectLaneIr"), (std::vector<std::string>{"selectLaneIr(2,5)"}));
    // The tick before recorded the new values, so an unchanged parameter must not prepare or
    // select a response again.
    tick();
    EXPECT_TRUE(spy.matching("prepareLaneIr").empty());
    EXPECT_TRUE(spy.matching("selectLaneIr").empty());
}

// Unusable input is handled per value. For slot 0, b0 = -1 and a1 = 2 are replaced by 0.187928;
// for slot 1, a NaN a0 becomes 42, whereas 500 is limited to 400. Slot 2 is b1 x 1.86 + 0.5, so
// 0.5 gives 1.43, and a b1 of 5 counts as 0 and leaves 0.5.
TEST_F(PollTick, MapTuningValuesAreClampedForEachLane)
{
    auto& prep = Access::preparation(*p);
    // Lane 1, primed here, gets its slot 0 from a1 in the checks below, while lane 0 gets its own
    // from b0.
    prep.laneDetectors[1].primed = 1;
    // Stored order: a1, b1, a0, b0.
    Access::services(*p).trackMap.tuning = {2.0f, 0.5f, NAN, -1.0f};
    tick();
    EXPECT_FLOAT_EQ(prep.laneTuning[0][0], 0.187928f);  // b0 out of range
    EXPECT_FLOAT_EQ(prep.laneTuning[1][0], 0.187928f);  // a1 out of range
    EXPECT_FLOAT_EQ(prep.laneTuning[0][1], 42.0f);
    EXPECT_FLOAT_EQ(prep.laneTuning[0][2], 0.5f * 1.86f + 0.5f);

    Access::services(*p).trackMap.tuning = {0.3f, 5.0f, 500.0f, 0.4f};
    tick();
    EXPECT_FLOAT_EQ(prep.laneTuning[0][0], 0.4f);
    EXPECT_FLOAT_EQ(prep.laneTuning[1][0], 0.3f);
    EXPECT_FLOAT_EQ(prep.laneTuning[5][1], 400.0f);
    EXPECT_FLOAT_EQ(prep.laneTuning[5][2], 0.5f);  // b1 out of range gives 0
}

// The second argument of fitTomSplits is the reason: 1 for the first fit or a changed key, 2 for a
// mode-strip swap, 4 for a fit switched on again. The generations and the override both belong to
// the key, so changing either one causes a new fit.
TEST_F(PollTick, TomFitRunsOncePerKeyWithItsReason)
{
    Access::services(*p).trackMap.prepared = 1;
    tick();
    EXPECT_EQ(spy.matching("fitTomSplits"), (std::vector<std::string>{"fitTomSplits(1,1)"}));  // the first one
    tick();
    EXPECT_TRUE(spy.matching("fitTomSplits").empty());
    spy.key.generations[1] = 7;
    tick();
    EXPECT_EQ(spy.matching("fitTomSplits"), (std::vector<std::string>{"fitTomSplits(1,1)"}));
    spy.key.overrideOn = 1;
    spy.key.overrideValue = 0.25f;
    tick();
    EXPECT_EQ(spy.matching("fitTomSplits").size(), 1u);

    // Off, then on again: a fresh fit with reason 4 although the key is the same.
    setParameter(*p, "toms.art.fit", 0.0f);
    tick();
    // With the fit switched off the key is not even asked for, so a later switch-on cannot rely on
    // a key comparison and needs its own reason.
    EXPECT_TRUE(spy.matching("tomFitKey").empty());
    setParameter(*p, "toms.art.fit", 1.0f);
    tick();
    EXPECT_EQ(spy.matching("fitTomSplits"), (std::vector<std::string>{"fitTomSplits(1,4)"}));

    // The sync switched the fit off for a hand-moved split and it came back on
    // before the poll saw it off: still a fresh fit.
    Access::preparation(*p).paramSync.tomFitWasOn.store(0);
    tick();
    EXPECT_EQ(spy.matching("fitTomSplits"), (std::vector<std::string>{"fitTomSplits(1,4)"}));
    // A mode-strip swap asks for one with its own reason.
    Access::preparation(*p).paramSync.refitToms(2);
    tick();
    EXPECT_EQ(spy.matching("fitTomSplits"), (std::vector<std::string>{"fitTomSplits(1,2)"}));

    // No analysis of the toms lane, or single-lane-off: no fit.
    spy.hasTomAnalysis = false;
    spy.key.generations[0] = 9;
    tick();
    EXPECT_TRUE(spy.matching("fitTomSplits").empty());
}

// Three 10000 us blocks are 30 ms, so the half second is the longer limit: 2000000 + 500000 =
// 2500000. The first tick is one microsecond short of it. inBlock stays 0 because a running block
// rules out a stall.
TEST_F(PollTick, AudioStallAfterThreeBlocksOrHalfASecond)
{
    Access::services(*p).trackMap.prepared = 1;
    Access::engine(*p).warmUp = 1;
    auto& b = Access::blockState(*p);
    b.audioAliveMicros.store(2000000);
    b.blockDurationMicros.store(10000);
    b.inBlock.store(0);
    clock.micros = 2499999;
    tick();
    EXPECT_FALSE(spy.saw("resetAfterAudioStall"));
    clock.micros = 2500000;
    tick();
    EXPECT_TRUE(spy.saw("resetAfterAudioStall"));
    EXPECT_TRUE(spy.saw("logAudioStall"));
    // The reset is still attempted, and its result decides whether the event is logged.
    spy.stallReset = false;  // the reset found it running again: no event
    tick();
    EXPECT_TRUE(spy.saw("resetAfterAudioStall"));
    EXPECT_FALSE(spy.saw("logAudioStall"));
}

TEST_F(PollTick, ReportedLatencyIsTheMapLookAheadPlusKitRouting)
{
    // The routing part is what the worker step of this tick left (none without a worker).
    Access::services(*p).trackMap.prepared = 1;
    Access::services(*p).trackMap.mapLookAhead = 3528;
    tick();
    // Read after the tick, because the tick itself may change the routing part that went into the
    // reported sum.
    const std::int32_t routing = Access::preparation(*p).kitRoutingLatency;
    EXPECT_EQ(spy.log.back(), "setReportedLatency(" + std::to_string(3528 + routing) + ",1)");
    // A negative look-ahead counts as 0 and must not be subtracted from the routing part.
    Access::services(*p).trackMap.mapLookAhead = -10;
    tick();
    EXPECT_EQ(spy.log.back(), "setReportedLatency(" + std::to_string(Access::preparation(*p).kitRoutingLatency) + ",1)");
}

TEST_F(PollTick, IrChangeCountersAreSummedAndLoggedOnAChange)
{
    tick();
    EXPECT_TRUE(spy.matching("logIrChange").empty());
    auto& lanes = Access::engine(*p).renderEngine.lanes;
    // Different lanes and different counters are raised, so the expected 2 + 3 = 5 is reached only
    // by a sum over both dimensions.
    lanes[0].irChangeCounters[0].fetch_add(2);
    lanes[5].irChangeCounters[1].fetch_add(3);
    tick();
    EXPECT_EQ(spy.matching("logIrChange"), (std::vector<std::string>{"logIrChange(5)"}));
    tick();
    EXPECT_TRUE(spy.matching("logIrChange").empty());
}

// ---- Step 26: the plug-in mix parameters mirrored into the hosted channel gains ----

// A hosted plug-in with n mono outputs: n names.
class MonoOuts final : public kv6::test::StubProcessor<juce::AudioPluginInstance> {
public:
    explicit MonoOuts(int n) : StubProcessor(layout(n)) {}
    static BusesProperties layout(int n)
    {
        BusesProperties b;
        for (int i = 0; i < n; ++i)
            b = b.withOutput("Out " + juce::String(i + 1), juce::AudioChannelSet::mono(), true);
        return b;
    }
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "mono outs"; }
};

// A gain is (value - 64) / 8 dB: 72 gives 1 dB and 0 gives -8 dB. The 9 dB stored beforehand is a
// marker that none of the values set here produces, so a gain still at 9 was not written. The
// output counts sit around the limit of 16, with 24 well past it.
TEST_F(PollTick, TheGainMirrorCoversTheFirstSixteenNamedChannelsWhenTheirValuesMove)
{
    KVPluginHost& h = Access::services(*p).pluginHost;
    ProcessorPollCalls real(ProcessorHooks{}, Access::pollRooms(*p));
    for (auto& g : h.pmixGainDb)
        g.store(9.0f);
    setParameter(*p, "pmix.ch1.gain", 72.0f);
    real.mirrorHostedGains();  // nothing hosted: nothing touched
    EXPECT_EQ(h.pmixGainDb[0].load(), 9.0f);

    struct Case {
        int outputs;
        int mirrored;  // channels below 16 and below the name count
    };
    float sign = 1.0f;
    for (const Case c : {Case{2, 2}, Case{15, 15}, Case{16, 16}, Case{17, 16}, Case{24, 16}}) {
        SCOPED_TRACE(c.outputs);
        std::unique_ptr<juce::AudioPluginInstance> instance = std::make_unique<MonoOuts>(c.outputs);
        ASSERT_EQ(h.negotiateBuses(instance, {}), "");
        ASSERT_EQ(h.outputNames.size(), c.outputs);
        for (auto& g : h.pmixGainDb)
            g.store(9.0f);
        // Channel i alternates between 64 - i and 64 + i from round to round. With repeated values
        // the mirror would see no movement and leave the markers in place.
        sign = -sign;  // every value moves
        for (int i = 1; i <= 16; ++i)
            setParameter(*p, ("pmix.ch" + std::to_string(i) + ".gain").c_str(), 64.0f + sign * static_cast<float>(i));
        real.mirrorHostedGains();
        for (int i = 0; i < kv6::host::kMaxHostedChannels; ++i) {
            // Parameters are numbered from 1 and gains from 0, hence i + 1. In the first round,
            // index 2 is channel 3 at 61, which gives -0.375 dB.
            const float want = i < c.mirrored ? sign * static_cast<float>(i + 1) * 0.125f : 9.0f;
            EXPECT_EQ(h.pmixGainDb[static_cast<std::size_t>(i)].load(), want) << i;
        }
    }
    // A value that did not move leaves the gain another writer set.
    h.pmixGainDb[3].store(-2.0f);
    real.mirrorHostedGains();
    EXPECT_EQ(h.pmixGainDb[3].load(), -2.0f);
    // Only channel 16 moves, so index 15 is rewritten while index 3 keeps the -2 set from outside:
    // movement is judged per channel, not for the set as a whole.
    setParameter(*p, "pmix.ch16.gain", 0.0f);  // the lowest value: -8 dB
    real.mirrorHostedGains();
    EXPECT_EQ(h.pmixGainDb[15].load(), -8.0f);
    EXPECT_EQ(h.pmixGainDb[3].load(), -2.0f);
    h.unloadNow();
}

// ---- Step 4 over the processor's lanes and stack entries ----

TEST_F(PollTick, PolarityComesBackWithTheSameKitInTheLaneAndItsStackEntry)
{
    EngineCore& core = Access::engine(*p);
    render::RenderEngine& engine = core.renderEngine;
    LaneEngine& lane = engine.lanes[0];
    // The kit is built before the engine mutex is taken, which keeps the locked part down to the
    // publishing. Name and sample count are filled in because the kit's identity is made from
    // them.
    const auto load = [&](voices::LaneInstrumentCell& cell, const char* name, int samples) {
        auto kit = std::make_unique<Instrument>();
        kit->name = name;
        kit->sampleCount = samples;
        const std::lock_guard<std::mutex> lock(core.engineMutex);
        voices::publishInstrument(cell, std::move(kit));
    };
    const auto loadEntry = [&](const char* name, int samples) {
        load(engine.kitCells->stacks[0][5], name, samples);
        core.engineNeighbours->ensureLayerEngine(engine, 0, 5);  // a new binding: undecided
    };
    load(engine.kitCells->lanes[0], "Kit", 12);
    loadEntry("Layer", 3);
    ASSERT_NE(lane.layerStates[5], nullptr);
    voices::PeerState& entry = lane.layerStates[5]->peer;

    // Decisions made: remembered for the kit's identity.
    lane.polaritySet = 1;
    lane.polarityInvert = 1;
    entry.toggleValid = 1;
    entry.toggleBit = 1;
    PollRoom& real = Access::pollRoom(*p);
    real.rememberPolarityDecisions();
    EXPECT_EQ(real.polarity.lanes[0].kitId, kitIdentity("Kit", 12));
    ASSERT_EQ(real.polarity.slots.size(), 1u);
    EXPECT_EQ(real.polarity.slots[0].slot, 5);
    EXPECT_EQ(real.polarity.slots[0].inverted, 1);

    // The same kits come back undecided: both decisions return, each counted once.
    lane.polaritySet = 0;
    // The value is cleared along with the flag, so a 1 found afterwards must come from the
    // remembered decision.
    lane.polarityInvert = 0;
    load(engine.kitCells->lanes[0], "Kit", 12);
    loadEntry("Layer", 3);
    // Looked up again through layerStates, because loadEntry has bound the entry anew and the
    // earlier reference belongs to the former binding.
    voices::PeerState& again = lane.layerStates[5]->peer;
    ASSERT_EQ(again.toggleValid, 0);
    const std::uint32_t laneCount = lane.polarityChanges.load();
    real.rememberPolarityDecisions();
    EXPECT_EQ(lane.polaritySet, 1);
    EXPECT_EQ(lane.polarityInvert, 1);
    EXPECT_EQ(again.toggleValid, 1);
    EXPECT_EQ(again.toggleBit, 1);
    EXPECT_EQ(lane.polarityChanges.load(), laneCount + 1);
    // An absolute 1 also shows that remembering the decision in the first call was not counted as
    // a change.
    EXPECT_EQ(lane.entryPolarityChanges[5].load(), 1u);
    real.rememberPolarityDecisions();  // decided now: nothing more to restore
    EXPECT_EQ(lane.entryPolarityChanges[5].load(), 1u);

    // One sample more is another kit: it stays undecided.
    lane.polaritySet = 0;
    load(engine.kitCells->lanes[0], "Kit", 13);
    loadEntry("Layer", 4);
    real.rememberPolarityDecisions();
    EXPECT_EQ(lane.polaritySet, 0);
    EXPECT_EQ(lane.layerStates[5]->peer.toggleValid, 0);
}

// pollInputMode is called directly here, so the test takes the callback lock itself; in a tick the
// step is skipped while another thread holds it.
TEST_F(PollTick, AModeStripSwapAsksTheTomFitAfresh)
{
    prepare::Preparation& prep = Access::preparation(*p);
    const juce::ScopedLock hold(p->getCallbackLock());
    setParameter(*p, "input.mode", 2.0f);
    // Settles mode 2 first, so that the second poll sees a real change of family. tomFitValid is
    // set to true in between, so the swap is what clears it.
    prep.pollInputMode();
    prep.paramSync.tomFitValid = true;
    setParameter(*p, "input.mode", 0.0f);  // Kit to Live: the strips of the other family come in
    prep.pollInputMode();
    EXPECT_FALSE(prep.paramSync.tomFitValid);
    EXPECT_EQ(prep.paramSync.tomFitReason, 2);
}

}  // namespace
