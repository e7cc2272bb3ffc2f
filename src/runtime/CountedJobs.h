#pragma once
// A count of the jobs one owner has handed to a shared pool, so the owner's
// teardown can wait for exactly its own jobs (never killing one) while other
// owners' jobs go on.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kv6::core {

class CountedJobs {
public:
    // The job wrapped to count itself out when it ends; nothing it throws leaves
    // the pool thread (a job reports through its own continuation).
    // Any thread; locks briefly, allocates.
    std::function<void()> wrap(std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            ++state_->outstanding;
        }
        return [state = state_, body = std::move(job)] {
            try {
                body();
            } catch (...) {
            }
            const std::lock_guard<std::mutex> lock(state->mutex);
            --state->outstanding;
            state->finished.notify_all();
        };
    }

    // Blocks until every wrapped job has ended, without a time limit.
    // Any thread but a pool thread running one of them; locks, blocks.
    void waitForAll()
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->finished.wait(lock, [this] { return state_->outstanding == 0; });
    }

private:
    // Shared with the wrapped jobs: a job ending after its owner still finds it.
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        int outstanding = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kv6::core
