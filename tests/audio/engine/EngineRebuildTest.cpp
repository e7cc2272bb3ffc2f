/*
 * Runs rebuildEngines on a complete RenderEngine and checks the state it leaves in the lanes, the
 * engine rings, the analysis front end and the render worker. A recording implementation of
 * EngineNeighbours logs the calls made to the surrounding areas and samples engine flags at those
 * moments, so order can be checked as well as results. Tests place their inputs on the engine or
 * config before the call, because the rebuild reads them there. Several rebuild the same engine
 * again to show which state is kept, resized or reset. A successful rebuild leaves a worker thread
 * running.
 */
#include "audio/engine/EngineRebuild.h"

#include "audio/stream/RenderWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv6::render {
namespace {

// Records what the rebuild asks of the areas around it, in order.
class RecordingNeighbours : public EngineNeighbours {
public:
    // The suffix f in the log marks a forced selection, so a call with the wrong flag fails the
    // order comparison too.
    void selectLaneIr(RenderEngine&, int lane, bool force) override
    {
        calls.push_back("ir" + std::to_string(lane) + (force ? "f" : ""));
    }
    void applyLaneSettings(LaneEngine& lane) override { calls.push_back("apply" + std::to_string(lane.header.laneIndex)); }
    void resetKitClassifier(RenderEngine&, std::int32_t maxBlock, float rate) override
    {
        calls.push_back("kit");
        // Block and rate are kept as a pair of doubles so that one comparison covers both, and
        // swapped arguments would show.
        kitReset = {static_cast<double>(maxBlock), rate};
    }
    void prepareLaneDetectors(RenderEngine& engine) override
    {
        calls.push_back("detectors");
        // The flag is sampled before the optional throw, so a failing rebuild is still recorded as
        // having reached this call.
        readyAtDetectors = engine.lanesReady.load();
        if (throwAtDetectors)
            throw std::bad_alloc();
    }
    void resetLaneProcessing(RenderEngine&) override { calls.push_back("processing"); }
    void rebindLaneKit(RenderEngine& engine, int lane) override
    {
        calls.push_back("rebind" + std::to_string(lane));
        // Overwritten by each lane's call, so after a rebuild it holds what the last lane saw.
        workerRunningAtRebind = engine.worker.running.load();
    }
    // Counted rather than logged: a rebuild makes 6 x 64 = 384 of these calls, which would swamp
    // the order list.
    void ensureLayerEngine(RenderEngine&, int, int) override { ++layerCalls; }
    // The returned number is set by the test and decides how many stream entries the rebuild makes
    // active.
    int lanesWithInstrument(const RenderEngine&) override
    {
        calls.push_back("lanes");
        return instrumentLanes;
    }
    void publishPrefetchSet(RenderEngine& engine) override
    {
        calls.push_back("publish");
        preparedAtPublish = engine.prepared.load();
    }

