#pragma once
// How a bound ARA instance decides its working role: the host's kind (a host
// that gives each track its own instance, an old REAPER) and the ARA roles the
// host gave it (playback renderer P, editor renderer E, editor view V).
#include "ara/AraHostType.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace kv6::araside {

// The working role, first match: 3 track-bound and P; 4 track-bound, no P, E;
// 1 P; 2 no P, not (track-bound and E), the document has work and the old
// REAPER gate; else 0. Any thread, wait-free.
std::uint8_t araRoleFor(bool playbackRenderer, bool editorRenderer, bool trackBoundHost, bool oldReaperGate,
                        bool documentHasWork) noexcept;

// Whether the host gives each track its own instance: Magix Samplitude and
// Sequoia, every Cubase and Nuendo type, Studio One, and any host of the AAX
// wrapper (the processor's own wrapper or the provider's). Any thread; no lock.
bool isTrackBoundHost(const ara::AraHostType& host, juce::AudioProcessor::WrapperType wrapper) noexcept;

// The leading positive integer of a host version text ("6.83/linux" gives 6),
// else -1 (null, empty, no digits first, zero, or too large). Any thread, wait-free.
int leadingVersion(const char* text) noexcept;

// The roles and flags a binding fixes.
struct BoundRoles {
    std::uint8_t araRole = 0;
    bool editorPair = false;     // araRole 3
    bool rendersForAra = false;  // P, or track-bound and E
    bool alignEnabled = false;   // V, P and track-bound at once
};
BoundRoles boundRoles(bool playbackRenderer, bool editorRenderer, bool editorView, bool trackBoundHost,
                      bool oldReaperGate, bool documentHasWork) noexcept;

}  // namespace kv6::araside
