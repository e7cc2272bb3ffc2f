// The map finishing hooks over a fake processor: the finish source of each
// kind and its conditions, the span keys, the standalone and ARA span jobs and
// their results, the hits a result hands back, and the hi-hat measure over the
// recorded hi-hat lane.
#include "ArchiveFixture.h"
#include "audio/finish/MapFinishing.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace kv6::finishing {
namespace {

using map::finish::Fsa6;
using map::finish::Fst6;
using map::finish::KeyedSpan;
using map::finish::SpanJob;

// A processor as the finishing sees it: fields the test sets, queues for the
// message thread, the standalone pool and the ARA runner that the test pumps.
class FakeFinishHost final : public FinishHost {
public:
    // With both this and standalone false, the host is a live one, which is the state the live
    // tests start from.
    bool ara = false;
    bool standalone = false;
    bool isPrepared = true;
    // The tests treat it as a number rounded to the nearest mode: 0.4 still counts as 0, 1.49 as 1
    // and 1.5 as 2.
    float mode = 0.0f;
    // One field feeds both the lane's measure threshold and the hi-hat threshold, so a test that
    // changes it moves the two together.
    float threshold = 0.15f;
    std::int32_t rate = 48000;
    std::int32_t decimation = 1;
    std::array<std::uint8_t, map::kLaneCount> active{1, 1, 1, 1, 1, 1};
    test::ArchiveRig archive;
    std::deque<std::function<void()>> messages;
    std::deque<std::function<void()>> pool;

    StandaloneTrack track;
    // Stands in for the analysis itself. While it is empty every pass fails, so a test that
    // expects hits must set it first.
    std::function<bool(map::PcmSource&, int, AnalysisRunResult&, const std::function<void(double)>&)> pass;
    // Counts the calls to runAnalysisPass, failed ones included, so a test can prove that a
    // cancelled job never got that far.
    int passes = 0;

    bool runnerAndRecord = true;
    bool document = true;
    std::vector<AraSource> sources;
    std::vector<AraSpanEntry> entries;
    // Part of each ARA span's key. Changing it after spans were listed makes their keys out of
    // date; an empty optional is a distinct case with a key of its own.
    std::optional<std::uint64_t> counter = 3;
    std::set<std::int64_t> currentStarts;  // spans still in the document, by start
    bool cubase = false;
    bool refuseRead = false;
    std::atomic<const void*> readSource{nullptr};
    struct Queued {
        AraReadJob job;
        std::function<void(AraAnalysisResult)> completion;
        bool front = false;
    };
    // Nothing runs from here by itself. A test takes an entry and calls its completion by hand,
    // which lets it change the document between the start of a read and its result.
    std::vector<Queued> runner;
    int reruns = 0;

    std::shared_ptr<HatModelRecord> model;

    bool boundToAra() const override { return ara; }
    bool standaloneWrapper() const override { return standalone; }
    bool prepared() const override { return isPrepared; }
    float inputModeValue() const override { return mode; }
    void snapshotLaneSettings(int lane, map::LaneScanSettings& out) const override
    {
        // The lane is written into the settings so that a test can see which lane a source took
        // its snapshot for.
        out.classIndex = lane;
        out.measureThreshold = threshold;
        // Gives each lane a different level, so a mix-up of lanes shows: lane 3 gets 1 + 3 = 4.
        out.filter.level = 1.0f + static_cast<float>(lane);
    }
    std::int32_t sessionRate() const override { return rate; }
    std::int32_t decimationFactor() const override { return decimation; }
    std::array<std::uint8_t, map::kLaneCount> laneActiveFlags() const override { return active; }
    OriginalAuditionCache& auditionCache() override { return *archive.cache; }
    void postToMessageThread(std::function<void()> job) override { messages.push_back(std::move(job)); }

    StandaloneTrack standaloneTrack() const override { return track; }
    void addStandaloneJob(std::function<void()> job) override { pool.push_back(std::move(job)); }
    bool runAnalysisPass(map::PcmSource& source, int lane, const map::LaneScanSettings&, std::int64_t start,
                         std::int64_t frameLimit, const std::atomic<bool>*, AnalysisRunResult& out,
                         const std::function<void(double)>& progress) override
    {
        // Counted before the outcome is known, then the range is checked: each pass must start at
        // frame 0 with a limit of 0x4000000, or 67108864, frames.
        ++passes;
        EXPECT_EQ(start, 0);
        EXPECT_EQ(frameLimit, 0x4000000);
        return pass ? pass(source, lane, out, progress) : false;
    }

