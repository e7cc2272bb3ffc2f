// A processor with a kit loaded into lane 0 through its own kit-load road
// plays a click track in Drum mode: the preparation wires the six-lane pass,
// the block render hands the input lane its input, and the kit's sample sounds
// at the click plus the lane's latency.
#include "ClickKit.h"
#include "audio/prepare/PassWiring.h"
#include "audio/render/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "support/RealtimeProbe.h"

#include <cmath>
#include <optional>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

// Builds a processor with a one-sample kit in lane 0 and checks it from the inside: the pointers
// the lane pass holds, the audio it returns and how non-finite input samples are treated. The
// first two tests start from the fixture's prepared processor, while the non-finite test prepares
// one without a kit. All three reach the render engine through Access and need prepareToPlay to
// have created passWiring. Audio goes through processBlock under the callback lock, and counters
// and lane state are read from the wiring after the call returns.
class PassWiring : public kv6::test::ProcessorFixture {
protected:
// The mode is set before prepareToPlay, so the wiring is made with Drum mode's latency. The kit
// goes in afterwards, so lane 0 has to be bound on an engine that is already prepared.
std::unique_ptr<Kolvaren6AudioProcessor> preparedWithKit(const std::string& dir)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = clickkit::writeKit(dir);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(kRate, kBlock);
    clickkit::loadIntoLane(*p, 0, kit);
    return p;
}
};

TEST_F(PassWiring, PreparationWiresEveryLaneAndTheKitLoadBindsLaneZero)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("wiring"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    // The ASSERTs end the test before the references below would be formed from null pointers.
    ASSERT_NE(engine.passWiring, nullptr);
    ASSERT_NE(engine.lanePass, nullptr);
    const prepare::PassWiring& w = *engine.passWiring;
    const render::LanePass& pass = *engine.lanePass;
    EXPECT_EQ(w.maxBlock, kBlock);
    EXPECT_EQ(pass.engineActive, 1);
    for (std::size_t k = 0; k < render::kPassLanes; ++k) {
        // Addresses are compared, not contents: the pass has to work on the engine's own lanes, so
        // a pointer to a copy would fail.
        EXPECT_EQ(pass.laneEngines[k], &engine.lanes[k]) << k;
        EXPECT_EQ(pass.slots[k], &engine.lanes[k].handover) << k;
        EXPECT_NE(pass.laneOutputs[k][0], nullptr) << k;
        EXPECT_NE(pass.directOuts[k][0], nullptr) << k;
        EXPECT_EQ(engine.lanes[k].chain.maxBlock, kBlock) << k;
        ASSERT_NE(w.lanes[k].engine, nullptr) << k;
        EXPECT_NE(w.lanes[k].engine->production, nullptr) << k;
    }
    const Instrument* inst = engine.kitCells->lanes[0].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(w.lanes[0].boundTo, inst);
    // The pass holds the raw address of the engine kept in the wiring, so code that replaces that
    // engine has to update both places.
    EXPECT_EQ(pass.inlineEngines[0], w.lanes[0].engine.get());
    ASSERT_NE(w.lanes[0].engine->instrument, nullptr);
    EXPECT_EQ(w.lanes[0].engine->instrument->sampleCount, 1);
    EXPECT_EQ(w.lanes[0].engine->instrument->samples[0].outputLength, static_cast<std::int64_t>(kSampleFrames));
    EXPECT_EQ(w.inputLane.load(), 0) << "the first kit load makes lane 0 the input lane";
    for (std::size_t k = 1; k < render::kPassLanes; ++k)
        EXPECT_EQ(pass.inlineEngines[k], nullptr) << "lane " << k << " has no kit";
    // Drum mode looks ahead 80 ms.
    EXPECT_EQ(w.laneLatency, static_cast<std::int64_t>(kRate) * 3528 / 44100);
}

