// The asynchronous road of a kit file into a lane, with kits written by the kit
// writer, the real one-thread pool and a pumped message loop.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "../../audio/sources/KitFixtures.h"
#include "audio/stream/RenderWorker.h"
#include "platform/Threads.h"
#include "state/kitload/ZemLoads.h"
#include "support/TestEnv.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace kv6::state {
namespace {

using test::pumpFor;
using test::pumpUntil;
using test::writeFixtureKit;

// Member order matters here: site is built from engineMutex, *worker and *cells, so those three
// must be declared above it. The road is created last, in the constructor body, because its hooks
// reach into the other members through this.
struct Road {
    std::mutex engineMutex;
    std::unique_ptr<render::RenderWorkerContext> worker = std::make_unique<render::RenderWorkerContext>();
    std::unique_ptr<voices::LaneInstruments> cells = std::make_unique<voices::LaneInstruments>();
    voices::InstallSite site{engineMutex, *worker, *cells, true};
    juce::ThreadPool pool{1};
    bool kitMode = true;
    std::atomic<int> mapResets{0};
    std::unique_ptr<KitLoadRoad> road;

    Road()
    {
        // The test thread takes the part of the JUCE message thread, so what the road sends there
        // runs when a test pumps the loop and not by itself.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        render::StreamPoolSettings settings;
        settings.poolSize = 2;
        settings.enabled = 1;
        render::resetWorkerContext(*worker, settings);
        cells->plan.prepared = 1;
        KitLoadHooks hooks;
        // The pool has one thread, so posted jobs run one after another in the order they were
        // posted. Tests that start two loads in a row rely on that.
        hooks.post = [this](std::function<void()> job) {
            pool.addJob([job = std::move(job)] {
                platform::setCurrentThreadName("Kolvaren6 Zem Load");
                job();
            });
        };
        // Read through this at the time of the call, so a test can flip kitMode after a load has
        // started and the road sees the new value.
        hooks.kitMode = [this] { return kitMode; };
        hooks.sessionRate = [] { return 44100.0; };
        hooks.resetMapKitState = [this] { ++mapResets; };
        road = std::make_unique<KitLoadRoad>(site, std::move(hooks));
    }
    ~Road()
    {
        // The order of the three steps matters. First the pool stops: queued jobs are dropped and
        // a running one gets up to 20 seconds to finish without being interrupted. Then the loop
        // is pumped, so messages already sent are delivered while the road still exists. The road
        // goes last.
        pool.removeAllJobs(false, 20000);
        pumpFor(20);  // release what the last messages hold
        road.reset();
    }
};

TEST(ZemLoads, KitOnDiskLoadsIntoLaneOne)
{
    const std::string dir = kv6::test::makeTempDir("zemload");
    const std::string path = writeFixtureKit(dir, "snare.zem", 3);
    Road r;
    std::optional<ZemLoadOutcome> outcome;
    std::string threadName;
    // This job is queued ahead of the load on the same single thread, so it has written threadName
    // before the decode starts. Once the load has answered, the test thread can read the string.
    r.pool.addJob([&threadName] {
        platform::setCurrentThreadName("Kolvaren6 Zem Load");
        threadName = platform::osThreadName(platform::currentThreadName());
    });
    r.road->loadZemAsync(1, path, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->ok()) << outcome->message;
    const Instrument* inst = r.cells->lanes[1].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->sampleCount, 3);
    EXPECT_NE(r.cells->detectors[1].primary, nullptr);
    // The detector cell must carry the identity of the very instrument in the lane; a mismatch
    // would mean the two were not installed together.
    EXPECT_EQ(r.cells->detectors[1].kitIdentity, voices::kitIdentity(inst));
    EXPECT_EQ(r.road->laneKit(1).path, path);
    EXPECT_EQ(r.road->loadState(1).userLoadGeneration.load(), 0u);  // cleared by the apply
    // The system keeps 15 characters of a thread name, so "Kolvaren6 Zem Load" is cut after the L.
    EXPECT_EQ(threadName, "Kolvaren6 Zem L");
}