    // Grows over successive rebuilds and is not cleared between them, so exact comparisons belong
    // after a single rebuild.
    std::vector<std::string> calls;
    std::array<double, 2> kitReset{};
    int layerCalls = 0;
    int instrumentLanes = 0;
    // Makes prepareLaneDetectors fail part way through the rebuild, after the lanes have been
    // marked ready.
    bool throwAtDetectors = false;
    std::uint8_t readyAtDetectors = 0;
    std::uint8_t preparedAtPublish = 0;
    std::uint8_t workerRunningAtRebind = 0;
};

// Everything not set here keeps the config's default; the expected seeds and streams below rest on
// a default base seed of 1.
EngineConfig configAt(float rate, std::int32_t block)
{
    EngineConfig c;
    c.sampleRate = rate;
    c.maxBlock = block;
    c.streamSlotCount = 64;  // small pools keep the tests light
    return c;
}

// The test framework builds a new fixture for each test, so each starts with an engine that has
// not been rebuilt and an empty call log.
class Rebuild : public ::testing::Test {
protected:
    std::unique_ptr<RenderEngine> engine = std::make_unique<RenderEngine>();
    RecordingNeighbours n;
};

TEST_F(Rebuild, LanesAt44k1)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    EXPECT_EQ(engine->prepared.load(), 1);
    EXPECT_EQ(engine->lanesReady.load(), 1);
    for (int k = 0; k < kLaneCount; ++k) {
        const LaneEngine& lane = engine->lanes[static_cast<std::size_t>(k)];
        EXPECT_EQ(lane.header.laneIndex, static_cast<std::uint32_t>(k));
        EXPECT_EQ(lane.streamFormat.laneIndex, static_cast<std::uint32_t>(k));
        EXPECT_EQ(lane.streamFormat.sampleRate, 44100.0f);
        EXPECT_EQ(lane.streamFormat.maximumBlock, 512);
        // 31 x base seed + lane + 1, so lane 0 gets 32. The lane's own stream below does not use
        // this value: it is seeded with the base seed and takes the lane number as its sequence.
        EXPECT_EQ(lane.header.seed, 31u + k + 1);
        EXPECT_EQ(lane.header.random, seedRandomStream(1, static_cast<std::uint64_t>(k)));
        EXPECT_EQ(lane.header.staggerA, staggerA(k));
        EXPECT_EQ(lane.header.lookAhead, 3528);
        // The lanes point into a table owned by the engine, so a lane must not be used after its
        // engine is gone.
        EXPECT_EQ(lane.header.latencyTable, engine->latencyTable.data());
        EXPECT_EQ(lane.currentLookAhead, 3528);
        for (const auto& ring : lane.delayRings) {
            // 3528 + 1 rounds up to 4096. A power of two lets the mask, capacity minus one, wrap
            // positions with a single AND.
            EXPECT_EQ(ring.capacity(), 4096u);
            EXPECT_EQ(ring.mask, 4095u);
            EXPECT_EQ(ring.delay, 3528);
        }
        // 5 ms, cut down from 220.5. The layer lengths checked further below round the same span
        // to 221.
        EXPECT_EQ(lane.rampLength, 220);
        EXPECT_EQ(lane.layerRamps[63].length, 220);
        EXPECT_EQ(lane.laneRamp.active, 1);
        // The step is 1 ms, 44 samples; a block of 512 needs far fewer than 1022 steps, so it is
        // not doubled.
        EXPECT_EQ(lane.decimators[1].step, 44);
        EXPECT_EQ(lane.scratch[14].size(), 512u);
        EXPECT_EQ(lane.decimatedHistory.size(), 3528u + 512u + 4864u);
        // -1 marks a track with no position yet; 0 would be a real one.
        EXPECT_EQ(lane.voiceTracks[7].position, -1);
        EXPECT_EQ(lane.voiceTracks[7].wordB, 65280);
        EXPECT_EQ(lane.largestRing, 4096u);
        EXPECT_EQ(lane.extraBlock.size(), 4096u);
        EXPECT_EQ(lane.preChain.msScale, 1001);
        EXPECT_EQ(lane.synth.seed, lane.header.seed);
        EXPECT_EQ(lane.synth.rate, 44100.0);
        EXPECT_EQ(lane.synth.prepared, 1);
        EXPECT_EQ(lane.render.templateSettings.lookAhead, 3528);
        EXPECT_EQ(lane.workerContext, &engine->worker);
        // The synth morph holds 1 s, the lane reverb 12 s, on their start phases.
        const ConvolutionReverb& morph = lane.synthMorph;
        EXPECT_EQ(morph.maxIrLength, 44100);
        EXPECT_EQ(morph.convolver.capacity[2], 10);
        EXPECT_EQ(morph.convolver.startPhase, static_cast<std::uint64_t>(staggerB(k)));
        EXPECT_EQ(morph.dryL.size(), 4096u);
        const ConvolutionReverb& reverb = lane.laneReverb;
        EXPECT_EQ(reverb.maxIrLength, 529200);
        EXPECT_EQ(reverb.convolver.capacity[2], 129);
        EXPECT_EQ(reverb.convolver.startPhase, static_cast<std::uint64_t>(staggerA(k)));
    }
    // The twelve engines' start phases ph(i), i = 2k for the lane reverb and
    // 2k + 1 for the synth morph: 4096 / 12 apart, down to a multiple of 64.
    const std::uint64_t phases[12] = {0, 320, 640, 1024, 1344, 1664, 2048, 2368, 2688, 3072, 3392, 3712};
    for (int k = 0; k < kLaneCount; ++k) {
        EXPECT_EQ(engine->lanes[static_cast<std::size_t>(k)].laneReverb.convolver.startPhase, phases[2 * k]) << k;
        EXPECT_EQ(engine->lanes[static_cast<std::size_t>(k)].synthMorph.convolver.startPhase, phases[2 * k + 1]) << k;
    }
    for (int slot = 0; slot < kLatencySlots; ++slot) {
        // Only the first six slots, one per lane, report a latency; the remaining slots must stay
        // at zero.
        EXPECT_EQ(engine->latencyTable[static_cast<std::size_t>(slot)].reported, slot < 6 ? 1 : 0) << slot;
        EXPECT_EQ(engine->latencyTable[static_cast<std::size_t>(slot)].length, slot < 6 ? 3528 : 0);
    }
}

