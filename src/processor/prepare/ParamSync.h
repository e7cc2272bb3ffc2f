#pragma once
// The lane settings sync's own state, its rounding rule and the switch setter
// that kit loading, the mixer and the editor share with it.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kv6::params {

// Sets a switch parameter as a user gesture would: nothing without a value
// tree (holder or *holder null), for an unknown id, or when the switch (plain
// value at or above 0.5) already reads `on`; otherwise begin gesture, value
// 1.0 or 0.0 with the host notified, end gesture. The calling thread notifies
// the host. Any thread but the audio thread; the host's listeners may lock.
void setBoolIfChanged(juce::AudioProcessorValueTreeState* const* holder, const juce::String& id, bool on);

}  // namespace kv6::params

namespace kv6::prepare {

namespace event {
inline constexpr std::uint16_t tomFitOverridden = 0x0825;  // a tom split moved by hand: the fit switched off
}

// Nearest integer of v, ties to even, limited to lo..hi (NaN gives lo). Any
// thread, wait-free.
int roundEvenClamped(float v, int lo, int hi) noexcept;

// The auto hi-hat threshold a parameter value gives: 0.01..0.99, NaN 0.01.
// Any thread, wait-free.
float autoHiHatThresholdOf(float v) noexcept;

// What the sync keeps besides the parameter mirror.
struct ParamSyncState {
    // One sync at a time: the poll runs it on the message thread, a save or a
    // restore on the host's thread. The audio thread never takes it. Taken after
    // the callback lock and Preparation::stateLock, before EngineCore::engineMutex
    // (the sync's map rebuild takes the callback lock again, which its caller
    // already holds).
    std::mutex mutex;
    // The poll's last seen "toms.art.fit" switch; the sync clears it when a
    // hand-moved split switches the fit off, so the poll fits afresh when the
    // switch comes back on. Atomic: a save's sync runs on the host's thread.
    std::atomic<std::uint8_t> tomFitWasOn{1};
    // The tom split fit for the map's current key was made; the reason the
    // next one is made with: 1 the key changed (the first one after
    // construction too), 2 the mode strips were swapped, 3 a state was
    // restored, 4 the switch came on.
    bool tomFitValid = false;
    std::int32_t tomFitReason = 1;
    // Asks the poll for a fresh fit whatever the key. Message thread; no lock.
    void refitToms(std::int32_t reason) noexcept
    {
        tomFitValid = false;
        tomFitReason = reason;
    }
    // The articulation notice's text; cleared with its code (Preparation::
    // articulationNotice) at every publication of the articulation record.
    std::string noticeText;
};

}  // namespace kv6::prepare
