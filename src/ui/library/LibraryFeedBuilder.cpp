/*
 * Two locks divide the work: the builder's mutex guards the waiting jobs and counters, while a
 * shared state with its own mutex holds the newest ticket of each key. submit and cancel write the
 * ticket first and the job second; run takes a job out, works without a lock and posts a callable
 * in which deliver compares the tickets. That callable shares ownership of the state, so the
 * comparison still works after the builder is gone.
 */
#include "ui/library/LibraryFeedBuilder.h"

#include "platform/Threads.h"

namespace kv6::ui::library {

LibraryFeedBuilder::LibraryFeedBuilder(std::function<void(std::function<void()>)> postHook) : post(std::move(postHook))
{
    worker = std::thread([this] { run(); });
}

LibraryFeedBuilder::~LibraryFeedBuilder()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        cancelled = true;
    }
    cancelled.notify_all();
    wake.notify_one();
    if (worker.joinable())
        worker.join();
}

void LibraryFeedBuilder::submit(std::uint64_t key, Work work)
{
    std::uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        ticket = ++state->latest[key];
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        Job& job = pending[key];
        job.ticket = ticket;
        job.work = std::move(work);
        ++submitted;
    }
    wake.notify_one();
}

void LibraryFeedBuilder::cancel(std::uint64_t key)
{
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        // The entry is raised, not erased: tickets starting again at 1 could match an old result
        // still on its way.
        ++state->latest[key];
    }
    const std::lock_guard<std::mutex> lock(mutex);
    pending.erase(key);
}

std::uint64_t LibraryFeedBuilder::submittedCount()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return submitted;
}

std::uint64_t LibraryFeedBuilder::completedCount()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return completed;
}

void LibraryFeedBuilder::run()
{
    platform::setCurrentThreadName("kv6-t39");
    for (;;) {
        std::uint64_t key = 0, ticket = 0;
        Work work;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !pending.empty(); });
            if (stopping)
                return;
            // With keys 10, 20 and 30 waiting and 20 run last, upper_bound picks 30; after 30 it
            // finds the end and wraps to 10.
            auto first = ranAny ? pending.upper_bound(lastKey) : pending.begin();
            if (first == pending.end())
                first = pending.begin();
            lastKey = first->first;
            ranAny = true;
            key = first->first;
            ticket = first->second.ticket;
            work = std::move(first->second.work);
            pending.erase(first);
            busy = true;
        }
        std::function<void()> completion;
        if (work) {
            try {
                completion = work();
            } catch (...) {
                // A job that throws still counts as completed but delivers nothing, and the worker
                // goes on.
                completion = nullptr;
            }
        }
        bool stop = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            busy = false;
            ++completed;
            stop = stopping;
        }
        if (!stop && completion)
            post([s = state, key, ticket, c = std::move(completion)] { deliver(s, key, ticket, c); });
    }
}

void LibraryFeedBuilder::deliver(const std::shared_ptr<State>& state, std::uint64_t key, std::uint64_t ticket,
                                 const std::function<void()>& completion)
{
    bool current = false;
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        const auto it = state->latest.find(key);
        current = it != state->latest.end() && it->second == ticket;
    }
    // Called after the lock is released, because a completion may submit again, as the feed's does
    // to free old rows, and submit takes this same mutex.
    if (current)
        completion();
}

}  // namespace kv6::ui::library