    bool araReady() const override { return runnerAndRecord; }
    bool araHasDocument() const override { return document; }
    std::vector<AraSource> araCollectSources() override { return sources; }
    std::vector<AraSpanEntry> araDocumentSpans(const std::vector<AraSource>&,
                                               const std::array<std::uint8_t, map::kLaneCount>& laneActive) override
    {
        std::vector<AraSpanEntry> out;
        // Only a flag of exactly 1 lets a lane's spans through. The order of the entries is kept,
        // and the tests index the listed spans by it.
        for (const AraSpanEntry& e : entries)
            if (laneActive[e.lane] == 1)
                out.push_back(e);
        return out;
    }
    AraSpanDescriptor araSpanDescriptor(const AraSpanEntry& e, const AraSource& s) const override
    {
        // changeStamp, sourceField and sourceValue keep their defaults here. Only the key test
        // sets them, to show that they count too.
        AraSpanDescriptor d;
        d.identifier = s.identifier;
        d.placement = e.placement;
        d.start = e.start;
        d.end = e.end;
        d.identity = s.identity;
        d.rate = rate;
        return d;
    }
    std::optional<std::uint64_t> araChangeCounter(const AraSource&) const override { return counter; }
    // Judged by the start alone, so a test that needs to tell two spans apart must give them
    // different starts.
    bool araSpanStillCurrent(const AraSpanDescriptor& d) override { return currentStarts.count(d.start) != 0; }
    bool araPrepareRead(AraReadJob&, const AraSource&, const AraSource*) override { return !refuseRead; }
    void araEnqueue(AraReadJob job, std::function<void(AraAnalysisResult)> completion, bool toFront) override
    {
        // The wish to go to the front is recorded and not acted on, so runner stays in the order
        // of the calls and runner[0] is the first span started.
        runner.push_back({std::move(job), std::move(completion), toFront});
    }
    bool hostIsCubaseOrNuendo() const override { return cubase; }
    std::atomic<const void*>* araReadSourceSlot() override { return &readSource; }
    void raiseAraRerun() override { ++reruns; }

    std::shared_ptr<HatModelRecord> hatModel() const override { return model; }
    float autoHatThreshold() const override { return threshold; }

    void pumpPool()
    {
        while (!pool.empty()) {
            // The job is moved out and removed before it runs, so it may queue further work
            // without disturbing the loop, which goes on until the queue is empty.
            auto job = std::move(pool.front());
            pool.pop_front();
            job();
        }
    }
    void pumpMessages()
    {
        // Kept apart from pumpPool so that a test can stop between the two and change the host
        // after the analysis ran but before its result is handled.
        while (!messages.empty()) {
            auto job = std::move(messages.front());
            messages.pop_front();
            job();
        }
    }
};

// A profile store where the slot of id `stale` was taken by a newer profile.
struct FakeAnalysis {
    // Four slots for the five profiles added below, so exactly one is overwritten.
    std::shared_ptr<map::ProfileStore> store = std::make_shared<map::ProfileStore>(4);
    AnalysisRunResult result;

