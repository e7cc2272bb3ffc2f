/*
 * Runs the hit pipeline inside a RealtimeScope and expects the probe to have seen nothing that a
 * realtime thread must not do, such as allocating. The first test calls detectors, scoring, hit
 * queue and latency tracker directly; the second goes through LayerEngine::processBlock with one
 * engine on detector A and another on detector B. Both build their inputs and prepare their
 * objects before the scope opens, and read its counts before asserting. Each also checks that hits
 * came out, since code that did nothing would pass the probe as well.
 */
#include "audio/engine/LaneEngine.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/HitQueue.h"
#include "audio/hits/LatencyTracker.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/hits/HitProduction.h"
#include "audio/voices/LayerEngine.h"
#include "../../analysis/detect/DrumTrack.h"
#include "../detect/TableSynth.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::detect {
namespace {

TEST(HitsRealtime, DetectingScoringAndQueueingAllocateNothing)
{
    render::LaneConfig lane;
    lane.sampleRate = 48000.0f;
    lane.mode = 1;
    lane.maximumBlock = 4096;
    render::LaneDetector prepared;
    render::resetDetector(prepared, lane, 1);
    OnsetDetectorB detector;
    detector.prepare(configureDetectorB(prepared.preset, 1, 48000.0, 0.187928f, 4096, false));
    // The ride lane with its phase novelty's frames.
    DetectorBConfig rideConfig = configureDetectorB(prepared.preset, render::kGeneralPreset, 48000.0, 0.187928f, 4096, false);
    holdLaneRing(rideConfig, 4);
    trackLaneFloor(rideConfig, 4);
    rideConfig.noveltyRise = 3.0f;
    OnsetDetectorB ride;
    ride.prepare(rideConfig);
    std::vector<float> input(48000, 0.0f);
    // Twelve bursts of 2000 samples start 3900 apart. The last runs from 43900 to 45899, so all of
    // them fit in the 48000 samples, and the detector should give one trigger for each.
    for (int k = 0; k < 12; ++k)
        for (int i = 0; i < 2000; ++i)
            input[static_cast<std::size_t>(1000 + k * 3900 + i)] = 0.8f * std::exp(-i / 150.0f) * ((i & 1) ? 1.0f : -0.7f);
    auto window = std::make_unique<ScoringWindow>();
    window->samples[1400] = 0.9f;
    ScoringState scoring;
    ScoringSettings settings;
    settings.gateEnabled = true;
    settings.classifierStrictness = 0.5f;
    auto queue = std::make_unique<render::HitQueue>();
    render::LatencyTracker latency;
    latency.reset(48000.0);

    std::size_t triggers = 0;
    // Counting starts here, so the vectors, detectors and queue above may allocate freely.
    // Anything new that needs memory has to be set up before this line.
    const kv6::test::RealtimeScope scope;
    for (std::size_t at = 0; at < input.size(); at += 4096) {
        // 48000 is no multiple of 4096: eleven full blocks leave 2944 samples for the twelfth
        // pass, which also exercises a block shorter than the prepared maximum.
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(4096, input.size() - at));
        detector.process(input.data() + at, input.data() + at, n);
        triggers += detector.triggers().size();
        ride.process(input.data() + at, input.data() + at, n);
        deriveGate(scoring, settings);
        for (int w = 0; w < 8; ++w) {
            window->start = static_cast<std::int64_t>(at) + w * 1000;
            window->probability = 0.9f;
            window->baseProbability = 0.5f;
            const DetectionRecord r = scoreWindow(*window, scoring, settings, static_cast<std::int64_t>(at), -1, 0, 0);
            countRefusals(scoring, &r, 1);
        }
        queue->beginBlock(static_cast<std::int64_t>(at));
        for (int h = 0; h < 128; ++h) {
            HitRecord hit;
            hit.hitPosition = hit.soundPosition = static_cast<std::int64_t>(at) + h * 30;
            hit.scheduledPosition = hit.soundPosition + 10;
            queue->post(hit);
            queue->advance(static_cast<std::int64_t>(at) + n);
            // The two cycles of 4 and 3 have no common factor, so each first argument from 1 to 4
            // meets 10, 11 and 12 in turn: enough close values for a median to form.
            latency.addMeasurement(1 + h % 4, 10.0 + h % 3, 0.9f, false);
            latency.stepApplied();
        }
        queue->collectBlock(n);
    }
    // The counts are copied before the assertions, so nothing the test framework does there is
    // included.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(triggers, 12u);
    EXPECT_GT(queue->emittedHits, 0u);
}

}  // namespace
}  // namespace kv6::detect

