/*
 * Checks per-sample gain code on small blocks whose expected values can be worked out by hand. The
 * envelope cases run blocks of ones through apply, so each output sample is itself the gain, and
 * state left in the envelope carries from one block to the next. The tail cases share a fixture
 * that wires a lane state to its own buffers, and the last case multiplies direct outputs by a
 * gain array.
 */
#include "audio/pass/LaneGainOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv6::render {
namespace {

// Percent the envelope applies to each sample of a block of ones.
std::vector<long> percents(DuckEnvelope& env, int frames) {
    std::vector<float> left(static_cast<std::size_t>(frames), 1.0f), right(left);
    env.apply(left.data(), right.data(), frames);
    std::vector<long> out;
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]);
        // Rounding is needed because gains such as 0.55 have no exact float form, so truncating
        // the product could land one percent low.
        out.push_back(std::lround(left[static_cast<std::size_t>(i)] * 100.0f));
    }
    return out;
}

TEST(DuckEnvelopeTest, FallsHoldsAndRisesInWholePercents) {
    struct Case {
        const char* name;
        int floor;
        std::vector<long> expected;
    };
    const Case cases[] = {
        {"no floor", 0, {75, 50, 25, 0, 0, 0, 25, 50, 75, 100, 100, 100}},
        {"floor 30", 30, {100, 80, 55, 30, 30, 30, 55, 80, 100, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DuckEnvelope env;
        env.fadeLength = 4;
        env.holdLength = 2;
        env.floorPercent = c.floor;
        env.startOffset = 0;
        EXPECT_EQ(percents(env, 12), c.expected);
        EXPECT_EQ(env.state, 0);
        EXPECT_FALSE(env.busy());
    }
}

TEST(DuckEnvelopeTest, StartBeyondTheBlockFiresInALaterBlock) {
    DuckEnvelope env;
    env.fadeLength = 2;
    env.holdLength = 1;
    env.startOffset = 10;
    EXPECT_EQ(percents(env, 8), std::vector<long>(8, 100));
    EXPECT_EQ(env.startOffset, 2);
    // The remaining offset of 2 passes two frames at full level, then come two falling frames, one
    // held at 0 and the first rising one, so the block ends mid-envelope.
    EXPECT_EQ(percents(env, 6), (std::vector<long>{100, 100, 50, 0, 0, 50}));
    // Idle and nothing scheduled: samples untouched, even odd values.
    DuckEnvelope idle;
    float l = 0.3f, r = -0.7f;
    idle.apply(&l, &r, 1);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.7f);
}

TEST(DuckEnvelopeTest, AdvanceMovesStateWithoutTouchingSamples) {
    DuckEnvelope a, b;
    for (DuckEnvelope* e : {&a, &b}) {
        e->fadeLength = 3;
        e->holdLength = 2;
        e->startOffset = 1;
    }
    std::vector<float> l(5, 1.0f), r(5, 1.0f);
    // Five frames take one of waiting, three of falling and one of the two hold frames, so the
    // states are compared partway through the hold.
    a.apply(l.data(), r.data(), 5);
    b.advance(5);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(a.startOffset, b.startOffset);
}

// Buffers start at 9 to expose unwritten samples, and the mix at 1 to tell adding from copying.
// The state and context hold raw pointers into this object, so it must outlive them, and a copy
// would still point at the original's buffers.
struct TailFixture {
    std::vector<float> scratchL = std::vector<float>(8, 9.0f), scratchR = scratchL;
    std::vector<float> directL = std::vector<float>(8, 9.0f), directR = directL;
    std::vector<float> mixL = std::vector<float>(8, 1.0f), mixR = mixL;
    LaneBlockState state;
    std::int32_t frames = 6;
    std::uint8_t firstWrite = 0;
    std::uint8_t done = 0;

    TailFixture() {
        state.scratchLeft = scratchL.data();
        state.scratchRight = scratchR.data();
        state.tailLength = 4;
        state.directOuts[2] = {directL.data(), directR.data()};
    }
    LaneTailContext context() { return {&state, &frames, &firstWrite, mixL.data(), mixR.data(), &done}; }
};

TEST(FadeLaneTailTest, FallsLinearlyIntoDirectOutAndMix) {
    TailFixture f;
    // With 3 of 4 tail frames remaining, the first gain is 3/4, then 2/4, 1/4 and 0.
    f.state.tails[2] = {1.0f, -0.5f, 3};
    fadeLaneTail(f.context(), 2);
    const float expectedL[] = {0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(f.directL[static_cast<std::size_t>(i)], expectedL[i]) << i;
        EXPECT_FLOAT_EQ(f.directR[static_cast<std::size_t>(i)], -0.5f * expectedL[i]) << i;
        EXPECT_FLOAT_EQ(f.mixL[static_cast<std::size_t>(i)], 1.0f + expectedL[i]) << i;  // added
    }
    EXPECT_EQ(f.directL[6], 9.0f);  // past the block untouched
    EXPECT_EQ(f.state.tails[2].remaining, 0);
    EXPECT_EQ(f.done, 1);
    EXPECT_EQ(f.state.lastOutput[2].left, 0.0f);
}

TEST(FadeLaneTailTest, EmptyTailStillWritesZerosAndTakesTheFirstWrite) {
    TailFixture f;
    f.firstWrite = 1;
    f.state.tails[2] = {1.0f, 1.0f, 0};
    f.state.lastOutput[2] = {0.4f, 0.4f};
    fadeLaneTail(f.context(), 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(f.mixL[static_cast<std::size_t>(i)], 0.0f);  // copied, not added
        EXPECT_EQ(f.directR[static_cast<std::size_t>(i)], 0.0f);
    }
    EXPECT_EQ(f.firstWrite, 0);
    EXPECT_EQ(f.state.lastOutput[2].left, 0.0f);
}

TEST(ApplyGainToLanesTest, ScalesOnlyCompletePairs) {
    std::vector<float> l(4, 1.0f), r(4, 1.0f), lonely(4, 1.0f);
    LaneBlockState s;
    s.directOuts[0] = {l.data(), r.data()};
    s.directOuts[1] = {lonely.data(), nullptr};
    const float gains[] = {0.0f, 0.5f, 1.0f, 2.0f};
    applyGainToLanes(s, gains, 4);
    EXPECT_EQ(l, (std::vector<float>{0.0f, 0.5f, 1.0f, 2.0f}));
    EXPECT_EQ(r, l);
    EXPECT_EQ(lonely, std::vector<float>(4, 1.0f));
    // A zero frame count must change nothing; a second pass over the data would have turned 0.5
    // into 0.25.
    applyGainToLanes(s, gains, 0);
    EXPECT_EQ(l[1], 0.5f);
}

}  // namespace
}  // namespace kv6::render