    FakeAnalysis()
    {
        std::vector<float> profile(map::kProfileLength);
        const auto add = [&](std::int64_t frame, float value) {
            // Each profile is filled with a single value of its own, so one sample of a copied
            // profile tells which one it came from: 2.0 means id 2.
            std::fill(profile.begin(), profile.end(), value);
            return store->add(0, frame, profile.data());
        };
        const std::int32_t first = add(100, 1.0f);   // id 1, slot 0
        const std::int32_t second = add(200, 2.0f);  // id 2, slot 1
        add(300, 3.0f);
        add(400, 4.0f);
        add(500, 5.0f);  // id 5 takes slot 0: id 1 is stale
        const auto hit = [](std::int64_t frame, std::int32_t profileId) {
            map::MapHit h;
            h.frame = frame;
            h.profileId = profileId;
            // Revision 9 and lane 4 are deliberately not what the finished hits should carry, so
            // the tests see that buildFinishHits replaces them.
            h.revision = 9;
            h.lane = 4;
            h.level = 0.5f;
            return h;
        };
        // One hit for each case: 50 has a live profile in a reused slot, 100 a stale one, 200 and
        // 900 share a live one, and 250 has id 0, which means no profile.
        result.hits = {hit(50, 5), hit(100, first), hit(200, second), hit(250, 0), hit(900, second)};
        result.profiles = store;
    }
};

// A map run's job for a span of lane 4 whose results collect in `delivered`.
SpanJob laneFourJob(const KeyedSpan& span, std::vector<std::shared_ptr<const Fst6>>& delivered)
{
    SpanJob job;
    job.lane = 4;
    job.start = span.start;
    job.end = span.end;
    job.key = span.key;
    // The sink holds delivered by reference, so the vector must outlive the job and whatever queue
    // or completion the job ends up in.
    job.sink = [&delivered](std::shared_ptr<const Fst6> r) { delivered.push_back(std::move(r)); };
    return job;
}

TEST(FinishKeys, StandaloneSourceKey)
{
    // A literal pins the rule itself. The comparison on the next line would still pass if the
    // order of mixing or the seed changed, while this one would not.
    EXPECT_EQ(standaloneSourceKey(1, 44100, 0x1000), 0x8d9bb24d729430f2ull);
    EXPECT_NE(standaloneSourceKey(2, 44100, 0x1000), standaloneSourceKey(1, 44100, 0x1000));
    // The identity that makes the hash 0 gives 1.
    const std::uint64_t before = rt::fnv1a64Mix(rt::fnv1a64Mix(0x14650fb0739d0383ull, 7), 1000);
    // The third value equals the running hash, so the xor of the last step gives 0 and the
    // multiplication keeps it 0. The key is then replaced by 1, so 0 is never returned for this
    // input.
    EXPECT_EQ(standaloneSourceKey(7, 1000, before), 1u);
}

TEST(FinishKeys, AraSpanKeyCoversEveryPart)
{
    AraSpanEntry e;
    e.lane = 2;
    e.placement = {10, 20};
    e.start = 4410;
    e.end = 88200;
    AraSpanDescriptor d;
    d.identifier = "src-1";
    d.placement = e.placement;
    d.start = e.start;
    d.end = e.end;
    d.identity = 77;
    d.rate = 44100.0;
    // Computed by hand from the rule: the descriptor's bytes, lane 2 in the top
    // byte, the entry's 33 bytes, "src-1" again, the counter 3's 8 bytes.
    EXPECT_EQ(araSpanKey(d, e, "src-1", 3), 0x31d1dda26be93844ull);

    // The starting point for the changes below, each of which alters one field of the descriptor,
    // the entry, the identifier or the counter.
    const std::uint64_t base = araSpanKey(d, e, "src-1", 3);
    std::vector<std::function<void(AraSpanDescriptor&, AraSpanEntry&, std::string&, std::optional<std::uint64_t>&)>>
        changes = {
            [](auto& dd, auto&, auto&, auto&) { dd.identifier = "src-2"; },
            [](auto& dd, auto&, auto&, auto&) { dd.placement[1] = 21; },
            [](auto& dd, auto&, auto&, auto&) { dd.changeStamp = 1; },
            [](auto& dd, auto&, auto&, auto&) { dd.sourceField = 1; },
            [](auto& dd, auto&, auto&, auto&) { dd.end = 1; },
            [](auto& dd, auto&, auto&, auto&) { dd.sourceValue = 1; },
            [](auto& dd, auto&, auto&, auto&) { dd.rate = 48000.0; },
            [](auto&, auto& ee, auto&, auto&) { ee.lane = 3; },
            [](auto&, auto& ee, auto&, auto&) { ee.afterEnd[8] = 1; },
            [](auto&, auto& ee, auto&, auto&) { ee.flags[0] = 1; },
            [](auto&, auto& ee, auto&, auto&) { ee.middle[9] = 1; },
            [](auto&, auto& ee, auto&, auto&) { ee.closing[11] = 1; },
            [](auto&, auto&, auto& id, auto&) { id = "src-x"; },
            [](auto&, auto&, auto&, auto& c) { c = 4; },
            [](auto&, auto&, auto&, auto& c) { c.reset(); },
        };
    std::set<std::uint64_t> keys{base};
    for (const auto& change : changes) {
        // Fresh copies on each turn keep the changes from adding up. With shared ones, a field
        // left out of the key could hide behind an earlier change.
        AraSpanDescriptor dd = d;
        AraSpanEntry ee = e;
        std::string id = "src-1";
        std::optional<std::uint64_t> c = 3;
        change(dd, ee, id, c);
        keys.insert(araSpanKey(dd, ee, id, c));
    }
    // The set drops duplicates, so the full count proves more than a difference from the base key:
    // no two of the changed keys are equal either, for example counter 4 and no counter.
    EXPECT_EQ(keys.size(), changes.size() + 1);  // every part moves the key
}

TEST(FinishHits, StageResultOfAnAnalysis)
{
    const FakeAnalysis fake;
    Fst6 out;
    out.segment = {60, 800, 5};
    // The range comes from the arguments 60 and 800, and lane 1 replaces the lane 4 of the input
    // hits.
    buildFinishHits(fake.result.hits, fake.store.get(), 1, 60, 800, out);
    ASSERT_EQ(out.hits.size(), 3u);  // frames 100, 200, 250; 50 and 900 lie outside
    EXPECT_EQ(out.complete, 1);
    EXPECT_EQ(out.unsettledUntil, -1);
    EXPECT_EQ(out.fromCache, 0);
    for (const map::MapHit& h : out.hits) {
        EXPECT_EQ(h.lane, 1);
        EXPECT_EQ(h.profileId, 0);
        EXPECT_EQ(h.revision, 0);
        EXPECT_EQ(h.level, 0.5f);
    }
    // The hit names id 1, but slot 0 now holds id 5. Copying the slot without comparing ids would
    // hand this hit the values 5.0 of another profile.
    EXPECT_EQ(out.hits[0].flags, map::kHitProfileStale);  // its slot was reused
    EXPECT_EQ(out.hits[1].flags, 0);
    EXPECT_EQ(out.hits[2].flags, 0);  // it never had a profile
    // Says which hits lack a usable profile, for whatever reason. The hit at 250 is marked here
    // although it carries no stale flag, so the two must not be taken for the same thing.
    EXPECT_EQ(out.deferProfile, (std::vector<std::uint8_t>{1, 0, 1}));
    // The profiles lie end to end in hit order, with room kept for missing ones as zeros. Hit n
    // begins at n * kProfileLength, so the 2.0 of the second hit stands at index kProfileLength.
    ASSERT_EQ(out.profiles.size(), 3u * map::kProfileLength);
    EXPECT_EQ(out.profiles[0], 0.0f);
    EXPECT_EQ(out.profiles[map::kProfileLength], 2.0f);
    EXPECT_EQ(out.profiles[3 * map::kProfileLength - 1], 0.0f);

    // All profiles present: no per-hit list. No store: zeros for every hit with an id.
    Fst6 whole;
    // Only the hit at 200 lies in this range and its profile is live, so the list stays empty. An
    // empty list therefore means that nothing is missing, not that nothing is known.
    buildFinishHits(fake.result.hits, fake.store.get(), 1, 150, 220, whole);
    EXPECT_EQ(whole.hits.size(), 1u);
    EXPECT_TRUE(whole.deferProfile.empty());
    Fst6 bare;
    // Without a store all five hits are marked as lacking a profile, yet the result still counts
    // as complete.
    buildFinishHits(fake.result.hits, nullptr, 1, 0, 1000, bare);
    EXPECT_EQ(bare.deferProfile, (std::vector<std::uint8_t>(5, 1)));
    EXPECT_EQ(bare.complete, 1);
}

TEST(FinishSources, LiveKindReadsTheRecordedInput)
{
    FakeFinishHost host;
    // NaN fails every ordinary comparison, so a plain clamp could let it through. The source must
    // turn it into the lower bound 0.01, and 5.0 further down into the upper bound 0.99.
    host.threshold = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(liveMapCaptureAllowed(host));
    const auto source = makeFinishSource(host, 3);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->sourceKind, 0);
    EXPECT_TRUE(source->offersReads());
    EXPECT_FALSE(source->offersStageRunner());
    // The source remembers the generation at the time it was made. The last part of this test
    // relies on that to tell one recording from the next.
    EXPECT_EQ(source->captureGeneration, host.archive.cache->generation());
    EXPECT_EQ(source->filterSettings.level, 4.0f);
    EXPECT_EQ(source->autoHatThreshold, 0.01f);
    host.threshold = 5.0f;
    EXPECT_EQ(makeFinishSource(host, 3)->autoHatThreshold, 0.99f);

