// The lanes' fan-out: every job of a run runs once, a chained job starts only
// after the job it follows has returned (also while later jobs may go ahead of
// it), every job runs under the caller's floating-point control word, and with
// no helpers, or more jobs than a run holds, everything runs on the caller in
// index order; jobs kept for the caller run there, in order. Each fan-out
// serves many runs in a row, with helpers and caller asleep between.
#include "audio/pass/LaneFanOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kv6::render {
namespace {

unsigned controlWord()
{
#if defined(__SSE__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

// Flush-to-zero, denormals-are-zero and rounding toward zero while it lives.
class OddControlWord {
public:
    OddControlWord()
    {
#if defined(__SSE__)
        _mm_setcsr(saved_ | 0x8000u | 0x0040u | 0x6000u);
#endif
    }
    ~OddControlWord()
    {
#if defined(__SSE__)
        _mm_setcsr(saved_);
#endif
    }
    OddControlWord(const OddControlWord&) = delete;
    OddControlWord& operator=(const OddControlWord&) = delete;

private:
    unsigned saved_ = controlWord();
};

// What each job of one run saw. Tickets from one counter order the jobs'
// starts and ends.
struct RunRecord {
    explicit RunRecord(int count)
        : runs(static_cast<std::size_t>(count)), started(runs.size()), ended(runs.size()), thread(runs.size()),
          word(runs.size()), result(runs.size())
    {
    }
    std::atomic<int> ticket{0};
    std::vector<std::atomic<int>> runs;
    std::vector<int> started, ended;
    std::vector<std::thread::id> thread;
    std::vector<unsigned> word;
    std::vector<float> result;

    static void job(void* context, int i)
    {
        auto& r = *static_cast<RunRecord*>(context);
        const auto k = static_cast<std::size_t>(i);
        r.started[k] = r.ticket.fetch_add(1);
        r.runs[k].fetch_add(1);
        r.thread[k] = std::this_thread::get_id();
        r.word[k] = controlWord();
        // Jobs of different lengths, so that the threads take them in changing orders.
        float x = 1.0f;
        for (int n = 0; n < (i * 7 % 5) * 400; ++n) x = std::sqrt(x + static_cast<float>(n));
        r.result[k] = x;
        r.ended[k] = r.ticket.fetch_add(1);
    }
};

struct FanOutCase {
    int helpers;
    int count;
    int stride;          // 0: no job waits
    int callerOnly = 0;  // the first jobs, the caller's alone
};

void PrintTo(const FanOutCase& c, std::ostream* os)
{
    *os << c.helpers << " helpers, " << c.count << " jobs, stride " << c.stride << ", " << c.callerOnly
        << " the caller's";
}

class LaneFanOutRuns : public ::testing::TestWithParam<FanOutCase> {};

TEST_P(LaneFanOutRuns, EveryJobOnceChainedJobsAfterTheirPredecessorsUnderTheCallersControlWord)
{
    const FanOutCase c = GetParam();
    LaneFanOut fanOut(c.helpers);
    ASSERT_EQ(fanOut.helpers(), c.helpers);
    const OddControlWord odd;
    const unsigned word = controlWord();
    // With no helpers, or too many jobs for one run, the caller runs them all in order.
    const bool callerAlone = c.helpers == 0 || c.count > 255;
    const bool chained = c.stride > 0 && c.stride < c.count;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunRecord r(c.count);
        if (c.callerOnly > 0)
            fanOut.runChained(c.count, c.stride, c.callerOnly, &RunRecord::job, &r);
        else if (c.stride == 0)
            fanOut.run(c.count, &RunRecord::job, &r);
        else
            fanOut.runChained(c.count, c.stride, &RunRecord::job, &r);
        for (int i = 0; i < c.count; ++i) {
            const auto k = static_cast<std::size_t>(i);
            ASSERT_EQ(r.runs[k].load(), 1) << "job " << i;
            EXPECT_EQ(r.word[k], word) << "job " << i;
            if (chained && i >= c.stride) {
                EXPECT_GT(r.started[k], r.ended[k - static_cast<std::size_t>(c.stride)]) << "job " << i;
            }
            if (i < c.callerOnly) {
                EXPECT_EQ(r.thread[k], std::this_thread::get_id()) << "job " << i;
                if (i > 0) {
                    EXPECT_GT(r.started[k], r.ended[k - 1]) << "job " << i;
                }
            }
            if (callerAlone) {
                EXPECT_EQ(r.thread[k], std::this_thread::get_id()) << "job " << i;
                EXPECT_EQ(r.started[k], 2 * i) << "job " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LaneFanOut, LaneFanOutRuns,
                         ::testing::Values(FanOutCase{0, 12, 6},     // none: all on the caller
                                           FanOutCase{0, 6, 0},
                                           FanOutCase{2, 300, 6},    // more than a run holds
                                           FanOutCase{1, 12, 6},
                                           FanOutCase{3, 12, 6},     // four threads, two parts of six lanes
                                           FanOutCase{5, 12, 6},
                                           FanOutCase{3, 18, 6},     // three parts
                                           FanOutCase{3, 13, 1},     // each job after the one before
                                           FanOutCase{3, 6, 6},      // a stride of the count: nothing waits
                                           FanOutCase{3, 6, 0},
                                           FanOutCase{4, 255, 7},    // the most one run holds
                                           FanOutCase{3, 18, 6, 6},  // first halves on the caller, two parts after
                                           FanOutCase{0, 18, 6, 6},
                                           FanOutCase{1, 7, 1, 3}));

// A run in which one job holds until another has started: `held` waits for
// `awaited`, which records the thread that took it.
struct HeldRun {
    HeldRun(int count, int heldJob, int awaitedJob) : record(count), held(heldJob), awaited(awaitedJob) {}
    RunRecord record;
    int held, awaited;
    std::mutex mutex;
    std::condition_variable changed;
    bool awaitedStarted = false;
    std::thread::id awaitedThread;

    static void job(void* context, int i)
    {
        auto& h = *static_cast<HeldRun*>(context);
        if (i == h.held) {
            std::unique_lock<std::mutex> lock(h.mutex);
            h.changed.wait(lock, [&] { return h.awaitedStarted; });
        }
        if (i == h.awaited) {
            const std::lock_guard<std::mutex> lock(h.mutex);
            h.awaitedStarted = true;
            h.awaitedThread = std::this_thread::get_id();
            h.changed.notify_all();
        }
        RunRecord::job(&h.record, i);
    }
    ::testing::AssertionResult everyJobOnce(int count) const
    {
        for (int i = 0; i < count; ++i)
            if (record.runs[static_cast<std::size_t>(i)].load() != 1)
                return ::testing::AssertionFailure() << "job " << i << " ran " << record.runs[static_cast<std::size_t>(i)].load() << " times";
        return ::testing::AssertionSuccess();
    }
};

// A chained job whose predecessor still runs waits for it while later jobs
// that may start go ahead: job 0 holds until job stride + 1 has started, which
// comes after job stride in index order and follows the quick job 1.
TEST(LaneFanOut, AChainedJobWaitsForItsPredecessorWhileLaterReadyJobsGoAhead)
{
    constexpr int kStride = 6;
    LaneFanOut fanOut(3);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HeldRun run(2 * kStride, 0, kStride + 1);
        fanOut.runChained(2 * kStride, kStride, &HeldRun::job, &run);
        ASSERT_TRUE(run.everyJobOnce(2 * kStride));
        EXPECT_GT(run.record.started[kStride], run.record.ended[0]);
        EXPECT_GT(run.record.started[kStride + 1], run.record.ended[1]);
    }
}

// A caller-only job's follower starts on a helper while the caller is still in
// its later jobs: the caller's second job holds until the first one's
// follower has started, which only a helper can take. A helper that had left
// the run when it found nothing ready must come back for it.
TEST(LaneFanOut, CallerOnlyJobsRunInOrderOnTheCallerWhileTheirFollowersStartOnHelpers)
{
    constexpr int kStride = 3;
    LaneFanOut fanOut(2);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HeldRun run(3 * kStride, 1, kStride);
        fanOut.runChained(3 * kStride, kStride, kStride, &HeldRun::job, &run);
        ASSERT_TRUE(run.everyJobOnce(3 * kStride));
        for (int i = 0; i < kStride; ++i)
            EXPECT_EQ(run.record.thread[static_cast<std::size_t>(i)], caller) << "job " << i;
        EXPECT_NE(run.awaitedThread, caller);
        EXPECT_GT(run.record.started[kStride], run.record.ended[0]);
    }
}

// The waits on both sides: helpers asleep between runs are woken by the next
// one, and a caller whose look for the last job runs
// out sleeps until the helper holding it returns. Two jobs meet, so each runs
// on its own thread; the helper's then outlasts the caller's look.
TEST(LaneFanOut, SleepingHelpersWakeForARunAndASleepingCallerWakesForTheLastJob)
{
    LaneFanOut fanOut(1);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Long enough for the helper to stop looking and sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        struct Meeting {
            std::mutex mutex;
            std::condition_variable changed;
            int arrived = 0;
            std::atomic<int> helperJobs{0}, ran{0};
            std::thread::id caller;
        } meeting;
        meeting.caller = caller;
        const auto job = [](void* context, int) {
            auto& m = *static_cast<Meeting*>(context);
            {
                std::unique_lock<std::mutex> lock(m.mutex);
                ++m.arrived;
                m.changed.notify_all();
                m.changed.wait(lock, [&] { return m.arrived == 2; });
            }
            if (std::this_thread::get_id() != m.caller) {
                m.helperJobs.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m.ran.fetch_add(1);
        };
        fanOut.run(2, job, &meeting);
        EXPECT_EQ(meeting.ran.load(), 2);
        EXPECT_EQ(meeting.helperJobs.load(), 1);
    }
}

}  // namespace
}  // namespace kv6::render
