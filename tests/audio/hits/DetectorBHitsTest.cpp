#include "audio/hits/DetectorBHits.h"

#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using detect::DetectionRecord;
using detect::TriggerEvent;

// The engine side, scripted: every window measures `measure`, every hit plays
// `sample`, whose lead is `lead`.
struct ScriptedEngine final : DetectorBHitServices {
    WindowMeasure measure{};
    std::int32_t sample = 1;
    std::int32_t lead = 0;
    std::int32_t measured = 0;
    std::int32_t lastRow = -1;
    std::vector<std::int64_t> elapsed;

    WindowMeasure measureWindow(const DetectionRecord&, std::int32_t row, std::int64_t) noexcept override
    {
        ++measured;
        lastRow = row;
        return measure;
    }
    void advanceElapsed(std::int64_t position) noexcept override { elapsed.push_back(position); }
    SampleForHit chooseSample(float) noexcept override
    {
        SampleForHit s;
        s.sample = sample;
        s.selectedLayer = 2;
        return s;
    }
    std::int32_t leadOf(std::int32_t) noexcept override { return lead; }
};

constexpr double kRate = 44100.0;

struct Harness {
    std::unique_ptr<DetectorBHitState> state = std::make_unique<DetectorBHitState>();
    std::unique_ptr<OutputList> output = std::make_unique<OutputList>();
    std::unique_ptr<OutputList> scratch = std::make_unique<OutputList>();
    ScriptedEngine engine;
    std::vector<float> window = std::vector<float>(detect::kScoreWindowLength, 0.0f);
    DetectorBBlock block;

    Harness()
    {
        state->reset(kRate);
        block.blockLength = 512;
        block.rate = kRate;
        block.learnLatency = true;
        block.kitSampleCount = 4;
    }

    void run(std::vector<TriggerEvent> triggers, std::vector<DetectionRecord> candidates = {})
    {
        DetectorBEvents e;
        e.triggers = triggers.data();
        e.triggerCount = static_cast<std::int32_t>(triggers.size());
        e.candidates = candidates.data();
        e.candidateCount = static_cast<std::int32_t>(candidates.size());
        produceDetectorBHits(*state, e, block, engine, *output, *scratch);
    }

    // The candidate detector B delivers for an onset: positioned at its due
    // point, onset at index 1279 of the window.
    DetectionRecord candidateFor(std::int64_t onset, std::int32_t factor = 1) const
    {
        DetectionRecord c;
        c.position = onset + static_cast<std::int64_t>(detect::kScoreWindowLength - 1 - detect::kScoreOnsetIndex) * factor;
        c.triggered = 1;
        c.window = window.data();
        c.windowLength = detect::kScoreWindowLength;
        c.onsetIndex = detect::kScoreOnsetIndex;
        return c;
    }

    // Makes the measured offset (fraction + offset + lead - f x 1279) equal `offset`.
    void measureOffset(double offset, std::int32_t factor = 1)
    {
        const double whole = offset - engine.lead + static_cast<double>(factor) * detect::kScoreOnsetIndex;
        engine.measure.offset = static_cast<std::int32_t>(std::floor(whole));
        engine.measure.fraction = static_cast<float>(whole - std::floor(whole));
        engine.measure.score = 0.9f;
        engine.measure.flag = false;
    }

    // One block holding one trigger (onset, end) and, optionally, the window
    // of an earlier trigger at `measuredOnset`.
    void trigger(std::int64_t onset, std::int64_t end, std::int64_t measuredOnset = -1)
    {
        block.blockStart = end - end % 512;
        output->count = 0;
        std::vector<DetectionRecord> c;
        if (measuredOnset >= 0)
            c.push_back(candidateFor(measuredOnset));
        run({TriggerEvent{onset, onset, end, 0.5f, 0.5f, 0.4f, 0.45f}}, c);
    }
};

