#pragma once
// A process-wide object shared by every processor instance: a record of a spin
// lock, the object pointer and a weak pointer. The first user creates the
// object; it lives as long as some user holds a shared pointer; a later user
// after the last one let go creates a fresh one through the same record.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>

namespace kv6 {

template <class T>
struct SharedServiceRecord {
    juce::SpinLock lock;
    T* object = nullptr;
    std::weak_ptr<T> weak;
};

// Lets go of the record's weak pointer; run by the at-exit callback.
// Any thread, locks.
template <class T>
void releaseWeakAtExit();

// The record of service T, made on first use and never freed; an at-exit
// callback registered then releases the weak pointer when the process ends.
// Any thread, allocates.
template <class T>
SharedServiceRecord<T>& sharedServiceRecord()
{
    static SharedServiceRecord<T>* record = [] {
        auto* r = new SharedServiceRecord<T>();
        std::atexit([] { releaseWeakAtExit<T>(); });
        return r;
    }();
    return *record;
}

template <class T>
void releaseWeakAtExit()
{
    auto& r = sharedServiceRecord<T>();
    const juce::SpinLock::ScopedLockType lock(r.lock);
    r.weak.reset();
    r.object = nullptr;
}

// The live object of the record, or a new one from make() (which returns a
// std::shared_ptr<T>). No other lock is held while the spin lock is.
// Any thread; locks, allocates.
template <class T, class Make>
std::shared_ptr<T> acquireSharedService(Make&& make)
{
    auto& r = sharedServiceRecord<T>();
    {
        const juce::SpinLock::ScopedLockType lock(r.lock);
        if (auto live = r.weak.lock(); live && r.object != nullptr)
            return live;
    }
    // Made outside the spin lock: construction may take time (threads, files).
    std::shared_ptr<T> made = make();
    const juce::SpinLock::ScopedLockType lock(r.lock);
    if (auto live = r.weak.lock(); live && r.object != nullptr)
        return live;  // another instance won the race; ours is dropped
    r.object = made.get();
    r.weak = made;
    return made;
}

}  // namespace kv6
