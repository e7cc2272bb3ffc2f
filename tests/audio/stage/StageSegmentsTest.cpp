// The stage driver's segment loop: the passes a call makes, the lane inputs
// moved to each, the committed-map triggers of a segment, the hit events for
// the MIDI output with their hat and tom measurement windows, and the whole
// loop under the real-time probe.
#include "processor/block/ClickKit.h"
#include "audio/engine/LaneEngine.h"
#include "audio/engine/RenderEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/stage/HitEvents.h"
#include "audio/pass/LaneMapReplay.h"
#include "audio/pass/LanePass.h"
#include "audio/stage/StageDriver.h"
#include "audio/stage/StageSegments.h"
#include "audio/voices/LayerEngine.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace kv6::render {
namespace {

BlockSegments planOf(std::initializer_list<BlockSegment> segments)
{
    BlockSegments plan;
    for (const BlockSegment& s : segments)
        plan.segments[static_cast<std::size_t>(plan.count++)] = s;
    plan.kind = plan.count == 0 ? 3 : 0;
    return plan;
}

TEST(StageSegments, EachPlannedSegmentIsOnePassAndTheLastTakesTheRest)
{
    const BlockSegments loopEnd = planOf({{1800, 200, 0}, {1000, 312, 200}});
    const BlockSegments shortLoop = planOf({{1050, 50, 0}, {1000, 100, 50}});
    const BlockSegments stopped = planOf({});
    const BlockSegments one = planOf({{4096, 512, 0}});
    struct Case {
        std::string name;
        const BlockSegments* plan;
        std::int64_t host;
        std::vector<SegmentStep> expected;
    } cases[] = {
        {"loop end splits the block", &loopEnd, 1800, {{1800, 0, 200}, {1000, 200, 312}}},
        // Frames past the short loop's second segment still belong to its pass.
        {"short loop", &shortLoop, 1050, {{1050, 0, 50}, {1000, 50, 462}}},
        {"stopped: one pass with no position", &stopped, 1800, {{-1, 0, 512}}},
        {"one segment", &one, 4096, {{4096, 0, 512}}},
        {"no plan: the host position", nullptr, 777, {{777, 0, 512}}},
    };
    for (const Case& c : cases) {
        std::array<SegmentStep, 2> steps{};
        const std::int32_t count = segmentSteps(c.plan, c.host, 512, steps);
        ASSERT_EQ(count, static_cast<std::int32_t>(c.expected.size())) << c.name;
        for (std::int32_t i = 0; i < count; ++i) {
            const SegmentStep& got = steps[static_cast<std::size_t>(i)];
            const SegmentStep& want = c.expected[static_cast<std::size_t>(i)];
            EXPECT_EQ(got.position, want.position) << c.name << " step " << i;
            EXPECT_EQ(got.done, want.done) << c.name << " step " << i;
            EXPECT_EQ(got.length, want.length) << c.name << " step " << i;
        }
    }
    std::array<SegmentStep, 2> steps{};
    EXPECT_EQ(segmentSteps(&loopEnd, 0, 0, steps), 0) << "an empty call makes no pass";
}

TEST(StageSegments, ASegmentsInputsStartWhereTheEarlierSegmentsEnded)
{
    std::vector<float> data(1024);
    std::iota(data.begin(), data.end(), 0.0f);
    LaneInputSet set;
    set.input = {data.data(), data.data() + 1, 512};
    set.lanes[3] = {data.data() + 2, nullptr, 512};
    set.extra = {data.data() + 3, data.data() + 4, 512};
    set.frames = 512;
    set.laneIsInput[3] = 1;
    const LaneInputSet s = segmentInputs(set, 200, 312);
    EXPECT_EQ(s.input.left, data.data() + 200);
    EXPECT_EQ(s.input.right, data.data() + 201);
    EXPECT_EQ(s.lanes[3].left, data.data() + 202);
    EXPECT_EQ(s.lanes[3].right, nullptr) << "an absent channel stays absent";
    EXPECT_EQ(s.lanes[0].left, nullptr);
    EXPECT_EQ(s.extra.right, data.data() + 204);
    EXPECT_EQ(s.frames, 312);
    EXPECT_EQ(s.input.frames, 312);
    EXPECT_EQ(s.lanes[3].frames, 312);
    EXPECT_EQ(s.laneIsInput[3], 1);
}

// A bare render engine (no pass wiring: the lanes pass the input through)
// with a transport plan the test sets.
struct StageLoop : ::testing::Test {
    static constexpr std::int32_t kFrames = 512;
    std::unique_ptr<RenderEngine> engine = std::make_unique<RenderEngine>();
    std::vector<float> inL = std::vector<float>(kFrames), inR = std::vector<float>(kFrames);
    std::vector<float> outL = std::vector<float>(kFrames), outR = std::vector<float>(kFrames);
    LaneInputSet inputs{};
    TransportRecord transport{};

