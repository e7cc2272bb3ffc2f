// The "kv6-t34" worker pool: the job protocol, late workers, generations, sleeping and
// stopping, and the dispatcher's floating-point mode on the workers. Every wait here
// blocks or sleeps; nothing spins on another thread.
#include "analysis/nnrt/WorkerPool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv6::nnrt;

// Records which participant processed each item, and how often.
struct Recorder {
    explicit Recorder(int items) : hits(static_cast<std::size_t>(items)), who(static_cast<std::size_t>(items)) {}
    std::vector<std::atomic<int>> hits;
    std::vector<std::atomic<int>> who;

    static void body(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread)
    {
        auto* r = static_cast<Recorder*>(context);
        for (std::int32_t i = begin; i < end; ++i) {
            r->hits[i].fetch_add(1);
            r->who[i].store(thread);
        }
    }
    bool eachOnce() const
    {
        for (const auto& h : hits)
            if (h.load() != 1)
                return false;
        return true;
    }
};

// Waits (sleeping, up to 10 s) until cond holds.
template <typename Cond>
bool waitFor(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int threadsNamed(const std::string& name)
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            ++count;
    }
    closedir(dir);
    return count;
}

TEST(WorkerPool, NoWorkersRunsEveryJobOnTheCaller)
{
    WorkerPool pool(0);
    EXPECT_EQ(pool.workerCount, 0);
    EXPECT_EQ(pool.threadCount, 1);
    EXPECT_TRUE(pool.threads.empty());
    Recorder r(10);
    pool.run(10, 2, &Recorder::body, &r);  // asks for two, gets one
    EXPECT_TRUE(r.eachOnce());
    for (const auto& w : r.who)
        EXPECT_EQ(w.load(), 0);
    Recorder d(5);
    dispatch(&pool, true, 5, &Recorder::body, &d);
    EXPECT_TRUE(d.eachOnce());
}

TEST(WorkerPool, WorkersAreNamedAndStartCounted)
{
    const int before = threadsNamed("kv6-t34");
    {
        WorkerPool pool(3);
        EXPECT_EQ(pool.workerCount, 3);
        EXPECT_EQ(pool.threadCount, 4);
        EXPECT_TRUE(waitFor([&] { return threadsNamed("kv6-t34") == before + 3; }));
    }
    // A joined thread can stay listed for a moment while the kernel releases it.
    EXPECT_TRUE(waitFor([&] { return threadsNamed("kv6-t34") == before; }));
    WorkerPool clamped(12);
    EXPECT_EQ(clamped.workerCount, 7);
}

// Chunks: min(4 P, items), so with fewer items each chunk is one item; every item runs
// exactly once whoever takes it.
TEST(WorkerPool, EveryItemRunsOnceAndOnlyParticipantsBelowPTakePart)
{
    WorkerPool pool(3);
    for (int items : {1, 2, 5, 7, 8, 100, 1000}) {
        Recorder r(items);
        pool.run(items, 2, &Recorder::body, &r);
        EXPECT_TRUE(r.eachOnce()) << items;
        EXPECT_EQ(pool.chunkCount, std::min(8, items));
        for (const auto& w : r.who)
            EXPECT_LT(w.load(), 2) << "a worker outside the job's participants took part";
        EXPECT_EQ(pool.currentGeneration.load(), 0);
        EXPECT_EQ(pool.context, nullptr);
    }
    // A worker may still drop by after a job closed; it leaves busy as it found it.
    EXPECT_TRUE(waitFor([&] { return pool.busy.load() == 0; }));
    // Workers 2 and 3 were never handed a generation.
    EXPECT_EQ(pool.slots[2].generation.load(), 0);
    EXPECT_EQ(pool.slots[3].generation.load(), 0);
    EXPECT_EQ(pool.slots[1].generation.load(), pool.generationCounter);
}

// A worker that arrives after the job closed (or while another is open) changes nothing:
// busy goes up and back down, and it takes no chunk.
TEST(WorkerPool, LateWorkerTakesNothing)
{
    WorkerPool pool(0);
    Recorder r(4);
    pool.body = &Recorder::body;
    pool.context = &r;
    pool.itemCount = 4;
    pool.chunkCount = 4;
    pool.nextChunk.store(0);
    pool.mxcsr = readMxcsr();  // takePart loads it into this thread
    pool.currentGeneration.store(0);
    pool.takePart(1, 5);  // generation 5 already closed
    pool.currentGeneration.store(9);
    pool.takePart(1, 8);  // generation 8 while 9 is open
    EXPECT_EQ(pool.busy.load(), 0);
    EXPECT_EQ(pool.nextChunk.load(), 0);
    for (const auto& h : r.hits)
        EXPECT_EQ(h.load(), 0);
    pool.takePart(1, 9);  // the open one: it takes every chunk
    EXPECT_TRUE(r.eachOnce());
    EXPECT_EQ(pool.busy.load(), 0);
    pool.currentGeneration.store(0);
    pool.body = nullptr;
    pool.context = nullptr;
}

