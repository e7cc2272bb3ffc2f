// The block's diagnostic feeds (first sound, hit times and markers, the
// discontinuity and detection traces) and the pre-render's plan and trigger.
#include "processor/block/BlockDiagnostics.h"
#include "processor/block/PreRender.h"
#include "audio/block/TransportRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace block_diagnostics_test {

using test::playingAt;

std::unique_ptr<BlockDiagnostics> freshFeeds() { return std::make_unique<BlockDiagnostics>(); }

// The full-kit blocks of a playing host, 512 frames each.
DiscontinuityBlock liveBlock(std::int64_t position)
{
    // The delayed transport runs 1000 samples behind the live one, so a block at 300,000 must be
    // traced with a delayed position of 299,000. The output pointer stays unset here; the jump
    // loop below fills it in.
    DiscontinuityBlock b;
    b.live = playingAt(position);
    b.delayed = playingAt(position - 1000);
    b.frames = 512;
    return b;
}

TEST(BlockDiagnostics, DiscontinuityTraceFollowsAJumpFor250Blocks)
{
    auto d = freshFeeds();
    std::int64_t position = 0;
    // Twenty blocks, each starting where the one before ended, leave position at 10,240. The very
    // first block has no predecessor and must not count as a jump either.
    for (int k = 0; k < 20; ++k, position += 512)
        traceDiscontinuity(*d, liveBlock(position));
    EXPECT_EQ(d->discontinuityWrites.load(), 0u) << "continuous playback traces nothing";

    position = 300000;  // the jump
    // The loudest sample is negative and sits at the end, so the expected peak of 0.5 proves that
    // the magnitude is taken and that the whole block is scanned.
    std::vector<float> output(512, 0.0f);
    output[0] = 0.25f;
    output[511] = -0.5f;
    // 400 blocks are more than one trace holds, so the trace has to stop by itself after 250
    // writes. The loop leaves position at 300,000 + 400 * 512 = 504,800.
    for (int k = 0; k < 400; ++k, position += 512) {
        DiscontinuityBlock b = liveBlock(position);
        b.output = output.data();
        b.waitedMicrosTotal = static_cast<std::uint64_t>(k) * 10;
        // The clock starts at 1,000,000 while the first entry must read 0, so entries carry
        // elapsed time and not the clock value. One step of 11,610 microseconds is about 512
        // frames at 44.1 kHz.
        b.nowMicros = 1000000 + static_cast<std::uint64_t>(k) * 11610;
        traceDiscontinuity(*d, b);
    }
    ASSERT_EQ(d->discontinuityWrites.load(), 250u);
    const DiscontinuityEntry& first = d->discontinuities[0];
    EXPECT_EQ(first.discontinuity, 1);
    EXPECT_EQ(first.livePosition, 300000);
    EXPECT_EQ(first.delayedPosition, 299000);
    EXPECT_EQ(first.sinceMicros, 0u);
    EXPECT_EQ(first.outputPeak, 0.5f);
    EXPECT_EQ(first.outputFirst, 0.25f);
    EXPECT_EQ(first.outputLast, -0.5f);
    const DiscontinuityEntry& second = d->discontinuities[1];
    // The flag marks just the block that jumped; the blocks traced after it carry 0.
    EXPECT_EQ(second.discontinuity, 0);
    EXPECT_EQ(second.sinceMicros, 11610u);
    EXPECT_EQ(second.waitedMicros, 10);

    // A stopped block never starts the trace; play resuming where the host
    // stopped (not a block later) does.
    traceDiscontinuity(*d, [&] {
        // 504,800 is also where the last playing block ended. The stop in between is therefore
        // what makes the next playing block a discontinuity, not its position.
        DiscontinuityBlock b = liveBlock(position);
        b.live.playing = 0;
        return b;
    }());
    EXPECT_EQ(d->discontinuityWrites.load(), 250u);
    traceDiscontinuity(*d, liveBlock(position));
    EXPECT_EQ(d->discontinuityWrites.load(), 251u);
    // The write count runs on across traces, so the second trace begins at entry 250 and leaves
    // the first one in place.
    EXPECT_EQ(d->discontinuities[250].discontinuity, 1);
}

