/*
 * Checks the numbers behind the lane convolver (partition plan, mix law, ramp lengths), then the
 * state that preparing, clearing and updating it leave behind. The plan tests call pure functions,
 * while the PreparedConvolver tests set fields on a fresh object, prepare it and read the fields
 * back. Settings such as mix and enabled have to be set before prepareLaneConvolver if they are to
 * apply at once; set afterwards, they take effect through setWetDryTarget or LaneGate::update. The
 * last tests cover LaneGate's starting values and the FloatBlock storage that the spectra use.
 */
#include "audio/render/LaneGate.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

namespace kv6::render {
namespace {

// One row of the plan table: capacity is rate times seconds, planning is that length raised to at
// least 64, and p0 to p2 are the partition counts of the three levels.
struct PlanCase {
    double rate;
    double seconds;
    std::int64_t capacity;
    std::int64_t planning;
    std::int64_t p0, p1, p2;
};

class ConvolverPlanTable : public ::testing::TestWithParam<PlanCase> {};

// The expected counts are planning - 1 shifted right by 6, 9 and 12, each at least 1 and the first
// two at most 7. For 200 frames, 199 >> 6 is 3, while 199 >> 9 and 199 >> 12 are 0 and become 1.
// The last level has no such cap and takes up the rest of a long response.
TEST_P(ConvolverPlanTable, PartitionCounts)
{
    const PlanCase& c = GetParam();
    const ConvolverPlan p = planConvolver(c.rate, c.seconds);
    EXPECT_EQ(p.capacity, c.capacity);
    EXPECT_EQ(p.planning, c.planning);
    EXPECT_EQ(p.partitions[0], c.p0);
    EXPECT_EQ(p.partitions[1], c.p1);
    EXPECT_EQ(p.partitions[2], c.p2);
}

// Several rows share a rate, so the generated test name joins capacity and rate to stay unique.
// The rate is cast to int because a decimal point is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(
    Capacities, ConvolverPlanTable,
    ::testing::Values(PlanCase{44100.0, 1.0, 44100, 44100, 7, 7, 10},       // 44099 >> 12 = 10
                      PlanCase{48000.0, 12.0, 576000, 576000, 7, 7, 140},   // 575999 >> 12
                      PlanCase{44100.0, 12.0, 529200, 529200, 7, 7, 129},
                      PlanCase{44100.0, 0.0, 0, 64, 1, 1, 1},                // N = 0: M = 64
                      PlanCase{64.0, 1.0, 64, 64, 1, 1, 1},                  // below 65: one head partition
                      PlanCase{200.0, 1.0, 200, 200, 3, 1, 1},               // 199 >> 6
                      PlanCase{1000.0, 1.0, 1000, 1000, 7, 1, 1},            // 999 >> 9 = 1
                      PlanCase{4097.0, 1.0, 4097, 4097, 7, 7, 1},            // 4096 >> 12 = 1
                      PlanCase{192000.0, 12.0, 2304000, 2304000, 7, 7, 562}),
    [](const auto& p) { return "N" + std::to_string(p.param.capacity) + "at" + std::to_string(static_cast<int>(p.param.rate)); });

// Up to 0.5 the wet gain rises to 0.6 with the dry gain held at 1. Above that the wet gain stays
// and the dry gain falls to 0, so 0.75 gives 2 * (1 - 0.75) = 0.5.
TEST(LaneConvolver, MixLaw)
{
    EXPECT_EQ(mixLaw(0.0f), (WetDry{0.0f, 1.0f}));
    EXPECT_EQ(mixLaw(0.25f), (WetDry{0.3f, 1.0f}));
    EXPECT_EQ(mixLaw(0.5f), (WetDry{0.6f, 1.0f}));
    EXPECT_EQ(mixLaw(0.75f), (WetDry{0.6f, 0.5f}));
    EXPECT_EQ(mixLaw(1.0f), (WetDry{0.6f, 0.0f}));
}

// The lengths correspond to 120 ms of pre-delay, a 10 ms short ramp and a 15 ms mix ramp. At rate
// 0 the ramps are still 1 frame long, which keeps a step divided by the length finite.
TEST(LaneConvolver, PreDelayAndRamps)
{
    EXPECT_EQ(maxPreDelay(44100.0), 5292);
    EXPECT_EQ(maxPreDelay(48000.0), 5760);
    EXPECT_EQ(shortRampLength(44100.0), 441);
    EXPECT_EQ(mixRampLength(44100.0), 662);  // 661.5 rounds away
    EXPECT_EQ(shortRampLength(0.0), 1);
    EXPECT_EQ(mixRampLength(0.0), 1);
}

class PreparedConvolver : public ::testing::Test {
protected:
    std::unique_ptr<LaneConvolver> c = std::make_unique<LaneConvolver>();
};

TEST_F(PreparedConvolver, OneSecondAt44k1)
{
    // Shorter than the 1.0 s capacity passed below: buffers are sized for 44100 frames, while the
    // active response is 22050.
    c->lengthSeconds = 0.5f;
    prepareLaneConvolver(*c, 320, 44100.0, 1.0);
    EXPECT_EQ(c->capacity, 44100);
    const std::int64_t parts[3] = {7, 7, 10};
    // One more than 64, 512 and 4096, the sizes behind the shifts by 6, 9 and 12 in the plan.
    const std::int64_t bins[3] = {65, 513, 4097};
    for (int l = 0; l < kConvolverLevels; ++l) {
        const ConvolverLevel& lv = c->levels[l];
        EXPECT_EQ(lv.partitions, parts[l]);
        EXPECT_EQ(lv.bins, bins[l]);
        EXPECT_EQ(lv.usable, parts[l]);
        EXPECT_EQ(lv.active, parts[l]);
        EXPECT_EQ(lv.fft[0].size, static_cast<std::uint64_t>(lv.fftSize));
        EXPECT_EQ(lv.fft[1].bins, static_cast<std::uint64_t>(bins[l]));
        ASSERT_EQ(lv.partitionOrder.size(), static_cast<std::size_t>(parts[l]));
        for (std::int64_t i = 0; i < parts[l]; ++i)
            EXPECT_EQ(lv.partitionOrder[static_cast<std::size_t>(i)], i);
        // Each level keeps all its partitions in one flat array, so its size is bins times
        // partitions: 65 * 7 = 455 for the first level.
        for (const auto& set : c->spectra) {
            EXPECT_EQ(set.real[l].size(), static_cast<std::uint64_t>(bins[l] * parts[l]));
            EXPECT_EQ(set.imag[l].size(), static_cast<std::uint64_t>(bins[l] * parts[l]));
        }
        for (const auto& in : c->inputs) {
            EXPECT_EQ(in.delayReal[l].size(), static_cast<std::uint64_t>(bins[l] * parts[l]));
            ASSERT_EQ(in.partitionFlags[l].size(), static_cast<std::size_t>(parts[l]));
            for (auto f : in.partitionFlags[l])
                EXPECT_EQ(f, 1);
        }
    }
    // The allocation rule: 4097 x 10 floats are mapped, 65 x 7 are heap blocks.
    EXPECT_TRUE(c->spectra[0].real[2].mapped());
    EXPECT_FALSE(c->spectra[0].real[0].mapped());
    for (const auto& region : c->irRegions) {
        EXPECT_EQ(region.size(), 44100u);
        EXPECT_TRUE(region.mapped());
    }
    EXPECT_EQ(c->activeIrLength, 22050);
    EXPECT_EQ(c->staggerPhase, 320);
    EXPECT_EQ(c->preDelayMax, 5292);
    // 8192 is the first power of two above 5292, which lets a position wrap with a mask of size -
    // 1 instead of a division.
    for (const auto& ring : c->preDelay) {
        EXPECT_EQ(ring.data.size(), 8192u);
        EXPECT_EQ(ring.mask, 8191u);
        EXPECT_EQ(ring.position, 0u);
    }
    EXPECT_EQ(c->shortRamp, 441);
    EXPECT_EQ(c->mixRamp, 662);
    EXPECT_EQ(c->mixRampCopy, 662);
    for (const auto& v : c->outputWork)
        EXPECT_EQ(v.size(), 4096u);
    EXPECT_EQ(c->positionC, -1);
    EXPECT_EQ(c->inputs[1].history.size(), 8192u);
}

TEST_F(PreparedConvolver, ZeroSecondsFreesTheIrRegions)
{
    prepareLaneConvolver(*c, 0, 44100.0, 1.0);
    // The first call allocates one second of response, so this one has something to release.
    // Planning stays at 64 even for an empty response, and each level keeps one partition.
    prepareLaneConvolver(*c, 0, 44100.0, 0.0);
    EXPECT_EQ(c->capacity, 0);
    EXPECT_EQ(c->planning, 64);
    for (const auto& lv : c->levels)
        EXPECT_EQ(lv.partitions, 1);
    for (const auto& region : c->irRegions) {
        EXPECT_EQ(region.size(), 0u);
        EXPECT_EQ(region.data(), nullptr);
    }
    EXPECT_EQ(c->activeIrLength, 0);
}

// The values fit a remainder by 4096: 4100 leaves 4, and -5 stays -5 because C++ division
// truncates toward zero.
TEST_F(PreparedConvolver, StaggerKeepsTheSignOfItsRemainder)
{
    prepareLaneConvolver(*c, -5, 8000.0, 0.01);
    EXPECT_EQ(c->staggerPhase, -5);
    prepareLaneConvolver(*c, 4100, 8000.0, 0.01);
    EXPECT_EQ(c->staggerPhase, 4);
}

TEST_F(PreparedConvolver, StartsAtItsTargetMixWithoutARamp)
{
    c->enabled = 1;
    c->mix = 0.75f;
    prepareLaneConvolver(*c, 0, 44100.0, 0.1);
    EXPECT_EQ(c->wetDry.target, (WetDry{0.6f, 0.5f}));
    // Preparing sets the current gains straight to the target, so playback does not open with a
    // fade from other values.
    EXPECT_EQ(c->wetDry.current, c->wetDry.target);
    EXPECT_EQ(c->wetDry.remaining, 0);
    EXPECT_EQ(c->wetDry.step, (WetDry{0.0f, 0.0f}));

    // An explicit pair takes the place of the mix law, although mix is still 0.75.
    c->explicitPair = true;
    c->explicitWetDry = {0.2f, 0.9f};
    prepareLaneConvolver(*c, 0, 44100.0, 0.1);
    EXPECT_EQ(c->wetDry.current, (WetDry{0.2f, 0.9f}));

    // Disabling wins over the explicit pair, which is still set: no wet signal and full dry.
    c->enabled = 0;
    prepareLaneConvolver(*c, 0, 44100.0, 0.1);
    EXPECT_EQ(c->wetDry.current, (WetDry{0.0f, 1.0f}));
}

TEST_F(PreparedConvolver, TargetChangeRampsOverTheMixLength)
{
    prepareLaneConvolver(*c, 0, 44100.0, 0.1);
    c->enabled = 1;
    c->mix = 1.0f;
    // Preparation left the gains at wet 0 and dry 1, and mix 1.0 asks for 0.6 and 0. Each step is
    // the distance divided by the 662 frames of the mix ramp.
    setWetDryTarget(*c, wantedWetDry(*c));
    EXPECT_EQ(c->wetDry.remaining, 662);
    EXPECT_FLOAT_EQ(c->wetDry.step.wet, 0.6f / 662.0f);
    EXPECT_FLOAT_EQ(c->wetDry.step.dry, -1.0f / 662.0f);
    const WetDryRamp before = c->wetDry;
    setWetDryTarget(*c, wantedWetDry(*c));  // unchanged target: the ramp goes on untouched
    EXPECT_EQ(c->wetDry.remaining, before.remaining);
}

TEST_F(PreparedConvolver, ClearAndUpdateResetTheRunningState)
{
    prepareLaneConvolver(*c, 0, 44100.0, 1.0);
    c->inputs[0].history[5] = 1.0f;
    c->inputs[1].delayReal[2][1000] = 2.0f;
    c->inputs[0].partitionFlags[1][0] = 0;
    c->positionA = 77;
    LaneGate::clear(*c);
    EXPECT_EQ(c->inputs[0].history[5], 0.0f);
    EXPECT_EQ(c->inputs[1].delayReal[2][1000], 0.0f);
    // Cleared does not mean zero everywhere: partition flags go back to 1 and positionC to -1, the
    // same values that preparation gives them.
    EXPECT_EQ(c->inputs[0].partitionFlags[1][0], 1);
    EXPECT_EQ(c->positionA, 0);
    EXPECT_EQ(c->positionC, -1);

    // A marker in the pre-delay ring shows whether update reset the state. It survives while
    // enabled equals appliedEnabled; once they differ, update clears the ring and records the new
    // flag.
    c->preDelay[0].data[3] = 1.0f;
    LaneGate::update(*c);  // enable flag unchanged: nothing happens
    EXPECT_EQ(c->preDelay[0].data[3], 1.0f);
    c->enabled = 1;
    LaneGate::update(*c);
    EXPECT_EQ(c->appliedEnabled, 1);
    EXPECT_EQ(c->preDelay[0].data[3], 0.0f);
}

TEST(LaneGateStart, ConstructedValues)
{
    auto g = std::make_unique<LaneGate>();
    EXPECT_EQ(g->rate, 44100.0);
    EXPECT_EQ(g->settings, (std::array<float, 4>{0.35f, 0.42f, 0.707f, 1.0f}));
    for (const auto& s : g->sections) {
        // This is pi / 44100, matching the starting rate checked above.
        EXPECT_FLOAT_EQ(s.piOverRate, 7.12379e-5f);
        EXPECT_FLOAT_EQ(s.g, 0.1f);
        EXPECT_FLOAT_EQ(s.k, 1.0f);
    }
    EXPECT_EQ(g->scale, 2097152.0);
    EXPECT_EQ(g->countLimit, 2147483647);
    EXPECT_EQ(g->word, 0x01000000u);
    EXPECT_EQ(g->marker, -1);
    EXPECT_EQ(g->core.rate, 44100.0);
    ASSERT_NE(g->core.heapRecord, nullptr);
    EXPECT_EQ((*g->core.heapRecord)[0], 0u);
}

TEST(FloatBlock, AllocationRule)
{
    FloatBlock small;
    small.reset(kMappedFloatThreshold - 1);
    EXPECT_FALSE(small.mapped());
    FloatBlock large;
    // The threshold itself already counts as large: one float fewer stays on the heap.
    large.reset(kMappedFloatThreshold);
    EXPECT_TRUE(large.mapped());
    for (std::uint64_t i = 0; i < large.size(); i += 1000)
        EXPECT_EQ(large[i], 0.0f);
    large[100] = 3.0f;
    large.clear();
    EXPECT_EQ(large[100], 0.0f);
    // A count of zero releases the storage and leaves a null pointer.
    large.reset(0);
    EXPECT_EQ(large.data(), nullptr);
    EXPECT_FALSE(large.mapped());

    // The move hands over the storage and empties the source, so the memory has a single owner.
    FloatBlock moved(std::move(small));
    EXPECT_EQ(moved.size(), kMappedFloatThreshold - 1);
    EXPECT_EQ(small.size(), 0u);
}

TEST(FloatBlock, ImpossibleCountsThrowAndLeaveItEmpty)
{
    FloatBlock b;
    // Filled first, so the checks after the throw prove that a failed reset drops the old contents
    // rather than keeping them.
    b.reset(10);
    EXPECT_THROW(b.reset(0x100000000ull), std::bad_alloc);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);

    core::commitFailureInjection().store(1);
    // Twice the threshold takes the mapped route, where the injected failure applies. EXPECT_THROW
    // carries on after a mismatch, so the injection is switched off again either way.
    EXPECT_THROW(b.reset(kMappedFloatThreshold * 2), std::bad_alloc);
    core::commitFailureInjection().store(0);
    EXPECT_EQ(b.data(), nullptr);
}

}  // namespace
}  // namespace kv6::render