    void SetUp() override
    {
        for (std::int32_t i = 0; i < kFrames; ++i) {
            inL[static_cast<std::size_t>(i)] = static_cast<float>(i) / kFrames;
            inR[static_cast<std::size_t>(i)] = -static_cast<float>(i) / kFrames;
        }
        inputs.input = {inL.data(), inR.data(), kFrames};
        inputs.frames = kFrames;
        transport.playing = transport.positionValid = 1;
        transport.position = 1800;
    }
    void run() { processSegments(*engine, inputs, transport, StageOutput{outL.data(), outR.data(), kFrames}); }
};

TEST_F(StageLoop, TwoSegmentsAtTheLoopEndRenderInPlaceAndTheClockAdvancesByTheirSum)
{
    const BlockSegments loopEnd = planOf({{1800, 200, 0}, {1000, 312, 200}});
    const BlockSegments stopped = planOf({});
    struct Case {
        const char* name;
        const BlockSegments* plan;
        std::int64_t passes;
    } cases[] = {{"loop end", &loopEnd, 2}, {"stopped", &stopped, 1}, {"no plan", nullptr, 1}};
    for (const Case& c : cases) {
        std::fill(outL.begin(), outL.end(), 9.0f);
        std::fill(outR.begin(), outR.end(), 9.0f);
        engine->stage.segmentPlan = c.plan;
        const std::int64_t clock = engine->stage.engineClock;
        const std::int64_t segments = engine->engineRecord->counters.segments;
        const std::uint64_t epoch = engine->stage.suppressionSlots[5].epoch.load();
        run();
        EXPECT_EQ(outL, inL) << c.name << ": each segment's output comes from its own input frames";
        EXPECT_EQ(outR, inR) << c.name;
        EXPECT_EQ(engine->stage.engineClock - clock, kFrames) << c.name;
        EXPECT_EQ(engine->engineRecord->counters.segments - segments, c.passes) << c.name;
        EXPECT_EQ(engine->stage.suppressionSlots[5].epoch.load(), epoch + 1) << c.name << ": one epoch step per call";
    }
}

TEST_F(StageLoop, HundredCallsNeitherAllocateNorLock)
{
    const BlockSegments loopEnd = planOf({{1800, 200, 0}, {1000, 312, 200}});
    engine->stage.segmentPlan = &loopEnd;
    run();  // first touch outside the probe
    const kv6::test::RealtimeScope scope;
    for (int i = 0; i < 100; ++i)
        run();
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

// ---- What a segment plays and feeds ----

TEST(StageSegments, RestartPointsAndResumesCutTheMapStretchOfASegment)
{
    struct Case {
        const char* name;
        std::int64_t restartTo;
        bool firstOfResumed;
        std::int64_t prev;
        std::int64_t from, to;
        std::int32_t skip;
        std::int64_t leadFrom, leadTo;
    } cases[] = {
        {"plain segment", kNoPosition, false, -1, 1000, 1512, 0, 0, 0},
        {"restart inside the segment", 1200, false, -1, 1200, 1512, 200, 0, 0},
        {"restart before the segment", 900, false, -1, 1000, 1512, 0, 0, 0},
        {"restart past the segment's end", 3000, false, -1, 1512, 1512, 512, 0, 0},
        {"resumed behind the expected position", kNoPosition, true, 1100, 1100, 1512, 100, 0, 0},
        {"resumed ahead of it: the gap goes first", kNoPosition, true, 800, 1000, 1512, 0, 800, 1000},
        {"resumed exactly there", kNoPosition, true, 1000, 1000, 1512, 0, 0, 0},
        {"a later segment ignores the resume", kNoPosition, false, 1100, 1000, 1512, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const MapPlayWindow w = mapPlayWindow(1000, 512, c.restartTo, c.firstOfResumed, c.prev);
        EXPECT_EQ(w.from, c.from) << c.name;
        EXPECT_EQ(w.to, c.to) << c.name;
        EXPECT_EQ(w.skip, c.skip) << c.name;
        EXPECT_EQ(w.leadFrom, c.leadFrom) << c.name;
        EXPECT_EQ(w.leadTo, c.leadTo) << c.name;
    }
}

TEST(StageSegments, TheMapPlaysAndTheFeedRunsOnlyWhereTheSourceAndTrackerAllow)
{
    EXPECT_TRUE(segmentPlaysMap(0, 0, 1000));
    EXPECT_FALSE(segmentPlaysMap(0, 1, 1000)) << "the host-rate report suppresses the map";
    EXPECT_FALSE(segmentPlaysMap(1, 0, 1000)) << "the block ring is the source";
    EXPECT_FALSE(segmentPlaysMap(0, 0, -1)) << "stopped: no position";

    struct Case {
        const char* name;
        std::uint8_t source;
        std::int64_t position;
        bool tracker, model, ringOn;
        SegmentFeeds feeds;
    } cases[] = {
        {"map source, positioned", 0, 1000, false, false, false, {false, true}},
        {"map source, tracker active", 0, 1000, true, false, false, {false, false}},
        {"map source, stopped", 0, -1, false, false, false, {false, false}},
        {"map source, the ring on", 0, 1000, false, false, true, {false, true}},
        {"ring source, stopped and tracking", 1, -1, true, false, true, {true, false}},
        {"ring source, positioned: the map's analysis too", 1, 1000, false, false, true, {true, true}},
        {"ring source, ring off", 1, 1000, false, false, false, {false, true}},
        {"ring source, model path", 1, 1000, false, true, true, {false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(segmentFeeds(c.source, c.position, 512, c.tracker, c.model, c.ringOn), c.feeds) << c.name;
    EXPECT_FALSE(segmentFeeds(1, 1000, 0, false, false, true).blockRing) << "a segment without frames";
}

TEST_F(StageLoop, ASuppressedOrSkippedSegmentKeepsTheBoundMapForTheNextCall)
{
    map::CommittedMap committed{};
    engine->engineRecord->map = &committed;
    const BlockSegments plan = planOf({{1800, 512, 0}});
    engine->stage.segmentPlan = &plan;
    engine->stage.hostRate.report.suppressMap = 1;
    run();
    EXPECT_EQ(engine->engineRecord->map, &committed);
    engine->stage.hostRate.report.suppressMap = 0;
    engine->stage.hostRate.report.restartTo = 5000;
    run();
    EXPECT_EQ(engine->engineRecord->map, &committed);
    EXPECT_EQ(outL, inL);
}

// ---- Rate-reduced feeds ----

TEST(RateFeeds, TheLastSamplesOfTheHistoryGoOutAndAFullRingDropsButStillCounts)
{
    std::vector<float> history(1000);
    std::iota(history.begin(), history.end(), 1.0f);
    AnalysisHistory source{history.data(), 1000, 1300, 1, 0};  // holds positions 300..1299
    std::vector<float> scratch(kRateFeedScratch);
    struct Case {
        const char* name;
        std::uint8_t enabled;
        bool prepared;
        std::int64_t used;  // write - read before the segment
        std::int32_t length;
        std::int32_t appended;
        std::int64_t offered;
    } cases[] = {
        {"a segment of 256", 1, true, 0, 256, 256, 256},
        {"longer than the history: zeros where it ends", 1, true, 0, 1100, 1100, 1100},
        {"exactly fills the ring", 1, true, kRateFeedRing - 256, 256, 256, 256},
        {"one sample too many", 1, true, kRateFeedRing - 255, 256, 0, 256},
        {"capped at 16,384", 1, true, 0, 20000, kRateFeedScratch, kRateFeedScratch},
        {"switched off", 0, true, 0, 256, 0, 0},
        {"no ring yet", 1, false, 0, 256, 0, 0},
    };
    for (const Case& c : cases) {
        RateFeed feed;
        if (c.prepared)
            feed.prepare();
        feed.enabled = c.enabled;
        feed.read = 40000;
        feed.write = 40000 + c.used;
        EXPECT_EQ(feedRateReduced(feed, source, c.length, scratch.data()), c.appended) << c.name;
        EXPECT_EQ(feed.offered.load(), c.offered) << c.name;
        EXPECT_EQ(feed.write.load(), 40000 + c.used + c.appended) << c.name;
        if (c.appended == 0)
            continue;
        const auto at = [&](std::int64_t i) { return feed.ring[static_cast<std::size_t>((40000 + c.used + i) % kRateFeedRing)]; };
        EXPECT_FLOAT_EQ(at(c.appended - 1), history[1299 % 1000]) << c.name << ": the newest sample last";
        if (c.length > 1000) {
            EXPECT_FLOAT_EQ(at(0), 0.0f) << c.name << ": before the oldest held sample";
        }
    }
}

// ---- Committed-map playback across segments ----

map::CommittedHit hitAt(std::uint8_t lane, std::int64_t frame)
{
    map::CommittedHit h;
    h.lane = lane;
    h.frame = h.position = frame;
    h.sample = 1;
    h.level = h.levelClamped = 0.5f;
    return h;
}

// The snare lane bound to a committed map of a 48 kHz analysis played in a
// 44.1 kHz session (map frames are engine frames x 48,000 / 44,100), replayed
// by the pass's live stage segment by segment.
struct MapAcrossSegments : ::testing::Test {
    int kitRecord = 0;
    VoiceInstrument played;
    std::unique_ptr<kv6::LaneEngine> laneEngine = std::make_unique<kv6::LaneEngine>();
    std::unique_ptr<LayerEngine> inlineEngine = std::make_unique<LayerEngine>();
    map::CommittedHit hits[2] = {hitAt(1, 47000), hitAt(1, 48000)};
    map::CommittedMap committed{};

    void SetUp() override
    {
        played.sampleCount = 1;
        inlineEngine->instrument = &played;
        inlineEngine->production = std::make_unique<HitProduction>();
        prepareCapture(*inlineEngine->production, 65536);
        const std::vector<float> silence(40000, 0.0f);
        writeCapture(*inlineEngine->production, silence.data(), 40000);
        committed.ratioNum = 48000;
        committed.ratioDen = 44100;
        committed.lanes[1].kit = &kitRecord;
        committed.lanes[1].hits = hits;
        committed.lanes[1].hitCount = 2;
    }
    // Hits replayed in the segment [start, start + n) at that timeline position.
    std::int32_t replay(std::int64_t start, std::int32_t n)
    {
        CaptureContinuity capture{};
        advanceCapture(capture, start, start, n);
        capture.firstValid = 0;
        const LaneMapBinding binding = bindLane(&committed, 1, &kitRecord, {});
        return replayMapHits(*laneEngine, *inlineEngine, binding, capture, start, n, false).replayed;
    }
};

TEST_F(MapAcrossSegments, Key48000OfA48kAnalysisPlaysAt44100OnceWhereverTheBlockIsCut)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int32_t>> segments;
        std::int32_t replayed;
    } cases[] = {
        {"one block holding 44,100", {{44000, 512}}, 1},
        {"cut right at 44,100", {{44000, 100}, {44100, 412}}, 1},
        {"cut right after 44,100", {{44000, 101}, {44101, 411}}, 1},
        {"ends just before 44,100", {{43589, 511}}, 0},
        // The second segment jumps back over key 47,000 (engine frame 43,181).
        {"loop end jumps back over the earlier hit", {{44050, 50}, {43000, 462}}, 1},
    };
    for (const Case& c : cases) {
        std::int32_t total = 0;
        for (const auto& [start, n] : c.segments)
            total += replay(start, n);
        EXPECT_EQ(total, c.replayed) << c.name;
    }
}

// ---- Hit events ----

TEST(HitEvents, MeasurementWindowsAtTheSessionRate)
{
    struct Case {
        int lane;
        double rate;
        std::int64_t window;
    } cases[] = {{2, 44100.0, 2867}, {3, 44100.0, 4145}, {2, 48000.0, 3120}, {3, 48000.0, 4512},
                 {3, 8000.0, 1120},  // round(0.053 r) below 1,024 counts as 1,024
                 {0, 44100.0, 0},    {1, 48000.0, 0}, {3, 0.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(hitEventWindow(c.lane, c.rate), c.window) << "lane " << c.lane << " at " << c.rate;
}

TEST(HitEvents, LaneSelectionFollowsFilterMuteAndSolo)
{
    using Six = std::array<std::uint8_t, kHitEventLanes>;
    struct Case {
        const char* name;
        std::int32_t filter;
        Six mute, solo;
        Six takes;
    } cases[] = {
        {"all", -1, {}, {}, {1, 1, 1, 1, 1, 1}},
        {"filter lane 4", 4, {}, {}, {0, 0, 0, 0, 1, 0}},
        {"lane 1 muted", -1, {0, 1, 0, 0, 0, 0}, {}, {1, 0, 1, 1, 1, 1}},
        {"lane 3 solo", -1, {}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}},
        {"soloed and muted", -1, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"filter outside the solo", 2, {}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        for (int k = 0; k < kHitEventLanes; ++k)
            EXPECT_EQ(laneMakesEvents(k, c.filter, c.mute, c.solo), c.takes[static_cast<std::size_t>(k)] != 0)
                << c.name << " lane " << k;
}

// Triggers on all six lanes and a measurer that records what it measures.
struct EventRig : ::testing::Test {
    std::array<std::vector<detect::HitEntry>, kHitEventLanes> triggers;
    std::array<PendingMeasureList, kHitEventLanes> pending{};
    std::array<HitRecord, kSegmentHitEvents> out{};
    HitEventInput in;
    std::vector<std::pair<int, std::int64_t>> measured;
    std::vector<std::int64_t> spans;  // the frames each measure took

    static float measure(void* context, int lane, std::int64_t position, std::int64_t span) noexcept
    {
        static_cast<EventRig*>(context)->measured.emplace_back(lane, position);
        static_cast<EventRig*>(context)->spans.push_back(span);
        return 0.25f;
    }
    void SetUp() override
    {
        in.measurer = HitMeasurer{&measure, this};
        in.frames = 64;
        // Hat and tom notes due the engine's latency (80 ms at 44.1 kHz) after
        // their triggers, well after the segment.
        in.lanes[2].outputDelay = 3528;
        in.lanes[3].outputDelay = 3528;
    }
    detect::HitEntry& add(int lane, std::int32_t offset, std::int64_t onset, float velocity = 0.8f)
    {
        detect::HitEntry e;
        e.offset = offset;
        e.hit.levelClamped = velocity;
        e.hit.hitPosition = onset;
        e.hit.onsetPosition = onset;
        e.hit.articulationClass = -1;
        e.hit.articulationLevel = -1.0f;
        e.hit.voiceLayer = 255;
        triggers[static_cast<std::size_t>(lane)].push_back(e);
        return triggers[static_cast<std::size_t>(lane)].back();
    }
    std::int32_t make()
    {
        for (std::size_t k = 0; k < kHitEventLanes; ++k) {
            in.lanes[k].triggers = triggers[k].data();
            in.lanes[k].triggerCount = static_cast<std::int32_t>(triggers[k].size());
        }
        return makeHitEvents(in, pending, out.data(), kSegmentHitEvents);
    }
};

// A tom's note waits for the audio its pitch is measured on: the whole window
// (4,145 frames at 44.1 kHz, 94 ms) when that is in by the note's own time,
// else the measure's readiness window (2,866 frames), measured on exactly that
// much, so the value is the same wherever the segments end.
TEST(HitEvents, ReadinessWindowsAtTheSessionRate)
{
    struct Case {
        int lane;
        double rate;
        std::int64_t window;
    } cases[] = {{2, 44100.0, 2646}, {3, 44100.0, 2866}, {2, 48000.0, 2880}, {3, 48000.0, 3120},
                 {3, 8000.0, 1120},  // round(0.053 r) below 1,024 counts as 1,024
                 {2, 400.0, 24},     // a step below 2 frames counts as 1
                 {0, 44100.0, 0},    {1, 48000.0, 0}, {3, 0.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(hitEventReadiness(c.lane, c.rate), c.window) << "lane " << c.lane << " at " << c.rate;
    for (const double rate : {44100.0, 48000.0})
        EXPECT_LT(hitEventReadiness(3, rate), static_cast<std::int64_t>(rate * 3528.0 / 44100.0)) << "inside the latency";
}

TEST_F(EventRig, ATomWaitsForItsReadinessWindowThenGoesOutMeasured)
{
    // Each segment moves the tom lane's ring on by its own length (the ring ends with it).
    const auto segment = [&](std::int32_t frames, std::int64_t end) {
        triggers[3].clear();
        in.frames = frames;
        in.lanes[3].ring = {0, end};
    };
    // Tom at 10,000 at 44.1 kHz, its note due 5 + 3,528 frames into the segment that ends at
    // 10,064: the ring reaches 13,533 by then, past the readiness window's last frame
    // (12,865) but short of the whole window's (14,144).
    segment(64, 10064);
    add(3, 5, 10000, 0.6f);
    ASSERT_EQ(make(), 0) << "parked";
    ASSERT_EQ(pending[3].count, 1);
    segment(2801, 12865);
    ASSERT_EQ(make(), 0) << "one frame short";
    segment(1, 12866);
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(pending[3].count, 0);
    EXPECT_EQ(out[0].lane, 3);
    EXPECT_EQ(out[0].offset, 0);
    EXPECT_EQ(out[0].delay, 5 + 3528 - 64 - 2801) << "at its note's own time, two segments later";
    EXPECT_FLOAT_EQ(out[0].velocity, 0.6f);
    EXPECT_FLOAT_EQ(out[0].articulationValue, 0.25f);
    EXPECT_EQ(out[0].articulation, 255);
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].second, 10000);
    EXPECT_EQ(spans[0], 2866) << "on its readiness window";

    // A tom in a longer segment whose ring already holds more than its readiness window (but
    // not the whole one by the note's time): measured at once, in place, on the same span,
    // not on what the ring happens to hold.
    segment(3000, 23000);
    add(3, 9, 20000);
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].offset, 9);
    EXPECT_FLOAT_EQ(out[0].articulationValue, 0.25f);
    EXPECT_EQ(pending[3].count, 0);
    EXPECT_EQ(spans.back(), 2866);

    // A tom whose whole window is in before its note waits for all of it, past the moment
    // its readiness window is in.
    in.lanes[3].outputDelay = 6000;
    segment(64, 30064);
    add(3, 0, 30000);
    ASSERT_EQ(make(), 0);
    segment(2802, 32866);
    ASSERT_EQ(make(), 0) << "its readiness window is in; the whole one comes before the note";
    segment(1279, 34145);
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].delay, 6000 - 64 - 2802);
    EXPECT_EQ(spans.back(), 4145);

    // A hat whose window is already captured is measured at once, in place.
    in.lanes[2].ring = {0, 20000};
    add(2, 17, 10000);
    triggers[3].clear();
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].lane, 2);
    EXPECT_EQ(out[0].offset, 17);
    EXPECT_FLOAT_EQ(out[0].articulationValue, 0.25f);
}

TEST_F(EventRig, TheSeventeenthWaitingHatGoesOutUnmeasuredAndLostStartsToo)
{
    in.lanes[2].ring = {0, 1000};
    for (int i = 0; i < 17; ++i)
        add(2, i, 900 + i);
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(pending[2].count, 16);
    EXPECT_EQ(out[0].offset, 16);
    EXPECT_FLOAT_EQ(out[0].articulationValue, -1.0f);
    EXPECT_TRUE(measured.empty());

    // The ring moves past the first four starts before their windows are in.
    triggers[2].clear();
    in.lanes[2].ring = {904, 3000};
    ASSERT_EQ(make(), 4);
    EXPECT_EQ(pending[2].count, 12) << "the rest keep waiting, in order";
    EXPECT_EQ(pending[2].entries[0].position, 904);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(i)].articulationValue, -1.0f);
}

