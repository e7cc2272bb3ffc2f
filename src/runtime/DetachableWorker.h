#pragma once
// One callable on a named background thread that its owner never joins. The
// owner asks it to stop and waits a bounded time; a thread that does not finish
// in time runs on detached and frees its own state when it ends, so no owner
// ever blocks for long on shutdown.
#include "platform/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv6::worker {

// What the body sees of a stop request.
struct StopSignal {
    std::atomic<bool> stopRequested { false };
    platform::Semaphore wake { 0 };  // signalled once by stop()

    bool requested() const noexcept { return stopRequested.load(std::memory_order_acquire); }

    // Sleeps until the time passes or a stop arrives; returns whether stop was requested.
    bool waitFor(int milliseconds) noexcept
    {
        if (requested())
            return true;
        if (wake.waitFor(milliseconds))
            wake.signal();  // keep the wake-up for later waits of the same body
        return requested();
    }
};

class DetachableWorker {
public:
    using Body = std::function<void(StopSignal&)>;
    static constexpr std::int32_t kNoLimit = 1048576;

    // One run, shared by the worker and its thread; whoever lets go last frees it.
    struct Run {
        StopSignal signal;
        platform::Semaphore done { 0 };
        Body body;
        std::string name;
        bool background = false;
        std::shared_ptr<std::atomic<std::int32_t>> liveCount;
    };

    DetachableWorker();
    // A running thread is asked to stop and left to finish on its own (stop(0));
    // its run stays alive with it, so it never touches freed worker state.
    ~DetachableWorker();
    DetachableWorker(const DetachableWorker&) = delete;
    DetachableWorker& operator=(const DetachableWorker&) = delete;

    // Starts body on a new thread named name. False, with the body left to the
    // caller, when a run exists, when the threads of this worker still alive
    // (stragglers included) reach limit, or when no thread can be created.
    bool start(const char* name, bool background, Body&& body, std::int32_t limit);

    // 0 when there was no run; 1 when the thread finished within the time-out;
    // 2 when it did not and goes on detached. Negative time-outs count as 0.
    // The worker is idle afterwards in every case.
    int stop(int timeoutMs);

    bool running() const noexcept { return run_ != nullptr; }
    // Threads of this worker that have not finished yet.
    std::int32_t liveCount() const noexcept { return liveCount_->load(); }

    // Whether the image holding this code has been pinned in memory (process-wide).
    static bool modulePinned() noexcept;

    static void threadBody(std::shared_ptr<Run> run) noexcept;

private:
    std::shared_ptr<Run> run_;
    std::shared_ptr<std::atomic<std::int32_t>> liveCount_;
};

}  // namespace kv6::worker