namespace kv6::render {
namespace {

TEST(HitsRealtime, ProcessBlockProducing128HitsAllocatesNothing)
{
    const double rate = 48000.0;
    const std::int32_t block = 512;
    SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1, 2}}});
    VoiceInstrument instrument;
    instrument.sampleCount = 2;
    instrument.selection = &table;
    auto engine = std::make_unique<LayerEngine>();
    engine->setInstrument(&instrument);
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = block;
    config.captureLength = 8192;
    // h refers to the engine's own hit production, so what is set through it, here and after the
    // loop, governs engine->processBlock.
    HitProduction& h = engine->prepareHitProduction(config);
    detect::DetectorConfig a;
    a.rate = static_cast<float>(rate);
    a.adaptive = 1;
    ASSERT_TRUE(h.useDetectorA(a, block));
    PhaseLog phase;
    phase.reference = 0;
    h.phaseLog = &phase;
    h.scoringEnabled = true;
    h.gateEnabled = true;
    EditOverlay overlay;
    // At 48 kHz 1000000 samples are about 20.8 s, far past the 1.2 s track: the overlay has an
    // entry to look through, but none that the track reaches.
    overlay.lanes[0].removed = {1000000};
    h.overlay = &overlay;

    // A second engine runs detector B with latency learning over the same input.
    auto engineB = std::make_unique<LayerEngine>();
    engineB->setInstrument(&instrument);
    HitProduction& hb = engineB->prepareHitProduction(config);
    {
        LaneConfig lane;
        lane.sampleRate = static_cast<float>(rate);
        lane.mode = 1;
        lane.maximumBlock = block;
        LaneDetector prepared;
        resetDetector(prepared, lane, 1);
        hb.useDetectorB(detect::configureDetectorB(prepared.preset, 1, rate, 0.187928f, block, false));
    }
    hb.learnLatency = true;
    hb.logOnsets = true;

    const test::DrumTrack track = test::makeDrumTrack(rate, 1.2, test::groove(0.1, 1));
    auto scoring = std::make_unique<detect::ScoringWindow>();
    for (int i = 0; i < 40; ++i)
        scoring->samples[static_cast<std::size_t>(1300 + i)] = 0.9f;
    scoring->probability = 0.9f;
    scoring->baseProbability = 0.5f;

    std::int32_t hits = 0;
    std::int32_t hitsB = 0;
    std::int32_t mostInOneBlock = 0;
    std::int64_t b = 0;
    const kv6::test::RealtimeScope scope;
    // Detection, scoring, the gate, the scheduled queue and the capture ring.
    for (; (b + 1) * block <= static_cast<std::int64_t>(track.samples.size()); ++b) {
        h.hostTimeOffset = b * block;
        for (int w = 0; w < kScoringWindows; ++w) {
            // One window object is reused with a new start each time. In the first four blocks the
            // earliest start is negative (-2000 at b = 0, -464 at b = 3).
            scoring->start = b * block - 2000 + w * 300;
            h.addScoringWindow(*scoring);
        }
        const float* x = track.samples.data() + b * block;
        hits += engine->processBlock(b * block, {x, x, block}).count;
        hitsB += engineB->processBlock(b * block, {x, x, block}).count;
    }
    // Then 128 external triggers due in one block.
    h.settings.externalTriggerMode = 1;
    // The triggers lie 4 samples apart, so the last is at 127 * 4 = 508, still inside the
    // 512-sample block, and its level is 0.25 + 0.635 = 0.885. They must be added before that
    // block is processed.
    for (std::int32_t k = 0; k < 128; ++k)
        h.addExternalTrigger({b * block + k * 4, 0.25f + 0.005f * static_cast<float>(k), 0, -1}, b * block, block);
    const LayerEngine::HitList list = engine->processBlock(b * block, {track.samples.data(), track.samples.data(), block});
    mostInOneBlock = list.count;
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(hits, 0);
    EXPECT_GT(hitsB, 0);
    EXPECT_EQ(mostInOneBlock, 128);
}

}  // namespace
}  // namespace kv6::render