TEST_F(EventRig, ALaneThreeSoloGivesOnlyTomEvents)
{
    in.lanes[3].ring = {0, 100000};
    for (int k = 0; k < kHitEventLanes; ++k)
        add(k, 10 * k, 1000);
    in.solo[3] = 1;
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].lane, 3);
    EXPECT_EQ(out[0].offset, 30);
    for (const PendingMeasureList& list : pending)
        EXPECT_EQ(list.count, 0);
}

TEST_F(EventRig, VelocityTrackingAndUnavailableLanes)
{
    add(0, 0, 100, 0.8f);
    in.lanes[0].headValid = 1;
    in.lanes[0].tracking = 0.5f;
    add(1, 1, 100, 1.5f);
    ASSERT_EQ(make(), 2);
    EXPECT_FLOAT_EQ(out[0].velocity, 0.65f) << "pulled half way towards 0.5";
    EXPECT_FLOAT_EQ(out[1].velocity, 1.0f) << "held to 0..1";

    pending[2].count = 3;
    in.lanesAvailable = 0;
    EXPECT_EQ(make(), 0);
    EXPECT_EQ(pending[2].count, 0) << "unavailable lanes forget what they parked";
}

TEST_F(EventRig, EventsCarryTheLaneNoteLengthAndOutputDelayAndParkedOnesKeepTheLength)
{
    in.lanes[0].noteLength = 6000;
    in.lanes[0].outputDelay = 512;
    in.lanes[3].noteLength = 4000;
    in.lanes[3].outputDelay = 256;
    in.lanes[3].ring = MeasureRingView{0, 100};  // the tom's window is not captured yet
    add(0, 10, 10);
    add(3, 20, 20);
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].length, 6000);
    EXPECT_EQ(out[0].delay, 512);
    ASSERT_EQ(pending[3].count, 1);
    triggers = {};
    in.lanes[3].ring = MeasureRingView{0, 20 + hitEventWindow(3, in.sessionRate)};
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].lane, 3);
    EXPECT_EQ(out[0].length, 4000) << "the parked trigger keeps its lane's note length";
    EXPECT_EQ(out[0].delay, 20 + 256 - 64) << "and its note's time, a segment later";
}