TEST_F(PassWiring, ClickTrackSoundsTheKitSampleAtTheClickPlusTheLaneLatency)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("click"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    const std::int64_t latency = engine.passWiring->laneLatency;

    const std::size_t frames = static_cast<std::size_t>(kRate);  // one second, clicks every 250 ms
    std::vector<float> track(frames, 0.0f);
    const std::vector<std::size_t> clicks{12000, 24000, 36000};
    for (std::size_t c : clicks)
        addClick(track, c);

    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    std::vector<float> outL(frames + static_cast<std::size_t>(latency) + kBlock, 0.0f);
    // Leaves room for the latency and the last hit's tail: at 48000 Hz the click at 36000 returns
    // at 39840, and its 1200 compared frames end well inside the buffer.
    const std::size_t total = frames + static_cast<std::size_t>(latency) + 4096;
    std::vector<float> in(total, 0.0f);
    std::copy(track.begin(), track.end(), in.begin());
    outL.assign(total, 0.0f);
    // Only whole blocks are rendered; a remainder shorter than kBlock stays zero in outL.
    for (std::size_t at = 0; at + kBlock <= total; at += kBlock) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + at, kBlock);
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock, outL.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // The lane produced a hit for every click.
    const render::LayerEngine& layer = *engine.passWiring->lanes[0].engine;
    // The count is exact, so a missed click and a double trigger both fail.
    EXPECT_EQ(layer.hitsTriggered, clicks.size());

    // Each click comes back as the kit's sample, starting at the click plus the
    // latency (the detector places an onset to within a millisecond).
    const std::vector<float> expected = expectedSample();
    const auto tolerance = static_cast<std::int64_t>(kRate / 1000);
    for (std::size_t c : clicks) {
        const std::int64_t target = static_cast<std::int64_t>(c) + latency;
        // The offset in the window where the output matches the sample best.
        double best = -1.0;
        std::int64_t bestAt = -1;
        for (std::int64_t at = target - tolerance; at <= target + tolerance; ++at) {
            // The score is a normalised correlation: it reaches 1 for the same shape at any
            // positive gain, so the lane's level does not matter. A silent window would divide by
            // zero and scores 0 instead.
            double dot = 0.0, energy = 0.0, ref = 0.0;
            for (std::size_t i = 0; i < 1200; ++i) {
                const double o = outL[static_cast<std::size_t>(at) + i];
                dot += o * expected[i];
                energy += o * o;
                ref += static_cast<double>(expected[i]) * expected[i];
            }
            const double score = energy > 0.0 ? dot / std::sqrt(energy * ref) : 0.0;
            if (score > best) {
                best = score;
                bestAt = at;
            }
        }
        // A sample that sounds too early or too late fails here, because the search stays within
        // the tolerance around the target.
        EXPECT_GT(best, 0.95) << "click at " << c;
        EXPECT_NEAR(static_cast<double>(bestAt), static_cast<double>(target), static_cast<double>(tolerance)) << "click at " << c;
    }
}

TEST_F(PassWiring, NonFiniteInputEntersTheLanesAsSilenceAndIsCounted)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(kRate, kBlock);
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    buffer.clear();
    buffer.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample(1, 11, std::numeric_limits<float>::infinity());
    buffer.setSample(0, 12, 0.5f);
    juce::MidiBuffer midi;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    }
    const prepare::PassWiring& w = *engine.passWiring;
    // The count goes by sample: one NaN on channel 0 and one infinity on channel 1 make 2. The
    // finite 0.5 two frames after the NaN has to arrive unchanged, so replacing the whole block
    // with silence would fail.
    EXPECT_EQ(w.nonFiniteInput.load(), 2u);
    EXPECT_EQ(w.laneInput[0][10], 0.0f);
    EXPECT_EQ(w.laneInput[1][11], 0.0f);
    EXPECT_EQ(w.laneInput[0][12], 0.5f);
}

}  // namespace
}  // namespace kv6
