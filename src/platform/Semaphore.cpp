#include "platform/Semaphore.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kv6::platform {

Semaphore::Semaphore(unsigned initial) noexcept
{
    sem_init(&sem_, 0, initial);
}

Semaphore::~Semaphore()
{
    sem_destroy(&sem_);
}

void Semaphore::signal() noexcept
{
    sem_post(&sem_);
}

void Semaphore::wait() noexcept
{
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
}

bool Semaphore::tryWait() noexcept
{
    while (sem_trywait(&sem_) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool Semaphore::waitFor(int milliseconds) noexcept
{
    if (milliseconds <= 0)
        return tryWait();
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0) {
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer sees sem_post but not sem_clockwait: tell it this wait acquired.
            __tsan_acquire(&sem_);
#endif
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

}  // namespace kv6::platform
