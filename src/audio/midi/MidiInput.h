#pragma once
// The block's MIDI input: note-ons become lane triggers, the hi-hat controller
// sets the openness value.
#include "audio/midi/MidiNoteMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr int kMaxMidiTriggers = 256;

struct MidiTrigger {
    std::uint8_t lane = 0;
    std::int32_t offset = 0;  // sample offset in the block
    float velocity = 0.0f;    // 0..1
    std::uint8_t note = 0;
    std::uint8_t articulation = 255;  // 0..3, 255 none
};

struct MidiInputState {
    std::array<MidiTrigger, kMaxMidiTriggers> midiTriggers{};
    std::int32_t midiTriggerCount = 0;  // the stage driver reads it and sets it back to 0
    float hatOpenness = -1.0f;          // -1 until the first controller
    std::atomic<std::uint64_t> opennessUpdates{0};
    std::uint64_t skippedEvents = 0;    // not 3 bytes, bad data bytes, velocity-0 note-ons
    std::uint64_t droppedTriggers = 0;  // past 256 in a block, or no lane matched
};

struct MidiInputSettings {
    std::uint8_t midiTrigger = 0;  // the MIDI trigger switch
    std::uint8_t midiChannel = 0;  // 0 any channel, else 1..16
    std::int32_t inputLane = 0;
    const float* inputMode = nullptr;  // "input.mode"; null counts as "Kit"
};

// Reads the block's MIDI input in buffer order. Audio thread, wait-free.
void collectMidiTriggers(MidiInputState& state, const juce::MidiBuffer& midi, MidiNoteMapExchange& noteMap,
                         const MidiInputSettings& settings) noexcept;

}  // namespace kv6::render