    // Stream 6 behind it.
    audition::Archive& a = host.archive.install();
    // The source was made before the archive was installed and still reads it, so it looks the
    // archive up at the time of the read.
    const std::vector<float> frames = test::archiveFrames(6, 0, 500);
    ASSERT_TRUE(audition::writeFrames(a, 6, 0, frames.data(), 500, 42));
    std::vector<KeyedSpan> spans;
    // A range of 2^61 frames to either side stands for everything. The answer is cut to what was
    // written, frames 0 to 500, and carries the key 42 given to writeFrames.
    ASSERT_TRUE(source->capturedSpans({-(std::int64_t{1} << 61), std::int64_t{1} << 61}, spans, nullptr));
    EXPECT_EQ(spans, (std::vector<KeyedSpan>{{0, 500, 42}}));
    std::vector<float> out;
    // 600 stereo frames make 1200 floats. Only 500 were written, so the last 100 frames are
    // padding, and the read still succeeds because it begins inside the recording.
    EXPECT_EQ(source->readCaptured(0, 600, out, nullptr), 1);
    EXPECT_EQ(out.size(), 1200u);  // the live tail is padded
    // Frames are interleaved, so index 2 is the left sample of frame 1.
    EXPECT_EQ(out[2], test::archiveSample(6, 1, 0));
    // A read that begins past the recorded end has nothing to pad and fails.
    EXPECT_EQ(source->readCaptured(700, 10, out, nullptr), 0);

    // Bound to its recording: a restart makes both fail.
    host.archive.cache->invalidate();
    host.archive.install();
    EXPECT_EQ(source->readCaptured(0, 10, out, nullptr), 0);
    spans.clear();
    EXPECT_FALSE(source->capturedSpans({0, 10}, spans, nullptr));
}

// Each case starts from a host that would give a source and spoils one condition, so a failure
// points at that condition. The scoped trace names the case.
TEST(FinishSources, KindsAndTheirConditions)
{
    struct Case {
        const char* name;
        std::function<void(FakeFinishHost&)> set;
        std::uint8_t lane;
        int kind;  // -1: no source
    };
    // Mode 1 is set along with the ARA flag because an ARA source needs it. A standalone one also
    // accepts mode 0, as its cases show.
    const auto ara = [](FakeFinishHost& h) {
        h.ara = true;
        h.mode = 1.0f;
    };
    // The smallest host that gives a standalone source: a buffer with samples in it and the ready
    // flag.
    const auto standalone = [](FakeFinishHost& h) {
        h.standalone = true;
        h.track.buffer = std::make_shared<juce::AudioBuffer<float>>(2, 1000);
        h.track.fileReady = true;
    };
    const std::vector<Case> cases = {
        {"live", [](FakeFinishHost&) {}, 0, 0},
        {"ARA", ara, 5, 1},
        {"ARA at the top of DRUM", [&](FakeFinishHost& h) { ara(h); h.mode = 1.49f; }, 0, 1},
        {"ARA in LIVE", [&](FakeFinishHost& h) { ara(h); h.mode = 0.4f; }, 0, -1},
        {"ARA in KIT", [&](FakeFinishHost& h) { ara(h); h.mode = 1.5f; }, 0, -1},
        {"ARA lane 6", ara, 6, -1},
        {"ARA unprepared", [&](FakeFinishHost& h) { ara(h); h.isPrepared = false; }, 0, -1},
        {"ARA without runner", [&](FakeFinishHost& h) { ara(h); h.runnerAndRecord = false; }, 0, -1},
        {"ARA without document", [&](FakeFinishHost& h) { ara(h); h.document = false; }, 0, -1},
        {"standalone LIVE", standalone, 0, 2},
        {"standalone DRUM", [&](FakeFinishHost& h) { standalone(h); h.mode = 1.0f; }, 5, 2},
        {"standalone KIT", [&](FakeFinishHost& h) { standalone(h); h.mode = 2.0f; }, 0, -1},
        {"standalone lane 6", standalone, 6, -1},
        {"standalone unprepared", [&](FakeFinishHost& h) { standalone(h); h.isPrepared = false; }, 0, -1},
        {"standalone no file", [&](FakeFinishHost& h) { standalone(h); h.track.buffer.reset(); }, 0, -1},
        {"standalone not ready", [&](FakeFinishHost& h) { standalone(h); h.track.fileReady = false; }, 0, -1},
        {"standalone empty file",
         [&](FakeFinishHost& h) {
             standalone(h);
             h.track.buffer->setSize(2, 0);
         },
         0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFinishHost host;
        c.set(host);
        // Capture from the live input depends only on the two wrapper flags. Mode, lane and
        // readiness do not change it, even where no source is made.
        EXPECT_EQ(liveMapCaptureAllowed(host), !host.ara && !host.standalone);
        const auto source = makeFinishSource(host, c.lane);
        if (c.kind < 0) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->sourceKind, c.kind);
        // ARA and standalone sources have their spans analysed by a runner and the live source is
        // read directly, so exactly one of the two offers holds for each kind.
        if (c.kind != 0) {
            EXPECT_TRUE(source->offersStageRunner());
            EXPECT_FALSE(source->offersReads());
            EXPECT_EQ(source->laneSnapshot.classIndex, c.lane);
        }
    }
}

