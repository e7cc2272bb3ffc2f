#pragma once
// Which MIDI note triggers which lane (and which articulation of the hi-hat
// and toms), edited by the MIDI page and read by the block render both ways:
// (the start values are preparation's factory articulation settings)
// MIDI input triggers and MIDI output of hits. Channels are 1..16.
#include "runtime/ThreeSlotExchange.h"
#include "midi/NoteMap.h"

#include <array>
#include <cstdint>

namespace kv6::render {

struct MidiNoteMap {
    std::uint8_t first = 0;
    std::uint8_t ccOut = 0;      // send the hi-hat openness controller on output
    std::uint8_t ccNumber = 4;   // the hi-hat openness controller
    std::uint8_t ccInvert = 0;
    std::uint8_t kickNote = 36, kickChannel = 10;
    std::uint8_t snareNote = 38, snareChannel = 10;
    std::uint8_t hatNote = 42, hatChannel = 10;
    std::uint8_t tomsNote = 45, tomsChannel = 10;
    std::uint8_t rideNote = 51, rideChannel = 10;
    std::uint8_t crashNote = 49, crashChannel = 10;
    std::uint8_t tomsSplit = 0;  // the toms use tomNotes
    std::uint8_t hatSplit = 0;   // the hi-hat uses hatNotes
    std::array<std::uint8_t, 4> tomNotes{41, 45, 47, 50};
    std::array<std::uint8_t, 3> hatNotes{42, 44, 46};  // closed, half, open
    std::array<std::uint8_t, 3> unused{};
    std::array<float, 3> tomSplits{115.0f, 155.0f, 210.0f};
    std::array<float, 2> hatThresholds{0.465f, 0.798f};
};

using MidiNoteMapExchange = rt::ThreeSlotExchange<MidiNoteMap>;

// The block render's note map from the one the MIDI page edits and the state
// block saves: the same fields in the same order (the mode byte lands in the
// first byte, which the render does not read). A channel outside 1..16 means
// channel 1. Any thread, wait-free.
inline MidiNoteMap renderNoteMap(const midi::NoteMap& map) noexcept
{
    const auto channel = [](std::uint8_t c) -> std::uint8_t { return c >= 1 && c <= 16 ? c : 1; };
    MidiNoteMap m;
    m.first = map.mode;
    m.ccOut = map.switchA;
    m.ccNumber = map.opennessCc;
    m.ccInvert = map.switchB;
    const auto& n = map.laneNotes;
    m.kickNote = n[0].note, m.kickChannel = channel(n[0].channel);
    m.snareNote = n[1].note, m.snareChannel = channel(n[1].channel);
    m.hatNote = n[2].note, m.hatChannel = channel(n[2].channel);
    m.tomsNote = n[3].note, m.tomsChannel = channel(n[3].channel);
    m.rideNote = n[4].note, m.rideChannel = channel(n[4].channel);
    m.crashNote = n[5].note, m.crashChannel = channel(n[5].channel);
    m.tomsSplit = map.tomsAuto;
    m.hatSplit = map.hatAuto;
    m.tomNotes = map.tomNotes;
    m.hatNotes = map.hatNotes;
    m.tomSplits = map.tomSplitsHz;
    m.hatThresholds = map.hatSplits;
    return m;
}

// Hands the note map to the audio thread. The exchange's one writer: the
// message thread; wait-free.
inline void publishNoteMap(MidiNoteMapExchange& exchange, const midi::NoteMap& map) noexcept
{
    exchange.publish(renderNoteMap(map));
}

}  // namespace kv6::render
