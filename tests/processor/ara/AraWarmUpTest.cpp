// The playback renderer's warm side over a fake host: the warm-up decision,
// the warm readers and timeline pieces, the bridge planning and the three
// warm jobs, with a stepped clock and a recording render.
#include "platform/Threads.h"
#include "processor/ara/AraTimeline.h"
#include "processor/ara/AraWarmUp.h"
#include "processor/block/BlockEntry.h"
#include "support/FakeAraDocument.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace ara = kv6::ara;
using kv6::araside::AraWarmUp;
using kv6::araside::WarmFacts;
using kv6::araside::WarmLoop;

namespace {

constexpr double kWarmRate = 48000.0;

// One recorded renderAhead call. linear is true for the stopped start and false for the bridge and
// AAX jobs, which render along the loop.
struct WarmRender {
    std::int64_t position;
    int count;
    std::int64_t loopStart, loopEnd;
    bool linear;
};

// A fake processor for the warm side: the callback lock, the block state's
// record, a renderer with regions in seconds, a recording render and a clock
// that moves only when the job sleeps (or the test moves it).
struct WarmRig {
    // Taken by the jobs for each render. Tests make it busy by holding it on another thread.
    juce::CriticalSection lock;
    // What the audio callback and the warm jobs tell each other: the time of the last block, the
    // continuation the next block may pick up, and the published start.
    kv6::block::AraWarmUpRecord record;
    std::atomic<bool> enabled{true};
    ara::AraDocumentController6 controller;
    ara::AraPlaybackRenderer6 renderer{&controller};
    // A deque, because region() hands out references and the renderer stores pointers; growing a
    // vector would move the regions and break both.
    std::deque<ara::AraPlaybackRegion6> regions;
    std::int64_t latency = 1000;
    std::int64_t preRoll = 2000;
    int maxBlock = 512;
    int scratch = 4096;
    // Atomic because the decision and a job may run on different threads, as in the pool test.
    std::atomic<double> clock{10000.0};
    std::vector<WarmRender> renders;
    int plans = 0;
    bool settled = false;  // the engine's settled flag as the jobs read it
    // Counts renders since the last yield. A maximum of 1 in mostRendersPerHold means that the job
    // yielded between every two renders, which leaves the callback a chance to take the lock.
    int rendersSinceYield = 0;
    int mostRendersPerHold = 0;
    // Posted jobs are collected here and not run. A test calls them itself, so it can look at the
    // state between decision and job.
    std::vector<std::function<void()>> posted;
    // Called after a render has been recorded. Tests use it to change something in the middle of a
    // job.
    std::function<void(const WarmRender&)> onRender;
    // Declared last so that it is destroyed first: its host functions point at the members above.
    AraWarmUp warm;