// The standalone source reads the loaded file for the hit classifier: interleaved
// stereo (a mono file twice), zeros past its end; not at all when the file plays at
// another rate than the session's.
TEST(FinishSources, TheStandaloneSourceReadsTheLoadedFile)
{
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        FakeFinishHost host;
        host.standalone = true;
        host.track.buffer = std::make_shared<juce::AudioBuffer<float>>(channels, 100);
        // Each sample is its frame number, plus 1000 on the right, so the expected values below
        // show both the frame and the channel they came from.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 100; ++i)
                host.track.buffer->setSample(c, i, static_cast<float>(i + 1000 * c));
        host.track.fileReady = true;
        const auto source = makeFinishSource(host, 0);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(source->readCaptured);
        EXPECT_FALSE(source->offersReads());
        std::vector<float> out;
        // Frames 98 and 99 exist and 100 and 101 do not. Stereo gives 98, 1098, 99, 1099 and four
        // zeros; mono gives 98, 98, 99, 99 and four zeros.
        ASSERT_EQ(source->readCaptured(98, 4, out, nullptr), 1);
        const float right = channels == 2 ? 1000.0f : 0.0f;
        EXPECT_EQ(out, (std::vector<float>{98, 98 + right, 99, 99 + right, 0, 0, 0, 0}));
        // A negative start fails instead of being padded like the end, and it empties out, so
        // samples of an earlier read cannot be mistaken for a result.
        EXPECT_EQ(source->readCaptured(-1, 4, out, nullptr), 0);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(source->readCaptured(0, 0, out, nullptr), 0);
    }
    FakeFinishHost other;
    other.standalone = true;
    other.track.buffer = std::make_shared<juce::AudioBuffer<float>>(2, 100);
    other.track.fileReady = true;
    other.track.fileRate = 44100.0;  // the session runs at 48 kHz
    const auto source = makeFinishSource(other, 0);
    ASSERT_NE(source, nullptr);
    // The source itself still exists, so the spans can be analysed; only the reader is left empty.
    // Callers must test it before calling.
    EXPECT_FALSE(source->readCaptured);
}

TEST(FinishSources, HooksHoldTheHost)
{
    FakeFinishHost host;
    map::MapSession session;
    installMapFinishHooks(session, host);
    EXPECT_EQ(session.finishingStageInstalled, 1);
    EXPECT_EQ(session.predicateInstalled, 1);
    EXPECT_TRUE(session.predicate());
    ASSERT_NE(session.finishingStageProvider(0), nullptr);
    EXPECT_FALSE(session.laneKernelProvider());  // no hi-hat model
    // The hooks were installed before this change and answer by it, so they ask the host on each
    // call and keep no copy of its state.
    host.standalone = true;
    EXPECT_FALSE(session.predicate());
    EXPECT_EQ(session.finishingStageProvider(0), nullptr);  // no file loaded
}

// The standalone application's one span, analysed on its pool.
class StandaloneSpans : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.standalone = true;
        host.track.buffer = std::make_shared<juce::AudioBuffer<float>>(1, 1000);
        host.track.buffer->clear();
        host.track.fileReady = true;
        host.track.loadGeneration = 4;
        host.pass = [this](map::PcmSource& source, int lane, AnalysisRunResult& out,
                           const std::function<void(double)>& progress) {
            EXPECT_EQ(source.length(), 1000);
            EXPECT_EQ(lane, 4);
            progress(0.25);
            // Together the three reports trace the rules: 0.25 gives 250 of 1000 frames, 0.1 must
            // not take that back to 100, and 2.0 stops at 1000.
            progress(0.1);  // never backwards
            progress(2.0);  // never past the whole
            out = fake.result;
            return true;
        };
    }
    SpanJob jobFor(const KeyedSpan& span)
    {
        SpanJob job = laneFourJob(span, delivered);
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        job.progress = std::make_shared<map::finish::Fwk6>();
        // A clock that moves half a second on each reading makes the measured busy time greater
        // than zero without waiting.
        job.progress->clock = [this] { return clock += 0.5; };
        return job;
    }
    // Gets the span the way a map run would, through the source's own list, so its key fits the
    // track's state at this moment.
    KeyedSpan listed()
    {
        const auto source = makeFinishSource(host, 4);
        std::vector<KeyedSpan> spans;
        EXPECT_TRUE(source->listSpans(spans, map::MapJob{}, 4));
        EXPECT_EQ(spans.size(), 1u);
        return spans.empty() ? KeyedSpan{} : spans[0];
    }

    FakeFinishHost host;
    FakeAnalysis fake;
    double clock = 0.0;
    std::vector<std::shared_ptr<const Fst6>> delivered;
};

