// The live-input alignment's audio side: the capture, the render history, the
// frame levels and the window with the inputs they refuse; and end to end, a
// role-3 instance whose live input lags the document audio, whose estimate the
// ARA report settles.
#include "processor/block/AlignmentSteps.h"
#include "processor/block/BlockRender.h"

#include "processor/ara/AraFakes.h"
#include "processor/block/BlockFixture.h"
#include "processor/host/HostIdentity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace kv6 {
namespace {

using render::AlignmentCapture;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

juce::AudioBuffer<float> constant(int channels, int samples, std::vector<float> values)
{
    juce::AudioBuffer<float> b(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample(ch, i, values[static_cast<std::size_t>(ch)]);
    return b;
}

TEST(AlignmentCapture, MonoMixOfTheFirstTwoChannelsOrChannelZeroAlone)
{
    AlignmentCapture c;
    render::prepareAlignment(c, kRate, kBlock);
    const auto stereo = constant(3, kBlock, {0.2f, 0.6f, 9.0f});
    ASSERT_TRUE(render::captureInputMono(c, stereo, 3, kBlock));
    EXPECT_FLOAT_EQ(c.input[17], 0.4f);
    const auto mono = constant(1, kBlock, {0.3f});
    ASSERT_TRUE(render::captureInputMono(c, mono, 1, kBlock));
    EXPECT_FLOAT_EQ(c.input[17], 0.3f);
    EXPECT_EQ(c.window.size(), static_cast<std::size_t>(kBlock + 2 * 96 + 1));
}

TEST(AlignmentCapture, RefusedBlocksLeaveTheFlagClear)
{
    AlignmentCapture c;
    render::prepareAlignment(c, kRate, kBlock);
    const auto b = constant(2, kBlock * 2, {0.5f, 0.5f});
    struct Row { const char* what; int channels; int samples; };
    for (const Row r : {Row{"no channels", 0, kBlock}, Row{"more channels than the buffer", 3, kBlock},
                        Row{"longer than the capture", 2, kBlock * 2}, Row{"longer than the buffer", 2, kBlock * 3},
                        Row{"no samples", 2, 0}}) {
        c.captured = true;
        EXPECT_FALSE(render::captureInputMono(c, b, r.channels, r.samples)) << r.what;
        EXPECT_FALSE(c.captured) << r.what;
    }
    // Without a capture the steps after the render do nothing.
    araside::AlignmentRings rings;
    render::runAlignmentSteps(c, rings, b, 0, 0);
    EXPECT_EQ(rings.blocks.load(), 0u);
    EXPECT_EQ(c.historyEnd, std::numeric_limits<std::int64_t>::min());
}

TEST(AlignmentCapture, LevelsOnlyForWholeFramesTheHistoryHolds)
{
    AlignmentCapture c;
    render::prepareAlignment(c, kRate, kBlock);
    araside::AlignmentRings rings;
    const auto live = constant(2, kBlock, {0.5f, 0.5f});
    const auto rendered = constant(2, kBlock, {0.25f, 0.25f});
    ASSERT_TRUE(render::captureInputMono(c, live, 2, kBlock));
    EXPECT_EQ(render::pushRenderHistory(c, rendered, 2, 1000, kBlock), 1000);
    EXPECT_FALSE(render::frameLevels(c, rings, 1000, 100)) << "not whole frames";
    EXPECT_FALSE(render::frameLevels(c, rings, 1000, 0));
    EXPECT_FALSE(render::frameLevels(c, rings, 900, kBlock)) << "before the history";
    EXPECT_EQ(rings.blocks.load(), 0u);
    ASSERT_TRUE(render::frameLevels(c, rings, 1000, kBlock));
    EXPECT_EQ(rings.blocks.load(), static_cast<std::uint64_t>(kBlock / 64));
    EXPECT_EQ(rings.positions[1].load(), 1064);
    EXPECT_FLOAT_EQ(rings.liveRms[1].load(), 0.5f);
    EXPECT_FLOAT_EQ(rings.renderedRms[1].load(), 0.25f);
    // A second block continues the history; a jump restarts it.
    EXPECT_EQ(render::pushRenderHistory(c, rendered, 2, 1000 + kBlock, kBlock), 1000);
    EXPECT_EQ(render::pushRenderHistory(c, rendered, 2, 50000, kBlock), 50000);
    c.captured = false;
    EXPECT_FALSE(render::frameLevels(c, rings, 50000, kBlock)) << "no capture";
}

TEST(AlignmentCapture, TheWindowOnEverySecondCallShiftedByTheSettledOffset)
{
    AlignmentCapture c;
    render::prepareAlignment(c, kRate, kBlock);
    araside::AlignmentRings rings;
    juce::AudioBuffer<float> ramp(1, kBlock);
    for (std::int64_t block = 0; block < 8; ++block) {
        for (int i = 0; i < kBlock; ++i)
            ramp.setSample(0, i, static_cast<float>(block * kBlock + i));
        render::pushRenderHistory(c, ramp, 1, block * kBlock, kBlock);
    }
    c.captured = true;
    ASSERT_TRUE(render::alignmentWindow(c, rings, 2000, kBlock));
    EXPECT_EQ(c.windowStart, 2000 - 96);
    EXPECT_EQ(c.windowSamples, kBlock + 192);
    EXPECT_FLOAT_EQ(c.window[0], 1904.0f);
    EXPECT_FALSE(render::alignmentWindow(c, rings, 2000, kBlock)) << "every second call";
    rings.publish(704, true);
    ASSERT_TRUE(render::alignmentWindow(c, rings, 2000, kBlock));
    EXPECT_FLOAT_EQ(c.window[0], static_cast<float>(2000 - 704 - 96));
    EXPECT_EQ(c.windowCopies, 2u);
}

// A click track as the document's audio: bursts at irregular spacings.
float clickAt(std::int64_t t)
{
    if (t < 0)
        return 0.0f;
    static const int spacings[] = {4100, 6700, 3300, 8900, 5200, 7400, 2900, 6100};
    std::int64_t start = 0;
    for (int k = 0;; ++k) {
        const int gap = spacings[k % 8];
        if (t < start + gap) {
            const std::int64_t d = t - start;
            return d < 400 ? static_cast<float>(std::exp(-static_cast<double>(d) / 80.0)) : 0.0f;
        }
        start += gap;
    }
}

// The document's regions as the playback renderer renders them: the click track.
struct ClickRegions : ara::AraPlaybackRenderer6 {
    void renderRegions(float* const* channels, int numChannels, int frames, std::int64_t position, bool, bool,
                       bool) noexcept override
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < frames; ++i)
                channels[ch][i] += clickAt(position + i);
    }
};