// With a latency shorter than the measurement window (Live mode) a hat's note
// cannot wait for its openness: it goes out at its own time, unmeasured,
// whether that falls in the trigger's segment or in a later one.
TEST_F(EventRig, AHatsNoteNeverWaitsPastItsOwnTime)
{
    in.lanes[2].outputDelay = 20;
    in.lanes[2].ring = {0, 1000};
    add(2, 10, 900);
    ASSERT_EQ(make(), 1) << "due within the segment";
    EXPECT_EQ(out[0].offset, 10);
    EXPECT_EQ(out[0].delay, 20);
    EXPECT_FLOAT_EQ(out[0].articulationValue, -1.0f);
    EXPECT_EQ(pending[2].count, 0);

    triggers = {};
    in.lanes[2].outputDelay = 100;
    add(2, 10, 900);
    ASSERT_EQ(make(), 0) << "due in the next segment: parked";
    triggers = {};
    in.lanes[2].ring = {0, 1064};
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(out[0].offset, 0);
    EXPECT_EQ(out[0].delay, 10 + 100 - 64) << "where it belongs in that segment";
    EXPECT_FLOAT_EQ(out[0].articulationValue, -1.0f);
    EXPECT_TRUE(measured.empty());
    EXPECT_EQ(pending[2].count, 0);
}

