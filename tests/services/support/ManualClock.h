/*
 * Gives the store tests a hand-driven clock: the code under test blocks in waitUntil, which notes
 * the caller's condition variable and mutex, and the test thread wakes it through them. A test
 * calls awaitWait before advance, because advance needs the two pointers that a wait leaves
 * behind. The mutex m guards the fields both threads share.
 */
#pragma once
// A wait clock of the store tests whose time moves only when the test says; the test sees
// each wait begin.
#include "services/store/DownloadCoordinator.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kv6::test {

class ManualClock final : public core::store::WaitClock {
public:
    std::int64_t nowMs() override
    {
        const std::lock_guard<std::mutex> l(m);
        return now;
    }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                   const std::function<bool()>& done) override
    {
        {
            const std::lock_guard<std::mutex> l(m);
            waker = &cv;
            owner = lock.mutex();
            ++waits;
            inWait = true;
        }
        changed.notify_all();
        while (!done() && nowMs() < deadlineMs)
            cv.wait(lock);
        const std::lock_guard<std::mutex> l(m);
        inWait = false;
    }
    // Until the n-th wait has begun and still waits.
    bool awaitWait(int n)
    {
        std::unique_lock<std::mutex> l(m);
        return changed.wait_for(l, std::chrono::seconds(20), [&] { return waits >= n && inWait; });
    }
    void advance(std::int64_t ms)
    {
        std::condition_variable* cv = nullptr;
        {
            // Same order as in waitUntil, caller's mutex and then m, so the two cannot deadlock.
            // The caller's mutex also keeps time from moving between the deadline check and
            // cv.wait, which would lose the wakeup.
            const std::lock_guard<std::mutex> coordinator(*owner);
            const std::lock_guard<std::mutex> l(m);
            now += ms;
            cv = waker;
        }
        cv->notify_all();
    }
    int waitCount()
    {
        const std::lock_guard<std::mutex> l(m);
        return waits;
    }

private:
    std::mutex m;
    std::condition_variable changed;
    std::int64_t now = 1000000;
    int waits = 0;
    bool inWait = false;
    std::condition_variable* waker = nullptr;
    std::mutex* owner = nullptr;
};

}  // namespace kv6::test