TEST(ZemLoads, BadInputKeepsThePreviousKit)
{
    const std::string dir = kv6::test::makeTempDir("zembad");
    const std::string good = writeFixtureKit(dir, "good.zem", 2);
    kv6::test::writeFile(dir + "/corrupt.zem", std::string(64, 'x'));
    const std::string truncated = dir + "/truncated.zem";
    const std::string bytes = kv6::test::readFile(good);
    // Half of a real kit begins with correct bytes, so this fails further into the reading than a
    // file of 64 x characters can be counted on to do.
    kv6::test::writeFile(truncated, bytes.substr(0, bytes.size() / 2));
    Road r;
    std::optional<ZemLoadOutcome> first;
    r.road->loadZemAsync(0, good, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { first = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
    // The raw pointer is the witness for the rest of the test. A reload of the same kit would have
    // the same sample count, but comparing pointers also shows that the instrument was not
    // replaced.
    const Instrument* kept = r.cells->lanes[0].load();
    ASSERT_NE(kept, nullptr);

    struct Case {
        std::string path;
        bool noFile;
    };
    // noFile separates two kinds of failure. A missing path, an empty path and a folder give true,
    // as there is no file to read; a file that exists but does not decode gives false.
    const Case cases[] = {{dir + "/missing.zem", true}, {"", true}, {dir, true},
                          {dir + "/corrupt.zem", false}, {truncated, false}};
    for (const Case& c : cases) {
        std::optional<ZemLoadOutcome> o;
        r.road->loadZemAsync(0, c.path, ZemLoadOrigin::User, [&](ZemLoadOutcome x) { o = std::move(x); });
        ASSERT_TRUE(pumpUntil([&] { return o.has_value(); })) << c.path;
        EXPECT_FALSE(o->ok()) << c.path;
        EXPECT_FALSE(o->message.empty());
        EXPECT_EQ(o->noFile, c.noFile) << c.path;
        EXPECT_EQ(r.cells->lanes[0].load(), kept) << c.path;
        // The recorded path has to stay with the instrument that is still in the lane, not follow
        // the last path that was asked for.
        EXPECT_EQ(r.road->laneKit(0).path, good);
    }
}

TEST(ZemLoads, KitWithoutSamplesFailsAndKeepsTheKit)
{
    const std::string dir = kv6::test::makeTempDir("zemempty");
    const std::string good = writeFixtureKit(dir, "good.zem", 2);
    // A spec without samples still goes through the kit writer, so the file exists and noFile must
    // be false. The refusal comes from the content, and it must happen before lane 5 is touched.
    kv6::test::KitSpec empty;
    const std::string noSamples = kv6::test::writeKit(empty, dir + "/empty.zem");
    Road r;
    std::optional<ZemLoadOutcome> first;
    r.road->loadZemAsync(5, good, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { first = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
    const Instrument* kept = r.cells->lanes[5].load();
    ASSERT_NE(kept, nullptr);
    for (const std::string& path : {noSamples}) {
        std::optional<ZemLoadOutcome> o;
        r.road->loadZemAsync(5, path, ZemLoadOrigin::User, [&](ZemLoadOutcome x) { o = std::move(x); });
        ASSERT_TRUE(pumpUntil([&] { return o.has_value(); })) << path;
        EXPECT_FALSE(o->ok()) << path;
        EXPECT_FALSE(o->noFile) << path;
        EXPECT_EQ(r.cells->lanes[5].load(), kept) << path;
        EXPECT_EQ(r.road->laneKit(5).path, good) << path;
    }
}

TEST(ZemLoads, LaneOutOfRangeAnswersAtOnce)
{
    Road r;
    // Lanes run from 0 to 5, so 6 and -1 are the nearest values outside on either side.
    for (int lane : {6, -1}) {
        std::optional<ZemLoadOutcome> o;
        r.road->loadZemAsync(lane, "", ZemLoadOrigin::User, [&](ZemLoadOutcome x) { o = std::move(x); });
        // Nothing is pumped between the call and this check, so the callback has to run before
        // loadZemAsync returns.
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ(o->message, "load: lane out of range");
        EXPECT_TRUE(o->noFile);
    }
    std::optional<ZemLoadOutcome> o;
    r.road->loadZemAsync(6, "/k/a.zem", ZemLoadOrigin::User, [&](ZemLoadOutcome x) { o = std::move(x); });
    // For a refused lane noFile follows from the path alone: an empty one gives true, while
    // "/k/a.zem" gives false although the test never creates such a file.
    EXPECT_FALSE(o->noFile);
}

TEST(ZemLoads, OnlyTheNewestLoadOfALaneCallsBack)
{
    const std::string dir = kv6::test::makeTempDir("zemtwo");
    const std::string a = writeFixtureKit(dir, "a.zem", 2);
    const std::string b = writeFixtureKit(dir, "b.zem", 4);
    Road r;
    int firstCalls = 0;
    std::optional<ZemLoadOutcome> second;
    // Both loads start without a pump in between, so the answer for a cannot reach the message
    // thread before b has made it stale. The kits differ in size, 2 samples against 4, which shows
    // whose instrument landed.
    r.road->loadZemAsync(3, a, ZemLoadOrigin::User, [&](ZemLoadOutcome) { ++firstCalls; });
    r.road->loadZemAsync(3, b, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { second = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return second.has_value(); }));
    // The extra time gives a late callback of the first load the chance to show up; without it the
    // zero below would prove little.
    pumpFor(100);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(r.cells->lanes[3].load()->sampleCount, 4);
    EXPECT_EQ(r.road->laneKit(3).path, b);
}

// A switch between Kit and the single-lane modes leaves no newer load to answer for the
// loads it ends: a user load hears once that it was cancelled and nothing landed, while
// a system load (nobody waits on it) still ends silently.
TEST(ZemLoads, ALoadAModeSwitchEndsIsAnsweredOnceAsCancelled)
{
    const std::string dir = kv6::test::makeTempDir("zemswitch");
    const std::string a = writeFixtureKit(dir, "a.zem", 2);
    struct Case {
        const char* what;
        ZemLoadOrigin origin;
        bool swapStrips;  // the swap's own step, else only the mode the road reads
        int calls;
    };
    const Case cases[] = {{"user load, family flipped", ZemLoadOrigin::User, false, 1},
                          {"user load, strips swapped", ZemLoadOrigin::User, true, 1},
                          {"system load, family flipped", ZemLoadOrigin::System, false, 0}};
    for (const Case& c : cases) {
        // Each case gets a fresh Road, so lane 2 starts empty and a null pointer at the end means
        // that nothing was installed.
        Road r;
        int calls = 0;
        std::optional<ZemLoadOutcome> outcome;
        r.road->loadZemAsync(2, a, c.origin, [&](ZemLoadOutcome o) {
            ++calls;
            outcome = std::move(o);
        });
        // There are two ways for the load to learn of the switch. The strip swap raises the lane's
        // load generation and its switch epoch while kitMode stays true; the other case changes
        // just the mode the hook reports and leaves both counters alone.
        if (c.swapStrips) {
            r.road->loadState(2).loadGeneration.fetch_add(1);
            r.road->laneSwitchEpoch[2].fetch_add(1);
        } else {
            r.kitMode = false;
        }
        if (c.calls > 0) {
            ASSERT_TRUE(pumpUntil([&] { return calls > 0; })) << c.what;
        }
        // A silent load has no callback to wait for, so the end of the decode is read from the
        // pool. An empty pool is not enough, because the message sent by the decode may still be
        // waiting.
        ASSERT_TRUE(pumpUntil([&] { return r.pool.getNumJobs() == 0; })) << c.what;
        pumpFor(50);  // the decode's answer reaches the message thread
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(r.cells->lanes[2].load(), nullptr) << c.what;
        if (c.calls > 0) {
            EXPECT_TRUE(outcome->cancelled) << c.what;
            EXPECT_EQ(outcome->message, "load: cancelled by an input mode switch");
            EXPECT_FALSE(outcome->noFile);
        }
    }
}

TEST(ZemLoads, UserLoadOutsideKitModeMakesOtherLanesStale)
{
    const std::string dir = kv6::test::makeTempDir("zemmode");
    const std::string a = writeFixtureKit(dir, "a.zem", 2);
    // The same pair of loads runs in both modes. Outside Kit mode the user load on lane 1 ends the
    // system load on lane 4, which then neither calls back nor installs. In Kit mode the lanes are
    // independent and both land.
    for (const bool kitMode : {false, true}) {
        Road r;
        r.kitMode = kitMode;
        int lane4 = 0;
        std::optional<ZemLoadOutcome> lane1;
        r.road->loadZemAsync(4, a, ZemLoadOrigin::System, [&](ZemLoadOutcome) { ++lane4; });
        r.road->loadZemAsync(1, a, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { lane1 = std::move(o); });
        ASSERT_TRUE(pumpUntil([&] { return lane1.has_value(); }));
        pumpFor(100);
        EXPECT_EQ(lane4, kitMode ? 1 : 0) << kitMode;
        EXPECT_EQ(r.cells->lanes[4].load() != nullptr, kitMode);
        // The map's kit state is reset outside Kit mode, twice over this pair of loads, and is
        // left alone in Kit mode.
        EXPECT_EQ(r.mapResets.load(), kitMode ? 0 : 2);
    }
}

TEST(ZemLoads, PreviewParking)
{
    const std::string dir = kv6::test::makeTempDir("zempreview");
    const std::string a = writeFixtureKit(dir, "a.zem", 2);
    Road r;
    std::optional<ZemLoadOutcome> done;
    r.road->requestEditorPreview(2, a, [&](ZemLoadOutcome o) { done = std::move(o); });
    EXPECT_EQ(r.road->previewRequests(), 1u);
    // The start time is copied because a later load sets the field back to 0, and the last checks
    // still need the original value.
    const double start = r.road->loadState(2).previewStartTime;
    EXPECT_GT(start, 0.0);
    // The clock value is an argument, so the expiry is tested without waiting: the claim holds 10
    // after the start and has lapsed 10001 after it.
    EXPECT_TRUE(r.road->previewInFlight(2, start + 10));
    EXPECT_FALSE(r.road->previewInFlight(2, start + 10001));
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    // A later ordinary load of the lane ends the preview's claim.
    r.road->loadZemAsync(2, a, ZemLoadOrigin::System, nullptr);
    // The same time gave true above, so the change comes from the new load and not from the clock.
    // Nothing was pumped, so the claim ends inside the call, which also accepts a null callback.
    EXPECT_FALSE(r.road->previewInFlight(2, start + 10));
    EXPECT_EQ(r.road->loadState(2).previewStartTime, 0.0);
}

}  // namespace
}  // namespace kv6::state
