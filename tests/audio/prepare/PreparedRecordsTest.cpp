/*
 * Pins the numbers that preparing for playback works out, comparing each result with a literal so
 * that a change in rounding, a fallback or a bit position fails here. The size, gain, role and
 * status tests pass values in and compare what comes back. The hold, scheduler and worker tests
 * keep one object across calls, so their steps depend on the order in which they run. The worker
 * tests call for no real thread: a lambda stands in for stopping, and the worker's state is set by
 * hand.
 */
#include "audio/prepare/LayerGains.h"
#include "audio/prepare/PreparedRecords.h"
#include "audio/prepare/RtWorkerSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv6::prepare;

namespace {

TEST(PreparedSizes, BlockRateAndTimingWindows)
{
    // Blocks below 16 are raised to 16, so 8 and 16 give the same size; larger ones pass through.
    EXPECT_EQ(preparedBlock(8), 16);
    EXPECT_EQ(preparedBlock(16), 16);
    EXPECT_EQ(preparedBlock(4096), 4096);
    // A zero or negative rate falls back to 44100, and a half rounds up: 44100.5 becomes 44101.
    EXPECT_EQ(wholeRate(0.0), 44100);
    EXPECT_EQ(wholeRate(-5.0), 44100);
    EXPECT_EQ(wholeRate(44100.5), 44101);

    // Halves round up here too: 5 ms at 44100 Hz is 220.5 frames, so 221, and 25 ms is 1102.5, so
    // 1103.
    const KitTimingWindows w = KitTimingWindows::at(44100.0);
    EXPECT_EQ(w.fiveMs, 221);
    EXPECT_EQ(w.modelFrames, 35840);
    EXPECT_EQ(w.tenMs, 441);
    EXPECT_EQ(w.eightyMs, 3528);
    EXPECT_EQ(w.twentyFiveMs, 1103);
    EXPECT_EQ(w.rate, 44100.0);
    EXPECT_EQ(w.fifthSecond, 8820);
    // At 1 Hz both 5 ms and 80 ms round to 0 frames, yet fiveMs is held at 1 while eightyMs may be
    // 0, so code using eightyMs has to cope with zero.
    const KitTimingWindows low = KitTimingWindows::at(0.0);  // counts as 1 Hz
    EXPECT_EQ(low.fiveMs, 1);
    EXPECT_EQ(low.eightyMs, 0);
    EXPECT_EQ(low.modelFrames, 1);
    EXPECT_EQ(KitTimingWindows::at(96000.0).eightyMs, 7680);

    // With true the request is about 2 ms, with false 80 ms (96000 * 0.08 = 7680). A rounded 2 ms
    // at 48000 would be 96, so the 95 below pins the exact arithmetic.
    EXPECT_EQ(lookAheadRequest(44100, true), 88);
    EXPECT_EQ(lookAheadRequest(44100, false), 3528);
    EXPECT_EQ(lookAheadRequest(96000, false), 7680);
    EXPECT_EQ(lookAheadRequest(48000, true), 95);
}

TEST(PreparedSizes, SchedulerBypassAndStereoBuffers)
{
    // The default note is 20 ms: 1920 frames at 96000 and 882 at 44100. After a zero rate, rate
    // falls back to 44100 but blockTimeRate keeps the raw 0.0, so the two must not be used for
    // each other.
    MidiOutScheduler m;
    m.prepare(96000.0);
    EXPECT_EQ(m.defaultNoteLength, 1920);
    EXPECT_EQ(m.blockTimeRate, 96000.0);
    m.prepare(0.0);
    EXPECT_EQ(m.rate, 44100.0);
    EXPECT_EQ(m.defaultNoteLength, 882);
    EXPECT_EQ(m.blockTimeRate, 0.0);

    juce::AudioBuffer<float> b;
    sizeStereo(b, 64);
    const float* data = b.getReadPointer(0);
    // A marker that tells a kept buffer from a cleared one: it survives a call with the same size
    // and is gone after a resize.
    b.setSample(1, 3, 0.25f);
    sizeStereo(b, 64);  // same shape: kept, content and all
    EXPECT_EQ(b.getReadPointer(0), data);
    EXPECT_EQ(b.getSample(1, 3), 0.25f);
    sizeStereo(b, 128);
    EXPECT_EQ(b.getNumSamples(), 128);
    EXPECT_EQ(b.getSample(1, 3), 0.0f);

    std::vector<std::uint8_t> block(5000, 9);
    ensureByteBlock(block);
    EXPECT_EQ(block.size(), 5000u);  // holds 4096 or more: kept
    // Below the threshold the block grows to 6152 bytes, not just to 4096.
    block.resize(100);
    ensureByteBlock(block);
    EXPECT_EQ(block.size(), 6152u);
}

TEST(PreparedSizes, TheFactoryArticulationRecord)
{
    const ArticulationSettings f = ArticulationSettings::factory();
    EXPECT_EQ(f.changeCode, 0);
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.kind, 4);
    // Notes in lane order, all on channel 10. The tom and hat tables further down have one split
    // value fewer than notes: three for four toms, two for three hats.
    const std::array<std::uint8_t, 6> notes{36, 38, 42, 45, 51, 49};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(f.laneNotes[i].note, notes[i]);
        EXPECT_EQ(f.laneNotes[i].channel, 10);
    }
    EXPECT_EQ(f.tomNotes, (std::array<std::uint8_t, 4>{41, 45, 47, 50}));
    EXPECT_EQ(f.hatNotes, (std::array<std::uint8_t, 3>{42, 44, 46}));
    EXPECT_EQ(f.tomSplits, (std::array<float, 3>{115.0f, 155.0f, 210.0f}));
    EXPECT_EQ(f.hatSplits, (std::array<float, 2>{0.465f, 0.798f}));
}

