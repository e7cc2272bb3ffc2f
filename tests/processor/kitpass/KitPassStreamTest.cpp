// The kit pass's stream through the model worker (the echo double), its
// block sink and the clone's kit candidates.
#include "processor/kitpass/KitPassStream.h"

#include "processor/kitpass/KitPassDoubles.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv6::test::kitpass {
namespace {

using StreamClock = SteppedClock;

// What one run leaves for the checks. The outcome holds the stream's own counts, while the sink
// calls, row and progress values are recorded from outside, so the two can be compared.
struct StreamRun {
    KitPassStreamOutcome outcome;
    std::array<juce::AudioBuffer<float>, 6> stems;
    std::vector<std::pair<long long, int>> sinkCalls;
    std::vector<float> row6;  // left channel as the sink saw it
    std::vector<double> progress;
};

// Plans from the track's own length and the caller's latency, then runs the stream once and
// records its callbacks. The latency is passed in rather than read from the worker, so a test can
// let the worker's real pre-roll differ from the planned one. The clock must outlive the run,
// because its waits hold a pointer to it.
StreamRun streamTrack(Rsc6& worker, const juce::AudioBuffer<float>& track, std::int64_t latency, int block,
                      StreamClock& clock, const std::atomic<bool>& cancel,
                      std::function<bool(long long)> sinkAnswer = {})
{
    StreamRun run;
    const KitPassStreamPlan plan = makeKitPassStreamPlan(track.getNumSamples(), latency, block);
    runKitPassStream(run.outcome, worker, track, plan, run.stems, cancel, [&](double f) { run.progress.push_back(f); },
                     [&](long long pos, int count, const float* left, const float*) {
                         run.sinkCalls.emplace_back(pos, count);
                         run.row6.insert(run.row6.end(), left, left + count);
                         // Without a scripted answer the sink accepts the block, so the stream
                         // runs on. The block is recorded before the answer, so a refused block
                         // still shows in the calls.
                         return sinkAnswer ? sinkAnswer(pos) : true;
                     },
                     clock.waits());
    return run;
}

// Sets the worker's fields directly and never starts it: the latency is computed from rate, host
// block, model delay and conversion delay alone.
TEST(KitPassStream, StatedLatencyFollowsRateBlockModelAndConversionDelays)
{
    struct Case {
        double rate;
        std::int32_t block;
        std::int32_t modelDelay;
        std::int32_t conversionDelay;
        std::int32_t expected;
    };
    // The first row is the 10240 that the echo worker also states at 44100 Hz with blocks of 512.
    // The other rows change the rate and add a conversion delay.
    for (const Case& c : {Case{44100.0, 512, 1024, 0, 10240}, Case{48000.0, 512, 1024, 64, 11418},
                          Case{96000.0, 256, 3000, 10, 31222}}) {
        Rsc6 worker;
        worker.sampleRate.store(c.rate);
        worker.hostBlockSize.store(c.block);
        worker.hopFrames = c.modelDelay;
        worker.conversion.firHalfLength = c.conversionDelay;
        EXPECT_EQ(rtWorkerStatedLatency(worker), c.expected) << c.rate;
    }
}

// The feed has to run past the track by the latency, or the delayed tail would not come out: 1000
// + 40 = 1040. The push limit adds the margin of 16384 to that, giving 17424.
TEST(KitPassStream, PlanIsValidOnlyWithABlockALatencyAndATrack)
{
    const KitPassStreamPlan plan = makeKitPassStreamPlan(1000, 40, 64);
    EXPECT_EQ(plan.valid, 1);
    EXPECT_EQ(plan.feedEnd, 1040);
    EXPECT_EQ(plan.pushLimit, 1040 + 16384);
    EXPECT_EQ(plan.margin, 16384);
    // Each row spoils one input and keeps the other two usable. A rejected plan equals a
    // default-constructed one, so no half-filled field is left for a caller to use.
    for (const auto& [n, o, p] : {std::tuple{1000, 40, 0}, std::tuple{1000, -1, 64}, std::tuple{0, 40, 64}})
        EXPECT_EQ(makeKitPassStreamPlan(n, o, p), KitPassStreamPlan{}) << n << " " << o << " " << p;
}

TEST(KitPassStream, EchoWorkerGivesTheTrackInEveryStemAndDropsItsStatedPreRoll)
{
    for (const int channels : {2, 1}) {
        // 30001 is 58 blocks of 512 and 305 samples more, so the run has to end on a partial block
        // without losing or padding the tail.
        const juce::AudioBuffer<float> track = makeKitTrack(30001, channels);
        EchoWorker echo(track, 44100.0, 512);
        const std::int64_t o = rtWorkerStatedLatency(echo.worker);
        ASSERT_EQ(o, 10240);
        StreamClock clock;
        std::atomic<bool> cancel{false};
        const StreamRun run = streamTrack(echo.worker, track, o, 512, clock, cancel);

        EXPECT_EQ(run.outcome.status, 0);
        EXPECT_EQ(run.outcome.dropped, o);
        EXPECT_EQ(run.outcome.written, 30001);
        // Pulling stops exactly at track plus pre-roll, 30001 + 10240 = 40241, although up to
        // 56625 samples may have been fed to push the tail through.
        EXPECT_EQ(run.outcome.pulled, 30001 + o);
        EXPECT_LE(run.outcome.fed, 30001 + o + 16384);
        for (const auto& stem : run.stems) {
            ASSERT_EQ(stem.getNumSamples(), 30001);
            EXPECT_EQ(channelOf(stem, 0), channelOf(track, 0));
            EXPECT_EQ(channelOf(stem, 1), channelOf(track, 1)) << "a mono track's stems carry its one channel twice";
        }
        // The pre-roll never reaches the sink; it sees the whole track once, from 0.
        ASSERT_FALSE(run.sinkCalls.empty());
        EXPECT_EQ(run.sinkCalls.front().first, 0);
        // Equality with the whole track shows that the sink's blocks join without a gap, an
        // overlap or a sample beyond the end.
        EXPECT_EQ(run.row6, channelOf(track, 0));
        EXPECT_EQ(run.progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_EQ(clock.sleeps, 0) << "an echo that never makes the stream wait";
    }
}

// The worker's pre-roll is one sample longer or shorter than its stated latency, while the plan
// still uses the stated value. The stream runs to its end and reports the mismatch afterwards
// through its status.
TEST(KitPassStream, PreRollOtherThanStatedEndsWithOutcomeFourAndTheCounts)
{
    const juce::AudioBuffer<float> track = makeKitTrack(5000);
    for (const std::int64_t extra : {1, -1}) {
        EchoWorker echo(track, 44100.0, 256, extra);
        const std::int64_t o = rtWorkerStatedLatency(echo.worker);
        StreamClock clock;
        std::atomic<bool> cancel{false};
        const StreamRun run = streamTrack(echo.worker, track, o, 256, clock, cancel);
        EXPECT_EQ(run.outcome.status, 4) << extra;
        EXPECT_EQ(run.outcome.dropped, o + extra);
        // The number of samples pulled depends on the plan, not on the pre-roll really dropped, so
        // it is the same in both cases.
        EXPECT_EQ(run.outcome.pulled, 5000 + o);
        // With one sample too many dropped, 5000 + o pulled less o + 1 dropped leaves 4999. With
        // one too few, 5001 would remain, but writing is capped at the track's 5000.
        EXPECT_EQ(run.outcome.written, extra > 0 ? 5000 - extra : 5000);
    }
}

TEST(KitPassStream, DoesNotBeginWithoutARunningWorkerAValidPlanOrA32BitLength)
{
    const juce::AudioBuffer<float> track = makeKitTrack(2000);
    StreamClock clock;
    std::atomic<bool> cancel{false};
    // Shared by all the runs below, so the size check at the end covers every refused start and
    // not just the last.
    std::array<juce::AudioBuffer<float>, 6> stems;
    auto run = [&](Rsc6& worker, const KitPassStreamPlan& plan) {
        KitPassStreamOutcome out;
        // A leftover count from an earlier use of the outcome, which the stream has to clear even
        // when it refuses to begin.
        out.fed = 99;
        runKitPassStream(out, worker, track, plan, stems, cancel, {}, {}, clock.waits());
        return out;
    };
    {
        EchoWorker echo(track, 44100.0, 256);
        echo.worker.state.store(Rsc6::Idle);
        EXPECT_EQ(run(echo.worker, makeKitPassStreamPlan(2000, 10240, 256)).status, 2);
    }
    {
        // Here the worker's state is left as start() set it; the blocked flag alone is enough to
        // refuse the stream.
        EchoWorker echo(track, 44100.0, 256);
        echo.worker.blocked.store(true);
        EXPECT_EQ(run(echo.worker, makeKitPassStreamPlan(2000, 10240, 256)).status, 2);
    }
    {
        EchoWorker echo(track, 44100.0, 256);
        EXPECT_EQ(run(echo.worker, makeKitPassStreamPlan(2000, 10240, 0)).status, 2);
        // One sample more than a signed 32-bit count can hold. The track passed along still has
        // 2000 samples, so the refusal comes from the plan's length.
        const KitPassStreamOutcome tooLong =
            run(echo.worker, makeKitPassStreamPlan(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1, 0, 256));
        EXPECT_EQ(tooLong.status, 2);
        EXPECT_EQ(tooLong.fed, 0) << "the counts start at 0";
        EXPECT_EQ(stems[0].getNumSamples(), 0) << "nothing allocated for a stream that cannot begin";
    }
}

// Status 3 covers a stream that breaks or gives up waiting, and status 1 a cancel seen between
// blocks. A cancel that arrives during a wait counts as a failed wait and so gives 3.
TEST(KitPassStream, BrokenStreamEndsWithOutcomeThreeAndCancelAtTheTopWithOne)
{
    const juce::AudioBuffer<float> track = makeKitTrack(6000);
    // RefusesInput, RowMissing and CancelInWait are arranged before the stream starts; the other
    // four are triggered from the sink once the stream is under way.
    enum class Break { RefusesInput, RowMissing, SinkRefuses, ResetBegins, WorkerStops, CancelInWait, CancelAtTop };
    struct Case {
        Break how;
        std::uint8_t status;
    };
    for (const Case c : {Case{Break::RefusesInput, 3}, Case{Break::RowMissing, 3}, Case{Break::SinkRefuses, 3},
                         Case{Break::ResetBegins, 3}, Case{Break::WorkerStops, 3}, Case{Break::CancelInWait, 3},
                         Case{Break::CancelAtTop, 1}}) {
        // Worker, clock and cancel flag are new for each case, since a failed worker, a raised
        // cancel or elapsed time would otherwise decide the next case.
        EchoWorker echo(track, 44100.0, 256);
        FakeModelWorker& w = echo.worker;
        StreamClock clock;
        std::atomic<bool> cancel{false};
        if (c.how == Break::RefusesInput)
            w.inputRefuses = true;
        if (c.how == Break::RowMissing)
            w.rowEmpty[3] = true;
        if (c.how == Break::CancelInWait) {
            w.inputRefuses = true;
            // The clock moves only in sleeps, so this raises the cancel from inside a wait, after
            // one second of stepped time. The refused input is what makes the stream wait at all.
            clock.onSleep = [&] {
                if (clock.now > 1000.0)
                    cancel.store(true);
            };
        }
        const StreamRun run = streamTrack(w, track, rtWorkerStatedLatency(w), 256, clock, cancel, [&](long long pos) {
            // Early blocks pass untouched, so the break hits a stream that has already delivered
            // output rather than one that is starting.
            if (pos < 2048)
                return true;
            switch (c.how) {
            case Break::SinkRefuses:
                return false;
            case Break::ResetBegins:
                w.requestResync(false);
                break;
            case Break::WorkerStops:
                w.state.store(Rsc6::Failed);
                break;
            case Break::CancelAtTop:
                cancel.store(true);
                break;
            default:
                break;
            }
            // Apart from SinkRefuses, the sink still accepts the block, so the stream has to
            // notice the reset, the stopped worker or the cancel by itself.
            return true;
        });
        EXPECT_EQ(run.outcome.status, c.status) << static_cast<int>(c.how);
        if (c.how == Break::RefusesInput) {
            // Fifty windows of 200 ms, 0.2 ms apart.
            EXPECT_GE(clock.now, 50 * 200.0);
            // The 50 ms of room allows for windows that overshoot: one extra 0.2 ms sleep in each
            // of the fifty would add 10 ms.
            EXPECT_LT(clock.now, 50 * 200.0 + 50);
            EXPECT_EQ(run.outcome.fed, 0);
        }
        if (c.how == Break::RowMissing) {
            EXPECT_GE(clock.now, 50 * 200.0);
        }
        // Holds however the stream broke: it cannot have pulled more samples than it fed.
        EXPECT_LT(run.outcome.pulled, run.outcome.fed + 1);
    }
}

TEST(KitPassStream, CandidatesDropTooOldKeepLateAnswersAtTheirOnsetsAndKeepOnlyTheTrack)
{
    // The clone's lane FIFOs: horizon F, grace W, maximum age A from the collection point.
    // The classifier answers later than the grace, so a hit before F - W keeps its onset.
    ScriptedClone clone(nullptr, {});
    // This clone has no track, so feedBlock must not be called on it: its comparisons read through
    // the track pointer. The hits go straight into the FIFOs instead.
    kitsense::KitClassifier& k = *clone.classifier;
    k.consumerHorizon = 1000;
    // The scripted clone starts with grace and maximum age so large that nothing expires. These
    // small values bring the limits into play: the grace reaches back to 980, and the oldest frame
    // still kept is 1450 - 500 = 950.
    k.grace = 20;
    k.maxHitAge = 500;
    k.laneThresholds[3].store(0.3);
    k.laneThresholdOffsets[3].store(0.15);
    // Base and offset already add up to 1.5, which forces the cap just below 1. Lane 3 stays under
    // it with 0.3 + 0.15 + 0.25 = 0.7.
    k.laneThresholds[4].store(0.9);
    k.laneThresholdOffsets[4].store(0.6);
    struct Case {
        int lane;
        std::int64_t frame;
        float level;
        bool kept;
        std::int64_t keptFrame;
        float keptLevel;
    };
    const std::int64_t n = 1400;
    const std::int64_t at = 1450;  // the collection position
    const std::vector<Case> cases = {
        {0, 499, 0.5f, false, 0, 0},           // before F less the maximum age: too early
        {0, 950, 0.5f, true, 950, 0.5f},       // at the maximum age: kept at its onset
        {0, 949, 0.5f, false, 0, 0},           // one more than the maximum age behind: expired
        {1, 880, 0.5f, false, 0, 0},           // past the grace and the maximum age: expired
        {1, 960, 0.5f, true, 960, 0.5f},       // 40 before F, past the grace: kept at its onset
        {1, 1000, 0.5f, true, 1000, 0.5f},     // at F: kept as it is
        {2, 1200, -1.0f, true, 1200, 0.3f},    // no level: the lane's effective threshold
        {3, 1300, -1.0f, true, 1300, 0.7f},    // toms: base, offset and 0.25
        {4, 1310, -1.0f, true, 1310, 0.999f},  // the threshold stays below 1
        {5, 1399, 0.5f, true, 1399, 0.5f},     // the track's last sample
        {5, 1400, 0.5f, false, 0, 0},          // at the track's end: not a candidate
    };
    for (const Case& c : cases) {
        kitsense::KitHitRecord h;
        h.position = c.frame;
        // The record's extra value becomes the candidate's level, and a negative one means that no
        // level was given. Velocity and hat travel on as the candidate's pair of extra values.
        h.extra = c.level;
        h.score = 0.25f;
        h.velocity = 1.0f;
        h.hat = 2.0f;
        h.flag = 9;
        ASSERT_FALSE(k.laneFifos[static_cast<std::size_t>(c.lane)].insert(h));
    }
    LaneCandidates candidates;
    KitCandidateContext context{&clone, n, &candidates};
    collectKitCandidates(context, at);

    // Frame 499 lies before 1000 - 500, so it counts as too early and not also as expired. The two
    // expired hits are 949 and 880; the one at the track's end, 1400, is dropped without being
    // counted in either.
    EXPECT_EQ(k.hitsTooEarly, 1u);
    EXPECT_EQ(k.hitsExpired, 2u);
    EXPECT_EQ(k.hitsClamped, 0u) << "a hit before the horizon keeps its onset";
    EXPECT_TRUE(clone.lostHits()) << "an expired hit is a lost one";
    std::array<std::vector<KitCandidateRow6>, 6> expected;
    for (const Case& c : cases)
        if (c.kept)
            expected[static_cast<std::size_t>(c.lane)].push_back({c.keptFrame, 0.25f, c.keptLevel, {1.0f, 2.0f}, 9});
    for (std::size_t lane = 0; lane < 6; ++lane) {
        // The lane lists start out null here. Since the table keeps at least one hit in each lane,
        // the collector has to create a list where there is none.
        const std::vector<KitCandidateRow6> got = candidates[lane] != nullptr ? *candidates[lane] : std::vector<KitCandidateRow6>{};
        ASSERT_EQ(got.size(), expected[lane].size()) << lane;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, expected[lane][i].frame);
            EXPECT_FLOAT_EQ(got[i].level, expected[lane][i].level) << lane;
            EXPECT_EQ(got[i].extra, expected[lane][i].extra);
            EXPECT_EQ(got[i].flag, 9);
        }
        // Collecting empties the FIFOs, including the hits it rejects, so a later block cannot
        // meet them again.
        EXPECT_EQ(k.laneFifos[lane].count, 0);
    }
}

