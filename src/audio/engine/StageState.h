#pragma once
// What the stage driver keeps in the render engine between calls: the block's
// MIDI triggers and hits, the snapshot it holds, availability, transport
// continuity, the ramps and the per-segment feeds. Audio thread only, except
// where a member says otherwise; everything is sized at construction.
#include "audio/midi/MidiInput.h"
#include "audio/midi/MidiOutput.h"
#include "audio/render/ParamSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

struct StageState {
    // Shared by both halves of the driver and the block render.
    MidiInputState midiInput{};  // the block render collects, the driver queues to the lanes
    std::int32_t midiBlockLength = 0;
    std::array<HitRecord, kMaxBlockHits + 1> hitList{};  // this call's hit events, for the MIDI output
    std::int32_t hitCount = 0;
    std::int64_t engineClock = 0;  // frames processed since the engine rebuild
    std::uint64_t analysisFeedNs = 0;
    std::uint8_t transportPlaying = 0;
    std::array<std::uint8_t, 2> availableFlags{};
    const SnapshotWorking* current = nullptr;  // the published record held for this call, else null

    // Block preparation and transport.

    // Segments, feeds and hit events.
};

}  // namespace kv6::render