TEST(ExportHold, RecordsOnlyWhileHeld)
{
    // Without a hold both calls return false and record nothing, so the caller has to do the work
    // itself; true means the request was put off.
    ExportDeviceHold h;
    EXPECT_FALSE(h.deferPrepare(48000.0, 64));
    EXPECT_FALSE(h.deferRelease());
    EXPECT_EQ(h.deferredPrepares, 0);
    h.held = true;
    EXPECT_TRUE(h.deferPrepare(48000.0, 64));
    EXPECT_TRUE(h.deferRelease());
    // The later request wins: the release replaces the pending prepare, though both counters still
    // go up.
    EXPECT_EQ(h.pendingRequest, ExportDeviceHold::Release);
    EXPECT_EQ(h.pendingRate, 48000.0);  // a release keeps the last rate
    EXPECT_EQ(h.deferredPrepares, 1);
    EXPECT_EQ(h.deferredReleases, 1);
}

TEST(LayerGainTable, FromTheKitDescription)
{
    LaneLayerState layers;
    // A null description is allowed and gives no layers with all gains at 1.
    const LayerGainEntry none = computeLayerGains(nullptr, layers);
    EXPECT_EQ(none.layerCount, 0);
    for (float g : none.gains)
        EXPECT_EQ(g, 1.0f);

    LaneKitDescription kit;
    kit.name = "Kit";
    kit.count = 0;
    kit.baseFactor = 0.5f;
    LayerGainEntry e = computeLayerGains(&kit, layers);
    // A count of 0 still gives one layer, the base, because layerCount is the count capped at 5,
    // plus 1.
    EXPECT_EQ(e.layerCount, 1);
    EXPECT_EQ(e.gains[0], 1.0f);  // a base below 1 gives 1
    kit.baseFactor = 2.5f;
    EXPECT_EQ(computeLayerGains(&kit, layers).gains[0], 2.5f);

    const float inf = std::numeric_limits<float>::infinity();
    kit.count = 8;
    // Layers 1 to 5 take a factor of at least 1 (below that: 1); from layer 6
    // on any finite positive factor is kept (else 0).
    kit.factors = {3.0f, 0.5f, inf, 1.0f, 0.75f, 0.25f, -1.0f, NAN, 7.0f, 7.0f, 7.0f, 7.0f};
    // gains[0] is the base 2.5 and gains[i] comes from factors[i - 1]. The infinite third factor
    // becomes 1, the sixth keeps 0.25, and -1 and NAN become 0. With a count of 8 the four 7.0
    // entries are not read, so gains[9] to gains[12] stay 1.
    e = computeLayerGains(&kit, layers);
    EXPECT_EQ(e.layerCount, 6);  // min(8, 5) + 1
    const std::array<float, 13> want{2.5f, 3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.25f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(e.gains, want);

    // An empty name counts as no kit. A negative count gives 0 layers as well, unlike a count of
    // 0, which gives 1.
    kit.name.clear();
    EXPECT_EQ(computeLayerGains(&kit, layers).layerCount, 0);
    kit.name = "Kit";
    kit.count = -3;
    EXPECT_EQ(computeLayerGains(&kit, layers).layerCount, 0);

    // The count is still -3 here, so continuousLevel follows levelMode even when there are no
    // layers.
    layers.levelMode = 1;
    EXPECT_EQ(computeLayerGains(&kit, layers).continuousLevel, 1);
    layers.levelMode = 2;
    EXPECT_EQ(computeLayerGains(&kit, layers).continuousLevel, 0);
}

TEST(WorkerRoles, WhoHandsTheWorkerOff)
{
    // In the unbound rows that set p, the result is the opposite of t. In the bound rows without
    // p, it follows t when e is set and v when e is clear. The flags are passed on by position, so
    // the column order matters.
    const struct {
        bool bound, p, e, v, t, handOff;
    } cases[] = {
        {false, false, false, false, false, false},
        {false, true, false, false, false, true},
        {false, true, false, false, true, false},
        {false, false, true, true, true, false},  // unbound: only a playback renderer counts
        {true, true, false, false, false, true},
        {true, true, true, true, true, false},
        {true, false, true, false, true, true},
        {true, false, true, false, false, false},
        {true, false, false, true, false, true},
        {true, false, true, true, false, false},
        {true, false, true, true, true, true},
        {true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bound << c.p << c.e << c.v << c.t);
        EXPECT_EQ(workerHandedOff({c.bound, c.p, c.e, c.v, c.t}), c.handOff);
    }
}

TEST(WorkerStatus, BitsOfBothWords)
{
    // The same inputs are carried through the whole test, so each step adds to the flags set
    // before it. Bit 16 is set even with default inputs.
    WorkerStatusInputs in;
    EXPECT_EQ(composeWorkerStatus(in), std::make_pair(std::uint64_t{0x10000}, std::uint64_t{0}));

    in.worker = true;
    EXPECT_EQ(composeWorkerStatus(in).first, 0x10001u);
    // State 0 with a restart asked for and state 1 share bit 48; states 2 and 3 use bits 40 and
    // 32.
    const struct {
        std::int32_t state;
        bool restart;
        std::uint64_t bits;
    } states[] = {{0, false, 0}, {0, true, 1ull << 48}, {1, false, 1ull << 48}, {2, false, 1ull << 40}, {3, false, 1ull << 32}};
    for (const auto& s : states) {
        in.state = s.state;
        in.resyncRequested = s.restart;
        EXPECT_EQ(composeWorkerStatus(in).first, 0x10001u | s.bits) << s.state;
    }
    // State and restart go back to 0 first, or their bit would mix with the mode bits added here.
    in.state = 0;
    in.resyncRequested = false;
    in.kitMode = true;
    in.standaloneIdle = true;
    in.kitRoutingEngaged = true;
    EXPECT_EQ(composeWorkerStatus(in).first, 0x10001u | 0x100u | 0x1000000u | (1ull << 56));

    // Second word: the render's ready flag, or an ARA role-3 window that lines up.
    EXPECT_EQ(composeWorkerStatus(in).second, 0u);
    in.renderFlag = true;
    EXPECT_EQ(composeWorkerStatus(in).second, 1u);
    in.renderFlag = false;
    in.araRole3 = true;
    in.renderKitRoutingEngaged = true;
    in.araWindowStart = 0;
    in.maxLatency = 3528;
    in.renderKitModelLatency = 10240;
    // The window has to span both latencies: 3528 + 10240 = 13768 frames from its start. Cutting
    // the end to 3528 below clears the bit.
    in.araWindowEnd = 3528 + 10240;
    in.araStampsEqual = true;
    EXPECT_EQ(composeWorkerStatus(in).second, 1u);
    in.araWindowEnd = 3528;
    EXPECT_EQ(composeWorkerStatus(in).second, 0u);
    in.kitActive = true;
    EXPECT_EQ(composeWorkerStatus(in).second, 0x100u);
    // kitActive stays set but no longer shows once nonRealtime is on, while the stalled bit still
    // does.
    in.nonRealtime = true;
    EXPECT_EQ(composeWorkerStatus(in).second, 0u);
    in.blocksStalled = true;  // no audio block lately
    EXPECT_EQ(composeWorkerStatus(in).second, 0x10000u);
}

TEST(WorkerStatus, KitRoutingHold)
{
    const std::uint64_t ready = 0x10101;  // worker, kit mode, always
    EXPECT_TRUE(kitRoutingHolds(ready, false, 0, false, false));
    EXPECT_FALSE(kitRoutingHolds(ready, false, 0, true, false));   // rendered-ahead audio held
    EXPECT_FALSE(kitRoutingHolds(ready, false, 0, false, true));   // the feed's own hold
    EXPECT_TRUE(kitRoutingHolds(ready, true, 0, true, true));      // an existing hold stays
    EXPECT_FALSE(kitRoutingHolds(ready, true, 3, false, false));   // never in role 3
    // Bit 24 or bit 32 (worker state 3) in the first status word prevents a hold, even with worker
    // and kit mode set.
    EXPECT_FALSE(kitRoutingHolds(ready | (1ull << 24), false, 0, false, false));
    EXPECT_FALSE(kitRoutingHolds(ready | (1ull << 32), false, 0, false, false));
    EXPECT_FALSE(kitRoutingHolds(0x10001, false, 0, false, false));  // not kit mode
}

TEST(WorkerSizing, CreateReuseAndAWorkerThatWillNotStop)
{
    std::unique_ptr<Rsc6> slot;
    int stops = 0;
    bool stopsInTime = true;
    const auto stop = [&](Rsc6&) {
        ++stops;
        return stopsInTime;
    };
    // An empty slot gets a new worker, and the stop callback runs once even then.
    WorkerSizing s = sizeRtWorker(slot, 44100.0, 512, stop);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(s.created);
    EXPECT_FALSE(s.reused);
    EXPECT_EQ(slot->ringCapacity, Rsc6::kInitialCapacity);
    EXPECT_EQ(slot->conversion.firHalfLength, 0);
    EXPECT_EQ(slot->latencySamples(), 10240);
    EXPECT_EQ(stops, 1);

    slot->state.store(Rsc6::Running);
    // Half a hertz more at the same block size needs no new sizing: the running worker is reused
    // and not stopped, so the count stays at 1.
    s = sizeRtWorker(slot, 44100.5, 512, stop);
    EXPECT_TRUE(s.reused);
    EXPECT_EQ(stops, 1);

    // A larger block that needs bigger rings, with a worker that does not stop in time.
    stopsInTime = false;
    // The rings belong to a worker that may still be running, so the new capacity of 524,800 is
    // only noted as pending. The conversion's block size changes at once.
    s = sizeRtWorker(slot, 44100.0, 8192, stop);
    EXPECT_FALSE(s.reused);
    EXPECT_FALSE(s.stoppedInTime);
    EXPECT_EQ(s.capacity, 8192 * 64 + 512);
    EXPECT_EQ(slot->ringCapacity, Rsc6::kInitialCapacity);  // resized at its next start
    EXPECT_EQ(slot->pendingRingCapacity, 8192 * 64 + 512);
    EXPECT_EQ(slot->conversion.maxBlock, 8192);
    EXPECT_EQ(slot->state.load(), Rsc6::Running);

    stopsInTime = true;
    slot->state.store(Rsc6::Idle);
    // A successful stop clears the pending capacity, and the need fits the initial rings. At 96000
    // Hz the filters have 2 * 96 + 1 = 193 taps.
    s = sizeRtWorker(slot, 96000.0, 4096, stop);
    EXPECT_TRUE(s.stoppedInTime);
    EXPECT_EQ(slot->pendingRingCapacity, 0);
    EXPECT_EQ(slot->ringCapacity, Rsc6::kInitialCapacity);  // 120,960 needed
    EXPECT_EQ(slot->conversion.firHalfLength, 96);
    EXPECT_EQ(slot->conversion.firs[0].taps.size(), 193u);
}

TEST(WorkerSizing, ActivationWakesOnlyOnARise)
{
    Rsc6 w;
    EXPECT_TRUE(w.active.load()) << "a new worker is active";
    // The worker starts active, so it has to be switched off first for the next call to be a rise.
    EXPECT_FALSE(activateRtWorker(w, false));
    EXPECT_TRUE(activateRtWorker(w, true));
    EXPECT_EQ(w.wakeCalls.load(), 1u);
    EXPECT_FALSE(activateRtWorker(w, true));
    EXPECT_EQ(w.wakeCalls.load(), 1u);
    EXPECT_FALSE(activateRtWorker(w, false));
    EXPECT_FALSE(w.active.load());
}

}  // namespace
