// Interposes the allocation, lock and wait functions of the test program it is
// linked into. Definitions in the executable come first in the dynamic
// linker's search order, so calls from the program and from every shared
// library it loads (libstdc++, the C library's own malloc users) reach these;
// each counts on the calling thread, then forwards to the next definition
// found with dlsym(RTLD_NEXT): the C library's, or ASan's or TSan's
// interceptor when a sanitizer runtime is loaded. Forwarding to the next
// definition rather than to __libc_malloc keeps a sanitizer's allocator the one
// that owns every block.
//
// dlsym may itself call calloc (for its error state): until the real
// functions are known, allocations come from a small static arena that is never
// handed back.
//
// This file is compiled without sanitizer instrumentation: it runs inside
// malloc, before a sanitizer has set itself up and while it tears down.
#include "support/RealtimeProbe.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kv6::test {
namespace {

// Per thread, zero-initialised, in the program's static TLS block: reading or
// bumping it never allocates, even inside malloc.
struct ThreadState {
    std::uint64_t calls[kRtCalls];
    int quiet;       // > 0: inside a counted function that allocates through another one
    bool resolving;  // this thread is looking up the real functions
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadState state{};

inline void count(RtCall c) noexcept
{
    if (state.quiet == 0)
        ++state.calls[static_cast<std::size_t>(c)];
}

struct Quiet {
    Quiet() noexcept { ++state.quiet; }
    ~Quiet() { --state.quiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// The next definitions of the interposed functions.
struct Real {
    void* (*malloc)(std::size_t);
    void (*free)(void*);
    void* (*calloc)(std::size_t, std::size_t);
    void* (*realloc)(void*, std::size_t);
    void* (*alignedAlloc)(std::size_t, std::size_t);
    int (*posixMemalign)(void**, std::size_t, std::size_t);
    void* (*memalign)(std::size_t, std::size_t);
    void* (*valloc)(std::size_t);
    void* (*pvalloc)(std::size_t);
    std::size_t (*usableSize)(void*);
    void* (*allocateException)(std::size_t);
    int (*mutexLock)(pthread_mutex_t*);
    int (*mutexTryLock)(pthread_mutex_t*);
    int (*mutexTimedLock)(pthread_mutex_t*, const timespec*);
    int (*mutexClockLock)(pthread_mutex_t*, clockid_t, const timespec*);
    int (*rdLock)(pthread_rwlock_t*);
    int (*wrLock)(pthread_rwlock_t*);
    int (*tryRdLock)(pthread_rwlock_t*);
    int (*tryWrLock)(pthread_rwlock_t*);
    int (*timedRdLock)(pthread_rwlock_t*, const timespec*);
    int (*timedWrLock)(pthread_rwlock_t*, const timespec*);
    int (*clockRdLock)(pthread_rwlock_t*, clockid_t, const timespec*);
    int (*clockWrLock)(pthread_rwlock_t*, clockid_t, const timespec*);
    int (*semWait)(sem_t*);
    int (*semTryWait)(sem_t*);
    int (*semTimedWait)(sem_t*, const timespec*);
    int (*semClockWait)(sem_t*, clockid_t, const timespec*);
    int (*condWait)(pthread_cond_t*, pthread_mutex_t*);
    int (*condTimedWait)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
    int (*condClockWait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
    long (*syscall)(long, ...);
};
Real real{};
std::atomic<int> resolution{0};  // 0: not yet, 1: under way, 2: done

// The object (shared library) a function was found in.
const void* objectOf(void* f) noexcept
{
    Dl_info info{};
    return f != nullptr && dladdr(f, &info) != 0 ? info.dli_fbase : nullptr;
}

// The C library keeps an older pthread_cond_* for old binaries; ask for the
// current one by version where the plain lookup could find either. The
// versioned lookup is taken only when it lands in the object the plain one
// does: a sanitizer's interceptors carry no version, so asking by version
// would pass them and reach the C library directly. The sanitizer would then
// never see the wait release and retake its mutex, and would take the mutex
// for held by the waiter throughout (ThreadSanitizer: "double lock of a mutex"
// when another thread locks it, races on everything it guards).
void* next(const char* name, const char* version = nullptr) noexcept
{
    void* plain = dlsym(RTLD_NEXT, name);
    if (version != nullptr)
        if (void* f = dlvsym(RTLD_NEXT, name, version); f != nullptr && (plain == nullptr || objectOf(f) == objectOf(plain)))
            return f;
    return plain;
}

template <class F>
void find(F& slot, const char* name, const char* version = nullptr) noexcept
{
    slot = reinterpret_cast<F>(next(name, version));
}

void resolve() noexcept
{
    state.resolving = true;
    Real r{};
    find(r.malloc, "malloc");
    find(r.free, "free");
    find(r.calloc, "calloc");
    find(r.realloc, "realloc");
    find(r.alignedAlloc, "aligned_alloc");
    find(r.posixMemalign, "posix_memalign");
    find(r.memalign, "memalign");
    find(r.valloc, "valloc");
    find(r.pvalloc, "pvalloc");
    find(r.usableSize, "malloc_usable_size");
    find(r.allocateException, "__cxa_allocate_exception");
    find(r.mutexLock, "pthread_mutex_lock");
    find(r.mutexTryLock, "pthread_mutex_trylock");
    find(r.mutexTimedLock, "pthread_mutex_timedlock");
    find(r.mutexClockLock, "pthread_mutex_clocklock");
    find(r.rdLock, "pthread_rwlock_rdlock");
    find(r.wrLock, "pthread_rwlock_wrlock");
    find(r.tryRdLock, "pthread_rwlock_tryrdlock");
    find(r.tryWrLock, "pthread_rwlock_trywrlock");
    find(r.timedRdLock, "pthread_rwlock_timedrdlock");
    find(r.timedWrLock, "pthread_rwlock_timedwrlock");
    find(r.clockRdLock, "pthread_rwlock_clockrdlock");
    find(r.clockWrLock, "pthread_rwlock_clockwrlock");
    find(r.semWait, "sem_wait");
    find(r.semTryWait, "sem_trywait");
    find(r.semTimedWait, "sem_timedwait");
    find(r.semClockWait, "sem_clockwait");
    find(r.condWait, "pthread_cond_wait", "GLIBC_2.3.2");
    find(r.condTimedWait, "pthread_cond_timedwait", "GLIBC_2.3.2");
    find(r.condClockWait, "pthread_cond_clockwait");
    find(r.syscall, "syscall");
    real = r;
    state.resolving = false;
}

// The real functions, looked up on first use. A thread that calls back in
// while it looks them up gets null allocation functions and uses the arena.
const Real& reals() noexcept
{
    if (resolution.load(std::memory_order_acquire) == 2 || state.resolving)
        return real;
    int expected = 0;
    if (resolution.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        resolve();
        resolution.store(2, std::memory_order_release);
    } else {
        while (resolution.load(std::memory_order_acquire) != 2) {
        }
    }
    return real;
}

[[noreturn]] void missing(const char* name) noexcept
{
    static const char prefix[] = "RealtimeProbe: no next definition of ";
    ssize_t ignored = ::write(2, prefix, sizeof(prefix) - 1);
    ignored = ::write(2, name, std::strlen(name));
    ignored = ::write(2, "\n", 1);
    static_cast<void>(ignored);
    std::abort();
}

template <class F>
F must(F f, const char* name) noexcept
{
    if (f == nullptr)
        missing(name);
    return f;
}

// Blocks handed out while the real functions are looked up: each keeps its
// size in the word before it, and none is ever reused.
alignas(64) unsigned char arena[64 * 1024];
std::atomic<std::size_t> arenaUsed{0};

bool fromArena(const void* p) noexcept
{
    return p >= static_cast<const void*>(arena) && p < static_cast<const void*>(arena + sizeof(arena));
}

void* arenaAllocate(std::size_t size, std::size_t align = 16) noexcept
{
    if (align < 16)
        align = 16;
    const auto base = reinterpret_cast<std::uintptr_t>(arena);
    std::size_t used = arenaUsed.load(std::memory_order_relaxed);
    for (;;) {
        const std::uintptr_t start = (base + used + sizeof(std::size_t) + align - 1) / align * align;
        const std::size_t end = start - base + size;
        if (end > sizeof(arena) || end < used)
            return nullptr;
        if (arenaUsed.compare_exchange_weak(used, end, std::memory_order_relaxed)) {
            std::memcpy(reinterpret_cast<void*>(start - sizeof(std::size_t)), &size, sizeof(size));
            return reinterpret_cast<void*>(start);
        }
    }
}

std::size_t arenaSize(const void* p) noexcept
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const unsigned char*>(p) - sizeof(size), sizeof(size));
    return size;
}

void* rawMalloc(std::size_t size) noexcept
{
    if (auto f = reals().malloc)
        return f(size);
    return arenaAllocate(size);
}

void rawFree(void* p) noexcept
{
    if (p == nullptr || fromArena(p))
        return;
    must(reals().free, "free")(p);
}

void* rawAligned(std::size_t size, std::size_t align) noexcept
{
    if (auto f = reals().posixMemalign) {
        void* p = nullptr;
        return f(&p, align, size) == 0 ? p : nullptr;
    }
    return arenaAllocate(size, align);
}

void* newBlock(std::size_t size, std::size_t align)
{
    count(RtCall::operatorNew);
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* p = align == 0 ? rawMalloc(size) : rawAligned(size, align))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* newBlockNoThrow(std::size_t size, std::size_t align) noexcept
{
    try {
        return newBlock(size, align);
    } catch (...) {
        return nullptr;
    }
}

void deleteBlock(void* p) noexcept
{
    if (p == nullptr)
        return;
    count(RtCall::operatorDelete);
    rawFree(p);
}

bool isFutexWait(long op) noexcept
{
    switch (op & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_LOCK_PI:
    case FUTEX_WAIT_REQUEUE_PI:
#ifdef FUTEX_LOCK_PI2
    case FUTEX_LOCK_PI2:
#endif
        return true;
    default:
        return false;
    }
}

}  // namespace

RtClass rtClassOf(RtCall call) noexcept
{
    if (call < RtCall::operatorDelete)
        return RtClass::allocation;
    if (call < RtCall::mutexLock)
        return RtClass::free;
    if (call < RtCall::mutexTryLock)
        return RtClass::lock;
    return RtClass::tryLock;
}

const char* rtCallName(RtCall call) noexcept
{
    static constexpr const char* names[kRtCalls] = {"operator new", "malloc", "calloc", "realloc", "aligned_alloc",
        "posix_memalign", "memalign", "valloc", "pvalloc", "exception object", "operator delete", "free",
        "mutex lock", "rwlock read lock", "rwlock write lock", "semaphore wait", "condition wait", "futex wait",
        "mutex try-lock", "rwlock try-lock", "semaphore try-wait"};
    const auto i = static_cast<std::size_t>(call);
    return i < kRtCalls ? names[i] : "?";
}

std::uint64_t RtCounts::of(RtClass k) const noexcept
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kRtCalls; ++i)
        if (rtClassOf(static_cast<RtCall>(i)) == k)
            sum += calls[i];
    return sum;
}