    WarmRig()
    {
        // Every access of the warm side to its surroundings goes through this table, so filling it
        // in replaces the whole processor. The lambdas capture this, so a rig must stay where it
        // was constructed.
        AraWarmUp::Host& h = warm.host;
        h.callbackLock = &lock;
        h.record = &record;
        h.enabled = &enabled;
        h.controller = [this] { return &controller; };
        h.renderer = [this] { return &renderer; };
        h.totalLatency = [this] { return latency; };
        // Returns a fixed pre-roll and counts the calls, so a test can check that a job plans just
        // once.
        h.planAheadRange = [this](std::int64_t) {
            ++plans;
            return preRoll;
        };
        h.renderAhead = [this](std::int64_t p, int n, std::int64_t s, std::int64_t e, bool linear) {
            renders.push_back({p, n, s, e, linear});
            mostRendersPerHold = std::max(mostRendersPerHold, ++rendersSinceYield);
            if (onRender)
                onRender(renders.back());
        };
        h.engineSettled = [this] { return settled; };
        h.maxBlock = [this] { return maxBlock; };
        h.scratchSamples = [this] { return scratch; };
        h.rate = [] { return kWarmRate; };
        h.nowMs = [this] { return clock.load(); };
        // Sleeping moves the clock instead of waiting, so the pacing of a job can be measured
        // exactly and takes no real time.
        h.sleepMs = [this](int ms) { clock.store(clock.load() + ms); };
        h.yield = [this] { rendersSinceYield = 0; };
        h.post = [this](std::function<void()> job) { posted.push_back(std::move(job)); };
        record.lastBlockMs = 0.0;
    }
    ara::AraPlaybackRegion6& region(double start, double duration)
    {
        // Times are in seconds while the jobs count samples: region(1.0, 4.0) covers samples 48000
        // to 240000 at the rig's rate.
        regions.push_back(ara::AraPlaybackRegion6{start, duration, 0.0, duration, nullptr, nullptr});
        renderer.regions.push_back(&regions.back());
        return regions.back();
    }
    // Facts under which the decision may schedule: a stable state, a prepared
    // renderer, the model worker running, the callback idle for 10 s.
    WarmFacts facts(std::int64_t position, bool playing) const
    {
        WarmFacts f;
        f.classifierLatencyActive = f.modelWorkerRunning = f.modelStatusReady = f.bound = true;
        // Any value but 0 will do, since 0 means that there is no state. It comes back as the
        // token of the scheduled job.
        f.stateHash = 77;
        // With the clock at 10000 ms, the state has been unchanged for 10 s, well over the second
        // the decision asks for.
        f.stateHashChangedMs = 0.0;
        f.rendererPrepared = true;
        f.transportPosition = position;
        f.transportPlaying = playing;
        f.rate = kWarmRate;
        return f;
    }
    // A continuation the audio callback left: next block at c0 with the latency and loop.
    void continuation(std::int64_t c0, WarmLoop loop, std::int64_t l = -2)
    {
        record.aheadValid = 1;
        record.aheadNextPosition = c0;
        // -2 stands for the rig's own latency, so a test can still pass any real value, or -1, as
        // the latency.
        record.aheadLatency = l == -2 ? latency : l;
        record.aheadLoopStart = loop.start;
        record.aheadLoopEnd = loop.end;
        // Not 0, so that a bridge setting it to 0 when it publishes can be seen.
        record.aheadLastBlock = 256;
    }
};

// Holds the callback lock on another thread until released.
class WarmLockHolder {
public:
    // The lock must be taken on another thread, because a juce::CriticalSection lets its owner
    // enter again and the job would simply get it. The constructor waits for taken, so the lock is
    // certainly held once the object exists.
    explicit WarmLockHolder(juce::CriticalSection& lock)
        : thread([this, &lock] {
              const juce::ScopedLock held(lock);
              std::unique_lock<std::mutex> l(m);
              taken = true;
              cv.notify_all();
              cv.wait(l, [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return taken; });
    }
    // Sets the flag under the mutex so the waiting thread cannot miss it, then joins. The callback
    // lock is therefore free again when the scope ends.
    ~WarmLockHolder()
    {
        {
            const std::lock_guard<std::mutex> l(m);
            released = true;
        }
        cv.notify_all();
        thread.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool taken = false, released = false;
    // Declared last because the thread starts in the initializer list and uses the mutex, the
    // condition and both flags at once.
    std::thread thread;
};

// ------------------------------------------------------------------------------------------------
// Scheduling

TEST(AraWarmScheduling, StoppedInsideARegionWarmsFromThePlayhead)
{
    WarmRig rig;
    rig.region(1.0, 4.0);
    rig.region(8.0, 1.0);
    // Sample 100000 lies inside the first region, 48000 to 240000, so the warm-up starts at the
    // playhead itself and not at a region start.
    ASSERT_TRUE(rig.warm.decide(rig.facts(100000, false), rig.renderer));
    EXPECT_TRUE(rig.warm.araWarmPending.load());
    const auto& s = rig.warm.lastScheduled;
    ASSERT_EQ(s.kind, AraWarmUp::Kind::stoppedStart);
    EXPECT_EQ(s.stopped.start, 100000);
    EXPECT_EQ(s.stopped.latency, rig.latency);
    EXPECT_EQ(s.stopped.token, 77u);
    EXPECT_EQ(s.stopped.transportPosition, 100000);
    EXPECT_EQ(rig.posted.size(), 1u);
    // One job at a time.
    EXPECT_FALSE(rig.warm.decide(rig.facts(100000, false), rig.renderer));
}

TEST(AraWarmScheduling, WhatHoldsTheDecisionBack)
{
    struct Case {
        const char* what;
        std::function<void(WarmRig&, WarmFacts&)> change;
    };
    const std::vector<Case> cases{
        {"a block came less than a second ago", [](WarmRig& r, WarmFacts&) { r.record.lastBlockMs = 9500.0; }},
        {"the state changed less than a second ago", [](WarmRig&, WarmFacts& f) { f.stateHashChangedMs = 9500.0; }},
        {"no state", [](WarmRig&, WarmFacts& f) { f.stateHash = 0; }},
        {"offline outside AAX", [](WarmRig&, WarmFacts& f) { f.offline = true; }},
        {"no classifier latency", [](WarmRig&, WarmFacts& f) { f.classifierLatencyActive = false; }},
        {"warm-ups not allowed", [](WarmRig& r, WarmFacts&) { r.enabled = false; }},
        {"an analysis reads a source", [](WarmRig&, WarmFacts& f) { f.analysing = true; }},
        {"stale warm readers", [](WarmRig&, WarmFacts& f) { f.readersStale = true; }},
        {"only the render position is known", [](WarmRig&, WarmFacts& f) {
             f.transportPosition = -1;
             f.renderPosition = 100000;
         }},
        {"playing outside AAX", [](WarmRig&, WarmFacts& f) { f.transportPlaying = true; }},
        {"no region at or after the playhead", [](WarmRig&, WarmFacts& f) { f.transportPosition = 10000000; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh rig and facts that would schedule, then breaks a
        // condition. The times of 9500 lie 500 ms before the clock's 10000, and sample 10000000 is
        // about 208 s in, far behind the region's end at 5 s.
        WarmRig rig;
        rig.region(1.0, 4.0);
        WarmFacts f = rig.facts(100000, false);
        c.change(rig, f);
        EXPECT_FALSE(rig.warm.decide(f, rig.renderer)) << c.what;
        EXPECT_TRUE(rig.posted.empty()) << c.what;
        // A refusal must not leave the pending flag up, or no later tick could schedule anything.
        EXPECT_FALSE(rig.warm.araWarmPending.load()) << c.what;
    }
}

TEST(AraWarmScheduling, PlayingWithoutALoopWarmsARegionOnlyBetweenOneAndAHalfAndFourSecondsAhead)
{
    // The playhead is at 480000, which is 10 s. Regions starting 1.0 s and 4.5 s later fall
    // outside the window, and the one 2.0 s later falls inside.
    for (const auto& [ahead, posts] : std::vector<std::pair<double, bool>>{{1.0, false}, {2.0, true}, {4.5, false}}) {
        WarmRig rig;
        // 10000 - 8900 is 1100 ms, just past the one second without a block that the decision
        // waits for.
        rig.record.lastBlockMs = 8900.0;  // more than a second without a block
        rig.region(10.0 + ahead, 1.0);
        WarmFacts f = rig.facts(480000, true);
        f.aax = true;
        EXPECT_EQ(rig.warm.decide(f, rig.renderer), posts) << ahead;
        if (posts) {
            ASSERT_EQ(rig.warm.lastScheduled.kind, AraWarmUp::Kind::aax);
            // The target is the region's start in samples, here 12 s * 48000 = 576000. Without a
            // loop the job carries a loop start of -1.
            EXPECT_EQ(rig.warm.lastScheduled.aax.target, static_cast<std::int64_t>((10.0 + ahead) * kWarmRate));
            EXPECT_EQ(rig.warm.lastScheduled.aax.loop.start, -1);
            EXPECT_FALSE(rig.warm.lastScheduled.aax.wrap);
        }
    }
}

TEST(AraWarmScheduling, InsideALoopTheDistanceWrapsToTheLoopStart)
{
    WarmRig rig;
    rig.record.lastBlockMs = 8900.0;
    // From 400000 to the loop end at 480000 and on to the region at 0 makes 80000 samples, about
    // 1.67 s, which lies inside the 1.5 to 4 s window. The region at 12 s is sample 576000, which
    // the loop does not reach.
    rig.region(0.0, 1.0);    // at the loop start
    rig.region(12.0, 1.0);   // after the loop end: not offered
    WarmFacts f = rig.facts(400000, true);
    f.aax = true;
    f.loop = WarmLoop{0, 480000};
    ASSERT_TRUE(rig.warm.decide(f, rig.renderer));
    const auto& job = rig.warm.lastScheduled.aax;
    EXPECT_EQ(job.target, 0);
    EXPECT_EQ(job.loop.start, 0);
    EXPECT_EQ(job.loop.end, 480000);
    EXPECT_TRUE(job.wrap);  // the target lies before the playhead
    // The bridge planning came first and found no continuation.
    EXPECT_EQ(rig.warm.araBridgeStatus.load(), 1);
}

TEST(AraWarmScheduling, TheSameStartLatencyAndStateAreNeverWarmedTwice)
{
    WarmRig rig;
    rig.region(1.0, 4.0);
    // Position, latency and state hash together identify a finished warm-up. Seeding all three
    // makes the decision treat this start as done.
    rig.warm.araWarmReportPosition = 100000;
    rig.warm.araWarmReportLatency = rig.latency;
    rig.warm.araWarmedStateHash = 77;
    // The job compares this playhead with the one it was scheduled for and gives up if they
    // differ, so it must match for the job below to complete.
    rig.controller.transportPosition = 100000;
    EXPECT_FALSE(rig.warm.decide(rig.facts(100000, false), rig.renderer));
    // A difference of a single sample in the latency is enough to make it another warm-up.
    rig.latency += 1;
    EXPECT_TRUE(rig.warm.decide(rig.facts(100000, false), rig.renderer));
    // A warm-up that completes records its start: the next tick leaves it alone.
    rig.posted.back()();
    EXPECT_EQ(rig.warm.araWarmCompleted.load(), 1);
    EXPECT_FALSE(rig.warm.decide(rig.facts(100000, false), rig.renderer));
}

TEST(AraWarmScheduling, AWarmReaderThatFailedIsReplacedOnlyAfterHalfASecond)
{
    ara::AraDocumentController6 controller;
    kv6::test::FakeAraDocument doc{controller};
    auto& source = doc.addClickSource("s", kWarmRate, 1, 48000, {100});
    auto& track = doc.addTrack("t");
    ara::AraPlaybackRegion6& region = doc.addRegion(source, &track, 0.0, 1.0);
    ara::AraPlaybackRenderer6 renderer{&controller};
    renderer.regions = {&region};
    renderer.prepareToPlay(kWarmRate, 512, 2, juce::AudioProcessor::singlePrecision);
    AraWarmUp warm;
    const double now = 50000.0;
    // The return value is the number of warm readers made in this call: one at first, none while
    // the reader is kept, and one again when it is replaced.
    EXPECT_EQ(warm.refreshWarmReaders(renderer, controller.modelGate, now), 1);  // none yet
    auto& entry = renderer.readers.at(source.model.get());
    ASSERT_NE(entry.warm, nullptr);
    // A failure alone is not enough: at 300 ms old the reader is kept, at 600 ms it is replaced.
    // The wait keeps a source that fails every time from being opened again on every tick.
    entry.warm->failures = 1;
    entry.warm->createdMs = now - 300.0;
    const ara::WarmSourceReader* kept = entry.warm.get();
    EXPECT_EQ(warm.refreshWarmReaders(renderer, controller.modelGate, now), 0);
    EXPECT_EQ(entry.warm.get(), kept);
    entry.warm->createdMs = now - 600.0;
    EXPECT_EQ(warm.refreshWarmReaders(renderer, controller.modelGate, now), 1);
    // A new reader is recognized by its cleared failure count and its creation time. The pointer
    // is not compared, since a new object may get the old one's address.
    EXPECT_EQ(entry.warm->failures.load(), 0);
    EXPECT_DOUBLE_EQ(entry.warm->createdMs, now);
    EXPECT_TRUE(entry.warm->reader->isValid());
    EXPECT_GE(controller.modelGate.writeCount.load(), 3);  // each refresh inside the gate as writer
    renderer.releaseResources();
}

TEST(AraWarmScheduling, AnUnchangedLayoutPublishesThePiecesOnce)
{
    AraWarmUp warm;
    // -1 means that nothing was ever published, in contrast to the 0 of a published empty list at
    // the end of this test.
    EXPECT_EQ(warm.rendererPiecesCount(), -1);
    std::vector<ara::AraRegionRecord> records(3);
    records[0].playStart = 0, records[0].playEnd = 1000, records[0].order = 0;
    records[1].playStart = 1000, records[1].playEnd = 2000, records[1].order = 1;
    records[2].playStart = 3000, records[2].playEnd = 4000, records[2].order = 2;
    // The marks say which records belong to this renderer. Records 0 to 1000 and 1000 to 2000
    // touch and become one piece, while 3000 to 4000 is left out.
    const std::vector<bool> marked{true, true, false};
    EXPECT_TRUE(warm.publishTimeline(records, marked));
    // The second call finds the same pieces and publishes nothing, so a steady layout does not
    // replace the list on every tick.
    EXPECT_FALSE(warm.publishTimeline(records, marked));
    // Two touching pieces of the renderer join; the unmarked one stays out.
    EXPECT_EQ(warm.rendererPieces(), (std::vector<kv6::araside::PieceRange>{{0, 2000}}));
    // Replaced lists are retired and freed once the ticks have passed them.
    for (int i = 0; i < 20; ++i) {
        // A new end in each round makes the layout differ every time. Records 0 and 2 are marked
        // and do not touch, so the count is 2.
        records[2].playEnd = 4001 + i;
        EXPECT_TRUE(warm.publishTimeline(records, {true, false, true}));
        EXPECT_EQ(warm.rendererPiecesCount(), 2);
    }
    // After 20 replacements at most two old lists are left. They are not freed at once because a
    // reader may still be using the list that was just replaced.
    EXPECT_LE(warm.retiredPieceLists(), 2u);
    // Nothing playing: an empty list.
    for (auto& r : records)
        r.playEnd = r.playStart;
    EXPECT_TRUE(warm.publishTimeline(records, marked));
    EXPECT_EQ(warm.rendererPiecesCount(), 0);
    EXPECT_EQ(warm.status().pieces, 0);
}

TEST(AraWarmScheduling, ConsiderBridgeTarget)
{
    using kv6::araside::BridgeCandidates;
    // The fields are the loop flag, the position to measure from, the loop, the best target so far
    // and its distance; -1 means none yet. Each call replaces the target only if the new one is
    // nearer.
    BridgeCandidates plain{false, 1000, {}, -1, -1};
    considerBridgeTarget(plain, 500);  // behind: rejected
    EXPECT_EQ(plain.target, -1);
    // 3000 is 2000 away and is taken first, then 2000 wins with a distance of 1000. Offering it
    // again changes nothing.
    considerBridgeTarget(plain, 3000);
    considerBridgeTarget(plain, 2000);
    considerBridgeTarget(plain, 2000 + 0);
    EXPECT_EQ(plain.target, 2000);
    EXPECT_EQ(plain.distance, 1000);
    BridgeCandidates looping{true, 900, {0, 1000}, -1, -1};
    // From 900 in the loop 0 to 1000, the position 100 is 100 samples to the end plus 100 from the
    // start, so 200. The 50 samples to 950 win.
    considerBridgeTarget(looping, 100);  // wraps: 200
    considerBridgeTarget(looping, 950);  // 50
    EXPECT_EQ(looping.target, 950);
    // Far positions never overflow.
    BridgeCandidates far{false, -1, {}, -1, -1};
    considerBridgeTarget(far, std::int64_t{1} << 62);
    EXPECT_EQ(far.target, std::int64_t{1} << 62);
    // The true distance between these two is larger than an int64 can hold, so it is held at the
    // maximum instead of wrapping to a negative value.
    BridgeCandidates marks{false, std::numeric_limits<std::int64_t>::min(), {}, -1, -1};
    considerBridgeTarget(marks, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(marks.distance, std::numeric_limits<std::int64_t>::max());
    // 2500 lies one and a half loops behind the end of 0 to 1000 and folds back to 500. A loop of
    // no length, or one that starts below 0, leaves the position unchanged.
    EXPECT_EQ(kv6::araside::foldIntoLoop(2500, {0, 1000}), 500);
    EXPECT_EQ(kv6::araside::foldIntoLoop(2500, {1000, 1000}), 2500);  // no loop
    EXPECT_EQ(kv6::araside::foldIntoLoop(2500, {-1, 1000}), 2500);
}

// ------------------------------------------------------------------------------------------------
// The bridge planning

TEST(AraWarmBridge, ABusyCallbackLockLeavesTheStatusAlone)
{
    WarmRig rig;
    rig.region(3.0, 1.0);
    rig.continuation(100000, {0, 480000});
    // A value that none of the planning outcomes uses, so any write to the status would show.
    rig.warm.araBridgeStatus = 42;
    {
        const WarmLockHolder held(rig.lock);
        // The planning only tries the lock. If it waited for the callback, this call would hang,
        // because the holder releases the lock at the end of the scope.
        EXPECT_FALSE(rig.warm.araPlanBridge(rig.renderer, {0, 480000}));
    }
    EXPECT_EQ(rig.warm.araBridgeStatus.load(), 42);
    EXPECT_TRUE(rig.posted.empty());
}

TEST(AraWarmBridge, Statuses)
{
    const WarmLoop loop{0, 480000};
    constexpr std::int64_t c0 = 100000;
    constexpr std::int64_t three = 3 * 48000;
    struct Case {
        const char* what;
        std::function<void(WarmRig&, WarmLoop&)> setUp;
        int status;
    };
    // region() takes seconds, while the cases are easier to read in samples.
    const auto at = [](std::int64_t sample) { return static_cast<double>(sample) / kWarmRate; };
    // Each case changes one thing in a setup that would otherwise post a bridge, and 0 is the
    // status for posted. The checks have an order: without a loop the status is 2 even if the
    // continuation also lies inside a region, which alone would give 3.
    const std::vector<Case> cases{
        {"no continuation", [&](WarmRig& r, WarmLoop&) { r.region(at(c0 + 1000), 1.0); r.record.aheadValid = 0; }, 1},
        {"no loop", [&](WarmRig& r, WarmLoop& l) { r.region(at(c0 + 1000), 1.0); l = {}; }, 2},
        {"continuation before the loop", [&](WarmRig& r, WarmLoop& l) {
             r.region(at(300000), 1.0);
             l = {200000, 480000};
             r.record.aheadLoopStart = l.start;
         }, 2},
        {"continuation inside a region", [&](WarmRig& r, WarmLoop&) { r.region(at(c0 - 1000), 1.0); }, 3},
        {"the loop outranks the region", [&](WarmRig& r, WarmLoop& l) { r.region(at(c0 - 1000), 1.0); l = {}; }, 2},
        {"no target", [&](WarmRig& r, WarmLoop&) { r.region(at(600000), 1.0); }, 4},
        {"another loop was rendered", [&](WarmRig& r, WarmLoop&) {
             r.region(at(c0 + 1000), 1.0);
             r.record.aheadLoopEnd = 400000;
         }, 5},
        {"another latency", [&](WarmRig& r, WarmLoop&) { r.region(at(c0 + 1000), 1.0); r.latency += 1; }, 6},
        {"exactly three seconds ahead", [&](WarmRig& r, WarmLoop&) { r.region(at(c0 + three), 1.0); }, 0},
        {"one sample more", [&](WarmRig& r, WarmLoop&) { r.region(at(c0 + three + 1), 1.0); }, 7},
        {"the loop start, wrapped", [&](WarmRig& r, WarmLoop& l) {
             r.region(0.0, 0.5);
             l = {0, c0 + 1000};
             r.record.aheadLoopEnd = l.end;
         }, 0},
    };
    for (const Case& c : cases) {
        WarmRig rig;
        // The continuation is written before the case's own change, so a case can overwrite any
        // part of it.
        rig.continuation(c0, loop);
        WarmLoop l = loop;
        c.setUp(rig, l);
        // In the two limit cases the target is 144000 samples past c0, which is still posted, and
        // 144001, which is not. In the wrapped case the loop ends at 101000, so the region at 0 is
        // just 1000 samples away.
        EXPECT_EQ(rig.warm.araPlanBridge(rig.renderer, l), c.status == 0) << c.what;
        EXPECT_EQ(rig.warm.araBridgeStatus.load(), c.status) << c.what;
        // The playhead is recorded for every outcome, refusals included, so a status can be read
        // together with the position it was found for.
        EXPECT_EQ(rig.warm.araBridgePlayhead.load(), c0) << c.what;
        EXPECT_EQ(rig.posted.size(), c.status == 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(rig.warm.araWarmPending.load(), c.status == 0) << c.what;
    }
}

TEST(AraWarmBridge, TheJobRendersFromTheContinuationToTheTargetAndPublishes)
{
    WarmRig rig;
    const WarmLoop loop{0, 480000};
    rig.region(static_cast<double>(102000) / kWarmRate, 1.0);
    rig.continuation(100000, loop);
    // The hash is passed on to the job as its token and ends up in araWarmedStateHash once the
    // bridge has published.
    rig.warm.currentStateHash = 9;
    ASSERT_TRUE(rig.warm.araPlanBridge(rig.renderer, loop));
    rig.posted.back()();
    // From b + c0 to b + c0 + d in chunks of at most 512, through the loop-aware path.
    ASSERT_FALSE(rig.renders.empty());
    // Render positions include the latency: the continuation 100000 is rendered from 101000, and
    // the target 102000 is reached at 103000. At most 512 samples at a time makes that at least
    // four renders.
    EXPECT_EQ(rig.renders.front().position, rig.latency + 100000);
    std::int64_t end = rig.renders.front().position;
    for (const WarmRender& r : rig.renders) {
        // Each render must start where the previous one ended; a gap or an overlap would leave the
        // engine in a state that does not belong to the target.
        EXPECT_EQ(r.position, end);
        EXPECT_LE(r.count, 512);
        EXPECT_FALSE(r.linear);
        EXPECT_EQ(r.loopStart, 0);
        end += r.count;
    }
    EXPECT_EQ(end, rig.latency + 102000);
    EXPECT_EQ(rig.mostRendersPerHold, 1);
    // The continuation now points at the target, so the callback can go on there without a reset.
    // The last block size is set to 0, because no real block led to this position.
    EXPECT_EQ(rig.record.aheadNextPosition.load(), 102000);
    EXPECT_EQ(rig.record.aheadLastBlock.load(), 0);
    EXPECT_EQ(rig.record.araBridgeProgress.load(), -1);
    EXPECT_EQ(rig.warm.araBridgesDone.load(), 1);
    EXPECT_EQ(rig.warm.araWarmReportPosition.load(), 102000);
    EXPECT_EQ(rig.warm.araWarmedStateHash.load(), 9u);
    EXPECT_FALSE(rig.warm.araWarmPending.load());
}

TEST(AraWarmBridge, TheJobStopsRestartsOrPublishesAtOnce)
{
    const WarmLoop loop{0, 480000};
    {
        // The continuation moved: nothing rendered, nothing published.
        WarmRig rig;
        rig.continuation(100000, loop);
        rig.record.aheadNextPosition = 100256;
        rig.warm.araWarmPending = true;
        // The job still expects the continuation at 100000, the fourth value, but the record now
        // says 100256. Rendering on would start from a position the engine is no longer at.
        rig.warm.runBridge({102000, rig.latency, loop, 100000, 1});
        EXPECT_TRUE(rig.renders.empty());
        EXPECT_EQ(rig.warm.araBridgesDone.load(), 0);
        EXPECT_EQ(rig.record.aheadNextPosition.load(), 100256);
        EXPECT_FALSE(rig.warm.araWarmPending.load());
    }
    {
        // Progress outside [b + c0, u] restarts at b + c0.
        WarmRig rig;
        rig.continuation(100000, loop);
        // Left over from another bridge: with a latency of 1000, this one spans 101000 to 102000,
        // and 5 lies outside it.
        rig.record.araBridgeProgress = 5;
        rig.warm.runBridge({101000, rig.latency, loop, 100000, 1});
        ASSERT_FALSE(rig.renders.empty());
        EXPECT_EQ(rig.renders.front().position, rig.latency + 100000);
    }
    {
        // A block arrives mid-bridge: it stops without publishing.
        WarmRig rig;
        rig.continuation(100000, loop);
        // A new block time tells the job that the callback is running again. It checks between
        // renders, so a single render happens, and the old continuation stays in place.
        rig.onRender = [&rig](const WarmRender&) { rig.record.lastBlockMs = 12345.0; };
        rig.warm.runBridge({102000, rig.latency, loop, 100000, 1});
        EXPECT_EQ(rig.renders.size(), 1u);
        EXPECT_EQ(rig.warm.araBridgesDone.load(), 0);
        EXPECT_EQ(rig.record.aheadNextPosition.load(), 100000);
    }
    {
        // A target outside the loop (d = -1): published at once.
        WarmRig rig;
        rig.continuation(100000, loop);
        // 500000 lies beyond the loop end at 480000, so there is no way to it along the loop and
        // no distance to render.
        rig.warm.runBridge({500000, rig.latency, loop, 100000, 1});
        EXPECT_TRUE(rig.renders.empty());
        EXPECT_EQ(rig.record.aheadNextPosition.load(), 500000);
        EXPECT_EQ(rig.warm.araBridgesDone.load(), 1);
    }
}

// ------------------------------------------------------------------------------------------------
// The stopped-start and AAX warm-ups

TEST(AraWarmStoppedStart, RendersAQuarterSecondPlusThePreRollPacedAndPublishesTheStart)
{
    WarmRig rig;
    // Must equal the job's own transport position; otherwise the job stops before it has begun.
    rig.controller.transportPosition = 100000;
    const double start = rig.clock.load();
    std::int64_t written = 0;
    bool ranAhead = false;
    rig.onRender = [&](const WarmRender& r) {
        // Never ahead of real time counted from the start.
        ranAhead = ranAhead || static_cast<double>(written) * 1000.0 / kWarmRate > rig.clock.load() - start + 1e-9;
        written += r.count;
    };
    rig.warm.araWarmPending = true;
    rig.warm.runStoppedStart({100000, rig.latency, 5, 100000});
    // With these numbers the first sample is 100000 + 1000 - 2000 - 12000 = 87000, and the job
    // renders 14000 samples up to 101000.
    const std::int64_t from = 100000 + rig.latency - rig.preRoll - static_cast<std::int64_t>(0.25 * kWarmRate);
    ASSERT_FALSE(rig.renders.empty());
    EXPECT_EQ(rig.renders.front().position, from);
    EXPECT_TRUE(rig.renders.front().linear);
    EXPECT_EQ(written, 100000 + rig.latency - from);
    EXPECT_EQ(rig.mostRendersPerHold, 1);
    for (const WarmRender& r : rig.renders)
        EXPECT_LE(r.count, 512);
    EXPECT_FALSE(ranAhead);
    // The other side of the pacing: all but the last block must have been waited for, here at
    // least (14000 - 512) / 48 = 281 ms. A job that rendered everything in one go would fail here.
    EXPECT_GE(rig.clock.load() - start, static_cast<double>(written - 512) * 1000.0 / kWarmRate);
    EXPECT_EQ(rig.plans, 1);
    EXPECT_EQ(rig.record.aheadValid.load(), 1);
    EXPECT_EQ(rig.record.aheadNextPosition.load(), 100000);
    EXPECT_EQ(rig.record.aheadLatency.load(), rig.latency);
    // The start is published twice over: as a continuation for the next block and as a warm start
    // with its own position, latency and ready flag.
    EXPECT_EQ(rig.record.araWarmStartPosition.load(), 100000);
    EXPECT_EQ(rig.record.araWarmStartLatency.load(), rig.latency);
    EXPECT_EQ(rig.record.araWarmStartReady.load(), 1);
    EXPECT_EQ(rig.record.araWarmStartMark.load(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(rig.warm.araWarmStarted.load(), 1);
    EXPECT_EQ(rig.warm.araWarmCompleted.load(), 1);
    EXPECT_EQ(rig.warm.araWarmAbandoned.load(), 0);
    EXPECT_EQ(rig.warm.araWarmJobsDone.load(), 1);
    EXPECT_EQ(rig.record.araWarmHandoffs.load(), 1);
    EXPECT_EQ(rig.warm.araWarmedStateHash.load(), 5u);
    EXPECT_FALSE(rig.warm.araWarmPending.load());
}

TEST(AraWarmStoppedStart, IsAbandonedOnceWhenTheTransportMovesOrTheEpochAdvances)
{
    const std::vector<std::pair<const char*, std::function<void(WarmRig&)>>> moves{
        {"the stopped playhead moved", [](WarmRig& r) { r.controller.transportPosition = 200000; }},
        {"the audio callback advanced the epoch", [](WarmRig& r) { r.record.araTransportEpoch.fetch_add(1); }},
        {"the latency changed", [](WarmRig& r) { r.latency += 64; }},
        {"a writer waits on the gate", [](WarmRig& r) { r.controller.modelGate.writerWaiting = true; }},
    };
    for (const auto& [what, move] : moves) {
        WarmRig rig;
        rig.controller.transportPosition = 100000;
        rig.onRender = [&rig, &move = move](const WarmRender&) {
            // The change comes during the second render. The job checks its conditions before the
            // third, so exactly two are recorded.
            if (rig.renders.size() == 2)
                move(rig);
        };
        rig.warm.runStoppedStart({100000, rig.latency, 5, 100000});
        EXPECT_EQ(rig.renders.size(), 2u) << what;
        EXPECT_EQ(rig.warm.araWarmAbandoned.load(), 1) << what;
        EXPECT_EQ(rig.warm.araWarmCompleted.load(), 0) << what;
        // An abandoned job publishes neither a start nor a continuation and leaves the warmed hash
        // at 0, so the same start can be tried again.
        EXPECT_EQ(rig.record.araWarmStartReady.load(), 0) << what;
        EXPECT_EQ(rig.record.aheadValid.load(), 0) << what;
        EXPECT_EQ(rig.warm.araWarmedStateHash.load(), 0u) << what;
    }
    // Stopped before its reset: nothing counted.
    WarmRig rig;
    // The playhead is off by one sample before the job begins, so it counts neither as started nor
    // as abandoned.
    rig.controller.transportPosition = 100001;
    rig.warm.runStoppedStart({100000, rig.latency, 5, 100000});
    EXPECT_EQ(rig.warm.araWarmStarted.load(), 0);
    EXPECT_EQ(rig.warm.araWarmAbandoned.load(), 0);
}

TEST(AraWarmStoppedStart, ABusyLockIsRetriedFiftyTimes)
{
    WarmRig rig;
    rig.controller.transportPosition = 100000;
    int sleeps = 0;
    // Replaces the stepping sleep with a counter, so the number of retries can be read directly.
    rig.warm.host.sleepMs = [&sleeps](int) { ++sleeps; };
    {
        const WarmLockHolder held(rig.lock);
        rig.warm.runStoppedStart({100000, rig.latency, 5, 100000});
    }
    // After 50 failed attempts the job gives up without having been counted as started, so a
    // callback that holds the lock for long cannot block the warm thread forever.
    EXPECT_EQ(sleeps, 50);
    EXPECT_TRUE(rig.renders.empty());
    EXPECT_EQ(rig.warm.araWarmStarted.load(), 0);
}

TEST(AraWarmAax, ALoopedTargetRendersOneLoopLaterAndAGivingUpJobKeepsItsToken)
{
    WarmRig rig;
    const WarmLoop loop{48000, 144000};
    // The loop is 96000 samples long, so the target 60000 is rendered as 156000, and with the
    // latency the job ends at 157000. It starts one pre-roll earlier, at 155000, without the
    // quarter second that the stopped start adds.
    rig.warm.runAax({60000, rig.latency, 11, loop, true});
    ASSERT_FALSE(rig.renders.empty());
    const WarmRender& last = rig.renders.back();
    EXPECT_EQ(last.position + last.count, 60000 + (loop.end - loop.start) + rig.latency);
    EXPECT_EQ(rig.renders.front().position, 60000 + (loop.end - loop.start) + rig.latency - rig.preRoll);
    EXPECT_FALSE(rig.renders.front().linear);
    EXPECT_EQ(rig.mostRendersPerHold, 1);
    // What is published is the target itself and not its position one loop later, because the
    // transport will arrive at 60000.
    EXPECT_EQ(rig.record.aheadNextPosition.load(), 60000);
    EXPECT_EQ(rig.record.aheadLoopStart.load(), loop.start);
    EXPECT_EQ(rig.record.aheadLoopEnd.load(), loop.end);
    EXPECT_EQ(rig.warm.araWarmJobsDone.load(), 1);
    EXPECT_EQ(rig.warm.araWarmedStateHash.load(), 11u);

    // Without the loop flag: up to a + b.
    WarmRig plain;
    // Here the last flag is off, so rendering ends at 61000 although a loop is given.
    plain.warm.runAax({60000, plain.latency, 11, loop, false});
    EXPECT_EQ(plain.renders.back().position + plain.renders.back().count, 60000 + plain.latency);

    // A busy lock: nothing published, the token recorded all the same.
    WarmRig busy;
    busy.warm.araWarmPending = true;
    {
        const WarmLockHolder held(busy.lock);
        busy.warm.runAax({60000, busy.latency, 13, loop, true});
    }
    EXPECT_TRUE(busy.renders.empty());
    EXPECT_EQ(busy.warm.araWarmJobsDone.load(), 0);
    // Unlike an abandoned stopped start, which leaves the hash at 0, this job records its token
    // even when it got no lock.
    EXPECT_EQ(busy.warm.araWarmedStateHash.load(), 13u);
    EXPECT_FALSE(busy.warm.araWarmPending.load());
}

// Every publish copies the engine's settled flag into the record, as it is
// at the publish; a job that publishes nothing leaves the copy alone.
TEST(AraWarmJobs, EveryPublishCopiesTheEnginesSettledFlag)
{
    const WarmLoop loop{0, 480000};
    const struct {
        const char* name;
        std::function<void(WarmRig&)> run;
        bool publishes;
    } jobs[] = {
        {"loop bridge",
         [&](WarmRig& r) {
             r.continuation(100000, loop);
             r.warm.runBridge({102000, r.latency, loop, 100000, 1});
         },
         true},
        {"stopped start",
         [](WarmRig& r) {
             r.controller.transportPosition = 100000;
             r.warm.runStoppedStart({100000, r.latency, 5, 100000});
         },
         true},
        {"AAX", [&](WarmRig& r) { r.warm.runAax({60000, r.latency, 11, loop, false}); }, true},
        {"a bridge whose continuation moved",
         [&](WarmRig& r) {
             r.continuation(100000, loop);
             r.record.aheadNextPosition = 100256;
             r.warm.runBridge({102000, r.latency, loop, 100000, 1});
         },
         false},
    };
    for (const auto& job : jobs)
        for (const bool settled : {true, false}) {
            // Names the job and the flag in a failure message, since both loops share the same
            // check.
            SCOPED_TRACE(std::string(job.name) + (settled ? ", settled" : ", not settled"));
            WarmRig rig;
            rig.settled = settled;
            rig.record.settledReported = 2;  // neither value: shows whether it was written
            job.run(rig);
            EXPECT_EQ(rig.record.settledReported.load(), job.publishes ? (settled ? 1 : 0) : 2);
        }
}

TEST(AraWarmJobs, NoBlockSizeOrScratchRendersNothing)
{
    // Each pair sets one of the two sizes to 0; either alone leaves a job with no block it could
    // render.
    for (const auto& [block, scratch] : std::vector<std::pair<int, int>>{{0, 4096}, {512, 0}}) {
        const WarmLoop loop{0, 480000};
        WarmRig rig;
        rig.maxBlock = block;
        rig.scratch = scratch;
        // The playhead and the continuation match what the jobs expect, so each gets past its
        // first checks and meets the missing block size.
        rig.controller.transportPosition = 100000;
        rig.continuation(100000, loop);
        rig.warm.runBridge({102000, rig.latency, loop, 100000, 1});
        rig.warm.runStoppedStart({100000, rig.latency, 5, 100000});
        rig.warm.runAax({60000, rig.latency, 11, loop, true});
        EXPECT_TRUE(rig.renders.empty());
        EXPECT_EQ(rig.warm.araWarmJobsDone.load(), 0);
        EXPECT_EQ(rig.warm.araBridgesDone.load(), 0);
        EXPECT_EQ(rig.warm.araWarmAbandoned.load(), 1);  // the stopped start had begun
    }
}

TEST(AraWarmJobs, FarPositionsAndMarksNeverOverflow)
{
    constexpr std::int64_t far = std::int64_t{1} << 62;
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    // The positions are 2^62, a value ten below the largest int64 and -1. Adding the latency of
    // 1000 to the second would already overflow.
    for (const std::int64_t x : {far, top - 10, std::int64_t{-1}}) {
        WarmRig rig;
        rig.controller.transportPosition = x;
        rig.warm.runStoppedStart({x, rig.latency, 5, x});
        std::int64_t rendered = 0;
        for (const WarmRender& r : rig.renders)
            rendered += r.count;
        // However extreme the position, a job may not render more than its normal 2000 + 12000
        // samples; a wrapped difference could ask for a huge number.
        EXPECT_LE(rendered, rig.preRoll + static_cast<std::int64_t>(0.25 * kWarmRate)) << x;
        rig.continuation(x, {0, 480000});
        rig.warm.runBridge({far, rig.latency, {0, 480000}, x, 1});
        // The length of this loop does not fit into an int64, so adding it to the target must not
        // be attempted blindly.
        rig.warm.runAax({x, rig.latency, 1, {bottom, top}, true});
    }
    kv6::araside::BridgeCandidates c{true, bottom, {0, 480000}, -1, -1};
    considerBridgeTarget(c, top);
    EXPECT_EQ(c.target, top);
    EXPECT_EQ(kv6::araside::foldIntoLoop(top, {0, 480000}), top % 480000);
    // Such a loop counts as invalid, so code that checks valid() does not compute its length.
    EXPECT_FALSE((WarmLoop{bottom, top}).valid());
}

TEST(AraWarmJobs, TheWarmPoolIsMadeOnFirstUseWithOneNamedThread)
{
    WarmRig rig;
    // Declared after the rig so that it is destroyed before it, since the pool's thread works on
    // the rig.
    std::unique_ptr<juce::ThreadPool> pool;
    rig.warm.host.pool = &pool;
    // Without a post function the job goes to the pool, and the first job has to create it.
    rig.warm.host.post = nullptr;
    rig.region(1.0, 4.0);
    std::string name;
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    const std::thread::id test = std::this_thread::get_id();
    // Called on the test's thread during the decision and on the pool's thread by the job. The id
    // check keeps just the job's call, and the name of its thread is read there.
    rig.warm.host.totalLatency = [&] {
        const std::lock_guard<std::mutex> l(m);
        if (std::this_thread::get_id() != test && !ran) {
            name = kv6::platform::currentThreadName();
            ran = true;
            cv.notify_all();
        }
        return rig.latency;
    };
    ASSERT_TRUE(rig.warm.decide(rig.facts(100000, false), rig.renderer));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->getNumThreads(), 1);
    {
        std::unique_lock<std::mutex> l(m);
        // Waits for the job itself to have run, so the name is filled in before it is compared.
        cv.wait(l, [&] { return ran; });
    }
    // Waits for the job to end, because it still uses the locals captured above. Those would be
    // destroyed before the pool is.
    pool->removeAllJobs(true, 5000);
    EXPECT_EQ(name, "Kolvaren6 ARA Warm");
    // Linux allows 15 characters for a thread name, so the system sees the name cut after the W.
    EXPECT_EQ(kv6::platform::osThreadName("Kolvaren6 ARA Warm"), "Kolvaren6 ARA W");
}

}  // namespace