TEST_F(Rebuild, EngineLevelAt44k1)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    EXPECT_EQ(engine->historyRows, 52);
    // Storage is two rows longer than the row count, 52 + 2, for each of the six lanes.
    EXPECT_EQ(engine->blockHistory.size(), 6u * 54);
    for (const auto& ring : engine->engineRings) {
        EXPECT_EQ(ring.capacity(), 4096u);  // 3528 + 65 rounded up
        // The delay is 64 samples longer than in the lanes; 3592 still fits the same capacity.
        EXPECT_EQ(ring.delay, 3528 + 64);
    }
    for (const auto& t : engine->timing) {
        EXPECT_EQ(t.length, 6000);
        EXPECT_EQ(t.quarter, 1500);
        EXPECT_EQ(t.index, -1);
    }
    EXPECT_EQ(engine->analysisDecimator.step, 44);
    EXPECT_EQ(engine->hitMeasure.frame, 110);
    EXPECT_EQ(engine->hitMeasure.window, 882);
    // The hit-measure setup is the real one, prepared at the analysis rate.
    ASSERT_NE(engine->hitMeasureSetup, nullptr);
    EXPECT_EQ(engine->hitMeasureSetup->prepared, 1);
    EXPECT_EQ(engine->hitMeasureSetup->rate, 44100.0);
    EXPECT_EQ(engine->hitMeasureSetup->frame, 110);
    // In time these windows are 20 ms, 60 ms and 270 ms at the analysis rate, which equals the
    // engine rate here because the divisor is 1.
    EXPECT_EQ(engine->hitMeasureSetup->preWindow, 882);
    EXPECT_EQ(engine->hitMeasureSetup->shortWindow, 2646);
    EXPECT_EQ(engine->hitMeasureSetup->longWindow, 11907);
    EXPECT_EQ(engine->hitMeasureSetup->decay.threshold, 0.15f);
    EXPECT_EQ(n.kitReset, (std::array<double, 2>{512.0, 44100.0}));
    EXPECT_EQ(engine->crossfade.length, 441);
    EXPECT_EQ(engine->laneGainRamps[5].length, 220);
    EXPECT_EQ(engine->analysisBuffers[1].size(), 32768u);
    EXPECT_EQ(engine->laneBlockBuffers[5][1].size(), 512u);
    EXPECT_EQ(engine->lanePairs[3][0].size(), 512u);
    EXPECT_EQ(engine->switches, (std::array<std::uint8_t, 3>{1, 1, 1}));
    EXPECT_EQ(engine->engineMode, 0);

    const AnalysisFrontEnd& fe = engine->frontEnd;
    EXPECT_EQ(fe.rate, 44100);
    EXPECT_EQ(fe.divisor, 1u);
    EXPECT_EQ(fe.channels, 64);
    EXPECT_EQ(fe.channelRecords.size(), 64u);
    EXPECT_EQ(fe.frames.size(), 32u);
    EXPECT_EQ(fe.sizes.window, 12746);
    EXPECT_EQ(fe.samples.size(), 6u * (512 + 2304 + 3617));
    EXPECT_EQ(fe.featuresA.size(), 96u * 12746);
    for (const auto& t : fe.laneTables) {
        ASSERT_EQ(t.size(), 4099u);
        // One entry starts at -1 while its neighbours on both sides are zero, so filling the table
        // with a single value would fail.
        EXPECT_EQ(t[4096], -1);
        EXPECT_EQ(t[4095], 0);
        EXPECT_EQ(t[4098], 0);
    }
    EXPECT_EQ(fe.generation.load(), 1u);
    EXPECT_EQ(fe.analysis[0].value, 0.5f);
    EXPECT_EQ(fe.analysis[0].resets, 1u);
    // The smallest 64-bit value lies below every real position, so no stored position can be
    // mistaken for an earlier one.
    EXPECT_EQ(fe.lastPosition, std::numeric_limits<std::int64_t>::min());
}

// The order carries dependencies: the lanes are marked ready before the detectors are prepared,
// the worker runs before the kits are bound again, and the lanes with instruments are counted
// after that. No lane has pending settings here, so no apply entry appears in the list.
TEST_F(Rebuild, CallsTheNeighboursInOrder)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    std::vector<std::string> want;
    for (int k = 0; k < 6; ++k) {
        want.push_back("ir" + std::to_string(k) + "f");
    }
    for (const char* s : {"kit", "detectors", "processing"})
        want.emplace_back(s);
    for (int k = 0; k < 6; ++k)
        want.push_back("rebind" + std::to_string(k));
    want.emplace_back("lanes");
    want.emplace_back("publish");
    EXPECT_EQ(n.calls, want);
    EXPECT_EQ(n.layerCalls, 6 * 64);
    EXPECT_EQ(n.readyAtDetectors, 1);
    EXPECT_EQ(n.preparedAtPublish, 1);    // the warm-up set is posted only once prepared
    EXPECT_EQ(n.workerRunningAtRebind, 1);  // the kit hand-over finds a running worker
}