TEST(DetectorBHits, LearnedLatencySlewsAndMovesEveryLaterHit)
{
    Harness h;
    h.engine.lead = 200;
    h.measureOffset(100.0);
    // Three triggers, each measured when the next block brings its window:
    // the third measurement forms the median (100); the hits made meanwhile
    // are not moved yet.
    std::int64_t onset = 1000;
    for (int k = 0; k < 4; ++k, onset += 3000) {
        h.trigger(onset, onset + 10, k > 0 ? onset - 3000 : -1);
        ASSERT_EQ(h.output->count, 1);
        if (k < 3) {
            EXPECT_EQ(h.output->entries[0].hit.lateBy, 210) << k;
        }
    }
    ASSERT_TRUE(h.state->latency.learnedValid);
    EXPECT_DOUBLE_EQ(h.state->latency.learnedLatency, 100.0);
    EXPECT_EQ(h.state->matchedCandidates, 3u);
    EXPECT_EQ(h.engine.lastRow, 0);  // sample index - 1

    // The fourth hit above took the first 0.5 ms step; four more reach 100.
    struct Step {
        double applied;
        std::int32_t lateBy;
    };
    const Step steps[] = {{44.1, 166}, {66.15, 144}, {88.2, 122}, {100.0, 110}, {100.0, 110}};
    EXPECT_NEAR(h.state->latency.appliedLatency, 22.05, 1e-9);
    EXPECT_EQ(h.output->entries[0].hit.lateBy, 188);  // round(210 - 22.05)
    EXPECT_NEAR(h.output->entries[0].hit.alignFraction, 188 - (210 - 22.05), 1e-4);
    for (const Step& s : steps) {
        h.trigger(onset, onset + 10);
        onset += 3000;
        EXPECT_NEAR(h.state->latency.appliedLatency, s.applied, 1e-9);
        ASSERT_EQ(h.output->count, 1);
        EXPECT_EQ(h.output->entries[0].hit.lateBy, s.lateBy) << s.applied;
    }
    EXPECT_TRUE(h.state->latency.appliedSettled);
    EXPECT_EQ(h.state->latency.updates, 5u);  // the settled hit changes nothing
}

TEST(DetectorBHits, MeasurementsAreClampedAndNonFiniteOnesNeverReachTheHistory)
{
    Harness h;
    h.measureOffset(700.0);  // 15.9 ms: above the 12.5 ms limit
    std::int64_t onset = 1000;
    for (int k = 0; k < 4; ++k, onset += 3000)
        h.trigger(onset, onset + 10, k > 0 ? onset - 3000 : -1);
    EXPECT_DOUBLE_EQ(h.state->latency.learnedLatency, 551.25);
    for (std::int32_t i = 0; i < h.state->latency.historyFill; ++i)
        EXPECT_DOUBLE_EQ(h.state->latency.history[static_cast<std::size_t>(i)], 551.25);

    const std::uint64_t accepted = h.state->latency.accepted;
    const auto history = h.state->latency.history;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float v : bad) {
        h.engine.measure.fraction = v;
        h.trigger(onset, onset + 10, onset - 3000);
        onset += 3000;
        h.engine.measure.fraction = 0.0f;
        h.engine.measure.score = v;
        h.trigger(onset, onset + 10, onset - 3000);
        onset += 3000;
        h.measureOffset(700.0);
    }
    EXPECT_EQ(h.state->latency.history, history);
    EXPECT_EQ(h.state->latency.accepted, accepted);
    EXPECT_EQ(h.state->notFinite, 4u);
    EXPECT_TRUE(std::isfinite(h.state->latency.learnedLatency));
    EXPECT_TRUE(std::isfinite(h.state->latency.appliedLatency));
    // The log keeps every measurement, the refused ones marked invalid.
    const LatencyMeasurement& last = h.state->measurements[(h.state->measurementCounter - 1) % kMeasurementLog];
    EXPECT_EQ(last.valid, 0);
    EXPECT_TRUE(std::isfinite(last.offset));
    EXPECT_TRUE(std::isfinite(last.score));

    // A low score or the analysis's refusal is logged and rejected, not learned.
    const std::uint64_t rejected = h.state->latency.rejected;
    h.engine.measure.score = 0.49f;
    h.trigger(onset, onset + 10, onset - 3000);
    onset += 3000;
    h.engine.measure.score = 0.9f;
    h.engine.measure.flag = true;
    h.trigger(onset, onset + 10, onset - 3000);
    EXPECT_EQ(h.state->latency.rejected, rejected + 2);
    EXPECT_EQ(h.state->latency.accepted, accepted);
}

