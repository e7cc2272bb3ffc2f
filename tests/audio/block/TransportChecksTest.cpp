// Continuity grades, bar lines, loop wrap and the ahead-render pump.
#include "audio/block/TransportChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kv6::block;

// Checks the transport decisions made from one block to the next, with plain state structs and no
// processor. Continuity, bar and loop-wrap checks compare positions directly, and the ahead-render
// pump runs against a fake that supplies its plan, render, busy and clock hooks. The tempo tests
// cover two linked steps: noteHostTempo derives a slope from two following blocks, and
// checkTempoStep uses such a slope to judge the next block. State lives in the structs passed in,
// so the order of calls on one struct matters.
TEST(TransportChecks, ContinuityGrades)
{
    ContinuityState s;
    s.valid = true;
    s.expected = 1000;
    std::vector<ContinuityGrade> got;
    // Position 1002 is 2 off the expected 1000 and within the tolerance of 4. The sixth small
    // difference in a row is reported as repeated, and the seventh is small again, so the run
    // starts over after the report.
    for (int i = 0; i < 7; ++i)
        got.push_back(checkPlayContinuity(s, true, true, 1002, 4));
    const auto small = ContinuityGrade::small;
    EXPECT_EQ(got, (std::vector<ContinuityGrade>{small, small, small, small, small, ContinuityGrade::repeatedSmall, small}));

    struct Case {
        const char* name;
        bool valid;
        std::int64_t expected;
        bool tolerate;
        bool check;
        std::int64_t position;
        ContinuityGrade grade;
    };
    // The tolerance is inclusive and works both ways: 996 is 4 back and still small, while 1005 is
    // 5 ahead and broken. With no comparison asked, even an invalid state counts as continuous.
    const Case cases[] = {
        {"no comparison asked", false, 1000, true, false, 5, ContinuityGrade::continuous},
        {"no expected state", false, 1000, true, true, 1000, ContinuityGrade::broken},
        {"on the expected position", true, 1000, false, true, 1000, ContinuityGrade::continuous},
        {"offline tolerates nothing", true, 1000, false, true, 1001, ContinuityGrade::broken},
        {"beyond the tolerance", true, 1000, true, true, 1005, ContinuityGrade::broken},
        {"a small step back", true, 1000, true, true, 996, ContinuityGrade::small},
        {"no position", true, 1000, true, true, -1, ContinuityGrade::broken},
    };
    for (const Case& c : cases) {
        ContinuityState st;
        st.valid = c.valid;
        st.expected = c.expected;
        // Non-zero leftovers from an earlier run make the reset of the repeat count visible below.
        st.lastDifference = 7;
        st.repeats = 3;
        EXPECT_EQ(checkPlayContinuity(st, c.tolerate, c.check, c.position, 4), c.grade) << c.name;
        if (c.grade != ContinuityGrade::small) {
            EXPECT_EQ(st.repeats, 0) << c.name;  // every other grade resets the repeat state
        }
    }
}

TEST(TransportChecks, BarLinesAndLoopWrap)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Bar {
        double reference;
        int numerator;
        int denominator;
        double quarter;
        bool onBar;
    };
    // A bar lasts numerator * 4 / denominator quarters, counted from the reference: in 3/4 from
    // quarter 1, quarter 7 is two bars on. An error of 0.0000005 passes and 0.00001 does not. Two
    // equal infinities count as on the bar, although their difference is not a number.
    const Bar bars[] = {
        {0.0, 4, 4, 8.0000005, true}, {0.0, 4, 4, 8.00001, false}, {0.0, 4, 4, 6.0, false}, {1.0, 3, 4, 7.0, true},
        {0.0, 6, 8, 3.0, true},       {inf, 4, 4, inf, true},      {0.0, 4, 4, inf, false},
    };
    for (const Bar& b : bars)
        EXPECT_EQ(isOnBar(b.reference, b.numerator, b.denominator, b.quarter), b.onBar) << b.quarter << " ref " << b.reference;

    EXPECT_EQ(wrapIntoNextLap(10, 0, 8, true), 10);
    // A position inside the loop moves on by one loop length: 5 in 4..8 becomes 5 + 4 = 9. The
    // loop's end itself, a position past it, a reversed loop and a cleared flag leave the position
    // as it is.
    EXPECT_EQ(wrapIntoNextLap(5, 4, 8, true), 9);
    EXPECT_EQ(wrapIntoNextLap(5, 4, 8, false), 5);
    EXPECT_EQ(wrapIntoNextLap(8, 4, 8, true), 8);
    EXPECT_EQ(wrapIntoNextLap(5, 8, 4, true), 5);
}