class LiveAlignment : public test::BlockTest {
protected:
    void TearDown() override
    {
        if (p != nullptr)
            p->setPlayHead(nullptr);
        host::setHostIdentityOverride(std::nullopt);
        ara::setAraHostTypeProvider(nullptr);
    }

    test::StepClock clock;  // outlives the processor: its teardown writes a last report
    test::FakePlayHead head;
    ara::AraDocumentController6 controller;
    ClickRegions playback;
    std::unique_ptr<Kolvaren6AudioProcessor> p;

    void open(juce::AudioProcessor::WrapperType type)
    {
        host::setHostIdentityOverride(host::HostIdentity{"Studio One", "/opt/host/bin/host", false});
        ara::setAraHostTypeProvider([] { return ara::AraHostType{false, true, false, false, {}}; });
        p = make(type);
        p->bindToARA(&controller, &playback, nullptr, true);  // track-bound, playback renderer, view
        p->prepareToPlay(kRate, kBlock);
        p->setPlayHead(&head);
        Access::araSide(*p).useClock(&clock);
        playback.active = true;
        head.info.setIsPlaying(true);
    }

    // Blocks from `from` on, the live input lagging the document by `lag` samples.
    std::int64_t play(std::int64_t from, int blocks, int lag)
    {
        juce::AudioBuffer<float> b(2, kBlock);
        for (int k = 0; k < blocks; ++k, from += kBlock) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    b.setSample(ch, i, clickAt(from + i - lag));
            head.info.setTimeInSamples(from);
            juce::MidiBuffer midi;
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(b, midi);
        }
        return from;
    }
};

