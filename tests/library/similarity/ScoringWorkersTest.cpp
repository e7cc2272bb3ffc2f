// The scoring workers' state machines with a scorer the tests control: a gate
// holds a pass until the test opens it, so every test waits on the workers'
// progress instead of timing it.
#include "library/similarity/ScoringWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace kv6;
using namespace std::chrono_literals;
using lib::BrowseScoringWorker;
using lib::LaneScoringWorker;

// One finished pass as the hook saw it. cancelled holds the last answer of the cancel predicate,
// so true means the pass gave up and handed back an empty result.
struct Call {
    int drumClass;
    std::string path;
    bool cancelled;
};

// A scorer that notes its calls, waits at a gate while it is closed, then polls the
// cancel predicate once (or, for a long pass, until it says stop).
struct Hook {
    // Guards the fields below wherever the scorer thread can touch them. Tests set longPass
    // without it, but before the worker exists.
    std::mutex m;
    std::condition_variable cv;
    bool gateOpen = true;
    bool longPass = false;
    bool throwing = false;
    // Counts passes that reached the scorer, raised before the gate. calls grows when a pass ends
    // without throwing, so a held pass shows here and not there.
    int entered = 0;
    std::vector<Call> calls;

    // The returned lambda captures this, so the hook has to outlive the worker. The tests declare
    // the hook first, which makes the worker's destructor run before the hook's.
    lib::ClassScorer scorer()
    {
        return [this](lib::Psr6& out, physical::Cd6Cache&, const lib::IndexSnapshot& snapshot, std::uint8_t drumClass,
                      const std::optional<physical::QueryAudio>&, const std::string& path, std::uint64_t,
                      const std::function<bool()>& cancel) {
            std::unique_lock<std::mutex> lock(m);
            ++entered;
            cv.notify_all();
            // Waiting releases the mutex, so a test can keep posting and reading calls while the
            // pass is held. The gate ignores cancel: a held pass ends only after open().
            cv.wait(lock, [this] { return gateOpen; });
            // Copied while the mutex is held, because the polling loop below runs without it.
            const bool endless = longPass;
            if (throwing)
                throw std::runtime_error("scorer failed");
            // Polling with the mutex held would lock waitEntered() and snapshotCalls() out for as
            // long as an endless pass runs.
            lock.unlock();
            bool stopped = cancel();
            while (endless && !stopped)
                stopped = cancel();
            lock.lock();
            calls.push_back({drumClass, path, stopped});
            if (stopped) {
                out = lib::Psr6{};
                return;
            }
            out.generation = snapshot.generation;
            lib::Psr6::Entry e;
            e.path = path;
            out.entries.push_back(e);
            physical::PhysicalDescriptor d{};
            // The class number fills the descriptor, so a test can tell from its values which
            // class's pass supplied it.
            d.fill(drumClass);
            out.queryDescriptor = d;
        };
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m);
        gateOpen = false;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m);
        gateOpen = true;
        cv.notify_all();
    }
    // The count runs from the hook's creation, not from the last wait. A failed ASSERT here leaves
    // this helper only; the calling test carries on.
    void waitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered >= n; }));
    }
    std::vector<Call> snapshotCalls()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

lib::IndexSnapshot snapshotOf(std::uint64_t generation)
{
    lib::IndexSnapshot s;
    s.generation = generation;
    return s;
}

physical::QueryAudio someAudio()
{
    physical::QueryAudio q;
    q.samples.assign(1000, 0.1f);
    return q;
}

