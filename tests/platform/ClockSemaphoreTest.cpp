/*
 * Checks that the clock functions share one time base and that Semaphore keeps its count and its
 * timeouts.
 */
#include "platform/Clock.h"
#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Clock, MonotonicAndConsistentScales)
{
    const auto a = kv6::platform::monotonicNanos();
    const auto ms = kv6::platform::millisecondCounterHiRes();
    const auto b = kv6::platform::monotonicNanos();
    EXPECT_LE(a, b);
    EXPECT_GE(ms, static_cast<double>(a) / 1e6);
    EXPECT_LE(ms, static_cast<double>(b) / 1e6);
    const std::uint32_t counter = kv6::platform::millisecondCounter();
    // The unsigned difference survives a wrap of the 32-bit counter, and a counter ahead of this
    // later reading would give a huge value and fail.
    const auto fromNanos = static_cast<std::uint32_t>(kv6::platform::monotonicNanos() / 1000000);
    EXPECT_LE(fromNanos - counter, 1u);  // one apart at most, across a millisecond edge
}

TEST(Semaphore, CountsSignalsAndTimesOut)
{
    kv6::platform::Semaphore s(1);
    EXPECT_TRUE(s.tryWait());
    EXPECT_FALSE(s.tryWait());
    s.signal();
    s.signal();
    EXPECT_TRUE(s.waitFor(0));
    // A negative timeout only polls: it takes the second signal here and fails on the next line,
    // where the count is zero.
    EXPECT_TRUE(s.waitFor(-5));
    EXPECT_FALSE(s.waitFor(-5));
    const auto before = kv6::platform::monotonicNanos();
    EXPECT_FALSE(s.waitFor(20));
    EXPECT_GE(kv6::platform::monotonicNanos() - before, 20'000'000u);
}

TEST(Semaphore, TimedWaitWakesOnSignalFromAnotherThread)
{
    kv6::platform::Semaphore s;
    // The signal may come before the wait; the count keeps it.
    std::thread t([&] { s.signal(); });
    EXPECT_TRUE(s.waitFor(60'000));
    t.join();
}

}  // namespace