TEST_F(StandaloneSpans, ResultReachesTheSink)
{
    const KeyedSpan span = listed();
    EXPECT_EQ(span.start, 0);
    EXPECT_EQ(span.end, 1000);
    EXPECT_EQ(span.key, standaloneSourceKey(host.track));
    SpanJob job = jobFor(span);
    // Kept because the job is moved into the analysis on the next line. The progress object is
    // shared, so its counters can still be read afterwards.
    const auto progress = job.progress;
    ASSERT_TRUE(startStandaloneSpanAnalysis(host, std::move(job)));
    EXPECT_TRUE(delivered.empty());
    host.pumpPool();
    EXPECT_EQ(host.passes, 1);
    EXPECT_TRUE(delivered.empty());  // results arrive on the message thread
    host.pumpMessages();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->complete, 1);
    EXPECT_EQ(delivered[0]->segment, span);
    EXPECT_EQ(delivered[0]->hits.size(), 5u);
    EXPECT_EQ(progress->done[1].load(), 1000);
    EXPECT_EQ(progress->firstDone[1], 250);
    EXPECT_EQ(progress->firstTaken[1], 1);
    EXPECT_GT(progress->busy[1], 0.0);
}

TEST_F(StandaloneSpans, StaleJobsAndResults)
{
    const KeyedSpan span = listed();
    // Refused at the start: another key, start or end.
    for (const KeyedSpan& wrong : {KeyedSpan{0, 1000, span.key + 1}, KeyedSpan{1, 1000, span.key},
                                   KeyedSpan{0, 999, span.key}})
        EXPECT_FALSE(startStandaloneSpanAnalysis(host, jobFor(wrong)));
    EXPECT_TRUE(host.pool.empty());

    // Another file loaded while the job ran: an unfilled result for the old span.
    ASSERT_TRUE(startStandaloneSpanAnalysis(host, jobFor(span)));
    host.pumpPool();
    // Changed after the analysis finished but before its message is handled. The span must
    // therefore be checked again on delivery; the check at the start saw generation 4 and passed.
    host.track.loadGeneration = 5;
    host.pumpMessages();
    ASSERT_EQ(delivered.size(), 1u);
    // The sink is still called, with no hits and complete at 0, so whoever waits for this span
    // learns that it is over.
    EXPECT_EQ(delivered[0]->complete, 0);
    EXPECT_TRUE(delivered[0]->hits.empty());

    // A failed pass delivers an unfilled result; a cancelled job does not run the pass.
    host.track.loadGeneration = 4;
    host.pass = [](map::PcmSource&, int, AnalysisRunResult&, const std::function<void(double)>&) { return false; };
    ASSERT_TRUE(startStandaloneSpanAnalysis(host, jobFor(span)));
    SpanJob cancelled = jobFor(span);
    cancelled.cancel->store(true);
    ASSERT_TRUE(startStandaloneSpanAnalysis(host, std::move(cancelled)));
    host.pumpPool();
    host.pumpMessages();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[1]->complete, 0);
    EXPECT_EQ(delivered[2]->complete, 0);
    // One pass for the stale result and one for the failed analysis. The cancelled job adds none,
    // though it does deliver a result.
    EXPECT_EQ(host.passes, 2);
}

TEST_F(StandaloneSpans, NothingIsDeliveredOnceTheHostIsGone)
{
    auto gone = std::make_unique<FakeFinishHost>();
    gone->standalone = true;
    // The same track gives the same key, so the span listed from the fixture's host is accepted by
    // this one.
    gone->track = host.track;
    gone->pass = host.pass;
    ASSERT_TRUE(startStandaloneSpanAnalysis(*gone, jobFor(listed())));
    // Taken out before the host is destroyed, as with a pool that outlives it. The jobs then run
    // with no host and must find that out before using it, its message queue included.
    std::deque<std::function<void()>> pool = std::move(gone->pool);
    gone.reset();
    for (auto& job : pool)
        job();
    EXPECT_TRUE(delivered.empty());
}

// The ARA document's spans of a lane, read and analysed by its runner.
class AraSpans : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.ara = true;
        host.mode = 1.0f;
        // Only their addresses matter: two different handles that are not null. Being static, they
        // stay valid after SetUp returns.
        static const int first = 0;
        static const int second = 0;
        host.sources = {{&first, "src-a", 11}, {nullptr, "gone", 12}, {&second, "src-b", 13}};
        // Of the six entries only the first and the last can be listed for lane 4. The others have
        // a source with a null handle, no length, index 5 among three sources, and lane 2.
        host.entries = {entry(4, 0, 0, 1000), entry(4, 1, 2000, 3000), entry(4, 2, 4000, 4000),
                        entry(4, 5, 5000, 6000), entry(2, 0, 0, 1000), entry(4, 2, 7000, 8000)};
        host.entries.back().companionIndex = 0;
        host.currentStarts = {0, 7000};
    }
    static AraSpanEntry entry(std::uint8_t lane, std::int32_t source, std::int64_t start, std::int64_t end)
    {
        AraSpanEntry e;
        e.lane = lane;
        e.sourceIndex = source;
        e.start = start;
        e.end = end;
        return e;
    }
    SpanJob jobFor(const KeyedSpan& span) { return laneFourJob(span, delivered); }
    std::vector<KeyedSpan> listed()
    {
        std::vector<KeyedSpan> spans;
        EXPECT_TRUE(makeFinishSource(host, 4)->listSpans(spans, map::MapJob{}, 4));
        return spans;
    }

    FakeFinishHost host;
    FakeAnalysis fake;
    std::vector<std::shared_ptr<const Fst6>> delivered;
};