// With neither audio nor a path there is nothing to score, and post() stores an empty result
// itself. The key decides what a repeat is: key 5 with generation 4 changes nothing, while key 6
// replaces the result and still leaves publications at 1.
TEST(LaneScoringWorker, ARequestWithoutQueryStoresAPlaceholderWithoutWakingTheThread)
{
    Hook hook;
    LaneScoringWorker w(hook.scorer());
    w.post(2, 5, 9, snapshotOf(3), std::nullopt, "", 0);
    ASSERT_TRUE(w.waitIdle(20s));
    ASSERT_NE(w.resultFor(2), nullptr);
    EXPECT_EQ(w.resultFor(2)->generation, 3u);
    EXPECT_TRUE(w.resultFor(2)->entries.empty());
    EXPECT_TRUE(w.isCurrent(2, 5));
    EXPECT_FALSE(w.isCurrent(2, 6));
    EXPECT_EQ(w.publications(), 1u);
    auto c = w.counters(2);
    EXPECT_EQ(c.resultCount, 1u);
    EXPECT_EQ(c.resultTag, 9u);
    EXPECT_TRUE(c.resultIsPlaceholder);
    w.post(2, 5, 10, snapshotOf(4), std::nullopt, "", 0);  // the same key: nothing
    EXPECT_EQ(w.resultFor(2)->generation, 3u);
    w.post(2, 6, 11, snapshotOf(4), std::nullopt, "", 0);  // a placeholder again: not a new publication
    EXPECT_EQ(w.publications(), 1u);
    EXPECT_EQ(w.counters(2).resultCount, 1u);
    EXPECT_TRUE(w.isCurrent(2, 6));
    EXPECT_EQ(w.resultFor(2)->generation, 4u);
    // Lanes run from 0 to 5, so 6 and -1 are the nearest indices outside the range and yield null.
    EXPECT_EQ(w.resultFor(6), nullptr);
    EXPECT_EQ(w.resultFor(-1), nullptr);
    EXPECT_TRUE(hook.snapshotCalls().empty());
}

TEST(LaneScoringWorker, APendingJobIsReplacedByTheNextPost)
{
    Hook hook;
    hook.close();
    LaneScoringWorker w(hook.scorer());
    w.post(0, 1, 0, snapshotOf(1), someAudio(), "busy", 1);
    // Lane 0 has to occupy the thread before lane 1 is posted; otherwise "first" could start
    // running instead of waiting to be replaced.
    hook.waitEntered(1);
    w.post(1, 10, 0, snapshotOf(1), std::nullopt, "first", 1);
    w.post(1, 11, 0, snapshotOf(1), std::nullopt, "second", 1);
    hook.open();
    ASSERT_TRUE(w.waitIdle(20s));
    const auto calls = hook.snapshotCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].path, "second");
    EXPECT_TRUE(w.isCurrent(1, 11));
    EXPECT_TRUE(w.isCurrent(0, 1));
    EXPECT_EQ(w.resultFor(1)->entries.at(0).path, "second");
    EXPECT_FALSE(w.counters(1).resultIsPlaceholder);
    // One publication for each lane that was scored; the replaced "first" adds none.
    EXPECT_EQ(w.publications(), 2u);
}

TEST(LaneScoringWorker, ResetDiscardsAJobOfTheOldEpoch)
{
    Hook hook;
    hook.close();
    LaneScoringWorker w(hook.scorer());
    w.post(3, 7, 0, snapshotOf(1), someAudio(), "", 0);
    hook.waitEntered(1);
    // The held pass belongs to the epoch that ends here. Its key 7 is posted again at once, so the
    // key alone could not tell the old result from the new request.
    w.reset();
    w.post(3, 7, 0, snapshotOf(1), std::nullopt, "", 0);  // same key, new epoch: a placeholder
    hook.open();
    ASSERT_TRUE(w.waitIdle(20s));
    ASSERT_EQ(hook.snapshotCalls().size(), 1u);
    EXPECT_TRUE(hook.snapshotCalls()[0].cancelled);
    EXPECT_TRUE(w.counters(3).resultIsPlaceholder);
    EXPECT_EQ(w.publications(), 2u);  // the reset and the placeholder
}

