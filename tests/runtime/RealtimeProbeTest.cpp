// The probe sees each allocation, free, lock and wait form it claims to, once
// per call, on the thread that makes it and on no other.
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

using kv6::test::RealtimeScope;
using kv6::test::RtCall;
using kv6::test::RtCounts;

namespace {

// Keeps the compiler from pairing away an allocation and its free.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

timespec inMs(clockid_t clock, long ms)
{
    timespec t{};
    clock_gettime(clock, &t);
    t.tv_nsec += ms * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

constexpr int kAny = -1;

// Whether the thread whose /proc stat file this is sleeps (state S).
bool threadSleeps(const std::string& stat)
{
    std::FILE* f = std::fopen(stat.c_str(), "r");
    if (f == nullptr)
        return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* end = read ? std::strrchr(line, ')') : nullptr;  // the name may hold spaces
    return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

struct Case {
    const char* name;
    RtCall call;  // the family that must be counted; kCount: nothing at all
    int allocations;
    int frees;
    int locks;
    int tryLocks;
    void (*act)();
    bool sanitizerAnswers = false;  // ASan and TSan answer the call in their interceptor, past the C library
};

const Case kCases[] = {
    // Allocations, each freed.
    {"malloc", RtCall::malloc, 1, 1, 0, 0, [] {
         void* p = std::malloc(24);
         escape(p);
         std::free(p);
     }},
    {"calloc", RtCall::calloc, 1, 1, 0, 0, [] {
         void* p = std::calloc(3, 8);
         escape(p);
         std::free(p);
     }},
    {"realloc", RtCall::realloc, 2, 1, 0, 0, [] {
         void* p = std::realloc(nullptr, 32);
         escape(p);
         p = std::realloc(p, 8192);
         escape(p);
         std::free(p);
     }},
    {"aligned_alloc", RtCall::alignedAlloc, 1, 1, 0, 0, [] {
         void* p = std::aligned_alloc(64, 128);
         escape(p);
         std::free(p);
     }},
    {"posix_memalign", RtCall::posixMemalign, 1, 1, 0, 0, [] {
         void* p = nullptr;
         if (posix_memalign(&p, 64, 100) == 0)
             escape(p);
         std::free(p);
     }},
    {"memalign", RtCall::memalign, 1, 1, 0, 0, [] {
         void* p = memalign(64, 100);
         escape(p);
         std::free(p);
     }},
    {"valloc", RtCall::valloc, 1, 1, 0, 0, [] {
         void* p = valloc(100);
         escape(p);
         std::free(p);
     }},
    {"pvalloc", RtCall::pvalloc, 1, 1, 0, 0, [] {
         void* p = pvalloc(100);
         escape(p);
         std::free(p);
     }},
    {"strdup", RtCall::malloc, 1, 1, 0, 0, [] {
         static const char* volatile text = "kick";
         char* p = strdup(text);
         escape(p);
         std::free(p);
     }, true},
    {"new", RtCall::operatorNew, 1, 1, 0, 0, [] {
         int* p = new int(3);
         escape(p);
         delete p;
     }},
    {"aligned new[]", RtCall::operatorNew, 1, 1, 0, 0, [] {
         struct alignas(64) Wide {
             char c[64];
         };
         Wide* p = new Wide[3];
         escape(p);
         delete[] p;
     }},
    {"vector growth", RtCall::operatorNew, 1, 1, 0, 0, [] {
         std::vector<int> v;
         v.reserve(100);
         escape(v.data());
     }},
    {"throw", RtCall::exceptionObject, 1, 1, 0, 0, [] {
         static volatile int value = 7;
         try {
             throw static_cast<int>(value);
         } catch (int caught) {
             escape(&caught);
         }
     }},
    // Locks and waits.
    {"std::mutex", RtCall::mutexLock, 0, 0, 1, 0, [] {
         static std::mutex m;
         m.lock();
         m.unlock();
     }},
    {"pthread_mutex_timedlock", RtCall::mutexLock, 0, 0, 1, 0, [] {
         static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
         const timespec t = inMs(CLOCK_REALTIME, 50);
         if (pthread_mutex_timedlock(&m, &t) == 0)
             pthread_mutex_unlock(&m);
     }},
    {"pthread_mutex_trylock", RtCall::mutexTryLock, 0, 0, 0, 1, [] {
         static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
         if (pthread_mutex_trylock(&m) == 0)
             pthread_mutex_unlock(&m);
     }},
    {"std::shared_mutex shared", RtCall::rwlockRead, 0, 0, 1, 0, [] {
         static std::shared_mutex m;
         m.lock_shared();
         m.unlock_shared();
     }},
    {"pthread_rwlock_wrlock", RtCall::rwlockWrite, 0, 0, 1, 0, [] {
         static pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
         pthread_rwlock_wrlock(&l);
         pthread_rwlock_unlock(&l);
     }},
    {"pthread_rwlock_clockwrlock", RtCall::rwlockWrite, 0, 0, 1, 0, [] {
         static pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
         const timespec t = inMs(CLOCK_MONOTONIC, 50);
         if (pthread_rwlock_clockwrlock(&l, CLOCK_MONOTONIC, &t) == 0)
             pthread_rwlock_unlock(&l);
     }},
    {"pthread_rwlock_timedrdlock", RtCall::rwlockRead, 0, 0, 1, 0, [] {
         static pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
         const timespec t = inMs(CLOCK_REALTIME, 50);
         if (pthread_rwlock_timedrdlock(&l, &t) == 0)
             pthread_rwlock_unlock(&l);
     }},
    {"pthread_rwlock_tryrdlock", RtCall::rwlockTryLock, 0, 0, 0, 1, [] {
         static pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
         if (pthread_rwlock_tryrdlock(&l) == 0)
             pthread_rwlock_unlock(&l);
     }},
    {"sem_wait", RtCall::semWait, 0, 0, 1, 0, [] {
         sem_t s;
         sem_init(&s, 0, 1);
         sem_wait(&s);
         sem_destroy(&s);
     }},
    {"sem_timedwait timing out", RtCall::semWait, 0, 0, 1, 0, [] {
         sem_t s;
         sem_init(&s, 0, 0);
         const timespec t = inMs(CLOCK_REALTIME, 1);
         while (sem_timedwait(&s, &t) != 0 && errno == EINTR) {
         }
         sem_destroy(&s);
     }},
    {"sem_clockwait", RtCall::semWait, 0, 0, 1, 0, [] {
         sem_t s;
         sem_init(&s, 0, 1);
         const timespec t = inMs(CLOCK_MONOTONIC, 50);
         sem_clockwait(&s, CLOCK_MONOTONIC, &t);
         sem_destroy(&s);
     }},
    {"sem_trywait", RtCall::semTryWait, 0, 0, 0, 1, [] {
         sem_t s;
         sem_init(&s, 0, 1);
         sem_trywait(&s);
         sem_destroy(&s);
     }},
    // The lock that guards the wait is counted too.
    {"condition_variable wait_for timing out", RtCall::condWait, 0, 0, 2, 0, [] {
         static std::mutex m;
         static std::condition_variable cv;
         std::unique_lock<std::mutex> lock(m);
         cv.wait_for(lock, std::chrono::milliseconds(1), [] { return false; });
     }},
    {"pthread_cond_timedwait timing out", RtCall::condWait, 0, 0, 2, 0, [] {
         static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
         static pthread_cond_t c = PTHREAD_COND_INITIALIZER;
         pthread_mutex_lock(&m);
         const timespec t = inMs(CLOCK_REALTIME, 1);
         while (pthread_cond_timedwait(&c, &m, &t) == 0) {
         }
         pthread_mutex_unlock(&m);
     }},
    // The waiter spins a little, then sleeps in the kernel until the store. The
    // waker stores only once it sees the waiter asleep: after a fixed delay a
    // waiter that a loaded machine had not yet run found the store made and
    // never waited.
    {"std::atomic::wait", RtCall::futexWait, kAny, kAny, kAny, kAny, [] {
         std::atomic<int> word{0};
         const auto tid = static_cast<long>(syscall(SYS_gettid));
         std::thread waker([&] {
             const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
             for (int i = 0; i < 10000 && !threadSleeps(stat); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             word.store(1);
             word.notify_one();
         });
         word.wait(0);
         waker.join();
     }},
    {"futex wait syscall", RtCall::futexWait, 0, 0, 1, 0, [] {
         static int word = 0;
         syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);  // not 1: returns at once
     }},
    {"futex wake syscall", RtCall::kCount, 0, 0, 0, 0, [] {
         static int word = 0;
         syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
     }},
};

void expectCounted(const Case& c, const RtCounts& seen)
{
    SCOPED_TRACE(seen.describe());
    if (c.call == RtCall::kCount)
        EXPECT_TRUE(seen.clean());
    else
        EXPECT_GE(seen[c.call], 1u) << kv6::test::rtCallName(c.call);
    const auto expect = [](int wanted, std::uint64_t got, const char* what) {
        if (wanted != kAny) {
            EXPECT_EQ(got, static_cast<std::uint64_t>(wanted)) << what;
        }
    };
    expect(c.allocations, seen.allocations(), "allocations");
    expect(c.frees, seen.frees(), "frees");
    expect(c.locks, seen.locks(), "locks");
    expect(c.tryLocks, seen.tryLocks(), "try-locks");
}

class RealtimeProbeCase : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (GetParam().sanitizerAnswers && *kv6::test::probeSanitizer() != '\0')
            GTEST_SKIP() << "under the " << kv6::test::probeSanitizer()
                         << " sanitizer its interceptor allocates past the C library's malloc";
        GetParam().act();  // first-call work (lazy set-up in the runtime) stays out of the count
    }
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

TEST_P(RealtimeProbeCase, CountedOnTheCallingThread)
{
    const RealtimeScope scope;
    GetParam().act();
    expectCounted(GetParam(), scope.counts());
}

// The watched thread waits by spinning on an atomic, which counts nothing,
// while a started thread does the work.
TEST_P(RealtimeProbeCase, AnotherThreadsCallsAreNotCounted)
{
    std::atomic<int> step{0};
    RtCounts helperSaw;
    std::thread helper([&] {
        while (step.load() != 1) {
        }
        const RealtimeScope scope;
        GetParam().act();
        helperSaw = scope.counts();
        step.store(2);
    });
    RtCounts watchedSaw;
    {
        const RealtimeScope scope;
        step.store(1);
        while (step.load() != 2) {
        }
        watchedSaw = scope.counts();
    }
    helper.join();
    EXPECT_TRUE(watchedSaw.clean()) << watchedSaw.describe();
    expectCounted(GetParam(), helperSaw);
}

INSTANTIATE_TEST_SUITE_P(Calls, RealtimeProbeCase, ::testing::ValuesIn(kCases), caseName);

// The older scopes count what they always did and more: every allocation
// form, and locks.
TEST(RealtimeProbe, AllocationAndLockScopesKeepTheirMeaning)
{
    static std::mutex m;
    const kv6::test::AllocationScope allocations;
    const kv6::test::LockScope locks;
    const RealtimeScope all;
    void* p = std::malloc(8);
    escape(p);
    std::free(p);
    int* q = new int(1);
    escape(q);
    delete q;
    m.lock();
    m.unlock();
    EXPECT_EQ(allocations.count(), 2u);
    EXPECT_EQ(locks.count(), 1u);
    EXPECT_EQ(all.counts().describe(), "1 operator new, 1 malloc, 1 operator delete, 1 free, 1 mutex lock");
}

// Under a sanitizer the probe forwards to the sanitizer's allocator, so the
// sanitizer still owns, checks and frees every block.
TEST(RealtimeProbe, BlocksBelongToTheSanitizersAllocator)
{
    if (*kv6::test::probeSanitizer() == '\0')
        GTEST_SKIP() << "no sanitizer in this build";
    using Ownership = int (*)(const volatile void*);
    const auto owns = reinterpret_cast<Ownership>(dlsym(RTLD_DEFAULT, "__sanitizer_get_ownership"));
    ASSERT_NE(owns, nullptr);
    void* p = std::malloc(40);
    int* q = new int(2);
    void* r = nullptr;
    ASSERT_EQ(posix_memalign(&r, 64, 64), 0);
    EXPECT_NE(owns(p), 0);
    EXPECT_NE(owns(q), 0);
    EXPECT_NE(owns(r), 0);
    std::free(p);
    delete q;
    std::free(r);
}

// A condition wait releases its mutex while it sleeps: another thread takes
// the mutex, changes what it guards and wakes the waiter, twice, by each of
// the three wait forms. Under ThreadSanitizer the probe must hand the wait to
// the sanitizer's interceptor, or the sanitizer takes the mutex for held by
// the waiter all along and reports a double lock and races on the flags.
TEST(RealtimeProbe, ConditionWaitsHandTheirMutexOver)
{
    enum class Form { wait, waitUntilSystemClock, waitForSteadyClock };
    for (const Form form : {Form::wait, Form::waitUntilSystemClock, Form::waitForSteadyClock}) {
        SCOPED_TRACE(static_cast<int>(form));
        std::mutex m;
        std::condition_variable cv;
        int asked = 0;     // guarded by m
        int answered = 0;  // guarded by m
        const auto waitFor = [&](std::unique_lock<std::mutex>& lock, auto done) {
            switch (form) {
            case Form::wait:
                cv.wait(lock, done);
                return true;
            case Form::waitUntilSystemClock:
                return cv.wait_until(lock, std::chrono::system_clock::now() + std::chrono::seconds(30), done);
            case Form::waitForSteadyClock:
                return cv.wait_for(lock, std::chrono::seconds(30), done);
            }
            return false;
        };
        std::thread answerer([&] {
            std::unique_lock<std::mutex> lock(m);
            for (int round = 1; round <= 2; ++round) {
                if (!waitFor(lock, [&] { return asked == round; }))
                    return;
                answered = round;
                cv.notify_all();
            }
        });
        for (int round = 1; round <= 2; ++round) {
            std::unique_lock<std::mutex> lock(m);
            asked = round;
            cv.notify_all();
            EXPECT_TRUE(waitFor(lock, [&] { return answered == round; })) << "round " << round;
        }
        answerer.join();
    }
}

}  // namespace