bool RtCounts::clean() const noexcept
{
    for (const auto c : calls)
        if (c != 0)
            return false;
    return true;
}

std::string RtCounts::describe() const
{
    std::string text;
    for (std::size_t i = 0; i < kRtCalls; ++i) {
        if (calls[i] == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(calls[i]) + " " + rtCallName(static_cast<RtCall>(i));
    }
    return text.empty() ? "nothing" : text;
}

RtCounts& RtCounts::operator+=(const RtCounts& o) noexcept
{
    for (std::size_t i = 0; i < kRtCalls; ++i)
        calls[i] += o.calls[i];
    return *this;
}

RtCounts threadRtCounts() noexcept
{
    RtCounts c;
    for (std::size_t i = 0; i < kRtCalls; ++i)
        c.calls[i] = state.calls[i];
    return c;
}

std::uint64_t threadAllocations() noexcept
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kRtCalls; ++i)
        if (rtClassOf(static_cast<RtCall>(i)) == RtClass::allocation)
            sum += state.calls[i];
    return sum;
}

const char* probeSanitizer() noexcept
{
    static const char* const name = [] {
        if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr)
            return "address";
        if (dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr)
            return "thread";
        return "";
    }();
    return name;
}

}  // namespace kv6::test

using kv6::test::count;
using kv6::test::reals;
using kv6::test::RtCall;
namespace probe = kv6::test;

