// The front of the live lane stage on the audio thread: with the input chain
// on, verdicts scripted every segment or an installed onset model's
// detections, detector A producing hits, a stacked engine taking level
// updates and the pre-trigger list filled, no segment allocates, frees, locks
// or waits.
#include "audio/pass/LaneStage.h"

#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitProduction.h"
#include "audio/voices/LayerEngine.h"
#include "support/OnsetModelBuilder.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv6::render {
namespace {

// Plays the model's part in the scripted runs: the live front end calls it with the segment's
// start, and it sets the classifier's fields itself. The five verdicts lie 2400 to 1200 samples
// before the segment, so a segment starting at 5120 gets them at 2720, 3020, 3320, 3620 and 3920.
void postVerdicts(void*, map::LiveClassifier& front, const float*, const float*, std::int32_t, std::int64_t segmentStart)
{
    front.state = 1;
    front.modelGeneration = segmentStart / 4096;  // a new model now and then
    // The front end is ready only when this equals the segment's start; otherwise the verdicts
    // stay pending and are not offered.
    front.expectedPosition = segmentStart;
    for (std::int32_t i = 0; i < 5; ++i) front.post({segmentStart - 2400 + 300 * i, 0.9f, 0.5f});
}

// True drives the classifier with the script above, false with an installed onset model.
class LaneFrontEndRealtime : public ::testing::TestWithParam<bool> {};

TEST_P(LaneFrontEndRealtime, SegmentsWithTheChainOnAndLiveVerdictsNeverAllocateOrLock)
{
    const bool scripted = GetParam();
    constexpr std::int32_t frames = 512;
    constexpr double rate = 44100.0;
    VoiceInstrument kit;
    kit.sampleCount = 1;
    auto engine = std::make_unique<LayerEngine>();
    engine->sampleRate = static_cast<float>(rate);
    engine->setInstrument(&kit);
    engine->resync();
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = frames;
    HitProduction& production = engine->prepareHitProduction(config);
    detect::DetectorConfig detector;
    detector.rate = static_cast<float>(rate);
    detector.adaptive = 1;
    ASSERT_TRUE(production.useDetectorA(detector, frames));

    auto stacked = std::make_unique<LayerEngine>();
    // Level updates go only to stacked engines that have a kit, so without this the slot below
    // would be passed over.
    stacked->instrument = &kit;
    auto slots = std::make_unique<LaneHandover>();
    // The slot holds a plain pointer; `stacked` keeps ownership and has to outlive the segment
    // loop.
    slots->slots[0].engine.store(stacked.get());

    auto lane = std::make_unique<LanePassState>();
    lane->prepareHistory(16384, 1, 0);
    auto hold = std::make_unique<HoldQueue>();
    CaptureContinuity capture;
    auto front = std::make_unique<LaneFrontEnd>();
    front->prepare(frames);
    front->inputChainOn = 1;
    front->liveFrontOn = 1;
    front->gateOn = 1;
    // With a lead of 0 no pre-triggers would be queued.
    front->pretriggerLead = 64;
    // The front end runs only when the state is already set, so the script could not set it for
    // the first time itself.
    front->live.state = 1;
    const kitsense::StreamModel model = kv6::test::onset::burstModel();
    if (scripted) {
        front->live.script = &postVerdicts;
    } else {
        front->live.onset.prepare(rate, frames);
        front->live.onset.laneSlot = 2;
        ASSERT_TRUE(kitsense::installOnsetModel(front->live.onset, model, kitsense::plainStreamOps()));
        // A generation of -1 means no model and would keep the front end from becoming ready; no
        // script sets it in this case.
        front->live.modelGeneration = 0;
    }
    dsp::LaneFilterChain chain;
    chain.prepare(rate);
    dsp::LaneFilterSettings settings{};
    settings.gate.on = 1;
    settings.preEq.on = 1;
    settings.preShaper.on = 1;
    settings.preShaper.attack = 40.0f;
    chain.configure(settings);
    std::vector<SynthPretrigger> pretriggers(kSynthPretriggers);
    std::int32_t pretriggerCount = 0;
    std::int64_t overflow = 0;

    std::vector<float> signal(frames * 32, 0.0f);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const std::size_t t = i % 4410;  // a hit every 100 ms
        signal[i] = 0.8f * std::exp(-static_cast<float>(t) / 300.0f) * std::sin(0.05f * static_cast<float>(t));
    }
    // Sample 777 falls in segment 1, at offset 265.
    signal[777] = std::nanf("");

    // Setup that allocates belongs above this line, since the probe counts from here on.
    const kv6::test::RealtimeScope scope;
    for (std::int32_t s = 0; s < 32; ++s) {
        const float* at = signal.data() + static_cast<std::size_t>(s) * frames;
        lane->writeHistory(at, frames);
        LaneStageInput in{};
        in.input = detect::BlockInput{at, at, frames};
        // Segment 19 starts at 9728 and segment 20 at 110240 instead of 10240, while the audio
        // itself runs on.
        in.segmentStart = static_cast<std::int64_t>(s) * frames + (s >= 20 ? 100000 : 0);  // one jump
        in.timeline = in.segmentStart;
        in.laneTimeline = in.segmentStart;
        in.n = frames;
        in.hasKit = true;
        in.front.front = front.get();
        in.front.chain = &chain;
        in.front.slots = slots.get();
        in.front.pretriggers = PretriggerList{pretriggers.data(), &pretriggerCount, &overflow};
        in.front.lookahead = true;
        in.front.inputPresent = true;
        in.front.focusKind = static_cast<std::uint8_t>(s % 4);
        runLaneStage(*lane, *hold, capture, engine.get(), in);
    }
    // The counts are taken before the checks below, whose failure messages may allocate.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    if (scripted) {
        // Reaches 160 only if the front end was ready in all 32 segments, the one after the jump
        // included.
        EXPECT_EQ(front->verdictsOffered, 32u * 5u);
    } else {
        EXPECT_GT(front->verdictsOffered, 2u);  // a hit every 100 ms
    }
    EXPECT_GT(lane->windowsQueued, 0);
    // The division drops a window still open at the end: 16384 samples in windows of 256 would
    // give 64.
    EXPECT_EQ(front->peaks.written, 32 * frames / front->peaks.windowLength);
    EXPECT_EQ(front->nonFinite, 2u);  // the NaN in both channels (the lane is mono)
}

INSTANTIATE_TEST_SUITE_P(LaneFrontEnd, LaneFrontEndRealtime, ::testing::Values(true, false),
                         [](const auto& param) { return std::string(param.param ? "Scripted" : "OnsetModel"); });

}  // namespace
}  // namespace kv6::render
