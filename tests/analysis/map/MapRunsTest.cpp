// Whole-track map runs: the stage cache, committing a stage result, the three
// ways a run goes (inline, executor and poster, the source's stage runner),
// the summaries, the throughput table, failures at job boundaries and refused
// runs; and the read callables of ARA analysis passes.
#include "MapRunFixture.h"
#include "analysis/map/passes/AraReads.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/PreChainSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace kv6::map {
namespace {

using test::CallQueue;
using test::FakeHost;
using test::Recording;

// The cache tests steer the cache by size alone, so the result carries nothing but profile
// samples. 20 MiB becomes 5,242,880 floats, and a size that is no multiple of four is rounded
// down.
std::shared_ptr<const finish::Fst6> resultOfBytes(std::uint64_t bytes)
{
    auto r = std::make_shared<finish::Fst6>();
    r->profiles.resize(static_cast<std::size_t>(bytes) / sizeof(float));
    r->complete = 1;
    return r;
}

TEST(MapStageCache, KeysGenerationsAndEviction)
{
    // Touching segments join, their keys combine; only those overlapping the pending spans count.
    Recording rec(test::makeDrumTrack(44100.0, 0.1, {}));
    // The list is deliberately out of order: [100,200) comes before [0,100), and the two must
    // still be found to touch.
    rec.segments = {{100, 200, 0x22}, {0, 100, 0x11}, {300, 400, 0x33}, {500, 600, 0x44}};
    MapJob job;
    job.source = rec.source();
    // [0,100) does not overlap [150,350) by itself. It counts because joining comes before the
    // overlap test, and the joined [0,200) does overlap. [500,600) falls away.
    job.pendingSpans = {{150, 350}};
    const auto segments = MapSession::listRunSegments(job);
    ASSERT_EQ(segments.size(), 2u);
    // The joined key is the earlier segment's key times a constant, xor the later one's, so it
    // depends on the order of the parts and not only on their set.
    EXPECT_EQ(segments[0], (SourceSegment{0, 200, 0x11ull * 1099511628211ull ^ 0x22ull}));
    EXPECT_EQ(segments[1], (SourceSegment{300, 400, 0x33}));
    // A cancelled job lists nothing, even though its spans and segments are unchanged.
    job.cancel->store(true);
    EXPECT_TRUE(MapSession::listRunSegments(job).empty());

    StageCache cache;
    const std::uint64_t a = cache.registerOwner();
    const std::uint64_t b = cache.registerOwner();
    EXPECT_EQ(b, a + 1);
    const SourceSegment seg{0, 100, 9};
    constexpr std::uint64_t MiB = 1 << 20;
    EXPECT_TRUE(cache.insert(a, 0, 0, 5, 77, seg, resultOfBytes(20 * MiB)));
    EXPECT_TRUE(cache.insert(a, 0, 1, 5, 77, seg, resultOfBytes(20 * MiB)));
    // A lookup counts as a use. Without this line lane 0 would be the oldest entry and the next
    // insert would evict it instead of lane 1.
    EXPECT_NE(cache.find(a, 0, 5, 77, seg), nullptr);  // lane 0 is now the more recently used
    // 20 + 20 + 40 MiB is more than the cache holds. Dropping one 20 MiB entry leaves 60 MiB,
    // which fits, so eviction stops after the first.
    EXPECT_TRUE(cache.insert(b, 0, 0, 5, 77, seg, resultOfBytes(40 * MiB)));
    EXPECT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.find(a, 1, 5, 77, seg), nullptr);  // the older one went
    EXPECT_NE(cache.find(a, 0, 5, 77, seg), nullptr);
    EXPECT_EQ(cache.totalBytes, 60 * MiB);

    // Never cached: a settings hash of 0, more than the whole cache, a stale generation.
    EXPECT_FALSE(cache.insert(a, 0, 2, 0, 77, seg, resultOfBytes(16)));
    EXPECT_FALSE(cache.insert(a, 0, 2, 5, 77, seg, resultOfBytes(65 * MiB)));
    // This moves the owner to a new generation and drops its entries: 60 MiB less a's remaining 20
    // leaves b's 40. Results begun under generation 0 can no longer be inserted for a.
    MapSession::registerJobId(cache, a);
    EXPECT_EQ(cache.find(a, 0, 5, 77, seg), nullptr);
    EXPECT_EQ(cache.totalBytes, 40 * MiB);
    EXPECT_FALSE(cache.insert(a, 0, 3, 5, 77, seg, resultOfBytes(16)));  // started before the change
    // The same insert passes once it names the current generation, so it was the generation, not
    // the lane or the segment, that refused it above.
    EXPECT_TRUE(cache.insert(a, cache.generationOf(a), 3, 5, 77, seg, resultOfBytes(16)));
    EXPECT_FALSE(cache.insert(999, 0, 3, 5, 77, seg, resultOfBytes(16)));  // an owner it never gave out
}