TEST_F(Rebuild, ToneFilterAndInputChainAreTheRealOnes)
{
    // Set before the rebuild, which designs the filter from it: (1 - 0.25) x 9 is 6.75 dB.
    engine->lanes[2].morphTone.hue = 0.25f;
    rebuildEngines(*engine, configAt(48000.0f, 512), n);
    // The morph tone filter: a high shelf at 2297 Hz, Q 0.82, (1 - hue) x 9 dB, at the new rate.
    dsp::BiquadCoefficients want{};
    // Q goes in as a float widened to double because the coefficients are compared exactly. A
    // double literal 0.82 is a slightly different number and would change their last bits.
    ASSERT_TRUE(dsp::designSecondOrder(want, 48000.0, 2297.0, static_cast<double>(0.82f), 0.75 * 9.0));
    for (const auto* f : {&engine->lanes[2].morphTone.toneLeft, &engine->lanes[2].morphTone.toneRight})
        EXPECT_EQ((dsp::BiquadCoefficients{f->b0, f->b1, f->b2, f->a1, f->a2}), want);
    // Every lane's input chain is prepared for the rate: ramps 5 ms long.
    for (const auto& lane : engine->lanes) {
        EXPECT_EQ(lane.inputChain.rate(), 48000.0);
        EXPECT_FALSE(lane.inputChain.inert());
        EXPECT_EQ(lane.inputChain.leftRamp.length, 240);
    }
}

// Input rate and block, followed by the sizes expected from them. The lane ring is the capacity
// that holds the look-ahead plus one.
struct RebuildRateCase {
    float rate;
    std::int32_t block;
    std::int64_t lookAhead;
    std::uint64_t laneRing;
    std::uint32_t divisor;
    std::int32_t decimator;
};

class RebuildAtRate : public ::testing::TestWithParam<RebuildRateCase> {};

TEST_P(RebuildAtRate, DerivedSizes)
{
    const RebuildRateCase& c = GetParam();
    auto engine = std::make_unique<RenderEngine>();
    RecordingNeighbours n;
    rebuildEngines(*engine, configAt(c.rate, c.block), n);
    EXPECT_EQ(engine->derived.lookAhead, c.lookAhead);
    EXPECT_EQ(engine->lanes[0].delayRings[3].capacity(), c.laneRing);
    EXPECT_EQ(engine->derived.analysisDivisor, c.divisor);
    EXPECT_EQ(engine->frontEnd.divisor, c.divisor);
    EXPECT_EQ(engine->lanes[4].decimators[0].step, c.decimator);
    // Integer division: 96000 / 2 and 384000 / 8 both bring the analysis down to 48000.
    EXPECT_EQ(engine->frontEnd.analysisRate, static_cast<std::int64_t>(c.rate) / c.divisor);
}

// The last two rows change only the block. Look-ahead and ring stay as they are, and the decimator
// step doubles to 88 only at 65536, where 44 would need about 1489 steps.
INSTANTIATE_TEST_SUITE_P(Rates, RebuildAtRate,
                         ::testing::Values(RebuildRateCase{48000.0f, 512, 3840, 4096, 1, 48},
                                           RebuildRateCase{96000.0f, 512, 7680, 8192, 2, 96},
                                           RebuildRateCase{192000.0f, 512, 15360, 16384, 4, 192},
                                           RebuildRateCase{384000.0f, 512, 30720, 32768, 8, 384},
                                           RebuildRateCase{44100.0f, 4096, 3528, 4096, 1, 44},
                                           RebuildRateCase{44100.0f, 65536, 3528, 4096, 1, 88}),
                         [](const auto& p) {
                             // 44100 occurs twice in the list, so the block size has to be part of
                             // the name: parameter names within a suite must be unique.
                             return "Hz" + std::to_string(static_cast<int>(p.param.rate)) + "B" +
                                    std::to_string(p.param.block);
                         });

TEST_F(Rebuild, FrontEndDivisorWantsTheFlagExactlyOne)
{
    EngineConfig c = configAt(96000.0f, 512);
    // 3 has bit 0 set without being equal to 1. The derived value tests the bit and halves the
    // rate; the front end compares with 1 and keeps the full rate.
    c.reduceAnalysisRate = 3;
    rebuildEngines(*engine, c, n);
    EXPECT_EQ(engine->derived.analysisDivisor, 2u);
    EXPECT_EQ(engine->frontEnd.divisor, 1u);
}