TEST(WorkerPool, GenerationWrapsFromAllOnesToOne)
{
    WorkerPool pool(2);
    pool.generationCounter = -1;  // all ones
    Recorder r(50);
    pool.run(50, 3, &Recorder::body, &r);
    EXPECT_TRUE(r.eachOnce());
    EXPECT_EQ(pool.generationCounter, 1);
    EXPECT_EQ(pool.slots[1].generation.load(), 1);
    EXPECT_EQ(pool.slots[2].generation.load(), 1);
    Recorder again(50);
    pool.run(50, 3, &Recorder::body, &again);
    EXPECT_TRUE(again.eachOnce());
    EXPECT_EQ(pool.generationCounter, 2);

    pool.generationCounter = 0x7fffffff;  // the signed maximum moves on to a negative one
    EXPECT_EQ(pool.issueGeneration(), static_cast<std::int32_t>(0x80000000u));
}

// Many short jobs: workers that wake late, spin or sleep in between; every item once,
// and a worker that arrives after its job closed leaves busy as it found it.
TEST(WorkerPool, BackToBackJobsLoseNoItemAndLeaveNoWorkerBusy)
{
    WorkerPool pool(3);
    for (int job = 0; job < 300; ++job) {
        const int items = 1 + job % 17;
        Recorder r(items);
        pool.run(items, 2 + job % 3, &Recorder::body, &r);
        ASSERT_TRUE(r.eachOnce()) << job;
    }
    EXPECT_TRUE(waitFor([&] { return pool.busy.load() == 0; }));
}

TEST(WorkerPool, DestroyingThePoolWakesSleepingWorkers)
{
    auto pool = std::make_unique<WorkerPool>(4);
    Recorder r(40);
    pool->run(40, 5, &Recorder::body, &r);
    ASSERT_TRUE(r.eachOnce());
    ASSERT_TRUE(waitFor([&] {
        for (int i = 1; i <= 4; ++i)
            if (pool->slots[i].sleeping.load() != 1)
                return false;
        return true;
    })) << "the workers did not go to sleep after their spin";
    // A job while they sleep wakes the ones it needs.
    Recorder woken(40);
    pool->run(40, 3, &Recorder::body, &woken);
    EXPECT_TRUE(woken.eachOnce());
    pool.reset();  // joins every worker
}

// Participant 0 blocks inside its first chunk until a worker has done one, so a worker
// always computes part of this job, under the dispatcher's flush-to-zero and
// denormals-are-zero modes.
struct DenormalJob {
    std::mutex mutex;
    std::condition_variable done;
    bool workerRan = false;
    std::vector<float> results = std::vector<float>(64);
    std::vector<int> who = std::vector<int>(64, -1);
    volatile float tiny = 1e-39f;  // a denormal input

    static void body(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread)
    {
        auto* job = static_cast<DenormalJob*>(context);
        for (std::int32_t i = begin; i < end; ++i) {
            job->results[i] = job->tiny * 1.5f + 0.0f * static_cast<float>(i);
            job->who[i] = thread;
        }
        std::unique_lock<std::mutex> lock(job->mutex);
        if (thread != 0) {
            job->workerRan = true;
            job->done.notify_all();
        } else {
            job->done.wait_for(lock, std::chrono::seconds(10), [&] { return job->workerRan; });
        }
    }
};

TEST(WorkerPool, WorkersComputeUnderTheDispatchersMxcsr)
{
    WorkerPool pool(1);
    const std::uint32_t saved = readMxcsr();
    for (bool flush : {true, false}) {
        writeMxcsr(flush ? (saved | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON)
                         : (saved & ~static_cast<std::uint32_t>(_MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON)));
        DenormalJob job;
        pool.run(64, 2, &DenormalJob::body, &job);
        writeMxcsr(saved);
        const float unflushed = job.tiny * 1.5f;
        ASSERT_NE(unflushed, 0.0f);
        ASSERT_TRUE(job.workerRan);
        int onWorker = 0;
        for (int i = 0; i < 64; ++i) {
            onWorker += job.who[i] == 1 ? 1 : 0;
            if (flush)
                EXPECT_EQ(job.results[i], 0.0f) << "item " << i << " on participant " << job.who[i];
            else
                EXPECT_EQ(job.results[i], unflushed) << "item " << i << " on participant " << job.who[i];
        }
        EXPECT_GT(onWorker, 0);
    }
}

}  // namespace
