// The mixer's session backend over the real processor at 48 kHz: a generated kit
// on the snare, gate and pre-EQ on, a generated second of clicks through
// processBlock. The drain brings the snare's pre-trigger peak rings up at the
// clicks, tap A carries the chain's own pre-EQ mid signal, the meter poll gives
// the lane's output peak, a silent lane stays at 0 and the master ring is the
// output meter ring. A preview of the snare's gate makes the next block tap the
// gate stage. A second run reads while the blocks render on their own thread,
// the reader stalled for 300 ms.
#include "processor/block/ClickKit.h"

#include "audio/chain/LaneChainState.h"
#include "audio/pass/LanePass.h"
#include "audio/render/VizQueues.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/SessionMixBackend.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

constexpr int kSnare = 1;
constexpr int kSilentLane = 5;

// Forwards to a feed and keeps every sample of the snare's tap A and the master values.
struct RecordingSink final : ui::mix::LaneScopeSink {
    ui::mix::MixVizFeed& feed;
    std::vector<float> tapA, master;
    explicit RecordingSink(ui::mix::MixVizFeed& f) : feed(f) {}
    void pushValuesA(int l, float a, float b, float c, float d, float e, float f) override
    {
        feed.pushValuesA(l, a, b, c, d, e, f);
    }
    void pushValuesB(int l, float a, float b, float c, float d, float e, float f) override
    {
        feed.pushValuesB(l, a, b, c, d, e, f);
    }
    void pushScopeA(int l, const float* s, std::size_t n) override
    {
        if (l == kSnare)
            tapA.insert(tapA.end(), s, s + n);
        feed.pushScopeA(l, s, n);
    }
    void pushScopeB(int l, const float* s, std::size_t n) override { feed.pushScopeB(l, s, n); }
    void pushMaster(float v) override
    {
        master.push_back(v);
        feed.pushMaster(v);
    }
};

std::vector<float> clickTrack(std::size_t frames)
{
    std::vector<float> track(frames, 0.0f);
    for (std::size_t at = 6000; at + 200 < frames; at += 12000)
        addClick(track, at);
    return track;
}

void renderBlock(Kolvaren6AudioProcessor& p, juce::AudioBuffer<float>& buffer, const float* in)
{
    juce::MidiBuffer midi;
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom(ch, 0, in, kBlock);
    const juce::ScopedLock lock(p.getCallbackLock());
    p.processBlock(buffer, midi);
}

float ringMax(const ui::mix::ValueRing& r)
{
    float m = 0.0f;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(r.count, ui::mix::kValueRingLength));
    for (std::size_t i = 0; i < n; ++i)
        m = std::max(m, r.data[i]);
    return m;
}

class MixFeedProcessor : public kv6::test::ProcessorFixture {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> preparedWithSnareKit()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = clickkit::writeKit(kv6::test::makeTempDir("mixfeed"));
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        setParameter(*p, "snare.gate.on", 1.0f);
        setParameter(*p, "snare.preeq.on", 1.0f);
        setParameter(*p, "snare.eq.pre.b3.gain", 6.0f);  // the pre-EQ changes the signal
        p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*p, kSnare, kit);
        return p;
    }
};