// A session that goes leaves the cache: its key and its results go, the others' keep
// their order and bytes, and a result of the gone session arriving late is not taken.
// A session destroyed with results cached does the same.
TEST(MapStageCache, ALeavingSessionTakesOnlyItsOwnEntries)
{
    StageCache cache;
    const std::uint64_t a = cache.registerOwner();
    const std::uint64_t b = cache.registerOwner();
    cache.generationOf(a);
    cache.generationOf(b);
    const SourceSegment seg{0, 100, 9};
    ASSERT_TRUE(cache.insert(b, 0, 0, 5, 77, seg, resultOfBytes(1024)));
    // The leaving owner's entry sits between two of b's, so removing it has to close a gap without
    // reordering the rest.
    ASSERT_TRUE(cache.insert(a, 0, 0, 5, 77, seg, resultOfBytes(2048)));
    ASSERT_TRUE(cache.insert(b, 0, 1, 5, 77, seg, resultOfBytes(4096)));
    cache.unregisterOwner(a);
    ASSERT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.entries[0].lane, 0);
    EXPECT_EQ(cache.entries[1].lane, 1);
    EXPECT_EQ(cache.entries[0].key, b);
    // 1024 + 4096 bytes remain, and the leaving owner's 2048 have been subtracted.
    EXPECT_EQ(cache.totalBytes, 5120u);
    EXPECT_EQ(cache.generations.count(a), 0u);
    EXPECT_EQ(cache.generations.count(b), 1u);
    // Generation 0 was valid for this owner before, so the refusal comes from the owner being
    // unknown, not from a stale generation.
    EXPECT_FALSE(cache.insert(a, 0, 2, 5, 77, seg, resultOfBytes(16)));

    // The test holds the cache by its own shared pointer, so it can still look inside after the
    // session is destroyed.
    const std::shared_ptr<StageCache> shared = std::make_shared<StageCache>();
    std::uint64_t owner = 0;
    {
        MapSession session;
        // The id is assigned to the outer variable within the call because the checks after the
        // block need it when the session no longer exists.
        session.attachStageCache(shared, owner = shared->registerOwner());
        ASSERT_TRUE(shared->insert(owner, 0, 0, 5, 77, seg, resultOfBytes(1024)));
    }
    EXPECT_TRUE(shared->entries.empty());
    EXPECT_EQ(shared->totalBytes, 0u);
    EXPECT_EQ(shared->generations.count(owner), 0u);
}

TEST(MapStageCache, SettingsHashCoversEveryFieldAndFiltersMakeItZero)
{
    // The defaults are the reference. Each change below must set a value other than the default,
    // or its hash would equal this one and the test would fail.
    const LaneScanSettings base;
    const std::uint64_t h = settingsHash(base);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(settingsHash(base), h);
    using Change = void (*)(LaneScanSettings&);
    // One entry for each field that takes part in the hash. A new field that affects the scan
    // needs its own line here, otherwise a stale result could be served for changed settings
    // unnoticed.
    const Change changes[] = {
        [](LaneScanSettings& s) { s.detector.rate = 48000.0f; },
        [](LaneScanSettings& s) { s.detector.minLevel = 0.2f; },
        [](LaneScanSettings& s) { s.detector.holdMs = 30.0f; },
        [](LaneScanSettings& s) { s.detector.sensitivity = -0.5f; },
        [](LaneScanSettings& s) { s.detector.adaptive = 1; },
        [](LaneScanSettings& s) { s.detector.quietBeforeCheck = 1; },
        [](LaneScanSettings& s) { s.detector.quietBeforeStrict = 1; },
        [](LaneScanSettings& s) { s.keepLateCandidates = 1; },
        [](LaneScanSettings& s) { s.measureThreshold = 0.3f; },
    };
    // Every hash is compared with the base and with all earlier changes, so two fields that mix
    // into the hash the same way are caught too.
    std::vector<std::uint64_t> seen = {h};
    for (const Change& c : changes) {
        LaneScanSettings s;
        c(s);
        const std::uint64_t v = settingsHash(s);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), v), 0);
        seen.push_back(v);
    }
    for (int section = 0; section < 3; ++section) {
        LaneScanSettings s;
        (section == 0 ? s.filter.gate.on : section == 1 ? s.filter.preEq.on : s.filter.preShaper.on) = 1;
        // Zero doubles as the mark for settings that must not be cached: StageCache::insert
        // refuses a result with that hash.
        EXPECT_EQ(settingsHash(s), 0u);
    }
    LaneScanSettings post;
    post.filter.postEq.on = 1;  // output sections do not change what the scan hears
    EXPECT_EQ(settingsHash(post), h);
}

// Fields not set here keep their defaults. A nonzero class1 marks an old hit, so a test can tell a
// surviving hit from a new one at the same frame.
MapHit hitAt(std::int64_t frame, std::int32_t class1 = 0)
{
    MapHit h;
    h.frame = frame;
    h.class1 = class1;
    h.onsetIndex = 1500;
    return h;
}

// The samples are value times 0 to 6, repeating, so equal values give identical profiles and
// different values differ from the second sample on. profileOf(600) starts 0, 600, 1200.
std::vector<float> profileOf(float value)
{
    std::vector<float> p(kProfileLength);
    for (int k = 0; k < kProfileLength; ++k)
        p[static_cast<std::size_t>(k)] = value * static_cast<float>(k % 7);
    return p;
}