// A trigger's voice starts its sample's lead before the hit (less what the
// voice skipped), so its note goes out that much after the trigger: at the hit.
TEST_F(EventRig, ANoteFollowsItsVoiceStartByTheSampleLeadLessWhatTheVoiceSkipped)
{
    const std::array<std::int32_t, 3> leads{480, 0, 96};
    in.lanes[1].leads = leads.data();
    in.lanes[1].leadCount = 3;
    in.lanes[1].outputDelay = 10;
    struct Case {
        std::int32_t sample, lateBy, delay;
    } cases[] = {
        {1, 0, 490},    // the voice starts 480 early
        {1, 100, 390},  // it skipped 100 of them
        {1, 600, 0},    // it started after the attack: never earlier than its start
        {2, 0, 10},     // no lead
        {3, 0, 106},    // the last sample of the table
        {4, 0, 10},     // past the table
        {0, 0, 10},     // no sample
    };
    for (const Case& c : cases) {
        triggers = {};
        detect::HitEntry& e = add(1, 7, 1000);
        e.hit.sampleChoice.sample = c.sample;
        e.hit.lateBy = c.lateBy;
        ASSERT_EQ(make(), 1);
        EXPECT_EQ(out[0].delay, c.delay) << "sample " << c.sample << ", " << c.lateBy << " skipped";
        EXPECT_EQ(out[0].offset, 7);
    }
}

