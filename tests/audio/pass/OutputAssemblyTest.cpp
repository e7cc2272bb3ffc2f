/*
 * These tests feed short blocks of constant samples through assembleOutputs and compare the mixed
 * pair, the direct outs, the meters and the lane state with values worked out by hand; the first
 * test drives the delay line alone. A fixture holds the assembly, the buffers and the input struct
 * that points into them. The assembly keeps its delays, last outputs, tails and peaks from one run
 * to the next, so the order of the runs within a test is part of what it checks.
 */
#include "audio/pass/OutputAssembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using Floats = std::vector<float>;
constexpr int kN = 8;

// An assembly for 8-sample segments: lane delays of 2, no dry delay, fade 4.
struct AssemblyFixture {
    std::unique_ptr<OutputAssembly> a = std::make_unique<OutputAssembly>();
    std::array<Floats, kPassLanes> laneL, laneR;
    Floats outL = Floats(kN), outR = Floats(kN);
    AssemblyInput in;

    // A meter window of 4 splits each 8-sample block into two windows, which the meter test counts
    // on.
    AssemblyFixture() {
        a->fadeLength = 4;
        a->meterRing.windowLength = 4;
        std::array<std::int64_t, kPassLanes> delays{};
        delays.fill(2);
        a->prepare(kN, delays, 0);
        in.sampleRate = 1000.0;
    }
    void lane(int k, float value, bool kit = true) { lane(k, value, value, kit); }
    // Pointers are taken after assign, since assign may reallocate and leave earlier ones
    // dangling. A lane set here stays in the input until it is set again, so a bare run() repeats
    // it. Input is marked present even without a kit, which lets a test tell the two flags apart.
    void lane(int k, float left, float right, bool kit) {
        laneL[static_cast<std::size_t>(k)].assign(kN, left);
        laneR[static_cast<std::size_t>(k)].assign(kN, right);
        in.laneLeft[static_cast<std::size_t>(k)] = laneL[static_cast<std::size_t>(k)].data();
        in.laneRight[static_cast<std::size_t>(k)] = laneR[static_cast<std::size_t>(k)].data();
        in.hasKit[static_cast<std::size_t>(k)] = kit ? 1 : 0;
        in.inputPresent[static_cast<std::size_t>(k)] = 1;
    }
    void run() { assembleOutputs(*a, in, outL.data(), outR.data(), kN); }
};

// The delay line against a sample-by-sample model of it: blocks of changing
// length that wrap the ring, in place and into another buffer.
TEST(OutputAssemblyTest, DelayMatchesASampleBySampleDelayAcrossWraps) {
    struct Case {
        std::int64_t delay;
        bool inPlace;
    };
    // A delay of 13 is longer than the longest block, so there a block's output comes entirely
    // from earlier blocks.
    for (const Case c : {Case{0, true}, Case{0, false}, Case{3, true}, Case{3, false}, Case{13, true}, Case{13, false}}) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << (c.inPlace ? " in place" : ""));
        AssemblyDelay d;
        d.prepare(c.delay, 8);  // a ring of 16 or 32: the blocks below wrap it
        std::vector<float> history;
        // Counting from 1 keeps real samples distinct from the 0 expected before the delay has
        // filled and from the -1 used as filler. The values stay small whole numbers, which floats
        // hold exactly, so exact comparison works.
        float next = 1.0f;
        for (const int n : {8, 5, 8, 1, 7, 8, 8, 3, 8, 6, 8, 8}) {
            Floats in(static_cast<std::size_t>(n));
            for (float& x : in) x = next++;
            // The -1 filler exposes output samples that process() fails to write. In place, the
            // input is copied first so that the model still sees the original values.
            Floats out = c.inPlace ? in : Floats(static_cast<std::size_t>(n), -1.0f);
            d.process(c.inPlace ? out.data() : in.data(), out.data(), n);
            for (int i = 0; i < n; ++i) {
                history.push_back(in[static_cast<std::size_t>(i)]);
                // With delay 3, the fourth sample gives 4 - 1 - 3 = 0, the first input; the three
                // before it give a negative index and expect silence.
                const auto at = static_cast<std::int64_t>(history.size()) - 1 - c.delay;
                const float expected = at < 0 ? 0.0f : history[static_cast<std::size_t>(at)];
                ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i << " of a block of " << n;
            }
        }
    }
}