TEST_F(AraSpans, ListedSpansCarryTheirKeys)
{
    const std::vector<KeyedSpan> spans = listed();
    // The missing source, the empty span and the invalid index are left out; so is lane 2.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].start, 0);
    EXPECT_EQ(spans[1].start, 7000);
    // The key in the list must be the one computed from the host directly, since a start computes
    // it again and compares.
    EXPECT_EQ(spans[0].key, araSpanKey(host, host.entries[0], host.sources[0]));
    EXPECT_NE(spans[0].key, spans[1].key);
    // The fake then returns no entry of lane 4. listed() still expects listSpans to succeed: no
    // spans is a valid answer, not a failure.
    host.active[4] = 0;
    EXPECT_TRUE(listed().empty());
}

TEST_F(AraSpans, ReadsGoToTheFrontAndResultsChecked)
{
    const std::vector<KeyedSpan> spans = listed();
    host.cubase = true;
    ASSERT_TRUE(startAraSpanAnalysis(host, jobFor(spans[0])));
    // Switched off between the two starts, so the choice must be made when the job is built. The
    // first job keeps its publisher although the host no longer reports Cubase.
    host.cubase = false;
    ASSERT_TRUE(startAraSpanAnalysis(host, jobFor(spans[1])));
    ASSERT_EQ(host.runner.size(), 2u);
    EXPECT_TRUE(host.runner[0].front);
    EXPECT_EQ(host.runner[0].job.sessionRate, 48000);
    EXPECT_EQ(host.runner[0].job.frameLimit, 0x4000000);

    // In Cubase the reader publishes the source it reads; elsewhere it does not.
    ASSERT_TRUE(host.runner[0].job.publishSource);
    host.runner[0].job.publishSource(true);
    EXPECT_EQ(host.readSource.load(), host.sources[0].handle);
    // Clearing matters as much as setting: a handle left in the slot would claim a read that is
    // over.
    host.runner[0].job.publishSource(false);
    EXPECT_EQ(host.readSource.load(), nullptr);
    EXPECT_FALSE(host.runner[1].job.publishSource);

    AraAnalysisResult ok;
    ok.ok = true;
    ok.body = fake.result;
    ok.rerun = 1;
    host.runner[0].completion(ok);
    // The analysis itself succeeds for both spans, so the current check on completion is the only
    // thing that can empty the second result.
    host.currentStarts.erase(7000);  // the second span left the document meanwhile
    host.runner[1].completion(ok);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0]->complete, 1);
    EXPECT_EQ(delivered[0]->hits.size(), 5u);  // every hit lies in [0, 1000)
    EXPECT_EQ(delivered[1]->complete, 0);
    EXPECT_EQ(delivered[1]->segment, spans[1]);
    // Both completions asked for a rerun and both raised it, so the request is honoured even when
    // the span's own result is dropped.
    EXPECT_EQ(host.reruns, 2);

    AraAnalysisResult failed;
    // The span is current again, which leaves the failed analysis as the only reason for an empty
    // result.
    host.currentStarts.insert(7000);
    ASSERT_TRUE(startAraSpanAnalysis(host, jobFor(spans[1])));
    host.runner.back().completion(failed);
    EXPECT_EQ(delivered.back()->complete, 0);
}

// Each step breaks one condition and puts the previous one right again, so no refusal can be
// explained by a condition tested earlier.
TEST_F(AraSpans, SpansNoLongerCurrentDoNotStart)
{
    const std::vector<KeyedSpan> spans = listed();
    KeyedSpan other = spans[0];
    other.key ^= 1;
    EXPECT_FALSE(startAraSpanAnalysis(host, jobFor(other)));
    other = spans[0];
    other.end = 999;
    EXPECT_FALSE(startAraSpanAnalysis(host, jobFor(other)));
    host.refuseRead = true;
    EXPECT_FALSE(startAraSpanAnalysis(host, jobFor(spans[0])));
    host.refuseRead = false;
    host.isPrepared = false;
    EXPECT_FALSE(startAraSpanAnalysis(host, jobFor(spans[0])));
    host.isPrepared = true;
    host.counter = 4;  // the source changed: its spans have new keys
    EXPECT_FALSE(startAraSpanAnalysis(host, jobFor(spans[0])));
    // Every check must come before the job is queued. A start that queued first and refused later
    // would leave an entry here.
    EXPECT_TRUE(host.runner.empty());
}

// The hi-hat measure over a recorded hi-hat lane of decaying bursts.
class HatMeasure : public ::testing::Test {
protected:
    static constexpr std::int64_t kLength = 48000 * 3;

