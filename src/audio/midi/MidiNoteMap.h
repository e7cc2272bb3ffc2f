#pragma once
// Which MIDI note triggers which lane (and which articulation of the hi-hat
// and toms), edited by the MIDI page and read by the block render both ways:
// (the start values are preparation's factory articulation settings)
// MIDI input triggers and MIDI output of hits. Channels are 1..16.
#include "audio/render/ThreeSlotExchange.h"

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

using MidiNoteMapExchange = ThreeSlotExchange<MidiNoteMap>;

}  // namespace kv6::render
