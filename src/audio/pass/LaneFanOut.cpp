#include "audio/pass/LaneFanOut.h"

#include <algorithm>

#include <pthread.h>
#include <sched.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kv6::render {
namespace {

unsigned readControlWord() noexcept
{
#if defined(__SSE__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

void writeControlWord(unsigned word) noexcept
{
#if defined(__SSE__)
    _mm_setcsr(word);
#else
    static_cast<void>(word);
#endif
}

// A helper looks for the next run this many times before it sleeps: an
// export's blocks follow each other within tens of microseconds.
constexpr int kPollsBeforeSleep = 300;

}  // namespace

LaneFanOut::LaneFanOut(int helpers)
{
    threads_.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i) {
        threads_.emplace_back([this] { helperLoop(); });
        pthread_setname_np(threads_.back().native_handle(), "kv6-t41");
    }
}

LaneFanOut::~LaneFanOut()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

int LaneFanOut::helpersForLanes()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = 1;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        cores = std::max(1, CPU_COUNT(&set));
    return std::clamp(cores, 1, 6) - 1;
}

// The run word: the run's number above bit 16, its job count in bits 8..15 and
// the next index in bits 0..7. A helper still leaving one run can never take
// a job of the next: its compare-and-swap sees the new number and stops.
void LaneFanOut::take(std::uint64_t run)
{
    for (;;) {
        std::uint64_t w = next_.load(std::memory_order_acquire);
        int index = 0;
        do {
            index = static_cast<int>(w & 0xFF);
            if ((w >> 16) != run || index >= static_cast<int>((w >> 8) & 0xFF))
                return;
        } while (!next_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel, std::memory_order_acquire));
        if (stride_ > 0 && index >= stride_)
            awaitJob(index - stride_, run);
        job_(context_, index);
        jobReturned(index, run);
        if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

// The waiter counts itself under the lock before it looks at the job; the job's
// thread marks it returned before it looks for waiters (both sequentially
// consistent), so one of them sees the other. Taking the lock before the
// notification lets a waiter that counted itself reach its wait first.
void LaneFanOut::awaitJob(int index, std::uint64_t run)
{
    std::atomic<std::uint64_t>& returned = returnedIn_[static_cast<std::size_t>(index)];
    if (returned.load(std::memory_order_acquire) == run)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    returned_.wait(lock, [&] { return returned.load(std::memory_order_seq_cst) == run; });
    waiting_.fetch_sub(1, std::memory_order_relaxed);
}

void LaneFanOut::jobReturned(int index, std::uint64_t run)
{
    returnedIn_[static_cast<std::size_t>(index)].store(run, std::memory_order_seq_cst);
    if (waiting_.load(std::memory_order_seq_cst) == 0)
        return;
    { const std::lock_guard<std::mutex> lock(mutex_); }
    returned_.notify_all();
}

void LaneFanOut::run(int count, Job job, void* context)
{
    runChained(count, 0, job, context);
}

void LaneFanOut::runChained(int count, int stride, Job job, void* context)
{
    std::uint64_t run = 0;
    if (count <= 0)
        return;
    // In index order every job comes after the one it waits for.
    if (threads_.empty() || count > kMaxJobs) {
        for (int i = 0; i < count; ++i)
            job(context, i);
        return;
    }
    {
        // The lock orders these writes before any helper's read of them.
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        stride_ = stride < count ? std::max(stride, 0) : 0;
        controlWord_ = readControlWord();
        left_.store(count, std::memory_order_relaxed);
        run = generation_.fetch_add(1, std::memory_order_relaxed) + 1;
        next_.store(run << 16 | static_cast<std::uint64_t>(count) << 8, std::memory_order_release);
    }
    wake_.notify_all();
    take(run);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return left_.load(std::memory_order_acquire) == 0; });
}

void LaneFanOut::helperLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        // A short look for the next run, then sleep until one comes.
        for (int k = 0; k < kPollsBeforeSleep && generation_.load(std::memory_order_acquire) == seen; ++k) {
#if defined(__SSE__)
            _mm_pause();
#endif
        }
        unsigned word = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_relaxed) != seen; });
            if (stopping_)
                return;
            seen = generation_.load(std::memory_order_relaxed);
            word = controlWord_;
        }
        writeControlWord(word);
        take(seen);
    }
}

}  // namespace kv6::render