TEST(DetectorBHits, WindowsMatchTheirTriggerWithinTheToleranceOfTheDecimation)
{
    struct Case {
        std::int32_t factor;
        std::int32_t tolerance;
    };
    const Case cases[] = {{1, 3}, {2, 4}, {4, 6}, {8, 10}};
    for (const Case& c : cases) {
        for (const std::int32_t miss : {-c.tolerance - 1, -c.tolerance, 0, c.tolerance, c.tolerance + 1}) {
            Harness h;
            h.block.factor = c.factor;
            h.measureOffset(10.0, c.factor);
            h.trigger(1000, 1010);
            h.block.blockStart = 4096;
            h.output->count = 0;
            h.run({}, {h.candidateFor(1000 + miss, c.factor)});
            const bool inside = std::abs(miss) <= c.tolerance;
            EXPECT_EQ(h.state->matchedCandidates, inside ? 1u : 0u) << c.factor << " " << miss;
            EXPECT_EQ(h.engine.measured, inside ? 1 : 0);
            if (inside) {
                EXPECT_NEAR(h.state->latency.history[0], 10.0, 1e-3);
            }
        }
    }
}

TEST(DetectorBHits, WithLearningBlockedTheHitsKeepTheirLead)
{
    Harness h;
    h.engine.lead = 200;
    h.state->latency.learnedLatency = 100.0;
    h.state->latency.learnedValid = true;
    h.block.latencyBlocked = true;
    h.measureOffset(50.0);
    h.trigger(1000, 1010);
    h.trigger(4000, 4010, 1000);
    EXPECT_EQ(h.output->entries[0].hit.lateBy, 210);
    EXPECT_EQ(h.state->latency.appliedLatency, 0.0);
    EXPECT_EQ(h.state->latency.historyFill, 0);  // matched, measured, not learned
    EXPECT_EQ(h.engine.measured, 1);
}

// The voice's first frame belongs at end - (end + lead - onset - lookAhead
// - applied latency): a late hit enters at its trigger's end and skips what it
// is late by; an early one enters the block its sound starts in, at that very
// offset, carrying only the sub-sample remainder.
TEST(DetectorBHits, EveryHitEntersWhereItsSampleMustStart)
{
    struct Case {
        const char* what;
        std::int32_t lookAhead;
        std::int32_t lead;
        double applied;
        std::int64_t start;  // absolute output sample of the voice's start
        std::int32_t lateBy;
        float fraction;
    };
    // One trigger, onset 1000 and end 1010, in block 512..1024.
    const Case cases[] = {
        {"late: starts at the end, skips 7", 3, 0, 0.0, 1010, 7, 0.0f},
        {"exactly on time", 10, 0, 0.0, 1010, 0, 0.0f},
        {"early, same block", 15, 0, 0.0, 1015, 0, 0.0f},
        {"early, next block", 500, 0, 0.0, 1500, 0, 0.0f},
        {"early, the sample's lead comes off", 500, 30, 0.0, 1470, 0, 0.0f},
        {"early, three blocks on", 3840, 0, 0.0, 4840, 0, 0.0f},
        {"early by a fraction", 500, 0, 0.25, 1500, 0, 0.25f},
        {"late by a fraction", 3, 0, 0.75, 1010, 6, -0.25f},
    };
    for (const Case& c : cases) {
        Harness h;
        h.block.lookAhead = c.lookAhead;
        h.engine.lead = c.lead;
        if (c.applied != 0.0) {
            h.state->latency.learnedLatency = c.applied;
            h.state->latency.learnedValid = true;
            h.state->latency.appliedLatency = c.applied;
            h.state->latency.appliedSettled = true;
        }
        std::vector<detect::HitEntry> seen;
        std::vector<std::int64_t> at;
        h.trigger(1000, 1010);
        for (int k = 0; k < 12; ++k) {
            for (std::int32_t i = 0; i < h.output->count; ++i) {
                seen.push_back(h.output->entries[static_cast<std::size_t>(i)]);
                at.push_back(h.block.blockStart + seen.back().offset);
            }
            h.output->count = 0;
            h.block.blockStart += 512;
            h.run({});
        }
        ASSERT_EQ(seen.size(), 1u) << c.what;
        const detect::HitRecord& hit = seen[0].hit;
        EXPECT_EQ(at[0], c.start) << c.what;
        EXPECT_EQ(hit.scheduledPosition, c.start) << c.what;
        EXPECT_EQ(hit.hitPosition, 1000) << c.what;
        EXPECT_EQ(hit.soundPosition, 1010) << c.what;
        EXPECT_EQ(hit.lateBy, c.lateBy) << c.what;
        EXPECT_NEAR(hit.alignFraction, c.fraction, 1e-6) << c.what;
        // The voice's frame 0 sits at start - (lateBy - fraction) in every case.
        EXPECT_NEAR(static_cast<double>(c.start) - (c.lateBy - hit.alignFraction),
                    1000.0 + c.lookAhead - c.lead + c.applied, 1e-4)
            << c.what;
        EXPECT_EQ(h.state->negativeLeads, c.start > 1010 ? 1u : 0u) << c.what;
        EXPECT_EQ(h.state->early.count, 0) << c.what;
    }
}