TEST(BlockDiagnostics, DetectionTraceKeepsTheNewest64PerRing)
{
    auto d = freshFeeds();
    auto& rings = *d->detectionRings;
    // 100 records go into a ring that keeps 64, so positions 0 to 35 are overwritten before the
    // trace drains it.
    for (int i = 0; i < 100; ++i) {
        detect::DetectionRecord r;
        r.position = i;
        // A real, non-null window pointer is needed here, otherwise the nullptr check on the
        // traced copy would prove nothing.
        static const float window[4] = {};
        r.window = window;
        pushDetectionRecord(rings[2].own, r);
    }
    for (int i = 0; i < 10; ++i) {
        detect::DetectionRecord r;
        r.position = 1000 + i;
        pushDetectionRecord(rings[2].slots[5], r);
        pushDetectionRecord(rings[2].slots[6], r);  // its stack entry holds no render state
    }
    std::vector<float> history(100, 0.0f);
    // With 98 samples written, index 97 is the newest one. Its magnitude, 0.75, is the input level
    // expected in the lane's entries.
    history[97] = -0.75f;
    std::array<LaneInputHistory, kDiagLanes> histories{};
    histories[2] = LaneInputHistory{history.data(), 100, 98};
    std::array<std::array<std::uint8_t, kDiagSlots>, kDiagLanes> exists{};
    // Slot 5 of lane 2 is marked as existing and slot 6 is not, although both rings hold ten
    // records.
    exists[2][5] = 1;

    traceDetections(*d, histories, exists);
    // 64 records from the lane's own ring plus 10 from slot 5 make 74; slot 6 is passed over.
    ASSERT_EQ(d->detectionWrites.load(), 74u);
    EXPECT_EQ(d->detectionsDropped.load(), 36u);
    // The lane's own ring is drained first and oldest first: entry 0 holds position 36 and entry
    // 63 holds position 99.
    for (std::uint32_t i = 0; i < 64; ++i) {
        const DetectionTraceEntry& e = d->detections[i];
        EXPECT_EQ(e.lane, 2);
        EXPECT_EQ(e.slot, kLaneOwnRing);
        EXPECT_EQ(e.record.position, 36 + static_cast<std::int64_t>(i));
        EXPECT_EQ(e.record.window, nullptr) << "the trace keeps no pointer into the lane";
        EXPECT_EQ(e.inputLevel, 0.75f);
    }
    EXPECT_EQ(d->detections[64].slot, 5);
    // Slot 5 fills entries 64 to 73, so the last one holds its tenth record, 1000 + 9.
    EXPECT_EQ(d->detections[73].record.position, 1009);

    // Drained rings give nothing more; the entry's ring keeps its records for
    // when its render state exists.
    traceDetections(*d, histories, exists);
    EXPECT_EQ(d->detectionWrites.load(), 74u);
    // Once slot 6 exists its ten waiting records come out, giving 74 + 10 = 84.
    exists[2][6] = 1;
    traceDetections(*d, histories, exists);
    EXPECT_EQ(d->detectionWrites.load(), 84u);
}