// The closed gate lets the three later posts land before the first pass polls cancel. Lane 2 is
// posted ahead of lane 1 to show that posting order does not decide. After lane 0 is cancelled the
// search starts above it and finds lane 1, then starts from the bottom and finds lane 0's new job,
// then lane 2.
TEST(LaneScoringWorker, ACancelledLaneGivesTheLanesAboveItTheirTurn)
{
    Hook hook;
    hook.close();
    LaneScoringWorker w(hook.scorer());
    w.post(0, 1, 0, snapshotOf(1), std::nullopt, "lane0 a", 1);
    hook.waitEntered(1);
    w.post(0, 2, 0, snapshotOf(1), std::nullopt, "lane0 b", 1);  // cancels the running pass
    w.post(2, 1, 0, snapshotOf(1), std::nullopt, "lane2", 1);
    w.post(1, 1, 0, snapshotOf(1), std::nullopt, "lane1", 1);
    hook.open();
    ASSERT_TRUE(w.waitIdle(20s));
    const auto calls = hook.snapshotCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].path, "lane0 a");
    EXPECT_TRUE(calls[0].cancelled);
    // Past the cancelled lane first, then lowest first again.
    EXPECT_EQ(calls[1].path, "lane1");
    EXPECT_EQ(calls[2].path, "lane0 b");
    EXPECT_EQ(calls[3].path, "lane2");
    EXPECT_TRUE(w.isCurrent(0, 2) && w.isCurrent(1, 1) && w.isCurrent(2, 1));
}

TEST(LaneScoringWorker, LanesMapToDrumTypesAndFailuresBecomeProblems)
{
    Hook hook;
    LaneScoringWorker w(hook.scorer());
    for (int lane = 0; lane < 6; ++lane)
        w.post(lane, 1, 0, snapshotOf(1), std::nullopt, "lane" + std::to_string(lane), 1);
    ASSERT_TRUE(w.waitIdle(20s));
    const auto calls = hook.snapshotCalls();
    ASSERT_EQ(calls.size(), 6u);
    // Lanes 4 and 5 share class 4. Each call is matched by the digit that ends its path, so the
    // check does not depend on the order in which the lanes ran.
    const int want[6] = {0, 1, 2, 3, 4, 4};
    for (const Call& c : calls)
        EXPECT_EQ(c.drumClass, want[c.path.back() - '0']) << c.path;

    {
        // The worker's thread already exists here, so the flag has to be written under the mutex
        // the scorer reads it with.
        std::lock_guard<std::mutex> lock(hook.m);
        hook.throwing = true;
    }
    w.post(4, 2, 0, snapshotOf(8), std::nullopt, "boom", 1);
    ASSERT_TRUE(w.waitIdle(20s));
    ASSERT_NE(w.resultFor(4), nullptr);
    // The exception's text becomes the lane's one problem. The hook threw before filling in its
    // output, so generation 8 has to come from the request's snapshot, and the failed request
    // still counts as current.
    EXPECT_EQ(w.resultFor(4)->problems, std::vector<std::string>{"scorer failed"});
    EXPECT_EQ(w.resultFor(4)->generation, 8u);
    EXPECT_TRUE(w.isCurrent(4, 2));
}

TEST(LaneScoringWorker, DestructionDuringALongPassEndsItAtTheNextPoll)
{
    Hook hook;
    // An endless pass ends through the cancel predicate alone. If the destructor did not raise it,
    // this test would hang rather than fail. The recorded call shows that the destructor also
    // waited for the pass to return.
    hook.longPass = true;
    {
        LaneScoringWorker w(hook.scorer());
        w.post(1, 1, 0, snapshotOf(1), someAudio(), "", 0);
        hook.waitEntered(1);
    }
    const auto calls = hook.snapshotCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].cancelled);
}

