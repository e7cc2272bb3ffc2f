/*
 * Splits one job at a time into chunks that the dispatching thread and the workers claim from a
 * shared atomic counter. run fills the job record, opens it under a fresh generation number, hands
 * that number to the participating slots and then claims chunks itself. Workers wait for their
 * slot's number to change and enter the job through takePart, which checks that it is still open.
 * run closes the job by zeroing currentGeneration and waits for busy to reach 0, so the record can
 * be rewritten for the next job.
 */
#include "analysis/nnrt/WorkerPool.h"

#include "platform/Threads.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace kv6::nnrt {

namespace {

std::int64_t nowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::uint32_t readMxcsr() noexcept
{
    return _mm_getcsr();
}

void writeMxcsr(std::uint32_t value) noexcept
{
    _mm_setcsr(value);
}

WorkerPool::WorkerPool(std::int32_t workers)
{
    workers = std::clamp<std::int32_t>(workers, 0, kMaxWorkers);
    threads.reserve(static_cast<std::size_t>(workers));
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // terminates the program. workerCount therefore follows each successful start, so that the
    // handler can stop and join exactly those threads.
    try {
        for (std::int32_t i = 1; i <= workers; ++i) {
            threads.emplace_back(&WorkerPool::workerMain, this, i);
            workerCount = i;
        }
    } catch (const std::system_error& e) {
        stopWorkers();
        throw std::system_error(e.code(), "thread constructor failed");
    }
    threadCount = workerCount + 1;
}

WorkerPool::~WorkerPool()
{
    stopWorkers();
}

// The increment is unsigned because signed overflow would be undefined. 0 is skipped since it is
// both what a new worker has already seen and the value of currentGeneration while no job is open.
std::int32_t WorkerPool::issueGeneration() noexcept
{
    std::uint32_t g = static_cast<std::uint32_t>(generationCounter) + 1u;
    if (g == 0)
        g = 1;
    generationCounter = static_cast<std::int32_t>(g);
    return generationCounter;
}

void WorkerPool::stopWorkers() noexcept
{
    // Set before the new generation goes out: a worker that leaves its wait tests stopping next
    // and must find it set.
    stopping.exchange(1);
    const std::int32_t g = issueGeneration();
    for (std::int32_t i = 1; i <= workerCount; ++i) {
        WorkerSlot& slot = slots[i];
        slot.generation.exchange(g);
        // A worker that has just tested its generation under the mutex is inside its
        // wait once we get the mutex, so the notification cannot be missed.
        { std::lock_guard<std::mutex> lock(slot.mutex); }
        slot.wake.notify_one();
    }
    for (std::thread& t : threads)
        if (t.joinable())
            t.join();
    threads.clear();
}

// Neighbouring chunks share a boundary formula, so the ranges neither overlap nor leave gaps: 10
// items in 8 chunks give chunk 2 [2, 3) and chunk 3 [3, 5). The products are 64-bit because items
// * k can exceed 32 bits.
void WorkerPool::runChunks(std::int32_t participant)
{
    const std::int64_t items = itemCount;
    const std::int64_t chunks = chunkCount;
    for (std::int32_t k = nextChunk.fetch_add(1); k < chunks; k = nextChunk.fetch_add(1)) {
        const auto begin = static_cast<std::int32_t>(items * k / chunks);
        const auto end = static_cast<std::int32_t>(items * (k + 1) / chunks);
        if (begin < end)
            body(context, begin, end, participant);
    }
}

void WorkerPool::takePart(std::int32_t i, std::int32_t g)
{
    // Counted before the generation test, while run closes the job before it reads busy. Either
    // this worker sees the job closed, or run sees it counted and waits; the opposite order would
    // let a late worker read a record being rewritten.
    busy.fetch_add(1);
    if (currentGeneration.load() == g) {
        // Keep the dispatcher's rounding and denormal modes after the job too.
        if (readMxcsr() != mxcsr)
            writeMxcsr(mxcsr);
        runChunks(i);
    }
    busy.fetch_sub(1);
}

void WorkerPool::workerMain(WorkerPool* pool, std::int32_t i)
{
    platform::setCurrentThreadName("kv6-t34");
    WorkerSlot& slot = pool->slots[i];
    std::int32_t seen = 0;
    for (;;) {
        // Spin about 200 us for the next job, then sleep. The spin yields at every clock
        // read, so a worker never holds a shared core away from the dispatcher for long.
        const std::int64_t deadline = nowNs() + kWorkerSpinNs;
        bool expired = false;
        std::int32_t pauses = 0;
        while (slot.generation.load() == seen) {
            if (!expired) {
                _mm_pause();
                if (++pauses % kPausesPerClockRead == 0) {
                    if (nowNs() >= deadline)
                        expired = true;
                    else
                        sched_yield();
                }
                continue;
            }
            std::unique_lock<std::mutex> lock(slot.mutex);
            // Raised before the predicate tests the generation, whereas run stores the generation
            // before it reads sleeping. At least one side sees the other's write, so skipping the
            // notification for a spinning worker loses no job.
            slot.sleeping.exchange(1);
            slot.wake.wait(lock, [&] { return slot.generation.load() != seen; });
            slot.sleeping.store(0);
        }
        const std::int32_t g = slot.generation.load();
        if (pool->stopping.load() != 0)
            return;
        pool->takePart(i, g);
        // Recorded even when takePart found the job closed, so a late worker waits for the next
        // number instead of retrying the old one.
        seen = g;
    }
}

void WorkerPool::run(std::int32_t items, std::int32_t participants, JobFn fn, void* ctx)
{
    if (items <= 0)
        return;
    participants = std::clamp<std::int32_t>(participants, 1, workerCount + 1);
    context = ctx;
    body = fn;
    itemCount = items;
    chunkCount = std::min<std::int32_t>(kChunksPerParticipant * participants, items);
    mxcsr = readMxcsr();
    nextChunk.store(0);

    const std::int32_t g = issueGeneration();
    // Opened after the record is complete and before the slots are written, so a worker that
    // reacts at once finds both ready.
    currentGeneration.exchange(g);
    for (std::int32_t k = 1; k < participants; ++k) {
        WorkerSlot& slot = slots[k];
        slot.generation.exchange(g);
        if (slot.sleeping.load() != 0) {
            { std::lock_guard<std::mutex> lock(slot.mutex); }
            slot.wake.notify_one();
        }
    }

    runChunks(0);
    // runChunks(0) returns once the chunks are all claimed, though some may still be running on
    // workers. Closing here keeps latecomers out, and the drain below waits for those inside.
    currentGeneration.exchange(0);

    // Drain: pause for 50 us, then yield until the last worker has left the job.
    const std::int64_t closedAt = nowNs();
    std::int32_t pauses = 0;
    bool yielding = false;
    while (busy.load() != 0) {
        if (yielding) {
            sched_yield();
            continue;
        }
        _mm_pause();
        if (++pauses % kPausesPerClockRead == 0 && nowNs() - closedAt >= kDrainPauseNs)
            yielding = true;
    }
    context = nullptr;
    body = nullptr;
}

void dispatch(WorkerPool* pool, bool pooled, std::int32_t items, JobFn body, void* context)
{
    if (items <= 0)
        return;
    if (pooled && pool != nullptr) {
        const std::int32_t participants = std::min(pool->threadCount, items);
        // A single item, or a threadCount of 1, runs inline without the cost of a hand-over.
        if (participants >= 2) {
            pool->run(items, participants, body, context);
            return;
        }
    }
    body(context, 0, items, 0);
}

}  // namespace kv6::nnrt
