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

// A helper looks for the next run this many times (about 0.2 ms) after a run
// has ended before it sleeps: the render thread's own work between two runs
// (the cross-lane steps of a block, or the output assembly and the next
// block's front) is up to about that long, and a wake would cost the caller
// more than the run saves.
constexpr int kPollsBeforeSleep = 6000;
// The caller looks this long (about a millisecond) for the last job to return
// before it sleeps: a lane's part takes a few hundred microseconds, and a
// sleeping caller takes tens of microseconds to wake.
constexpr int kPollsForDone = 40000;

// One pause of a look; now and then the core goes to any other thread that
// waits for it, such as the one whose job is looked for on a busy machine.
void look(int k) noexcept
{
#if defined(__SSE__)
    _mm_pause();
#endif
    if ((k & 255) == 255)
        sched_yield();
}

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

// The run word: the run's number above bit 24, its caller-only jobs in bits
// 16..23, its job count in bits 8..15 and its stride in bits 0..7. Each job's
// word: the run's number times four plus 0 (not taken), 1 (taken) or 2
// (returned), stamped for the run before it is published. A helper still
// leaving one run can never take a job of the next: its compare-and-swap
// expects its own run's number.
//
// A job is taken only once the job it follows has returned; a thread that finds
// nothing ready leaves, and the thread that returns a job looks again, as do
// the helpers while the run lasts, so no job waits for another. The lowest
// ready job goes first, so later parts take the threads the first parts leave
// free.
void LaneFanOut::take(std::uint64_t run, bool caller)
{
    const std::uint64_t taken = run * 4 + 1, returned = run * 4 + 2;
    for (;;) {
        const std::uint64_t w = word_.load(std::memory_order_acquire);
        if ((w >> 24) != run)
            return;
        const int callerOnly = static_cast<int>((w >> 16) & 0xFF);
        const int count = static_cast<int>((w >> 8) & 0xFF);
        const int stride = static_cast<int>(w & 0xFF);
        int index = -1;
        for (int i = caller ? 0 : callerOnly; i < count && index < 0; ++i) {
            std::atomic<std::uint64_t>& state = jobs_[static_cast<std::size_t>(i)];
            std::uint64_t expected = run * 4;
            if (state.load(std::memory_order_relaxed) != expected)
                continue;
            if (stride > 0 && i >= stride &&
                jobs_[static_cast<std::size_t>(i - stride)].load(std::memory_order_acquire) != returned)
                continue;
            if (state.compare_exchange_strong(expected, taken, std::memory_order_acq_rel, std::memory_order_relaxed))
                index = i;
        }
        if (index < 0)
            return;
        job_(context_, index);
        jobs_[static_cast<std::size_t>(index)].store(returned, std::memory_order_release);
        // Sequentially consistent with the caller's callerSleeping_ store and
        // its read of left_: either it sees 0 or this sees it asleep.
        if (left_.fetch_sub(1, std::memory_order_seq_cst) == 1 && callerSleeping_.load(std::memory_order_seq_cst)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

void LaneFanOut::run(int count, Job job, void* context)
{
    runChained(count, 0, 0, job, context);
}

void LaneFanOut::runChained(int count, int stride, Job job, void* context)
{
    runChained(count, stride, 0, job, context);
}

void LaneFanOut::runChained(int count, int stride, int callerOnly, Job job, void* context)
{
    std::uint64_t run = 0;
    int sleeping = 0;
    if (count <= 0)
        return;
    // In index order every job comes after the one it follows.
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
        controlWord_ = readControlWord();
        left_.store(count, std::memory_order_relaxed);
        run = generation_.fetch_add(1, std::memory_order_relaxed) + 1;
        for (int i = 0; i < count; ++i)
            jobs_[static_cast<std::size_t>(i)].store(run * 4, std::memory_order_relaxed);
        const auto chained = static_cast<std::uint64_t>(stride > 0 && stride < count ? stride : 0);
        const auto own = static_cast<std::uint64_t>(std::clamp(callerOnly, 0, count));
        word_.store(run << 24 | own << 16 | static_cast<std::uint64_t>(count) << 8 | chained, std::memory_order_release);
        sleeping = sleepers_;
    }
    // Helpers that are looking find the run; only sleeping ones need the wake.
    if (sleeping > 0)
        wake_.notify_all();
    take(run, true);
    for (int k = 0; k < kPollsForDone && left_.load(std::memory_order_acquire) != 0; ++k)
        look(k);
    if (left_.load(std::memory_order_acquire) == 0)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    callerSleeping_.store(true, std::memory_order_seq_cst);
    done_.wait(lock, [this] { return left_.load(std::memory_order_seq_cst) == 0; });
    callerSleeping_.store(false, std::memory_order_relaxed);
}

void LaneFanOut::helperLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        // A look for the next run, then sleep until one comes.
        // While the run lasts the helper takes its jobs that have become ready
        // since; the look starts over when the run ends.
        bool ended = left_.load(std::memory_order_relaxed) == 0;
        for (int k = 0; k < kPollsBeforeSleep && generation_.load(std::memory_order_acquire) == seen; ++k) {
            look(k);
            if (ended)
                continue;
            if (left_.load(std::memory_order_relaxed) == 0) {
                ended = true;
                k = 0;
            } else {
                take(seen, false);
            }
        }
        unsigned word = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_relaxed) != seen; });
            --sleepers_;
            if (stopping_)
                return;
            seen = generation_.load(std::memory_order_relaxed);
            word = controlWord_;
        }
        writeControlWord(word);
        take(seen, false);
    }
}

}  // namespace kv6::render
