/*
 * Checks the values a lane engine holds straight after construction and those a render state holds
 * after a reset. The first test builds one engine, evaluates a table of conditions on it without
 * changing it, and then reports the table row by row. The second puts other values into a render
 * state, resets it from a template, and checks the copied settings as well as the sentinels.
 */
#include "audio/engine/LaneEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace kv6 {
namespace {

// The start values of a lane engine that other code reads before the first
// preparation or the first hit: each row says why it matters.
TEST(FreshLane, StartValuesOthersRelyOn)
{
    const auto e = std::make_unique<LaneEngine>();
    // True for an empty range too, so a row built on this helper says nothing about how many
    // elements the container has.
    const auto all = [](const auto& range, auto pred) { return std::all_of(std::begin(range), std::end(range), pred); };

    // PCG32 seeded with state 1 on stream 0: state = ((0 * M + inc) + 1) * M + inc with inc = 1.
    constexpr std::uint64_t M = 6364136223846793005ull;
    // Comes to 2 * M + 1 = 12728272447693586011, which still fits in 64 bits, so the sum does not
    // wrap.
    const std::uint64_t seeded = ((0 * M + 1) + 1) * M + 1;

    struct Row {
        const char* what;
        bool holds;
        const char* why;
    };
    // The conditions are evaluated here, while the array is built, so they describe the engine
    // before any expectation runs.
    const Row rows[] = {
        {"settings dirty with every mode bit", e->settingsDirty == 1 && e->settingsModeBits == 0xff,
         "the first settings pass copies every group"},
        {"trigger indices unset", all(e->triggers, [](const auto& t) { return t.indexA == -1 && t.indexB == -1; }),
         "no trigger is pending before the first hit"},
        {"candidate and queued triggers unset",
         all(e->candidateTriggers, [](const auto& t) { return t.indexA == -1; })
             && all(e->queuedTriggers, [](const auto& t) { return t.indexB == -1; }),
         "the hit queues start empty"},
        {"stream handles unset", all(e->streamHandles, [](auto h) { return h == -1; }),
         "the first rebuild releases no tail stream it never took"},
        {"no entry render states", all(e->layerStates, [](auto* r) { return r == nullptr; }) && e->layerStateOwners.empty(),
         "nothing to free before kit loading"},
        {"random state", e->config.randomState == seeded && e->configCopy.randomState == seeded,
         "every lane draws the same sequence until the rebuild seeds it"},
        {"prepared block", e->preparedBlock == 3528 && e->config.maximumBlock == 3528,
         "80 ms at 44.1 kHz: the lane reports the processor's latency before its preparation"},
        {"ramps at unity", all(e->rampStates, [](const auto& r) { return r.value == 1.0f && r.target == 1.0f && r.count == 0; }),
         "output is unchanged until a setting moves"},
        {"stealth gate", e->gateStageB.stealth == std::array<float, 2>{0.030517f, 34.0136f},
         "the gate starts from the app-wide settings' stealth level and crossfade defaults"},
        {"synth filters at 44.1 kHz",
         all(e->synth.slots,
             [&all](const auto& v) {
                 // pi / 44100 is about 7.12e-5, and at 48 kHz it would be about 6.54e-5. The
                 // tolerance of 1e-10 allows for rounding but still tells the two rates apart.
                 return all(v.sections, [](const auto& f) { return std::fabs(f.warp - std::numbers::pi / 44100.0) < 1e-10; });
             }),
         "the synth's filters are valid before their preparation"},
        {"synth idle, seed 1, unprepared",
         e->synth.seed == 1 && e->synth.triggerCount == 0 && e->synth.eventCount == 0 && e->synth.prepared == 0
             && all(e->synth.slots, [](const auto& v) { return v.active == 0; }),
         "no voice sounds and the first prepare computes"},
        {"morph tone defaults", e->morphTone.hue == 0.35f && e->morphTone.amount == 0.42f && e->morphTone.wet == 0.707f,
         "the lane settings' morph hue and amount defaults until the first settings pass"},
        {"reverbs off", e->synthMorph.active == 0 && e->laneReverb.active == 0 && e->laneReverb.dryGain == 1.0f
             && e->laneReverb.wetGain == 0.0f,
         "an unprepared lane passes its signal dry"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const Row& r : rows)
        EXPECT_TRUE(r.holds) << r.what << ": " << r.why;
}

TEST(RenderStateReset, TakesTheTemplateAndTheSentinels)
{
    LaneEngine::RenderState s;
    // These three fields start away from their expected values, so the checks below pass only if
    // the reset really writes them.
    s.markers = {5, 6};
    s.level = 0.3f;
    s.peak = 2.0;
    render::RenderStateTemplate t;
    t.sampleRate = 48000.0f;
    t.maxBlock = 256;
    t.lookAhead = 3840;
    t.seed = 33;
    resetRenderState(s, t);
    EXPECT_EQ(s.templateSettings.sampleRate, 48000.0f);
    EXPECT_EQ(s.templateSettings.lookAhead, 3840);
    EXPECT_EQ(s.templateSettings.seed, 33u);
    EXPECT_EQ(s.markers, (std::array<std::int64_t, 2>{-1, -1}));
    EXPECT_EQ(s.level, -1.0f);
    // Negative infinity lies below every finite number, so the first finite value compared with it
    // counts as a new peak.
    EXPECT_TRUE(std::isinf(s.peak) && s.peak < 0);
    EXPECT_EQ(s.fixedCounts, (std::array<std::int32_t, 4>{1014, 1014, 5512, 882}));
    EXPECT_NE(s.lowPass.b0, 1.0);  // the analysis low-pass, not a pass-through
}

}  // namespace
}  // namespace kv6
