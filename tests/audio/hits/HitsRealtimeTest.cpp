#include "audio/engine/LaneEngine.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/HitQueue.h"
#include "audio/hits/LatencyTracker.h"
#include "audio/hits/OnsetDetectorB.h"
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
    std::vector<float> input(48000, 0.0f);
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
    const kv6::test::RealtimeScope scope;
    for (std::size_t at = 0; at < input.size(); at += 4096) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(4096, input.size() - at));
        detector.process(input.data() + at, input.data() + at, n);
        triggers += detector.triggers().size();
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
            latency.addMeasurement(1 + h % 4, 10.0 + h % 3, 0.9f, false);
            latency.stepApplied();
        }
        queue->collectBlock(n);
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(triggers, 12u);
    EXPECT_GT(queue->emittedHits, 0u);
}

}  // namespace
}  // namespace kv6::detect
