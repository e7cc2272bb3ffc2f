/*
 * Names a MIDI note with its octave, limiting the number to the valid range.
 */
#include "ui/midiview/NoteNames.h"

#include <algorithm>

namespace kv6::ui::midiview {

std::string noteName(int note)
{
    static constexpr const char* kNames[] = {"C", "C\xE2\x99\xAF", "D", "D\xE2\x99\xAF", "E", "F",
                                             "F\xE2\x99\xAF", "G", "G\xE2\x99\xAF", "A", "A\xE2\x99\xAF", "B"};
    const int n = std::clamp(note, 0, 127);
    // Twelve notes per octave, offset by two: 60 gives C3, 0 gives C-2.
    return std::string(kNames[n % 12]) + std::to_string(n / 12 - 2);
}

}  // namespace kv6::ui::midiview
