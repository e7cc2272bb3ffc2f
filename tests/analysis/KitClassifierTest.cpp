/*
 * Drives a KitClassifier through model loads and realtime thread starts and stops, and reads its
 * public atomics to see what happened. Bytes go to startModelLoad, a loader thread hands them to
 * the reader given at construction, and the outcome shows in loadState, loadedKey and loadResult.
 * A realtime start needs a finished load and a user in activeCount, so the tests wait for the load
 * to end before they start the thread. Gates built from a promise hold the reader at a chosen
 * point, and a replaceable thread factory makes thread creation fail on demand.
 */
#include "analysis/rsc/KitClassifier.h"
#include "runtime/DiagLog.h"
#include "../audio/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using kv6::kitsense::KitClassifier;
using kv6::kitsense::RawModelBank;
using kv6::kitsense::ModelLoadOutcome;

// The callers compare a count taken before the action with one taken after it, so lines logged
// earlier do not disturb the result.
std::size_t eventCount(std::uint16_t code) { return kv6::test::eventLines(code).size(); }

// Returns at once when no load runs. It spins without a time limit, so a test that holds the
// reader at a gate has to release the gate before calling this.
void waitForLoadEnd(const KitClassifier& c)
{
    while (c.loadState() == KitClassifier::Loading)
        std::this_thread::yield();
}

// A reader that accepts any non-empty bytes, counting its calls.
struct CountingReader {
    // A pointer, so that copies of the reader count into the same atomic. That atomic has to
    // outlive the classifier.
    std::atomic<int>* calls;
    ModelLoadOutcome operator()(const std::vector<std::uint8_t>& bytes, RawModelBank& bank) const
    {
        calls->fetch_add(1);
        bank.data = bytes;
        // Success, then two values that the tests read back through loadResult(): four bytes give
        // 7 at index 0 and 4 at index 1. The size shows which of several byte vectors was really
        // read.
        return {!bytes.empty(), 7, static_cast<std::int32_t>(bytes.size())};
    }
};

// A classifier with a loaded model and one user, ready to run "kv6-t06".
struct LoadedClassifier {
    // Declared before the classifier, so it is destroyed after it: the reader keeps this address
    // while the loader thread may still run.
    std::atomic<int> reads{0};
    KitClassifier c{CountingReader{&reads}};

    LoadedClassifier()
    {
        c.startModelLoad({1, 2, 3}, "mem-1");
        waitForLoadEnd(c);
        c.activeCount.store(1);
    }
};

// Stands in for a system that is out of threads. The error is built from a code alone, so the
// words "thread constructor failed" that the tests look for have to be added by the classifier.
std::thread failingFactory(std::function<void()>)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

TEST(KitClassifierLoad, WithoutAModelFormatALoadEndsFailedAndClaimsNoModel)
{
    KitClassifier c;
    c.startModelLoad({1, 2, 3}, "mem-5");
    waitForLoadEnd(c);
    // With no reader the attempt still counts in loadCounter, but it ends in LoadFailed and not in
    // Loaded.
    EXPECT_EQ(c.loadState(), KitClassifier::LoadFailed);
    EXPECT_FALSE(c.hasLoadedModel());
    EXPECT_EQ(c.loadCounter.load(), 1u);
    // Failed loads are retried with the same key.
    c.startModelLoad({1, 2, 3}, "mem-5");
    waitForLoadEnd(c);
    EXPECT_EQ(c.loadCounter.load(), 2u);
    c.setRealtimeThreadRunning(true);
    EXPECT_FALSE(c.hasRealtimeThread());
}

