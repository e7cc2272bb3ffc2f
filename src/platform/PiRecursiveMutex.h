#pragma once
// A recursive mutex with priority inheritance, so a low-priority holder is
// lifted while the audio side waits on it (std::recursive_mutex cannot do this).
#include <pthread.h>

namespace kv6 {

// Any thread; lock() blocks, nothing allocates after construction.
class PiRecursiveMutex {
public:
    PiRecursiveMutex();
    ~PiRecursiveMutex();
    PiRecursiveMutex(const PiRecursiveMutex&) = delete;
    PiRecursiveMutex& operator=(const PiRecursiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&m); }
    bool try_lock() { return pthread_mutex_trylock(&m) == 0; }
    void unlock() { pthread_mutex_unlock(&m); }

private:
    pthread_mutex_t m;
};

}  // namespace kv6