// The stop commit keeps the first of two live hits whose windows lie closer
// than its duplicate test allows, and the replays play what it kept: a hit it
// would drop does not sound in the first playback either, the two sides
// agreeing at the test's edge (44.1 kHz: windows 370 frames apart). In live
// timing a replay plays the live hits again, and the next take is committed
// apart: there both hits sound.
TEST(DetectorBHits, AHitTheStopCommitWouldDropDoesNotSound)
{
    struct Case {
        const char* what;
        std::int64_t gap;  // the second trigger's onset (and window) after the first's
        bool liveTiming, newTake;
        int sounded;
    };
    const Case cases[] = {
        {"205 frames apart", 205, false, false, 1},
        {"at the test's edge", 369, false, false, 1},
        {"just past it", 370, false, false, 2},
        {"in live timing", 205, true, false, 2},
        {"a take starting between them", 205, false, true, 2},
    };
    const std::int64_t first = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.state->duplicates = map::commitWindow(1, 0, 0.0f, static_cast<std::int32_t>(kRate), 1);
        h.block.liveTiming = c.liveTiming;
        int sounded = 0;
        for (const std::int64_t onset : {first, first + c.gap}) {
            if (onset != first && c.newTake)
                h.state->startTake();
            TriggerEvent e{onset, onset, onset + 10, 0.5f, 0.5f, 0.4f, 0.45f};
            e.window = onset + (detect::kScoreWindowLength - 1 - detect::kScoreOnsetIndex);
            h.block.blockStart = e.end - e.end % 512;
            h.output->count = 0;
            h.run({e});
            sounded += h.output->count;
        }
        EXPECT_EQ(sounded, c.sounded);
        if (c.liveTiming || c.newTake)
            continue;
        // The commit of the same two hits, as the analysis feed reports them.
        map::MapSession s;
        s.mapStates[0].rate = static_cast<std::int32_t>(kRate);
        s.mapStates[0].decimation = 1;
        s.mapStates[0].length = 2 * first;
        map::resetSpanSet(s.spanSets[0], 2 * first);
        s.spanSets[0].pending[0] = {{first / 2, first + first / 2}};
        s.commitDedupe = 1;
        for (const std::int64_t onset : {first, first + c.gap}) {
            map::LiveCandidate candidate;
            candidate.frame = onset + (detect::kScoreWindowLength - 1 - detect::kScoreOnsetIndex) - 1;
            candidate.q = 0.5f;
            candidate.windowOffset = detect::kScoreOnsetIndex;
            s.liveCandidates[0].push_back(candidate);
        }
        EXPECT_TRUE(s.commitLiveHits());
        EXPECT_EQ(s.mapStates[0].lanes[0].hits.size(), static_cast<std::size_t>(c.sounded)) << "the commit";
    }
}

