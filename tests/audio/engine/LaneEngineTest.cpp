#include "audio/engine/LaneEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace kv6 {
namespace {

class FreshLane : public ::testing::Test {
protected:
    std::unique_ptr<LaneEngine> e = std::make_unique<LaneEngine>();
};

TEST_F(FreshLane, DescribesTheDefaultsUntilPrepared)
{
    EXPECT_EQ(e->streamFormat.sampleRate, 44100.0f);
    EXPECT_EQ(e->streamFormat.maximumBlock, 4096);
    EXPECT_EQ(e->streamFormat.flag, 1);
    EXPECT_EQ(e->streamFormat.laneIndex, 0u);
    EXPECT_EQ(e->settingsDirty, 1);
    EXPECT_EQ(e->settingsModeBits, 0xff);  // the first settings pass always copies
    EXPECT_EQ(e->handOverWord, 0u);
    EXPECT_EQ(e->applyOnPrepare, 0);
    EXPECT_EQ(e->blockLog, nullptr);
    EXPECT_EQ(e->preparedBlock, 3528);
    EXPECT_EQ(e->preparedBlockCopy, 0);
    EXPECT_EQ(e->unityGains, (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(FreshLane, ConfigurationAndItsCopy)
{
    const render::LaneConfig& c = e->config;
    EXPECT_EQ(c.maximumBlock, 3528);
    EXPECT_EQ(c.randomKind, 0);
    EXPECT_EQ(c.randomState, 0xb0a3e85a992afe5bull);
    EXPECT_EQ(c.randomIncrement, 1);
    EXPECT_EQ(c.mode, 6);
    EXPECT_FLOAT_EQ(c.thresholds[0], 0.187928f);
    EXPECT_FLOAT_EQ(c.factor, 1.1f);
    for (float o : c.optional)
        EXPECT_EQ(o, -1.0f);
    EXPECT_EQ(c.lastCount, 1u);
    EXPECT_EQ(c.lastWord16, 1);
    EXPECT_EQ(e->configCopy.lastCount, 0u);  // the copy closes with zeros
    EXPECT_EQ(e->configCopy.lastWord16, 0);
    EXPECT_EQ(e->configCopy.randomState, c.randomState);
}

TEST_F(FreshLane, EveryIndexStartsUnset)
{
    for (const auto& t : e->triggers) {
        EXPECT_EQ(t.indexA, -1);
        EXPECT_EQ(t.indexB, -1);
        EXPECT_EQ(t.levelA, -1.0f);
        EXPECT_EQ(t.wordA, 0xffff);
        EXPECT_EQ(t.wordB, 0xff00);
        EXPECT_EQ(t.countC, 1);
        EXPECT_EQ(t.pair[1], -1.0f);
    }
    for (const auto& t : e->candidateTriggers)
        EXPECT_EQ(t.indexA, -1);
    for (const auto& t : e->queuedTriggers)
        EXPECT_EQ(t.indexB, -1);
    for (const auto& r : e->candidateRecords)
        EXPECT_EQ(r, (std::array<std::int64_t, 3>{-1, -1, -1}));
    for (const auto& s : e->synthSlots)
        EXPECT_EQ(s, (std::array<std::int64_t, 2>{-1, -1}));
    for (auto* r : e->extraRenders)
        EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(e->extraRenderOwners.empty());
    for (auto h : e->streamHandles)
        EXPECT_EQ(h, -1);
    for (const auto& m : e->markerRecords)
        EXPECT_EQ(m.value, -1.0f);
    EXPECT_EQ(e->workMarkers, (std::array<std::int64_t, 3>{-1, -1, -1}));
}

TEST_F(FreshLane, RampsWorkAreasAndStages)
{
    for (const auto& r : e->rampStates) {
        EXPECT_EQ(r.value, 1.0f);
        EXPECT_EQ(r.target, 1.0f);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.length, 64);
        EXPECT_EQ(r.stepA, (std::array<float, 2>{0.0f, 1.0f}));
        EXPECT_EQ(r.stepB, (std::array<float, 2>{1.0f, 0.0f}));
    }
    EXPECT_EQ(e->rampWord, 1);
    EXPECT_EQ(e->scalePair, (std::array<double, 2>{1.0, 24.0}));
    EXPECT_EQ(e->scaleCount, 1u);
    EXPECT_EQ(e->workAreas[0].markCount, 0);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(e->workAreas[static_cast<std::size_t>(i)].markRate, 44100.0);
        EXPECT_EQ(e->workAreas[static_cast<std::size_t>(i)].markCount, 44);
    }
    EXPECT_EQ(e->gateStageB.stealth, (std::array<float, 2>{0.030517f, 34.0136f}));
    EXPECT_EQ(e->gateStageB.countA, 1500);
    EXPECT_EQ(e->gateStageB.countB, 1001);
    EXPECT_EQ(e->gateStageB.word, 0x01000000u);
    ASSERT_NE(e->gateStageB.core.heapRecord, nullptr);
    EXPECT_EQ(e->gateStage.settings, (std::array<float, 4>{0.35f, 0.42f, 0.707f, 1.0f}));
    EXPECT_EQ(e->preChain.bands[0].freq, 100.0f);
    EXPECT_EQ(e->preChain.bands[1].freq, 800.0f);
    EXPECT_EQ(e->preChain.bands[2].freq, 8000.0f);
    EXPECT_EQ(e->preChain.bands[5].freq, 1000.0f);
    EXPECT_FLOAT_EQ(e->preChain.bands[5].q, 0.9f);
}

TEST_F(FreshLane, SynthLayerVoices)
{
    for (const auto& v : e->synthLayer.voices) {
        EXPECT_EQ(v.kind, 4);
        EXPECT_EQ(v.gains[0], 1.0f);
        for (const auto& f : v.filters)
            EXPECT_FLOAT_EQ(f.piOverRate, static_cast<float>(std::numbers::pi / 44100.0));
    }
    EXPECT_EQ(e->synthLayer.unityA[43], 1.0f);
    EXPECT_EQ(e->synthLayer.unityB[19], 1.0f);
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
