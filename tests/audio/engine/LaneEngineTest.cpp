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
    const auto all = [](const auto& range, auto pred) { return std::all_of(std::begin(range), std::end(range), pred); };

    // PCG32 seeded with state 1 on stream 0: state = ((0 * M + inc) + 1) * M + inc with inc = 1.
    constexpr std::uint64_t M = 6364136223846793005ull;
    const std::uint64_t seeded = ((0 * M + 1) + 1) * M + 1;

    struct Row {
        const char* what;
        bool holds;
        const char* why;
    };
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
        {"no extra renders", all(e->extraRenders, [](auto* r) { return r == nullptr; }) && e->extraRenderOwners.empty(),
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
         all(e->synthLayer.voices,
             [&all](const auto& v) {
                 return all(v.filters, [](const auto& f) { return std::fabs(f.piOverRate - std::numbers::pi / 44100.0) < 1e-10; });
             }),
         "the synth layer's filters are valid before their preparation"},
    };
    for (const Row& r : rows)
        EXPECT_TRUE(r.holds) << r.what << ": " << r.why;
}

TEST(SynthLayer, PrepareWritesTheRateIntoEveryFilter)
{
    auto e = std::make_unique<LaneEngine>();
    e->synthLayer.running = {4, 5, 6};
    e->synthLayer.voices[3].filters[2].g = 0.5f;
    e->synthLayer.voices[3].filters[2].k = 2.0f;
    e->synthLayer.prepare(96000.0, 77, &e->synth);
    EXPECT_EQ(e->synthLayer.rate, 96000.0);
    EXPECT_EQ(e->synthLayer.seed, 77u);
    EXPECT_EQ(e->synthLayer.running, (std::array<std::int64_t, 3>{0, 0, 0}));
    const synth::SvfSection& f = e->synthLayer.voices[3].filters[2];
    EXPECT_FLOAT_EQ(f.piOverRate, static_cast<float>(std::numbers::pi / 96000.0));
    EXPECT_FLOAT_EQ(f.a1, 1.0f / (1.0f + 0.5f * (0.5f + 2.0f)));
    EXPECT_FLOAT_EQ(f.a2, 0.5f * f.a1);
    EXPECT_FLOAT_EQ(f.a3, 0.5f * f.a2);
    EXPECT_EQ(e->synth.rate, 96000.0);
    EXPECT_EQ(e->synth.prepared, 1);
    EXPECT_EQ(e->synth.preparedRate, 96000.0);
}

TEST(RenderStateReset, TakesTheTemplateAndTheSentinels)
{
    LaneEngine::RenderState s;
    s.markers = {5, 6};
    s.level = 0.3f;
    s.peak = 2.0;
    render::RenderStateTemplate t;
    t.sampleRate = 48000.0f;
    t.maxBlock = 256;
    t.lookAhead = 3840;
    t.seed = 33;
    resetRenderState(s, t);
    EXPECT_EQ(s.settings.sampleRate, 48000.0f);
    EXPECT_EQ(s.settings.lookAhead, 3840);
    EXPECT_EQ(s.settings.seed, 33u);
    EXPECT_EQ(s.markers, (std::array<std::int64_t, 2>{-1, -1}));
    EXPECT_EQ(s.level, -1.0f);
    EXPECT_TRUE(std::isinf(s.peak) && s.peak < 0);
    EXPECT_EQ(s.lengths, (std::array<std::int32_t, 3>{882, 1014, 5512}));
    EXPECT_NE(s.analysisLowPass[0], 1.0);  // the analysis low-pass, not a pass-through
}

}  // namespace
}  // namespace kv6
