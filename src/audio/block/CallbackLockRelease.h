#pragma once
// Releases JUCE's callback lock for the length of a scope when the calling
// thread holds it, however deep, and takes it back as deep as it was. A thread
// that does not hold it releases and re-takes nothing.
#include <juce_core/juce_core.h>

#include <pthread.h>

namespace kv6::block {

class CallbackLockRelease {
public:
    explicit CallbackLockRelease(const juce::CriticalSection& lock) noexcept
        : mutex(reinterpret_cast<pthread_mutex_t*>(const_cast<juce::CriticalSection*>(&lock)))
    {
        // A recursive priority-inheriting mutex refuses (EPERM) an unlock by a
        // thread that does not own it: that ends the loop.
        while (depth < kMaxDepth && pthread_mutex_unlock(mutex) == 0)
            ++depth;
    }
    ~CallbackLockRelease()
    {
        for (int i = 0; i < depth; ++i)
            pthread_mutex_lock(mutex);
    }
    CallbackLockRelease(const CallbackLockRelease&) = delete;
    CallbackLockRelease& operator=(const CallbackLockRelease&) = delete;

    int releasedDepth() const noexcept { return depth; }

private:
    static constexpr int kMaxDepth = 64;
    // On Linux the critical section is exactly one recursive pthread mutex.
    static_assert(sizeof(juce::CriticalSection) == sizeof(pthread_mutex_t));
    pthread_mutex_t* mutex;
    int depth = 0;
};

}  // namespace kv6::block