TEST(HitEvents, TheBlockListKeeps128AndMovesEventsByTheFramesDone)
{
    std::array<HitRecord, kMaxBlockHits + 1> list{};
    std::int32_t count = 100;
    std::array<HitRecord, 40> events{};
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i] = writeHitEvent(1, static_cast<std::int32_t>(i), 0, 0, -1, 0.5f, -1.0f, 255);
    EXPECT_EQ(appendHitEvents(list.data(), count, kMaxBlockHits, events.data(), 40, 200), 12);
    EXPECT_EQ(count, kMaxBlockHits);
    EXPECT_EQ(list[100].offset, 200);
    EXPECT_EQ(list[127].offset, 227);
    EXPECT_EQ(appendHitEvents(list.data(), count, kMaxBlockHits, events.data(), 1, 0), 1);

    const HitRecord empty = emptyHitEvent();
    EXPECT_EQ(empty.articulation, 255);
    EXPECT_EQ(empty.layer, 255);
    EXPECT_FLOAT_EQ(empty.articulationValue, -1.0f);
}

TEST_F(EventRig, ParkingAndMeasuringNeverAllocateOrLock)
{
    in.lanes[2].ring = {0, 1000};
    for (int i = 0; i < 20; ++i)
        add(2, i, 900 + i);
    measured.reserve(64);
    spans.reserve(64);
    make();
    in.lanes[2].ring = {0, 100000};
    const kv6::test::RealtimeScope scope;
    const std::int32_t made = make();
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(made, 16 + 20) << "the parked sixteen, then the twenty new ones";
}