TEST(DetectorBHits, WaitingHitsKeepOffsetOrderAndGoWithTheirKit)
{
    Harness h;
    h.block.lookAhead = 600;
    int kitA = 0;
    int kitB = 0;
    h.block.kit = &kitA;
    // Two early hits (starts 1600 and 1800) wait; a due entry of the pending
    // queue at offset 100 of block 1536 stays between them.
    h.block.blockStart = 512;
    h.run({TriggerEvent{1000, 1000, 1010, 0.5f, 0.5f, 0.4f, 0.45f},
           TriggerEvent{1200, 1200, 1010 + 200, 0.5f, 0.5f, 0.4f, 0.45f}});
    EXPECT_EQ(h.output->count, 0);
    EXPECT_EQ(h.state->early.count, 1);  // the second trigger ends in the next block
    h.output->count = 0;
    h.block.blockStart = 1024;
    h.run({});
    EXPECT_EQ(h.state->early.count, 2);
    h.output->count = 0;
    h.block.blockStart = 1536;
    detect::HitEntry due;
    due.offset = 100;
    due.hit.sourceKind = 0;
    h.output->append(due);
    h.run({});
    ASSERT_EQ(h.output->count, 3);
    EXPECT_EQ(h.output->entries[0].offset, 1600 - 1536);
    EXPECT_EQ(h.output->entries[1].offset, 100);
    EXPECT_EQ(h.output->entries[1].hit.sourceKind, 0);
    EXPECT_EQ(h.output->entries[2].offset, 1800 - 1536);

    // A hit waiting when the kit changes is dropped and counted, never played
    // with the new kit's samples.
    h.output->count = 0;
    h.block.blockStart = 2048;
    h.run({TriggerEvent{2050, 2050, 2060, 0.5f, 0.5f, 0.4f, 0.45f}});
    EXPECT_EQ(h.state->early.count, 1);
    h.block.kit = &kitB;
    for (int k = 0; k < 3; ++k) {
        h.output->count = 0;
        h.block.blockStart += 512;
        h.run({});
        EXPECT_EQ(h.output->count, 0);
    }
    EXPECT_EQ(h.state->droppedEarly, 1u);
}

