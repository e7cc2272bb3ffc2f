#pragma once
// The lane of a MIDI note the default note map sends (the articulations' notes included), -1
// for a note of no lane: how the tests and benches read a run's note-ons back as lane hits.

namespace kv6::test {

inline int laneOfDefaultNote(int note)
{
    switch (note) {
    case 35: case 36: return 0;
    case 37: case 38: case 39: case 40: return 1;
    case 42: case 44: case 46: return 2;
    case 41: case 43: case 45: case 47: case 48: case 50: return 3;
    case 51: case 53: case 59: return 4;
    case 49: case 52: case 55: case 57: return 5;
    default: return -1;
    }
}

}  // namespace kv6::test