// ---- The C allocation functions ----

extern "C" {

void* malloc(std::size_t size) noexcept
{
    count(RtCall::malloc);
    return probe::rawMalloc(size);
}

void free(void* p) noexcept
{
    if (p == nullptr || probe::fromArena(p))
        return;
    count(RtCall::free);
    probe::must(reals().free, "free")(p);
}

void* calloc(std::size_t n, std::size_t size) noexcept
{
    count(RtCall::calloc);
    if (auto f = reals().calloc)
        return f(n, size);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes))
        return nullptr;
    return probe::arenaAllocate(bytes);  // the arena starts zeroed and is never reused
}

void* realloc(void* p, std::size_t size) noexcept
{
    count(RtCall::realloc);
    if (probe::fromArena(p)) {
        void* q = probe::rawMalloc(size);
        if (q != nullptr)
            std::memcpy(q, p, std::min(size, probe::arenaSize(p)));
        return q;
    }
    if (auto f = reals().realloc)
        return f(p, size);
    return p == nullptr ? probe::arenaAllocate(size) : nullptr;
}

void* aligned_alloc(std::size_t align, std::size_t size) noexcept
{
    count(RtCall::alignedAlloc);
    return probe::must(reals().alignedAlloc, "aligned_alloc")(align, size);
}

