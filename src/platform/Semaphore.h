#pragma once
// A counting semaphore with a timed wait on the monotonic clock. signal() never
// blocks and takes no lock, so the audio thread may call it.
#include <semaphore.h>

namespace kv6::platform {

class Semaphore {
public:
    explicit Semaphore(unsigned initial = 0) noexcept;
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal() noexcept;
    void wait() noexcept;
    // True when a count was taken within the time; negative times count as 0.
    bool waitFor(int milliseconds) noexcept;
    bool tryWait() noexcept;

private:
    sem_t sem_;
};

}  // namespace kv6::platform