// One post runs the scorer for classes 0 to 4 in turn and publishes them together, so five calls
// raise resultVersion by 1. Lane 5 has no pass of its own and shares lane 4's result.
TEST(BrowseScoringWorker, ScoresEveryClassAndUsesTheLanesDescriptor)
{
    Hook hook;
    BrowseScoringWorker w(hook.scorer());
    w.post(7, snapshotOf(12), someAudio(), 5);
    ASSERT_TRUE(w.waitIdle(20s));
    const auto r = w.latest();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->requestKey, 7u);
    EXPECT_EQ(r->generation, 12u);
    EXPECT_EQ(r->lane, 5);
    EXPECT_EQ(r->perLane[5], r->perLane[4]);
    ASSERT_TRUE(r->queryDescriptor.has_value());
    EXPECT_EQ((*r->queryDescriptor)[0], 4.0);  // cymbals
    EXPECT_TRUE(r->referencePlaced);           // an empty library: on the cymbals' anchor
    EXPECT_DOUBLE_EQ(r->reference[0], (700.0 - 500.0) / lib::kMapScale);
    EXPECT_DOUBLE_EQ(r->reference[1], (180.0 - 260.0) / lib::kMapScale);
    const auto calls = hook.snapshotCalls();
    ASSERT_EQ(calls.size(), 5u);
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(calls[static_cast<std::size_t>(t)].drumClass, t);
    EXPECT_EQ(w.resultVersion(), 1u);

    // The scorer is not called again, yet latest() is replaced: lane 9 becomes 5, and the per-lane
    // results exist and carry the snapshot's generation.
    w.post(8, snapshotOf(12), std::nullopt, 9);  // no audio: no scoring; the lane clamped
    ASSERT_TRUE(w.waitIdle(20s));
    EXPECT_EQ(hook.snapshotCalls().size(), 5u);
    ASSERT_NE(w.latest(), nullptr);
    EXPECT_EQ(w.latest()->lane, 5);
    EXPECT_FALSE(w.latest()->queryDescriptor.has_value());
    EXPECT_FALSE(w.latest()->referencePlaced);
    EXPECT_EQ(w.latest()->perLane[0]->generation, 12u);
}

TEST(BrowseScoringWorker, RepeatsAreIgnoredAndClearDiscardsTheRunningJob)
{
    Hook hook;
    hook.close();
    BrowseScoringWorker w(hook.scorer());
    w.post(1, snapshotOf(1), someAudio(), 0);
    hook.waitEntered(1);
    // The snapshot differs (generation 2 instead of 1), but the key alone is compared.
    w.post(1, snapshotOf(2), someAudio(), 0);  // the active key: ignored
    w.clear();
    hook.open();
    ASSERT_TRUE(w.waitIdle(20s));
    EXPECT_EQ(w.latest(), nullptr);
    const auto calls = hook.snapshotCalls();
    // The gate held class 0, so cancelling there leaves the other four classes uncalled.
    ASSERT_EQ(calls.size(), 1u);  // the cancelled job stopped before the next class
    EXPECT_TRUE(calls[0].cancelled);
    // clear() raises the version even though no result had been published.
    EXPECT_EQ(w.resultVersion(), 1u);  // the clear

    w.post(1, snapshotOf(3), someAudio(), 0);  // after clear the same key runs again
    ASSERT_TRUE(w.waitIdle(20s));
    ASSERT_NE(w.latest(), nullptr);
    EXPECT_EQ(w.latest()->generation, 3u);
}

TEST(BrowseScoringWorker, DestructionDuringALongPassEndsItAtTheNextPoll)
{
    Hook hook;
    hook.longPass = true;
    {
        BrowseScoringWorker w(hook.scorer());
        w.post(1, snapshotOf(1), someAudio(), 0);
        hook.waitEntered(1);
    }
    // A single call: the destructor stops the remaining classes as well as the pass in progress.
    ASSERT_EQ(hook.snapshotCalls().size(), 1u);
    EXPECT_TRUE(hook.snapshotCalls()[0].cancelled);
}

}  // namespace