TEST(KitClassifierLoad, SameKeyLoadedOrALoadRunningDropsTheBytes)
{
    std::atomic<int> reads{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    KitClassifier c([&](const std::vector<std::uint8_t>& bytes, RawModelBank& bank) {
        // Keeps the first load in the Loading state for as long as the test wants, so the second
        // call surely meets a running load.
        gate.wait();
        return CountingReader{&reads}(bytes, bank);
    });

    c.startModelLoad({1, 2, 3, 4}, "mem-1");
    // The state has to be Loading by the time the call returns. Otherwise waitForLoadEnd could see
    // the old state and return too early.
    EXPECT_EQ(c.loadState(), KitClassifier::Loading);
    c.startModelLoad({9}, "mem-2");  // a load runs: dropped
    EXPECT_EQ(c.loadCounter.load(), 1u);
    release.set_value();
    waitForLoadEnd(c);
    EXPECT_EQ(c.loadState(), KitClassifier::Loaded);
    EXPECT_TRUE(c.hasLoadedModel());
    EXPECT_EQ(c.loadedKey(), "mem-1");
    EXPECT_EQ(c.loadResult()[0], 7);
    EXPECT_EQ(c.loadResult()[1], 4);  // the first bytes, not the dropped ones

    c.startModelLoad({1, 2, 3, 4}, "mem-1");  // the same key is loaded
    EXPECT_EQ(c.loadCounter.load(), 1u);
    c.startModelLoad({5, 6}, "mem-2");
    waitForLoadEnd(c);
    EXPECT_EQ(c.loadCounter.load(), 2u);
    // Four calls were made and two reached the reader: the dropped ones did not get as far as a
    // read.
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(c.loadedKey(), "mem-2");
    EXPECT_EQ(c.loadResult()[1], 2);
}

TEST(KitClassifierLoad, LoaderThatCannotStartThrowsAndLeavesTheLoadFailed)
{
    // No reader is needed here, because the loader thread is the first one the factory is asked
    // for and it already fails.
    KitClassifier c({}, &failingFactory);
    try {
        c.startModelLoad({1}, "mem-1");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(startsWith(e.what(), "thread constructor failed")) << e.what();
    }
    // If the state stayed at Loading, a waiter would spin forever and later loads would be dropped
    // as overlapping.
    EXPECT_EQ(c.loadState(), KitClassifier::LoadFailed);
}

TEST(KitClassifierRealtime, StartNeedsAModelAUserAndNoThread)
{
    std::atomic<int> reads{0};
    KitClassifier c{CountingReader{&reads}};
    c.activeCount.store(1);
    c.setRealtimeThreadRunning(true);  // no model yet
    EXPECT_FALSE(c.hasRealtimeThread());

    c.startModelLoad({1}, "mem-1");
    waitForLoadEnd(c);
    c.activeCount.store(0);
    c.setRealtimeThreadRunning(true);  // nobody uses the classifier
    EXPECT_FALSE(c.hasRealtimeThread());

    c.activeCount.store(1);
    c.setRealtimeThreadRunning(true);
    ASSERT_TRUE(c.hasRealtimeThread());
    EXPECT_TRUE(c.realtimeFlag.load());
    // The flag marks a start in progress and is down again once the call returns.
    EXPECT_FALSE(c.starting.load());
    EXPECT_EQ(c.startCounter.load(), 1u);
    c.setRealtimeThreadRunning(true);  // a thread exists
    EXPECT_EQ(c.startCounter.load(), 1u);
}

TEST(KitClassifierRealtime, StopSequenceJoinsAndLeavesTheFlagsClear)
{
    LoadedClassifier f;
    KitClassifier& c = f.c;
    c.setRealtimeThreadRunning(false);  // nothing to stop
    EXPECT_EQ(c.stopCounter.load(), 0u);

    c.setRealtimeThreadRunning(true);
    // Waits until the thread itself reports running, so that the stop below meets a live loop. The
    // next test covers a stop that comes earlier.
    while (!c.running.load())
        std::this_thread::yield();
    c.position.store(1234);
    c.setRealtimeThreadRunning(false);
    EXPECT_FALSE(c.hasRealtimeThread());
    EXPECT_FALSE(c.running.load());
    EXPECT_FALSE(c.realtimeFlag.load());
    EXPECT_FALSE(c.stopFlag.load());
    EXPECT_FALSE(c.stopping.load());
    EXPECT_FALSE(c.starting.load());
    EXPECT_EQ(c.stopCounter.load(), 1u);
    EXPECT_EQ(c.generation.load(), 1u);
    // The position the thread had reached outlives the stop in keptPosition.
    EXPECT_EQ(c.keptPosition, 1234);
}

TEST(KitClassifierRealtime, StopRightAfterStartDoesNotHangOnAThreadNotYetRunning)
{
    LoadedClassifier f;
    // There is no wait between the two calls, so the stop may come before or after the thread's
    // first step. Many rounds make both orders likely.
    for (int i = 0; i < 200; ++i) {
        f.c.setRealtimeThreadRunning(true);
        f.c.setRealtimeThreadRunning(false);
    }
    EXPECT_EQ(f.c.startCounter.load(), 200u);
    EXPECT_EQ(f.c.stopCounter.load(), 200u);
    EXPECT_FALSE(f.c.hasRealtimeThread());
}

TEST(KitClassifierRealtime, ThreadThatCannotStartThrowsAndLeavesNoHandle)
{
    std::atomic<int> reads{0};
    std::atomic<int> made{0};
    // The loader starts; every later thread cannot be created.
    KitClassifier failing(CountingReader{&reads}, [&made](std::function<void()> body) -> std::thread {
        if (made.fetch_add(1) == 0)
            return std::thread(std::move(body));
        return failingFactory({});
    });
    failing.startModelLoad({1}, "mem-1");
    waitForLoadEnd(failing);
    failing.activeCount.store(1);
    try {
        failing.setRealtimeThreadRunning(true);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(startsWith(e.what(), "thread constructor failed")) << e.what();
    }
    EXPECT_FALSE(failing.hasRealtimeThread());
    EXPECT_FALSE(failing.starting.load());
    EXPECT_FALSE(failing.realtimeFlag.load());
    // A failed start is not counted, and the flags raised for it are taken back before the
    // exception leaves.
    EXPECT_EQ(failing.startCounter.load(), 0u);
}

TEST(KitClassifierRealtime, HandleStillSetIsStoppedAndJoinedBeforeTheNewOneIsKept)
{
    LoadedClassifier f;
    KitClassifier& c = f.c;
    const std::size_t before = eventCount(kv6::kitsense::event::classifierHandleReplaced);
    // Calls the two inner steps directly, since setRealtimeThreadRunning would refuse a second
    // start. Assigning to a std::thread that is still joinable calls std::terminate, so the old
    // thread must be joined first.
    c.storeRealtimeThread(c.spawnRealtimeThread());
    c.storeRealtimeThread(c.spawnRealtimeThread());  // would end the process as a plain move
    EXPECT_TRUE(c.hasRealtimeThread());
    EXPECT_EQ(eventCount(kv6::kitsense::event::classifierHandleReplaced), before + 1);
    c.setRealtimeThreadRunning(false);
    EXPECT_FALSE(c.hasRealtimeThread());
}

TEST(KitClassifierRealtime, LoadWaitsForARunningJobAndNoJobStartsDuringTheLoad)
{
    std::atomic<int> reads{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Off for the first load, which has to finish, and on for the second, which has to stay in the
    // reader until the job check is done.
    std::atomic<bool> holdReads{false};
    KitClassifier c([&](const std::vector<std::uint8_t>& bytes, RawModelBank& bank) {
        if (holdReads.load())
            gate.wait();
        return CountingReader{&reads}(bytes, bank);
    });
    c.startModelLoad({1}, "mem-1");
    waitForLoadEnd(c);
    c.activeCount.store(1);
    c.setRealtimeThreadRunning(true);
    ASSERT_TRUE(c.hasRealtimeThread());

    ASSERT_TRUE(c.tryEnterJob());  // a job of "kv6-t06" is under way
    holdReads.store(true);
    std::atomic<bool> returned{false};
    // startModelLoad blocks until the job leaves. On this thread it would wait for the leaveJob
    // call that comes after it.
    std::thread caller([&] {
        c.startModelLoad({2, 2}, "mem-2");
        returned.store(true);
    });
    while (!c.pause.load())
        std::this_thread::yield();
    // Paused and waiting: the loader has not been handed the new bytes.
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(c.loadState(), KitClassifier::Loading);
    c.leaveJob();
    caller.join();
    EXPECT_FALSE(c.pause.load());
    // The pause is already lifted here, so it is the Loading state that turns the job away.
    EXPECT_FALSE(c.tryEnterJob());  // the load is still running
    release.set_value();
    waitForLoadEnd(c);
    EXPECT_TRUE(c.tryEnterJob());
    c.leaveJob();
    EXPECT_EQ(c.loadedKey(), "mem-2");
    c.setRealtimeThreadRunning(false);
}

TEST(KitClassifierRealtime, LoadsRacingStopsAndStarts)
{
    LoadedClassifier f;
    KitClassifier& c = f.c;
    for (int i = 0; i < 100; ++i) {
        c.setRealtimeThreadRunning(true);
        // The keys run from "mem-2" to "mem-101", so none equals the key loaded before it and no
        // load is skipped. With the fixture's own load that makes 101.
        c.startModelLoad({static_cast<std::uint8_t>(i), 1}, "mem-" + std::to_string(i + 2));
        c.setRealtimeThreadRunning(false);  // while "kv6-t05" loads
        c.setRealtimeThreadRunning(true);   // no model during the load: no start
        // Without this wait the next round's load could meet a running one and be dropped, and the
        // count would fall short. Whether a realtime thread exists here depends on timing, so that
        // is not checked.
        waitForLoadEnd(c);
    }
    EXPECT_EQ(c.loadState(), KitClassifier::Loaded);
    EXPECT_EQ(c.loadCounter.load(), 101u);
}

TEST(KitClassifierRealtime, DestructorStopsARunningThread)
{
    auto f = std::make_unique<LoadedClassifier>();
    f->c.setRealtimeThreadRunning(true);
    f->c.startModelLoad({4, 4}, "mem-9");
    // Reaching the next line is the check: destroying a joinable std::thread would end the
    // process.
    f.reset();  // joins both threads
    SUCCEED();
}

}  // namespace