    void SetUp() override
    {
        host.model = std::make_shared<HatModelRecord>();
        host.model->ready = 1;
        host.rate = 48000;
        hat.assign(static_cast<std::size_t>(kLength), 0.0f);
        // A fixed seed gives the same noise on each run, so the comparison of open and closed hits
        // does not depend on chance.
        std::uint32_t noise = 12345;
        for (const std::int64_t at : hits) {
            // Decay times in seconds: 0.01 is 480 samples at 48 kHz and 0.15 is 7200, fifteen
            // times as long.
            const double decay = at == hits[1] ? 0.01 : 0.15;  // a closed hat among open ones
            // A burst lasts at most 24000 samples. The hits are at least 29000 apart, so no burst
            // runs into the next and each window holds one hit only.
            for (std::int64_t i = 0; i < 24000 && at + i < kLength; ++i) {
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits divided by 2^23 give 0 up to just under 2, and less 1 this is -1
                // up to just under 1. The factor 0.8 below keeps the signal clear of the clamp.
                const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
                hat[static_cast<std::size_t>(at + i)] += 0.8f * white * static_cast<float>(std::exp(-i / (decay * 48000)));
            }
        }
        audition::Archive& a = host.archive.install();
        // The same buffer serves as left and right, so the mono signal the job works on can be
        // compared with hat itself.
        ASSERT_TRUE(audition::archiveLaneStem(a, 2, hat.data(), hat.data(), kLength, nullptr));
    }
    // The measure run on the mono window the way the job builds it at factor 1.
    float direct(std::int64_t m)
    {
        // 960 samples before the position and 12960 from it on, which at 48 kHz are 20 ms and 270
        // ms.
        const std::int64_t B = 960;
        const std::int64_t D = 12960;
        map::HitMeasureSetup setup;
        setup.prepare(48000.0);
        map::HitMeasure measure;
        measure.configure(48000.0, host.threshold, &setup, nullptr);
        std::vector<float> mono(static_cast<std::size_t>(B + D));
        for (std::int64_t k = 0; k < B + D; ++k) {
            // For m = 30000 the window runs from frame 29039 to 42958. Positions below 961 would
            // reach before frame 0 and read zeros there. The upper end is not checked, so m must
            // not exceed 131041.
            const std::int64_t f = m - B + k - 1;  // one sample of delay
            mono[static_cast<std::size_t>(k)] = f >= 0 ? std::clamp(hat[static_cast<std::size_t>(f)], -1.0f, 1.0f) : 0.0f;
        }
        return measure.measure(2, mono.data(), B + D, B);
    }

    FakeFinishHost host;
    std::vector<float> hat;
    const std::vector<std::int64_t> hits{1000, 30000, 80000};
};

TEST_F(HatMeasure, OneValuePerPosition)
{
    const map::MapSession::LaneKernel measure = makeHatMeasure(host);
    ASSERT_TRUE(measure);
    // Out of order and mixed with unusable positions on purpose: values must line up with this
    // list, not with sorted or filtered positions.
    const std::vector<long long> positions{30000, 80000, -5, 0, kLength + 100, 1000};
    std::vector<float> values;
    const std::atomic<bool> cancel{false};
    measure(positions, values, cancel);
    ASSERT_EQ(values.size(), positions.size());
    // Compared exactly, not within a tolerance, so the job must build the same window sample for
    // sample, the one sample of delay included.
    EXPECT_EQ(values[0], direct(30000));
    EXPECT_EQ(values[1], direct(80000));
    EXPECT_GE(values[0], 0.0f);
    EXPECT_LT(values[0], values[1]);  // the open hat is more open
    EXPECT_EQ(values[2], -1.0f);  // negative
    EXPECT_EQ(values[3], -1.0f);  // no room before it
    EXPECT_EQ(values[4], -1.0f);  // nothing recorded there
    // Near the start the window begins at frame 0, shorter by what is not there.
    EXPECT_EQ(values[5], direct(1000));
    EXPECT_GE(values[5], 0.0f);

    const std::atomic<bool> stopped{true};
    measure(positions, values, stopped);
    // The vector still holds the earlier values when this call begins. A cancelled run must
    // overwrite them all with -1, or old results would pass for new ones.
    EXPECT_EQ(values, std::vector<float>(positions.size(), -1.0f));
}

TEST_F(HatMeasure, DecimatedSessionsStillMeasure)
{
    // 192000 divided by 4 gives a measuring rate of 48000. Both are set before the measure is
    // made.
    host.rate = 192000;
    host.decimation = 4;
    const map::MapSession::LaneKernel measure = makeHatMeasure(host);
    ASSERT_TRUE(measure);
    std::vector<float> values;
    measure({80000}, values, std::atomic<bool>{false});
    ASSERT_EQ(values.size(), 1u);
    // Only a valid value is asked for. The same samples now last a quarter of the time, so the
    // figures of the undecimated test do not apply.
    EXPECT_GE(values[0], 0.0f);
}

TEST_F(HatMeasure, NeedsAReadyModel)
{
    // A record that is not ready and no record at all are separate cases. Both give an empty
    // function, which callers must test before use.
    host.model->ready = 0;
    EXPECT_FALSE(makeHatMeasure(host));
    host.model.reset();
    EXPECT_FALSE(makeHatMeasure(host));
}

}  // namespace
}  // namespace kv6::finishing