TEST(DetectorBHits, HitsMergeWithDueEntriesByOffsetAndLaterTriggersWait)
{
    Harness h;
    h.engine.lead = 30;
    h.block.blockStart = 10000;
    h.block.hitOrigin = 2000;  // detector positions are relative to it
    h.block.hostTimeOffset = 500;
    for (const std::int32_t offset : {0, 50, 300}) {
        detect::HitEntry due;
        due.offset = offset;
        due.hit.sourceKind = 0;
        h.output->append(due);
    }
    // Ends at offsets 100 and 400 of this block, and 88 of the next.
    h.run({TriggerEvent{8090, 8090, 8100, 0.7f, 0.7f, 0.6f, 0.65f},
           TriggerEvent{8390, 8390, 8400, 1.5f, 1.5f, 1.0f, 1.2f},
           TriggerEvent{8590, 8590, 8600, 0.3f, 0.3f, 0.2f, 0.25f}});
    ASSERT_EQ(h.output->count, 5);
    const std::int32_t offsets[] = {0, 50, 100, 300, 400};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(h.output->entries[static_cast<std::size_t>(i)].offset, offsets[i]);
    const detect::HitRecord& hit = h.output->entries[4].hit;
    EXPECT_EQ(hit.sourceKind, 3);
    EXPECT_EQ(hit.hitPosition, 10390);
    EXPECT_EQ(hit.onsetPosition, 10390);
    EXPECT_EQ(hit.soundPosition, 10400);
    EXPECT_EQ(hit.scheduledPosition, 10400);
    EXPECT_EQ(hit.hostPosition, 500 + 390);
    EXPECT_EQ(hit.onsetHostPosition, -1);
    EXPECT_EQ(hit.level, 1.5f);
    EXPECT_EQ(hit.levelClamped, 1.0f);
    EXPECT_EQ(hit.rawLevel, 1.2f);
    EXPECT_EQ(hit.sampleChoice.sample, 1);
    EXPECT_EQ(hit.selectedLayer, 2);
    EXPECT_EQ(hit.alignTerm, 30);
    EXPECT_EQ(hit.lateBy, 40);  // end + lead - onset - look-ahead
    EXPECT_EQ(hit.analysisBlock.scale, 1.0f);
    EXPECT_EQ(hit.velocityLevel, -1.0f);
    EXPECT_EQ(h.engine.elapsed, (std::vector<std::int64_t>{10100, 10400}));

    // The next block: its own trigger at offset 40 goes before the carried one.
    h.output->count = 0;
    h.block.blockStart = 10512;
    h.run({TriggerEvent{8540, 8540, 8552, 0.3f, 0.3f, 0.2f, 0.25f}});
    ASSERT_EQ(h.output->count, 2);
    EXPECT_EQ(h.output->entries[0].offset, 40);
    EXPECT_EQ(h.output->entries[1].offset, 88);
    EXPECT_EQ(h.output->entries[1].hit.soundPosition, 10600);

    // A carried trigger whose block was skipped is dropped and counted.
    h.run({TriggerEvent{9090, 9090, 9100, 0.3f, 0.3f, 0.2f, 0.25f}});
    h.output->count = 0;
    h.block.blockStart = 20000;
    h.run({});
    EXPECT_EQ(h.output->count, 0);
    EXPECT_EQ(h.state->staleTriggers, 1u);
}

TEST(DetectorBHits, HitsWithoutAPlayableSampleOrPastTheListAreCounted)
{
    Harness h;
    std::vector<TriggerEvent> many;
    for (std::int64_t i = 0; i < 130; ++i)
        many.push_back(TriggerEvent{i * 3, i * 3, i * 3 + 1, 0.5f, 0.5f, 0.5f, 0.5f});
    h.run(many);
    EXPECT_EQ(h.output->count, kOutputHits);
    EXPECT_EQ(h.state->producedHits, 130u);
    EXPECT_EQ(h.state->lostHits, 2u);

    for (const std::int32_t sample : {0, 5}) {  // the kit holds 4
        Harness s;
        s.engine.sample = sample;
        s.trigger(1000, 1010);
        EXPECT_EQ(s.output->count, 0);
        EXPECT_EQ(s.state->noSample, 1u);
    }

    Harness n;
    n.run({TriggerEvent{10, 10, 20, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.5f}});
    EXPECT_EQ(n.output->count, 0);
    EXPECT_EQ(n.state->notFinite, 1u);
}

TEST(DetectorBHits, PeaksFillTheRingAndTheBlockLog)
{
    Harness h;
    h.block.blockStart = 1000;
    h.block.hitOrigin = 100;
    std::vector<detect::PeakRecord> peaks;
    for (std::int64_t i = 0; i < 10; ++i)
        peaks.push_back({i * 10, i == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.1f * static_cast<float>(i)});
    DetectorBEvents e;
    e.peaks = peaks.data();
    e.peakCount = 10;
    produceDetectorBHits(*h.state, e, h.block, h.engine, *h.output, *h.scratch);
    EXPECT_EQ(h.state->peakLogCount, kPeakLogPerBlock);
    EXPECT_EQ(h.state->peakLog[3].level, 0.0f);  // NaN counts as 0
    EXPECT_EQ(h.state->peakRingCounter, 10u);
    const PeakRingEntry& newest = h.state->peakRing[9 % kPeakRing];
    EXPECT_EQ(newest.position, 100 + 90);
    EXPECT_EQ(newest.expiry, 1000 + 44100);
}

}  // namespace
}  // namespace kv6::render