// A processor with the click kit in lane 0 plays three clicks in Drum mode:
// each becomes one kick event, in the block where the lane found it.
class StageEvents : public kv6::test::ProcessorFixture {
protected:
    // A processor in Drum mode, prepared at the test rate, with the click kit
    // (written into a fresh folder `name`) in lane 0.
    static std::unique_ptr<kv6::Kolvaren6AudioProcessor> drumWithClickKit(const char* name)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = kv6::clickkit::writeKit(kv6::test::makeTempDir(name));
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->prepareToPlay(kv6::clickkit::kRate, kv6::clickkit::kBlock);
        kv6::clickkit::loadIntoLane(*p, 0, kit);
        return p;
    }
};

TEST_F(StageEvents, EachDetectedClickBecomesOneKickEvent)
{
    using namespace kv6::clickkit;
    auto p = drumWithClickKit("events");
    RenderEngine& engine = kv6::test::ProcessorAccess::engine(*p).renderEngine;

    const std::vector<std::size_t> clicks{12000, 24000, 36000};
    std::vector<float> in(48000 + 8192, 0.0f);
    for (const std::size_t at : clicks)
        addClick(in, at);
    juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    std::vector<std::int64_t> hits, events;
    std::vector<float> velocities;
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + at, kBlock);
        const juce::ScopedLock lock(p->getCallbackLock());
        engine.stage.hitCount = 0;  // the first half of the driver's call starts the list
        p->processBlock(buffer, midi);
        const LaneHitList& list = engine.engineRecord->lanes[0].hits;
        for (std::int32_t i = 0; i < list.count; ++i)
            hits.push_back(static_cast<std::int64_t>(at) + list.entries[static_cast<std::size_t>(i)].offset);
        for (std::int32_t i = 0; i < engine.stage.hitCount; ++i) {
            const HitRecord& e = engine.stage.hitList[static_cast<std::size_t>(i)];
            EXPECT_EQ(e.lane, 0);
            events.push_back(static_cast<std::int64_t>(at) + e.offset);
            velocities.push_back(e.velocity);
        }
    }
    ASSERT_EQ(hits.size(), clicks.size());
    EXPECT_EQ(events, hits);
    for (const float v : velocities) {
        EXPECT_GT(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

// The kick notes a processor writes to its MIDI output last the lane's note
// length: every note-on has its note-off, that many frames later.
TEST_F(StageEvents, KickNotesLastTheLaneNoteLength)
{
    using namespace kv6::clickkit;
    auto p = drumWithClickKit("notes");
    RenderEngine& engine = kv6::test::ProcessorAccess::engine(*p).renderEngine;

    std::vector<float> in(48000 + 8192, 0.0f);
    addClick(in, 12000);
    addClick(in, 30000);
    juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kBlock);
    std::vector<std::int64_t> ons, offs;
    std::vector<std::int64_t> eventAt;
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + at, kBlock);
        juce::MidiBuffer midi;
        const juce::ScopedLock lock(p->getCallbackLock());
        engine.stage.hitCount = 0;
        p->processBlock(buffer, midi);
        for (std::int32_t i = 0; i < engine.stage.hitCount; ++i) {
            const HitRecord& e = engine.stage.hitList[static_cast<std::size_t>(i)];
            eventAt.push_back(static_cast<std::int64_t>(at) + e.offset + e.delay);
            EXPECT_GT(e.length, 0);
        }
        for (const juce::MidiMessageMetadata m : midi) {
            const auto when = static_cast<std::int64_t>(at) + m.samplePosition;
            if (m.getMessage().isNoteOn())
                ons.push_back(when);
            else if (m.getMessage().isNoteOff())
                offs.push_back(when);
        }
    }
    const std::int64_t length = engine.timing[0].length;
    ASSERT_GT(length, 0);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons, eventAt) << "each note-on at its event's offset plus its output delay";
    for (const std::int64_t on : ons)
        EXPECT_GT(on, 12000 - 1) << "no note before its click";
    ASSERT_EQ(offs.size(), ons.size());
    for (std::size_t i = 0; i < ons.size(); ++i)
        EXPECT_EQ(offs[i] - ons[i], length) << "note " << i;
}

