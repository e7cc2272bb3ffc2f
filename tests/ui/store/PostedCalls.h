#pragma once
// Stands in for the message thread: calls posted by a store object run on the test's
// thread, one at a time, when the test waits for them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kv6::test {

struct PostedCalls {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> calls;

    std::function<void(std::function<void()>)> post()
    {
        return [this](std::function<void()> call) {
            const std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(call));
            cv.notify_all();
        };
    }
    // Waits for the next posted call and runs it; false after 30 s without one.
    bool runOne()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return !calls.empty(); }))
            return false;
        auto call = std::move(calls.front());
        calls.pop_front();
        lock.unlock();
        call();
        return true;
    }
};

}  // namespace kv6::test