TEST_F(Rebuild, FrontEndGenerationFollowsTheRateKey)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    // A larger block alone resizes buffers without raising the generation; only the change of rate
    // below does.
    rebuildEngines(*engine, configAt(44100.0f, 1024), n);
    EXPECT_EQ(engine->frontEnd.generation.load(), 1u);  // same rate: kept
    rebuildEngines(*engine, configAt(48000.0f, 1024), n);
    EXPECT_EQ(engine->frontEnd.generation.load(), 2u);
}

// Values below 1 give one channel and values above 64 give 64. Reusing one engine also shows that
// the record list is resized by each rebuild, up as well as down.
TEST_F(Rebuild, AnalysisChannelsAreClamped)
{
    EngineConfig c = configAt(44100.0f, 512);
    c.analysisChannels = 0;
    rebuildEngines(*engine, c, n);
    EXPECT_EQ(engine->frontEnd.channelRecords.size(), 1u);
    c.analysisChannels = -4;
    rebuildEngines(*engine, c, n);
    EXPECT_EQ(engine->frontEnd.channelRecords.size(), 1u);
    c.analysisChannels = 100;
    rebuildEngines(*engine, c, n);
    EXPECT_EQ(engine->frontEnd.channelRecords.size(), 64u);
}

TEST_F(Rebuild, PendingMapRangesBecomeRangeEvents)
{
    AnalysisFrontEnd& fe = engine->frontEnd;
    // The position in the array becomes the event's lane. Entry 3 is ignored because a start of -1
    // means no range, whatever its end says, so just one event is expected from the three entries.
    fe.pendingRanges[2] = {100, 200, 7, 3};
    fe.pendingRanges[3] = {-1, 50, 0, 0};
    fe.pendingRanges[4] = {300, 300, 0, 0};  // empty: not pushed
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    ASSERT_EQ(fe.eventWrite.load(), 1u);
    const FrontEndEvent& e = fe.events[0];
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.lane, 2);
    EXPECT_EQ(e.start, 100);
    EXPECT_EQ(e.end, 200);
    EXPECT_EQ(e.bounds, 7);
    EXPECT_EQ(e.flags, 3u);
    EXPECT_EQ(e.level, -1.0f);
    // Every entry is reset, including the two that produced no event; otherwise the next rebuild
    // would look at them again.
    for (const auto& p : fe.pendingRanges) {
        EXPECT_EQ(p.start, -1);
        EXPECT_EQ(p.end, -1);
    }

    // The read and write counters differ by the fill level, so this sets up a full ring without
    // pushing events. The new range then counts as a drop instead of overwriting an unread event.
    fe.eventWrite.store(fe.eventRead.load() + kFrontEndEventRingSize);  // full ring
    fe.pendingRanges[0] = {1, 2, 0, 0};
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    EXPECT_EQ(fe.eventDrops.load(), 1u);
}

// The higher rate doubles the delay rings to 8192, yet this buffer keeps both its address and its
// 4096 samples, so its size does not follow the largest ring.
TEST_F(Rebuild, ExtraBlockIsAllocatedOnce)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    const float* first = engine->lanes[0].extraBlock.data();
    rebuildEngines(*engine, configAt(96000.0f, 512), n);
    EXPECT_EQ(engine->lanes[0].extraBlock.data(), first);
    EXPECT_EQ(engine->lanes[0].extraBlock.size(), 4096u);
    EXPECT_EQ(engine->lanes[0].largestRing, 8192u);
}

TEST_F(Rebuild, LayerRenderStatesGetTheirOwnStreamsAndTheContext)
{
    LaneEngine& lane = engine->lanes[1];
    Instrument kick;
    ensureLayerState(lane, 5, &kick);
    ASSERT_NE(lane.layerStates[5], nullptr);
    // Slot and handle numbers are planted without acquiring anything from the pool. If the rebuild
    // tried to release them, the pool's use count or its deferred list would show it.
    lane.layerStates[5]->voicePool = &engine->worker;
    lane.layerStates[5]->voiceSlots[0] = 3;
    lane.streamHandles[9] = 2;
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    const LaneEngine::RenderState& layer = *lane.layerStates[5];
    // One stream per entry: the template the lane reset reads and the generator agree.
    EXPECT_EQ(layer.templateSettings.random, seedRandomStream(31 + 1 + 1, 106));
    EXPECT_EQ(layer.templateSettings.random.increment, 2u * 5 + 203);
    EXPECT_EQ(layer.random.state, layer.templateSettings.random.state);
    EXPECT_EQ(layer.random.increment, layer.templateSettings.random.increment);
    EXPECT_EQ(layer.voicePool, &engine->worker);
    // Handles named slots of the old pool; the reset pool owes them nothing.
    EXPECT_EQ(layer.voiceSlots[0], -1);
    EXPECT_EQ(lane.streamHandles[9], -1);
    EXPECT_EQ(engine->worker.entriesInUse.load(), 0);
    EXPECT_TRUE(engine->worker.deferredReleases.empty());
}

