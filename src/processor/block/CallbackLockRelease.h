#pragma once
// Releases JUCE's callback lock for the length of a scope when the calling
// thread holds it, however deep, and takes it back as deep as it was. A thread
// that does not hold it releases and re-takes nothing.
#include <juce_core/juce_core.h>

#include <pthread.h>
#include <unistd.h>

namespace kv6::block {

class CallbackLockRelease {
public:
    explicit CallbackLockRelease(const juce::CriticalSection& lock) noexcept
        : mutex(reinterpret_cast<pthread_mutex_t*>(const_cast<juce::CriticalSection*>(&lock)))
    {
        depth = heldDepth(*mutex);
        for (int i = 0; i < depth; ++i)
            pthread_mutex_unlock(mutex);
    }
    ~CallbackLockRelease()
    {
        for (int i = 0; i < depth; ++i)
            pthread_mutex_lock(mutex);
    }
    CallbackLockRelease(const CallbackLockRelease&) = delete;
    CallbackLockRelease& operator=(const CallbackLockRelease&) = delete;

    int releasedDepth() const noexcept { return depth; }

    // How often the calling thread holds the recursive mutex (0: not at all).
    // glibc keeps the owner's thread id and the recursion count in the mutex;
    // only the owner itself changes them, so the owner reads them safely.
    static int heldDepth(const pthread_mutex_t& m) noexcept
    {
#if defined(__GLIBC__)
        if (m.__data.__owner != static_cast<int>(gettid()))
            return 0;
        return static_cast<int>(m.__data.__count);
#else
        juce::ignoreUnused(m);
        return 0;  // unknown: keep the lock
#endif
    }

private:
    // On Linux the critical section is exactly one recursive pthread mutex.
    static_assert(sizeof(juce::CriticalSection) == sizeof(pthread_mutex_t));
    pthread_mutex_t* mutex;
    int depth = 0;
};

}  // namespace kv6::block