// A lane with pending [0,1000)+[2000,3000), a job asking for [0,2500), span set 0
// settled over [500,2800), old hits at 700 and 1500, and a result over [0,3000)
// unsettled before 100.
struct CommitSetup {
    // The ranges are chosen so that each limit on a commit excludes at least one hit that the
    // other limits would let through.
    CommitSetup()
    {
        resetSpanSet(session.spanSets[0], 10000);
        tagLaneSpans(session.spanSets[0], 0, 500, 2800, 1);
        session.pendingSpans[0] = {{0, 1000}, {2000, 3000}};
        job = std::make_shared<MapJob>();
        job->pendingSpans = {{0, 2500}};
        // A commit is accepted only for the lane's current job, so the job has to be installed
        // here as well as passed in.
        session.currentJob[0] = job;
        // 700 lies in the replaced range and has no counterpart in the result, so it must vanish.
        // 1500 lies between the pending spans and must stay with its class 4.
        session.mapStates[0].lanes[0].hits = {hitAt(700, 3), hitAt(1500, 4)};
        result.segment = {0, 3000, 1};
        result.unsettledUntil = 100;
        result.complete = 1;
        // Only 600 and 2100 get through: 50 is before the unsettled mark, 300 is not in the
        // settled spans, 1500 is not pending, and 2600 is past the job's end at 2500.
        for (std::int64_t f : {50, 300, 600, 1500, 2100, 2600}) {
            MapHit h = hitAt(f);
            // A negative measure means none was taken, and a commit may then fill it from a
            // matching old hit.
            h.measure = -1.0f;
            result.hits.push_back(h);
            const std::vector<float> p = profileOf(static_cast<float>(f));
            // Profiles lie back to back in hit order, so hit i starts at i * kProfileLength. A
            // commit relies on this layout and on there being one profile per hit.
            result.profiles.insert(result.profiles.end(), p.begin(), p.end());
        }
    }
    std::vector<std::int64_t> frames() const
    {
        std::vector<std::int64_t> out;
        for (const MapHit& h : session.mapStates[0].lanes[0].hits)
            out.push_back(h.frame);
        return out;
    }
    MapSession session;
    std::shared_ptr<MapJob> job;
    finish::Fst6 result;
};

// The setup is a plain struct apart from the gtest fixture, so that a test with many cases can
// build a fresh one for each.
class Commit : public ::testing::Test, public CommitSetup {};

TEST_F(Commit, OnlyPendingRequestedSettledPartsAreReplaced)
{
    session.commitStageResult(job, result, false);
    // E = pending [100,1000)+[2000,3000) & job [100,2500) & settled [500,2800) = [500,1000)+[2000,2500).
    EXPECT_EQ(frames(), (std::vector<std::int64_t>{600, 1500, 2100}));
    // What leaves the pending spans is the result's whole range from its unsettled mark on,
    // [100,3000), not just E. Only [0,100) is still to be analysed.
    EXPECT_EQ(session.pendingSpans[0], (SpanList{{0, 100}}));
    EXPECT_EQ(session.mapStates[0].revision, 1);
    const MapHit& fresh = session.mapStates[0].lanes[0].hits[0];
    // New hits carry the revision the map reached with this commit.
    EXPECT_EQ(fresh.revision, 1);
    EXPECT_TRUE(session.profileStore.isValid(fresh.profileId, 0, 600));
    EXPECT_EQ(session.mapStates[0].lanes[0].hits[1].class1, 4);  // outside E: untouched
    EXPECT_EQ(session.laneStats[0].commits, 1u);
    // Hits are counted after the filtering, so 600 and 2100 count and the other four of the
    // result's six do not.
    EXPECT_EQ(session.laneStats[0].hitsCommitted, 2u);
    EXPECT_EQ(session.laneStats[0].computed, 1u);
}