// Follows the life of a stack entry's render state: made at the first binding to an instrument,
// kept through unbinding and changes of rate, and owned by the lane. The lane's layerStates array
// holds plain pointers to it, so its address has to stay the same.
TEST_F(Rebuild, EntryRenderStatesAreMadeOnceAndPreparedAtEachRate)
{
    rebuildEngines(*engine, configAt(48000.0f, 512), n);
    LaneEngine& lane = engine->lanes[2];
    Instrument kick;
    kick.name = "kick";

    ensureLayerState(lane, 5, nullptr);
    // Valid entries run from 0 to 63, so 64 is the first one past the end.
    ensureLayerState(lane, 64, &kick);
    ensureLayerState(lane, -1, &kick);
    EXPECT_TRUE(lane.layerStateOwners.empty()) << "no state for an empty or out-of-range entry";

    ensureLayerState(lane, 5, &kick);
    LaneEngine::RenderState* const five = lane.layerStates[5];
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->isStackEntry, 1);
    EXPECT_EQ(five->peer.instrument, &kick);
    EXPECT_NE(five->peer.kitIdentity, 0u);
    EXPECT_EQ(five->voicePool, lane.workerContext);
    EXPECT_EQ(five->peerToggleContext, &lane);
    EXPECT_EQ(five->peerPickContext, &lane);
    EXPECT_EQ(five->loaded, 1) << "a bound entry takes its layer's detection settings";
    EXPECT_EQ(five->settings.rate, 48000.0f);
    EXPECT_EQ(five->lengths.len20ms, 960);

    // Unbinding and binding again keep the one state.
    ensureLayerState(lane, 5, nullptr);
    EXPECT_EQ(lane.layerStates[5], five);
    EXPECT_EQ(five->peer.instrument, nullptr);
    EXPECT_EQ(five->peer.kitIdentity, 0u);
    EXPECT_EQ(five->loaded, 0);
    ensureLayerState(lane, 5, &kick);
    EXPECT_EQ(lane.layerStates[5], five);
    EXPECT_EQ(lane.layerStateOwners.size(), 1u);

    // Each entry draws its own PCG32 stream from the lane seed.
    ensureLayerState(lane, 6, &kick);
    LaneEngine::RenderState* const six = lane.layerStates[6];
    ASSERT_NE(six, nullptr);
    const std::uint64_t seed = lane.header.seed;
    for (const auto& [state, entry] : {std::pair{five, 5}, std::pair{six, 6}}) {
        const std::uint64_t inc = 2u * static_cast<std::uint64_t>(entry) + 203u;
        EXPECT_EQ(state->random.kind, 0);
        EXPECT_EQ(state->random.increment, inc) << "entry " << entry;
        // The PCG32 seeding written out in unsigned arithmetic, which wraps modulo 2^64 as the
        // generator needs. Here the seed is 34 and the increments are 213 and 215, so two entries
        // of one lane never share a stream.
        EXPECT_EQ(state->random.state, (seed + inc) * 6364136223846793005ull + inc) << "entry " << entry;
    }

    // The peers of one lane see each other through the installed callbacks.
    lane.layerStates[6]->peer.toggleBit = 1;
    lane.layerStates[6]->peer.toggleValid = 1;
    std::uint8_t bit = 0;
    // Entry 5 asks through its callback and gets the bit of entry 6. Both are bound to the same
    // instrument, and only entry 6 has been marked valid.
    EXPECT_TRUE(five->peerToggleBit(five->peerToggleContext, *five, bit));
    EXPECT_EQ(bit, 1);
    // The lane's own state is one of the peers and answers first when it plays the same kit.
    lane.render.peer.instrument = &kick;
    lane.render.peer.kitIdentity = five->peer.kitIdentity;
    // The opposite of the bit in entry 6, which is still valid, so the result tells which of the
    // two peers answered.
    lane.render.peer.toggleBit = 0;
    lane.render.peer.toggleValid = 1;
    EXPECT_TRUE(five->peerToggleBit(five->peerToggleContext, *five, bit));
    EXPECT_EQ(bit, 0);
    // Puts the lane's own state back to unbound, so that the rebuild below does not start with a
    // borrowed instrument.
    lane.render.peer = voices::PeerState{};

    // A new rate prepares every existing state in place, each keeping its stream.
    rebuildEngines(*engine, configAt(44100.0f, 256), n);
    EXPECT_EQ(lane.layerStates[5], five);
    EXPECT_EQ(lane.layerStateOwners.size(), 2u);
    for (const LaneEngine::RenderState* state : {five, six}) {
        EXPECT_EQ(state->settings.rate, 44100.0f);
        EXPECT_EQ(state->settings.blockSize, 256);
        EXPECT_EQ(state->lengths.len20ms, 882);
        // Rounded to nearest: 5 ms is 220.5, giving 221, and 0.7 ms is 30.87, giving 31.
        EXPECT_EQ(state->lengths.len5ms, 221);
        EXPECT_EQ(state->lengths.len07ms, 31);
        EXPECT_EQ(state->isStackEntry, 1);
    }
    EXPECT_EQ(five->random.increment, 213u);

    // A state made after the rebuild starts from the lane's settings.
    lane.layerSettings.voiceCount = 2;
    ensureLayerState(lane, 7, &kick);
    const LaneEngine::RenderState* const seven = lane.layerStates[7];
    ASSERT_NE(seven, nullptr);
    ASSERT_EQ(seven->voices.size(), 2u);
    EXPECT_EQ(seven->voices[0]->aligner.size.longWindow, 5292);
    EXPECT_EQ(seven->voices[0]->aligner.size.shortWindow, 1323);
}

