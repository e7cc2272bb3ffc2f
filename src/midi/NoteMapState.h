#pragma once
// The note-map record the editor's hooks carry: the processor's note map, the MIDI
// drag export's one-track choice and the fields after it, which the pages pass
// through unchanged. A default value holds the default note map: note bytes 0, 1, 4,
// 0, the lane notes 36..49 on channel 10, both articulation-auto flags on, tom notes
// 41, 45, 47, 50, hi-hat notes 42, 44, 46, tom splits 115/155/210 Hz and hi-hat
// splits 0.465/0.798. Plain value; any thread.
#include "midi/NoteMap.h"

#include <cstdint>
#include <vector>

namespace kv6::midi {

struct NoteMapState {
    NoteMap map;
    bool oneTrack = false;  // a MIDI drag export writes one track instead of one per lane
    std::uint16_t tailWord = 0;
    std::vector<std::uint8_t> entries;
    bool operator==(const NoteMapState&) const = default;
};

}  // namespace kv6::midi