// The level is the largest magnitude in a window that ends at the newest written sample. The
// window is 9,600 samples, and the flagged cases fit 9,600 * 48,000 / rate: 4,800 at 96 kHz, 2,400
// at 192 kHz and 1,200 at 384 kHz. Pairs of cases put the loud sample on the first index inside
// the window and on the last one outside it.
TEST(BlockDiagnostics, InputLevelWindow)
{
    // A ring of 20,000 samples, peak 1.0 at the oldest written one, 0.5 near the newest.
    std::vector<float> ring(20000, 0.0f);
    struct Case {
        const char* name;
        // A running total, not an index: it may exceed the ring size. With 25,000 written the
        // window starts at sample 15,400, which is also its index in the ring of 20,000.
        std::int64_t written;
        double rate;
        std::uint8_t flagged;
        std::int64_t peakAt;  // where the loud sample sits (index into the ring)
        float expected;
    };
    const Case cases[] = {
        {"inside the last 9,600", 20000, 44100.0, 0, 10400, 1.0f},
        {"just before the last 9,600", 20000, 44100.0, 0, 10399, 0.0f},
        {"96 kHz flagged: last 4,800", 20000, 96000.0, 1, 15199, 0.0f},
        {"96 kHz flagged: inside", 20000, 96000.0, 1, 15200, 1.0f},
        {"96 kHz unflagged: last 9,600", 20000, 96000.0, 0, 10400, 1.0f},
        {"192 kHz flagged: last 2,400", 20000, 192000.0, 1, 17599, 0.0f},
        {"384 kHz flagged: last 1,200", 20000, 384000.0, 1, 18800, 1.0f},
        {"fewer written than the window", 50, 44100.0, 0, 0, 1.0f},
        {"wrapped ring", 25000, 44100.0, 0, (25000 - 9600) % 20000, 1.0f},
        {"nothing written", 0, 44100.0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        // The cases share one ring, so the previous loud sample has to go first. In the case with
        // nothing written the loud sample is still in memory and must be ignored.
        std::fill(ring.begin(), ring.end(), 0.0f);
        ring[static_cast<std::size_t>(c.peakAt)] = -1.0f;
        EXPECT_EQ(laneInputLevel(LaneInputHistory{ring.data(), 20000, c.written, c.rate, c.flagged}), c.expected) << c.name;
    }
    EXPECT_EQ(laneInputLevel(LaneInputHistory{}), 0.0f) << "an empty history";
}

// A marker is the hit's distance from the loop start, wrapped at the loop end, or -1 when there is
// no loop or no valid position. For example 1900 + 150 = 2050 passes the end at 2000 by 50, giving
// 50. The end itself is exclusive: 1990 + 10 gives 0, not 1000.
TEST(BlockDiagnostics, HitMarkersAndCounts)
{
    struct Case {
        const char* name;
        TransportRecord delayed;
        std::int64_t offset;
        std::int64_t expected;
    };
    // A stopped transport still yields a marker, 1500 - 1000 = 500; an invalid position is what
    // suppresses it.
    TransportRecord stopped = playingAt(1500, 1000, 2000);
    stopped.playing = 0;
    TransportRecord noPosition = playingAt(1500, 1000, 2000);
    noPosition.positionValid = 0;
    const Case cases[] = {
        {"no loop", playingAt(5000), 10, -1},
        {"inside the loop", playingAt(1500, 1000, 2000), 10, 510},
        {"past the loop end", playingAt(1900, 1000, 2000), 150, 50},
        {"at the loop end", playingAt(1990, 1000, 2000), 10, 0},
        {"stopped in the loop", stopped, 0, 500},
        {"no position", noPosition, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitMarkerPosition(c.delayed, c.offset), c.expected) << c.name;

    auto d = freshFeeds();
    std::array<HitRecord, 70> hits{};
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Indices 0, 3, ... 69 give lane 1 its 24 hits and the other 46 go to lane 4. Hit 7 is
        // then taken from lane 4, which leaves 45.
        hits[i].lane = static_cast<std::uint8_t>(i % 3 == 0 ? 1 : 4);
        hits[i].offset = static_cast<std::int32_t>(i);
    }
    hits[7].lane = 6;  // not a lane: neither counted nor marked
    countAndMarkHits(*d, hits.data(), 70, playingAt(5000));
    EXPECT_EQ(d->laneHits[1].load(), 24);
    EXPECT_EQ(d->laneHits[4].load(), 45);
    // 24 + 45: the hit with the lane out of range takes no marker entry.
    ASSERT_EQ(d->markerWrites.load(), 69u);
    for (const HitMarker& m : d->markers)
        EXPECT_EQ(m.position, -1) << "without a loop every marker is -1";

    // First-hit times: each lane keeps its first.
    noteFirstHits(*d, hits.data(), 2, 100.0);
    // The first call covered hits 0 and 1, one for lane 1 and one for lane 4. This later call
    // brings more hits for both and must not replace their 100 ms. Lane 0 had none and keeps its
    // negative "not yet" value.
    noteFirstHits(*d, hits.data(), 70, 200.0);
    EXPECT_EQ(d->firstHitMs[1].load(), 100.0);
    EXPECT_EQ(d->firstHitMs[4].load(), 100.0);
    EXPECT_LT(d->firstHitMs[0].load(), 0.0);
}

TEST(BlockDiagnostics, FirstSoundProbe)
{
    auto d = freshFeeds();
    FirstSoundProbe& p = d->probe;
    std::vector<float> silent(256, 0.0f);
    std::vector<float> input(256, 0.0f);
    // The input and output sounds sit at different offsets, so a mix-up of the two would show in
    // the expected 356 and 296.
    input[100] = 0.3f;
    std::vector<float> output(256, 0.0f);
    output[40] = -0.6f;
    const TransportRecord stopped = [] {
        TransportRecord t = playingAt(0);
        t.playing = 0;
        return t;
    }();

    probeFirstSoundInput(p, stopped, input.data(), 256);
    probeFirstSoundOutput(p, stopped, output.data(), 256);
    EXPECT_EQ(p.firstInput.load(), -1) << "nothing while stopped";
    EXPECT_EQ(p.blocks.load(), 0u);

    // Play starts at 48,000: one silent block, then input at 100 and output at 40 of the second.
    probeFirstSoundInput(p, playingAt(48000), silent.data(), 256);
    probeFirstSoundOutput(p, playingAt(48000), silent.data(), 256);
    EXPECT_EQ(p.playStart.load(), 48000);
    // This block starts 256 samples after play began, so the first input is at 256 + 100 = 356 and
    // the first output at 256 + 40 = 296.
    probeFirstSoundInput(p, playingAt(48256), input.data(), 256);
    probeFirstSoundOutput(p, playingAt(48256), output.data(), 256);
    // The third block is loud on both sides again; the first positions must stay as they were.
    probeFirstSoundInput(p, playingAt(48512), input.data(), 256);
    probeFirstSoundOutput(p, playingAt(48512), input.data(), 256);
    EXPECT_EQ(p.firstInput.load(), 356);
    EXPECT_EQ(p.firstOutput.load(), 296);
    // Three blocks of 256 samples. An input and output pair counts as one block.
    EXPECT_EQ(p.samplesSinceStart.load(), 768);
    EXPECT_EQ(p.blocks.load(), 3u);
    EXPECT_EQ(p.inputPeak.load(), 0.3f);

    // A new play start begins again.
    probeFirstSoundInput(p, stopped, silent.data(), 256);
    probeFirstSoundInput(p, playingAt(0), silent.data(), 256);
    EXPECT_EQ(p.firstInput.load(), -1);
    // Still 0 after the input probe of a 256-sample block, because the count moves on in the
    // output probe. The input probe must therefore run first within a block; after the output
    // probe it would place its sound one block late.
    EXPECT_EQ(p.samplesSinceStart.load(), 0);
    EXPECT_EQ(p.playStart.load(), 0);
}

// The total is the sum of the three parts, with negative ones taken as 0. The length is the
// smaller of buffer and host block, and the count is the total divided by it, rounded up. For 1024
// + 35,840 + 3528 = 40,392 at length 512 that is 79 pieces, the first of 40,392 - 78 * 512 = 456
// frames.
TEST(PreRenderPlan, SubBlocks)
{
    struct Case {
        const char* name;
        std::int64_t latency, warm, settle;
        std::int32_t buffer, frames;
        std::int64_t total, count;
        std::int32_t length, first;
    };
    const Case cases[] = {
        {"44.1 kHz, 512-frame blocks", 1024, 35840, 3528, 4096, 512, 40392, 79, 512, 456},
        {"host block above the buffer", 1024, 35840, 3528, 256, 512, 40392, 158, 256, 200},
        {"an odd host block", 1024, 35840, 3528, 4096, 441, 40392, 92, 441, 261},
        {"a whole number of blocks", 1024, 0, 0, 4096, 256, 1024, 4, 256, 256},
        {"nothing to prime", 0, 0, 0, 4096, 512, 0, 0, 0, 0},
        {"negative parts count as 0", -5, 1000, -3, 4096, 512, 1000, 2, 512, 488},
        {"an empty buffer renders one frame at a time", 10, 0, 0, 0, 512, 10, 10, 1, 1},
        {"no host frames", 10, 0, 0, 4096, 0, 10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const SubBlockPlan p = planSubBlocks(c.latency, c.warm, c.settle, c.buffer, c.frames);
        EXPECT_EQ(p.total, c.total) << c.name;
        EXPECT_EQ(p.count, c.count) << c.name;
        EXPECT_EQ(p.length, c.length) << c.name;
        EXPECT_EQ(p.first, c.first) << c.name;
        // With no host frames the total is still 10 but nothing is rendered, so the sum would not
        // hold there.
        if (p.count > 0) {
            EXPECT_EQ(p.first + (p.count - 1) * p.length, p.total) << c.name << ": the span is the total";
        }
    }
}

TEST(PreRenderPlan, DueOnlyWhenEveryConditionHolds)
{
    // The baseline is due with the transition state at its default; each case below starts from
    // it.
    PreRenderConditions all;
    all.fullKitPathActive = true;
    all.fullMode = true;
    all.hostNonRealtime = true;
    all.bufferReady = true;
    all.workerExists = true;
    all.workerRunning = true;
    all.frames = 512;
    all.maxBlockSize = 512;
    EXPECT_TRUE(preRenderDue(all));

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(PreRenderConditions&);
        bool due;
    };
    const Case cases[] = {
        {"direct path", [](PreRenderConditions& c) { c.fullKitPathActive = false; }, false},
        {"Drum mode", [](PreRenderConditions& c) { c.fullMode = false; }, false},
        {"realtime host", [](PreRenderConditions& c) { c.hostNonRealtime = false; }, false},
        {"offline hint", [](PreRenderConditions& c) { c.offlineHint = true; }, false},
        {"no buffer", [](PreRenderConditions& c) { c.bufferReady = false; }, false},
        {"ahead pass", [](PreRenderConditions& c) { c.aheadPass = true; }, false},
        {"inside a pre-render", [](PreRenderConditions& c) { c.subBlockRenderActive = true; }, false},
        {"no worker", [](PreRenderConditions& c) { c.workerExists = false; }, false},
        {"worker not running", [](PreRenderConditions& c) { c.workerRunning = false; }, false},
        {"worker disabled", [](PreRenderConditions& c) { c.workerDisabled = true; }, false},
        {"no frames", [](PreRenderConditions& c) { c.frames = 0; }, false},
        {"above the prepared block", [](PreRenderConditions& c) { c.frames = 513; }, false},
        {"muting", [](PreRenderConditions& c) { c.transitionState = 1; }, true},
        {"aborting", [](PreRenderConditions& c) { c.transitionState = 5; }, true},
        {"warming up", [](PreRenderConditions& c) { c.transitionState = 2; }, true},
        {"warming up, planner's hold", [](PreRenderConditions& c) {
             // State 2 is due on its own, as the case above shows, so the hold is what turns this
             // one down.
             c.transitionState = 2;
             c.preRenderHold = true;
         }, false},
        {"active", [](PreRenderConditions& c) { c.transitionState = 3; }, false},
        {"leaving", [](PreRenderConditions& c) { c.transitionState = 4; }, false},
    };
    for (const Case& c : cases) {
        PreRenderConditions x = all;
        c.change(x);
        EXPECT_EQ(preRenderDue(x), c.due) << c.name;
    }
}

}  // namespace block_diagnostics_test
}  // namespace kv6::render