int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept
{
    count(RtCall::posixMemalign);
    return probe::must(reals().posixMemalign, "posix_memalign")(out, align, size);
}

void* memalign(std::size_t align, std::size_t size) noexcept
{
    count(RtCall::memalign);
    if (auto f = reals().memalign)
        return f(align, size);
    return probe::arenaAllocate(size, align);
}

void* valloc(std::size_t size) noexcept
{
    count(RtCall::valloc);
    return probe::must(reals().valloc, "valloc")(size);
}

void* pvalloc(std::size_t size) noexcept
{
    count(RtCall::pvalloc);
    return probe::must(reals().pvalloc, "pvalloc")(size);
}

std::size_t malloc_usable_size(void* p) noexcept
{
    if (p == nullptr)
        return 0;
    if (probe::fromArena(p))
        return probe::arenaSize(p);
    return probe::must(reals().usableSize, "malloc_usable_size")(p);
}

// ---- The C++ exception object ----

void* __cxa_allocate_exception(std::size_t size) noexcept
{
    count(RtCall::exceptionObject);
    const probe::Quiet quiet;  // the runtime's malloc is this same allocation
    return probe::must(reals().allocateException, "__cxa_allocate_exception")(size);
}

// ---- Locks and waits ----

int pthread_mutex_lock(pthread_mutex_t* m) noexcept
{
    count(RtCall::mutexLock);
    return probe::must(reals().mutexLock, "pthread_mutex_lock")(m);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) noexcept
{
    count(RtCall::mutexLock);
    return probe::must(reals().mutexTimedLock, "pthread_mutex_timedlock")(m, t);
}

