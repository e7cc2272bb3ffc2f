/*
 * Checks how LibraryFeedBuilder orders, replaces and drops keyed work. Work runs on the builder's
 * worker thread and may return a completion, which goes through the hook into the mailbox and runs
 * only when the test calls runAll. The log therefore shows both halves: a name when the work ran,
 * "done" plus the name when its completion did. Holding the worker with a Gate first makes the
 * later submissions wait together, so their order is predictable.
 */
#include "ui/library/LibraryFeedBuilder.h"

#include "PostedMailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::ui::library {
namespace {

using Mailbox = test::PostedMailbox;

// A job that holds the worker until released.
struct Gate {
    // Both promises can be set only once, so a Gate serves a single run of its work. release must
    // stay declared before releasedFuture, which is initialised from it.
    std::promise<void> started, release;
    std::shared_future<void> releasedFuture = release.get_future().share();
    LibraryFeedBuilder::Work work(std::vector<std::string>& log, std::string name)
    {
        // Signals before it blocks: once a test has seen started, this work is running and no
        // longer waiting, so a new submission cannot replace it unrun.
        return [this, &log, name] {
            started.set_value();
            releasedFuture.wait();
            log.push_back(name);
            return std::function<void()>([&log, name] { log.push_back("done " + name); });
        };
    }
};

// Appends to the log without a lock. Tests read it after waitFor or after the builder's
// destruction, when the worker has finished the entries they compare.
LibraryFeedBuilder::Work job(std::vector<std::string>& log, std::string name)
{
    return [&log, name] {
        log.push_back(name);
        return std::function<void()>([&log, name] { log.push_back("done " + name); });
    };
}

TEST(FeedBuilder, OnlyTheNewestWorkOfAKeyRunsAndSmallerKeysFirst)
{
    Mailbox box;
    std::vector<std::string> log;
    {
        LibraryFeedBuilder builder(box.hook());
        Gate gate;
        builder.submit(1, gate.work(log, "hold"));
        gate.started.get_future().wait();
        for (const char* n : {"a1", "a2", "a3"})
            builder.submit(50, job(log, n));
        builder.submit(30, job(log, "k30"));
        builder.submit(10, job(log, "k10"));
        gate.release.set_value();
        // Four completions: hold, k10, k30 and a3. a1 and a2 were replaced while they waited, yet
        // submittedCount still includes them: 1 + 3 + 2 = 6.
        ASSERT_TRUE(box.waitFor(4));
        box.runAll();
        EXPECT_EQ(builder.submittedCount(), 6u);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"hold", "k10", "k30", "a3", "done hold", "done k10", "done k30", "done a3"}));
}

TEST(FeedBuilder, AResubmissionWhileRunningDropsTheOldResult)
{
    Mailbox box;
    std::vector<std::string> log;
    LibraryFeedBuilder builder(box.hook());
    Gate gate;
    builder.submit(7, gate.work(log, "old"));
    gate.started.get_future().wait();
    builder.submit(7, job(log, "new"));
    gate.release.set_value();
    // Both deliveries reach the mailbox; the old one is dropped only when it is run, so "old" is
    // logged but "done old" is not.
    ASSERT_TRUE(box.waitFor(2));
    box.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"old", "new", "done new"}));
}

TEST(FeedBuilder, EmptyCompletionsAndThrowingWorkPostNothing)
{
    Mailbox box;
    std::vector<std::string> log;
    LibraryFeedBuilder builder(box.hook());
    builder.submit(1, [] { return std::function<void()>(); });
    builder.submit(2, []() -> std::function<void()> { throw std::runtime_error("bad"); });
    builder.submit(3, job(log, "last"));
    // Only the third work posts. The other two still count as completed, and the exception does
    // not end the worker.
    ASSERT_TRUE(box.waitFor(1));
    box.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"last", "done last"}));
    EXPECT_EQ(builder.completedCount(), 3u);
}

TEST(FeedBuilder, DestructionJoinsWithoutRunningPendingWorkAndLateDeliveriesStillRun)
{
    Mailbox box;
    std::vector<std::string> log;
    {
        LibraryFeedBuilder builder(box.hook());
        builder.submit(1, job(log, "early"));
        ASSERT_TRUE(box.waitFor(1));
        std::promise<void> started;
        // Key 2 is already running when p1 and p2 are submitted, so they can only wait, and
        // destruction discards them. This work is finished, but its completion never runs.
        builder.submit(2, [&] {
            started.set_value();
            // Holds the worker until the destructor has stopped the builder.
            builder.cancelled.wait(false);
            log.push_back("running");
            return std::function<void()>([&log] { log.push_back("done running"); });
        });
        started.get_future().wait();
        builder.submit(3, job(log, "p1"));
        builder.submit(4, job(log, "p2"));
    }
    // The builder is gone; the delivery posted before still runs its completion.
    box.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"early", "running", "done early"}));
}

TEST(FeedBuilder, AKeyResubmittedWithoutPauseDoesNotStarveTheOthers)
{
    Mailbox box;
    std::vector<std::string> log;
    std::mutex logMutex;
    // Outlives the builder: the worker may still be running the chain when the test ends.
    std::function<LibraryFeedBuilder::Work(int)> again;
    LibraryFeedBuilder builder(box.hook());
    // Key 5 resubmits itself from its own work, so it is always waiting again when the
    // worker picks; key 50 still gets its turn.
    again = [&](int n) -> LibraryFeedBuilder::Work {
        return [&, n] {
            {
                const std::lock_guard<std::mutex> lock(logMutex);
                log.push_back("k5");
            }
            // Submits from the worker thread while its own work is running. The bound ends the
            // chain after 21 runs, n = 0 to 20.
            if (n < 20)
                builder.submit(5, again(n + 1));
            return std::function<void()>();
        };
    };
    Gate gate;
    builder.submit(1, gate.work(log, "hold"));
    gate.started.get_future().wait();
    builder.submit(5, again(0));
    builder.submit(50, job(log, "k50"));
    gate.release.set_value();
    ASSERT_TRUE(box.waitFor(2));  // hold's and k50's completions
    // Declared after the builder, so it is released before the builder's destructor joins a worker
    // that may be waiting for this mutex.
    const std::lock_guard<std::mutex> lock(logMutex);
    const auto at = std::find(log.begin(), log.end(), "k50");
    ASSERT_NE(at, log.end());
    // The expected order puts k50 at index 2; 3 leaves room for one more k5.
    EXPECT_LE(at - log.begin(), 3);  // hold, k5, k50
}

TEST(FeedBuilder, CancelDropsTheWaitingWorkAndTheResultOnItsWay)
{
    Mailbox box;
    std::vector<std::string> log;
    LibraryFeedBuilder builder(box.hook());
    Gate gate;
    builder.submit(7, gate.work(log, "running"));
    gate.started.get_future().wait();
    builder.submit(8, job(log, "waiting"));
    builder.cancel(7);
    builder.cancel(8);
    builder.cancel(9);  // an owner that never submitted
    gate.release.set_value();
    // The running work cannot be stopped, so its delivery still arrives, and runAll drops it.
    ASSERT_TRUE(box.waitFor(1));
    box.runAll();
    // Cancelling key 9 earlier does not block its later use. Had key 8 survived, it would have run
    // before this one and appeared in the log.
    builder.submit(9, job(log, "after"));
    ASSERT_TRUE(box.waitFor(1));
    box.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"running", "after", "done after"}));
}

}  // namespace
}  // namespace kv6::ui::library