// The block entry's role-3 road captures every realtime block and feeds the
// rings one frame per 64 samples at consecutive positions. No region reader
// exists yet, so the render of the document is silent here.
TEST_F(LiveAlignment, TheRoleThreeRoadFeedsTheRings)
{
    open(juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE(Access::araSide(*p).roles.alignEnabled);
    ASSERT_EQ(Access::blockState(*p).araRole, 3);
    araside::AlignmentRings& rings = Access::blockState(*p).liveAlignment;
    play(0, 40, 704);
    const std::uint64_t n = rings.blocks.load();
    ASSERT_GT(n, 200u);
    double live = 0.0;
    for (std::uint64_t i = 1; i < n; ++i) {
        EXPECT_EQ(rings.positions[i].load(), rings.positions[i - 1].load() + 64) << i;
        live += rings.liveRms[i].load();
    }
    EXPECT_GT(live, 0.0);
    EXPECT_FALSE(Access::blockState(*p).liveCapture.captured) << "each capture is spent by its block";
}

// Steps 7 and 9 around a render that gives the document audio at position + L,
// while the live input arrives 704 samples after it: two reports settle 704.
TEST_F(LiveAlignment, ALiveInputLagOf704SamplesSettlesAfterTwoReports)
{
    open(juce::AudioProcessor::wrapperType_VST3);
    araside::AlignmentRings& rings = Access::blockState(*p).liveAlignment;
    constexpr std::int64_t lookAhead = 3528;
    juce::AudioBuffer<float> b(2, kBlock);
    std::int64_t at = 0;
    const auto blocks = [&](int count) {
        for (int k = 0; k < count; ++k, at += kBlock) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    b.setSample(ch, i, clickAt(at + i - 704));
            const juce::ScopedLock lock(p->getCallbackLock());
            render::captureInputMono(Access::blocks(*p), b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    b.setSample(ch, i, clickAt(at + lookAhead + i));
            render::runAlignmentSteps(Access::blocks(*p), b, at, lookAhead);
        }
    };
    // The estimator needs 1.5 s plus 0.1 s either way: 1275 frames of 64 at 48 kHz.
    blocks(170);
    ASSERT_GE(rings.blocks.load(), 1275u);
    clock.ms += 500.0;
    p->araReport();
    EXPECT_FALSE(rings.publishedSettled()) << "one run alone does not settle";
    EXPECT_EQ(Access::araSide(*p).alignment.lag, 11);
    blocks(20);
    clock.ms += 500.0;
    p->araReport();
    EXPECT_TRUE(rings.publishedSettled());
    EXPECT_EQ(rings.publishedOffset(), 704);
    EXPECT_EQ(Access::araSide(*p).alignment.offset, 704);
    // The window now reads the history 704 samples earlier.
    blocks(2);
    const std::int64_t start = Access::blockState(*p).liveCapture.windowStart;
    EXPECT_EQ((start + 704 + 96) % kBlock, 0) << start;
}

TEST_F(LiveAlignment, OfflineAndAaxBlocksCaptureNothing)
{
    for (const auto type : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_AAX}) {
        open(type);
        p->setNonRealtime(type == juce::AudioProcessor::wrapperType_VST3);
        play(0, 20, 704);
        EXPECT_EQ(Access::blockState(*p).liveAlignment.blocks.load(), 0u) << type;
        p->setPlayHead(nullptr);
        p.reset();
    }
}

}  // namespace
}  // namespace kv6