namespace {

// Stands in for the renderer behind the pump and records what the pump asks of it. The clock and
// the sleep count are static because their hooks receive no context pointer, so they are shared by
// all instances.
struct FakeAhead {
    std::int64_t frames = 0;
    bool retry = false;
    bool forcedSeen = false;
    bool busy = true;
    std::vector<std::pair<std::int64_t, std::int32_t>> rendered;
    static inline std::uint64_t clock = 0;
    static inline int sleeps = 0;

    AheadPumpHooks hooks()
    {
        AheadPumpHooks h;
        // The hooks keep this address, so the fake has to outlive the pump call that uses them.
        h.context = this;
        h.plan = [](void* c, std::int64_t, bool forced, std::int64_t, bool& retry) noexcept {
            auto* f = static_cast<FakeAhead*>(c);
            f->forcedSeen = forced;
            retry = f->retry;
            return f->frames;
        };
        h.render = [](void* c, std::int64_t start, std::int32_t frames, std::int64_t, std::int64_t) noexcept {
            static_cast<FakeAhead*>(c)->rendered.emplace_back(start, frames);
        };
        h.busy = [](void* c) noexcept { return static_cast<FakeAhead*>(c)->busy; };
        h.nowMs = []() noexcept { return clock; };
        // Sleeping advances the fake clock, so a timeout runs out without real waiting.
        h.sleepMs = [](std::uint32_t ms) noexcept {
            clock += ms;
            ++sleeps;
        };
        return h;
    }
};

}  // namespace

TEST(AheadPump, OnlyOfflineBlocksWaitForTheRenderState)
{
    struct Case {
        const char* name;
        bool offline;
        bool bypassStyle;
        int sleeps;
        bool forced;
    };
    const Case cases[] = {
        {"real time, bypass-style", false, true, 0, true},
        {"real time", false, false, 0, false},
        {"offline waits at most 20 ms", true, false, 20, false},
    };
    for (const Case& c : cases) {
        FakeAhead fake;
        // The count is shared between fakes, so it is cleared for each case. The fake stays busy
        // throughout, which means an offline wait ends by its time limit and not because the
        // renderer became free.
        FakeAhead::sleeps = 0;
        AheadPump pump;
        pump.aheadMode = true;
        pump.haveRenderState = true;
        pump.offline = c.offline;
        pump.bypassStyle = c.bypassStyle;
        pump.chunkLimit = 256;
        pump.maximumBlock = 512;
        pumpAheadRender(pump, fake.hooks(), 0, 512, -1, -1, false);
        EXPECT_EQ(FakeAhead::sleeps, c.sleeps) << c.name;
        EXPECT_EQ(fake.forcedSeen, c.forced) << c.name;
        EXPECT_EQ(pump.forcedPlans.load(), c.forced ? 1 : 0) << c.name;
        EXPECT_EQ(pump.pumps.load(), 1) << c.name;
    }
}

TEST(AheadPump, RendersThePlannedTailInChunksAfterTheLoopWrap)
{
    FakeAhead fake;
    fake.frames = 600;
    AheadPump pump;
    pump.chunkLimit = 256;
    pump.maximumBlock = 512;
    // 1000 inside the loop 800..1200 moves to 1400; the block's end is 1400 + 700.
    pumpAheadRender(pump, fake.hooks(), 1000, 700, 800, 1200, true);
    using R = std::pair<std::int64_t, std::int32_t>;
    // The tail is the last 600 frames before the end at 2100, so it starts at 1500. Chunks of at
    // most 256 split it into 256 + 256 + 88.
    EXPECT_EQ(fake.rendered, (std::vector<R>{{1500, 256}, {1756, 256}, {2012, 88}}));

    FakeAhead none;
    none.frames = 600;
    pump.chunkLimit = 0;  // no chunk: nothing rendered
    pumpAheadRender(pump, none.hooks(), 1000, 700, 800, 1200, true);
    EXPECT_TRUE(none.rendered.empty());
}

namespace {

kv6::render::HostPositionSample tempoSample(std::int64_t start, std::int64_t length, double ppq, double bpm,
                                            double rate = 48000.0)
{
    kv6::render::HostPositionSample s;
    s.sampleRate = rate;
    s.startSample = start;
    s.endSample = start + length;
    s.ppq = ppq;
    s.bpm = bpm;
    return s;
}

}  // namespace

