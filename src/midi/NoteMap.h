#pragma once
// The MIDI note map: which note and channel each lane sends and answers to,
// and the articulation notes of the toms and the hi-hat. The MIDI page edits
// it, the state block saves it, the MIDI file export and the block render read it.
// Header-only: the state format's pure byte code uses it without linking MIDI.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv6::midi {

struct NoteMap {
    struct LaneNote {
        std::uint8_t note = 0;
        std::uint8_t channel = 10;  // 1..16; anything else means channel 1
        bool operator==(const LaneNote&) const = default;
    };
    std::uint8_t mode = 0;        // 0..3
    std::uint8_t switchA = 1;     // send the hi-hat openness controller (exactly 1)
    std::uint8_t opennessCc = 4;  // 0..127
    std::uint8_t switchB = 0;     // invert the openness controller
    std::array<LaneNote, 6> laneNotes{{{36, 10}, {38, 10}, {42, 10}, {45, 10}, {51, 10}, {49, 10}}};
    std::uint8_t tomsAuto = 1;  // toms pick their note by articulation
    std::uint8_t hatAuto = 1;   // the hi-hat picks its note by articulation
    std::array<std::uint8_t, 4> tomNotes{41, 45, 47, 50};
    std::array<std::uint8_t, 3> hatNotes{42, 44, 46};          // closed, half, open
    std::array<float, 3> tomSplitsHz{115.0f, 155.0f, 210.0f};  // ascending, 70..320
    std::array<float, 2> hatSplits{0.465f, 0.798f};            // ascending, 0..1
    std::uint8_t switchC = 0;
    std::uint16_t revision = 4;  // sub-format of the payload last read
    std::vector<std::uint8_t> extraBytes;  // bytes after the known fields, kept for the next save
    bool operator==(const NoteMap&) const = default;
};

// Appends the saved form of the map (51 bytes, then extraBytes) with the
// given revision and trailing byte. The state block and the export's
// fingerprint share it. Any thread; allocates.
inline void appendNoteMapPayload(std::vector<std::uint8_t>& out, const NoteMap& map, std::uint16_t revision,
                                 std::uint8_t trailing, bool withExtraBytes)
{
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto f32 = [&](float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u16(2);
    u16(revision);
    out.push_back(map.mode);
    out.push_back(map.switchA);
    out.push_back(6);
    for (const auto& n : map.laneNotes) {
        out.push_back(n.note);
        out.push_back(n.channel);
    }
    out.push_back(map.opennessCc);
    out.push_back(map.switchB);
    out.push_back(map.tomsAuto);
    out.push_back(map.hatAuto);
    out.insert(out.end(), map.tomNotes.begin(), map.tomNotes.end());
    out.insert(out.end(), map.hatNotes.begin(), map.hatNotes.end());
    for (float f : map.tomSplitsHz)
        f32(f);
    for (float f : map.hatSplits)
        f32(f);
    out.push_back(trailing);
    if (withExtraBytes)
        out.insert(out.end(), map.extraBytes.begin(), map.extraBytes.end());
}

}  // namespace kv6::midi