TEST(MapCommit, StaleBlockedIncompleteAndUnsettledResultsChangeNoHits)
{
    // Declared before the cases because one of them stores its address in a session, so it must
    // outlive every CommitSetup.
    FakeHost blockedHost;
    blockedHost.blocked = 1;
    struct Case {
        const char* name;
        std::function<void(CommitSetup&)> arrange;
        // A pointer to member names the one counter that the case must raise, so a result dropped
        // for the wrong reason fails too.
        std::uint64_t LaneRunStats::*counter;
    } cases[] = {
        {"a replaced job", [](CommitSetup& t) { t.session.currentJob[0] = std::make_shared<MapJob>(); }, &LaneRunStats::dropped},
        {"results blocked", [&blockedHost](CommitSetup& t) { t.session.runHost = &blockedHost; }, &LaneRunStats::dropped},
        {"a disabled session", [](CommitSetup& t) { t.session.enabled = 0; }, &LaneRunStats::dropped},
        {"incomplete", [](CommitSetup& t) { t.result.complete = 0; }, &LaneRunStats::incomplete},
        {"profiles missing", [](CommitSetup& t) { t.result.profiles.resize(100); }, &LaneRunStats::incomplete},
        // from = to: nothing to commit and nothing leaves the pending spans.
        {"unsettled beyond the end", [](CommitSetup& t) { t.result.unsettledUntil = 5000; }, &LaneRunStats::computed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh setup starts with all counters at zero, so each can be compared with exactly 1.
        CommitSetup t;
        c.arrange(t);
        t.session.commitStageResult(t.job, t.result, false);
        EXPECT_EQ(t.session.laneStats[0].*c.counter, 1u);
        EXPECT_EQ(t.frames(), (std::vector<std::int64_t>{700, 1500}));
        EXPECT_EQ(t.session.pendingSpans[0], (SpanList{{0, 1000}, {2000, 3000}}));
        EXPECT_EQ(t.session.mapStates[0].revision, 0);
    }
}

TEST_F(Commit, EqualProfilesCarryTheClassificationOver)
{
    // The old hits at 600 and 2100 have stored profiles: 600's equals the new one.
    auto& hits = session.mapStates[0].lanes[0].hits;
    // Both frames lie inside the replaced range, so each old hit meets a new one at its own frame
    // and only the profile decides what is carried over.
    hits = {hitAt(600, 11), hitAt(2100, 12)};
    hits[0].profileId = session.profileStore.add(0, 600, profileOf(600.0f).data());
    hits[0].measure = 0.25f;
    std::vector<float> changed = profileOf(2100.0f);
    // The old and the new profile at 2100 get a NaN in the same place and are alike otherwise. A
    // bytewise comparison would call them equal, a comparison of floats does not.
    changed[5] = std::numeric_limits<float>::quiet_NaN();
    hits[1].profileId = session.profileStore.add(0, 2100, changed.data());
    result.profiles[4 * kProfileLength + 5] = std::numeric_limits<float>::quiet_NaN();  // NaN never equal
    // Taken before the commit, because hits refers to the session's live list, which the commit
    // rewrites.
    const std::int32_t keptId = hits[0].profileId;
    const std::uint64_t added = session.profileStore.added;

    session.commitStageResult(job, result, false);
    EXPECT_EQ(hits[0].frame, 600);
    EXPECT_EQ(hits[0].class1, 11);
    EXPECT_EQ(hits[0].profileId, keptId);
    EXPECT_EQ(hits[0].measure, 0.25f);  // a negative measure takes the old one
    EXPECT_EQ(hits[1].frame, 2100);
    // A hit whose profile changed has to be classified afresh, so the old class 12 is gone.
    EXPECT_EQ(hits[1].class1, 0);
    EXPECT_NE(hits[1].profileId, 0);
    // Only the profile at 2100 is stored. The hit at 600 goes on using its old entry, which is why
    // its id stayed the same.
    EXPECT_EQ(session.profileStore.added, added + 1);
}

// A session whose runs can go inline, on an executor thread or through a stage runner.
class Runs : public ::testing::Test {
public:
    // rec is built from track, so track has to stay declared before it.
    Runs() : track(test::makeDrumTrack(44100.0, 6.0, test::spacedKicks(11))), rec(track) {}

    void SetUp() override
    {
        source = rec.source();
        test::prepareSession(session, source, rec.length());
        session.analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
        // The clock is read from an atomic because a session with a worker thread may ask for the
        // time while the test changes it.
        session.clock = [this] { return now.load(); };
    }
    void useExecutorThread()
    {
        // Each job gets a real thread. The threads must be joined before the fixture goes, since
        // destroying a joinable std::thread ends the program; pumpUntilIdle does that.
        session.finishHook = [this](std::function<void()> job) { workers.emplace_back(std::move(job)); };
        // Calls posted by a worker only wait here. They run when the test pumps, so the session's
        // map is changed on the test's own thread.
        session.messageHook = [this](std::function<void()> call) { messages.push(std::move(call)); };
    }
    // Pumps the message queue until the lane is idle (or 60 s pass).
    void pumpUntilIdle()
    {
        // The deadline turns a run that never ends into a failed check instead of a loop without
        // end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (session.currentJob[0] != nullptr && std::chrono::steady_clock::now() < until) {
            if (messages.pump() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The lane can be idle while a worker is still returning from its last post, so the
        // threads are joined before the final pump empties the queue.
        for (std::thread& t : workers)
            t.join();
        workers.clear();
        messages.pump();
    }
    void run() { session.runLaneMap(host, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f); }
    // A stage-runner source over the recording whose span requests land in `requests`.
    std::shared_ptr<finish::Fsa6> stageRunner(std::vector<finish::SpanJob>& requests)
    {
        auto runner = std::make_shared<finish::Fsa6>(*source);
        // A copy, so that the changes below leave the fixture's own source usable for inline runs.
        runner->sourceKind = 2;
        runner->laneSnapshot.detector = host.view.config;
        runner->laneSnapshot.detector.rate = 44100.0f;
        runner->laneSnapshot.blockSize = 1024;
        // The runner answers with the recording's segments and keys, which is what lets a later
        // run find its result in the cache.
        runner->listSpans = [this](std::vector<finish::KeyedSpan>& out, const MapJob&, std::uint8_t) {
            out = rec.segments;
            return true;
        };
        // Returning true accepts the span, but no work is done: the run stays open until a test
        // calls the request's sink. The vector is captured by reference and must outlive the
        // runner's use.
        runner->analyseSpan = [&requests](finish::SpanJob&& job) {
            requests.push_back(std::move(job));
            return true;
        };
        return runner;
    }

    test::DrumTrack track;
    Recording rec;
    std::shared_ptr<finish::Fsa6> source;
    MapSession session;
    FakeHost host;
    CallQueue messages;
    std::vector<std::thread> workers;
    std::vector<std::string> lines;
    // The starting value is arbitrary; only differences between two readings matter.
    std::atomic<double> now{10.0};
};

TEST_F(Runs, InlineExecutorAndStageRunnerGiveTheSameMap)
{
    run();
    const std::vector<MapHit> inlineMap = session.mapStates[0].lanes[0].hits;
    ASSERT_EQ(inlineMap.size(), track.onsets.size());
    // A hit's frame lies kProfileLength - 1 - onsetIndex frames after its onset. Undoing that must
    // land within 32 frames, about 0.7 ms at 44.1 kHz, of where the kick was put.
    for (std::size_t i = 0; i < inlineMap.size(); ++i)
        EXPECT_LE(std::llabs(inlineMap[i].frame - (kProfileLength - 1 - inlineMap[i].onsetIndex) - track.onsets[i]), 32);
    EXPECT_EQ(session.currentJob[0], nullptr);
    EXPECT_EQ(session.laneStats[0].computed, 1u);

    Runs* self = this;
    {
        SCOPED_TRACE("executor");
        MapSession other;
        test::prepareSession(other, source, rec.length());
        other.finishHook = [self](std::function<void()> job) { self->workers.emplace_back(std::move(job)); };
        other.messageHook = [self](std::function<void()> call) { self->messages.push(std::move(call)); };
        other.runLaneMap(host, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
        // This cannot race with the worker: its results and the end of the run wait in the message
        // queue, which has not been pumped yet.
        EXPECT_NE(other.currentJob[0], nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // pumpUntilIdle watches the fixture's session, so this second session needs a loop of its
        // own.
        while (other.currentJob[0] != nullptr && std::chrono::steady_clock::now() < until)
            if (messages.pump() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (std::thread& t : workers)
            t.join();
        workers.clear();
        EXPECT_EQ(other.mapStates[0].lanes[0].hits, inlineMap);
    }
    {
        SCOPED_TRACE("stage runner");
        std::vector<finish::SpanJob> requests;
        const auto runner = stageRunner(requests);
        MapSession other;
        test::prepareSession(other, runner, rec.length());
        other.runLaneMap(host, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(other.currentJob[0]->outstanding, 1);
        // The runner analyses the span its own way and answers on the message thread.
        MapJob work;
        // The request's settings, cancel flag and progress are handed on, but the plain source
        // does the reading. Using the runner here would only queue another request.
        work.lane = requests[0].lane;
        work.minLevel = requests[0].settings.detector.minLevel;
        work.source = source;
        work.settings = requests[0].settings;
        work.cancel = requests[0].cancel;
        work.progress = requests[0].progress;
        // The sink is called on this thread, so the commit and the end of the run have happened
        // when it returns. The segment passes on the key from the request.
        requests[0].sink(finish::runFinishStage(work, {requests[0].start, requests[0].end, requests[0].key}));
        EXPECT_EQ(other.currentJob[0], nullptr);
        EXPECT_EQ(other.mapStates[0].lanes[0].hits, inlineMap);
        EXPECT_EQ(other.laneStats[0].computed, 1u);
        // The completed stage went into the cache: a second run commits it at once.
        other.runLaneMap(host, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
        // The count stays at 1 because the cached stage is committed without asking the runner
        // again.
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(other.laneStats[0].fromCache, 1u);
        ASSERT_EQ(other.mapStates[0].lanes[0].hits.size(), inlineMap.size());
        EXPECT_EQ(other.mapStates[0].lanes[0].hits[3].profileId, inlineMap[3].profileId);
    }
}

TEST_F(Runs, AnUnchangedLaneIsServedFromTheCacheAndKeepsItsClassification)
{
    run();
    auto& hits = session.mapStates[0].lanes[0].hits;
    // The class is set by hand, as the run itself leaves it alone. It can only survive the second
    // run by being carried over from a hit with an equal profile.
    for (MapHit& h : hits)
        h.class1 = 5;
    const std::vector<MapHit> before = hits;
    const std::uint64_t added = session.profileStore.added;
    run();
    EXPECT_EQ(session.laneStats[0].fromCache, 1u);
    EXPECT_EQ(session.profileStore.added, added);
    ASSERT_EQ(hits.size(), before.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].class1, 5);
        EXPECT_EQ(hits[i].profileId, before[i].profileId);
    }

    // With an input filter on the settings hash is 0: nothing enters the cache.
    MapSession filtered;
    // The filter is switched on in a copy, since the other sessions share the original.
    auto withFilter = std::make_shared<finish::Fsa6>(*source);
    withFilter->filterSettings.gate.on = 1;
    test::prepareSession(filtered, withFilter, rec.length());
    filtered.runLaneMap(host, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
    EXPECT_EQ(filtered.laneStats[0].computed, 1u);
    EXPECT_TRUE(filtered.stageCache()->entries.empty());
}

TEST_F(Runs, AReplacedJobCountsItsLateResultsAsDropped)
{
    // A queue in place of threads fixes the order of events: the first job's work is finished, yet
    // its results are still waiting, at the moment it is replaced.
    CallQueue executor;
    session.finishHook = [&executor](std::function<void()> job) { executor.push(std::move(job)); };
    session.messageHook = [this](std::function<void()> call) { messages.push(std::move(call)); };
    run();
    // Holding the job keeps it alive after the session lets go of it, so its cancel flag can still
    // be checked.
    const auto first = session.currentJob[0];
    executor.pump();  // the first job's work is done; its results wait on the message queue
    run();
    EXPECT_TRUE(first->cancelled());
    EXPECT_NE(session.currentJob[0], first);
    messages.pump();
    EXPECT_EQ(session.laneStats[0].dropped, 1u);
    // The first job had found the hits, but none of them may show, because the lane belongs to the
    // second job by then.
    EXPECT_TRUE(session.mapStates[0].lanes[0].hits.empty());
    EXPECT_NE(session.currentJob[0], nullptr);  // the first job's finish left the new one alone
    executor.pump();
    messages.pump();
    EXPECT_EQ(session.currentJob[0], nullptr);
    EXPECT_EQ(session.mapStates[0].lanes[0].hits.size(), track.onsets.size());
    EXPECT_EQ(session.laneStats[0].runsStarted, 2u);
}

TEST_F(Runs, HeldBlockedAndRefusedRunsOnlyRecordTheirSpan)
{
    session.holdRuns = 1;
    session.runLaneMap(host, 0, 100, 200, false, 0.19f, 23.0f, 0.5f);
    // The span is kept although no job starts, so a later run knows what is still to be analysed.
    EXPECT_EQ(session.pendingSpans[0], (SpanList{{100, 200}}));
    EXPECT_EQ(session.currentJob[0], nullptr);
    EXPECT_EQ(session.laneStats[0].runsStarted, 0u);
    session.holdRuns = 0;

    host.spanOnly = 1;
    session.runLaneMap(host, 0, 200, 300, false, 0.19f, 23.0f, 0.5f);
    // [200,300) touches the held [100,200) and the two become one span.
    EXPECT_EQ(session.pendingSpans[0], (SpanList{{100, 300}}));
    host.spanOnly = 0;

    // Results blocked: the run cancels the lane's job instead of starting one.
    auto running = std::make_shared<MapJob>();
    // The job is placed directly, with no worker behind it, which leaves the blocked run as the
    // only thing that could cancel it.
    session.currentJob[0] = running;
    host.blocked = 1;
    session.runLaneMap(host, 0, 300, 400, false, 0.19f, 23.0f, 0.5f);
    EXPECT_TRUE(running->cancelled());
    EXPECT_EQ(session.currentJob[0], nullptr);
    host.blocked = 0;

    // A rate of 0 or a setting that is not a number: refused with a reason, nothing committed.
    session.sampleRate = 0;
    session.runLaneMap(host, 0, 400, 500, false, 0.19f, 23.0f, 0.5f);
    // The rate is restored so that the second refusal can come only from the value that is not a
    // number.
    session.sampleRate = 44100;
    session.runLaneMap(host, 0, 500, 600, false, std::numeric_limits<float>::quiet_NaN(), 23.0f, 0.5f);
    EXPECT_EQ(session.laneStats[0].refused, 2u);
    EXPECT_FALSE(session.lastRefusal.empty());
    EXPECT_EQ(session.currentJob[0], nullptr);
    EXPECT_TRUE(session.mapStates[0].lanes[0].hits.empty());
    // All of the runs so far left their spans behind, the two refused ones included: 100 to 600 in
    // five steps of 100.
    EXPECT_EQ(session.pendingSpans[0], (SpanList{{100, 600}}));

    // A busy lane engine or an inactive lane does nothing at all.
    host.view.busy = 1;
    session.runLaneMap(host, 0, 1000, 1100, false, 0.19f, 23.0f, 0.5f);
    host.view.busy = 0;
    session.laneActive[0] = 0;
    session.runLaneMap(host, 0, 1000, 1100, false, 0.19f, 23.0f, 0.5f);
    EXPECT_EQ(session.pendingSpans[0], (SpanList{{100, 600}}));
}

// A stage runner whose lane settings carry a kit class would run its pass in
// classifier mode, which yields frames and no hits: committing that emptied the
// lane. Such a run is refused and the lane keeps its hits; without the class the
// same runner gets the span.
TEST_F(Runs, AStageRunnerInClassifierModeKeepsTheLanesHits)
{
    run();
    const std::vector<MapHit> committed = session.mapStates[0].lanes[0].hits;
    ASSERT_FALSE(committed.empty());
    // 0 is a real class and must be refused like 4; only a negative index means that there is no
    // class.
    for (const std::int32_t classIndex : {0, 4, -1}) {
        SCOPED_TRACE("class " + std::to_string(classIndex));
        std::vector<finish::SpanJob> requests;
        const auto runner = stageRunner(requests);
        runner->laneSnapshot.classIndex = classIndex;
        MapSession other;
        test::prepareSession(other, runner, rec.length());
        // The lane starts with hits from a real run, so an empty commit would show.
        other.mapStates[0].lanes[0].hits = committed;
        other.runLaneMap(host, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
        if (classIndex >= 0) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(other.laneStats[0].refused, 1u);
            EXPECT_EQ(other.laneStats[0].runsStarted, 0u);
            EXPECT_FALSE(other.lastRefusal.empty());
            EXPECT_EQ(other.currentJob[0], nullptr);
            // The refused run leaves the whole track pending, so it can be analysed once the class
            // is gone.
            EXPECT_EQ(other.pendingSpans[0], (SpanList{{0, rec.length()}}));
        } else {
            // The request is never answered, so the hits stay here as well: the run was accepted
            // but has not committed anything.
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(other.laneStats[0].refused, 0u);
        }
        EXPECT_EQ(other.mapStates[0].lanes[0].hits, committed);
    }
}

TEST_F(Runs, SummaryLinesOfAWorkerRun)
{
    useExecutorThread();
    run();
    // The clock moves from 10.0 to 11.5 while the run is open, and these 1.5 s appear as the 1500
    // in the second line. Setting it after the pump would be too late.
    now = 11.5;
    pumpUntilIdle();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "D 0x0323 0 1 11 0 0 0");
    EXPECT_EQ(lines[1], "D 0x0326 0 0 0 0 " + std::to_string(rec.length()) + " 1500 -1");
    // Nothing new: the lane summary stays silent.
    session.logLaneSummary(0);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(Runs, AFailureInsideAJobStillEndsTheRun)
{
    // The exception comes out of the middle of the analysis, at the recording's reads, and not
    // from starting the job.
    rec.onRead = [] { throw std::bad_alloc(); };
    {
        SCOPED_TRACE("inline");
        run();
        EXPECT_EQ(session.currentJob[0], nullptr);
        EXPECT_TRUE(session.mapStates[0].lanes[0].hits.empty());
    }
    {
        SCOPED_TRACE("executor");
        useExecutorThread();
        run();
        // currentJob is cleared when the run ends, so the job is held here to read its failure
        // afterwards.
        const auto job = session.currentJob[0];
        ASSERT_NE(job, nullptr);
        pumpUntilIdle();
        EXPECT_EQ(session.currentJob[0], nullptr);
        EXPECT_EQ(job->failure.load(), JobFailure::OutOfMemory);
        // Only a lower bound is checked, as one job may meet the failure more than once.
        EXPECT_GE(job->failures.load(), 1u);
    }
    // An executor that will not take the job ends the run at once.
    session.finishHook = [](std::function<void()>) { throw std::bad_alloc(); };
    run();
    EXPECT_EQ(session.currentJob[0], nullptr);
}

TEST(MapThroughput, RecordedOnlyAfterAtLeastFiftyMilliseconds)
{
    // The table outlives a single session, so entries from earlier runs in this program could
    // otherwise satisfy the lookups.
    clearThroughput();
    finish::Fwk6 progress;
    progress.done[1] = 44100;
    // One millisecond under the limit: plenty of frames were done, yet the rate is not recorded.
    progress.busy[1] = 0.049;
    recordThroughput(0, 44100, progress);
    EXPECT_FALSE(lookupThroughput(0, 1, 44100).has_value());
    // The limit itself counts as enough: 44100 frames in 0.05 s are stored as 882000 frames per
    // second.
    progress.busy[1] = 0.05;
    progress.done[0] = 1000;
    progress.busy[0] = 0.5;
    recordThroughput(0, 44100, progress);
    EXPECT_DOUBLE_EQ(*lookupThroughput(0, 1, 44100), 44100 / 0.05);
    // The two meters are judged and stored apart: 1000 frames in 0.5 s make 2000 per second.
    EXPECT_DOUBLE_EQ(*lookupThroughput(0, 0, 44100), 2000.0);
    EXPECT_FALSE(lookupThroughput(1, 1, 44100).has_value());
    EXPECT_FALSE(lookupThroughput(0, 1, 48000).has_value());
}

// A host reader over samples in memory.
class MemoryReader : public juce::AudioFormatReader {
public:
    MemoryReader(std::vector<float> left, std::vector<float> right)
        : juce::AudioFormatReader(nullptr, "memory"), left_(std::move(left)), right_(std::move(right))
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        lengthInSamples = static_cast<juce::int64>(left_.size());
        numChannels = 2;
        // JUCE passes the destination buffers as int pointers. This flag tells it that they really
        // hold floats, which the cast in readSamples depends on.
        usesFloatingPointData = true;
    }
    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        ++reads;
        for (int c = 0; c < numDest; ++c) {
            // JUCE allows null entries for channels the caller does not want, so these are skipped
            // and the others still filled.
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*>(dest[c]) + offset;
            const std::vector<float>& from = c == 0 ? left_ : right_;
            for (int i = 0; i < count; ++i) {
                const juce::int64 at = start + i;
                // Frames before the start or past the end read as silence, so a block that reaches
                // over the end is still filled completely.
                out[i] = at >= 0 && at < static_cast<juce::int64>(from.size()) ? from[static_cast<std::size_t>(at)] : 0.0f;
            }
        }
        return true;
    }
    // Counts calls, not frames, so a test can prove that a refused load never got as far as the
    // reader.
    int reads = 0;

private:
    std::vector<float> left_, right_;
};

TEST(MapAraReads, StopRules)
{
    std::atomic<std::uint8_t> cancel{0}, requested{0};
    std::uint8_t stop = 0;
    double clock = 0.0;
    ReadBudget budget;
    // The budget reads the time through this pointer, so assigning to clock moves its time for
    // each case.
    budget.now = &clock;
    budget.limit = 5.0;
    budget.enabled = 1;
    budget.active = 1;
    ReadStopState state{&cancel, &requested, &stop, &budget, 0};
    struct Case {
        const char* name;
        std::uint8_t checkJob, cancel, requested;
        double clock;
        bool stops;
    } cases[] = {
        {"without job checks a cancelled job does not stop", 0, 1, 0, 0.0, false},
        {"without job checks the budget does not stop", 0, 0, 0, 9.0, false},
        {"a stop request always stops", 0, 0, 1, 0.0, true},
        {"with job checks a cancelled job stops", 1, 1, 0, 0.0, true},
        {"with job checks the budget's limit stops", 1, 0, 0, 5.0, true},
        {"with job checks, within the budget", 1, 0, 0, 4.9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a stop from the one before cannot show up as this one's
        // result.
        stop = 0;
        state.checkJob = c.checkJob;
        cancel = c.cancel;
        requested = c.requested;
        clock = c.clock;
        // The limit is inclusive: a clock of 5.0 stops and 4.9 does not. The returned value and
        // the shared stop flag must agree, because the flag is what others holding it see.
        EXPECT_EQ(updateStop(state), c.stops);
        EXPECT_EQ(stop, c.stops ? 1 : 0);
    }
}

TEST(MapAraReads, BudgetRefusalAndMeterSplit)
{
    std::vector<float> samples(50000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 100) / 100.0f;
    MemoryReader reader(samples, samples);
    std::uint8_t stop = 0;
    double budgetClock = 0.0;
    std::vector<bool> notes;
    ReadBudget budget;
    budget.now = &budgetClock;
    budget.limit = 1.0;
    budget.enabled = 1;
    // With rearm the budget is armed afresh for a load, so it need not be active beforehand. The
    // notes record each change.
    budget.rearm = 1;
    budget.notify = [&notes](bool armed) { notes.push_back(armed); };
    ReadStopState state;
    state.stop = &stop;
    state.budget = &budget;
    state.checkJob = 1;

    double meterClock = 100.0;
    finish::Fwk6 progress;
    progress.clock = [&meterClock] { return meterClock; };
    AraReadPass pass;
    pass.state = &state;
    pass.progress = &progress;
    pass.reader = &reader;
    pass.readerOffset = 1000;
    pass.scale = 0.5;  // the analysis runs at half the reader's rate
    pass.scanTotal = 20000;

    // The three callables fill a block, decide beforehand whether it may be loaded, and settle the
    // accounts afterwards. They share the pass, so it must outlive the source.
    ChunkedReadSource source(40000, 2, 8192, 2, araFillCallable(pass), araBeforeCallable(pass), araAfterCallable(pass));
    std::vector<float> out(100);
    meterClock = 101.0;
    source.read(0, 10, 100, out.data());
    // Frame 10 plus the offset of 1000 is reader frame 1010. The scale of 0.5 applies to the
    // progress counts and not to the position.
    EXPECT_EQ(out[0], samples[1010]);
    EXPECT_EQ(notes, (std::vector<bool>{true, false}));  // armed for the load, released after it
    // Meter 0 got the loaded frames scaled, and the read time since its interval started.
    meterClock = 101.25;
    araScanProgress(pass, 0.5);
    // The read of 100 frames loaded a whole block of 8192, which at scale 0.5 counts as 4096. On
    // meter 1, half of the 20000 frames to scan makes 10000.
    EXPECT_EQ(progress.done[0].load(), 4096);
    EXPECT_EQ(progress.done[1].load(), 10000);
    // From 101.0, when the load ended, to 101.25. The second before the load belongs to neither
    // the read nor the scan.
    EXPECT_DOUBLE_EQ(progress.busy[1], 0.25);
    EXPECT_EQ(progress.firstTaken[1], 1);

    // The budget is used up: the next load is refused, the pass stops and the
    // source stays refused.
    budgetClock = 2.0;
    // Frame 9000 lies past the first block of 8192, so it needs a new load. A frame below 8192
    // would not have put the budget to the test.
    source.read(0, 9000, 10, out.data());
    EXPECT_EQ(stop, 1);
    EXPECT_TRUE(source.refused());
    // A refused read delivers silence and not what the buffer held before.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(reader.reads, 1);

    // A budget in force but not armed and without rearm refuses every load.
    std::uint8_t stop2 = 0;
    // Neither a clock nor a limit is set, so the refusal rests on the budget not being armed.
    ReadBudget cold;
    cold.enabled = 1;
    ReadStopState coldState;
    coldState.stop = &stop2;
    coldState.budget = &cold;
    AraReadPass coldPass;
    coldPass.state = &coldState;
    EXPECT_FALSE(araBeforeBlockLoad(coldPass, 0));
    EXPECT_EQ(stop2, 1);

    // A failed load marks the read failure even without a budget.
    AraReadPass plain;
    // This pass has no stop state and no reader. The failure must still be recorded, for both
    // entries of readFailed.
    EXPECT_FALSE(araAfterBlockLoad(plain, false, 0));
    EXPECT_EQ(plain.readFailed, (std::array<std::uint8_t, 2>{1, 1}));
    // With no reader to read from, filling reports failure and does not touch the null
    // destination.
    EXPECT_FALSE(araFillBlock(plain, nullptr, 2, 0, 10));
}

}  // namespace
}  // namespace kv6::map
