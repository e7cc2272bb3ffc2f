/*
 * Runs produceDetectorBHits for twenty blocks under a realtime probe and requires that learning
 * the latency and overfilling the output list allocate nothing. Each block brings the windows of
 * the triggers one block earlier, so matching, measuring and learning run while more hits arrive
 * than the list holds. The containers get their size before the probe starts, and the stub engine
 * returns fixed answers.
 */
#include "audio/hits/DetectorBHits.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

struct QuietEngine final : DetectorBHitServices {
    WindowMeasure measureWindow(const detect::DetectionRecord&, std::int32_t, std::int64_t) noexcept override
    {
        WindowMeasure m;
        // With no decimation, 1300 + lead 40 - onset index 1279 measures 61 samples, under the
        // 12.5 ms limit (600 at 48 kHz), so it is learned unclamped.
        m.offset = 1300;
        m.score = 0.9f;
        return m;
    }
    void advanceElapsed(std::int64_t) noexcept override {}
    SampleForHit chooseSample(float) noexcept override
    {
        SampleForHit s;
        s.sample = 1;
        return s;
    }
    std::int32_t leadOf(std::int32_t) noexcept override { return 40; }
};

TEST(DetectorBHitsRealtime, LearningAndProducingAFullListAllocateNothing)
{
    auto state = std::make_unique<DetectorBHitState>();
    auto output = std::make_unique<OutputList>();
    auto scratch = std::make_unique<OutputList>();
    state->reset(48000.0);
    QuietEngine engine;
    std::vector<float> window(detect::kScoreWindowLength, 0.1f);
    std::vector<detect::TriggerEvent> triggers;
    std::vector<detect::DetectionRecord> candidates;
    std::vector<detect::PeakRecord> peaks;
    DetectorBBlock block;
    block.blockLength = 4096;
    block.rate = 48000.0;
    block.learnLatency = true;
    block.logOnsets = true;
    block.kitSampleCount = 1;

    // clear() keeps the capacity, so the 140 push_back calls per block inside the probe never
    // reallocate.
    triggers.reserve(140);
    candidates.reserve(140);
    peaks.reserve(140);

    const kv6::test::RealtimeScope scope;
    for (std::int64_t b = 0; b < 20; ++b) {
        block.blockStart = b * 4096;
        triggers.clear();
        candidates.clear();
        peaks.clear();
        output->count = 0;
        for (std::int64_t i = 0; i < 140; ++i) {  // 12 past the list, carried ones included
            const std::int64_t onset = block.blockStart + i * 30;
            // The end, i * 30 + 5, passes the block's 4096 samples from i = 137 on (4115), so
            // three triggers are carried: later blocks see 137 + 3 = 140.
            triggers.push_back({onset, onset, onset + 5, 0.5f, 0.5f, 0.4f, 0.5f});
            detect::DetectionRecord c;
            // In block 1, i = 0 has onset 4096 and position 1024, the due point of the trigger at
            // 0.
            c.position = onset - 4096 + 1024;
            c.triggered = 1;
            c.window = window.data();
            c.windowLength = detect::kScoreWindowLength;
            c.onsetIndex = detect::kScoreOnsetIndex;
            candidates.push_back(c);
            peaks.push_back({onset, 0.5f});
        }
        DetectorBEvents e;
        e.triggers = triggers.data();
        e.triggerCount = static_cast<std::int32_t>(triggers.size());
        e.candidates = candidates.data();
        e.candidateCount = static_cast<std::int32_t>(candidates.size());
        e.peaks = peaks.data();
        e.peakCount = static_cast<std::int32_t>(peaks.size());
        produceDetectorBHits(*state, e, block, engine, *output, *scratch);
    }
    // Read before the expectations, whose failure messages may allocate.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(output->count, kOutputHits);
    EXPECT_GT(state->lostHits, 0u);
    EXPECT_TRUE(state->latency.learnedValid);
}

}  // namespace
}  // namespace kv6::render