// The trigger-range card's tom tap over the real block render in Drum mode: four
// decaying tones in the tom lane give one event each at the tone's measured pitch, and
// with the tap inactive nothing is written while its clock still runs.
TEST_F(StageEvents, TomHitsReachTheTapAtTheirPitch)
{
    using namespace kv6::clickkit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = writeKit(kv6::test::makeTempDir("tomtap"));
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(kRate, kBlock);
    loadIntoLane(*p, 3, kit);
    RenderEngine& engine = kv6::test::ProcessorAccess::engine(*p).renderEngine;
    ClassVizTap& tap = engine.engineRecord->vizTaps[1];

    const std::vector<double> tones{90.0, 130.0, 180.0, 250.0};
    std::vector<float> in(static_cast<std::size_t>(kRate) * 3, 0.0f);
    for (std::size_t k = 0; k < tones.size(); ++k) {
        const std::size_t at = 12000 + k * 30000;
        for (std::size_t i = 0; i < 14000 && at + i < in.size(); ++i) {
            const double t = static_cast<double>(i);
            in[at + i] += static_cast<float>(0.8 * std::exp(-t / 4000.0) * std::sin(2.0 * 3.14159265358979 * tones[k] * t / kRate));
        }
    }
    const auto play = [&] {
        std::vector<ClassVizTap::Event> seen;
        playLane(*p, in, 3, [&](std::size_t, juce::AudioBuffer<float>&) {
            for (std::int64_t r = tap.eventRead.load(); r < tap.eventWrite.load(); ++r)
                seen.push_back(tap.events[static_cast<std::size_t>(r % ClassVizTap::kEventSize)]);
            tap.eventRead = tap.eventWrite.load();
            tap.audioRead = tap.audioWrite.load();
        });
        return seen;
    };
    const std::vector<ClassVizTap::Event> idle = play();
    EXPECT_TRUE(idle.empty());
    EXPECT_EQ(tap.audioWrite.load(), 0);
    const std::int64_t clock = tap.sampleCount.load();
    EXPECT_GT(clock, static_cast<std::int64_t>(in.size()) / 8) << "the clock runs while the tap is inactive";

    tap.active = true;
    const std::vector<ClassVizTap::Event> events = play();
    EXPECT_GT(tap.audioWrite.load(), 0);
    ASSERT_EQ(events.size(), tones.size());
    std::int64_t last = clock - 1;
    for (std::size_t k = 0; k < tones.size(); ++k) {
        SCOPED_TRACE(tones[k]);
        EXPECT_NEAR(events[k].value, tones[k], 0.03 * tones[k]);
        EXPECT_GT(events[k].strength, 0.0f);
        EXPECT_LE(events[k].strength, 1.0f);
        EXPECT_GT(events[k].position, last);
        last = events[k].position;
    }
}

}  // namespace
}  // namespace kv6::render