TEST_F(Rebuild, PendingSettingsAreAppliedForThatLaneOnly)
{
    engine->lanes[3].settingsPending = 1;
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    // The recording neighbour only logs the call, so it is the rebuild itself that clears the
    // flag.
    EXPECT_EQ(engine->lanes[3].settingsPending, 0);
    int applied = 0;
    for (const auto& c : n.calls)
        applied += c.rfind("apply", 0) == 0 ? 1 : 0;
    EXPECT_EQ(applied, 1);
    EXPECT_NE(std::find(n.calls.begin(), n.calls.end(), "apply3"), n.calls.end());
}

// The synth morph follows the lane's morph switch, not its reverb switch.
TEST_F(Rebuild, MorphToneAndSynthMorphFollowTheMorphSetting)
{
    LaneEngine& lane = engine->lanes[0];
    // Out-of-range values and leftover filter memory are planted on purpose: the rebuild has to
    // bring hue down to 1, variant to 1 and the section's memory to zero.
    lane.morphTone.hue = 1.7f;
    lane.morphTone.amount = 0.5f;
    lane.morphTone.variant = 0xfff9;
    lane.morphTone.sections[1].ic1 = 0.25f;
    lane.appliedSettings.voice.morphOn = 1;
    lane.appliedSettings.voice.reverbOn = 0;
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    EXPECT_EQ(lane.morphTone.hue, 1.0f);
    EXPECT_EQ(lane.morphTone.variant, 1);
    EXPECT_EQ(lane.morphTone.sections[1].ic1, 0.0f);
    EXPECT_FLOAT_EQ(lane.morphTone.sections[3].warp, static_cast<float>(3.141592653589793 / 44100.0));
    const ConvolutionReverb& morph = lane.synthMorph;
    EXPECT_EQ(morph.requested, 1);
    EXPECT_EQ(morph.available, 1);
    EXPECT_EQ(morph.active, 1);
    EXPECT_EQ(morph.explicitGains, 1);
    // An amount of 0.5 scales both gains by 0.8, so wet is 0.4 and dry 0.8. The values 0 and 1 are
    // covered by the ExplicitConvolverPair test.
    EXPECT_FLOAT_EQ(morph.wetTarget, 0.5f * 0.8f);
    EXPECT_FLOAT_EQ(morph.dryTarget, 0.8f);
    // 15 ms at 44100 is 661.5 samples, rounded up.
    EXPECT_EQ(morph.wetRampLeft, 662);  // from silence over 15 ms

    // With the morph off and the reverb on, the morph's targets are dry.
    lane.appliedSettings.voice.morphOn = 0;
    lane.appliedSettings.voice.reverbOn = 1;
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    EXPECT_EQ(lane.synthMorph.active, 0);
    EXPECT_EQ(lane.synthMorph.wetTarget, 0.0f);
    EXPECT_EQ(lane.synthMorph.dryTarget, 1.0f);
}

// The argument is taken by reference and the clamped value is written back, so callers must pass a
// variable and will see it change. A full mix gives 0.6 for both gains, and none gives the dry
// signal untouched.
TEST(ExplicitConvolverPair, ClampsAndStoresTheMix)
{
    float x = 1.5f;
    WetDry p = explicitConvolverPair(x);
    EXPECT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(p.wet, 0.6f);
    EXPECT_FLOAT_EQ(p.dry, 0.6f);
    x = -1.0f;
    p = explicitConvolverPair(x);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(p, (WetDry{0.0f, 1.0f}));
}