int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) noexcept
{
    count(RtCall::mutexLock);
    return probe::must(reals().mutexClockLock, "pthread_mutex_clocklock")(m, c, t);
}

int pthread_mutex_trylock(pthread_mutex_t* m) noexcept
{
    count(RtCall::mutexTryLock);
    return probe::must(reals().mutexTryLock, "pthread_mutex_trylock")(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept
{
    count(RtCall::rwlockRead);
    return probe::must(reals().rdLock, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const timespec* t) noexcept
{
    count(RtCall::rwlockRead);
    return probe::must(reals().timedRdLock, "pthread_rwlock_timedrdlock")(l, t);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept
{
    count(RtCall::rwlockRead);
    return probe::must(reals().clockRdLock, "pthread_rwlock_clockrdlock")(l, c, t);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept
{
    count(RtCall::rwlockWrite);
    return probe::must(reals().wrLock, "pthread_rwlock_wrlock")(l);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const timespec* t) noexcept
{
    count(RtCall::rwlockWrite);
    return probe::must(reals().timedWrLock, "pthread_rwlock_timedwrlock")(l, t);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept
{
    count(RtCall::rwlockWrite);
    return probe::must(reals().clockWrLock, "pthread_rwlock_clockwrlock")(l, c, t);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) noexcept
{
    count(RtCall::rwlockTryLock);
    return probe::must(reals().tryRdLock, "pthread_rwlock_tryrdlock")(l);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* l) noexcept
{
    count(RtCall::rwlockTryLock);
    return probe::must(reals().tryWrLock, "pthread_rwlock_trywrlock")(l);
}

int sem_wait(sem_t* s)
{
    count(RtCall::semWait);
    return probe::must(reals().semWait, "sem_wait")(s);
}

int sem_timedwait(sem_t* s, const timespec* t)
{
    count(RtCall::semWait);
    return probe::must(reals().semTimedWait, "sem_timedwait")(s, t);
}

int sem_clockwait(sem_t* s, clockid_t c, const timespec* t)
{
    count(RtCall::semWait);
    return probe::must(reals().semClockWait, "sem_clockwait")(s, c, t);
}

int sem_trywait(sem_t* s) noexcept
{
    count(RtCall::semTryWait);
    return probe::must(reals().semTryWait, "sem_trywait")(s);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    count(RtCall::condWait);
    return probe::must(reals().condWait, "pthread_cond_wait")(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    count(RtCall::condWait);
    return probe::must(reals().condTimedWait, "pthread_cond_timedwait")(c, m, t);
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    count(RtCall::condWait);
    return probe::must(reals().condClockWait, "pthread_cond_clockwait")(c, m, clock, t);
}

// std::atomic::wait and std::counting_semaphore wait with syscall(SYS_futex)
// from inline code. The kernel reads at most six arguments; so does this.
long syscall(long number, ...) noexcept
{
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a)
        arg = va_arg(args, long);
    va_end(args);
    if ((number == SYS_futex && probe::isFutexWait(a[1]))
#ifdef SYS_futex_waitv
        || number == SYS_futex_waitv
#endif
    )
        count(RtCall::futexWait);
    return probe::must(reals().syscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"

// ---- The C++ allocation functions ----

void* operator new(std::size_t size) { return probe::newBlock(size, 0); }
void* operator new[](std::size_t size) { return probe::newBlock(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return probe::newBlockNoThrow(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return probe::newBlockNoThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return probe::newBlock(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return probe::newBlock(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return probe::newBlockNoThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return probe::newBlockNoThrow(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { probe::deleteBlock(p); }
void operator delete[](void* p) noexcept { probe::deleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { probe::deleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { probe::deleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { probe::deleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { probe::deleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { probe::deleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { probe::deleteBlock(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { probe::deleteBlock(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { probe::deleteBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { probe::deleteBlock(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { probe::deleteBlock(p); }
