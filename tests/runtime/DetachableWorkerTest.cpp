/*
 * Tests a worker that runs a body on its own thread and can be stopped with a time limit or left
 * behind. start() hands over the body and stop() reports the outcome: 0 when nothing was started,
 * 1 when the body ended in time, 2 when it still runs and is detached. A detached thread keeps
 * counting in liveCount() until it ends, which is what the start limit looks at. Bodies that may
 * outlive the test share their semaphores and flags through shared_ptr captures.
 */
#include "runtime/DetachableWorker.h"

#include "platform/Clock.h"
#include "platform/Semaphore.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using kv6::platform::Semaphore;
using kv6::worker::DetachableWorker;
using kv6::worker::StopSignal;

constexpr int kLongWaitMs = 30000;  // only reached when something is broken

// Waits until the worker's straggler threads have ended.
bool waitForLiveCount(const DetachableWorker& w, int expected)
{
    const auto deadline = kv6::platform::monotonicNanos() + 30'000'000'000ull;
    while (w.liveCount() != expected) {
        if (kv6::platform::monotonicNanos() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(DetachableWorker, StopWithoutRunGivesZero)
{
    DetachableWorker w;
    EXPECT_EQ(w.stop(100), 0);
    EXPECT_EQ(w.stop(-1), 0);
}

TEST(DetachableWorker, StopWakesASleepingBodyAndJoinsInTime)
{
    DetachableWorker w;
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<Semaphore>();
    ASSERT_TRUE(w.start("kv6-t99", false, [sawStop, started](StopSignal& s) {
        started->signal();
        // waitFor() gives false on a timeout, so the loop ends only when a stop was requested.
        while (!s.waitFor(kLongWaitMs)) {
        }
        sawStop->store(s.requested());
    }, DetachableWorker::kNoLimit));
    // Makes sure the body is running before stop() is called; otherwise the test might not
    // exercise the wake-up.
    ASSERT_TRUE(started->waitFor(kLongWaitMs));
    EXPECT_EQ(w.stop(kLongWaitMs), 1);
    EXPECT_TRUE(sawStop->load());
    EXPECT_FALSE(w.running());
    EXPECT_TRUE(DetachableWorker::modulePinned());
    EXPECT_TRUE(waitForLiveCount(w, 0));
}

TEST(DetachableWorker, ZeroTimeoutLeavesTheBodyRunningToItsEnd)
{
    DetachableWorker w;
    auto gate = std::make_shared<Semaphore>();
    auto finished = std::make_shared<Semaphore>();
    ASSERT_TRUE(w.start("kv6-t98", false, [gate, finished](StopSignal&) {
        gate->wait();
        finished->signal();
    }, DetachableWorker::kNoLimit));
    // The body waits on the gate and ignores the stop signal, so a zero timeout has to give 2.
    // Opening the gate before this call would make the result a matter of timing.
    EXPECT_EQ(w.stop(0), 2);
    EXPECT_FALSE(w.running());
    gate->signal();
    EXPECT_TRUE(finished->waitFor(kLongWaitMs));
    EXPECT_TRUE(waitForLiveCount(w, 0));
}

TEST(DetachableWorker, LimitCountsStragglers)
{
    DetachableWorker w;
    auto gate = std::make_shared<Semaphore>();
    ASSERT_TRUE(w.start("kv6-t97", false, [gate](StopSignal&) { gate->wait(); }, 1));
    EXPECT_EQ(w.stop(0), 2);
    EXPECT_EQ(w.liveCount(), 1);

    bool ran = false;
    DetachableWorker::Body body = [&ran](StopSignal&) { ran = true; };
    // std::move is only a cast, so a refused start() must leave the body unmoved. The same object
    // is started for real further down, once the straggler has gone.
    EXPECT_FALSE(w.start("kv6-t97", false, std::move(body), 1));
    EXPECT_TRUE(static_cast<bool>(body)) << "a refused body stays with the caller";

    gate->signal();
    ASSERT_TRUE(waitForLiveCount(w, 0));
    EXPECT_TRUE(w.start("kv6-t97", false, std::move(body), 1));
    EXPECT_EQ(w.stop(kLongWaitMs), 1);
    EXPECT_TRUE(ran);
}

TEST(DetachableWorker, SecondStartWithoutStopIsRefused)
{
    DetachableWorker w;
    ASSERT_TRUE(w.start("kv6-t96", false, [](StopSignal& s) { s.waitFor(kLongWaitMs); }, DetachableWorker::kNoLimit));
    DetachableWorker::Body other = [](StopSignal&) {};
    EXPECT_FALSE(w.start("kv6-t96", false, std::move(other), DetachableWorker::kNoLimit));
    EXPECT_TRUE(static_cast<bool>(other));
    // The first body is still the one in charge: the refused start must not have replaced it, so
    // this stop ends it in time.
    EXPECT_EQ(w.stop(kLongWaitMs), 1);
}

TEST(DetachableWorker, ThrowingBodyStillSignalsDone)
{
    DetachableWorker w;
    ASSERT_TRUE(w.start("kv6-t95", false, [](StopSignal&) { throw std::runtime_error("boom"); },
                        DetachableWorker::kNoLimit));
    // The exception must be caught on the worker thread, where it would otherwise end the program,
    // and the run must still count as finished: 1, not a timeout.
    EXPECT_EQ(w.stop(kLongWaitMs), 1);
    EXPECT_TRUE(waitForLiveCount(w, 0));
}

TEST(DetachableWorker, ThreadIsNamedAndLoweredAndFreesCapturesOnItsOwnThread)
{
    struct Probe {
        std::shared_ptr<std::uint64_t> freedOn;
        // Records the thread on which the last reference to the captures is released.
        ~Probe()
        {
            if (freedOn)
                *freedOn = kv6::platform::currentThreadId();
        }
    };
    auto freedOn = std::make_shared<std::uint64_t>(0);
    // The temporary Probe is copied and then destroyed right here, which writes this test thread's
    // id first. The worker's later write has to replace it, which the last two checks confirm.
    auto probe = std::make_shared<Probe>(Probe { freedOn });
    std::string fullName, comm;
    int nice = 0;
    std::uint64_t bodyThread = 0;
    DetachableWorker w;
    // The lambda takes over the only reference to the probe, so freeing the body destroys it. The
    // locals captured by reference are read only after stop() has returned 1.
    ASSERT_TRUE(w.start("Kolvaren6 Library Scan", true, [&, p = std::move(probe)](StopSignal&) {
        fullName = kv6::platform::currentThreadName();
        bodyThread = kv6::platform::currentThreadId();
        std::ifstream in("/proc/self/task/" + std::to_string(bodyThread) + "/comm");
        std::getline(in, comm);
        errno = 0;
        // On Linux the nice value belongs to the single thread, so a thread id is passed where a
        // process id is usual.
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(bodyThread));
    }, DetachableWorker::kNoLimit));
    ASSERT_EQ(w.stop(kLongWaitMs), 1);
    EXPECT_EQ(fullName, "Kolvaren6 Library Scan");
    // The kernel keeps 15 characters of a thread name, while currentThreadName() gives the full
    // one.
    EXPECT_EQ(comm, "Kolvaren6 Libra");
    EXPECT_GE(nice, 10);
    EXPECT_EQ(*freedOn, bodyThread);
    EXPECT_NE(*freedOn, kv6::platform::currentThreadId());
}

TEST(DetachableWorker, DestroyingARunningWorkerStopsItAndKeepsItsStateAlive)
{
    auto ended = std::make_shared<Semaphore>();
    auto started = std::make_shared<Semaphore>();
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Semaphore> endedWatch = ended;
    {
        DetachableWorker w;
        ASSERT_TRUE(w.start("kv6-t94", false, [ended, started, sawStop](StopSignal& s) {
            started->signal();
            while (!s.waitFor(kLongWaitMs)) {
            }
            // Still runs after the worker is gone: its run (and this signal) must be alive.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sawStop->store(s.requested());
            ended->signal();
        }, DetachableWorker::kNoLimit));
        // Waits for the body to start, so the destructor at the end of this block meets a running
        // one.
        ASSERT_TRUE(started->waitFor(kLongWaitMs));
    }
    ASSERT_TRUE(ended->waitFor(kLongWaitMs));
    EXPECT_TRUE(sawStop->load());
    // Drops the test's own reference. From here only the body's captures keep the semaphore alive,
    // so the weak pointer expires once they are freed.
    ended.reset();
    // The thread frees the body (and its captures) when it ends.
    const auto deadline = kv6::platform::monotonicNanos() + 30'000'000'000ull;
    while (!endedWatch.expired() && kv6::platform::monotonicNanos() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(endedWatch.expired());
}

TEST(DetachableWorker, FireAndForgetHandOff)
{
    auto done = std::make_shared<Semaphore>();
    DetachableWorker w;
    ASSERT_TRUE(w.start("kv6-t40", false, [done](StopSignal&) { done->signal(); }, DetachableWorker::kNoLimit));
    const int r = w.stop(0);
    // Whether so short a body ends before stop(0) looks is a race, so both 1 and 2 are right; 0
    // would mean that no run was known. In either case the body must still run to its end.
    EXPECT_TRUE(r == 1 || r == 2);
    EXPECT_TRUE(done->waitFor(kLongWaitMs));
}

}  // namespace
