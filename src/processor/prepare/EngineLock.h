#pragma once
// Holds the audio callback off through the engine's lock hooks, then the
// engine mutex; releases both in reverse order, also on an exception.
#include <mutex>

namespace kv6::prepare {

template <class Hooks>
class EngineLock {
public:
    EngineLock(const Hooks& hooks, std::mutex& engine) : hooks_(hooks), engine_(engine)
    {
        if (hooks_.lock != nullptr)
            hooks_.lock(hooks_.context);
        try {
            engine_.lock();
        } catch (...) {
            if (hooks_.unlock != nullptr)
                hooks_.unlock(hooks_.context);
            throw;
        }
    }
    ~EngineLock()
    {
        engine_.unlock();
        if (hooks_.unlock != nullptr)
            hooks_.unlock(hooks_.context);
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    const Hooks& hooks_;
    std::mutex& engine_;
};

}  // namespace kv6::prepare
