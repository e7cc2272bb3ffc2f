#pragma once
// Aborts the test process when a step that must return has not within 20 s: it catches a
// hang, it is no speed check.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kv6::test {

class HangWatchdog {
public:
    HangWatchdog()
        : thread([this] {
              std::unique_lock<std::mutex> l(m);
              if (!cv.wait_for(l, std::chrono::seconds(20), [this] { return returned; }))
                  std::abort();
          })
    {
    }
    // The step returned.
    ~HangWatchdog()
    {
        {
            const std::lock_guard<std::mutex> l(m);
            returned = true;
        }
        cv.notify_all();
        thread.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread thread;
};

}  // namespace kv6::test