TEST(OutputAssemblyTest, LanesAreDelayedSummedAndCopiedToDirectOuts) {
    AssemblyFixture f;
    f.lane(0, 0.25f);
    f.lane(3, 0.5f);
    f.run();
    EXPECT_EQ(f.outL[1], 0.0f);  // lane delay 2
    EXPECT_FLOAT_EQ(f.outL[2], 0.75f);
    EXPECT_FLOAT_EQ(f.a->directRight[3][5], 0.5f);
    EXPECT_EQ(f.a->directLeft[1][5], 0.0f);  // inactive lane: cleared

    // Kit mode's output is the lanes' sum, at the level of their direct outs (it was doubled).
    f.in.mode = AssemblyMode::Kit;
    f.lane(0, 0.25f);
    f.lane(3, 0.5f);
    f.run();
    EXPECT_FLOAT_EQ(f.outL[4], 0.75f);
    EXPECT_FLOAT_EQ(f.a->directLeft[0][4], 0.25f);
}

TEST(OutputAssemblyTest, WithoutActiveLanesOnlyTheAuxiliaryPairSounds) {
    AssemblyFixture f;
    // This lane has a signal but no kit and has never sounded, so neither its 0.9 nor a tail may
    // reach the output. The 0.7 main input must stay out too.
    f.lane(2, 0.9f, false);  // no kit
    const Floats aux(kN, 0.1f);
    f.in.auxLeft = aux.data();
    f.in.auxRight = aux.data();
    const Floats dry(kN, 0.7f);
    f.in.mainLeft = dry.data();
    f.in.mainRight = dry.data();
    f.run();
    for (float v : f.outL) EXPECT_FLOAT_EQ(v, 0.1f);
    // The energy sums squares over both channels: 8 samples x 2 x 0.1 squared = 0.16.
    EXPECT_NEAR(f.a->auxEnergy, kN * 2 * 0.01, 1e-6);
}

TEST(OutputAssemblyTest, LaneThatLosesItsKitPlaysItsTailOnce) {
    AssemblyFixture f;
    f.in.outputStage = true;
    f.lane(1, 0.8f);
    f.run();
    ASSERT_FLOAT_EQ(f.a->lanes.lastOutput[1].left, 0.8f);
    f.lane(1, 0.0f, false);
    f.run();
    // The tail starts at the full last sample and falls by a quarter of it per sample: 0.8 x (4 -
    // i) / 4.
    const Floats expected = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < kN; ++i) {
        EXPECT_FLOAT_EQ(f.outL[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]) << i;
        EXPECT_FLOAT_EQ(f.a->directLeft[1][static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]) << i;
    }
    f.run();
    EXPECT_EQ(f.outL[0], 0.0f);  // once only

    // The last lane, unequal channels and a fade longer than the block: the kit is
    // gone for one block and back in the next, and the rest of the tail is added to
    // each channel from that channel's own last sample.
    f.a->fadeLength = 12;
    f.lane(1, 0.0f, false);
    f.lane(5, 0.8f, 0.4f, true);
    f.run();
    ASSERT_FLOAT_EQ(f.a->lanes.lastOutput[5].left, 0.8f);
    ASSERT_FLOAT_EQ(f.a->lanes.lastOutput[5].right, 0.4f);
    f.lane(5, 0.0f, 0.0f, false);
    f.run();
    for (int i = 0; i < kN; ++i) {
        // The block ends with the fade unfinished: gain runs from 12/12 to 5/12, leaving 4/12 and
        // below for the next block.
        const float g = static_cast<float>(12 - i) / 12.0f;
        EXPECT_FLOAT_EQ(f.outL[static_cast<std::size_t>(i)], 0.8f * g) << i;
        EXPECT_FLOAT_EQ(f.outR[static_cast<std::size_t>(i)], 0.4f * g) << i;
    }
    // The returning kit is silent, so only the remaining tail may be heard. The two 0.8 samples
    // that were still inside the lane delay when the kit went must not surface.
    f.lane(5, 0.0f, 0.0f, true);
    f.run();
    for (int i = 0; i < kN; ++i) {
        const float g = static_cast<float>(std::max(4 - i, 0)) / 12.0f;
        EXPECT_FLOAT_EQ(f.outL[static_cast<std::size_t>(i)], 0.8f * g) << i;
        EXPECT_FLOAT_EQ(f.outR[static_cast<std::size_t>(i)], 0.4f * g) << i;
        EXPECT_FLOAT_EQ(f.a->directRight[5][static_cast<std::size_t>(i)], 0.4f * g) << i;
    }
    f.run();
    EXPECT_EQ(f.outL[0], 0.0f);
    EXPECT_EQ(f.outR[0], 0.0f);
}

