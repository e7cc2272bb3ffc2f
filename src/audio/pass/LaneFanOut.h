#pragma once
// Helper threads that let an offline render finish the six lanes' chains side
// by side. Each lane's second half touches only that lane's state, so the bytes
// do not depend on which thread finishes which lane; the helpers take the
// caller's floating-point control word (flush-to-zero, denormals-are-zero and
// rounding) for every run, so each lane computes what the caller would.
// runChained() takes each lane's work in parts, later parts after earlier
// ones of the same lane, so that six lanes keep four threads busy.
//
// Never used in real time: run() and runChained() lock and wait for the helpers.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kv6::render {

class LaneFanOut {
public:
    using Job = void (*)(void* context, int index);

    // Starts `helpers` threads (0 or less: none; run() then does everything on
    // the caller). Message thread or the export's thread; allocates.
    explicit LaneFanOut(int helpers);
    // Stops and joins the helpers. Not while run() runs.
    ~LaneFanOut();

    LaneFanOut(const LaneFanOut&) = delete;
    LaneFanOut& operator=(const LaneFanOut&) = delete;

    int helpers() const noexcept { return static_cast<int>(threads_.size()); }

    // Runs job(context, i) for every i in 0..count-1 on the helpers and the
    // calling thread and returns when all have returned. One caller at a time;
    // offline render thread only: locks and waits.
    void run(int count, Job job, void* context);

    // As run(), but job i starts only once job i - stride has returned (stride
    // 0 or less, or count or more: none waits for another). The threads take
    // the lowest job that may start, so with parts of six lanes as jobs
    // part * 6 + lane and stride 6, a lane's parts run in order while other
    // lanes' parts fill the threads; a job is never taken before it may start,
    // so no thread waits on one. One caller at a time; offline render thread
    // only: locks and waits.
    void runChained(int count, int stride, Job job, void* context);

    // As runChained(), but the first `callerOnly` jobs run on the caller alone,
    // in index order, before it takes any other: work that must stay on one
    // thread at a time, whose followers (job i + stride) start on the helpers
    // as soon as each returns. One caller at a time; offline render thread
    // only: locks and waits.
    void runChained(int count, int stride, int callerOnly, Job job, void* context);

    // Helpers worth starting for the six lanes on the cores this process may
    // use: one less than min(those cores, 6), at least 0. Any thread.
    static int helpersForLanes();

private:
    void helperLoop();
    void take(std::uint64_t run, bool caller);  // runs jobs of that run until none is ready

    static constexpr int kMaxJobs = 0xFF;  // the run word's count field

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> word_{0};  // the current run (see take)
    std::atomic<int> left_{0};
    std::atomic<bool> callerSleeping_{false};  // the caller waits on done_ for the last job
    int sleepers_ = 0;  // helpers waiting on wake_; under mutex_
    std::array<std::atomic<std::uint64_t>, kMaxJobs> jobs_{};  // each job's state in the current run
    Job job_ = nullptr;
    void* context_ = nullptr;
    unsigned controlWord_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kv6::render
