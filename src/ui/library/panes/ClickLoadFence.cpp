/*
 * Holds back a posted callback until the first of a direct fire, settle or the timer clears armed,
 * so one arming posts at most once.
 */
#include "ui/library/panes/ClickLoadFence.h"

namespace kv6::ui::library {

ClickLoadFence::~ClickLoadFence()
{
    stopTimer();
    callback = nullptr;
}

void ClickLoadFence::fire(int why)
{
    // A JUCE timer repeats until stopped, so it is stopped here even when nothing is armed.
    stopTimer();
    if (!armed)
        return;
    armed = false;
    reason = why;
    elapsedMs = juce::Time::getMillisecondCounterHiRes() - armedAtMs;
    if (callback)
        juce::MessageManager::callAsync(callback);
}

void ClickLoadFence::arm()
{
    armed = true;
    armedAtMs = juce::Time::getMillisecondCounterHiRes();
    if (held)
        return;
    if (owner == nullptr || owner->getPeer() == nullptr)
        fire(2);
    else
        startTimer(kTimeoutMs);
}

void ClickLoadFence::settle()
{
    held = false;
    if (!armed)
        return;
    if (owner == nullptr || owner->getPeer() == nullptr)
        fire(2);
    else if (ready)
        fire(0);
    else
        startTimer(kTimeoutMs);
}

void ClickLoadFence::cancel()
{
    armed = held = ready = false;
    stopTimer();
}

}  // namespace kv6::ui::library
