#pragma once
// Counts, per thread, what a real-time thread must never do: allocate, free,
// lock or wait. A test program that links kv6_rt_probe has the allocation
// functions (operator new and delete, malloc and its family, the C++ exception
// object) and the lock and wait functions (pthread mutexes, read-write locks,
// condition variables, semaphores, futex waits made through syscall())
// replaced by versions that count on the calling thread and forward to the
// next definition: the C library's, or a sanitizer's when one is linked in.
//
// Counting is always on and costs one thread-local increment; a scope reads
// the calling thread's counts when it opens and when asked, so it sees only
// what its own thread did in between. A lock the thread takes before the scope
// opens (and releases after it is read) is not counted.
#include <array>
#include <cstdint>
#include <string>

namespace kv6::test {

// One counted function family. Each call is counted once, under the name of
// the function the caller reached: operator new counts as an operator new, not
// as the malloc it makes; a thrown exception's object counts as an exception
// object, not as the malloc inside the C++ runtime.
enum class RtCall : std::uint8_t {
    // Allocations.
    operatorNew,      // every form of operator new and new[]
    malloc,
    calloc,
    realloc,          // every call, whatever it does (reallocarray goes through it)
    alignedAlloc,
    posixMemalign,
    memalign,
    valloc,
    pvalloc,
    exceptionObject,  // __cxa_allocate_exception: a throw
    // Frees (of a non-null pointer).
    operatorDelete,
    free,
    // Locks and waits that may block.
    mutexLock,        // pthread_mutex_lock, _timedlock, _clocklock (std::mutex, juce::CriticalSection)
    rwlockRead,       // pthread_rwlock_rdlock, _timedrdlock, _clockrdlock (std::shared_mutex)
    rwlockWrite,      // pthread_rwlock_wrlock, _timedwrlock, _clockwrlock
    semWait,          // sem_wait, sem_timedwait, sem_clockwait
    condWait,         // pthread_cond_wait, _timedwait, _clockwait (std::condition_variable)
    futexWait,        // syscall(SYS_futex) waits and locks, futex_waitv (std::atomic::wait)
    // Attempts that never block but still take a lock when they succeed.
    mutexTryLock,
    rwlockTryLock,    // pthread_rwlock_tryrdlock, _trywrlock
    semTryWait,
    kCount
};

inline constexpr std::size_t kRtCalls = static_cast<std::size_t>(RtCall::kCount);

enum class RtClass : std::uint8_t { allocation, free, lock, tryLock };

RtClass rtClassOf(RtCall call) noexcept;
const char* rtCallName(RtCall call) noexcept;

// Counts per function family.
struct RtCounts {
    std::array<std::uint64_t, kRtCalls> calls{};

    std::uint64_t operator[](RtCall c) const noexcept { return calls[static_cast<std::size_t>(c)]; }
    std::uint64_t of(RtClass k) const noexcept;
    std::uint64_t allocations() const noexcept { return of(RtClass::allocation); }
    std::uint64_t frees() const noexcept { return of(RtClass::free); }
    std::uint64_t locks() const noexcept { return of(RtClass::lock); }
    std::uint64_t tryLocks() const noexcept { return of(RtClass::tryLock); }
    bool clean() const noexcept;

    // "nothing", or the non-zero counts: "1 exception object, 1 free".
    std::string describe() const;

    RtCounts& operator+=(const RtCounts& o) noexcept;
    friend RtCounts operator-(RtCounts a, const RtCounts& b) noexcept
    {
        for (std::size_t i = 0; i < kRtCalls; ++i)
            a.calls[i] -= b.calls[i];
        return a;
    }
    friend bool operator==(const RtCounts&, const RtCounts&) = default;
};

// Everything counted on the calling thread since it started.
RtCounts threadRtCounts() noexcept;

// The sanitizer whose allocator and interceptors the probe forwards to: "",
// "address" or "thread". Under either, the probe counts as it does without
// one, except for the C library functions the sanitizer answers in its own
// interceptor, allocating past malloc (strdup and the like): those are not
// seen. ASan no longer tells operator new from malloc blocks, since both come
// from its malloc.
const char* probeSanitizer() noexcept;

// What the calling thread does while the scope lives.
class RealtimeScope {
public:
    RealtimeScope() noexcept : start(threadRtCounts()) {}
    RtCounts counts() const noexcept { return threadRtCounts() - start; }

private:
    RtCounts start;
};

// Allocations of every form (see RtCall) made so far on this thread.
std::uint64_t threadAllocations() noexcept;

// Allocations of every form made on this thread while it lives.
class AllocationScope {
public:
    AllocationScope() noexcept : start(threadAllocations()) {}
    std::uint64_t count() const noexcept { return threadAllocations() - start; }

private:
    std::uint64_t start;
};

// Locks and waits (not try-locks) made on this thread while it lives.
class LockScope {
public:
    LockScope() noexcept : start(threadRtCounts()) {}
    std::uint64_t count() const noexcept { return (threadRtCounts() - start).locks(); }

private:
    RtCounts start;
};

}  // namespace kv6::test