TEST(OutputAssemblyTest, MeterDecaysAndTheRingKeepsWindowPeaks) {
    AssemblyFixture f;
    f.lane(0, 0.0f);
    f.laneL[0][0] = 1.0f;  // appears at sample 2 after the lane delay
    f.run();
    EXPECT_FLOAT_EQ(f.a->peakLeft.load(), 1.0f);
    EXPECT_EQ(f.a->meterRing.counter.load(), 2);
    // Sample 2 falls in the first window, samples 0 to 3; the second window sees only silence.
    EXPECT_FLOAT_EQ(f.a->meterRing.peaks[0], 1.0f);
    EXPECT_EQ(f.a->meterRing.peaks[1], 0.0f);
    // Clears the impulse, which would otherwise set the peak to 1 again and hide the decay. Each
    // silent block then multiplies the peak by 0.952.
    f.lane(0, 0.0f);
    f.run();
    EXPECT_FLOAT_EQ(f.a->peakLeft.load(), 0.952f);
    f.run();
    EXPECT_FLOAT_EQ(f.a->peakLeft.load(), 0.952f * 0.952f);
}

TEST(OutputAssemblyTest, DryCrossfadeAddsInputOnlyWithInputEnergy) {
    struct Case {
        float dry;
        bool expectDry;
    };
    // The lane's own input is 0.5 in both cases, so only the main input decides whether dry signal
    // is added.
    for (const Case c : {Case{0.0f, false}, Case{0.5f, true}}) {
        SCOPED_TRACE(c.dry);
        AssemblyFixture f;
        f.lane(0, 0.3f);
        const Floats laneIn(kN, 0.5f), dry(kN, c.dry);
        f.in.laneInputLeft[0] = laneIn.data();
        f.in.laneInputRight[0] = laneIn.data();
        f.in.blend[0] = 0.0f;  // everything left dry
        f.in.mainLeft = dry.data();
        f.in.mainRight = dry.data();
        f.a->dryCross.current = 0.0f;
        f.a->dryCross.target = 0.0f;
        f.run();
        // Only the sign is checked, which leaves the exact course of the crossfade up to sample 7
        // open.
        if (c.expectDry) EXPECT_GT(f.outL[7], 0.0f);
        else EXPECT_EQ(f.outL[7], 0.0f);
        EXPECT_EQ(f.a->directLeft[0][7], 0.0f);  // direct outs follow the crossfade gain
    }
}

TEST(OutputAssemblyTest, FocusedLaneDuckOnlyAdvances) {
    AssemblyFixture f;
    f.lane(0, 1.0f);
    f.lane(1, 1.0f);
    for (int k : {0, 1}) {
        f.a->ducks[static_cast<std::size_t>(k)].fadeLength = 2;
        // The hold spans a whole block, so sample 4 lies past both the 2-sample fade and the
        // 2-sample lane delay: silence there comes from the duck.
        f.a->ducks[static_cast<std::size_t>(k)].holdLength = 8;
        f.a->ducks[static_cast<std::size_t>(k)].startOffset = 0;
    }
    f.in.focusedLane = 0;
    f.run();
    EXPECT_FLOAT_EQ(f.a->directLeft[0][4], 1.0f);
    EXPECT_EQ(f.a->directLeft[1][4], 0.0f);
    // The focused lane keeps its full level, yet its duck must move through the same states as the
    // other lane's.
    EXPECT_EQ(f.a->ducks[0].state, f.a->ducks[1].state);
    EXPECT_EQ(f.a->triggerActivity.load(), 1);
}

}  // namespace
}  // namespace kv6::render
