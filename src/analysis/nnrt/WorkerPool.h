#pragma once
// The inference engine's own pool of up to seven "kv6-t34" threads. The thread that runs
// a forward pass dispatches every job and takes part in it as participant 0; the pool
// threads are participants 1 and up.
//
// Every work item is computed whole by one participant under the dispatcher's MXCSR, so
// the number of participants never changes a result.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv6::nnrt {

// A job body: processes the items [begin, end); thread is 0 on the dispatcher and k on
// worker k, and picks per-participant scratch. Bodies never dispatch a job themselves.
using JobFn = void (*)(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);

// One participant's hand-over slot, two cache lines of its own.
struct alignas(128) WorkerSlot {
    std::atomic<std::int32_t> generation{0};  // the last generation handed to this participant
    std::atomic<std::int32_t> sleeping{0};    // 1 while the worker waits on wake
    std::mutex mutex;                         // guards only the sleep and wake hand-over
    std::condition_variable wake;
};

class alignas(128) WorkerPool {
public:
    static constexpr std::int32_t kMaxWorkers = 7;
    static constexpr std::int32_t kChunksPerParticipant = 4;
    static constexpr std::int64_t kWorkerSpinNs = 200'000;
    static constexpr std::int64_t kDrainPauseNs = 50'000;
    static constexpr std::int32_t kPausesPerClockRead = 64;

    // Starts `workers` threads (clamped to 0..7), each named "kv6-t34". Loading thread;
    // allocates. A thread that cannot be created throws std::system_error after the
    // ones already started have been stopped and joined.
    explicit WorkerPool(std::int32_t workers);
    // Stops and joins every worker, asleep or spinning. The owner's thread; no job may be open.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs body over the items [0, items) with `participants` participants (2 to
    // threadCount; the caller is participant 0) in min(4 x participants, items) chunks,
    // and returns once every item is done and no worker is inside the job. The one
    // dispatching thread only; no lock, no allocation; system calls only to wake a
    // sleeping worker and to yield in a long drain.
    void run(std::int32_t items, std::int32_t participants, JobFn body, void* context);

    // The body of worker thread i (1 to 7).
    static void workerMain(WorkerPool* pool, std::int32_t i);

    // One visit of worker i to the job of generation g: counted in busy, and taking
    // chunks only while g is still the open job. Worker threads (and the pool's tests).
    void takePart(std::int32_t i, std::int32_t g);

    // The generation after the last one issued; never 0, also when the counter wraps.
    // Dispatching thread (or the destructor).
    std::int32_t issueGeneration() noexcept;

    // Participants to use, the dispatcher included: 1 to workerCount + 1. The owner may
    // lower it between jobs.
    std::int32_t threadCount = 1;
    std::int32_t workerCount = 0;

    WorkerSlot slots[kMaxWorkers + 1];
    std::vector<std::thread> threads;
    std::atomic<std::int32_t> stopping{0};
    std::int32_t generationCounter = 0;

    // The job record: written by the dispatcher while no job is open.
    void* context = nullptr;
    JobFn body = nullptr;
    std::int32_t itemCount = 0;
    std::int32_t chunkCount = 1;
    std::atomic<std::int32_t> nextChunk{0};
    std::atomic<std::int32_t> busy{0};
    std::atomic<std::int32_t> currentGeneration{0};
    std::uint32_t mxcsr = 0;

    // The QoS class workers apply to themselves; Linux has none, so both stay 0.
    std::int32_t qosClass = 0;
    std::int32_t qosRelativePriority = 0;

private:
    void runChunks(std::int32_t participant);
    void stopWorkers() noexcept;
};

// Runs body over the items [0, items): on the pool with min(threadCount, items)
// participants when `pooled` holds, a pool exists and that gives two or more; otherwise
// on the calling thread as participant 0 (nothing for no items). The dispatching thread;
// no lock, no allocation.
void dispatch(WorkerPool* pool, bool pooled, std::int32_t items, JobFn body, void* context);

// The calling thread's SSE control and status word, and setting it.
std::uint32_t readMxcsr() noexcept;
void writeMxcsr(std::uint32_t value) noexcept;

}  // namespace kv6::nnrt