TEST(TransportChecks, HostTempoSlopeNeedsAFollowingBlockAtTheStep)
{
    struct Case {
        const char* name;
        std::int64_t step, lastStep;
        std::int32_t blocks;
        std::int64_t start;
        double rate;
        bool slope;
    };
    // The last block starts at 1000 with 120 bpm; the new one brings 124 bpm.
    const Case cases[] = {
        {"at the length", 512, 512, 1, 1512, 48000.0, true},
        {"at the summed length of four blocks", 2048, 512, 4, 3048, 48000.0, true},
        {"summed over five blocks no longer counts", 2560, 512, 5, 3560, 48000.0, false},
        {"at the last step", 2560, 512, 5, 1512, 48000.0, true},
        {"a jump", 512, 512, 1, 1700, 48000.0, false},
        {"back in time", 512, 512, 1, 488, 48000.0, false},
        {"the same start", 512, 512, 1, 1000, 48000.0, false},
        {"another rate", 512, 512, 1, 1512, 44100.0, false},
    };
    for (const Case& c : cases) {
        TempoState state;
        state.sample = tempoSample(1000, 512, 4.0, 120.0);
        state.step = c.step;
        state.lastStep = c.lastStep;
        state.repeats = c.blocks;
        // A slope needs the distance between the starts to match the step or the last step.
        // Starting at 1512 gives (124 - 120) / 512 = 0.0078125 bpm per sample. After five blocks
        // the summed 2560 no longer counts, but the single length of 512 still does.
        noteHostTempo(state, tempoSample(c.start, 256, 5.0, 124.0, c.rate));
        if (c.slope)
            EXPECT_DOUBLE_EQ(state.slope, 4.0 / static_cast<double>(c.start - 1000)) << c.name;
        else
            EXPECT_TRUE(std::isnan(state.slope)) << c.name;
        // The new block becomes the last one, its length the step.
        EXPECT_EQ(state.sample.startSample, c.start) << c.name;
        EXPECT_EQ(state.step, 256) << c.name;
        EXPECT_EQ(state.lastStep, 256) << c.name;
        EXPECT_EQ(state.repeats, 1) << c.name;
    }
}

TEST(TransportChecks, TempoStepAlongTheLastSlope)
{
    const double rate = 48000.0;
    const double perSample = 1.0 / (60.0 * rate);  // beats per sample at 1 bpm
    TempoState state;
    state.sample = tempoSample(0, 512, 10.0, 100.0);
    // With both steps at 512, a block starting at 512 follows the last one and the case at 700 is
    // a jump.
    state.step = state.lastStep = 512;
    state.repeats = 1;
    state.slope = 0.05;  // bpm per sample

    struct Case {
        const char* name;
        double slope;
        std::int64_t start;
        double average;  // the tempo that explains the new quarter position
        double bpm;
        bool step;
        double tempo;
    };
    // Negative, so it cannot be mistaken for a tempo worked out from the samples.
    const double fallback = -7.0;
    const Case cases[] = {
        // The last tempo explains the position, to 5 % of a sample's beats.
        {"explained", 0.05, 512, 100.0, 110.0, false, 100.0},
        {"explained within the tolerance", 0.05, 512, 100.0 + 0.04 / 512.0, 110.0, false, 100.0},
        // Rose along the slope and fell back inside the block: a step.
        {"crossing against the move", 0.05, 512, 110.0, 95.0, true, 0.0},
        // A crossing whose tempo lies on the move's side is no step.
        {"crossing with the move", 0.05, 512, 108.0, 110.0, false, 0.0},
        // No slope, or the crossing outside the span, or a tempo past 1000.
        {"no slope", kv6::render::kNaN, 512, 110.0, 95.0, false, 100.0},
        {"crossing outside the span", 0.05, 512, 100.5, 130.0, false, 100.0},
        {"tempo beyond 1000", 5.0, 512, 600.0, 95.0, false, 100.0},
        // Not following at the step: the caller's fallback.
        {"a jump", 0.05, 700, 110.0, 95.0, false, fallback},
    };
    for (const Case& c : cases) {
        state.slope = c.slope;
        // Turns the average tempo into the quarter position the host would report: 110 bpm over
        // 512 samples is 110 * 512 / 2880000 = 0.01956 quarters past 10. The reported bpm is set
        // separately, which lets the two disagree.
        const double ppq = 10.0 + c.average * static_cast<double>(c.start) * perSample;
        const TempoStep got = checkTempoStep(state, tempoSample(c.start, 512, ppq, c.bpm), fallback);
        EXPECT_EQ(got.step, c.step) << c.name;
        EXPECT_DOUBLE_EQ(got.tempo, c.tempo) << c.name;
    }
}
