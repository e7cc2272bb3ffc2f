#pragma once
// The message thread of a test or benchmark without a message loop: what a worker
// posts waits here until the caller runs it. Waiting blocks on a condition variable,
// never spins.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace kv6::test {

struct PostedMailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::function<void()>> posted;

    std::function<void(std::function<void()>)> hook()
    {
        return [this](std::function<void()> f) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                posted.push_back(std::move(f));
            }
            arrived.notify_all();
        };
    }
    // Whether n posts wait within 20 s.
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return posted.size() >= n; });
    }
    // Runs what waits, in order.
    void runAll()
    {
        std::vector<std::function<void()>> now;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            now.swap(posted);
        }
        for (auto& f : now)
            f();
    }
    // Runs the oldest post once one waits within 20 s; false when none came.
    bool runNext()
    {
        if (!waitFor(1))
            return false;
        next()();
        return true;
    }
    // The oldest post, waiting for one.
    std::function<void()> next()
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [this] { return !posted.empty(); });
        auto f = std::move(posted.front());
        posted.erase(posted.begin());
        return f;
    }
};

}  // namespace kv6::test