TEST(KitPassStream, SinkFeedsTheCloneTheTrackAndTheTrackLatencyLater)
{
    for (const int channels : {2, 1}) {
        const juce::AudioBuffer<float> track = makeKitTrack(9000, channels);
        EchoWorker echo(track, 44100.0, 512);
        const std::int64_t o = rtWorkerStatedLatency(echo.worker);
        ScriptedClone clone(&track, {{2, {.position = 4000, .extra = 0.4f}}});
        // Makes the clone compare its later input one latency ahead. The track of 9000 is shorter
        // than that latency, so from position 0 on those samples lie past the end and must be
        // zeros.
        clone.classifier->primeLength = o;
        LaneCandidates candidates;
        for (auto& c : candidates)
            c = std::make_shared<KitCandidates>();
        std::array<juce::AudioBuffer<float>, 6> stems;
        juce::AudioBuffer<float> a(2, 512), b(2, 512);
        // The context owns none of what it points to: clone, stems, track, block buffers and
        // candidate lists must all live until the last run below has ended.
        KitPassSinkContext sink;
        bool valid = true;
        // Reads the flag by reference, so clearing it later changes the answer without rebuilding
        // the context.
        sink.stillValid = [&] { return valid; };
        sink.clone = &clone;
        sink.stems = &stems;
        sink.track = &track;
        sink.n = 9000;
        sink.blockA = &a;
        sink.blockB = &b;
        sink.latency = o;
        sink.candidates = {&clone, 9000, &candidates};
        StreamClock clock;
        std::atomic<bool> cancel{false};
        KitPassStreamOutcome out;
        runKitPassStream(out, echo.worker, track, makeKitPassStreamPlan(9000, o, 512), stems, cancel, {},
                         [&](long long pos, int count, const float* l, const float* r) { return kitPassBlockSink(sink, pos, count, l, r); },
                         clock.waits());
        EXPECT_EQ(out.status, 0);
        EXPECT_GT(clone.log->blocks, 0);
        // For a mono track the clone expects the single channel on both inputs.
        EXPECT_EQ(clone.log->inputMismatches, 0) << channels;
        EXPECT_EQ(clone.log->rowMismatches, 0);
        ASSERT_EQ(candidates[2]->size(), 1u);
        EXPECT_EQ((*candidates[2])[0].frame, 4000);

        // A pass that is no longer valid stops the stream at the next block.
        EchoWorker again(track, 44100.0, 512);
        // The same context is used again with a new worker, so the validity answer is what makes
        // this run differ from the completed one.
        valid = false;
        runKitPassStream(out, again.worker, track, makeKitPassStreamPlan(9000, o, 512), stems, cancel, {},
                         [&](long long pos, int count, const float* l, const float* r) { return kitPassBlockSink(sink, pos, count, l, r); },
                         clock.waits());
        EXPECT_EQ(out.status, 3);
        // The first block is refused before it counts as written. The outcome still held the first
        // run's counts, so zero also shows that they were reset.
        EXPECT_EQ(out.written, 0);
    }
}

}  // namespace
}  // namespace kv6::test::kitpass