TEST_F(Rebuild, StreamSlotsFollowTheLanesWithInstruments)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    EXPECT_EQ(engine->worker.activeEntries, 0);  // no lane holds an instrument
    // With no active entries the pool has nothing to hand out, and acquiring reports that with -1
    // rather than an index.
    EXPECT_EQ(acquireStreamEntry(engine->worker), -1);

    EngineConfig c = configAt(44100.0f, 512);
    c.streamSlotCount = 1536;
    n.instrumentLanes = 3;
    rebuildEngines(*engine, c, n);
    EXPECT_EQ(engine->worker.entries.size(), 1536u);
    EXPECT_EQ(engine->worker.slots.size(), 1536u);
    // Three lanes with instruments get 256 entries each. All 1536 entry objects exist, but only
    // the first 768 have memory behind them, so the boundary lies between 767 and 768.
    EXPECT_EQ(engine->worker.activeEntries, 768);
    EXPECT_TRUE(engine->worker.entries[767]->allocated());
    EXPECT_FALSE(engine->worker.entries[768]->allocated());
}

TEST_F(Rebuild, OfflineModeLeavesTheNewWorkerParked)
{
    EngineConfig c = configAt(44100.0f, 512);
    c.offlineMode = 1;
    rebuildEngines(*engine, c, n);
    RenderWorkerContext& w = engine->worker;
    EXPECT_EQ(w.running.load(), 1);
    EXPECT_EQ(w.paused.load(), 1);
    // Read straight after the rebuild with no wait, so the worker must already have parked by the
    // time rebuildEngines returns.
    EXPECT_EQ(w.parked.load(), 1);
    EXPECT_EQ(w.synchronous.load(), 1);
    // The epoch moves only when the worker does a round of work, so an unchanged value after the
    // sleep shows that it is waiting.
    const std::uint64_t epoch = w.epoch.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.epoch.load(), epoch);  // waiting in its paused slices
    leaveOfflineRendering(w);
    // Polls for up to 500 x 2 ms, about a second, and stops as soon as the epoch moves. A single
    // fixed sleep would fail on a busy machine or slow down every run.
    for (int i = 0; i < 500 && w.epoch.load() == epoch; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(w.epoch.load(), epoch);
}

TEST_F(Rebuild, WorkerIsRestartedAndItsCountersStartAtZero)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    // A planted non-zero count, so that the zero checked below must come from the rebuild.
    engine->worker.staleRequests.store(5);
    const std::uint64_t epoch = engine->worker.epoch.load();
    rebuildEngines(*engine, configAt(48000.0f, 256), n);
    EXPECT_EQ(engine->worker.running.load(), 1);
    EXPECT_TRUE(engine->worker.thread.joinable());
    EXPECT_EQ(engine->worker.staleRequests.load(), 0u);
    // The running worker may advance the epoch after it was read above, so only a lower bound can
    // be checked; a restart from zero would fall below it once the count has grown.
    EXPECT_GE(engine->worker.epoch.load(), epoch);  // the epoch lives on
    EXPECT_EQ(engine->worker.settings[0].rate, 48000.0f);
    EXPECT_EQ(engine->worker.settings[1].poolSize, 64);
}

// The throw comes after lanesReady has been set, so the failure path has to take that flag back as
// well as leave prepared at 0. The same engine must then accept another rebuild, with no cleanup
// by the caller.
TEST_F(Rebuild, FailureLeavesTheEngineNotPreparedUntilTheNextRebuild)
{
    rebuildEngines(*engine, configAt(44100.0f, 512), n);
    ASSERT_EQ(engine->prepared.load(), 1);
    n.throwAtDetectors = true;
    EXPECT_THROW(rebuildEngines(*engine, configAt(48000.0f, 512), n), std::bad_alloc);
    EXPECT_EQ(engine->prepared.load(), 0);
    EXPECT_EQ(engine->lanesReady.load(), 0);
    n.throwAtDetectors = false;
    rebuildEngines(*engine, configAt(48000.0f, 512), n);
    EXPECT_EQ(engine->prepared.load(), 1);
    EXPECT_EQ(engine->lanesReady.load(), 1);
}

// Other code may look at these flags before any rebuild, so a new engine must read as not ready
// and own no thread.
TEST(RenderEngineDefaults, NothingIsPreparedOrRunningBeforeTheFirstRebuild)
{
    auto engine = std::make_unique<RenderEngine>();
    EXPECT_EQ(engine->prepared.load(), 0);
    EXPECT_EQ(engine->lanesReady.load(), 0);
    EXPECT_EQ(engine->worker.running.load(), 0);
    EXPECT_FALSE(engine->worker.thread.joinable());
}

}  // namespace
}  // namespace kv6::render