TEST_F(MixFeedProcessor, DrainCarriesTheSnareChainAndTheMasterOfTheRealProcessor)
{
    auto p = preparedWithSnareKit();
    ui::mix::SessionMixBackend backend(mixSessionOf(*p));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ui::mix::MixVizFeed feed;
    RecordingSink sink(feed);
    ASSERT_TRUE(backend.drainViz(sink));
    backend.discardViz();
    sink.tapA.clear();
    sink.master.clear();

    const std::vector<float> track = clickTrack(static_cast<std::size_t>(kRate));
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    const std::uint64_t tapBefore = engine.lanes[kSnare].inputChain.scope->ringWrite;
    float polledMax = 0.0f;
    for (std::size_t at = 0; at + kBlock <= track.size(); at += kBlock) {
        renderBlock(*p, buffer, track.data() + at);
        float levels[6] = {};
        float master = -1.0f;
        ASSERT_TRUE(backend.pollMeters(levels, master));
        // The poll reads the lane's output peak of the block just rendered.
        EXPECT_EQ(levels[kSnare], engine.lanes[kSnare].chain.meters.outputPeak) << at;
        EXPECT_EQ(levels[kSilentLane], 0.0f) << at;
        polledMax = std::max(polledMax, levels[kSnare]);
        ASSERT_TRUE(backend.drainViz(sink));
    }
    EXPECT_GT(polledMax, 0.05f) << "the snare's voices reach its output";

    // Rings 0-2 and 6-8 (value queue A, the lane's peak windows) rise at the clicks.
    const ui::mix::LaneScope& snare = feed.lane(kSnare);
    EXPECT_GT(ringMax(snare.rings[0]), 0.1f);
    for (int r : {0, 1, 2, 6, 7, 8})
        EXPECT_GT(snare.rings[static_cast<std::size_t>(r)].count, 0u) << r;
    // The ring is quiet before the first click's window and loud at it.
    const int window = engine.engineRecord->fronts[kSnare].peaks.windowLength;
    ASSERT_GT(window, 0);
    const auto firstClick = static_cast<std::size_t>(6000 / window);
    ASSERT_GT(firstClick, 4u);
    float before = 0.0f, at = 0.0f;
    for (std::size_t i = 0; i + 2 < firstClick; ++i)
        before = std::max(before, snare.rings[0].data[i]);
    for (std::size_t i = firstClick - 1; i < firstClick + 4; ++i)
        at = std::max(at, snare.rings[0].data[i]);
    EXPECT_LT(before, 0.01f);
    EXPECT_GT(at, 0.1f);
    // Value queue B (the stage peak strip) ran too, and the post-EQ tap B got samples.
    EXPECT_GT(snare.rings[3].count, 0u);
    EXPECT_GT(snare.tapB.count, 0u);

    // Tap A is the mid of the chain's pre-EQ output: the same chain with the lane's
    // settings, run over the same blocks, writes the same mono ring.
    const std::uint64_t written = engine.lanes[kSnare].inputChain.scope->ringWrite - tapBefore;
    ASSERT_EQ(sink.tapA.size(), written);
    ASSERT_EQ(written, track.size() / kBlock * kBlock) << "the input chain ran in every block";
    dsp::LaneFilterChain reference;
    ASSERT_TRUE(reference.prepare(kRate));
    reference.configure(engine.lanes[kSnare].inputChain.settings());
    auto scope = std::make_unique<dsp::ChainScope>();
    reference.scope = scope.get();
    std::vector<float> l(kBlock), r(kBlock);
    for (std::size_t b = 0; b + kBlock <= track.size(); b += kBlock) {
        std::copy_n(track.data() + b, kBlock, l.data());
        std::copy_n(track.data() + b, kBlock, r.data());
        reference.process(l.data(), kBlock, r.data(), kBlock, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
    }
    ASSERT_EQ(static_cast<std::size_t>(scope->ringWrite), written);
    const std::size_t keep = std::min<std::size_t>(written, dsp::kScopeRingLength);
    double worst = 0.0, loudest = 0.0;
    for (std::size_t i = written - keep; i < written; ++i) {
        const float want = scope->monoRing[i % dsp::kScopeRingLength];
        worst = std::max(worst, static_cast<double>(std::fabs(sink.tapA[i] - want)));
        loudest = std::max(loudest, static_cast<double>(std::fabs(want)));
    }
    EXPECT_LE(worst, 1e-6);
    EXPECT_GT(loudest, 0.1) << "the compared stretch holds clicks";

    // A silent lane's rings stay at 0.
    for (const auto& ring : feed.lane(kSilentLane).rings)
        EXPECT_EQ(ringMax(ring), 0.0f);
    // The master ring is the output meter ring, value for value.
    const render::OutputMeterRing& out = engine.outputs.meterRing;
    const auto count = static_cast<std::size_t>(out.counter.load());
    ASSERT_FALSE(sink.master.empty());
    ASSERT_LE(sink.master.size(), count);
    for (std::size_t k = 0; k < std::min<std::size_t>(sink.master.size(), 64); ++k) {
        const std::size_t i = count - 1 - k;
        EXPECT_EQ(sink.master[sink.master.size() - 1 - k], out.peaks[i % render::OutputMeterRing::kSlots]) << k;
    }

    // A preview of the snare's gate stage: the next block taps the gate.
    backend.setPreview(kSnare, 1);
    EXPECT_EQ(render::previewWord(engine), 2 * 256 + 1);
    renderBlock(*p, buffer, track.data());
    EXPECT_EQ(engine.engineRecord->focusKind[kSnare], 1);
    EXPECT_EQ(engine.engineRecord->focusKind[0], 0);
    backend.setPreview(-1, 0);
    renderBlock(*p, buffer, track.data());
    EXPECT_EQ(engine.engineRecord->focusKind[kSnare], 0);
}

// The polled master level is the louder of the two output peaks, whichever
// side it is on.
TEST_F(MixFeedProcessor, ThePolledMasterIsTheLouderOutputPeak)
{
    auto p = preparedWithSnareKit();
    ui::mix::SessionMixBackend backend(mixSessionOf(*p));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    const struct {
        float left, right;
    } peaks[] = {{0.25f, 0.75f}, {0.75f, 0.25f}};
    for (const auto& pk : peaks) {
        engine.outputs.peakLeft.store(pk.left);
        engine.outputs.peakRight.store(pk.right);
        float levels[6] = {};
        float master = -1.0f;
        ASSERT_TRUE(backend.pollMeters(levels, master));
        EXPECT_EQ(master, 0.75f) << "left " << pk.left << ", right " << pk.right;
    }
}

// The blocks render on a thread of their own while the message thread drains, once
// stalled for 300 ms so the writer laps it: every drain stays within the queues'
// capacities, and the run is quiet under ThreadSanitizer.
TEST_F(MixFeedProcessor, DrainBesideTheRenderingThreadWithAStalledReader)
{
    auto p = preparedWithSnareKit();
    ui::mix::SessionMixBackend backend(mixSessionOf(*p));
    ui::mix::MixVizFeed feed;
    backend.discardViz();
    const std::vector<float> track = clickTrack(static_cast<std::size_t>(kRate));
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, kBlock);
        std::size_t at = 0;
        while (!stop.load()) {
            renderBlock(*p, buffer, track.data() + at);
            at = at + 2 * kBlock <= track.size() ? at + kBlock : 0;
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    const auto waitBlocks = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (blocks.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    std::uint64_t drained = 0;
    for (int round = 0; round < 6; ++round) {
        waitBlocks(blocks.load() + 20);
        if (round == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stalled reader
        ASSERT_TRUE(backend.drainViz(feed));
        float levels[6] = {};
        float master = 0.0f;
        ASSERT_TRUE(backend.pollMeters(levels, master));
        EXPECT_GE(levels[kSnare], 0.0f);
        drained = feed.lane(kSnare).tapA.count;
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(drained, 0u);
    EXPECT_GT(feed.lane(kSnare).rings[0].count, 0u);
}

}  // namespace
}  // namespace kv6
