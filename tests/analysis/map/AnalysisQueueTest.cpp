// The hit analysis queue against a classifier double that waits on a gate.
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kv6::map {
namespace {

using namespace std::chrono_literals;

// Jobs block in the double until the test opens the gate; each start is counted.
struct Gate {
    // Guards the flag and both counters, which the worker thread and the test thread share.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // `started` rises before a job blocks and `ran` after it passes the gate, so the difference is
    // the number of jobs held inside.
    int started = 0;
    int ran = 0;

    // The returned analyser holds a pointer to this gate, so the gate must outlive the queue's
    // worker. The `value` in the first payload float lets a test tell whose result was published.
    HitAnalyser analyser(float value)
    {
        return [this, value](const HitAnalysisJob&, float* payload) {
            std::unique_lock<std::mutex> lock(m);
            ++started;
            cv.notify_all();
            // The time limit keeps a failing test from hanging: after ten seconds the job goes on
            // even with the gate shut.
            cv.wait_for(lock, 10s, [this] { return open; });
            ++ran;
            payload[0] = value;
            return true;
        };
    }
    // Once this returns true for 1, the first job has been taken off the queue and is running, so
    // later submissions wait behind it. The count covers all starts so far.
    bool waitStarted(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 10s, [&] { return started >= n; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(m);
        // The gate stays open, so jobs that start later run straight through.
        open = true;
        cv.notify_all();
    }
};

bool waitIdle(AnalysisQueue& q)
{
    std::unique_lock<std::mutex> lock(q.mutex);
    // Both conditions are needed: the job list is already empty while the last job is still
    // running.
    return q.idle.wait_for(lock, 10s, [&] { return !q.busy && q.jobs.empty(); });
}

struct Fixture {
    std::vector<float> samples = std::vector<float>(64, 0.25f);
    // The request only points at the fixture's samples. Its onset frame is `frame + 1`, and `key`
    // derives it in the same way, or the lookups would miss.
    AnalysisRequest request(std::uint8_t lane, std::int64_t frame, std::uint8_t keyed = 0)
    {
        AnalysisRequest r;
        r.lane = lane;
        r.laneKeyed = keyed;
        r.hitFrame = frame;
        r.onsetFrame = frame + 1;
        r.rate = 48000;
        r.onsetIndex = 3;
        r.samples = samples.data();
        r.count = samples.size();
        return r;
    }
    static AnalysisKey key(std::uint8_t lane, std::int64_t frame, std::uint8_t keyed = 0)
    {
        return {lane, keyed, frame, frame + 1, 48000};
    }
    std::int32_t status(AnalysisQueue& q, const AnalysisKey& k)
    {
        // Filling with -1 first keeps the payload of an earlier lookup from passing as the result
        // of this one.
        out.assign(kHitPayloadFloats, -1.0f);
        return lookupAnalysis(q, k, out.data(), out.size());
    }
    std::vector<float> out;
};

TEST(AnalysisQueue, RefusesBadRequestsWithoutSideEffects)
{
    Fixture f;
    AnalysisQueue q;
    q.startWorker = [](AnalysisQueue&) {};
    // The cases sit on both sides of each limit: lanes 0 to 5, rates 8,000 to 768,000 inclusive,
    // at least one sample, and an onset index from 0 to count - 1.
    const struct {
        const char* name;
        std::uint8_t lane;
        std::uint64_t count;
        std::int32_t rate;
        std::int32_t onset;
        bool accepted;
    } cases[] = {
        {"lane 5", 5, 64, 48000, 3, true},   {"lane 6", 6, 64, 48000, 3, false},
        {"count 0", 0, 0, 48000, 0, false},  {"rate 7,999", 0, 64, 7999, 3, false},
        {"rate 8,000", 0, 64, 8000, 3, true}, {"rate 768,000", 0, 64, 768000, 3, true},
        {"rate 768,001", 0, 64, 768001, 3, false}, {"onset = count", 0, 64, 48000, 64, false},
        {"onset = count - 1", 0, 64, 48000, 63, true}, {"onset -1", 0, 64, 48000, -1, false},
    };
    for (const auto& c : cases) {
        AnalysisRequest r = f.request(c.lane, 100);
        r.count = c.count;
        r.rate = c.rate;
        r.onsetIndex = c.onset;
        // An accepted job takes the next sequence number. A bad request must leave the counter
        // alone, so the value is read afresh for each case.
        const std::uint64_t before = q.sequenceCounter;
        EXPECT_EQ(submitAnalysisJob(q, r), c.accepted) << c.name;
        EXPECT_EQ(q.sequenceCounter, before + (c.accepted ? 1 : 0)) << c.name;
    }
}

TEST(AnalysisQueue, OnlyTheLatestSubmissionOfAKeyPublishes)
{
    Fixture f;
    Gate gate;
    AnalysisQueue q;
    int calls = 0;
    // Wraps the gate's analyser and replaces its value with the run number, so the payload tells
    // which run was published.
    q.analyser = [&, inner = gate.analyser(0.0f)](const HitAnalysisJob& job, float* p) {
        inner(job, p);
        p[0] = static_cast<float>(++calls);
        return true;
    };
    ASSERT_TRUE(submitAnalysisJob(q, f.request(5, 100)));
    ASSERT_TRUE(gate.waitStarted(1));
    // The same key again while its first job is held at the gate: both jobs will run, but the
    // first is now out of date.
    ASSERT_TRUE(submitAnalysisJob(q, f.request(5, 100)));
    EXPECT_EQ(f.status(q, Fixture::key(5, 100)), kAnalysisPending);
    gate.release();
    ASSERT_TRUE(waitIdle(q));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(f.status(q, Fixture::key(5, 100)), kAnalysisReady);
    EXPECT_EQ(f.out[0], 2.0f);  // the second run's payload
    EXPECT_EQ(q.results.size(), 1u);
}

TEST(AnalysisQueue, TheFullQueueDropsAndALaterRefusalSilencesTheRunningJob)
{
    Fixture f;
    Gate gate;
    AnalysisQueue q;
    q.analyser = gate.analyser(1.0f);
    // This job must be running before the loop starts. Otherwise it could still occupy one of the
    // 128 waiting places and the loop's last submission would be refused.
    ASSERT_TRUE(submitAnalysisJob(q, f.request(0, 1)));
    ASSERT_TRUE(gate.waitStarted(1));
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(submitAnalysisJob(q, f.request(1, 1000 + i)));
    // The 129th waiting job is refused with a dropped result: status 0.
    EXPECT_FALSE(submitAnalysisJob(q, f.request(2, 5)));
    EXPECT_EQ(f.status(q, Fixture::key(2, 5)), kAnalysisUnknown);
    // The refusal is remembered as a dropped entry, which a lookup reports just like an unknown
    // key.
    EXPECT_EQ(q.results.at(Fixture::key(2, 5)).dropped, 1);
    // The running key resubmitted and refused: its job then publishes nothing.
    EXPECT_FALSE(submitAnalysisJob(q, f.request(0, 1)));
    gate.release();
    ASSERT_TRUE(waitIdle(q));
    EXPECT_EQ(q.results.at(Fixture::key(0, 1)).dropped, 1);
    EXPECT_EQ(f.status(q, Fixture::key(0, 1)), kAnalysisUnknown);
    // 1127 = 1000 + 127 is the last job that found room, so the refusals did not disturb the jobs
    // already waiting.
    EXPECT_EQ(f.status(q, Fixture::key(1, 1127)), kAnalysisReady);
}

TEST(AnalysisQueue, AClearDuringARunningJobStoresNothing)
{
    Fixture f;
    Gate gate;
    AnalysisQueue q;
    q.analyser = gate.analyser(1.0f);
    ASSERT_TRUE(submitAnalysisJob(q, f.request(3, 10)));
    ASSERT_TRUE(gate.waitStarted(1));
    // The clear has to come while the job is held at the gate. The job then finishes after it and
    // must not put its key back into either table.
    clearAnalysisQueue(q);
    EXPECT_EQ(f.status(q, Fixture::key(3, 10)), kAnalysisUnknown);
    gate.release();
    ASSERT_TRUE(waitIdle(q));
    EXPECT_TRUE(q.results.empty());
    EXPECT_TRUE(q.pending.empty());
}

TEST(AnalysisQueue, AResultFollowsItsLaneThroughASwap)
{
    Fixture f;
    Gate gate;
    AnalysisQueue q;
    q.analyser = gate.analyser(1.0f);
    ASSERT_TRUE(submitAnalysisJob(q, f.request(0, 10)));
    ASSERT_TRUE(gate.waitStarted(1));
    // Differs from the first request in its lane-keyed flag, so the swap must rename the first key
    // to lane 5 and leave this one alone.
    ASSERT_TRUE(submitAnalysisJob(q, f.request(0, 20, 1)));  // lane-keyed: stays on lane 0
    {
        // The swap expects its caller to hold the queue's mutex. The block ends the lock before
        // `waitIdle` takes it again.
        const std::lock_guard<std::mutex> lock(q.mutex);
        swapAnalysisLanesLocked(q, 0, 5);
    }
    EXPECT_EQ(f.status(q, Fixture::key(5, 10)), kAnalysisPending);
    gate.release();
    ASSERT_TRUE(waitIdle(q));
    EXPECT_EQ(f.status(q, Fixture::key(5, 10)), kAnalysisReady);
    EXPECT_EQ(f.status(q, Fixture::key(0, 10)), kAnalysisUnknown);
    EXPECT_EQ(f.status(q, Fixture::key(0, 20, 1)), kAnalysisReady);
    // A second swap back renames the cached tag-keyed result.
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        swapAnalysisLanesLocked(q, 5, 0);
    }
    EXPECT_EQ(f.status(q, Fixture::key(0, 10)), kAnalysisReady);
}

TEST(AnalysisQueue, TheCacheEvictsItsOldestKeyAndOverwritesKeepTheAge)
{
    AnalysisQueue q;
    // Held for the whole test, since results are stored directly, without a worker.
    const std::lock_guard<std::mutex> lock(q.mutex);
    HitAnalysis body;
    body.classified = 1;
    // 9586 different keys fill the cache exactly. Each also gets a pending entry, so the test can
    // see whether eviction clears both tables.
    for (std::int64_t i = 0; i < 9586; ++i) {
        body.sequence = static_cast<std::uint64_t>(i + 1);
        q.pending[{0, 0, i, 0, 44100}] = body.sequence;
        storeAnalysisResult(q, {0, 0, i, 0, 44100}, body);
    }
    body.sequence = 1;
    storeAnalysisResult(q, {0, 0, 0, 0, 44100}, body);  // overwrite: still the oldest
    EXPECT_EQ(q.results.size(), 9586u);
    body.sequence = 9587;
    // The 9587th key pushes out frame 0. Had the overwrite made frame 0 young again, frame 1 would
    // have gone instead.
    storeAnalysisResult(q, {0, 0, 9586, 0, 44100}, body);
    EXPECT_EQ(q.results.size(), 9586u);
    EXPECT_EQ(q.results.count({0, 0, 0, 0, 44100}), 0u);
    EXPECT_EQ(q.pending.count({0, 0, 0, 0, 44100}), 0u);
    EXPECT_EQ(q.results.count({0, 0, 1, 0, 44100}), 1u);
    // The order list has one entry per key; an overwrite that added a second would show here.
    EXPECT_EQ(q.resultOrder.size(), 9586u);
}

TEST(AnalysisQueue, TheStopWithQueuedJobsJoinsAndPublishesNothing)
{
    Fixture f;
    Gate gate;
    AnalysisQueue q;
    q.analyser = gate.analyser(1.0f);
    ASSERT_TRUE(submitAnalysisJob(q, f.request(0, 1)));
    ASSERT_TRUE(gate.waitStarted(1));
    ASSERT_TRUE(submitAnalysisJob(q, f.request(0, 2)));
    // The stop's first half (as the session's destructor starts it) before the
    // running job may finish, then the join.
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        // Flag and list change under one lock, so the worker cannot pick up the second job between
        // the two steps.
        q.stopping = true;
        q.jobs.clear();
    }
    // The join waits for the running job, so the gate has to open first, or the stop would last
    // until the gate's time limit.
    gate.release();
    stopAnalysisQueue(q);
    EXPECT_FALSE(q.thread.joinable());
    EXPECT_TRUE(q.results.empty());
    // The counter can be read without the gate's lock here because the worker has been joined.
    // Only the first job ran.
    EXPECT_EQ(gate.ran, 1);
    EXPECT_FALSE(submitAnalysisJob(q, f.request(0, 3)));
}

TEST(AnalysisQueue, AFailedThreadStartAnswersOneKeyNotClassified)
{
    Fixture f;
    AnalysisQueue q;
    bool fail = false;
    // Throws what a `std::thread` constructor throws when the system has no thread to give, but
    // only once `fail` is set, so the first submission is accepted.
    q.startWorker = [&fail](AnalysisQueue&) {
        if (fail)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    ASSERT_TRUE(submitAnalysisJob(q, f.request(0, 1)));
    fail = true;
    EXPECT_FALSE(submitAnalysisJob(q, f.request(0, 2)));
    // The failed start also empties the queue of the first job. Only the key being submitted is
    // marked failed; the earlier key goes back to unknown.
    EXPECT_TRUE(q.jobs.empty());
    EXPECT_EQ(f.status(q, Fixture::key(0, 2)), kAnalysisFailed);
    EXPECT_EQ(f.status(q, Fixture::key(0, 1)), kAnalysisUnknown);
}

TEST(AnalysisQueue, WithoutTablesAJobIsNotClassified)
{
    std::vector<float> samples(40000, 0.0f);
    for (std::size_t i = 5000; i < samples.size(); ++i)
        samples[i] = (i % 7 == 0) ? 0.5f : -0.1f;
    AnalysisQueue q;
    // No analyser double is set here, so the job reaches the real classifier, which has no tables
    // to work with.
    q.tables = nullptr;
    AnalysisRequest r;
    r.lane = 2;
    r.hitFrame = 9000;
    r.onsetFrame = 9000;
    r.rate = 44100;
    r.onsetIndex = 9000;
    r.samples = samples.data();
    r.count = samples.size();
    ASSERT_TRUE(submitAnalysisJob(q, r));
    ASSERT_TRUE(waitIdle(q));
    std::vector<float> out(kHitPayloadFloats);
    EXPECT_EQ(lookupAnalysis(q, {2, 0, 9000, 9000, 44100}, out.data(), out.size()), kAnalysisFailed);
    // A buffer one float too short gives unknown even though a result is stored under that key.
    EXPECT_EQ(lookupAnalysis(q, {2, 0, 9000, 9000, 44100}, out.data(), out.size() - 1), kAnalysisUnknown);

    // A second job says nothing more: the process tells once.
    r.hitFrame = 9500;
    ASSERT_TRUE(submitAnalysisJob(q, r));
    ASSERT_TRUE(waitIdle(q));
    EXPECT_EQ(lookupAnalysis(q, {2, 0, 9500, 9000, 44100}, out.data(), out.size()), kAnalysisFailed);
    // The log store belongs to the whole process, so the entries are counted under its lock, and
    // two failed jobs must leave a single line.
    int told = 0;
    {
        diag::LogStore& store = diag::logStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        for (const diag::LogEntry& e : store.recent)
            if (e.text.find("hit classifier model not installed") != std::string::npos)
                ++told;
    }
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace kv6::map
