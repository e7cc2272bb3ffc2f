#pragma once
// Names of MIDI note numbers as the MIDI view shows them ("C1", "F♯3"). Any thread;
// allocates the text.
#include <string>

namespace kv6::ui::midiview {

// The pitch-class name and octave (note / 12 - 2) of a note limited to 0..127.
std::string noteName(int note);

}  // namespace kv6::ui::midiview
