#pragma once
// Runs the message loop on the calling (message) thread while a test or bench
// waits for work posted there: kit loads landing, deferred restores.
#include <juce_events/juce_events.h>

namespace juce {
// JUCE's Linux message loop step (defined in juce_events, not declared in its headers).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace kv6::test {

// Dispatches messages until the predicate holds or ms pass; whether it holds.
template <class Pred>
bool pumpUntil(Pred pred, int ms = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (!pred()) {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

// Dispatches messages for ms.
inline void pumpFor(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

}  // namespace kv6::test
