#pragma once
// The words the piano roll shows for lanes and articulation slots. Any thread.
namespace kv6::ui::midiview {

inline constexpr const char* kRollLaneNames[] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
inline constexpr const char* kRollLaneWords[] = {"kick", "snare", "hat", "toms", "ride", "crash"};
inline constexpr const char* kRollLaneTitles[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
inline constexpr const char* kHatSlotWords[] = {"CLOSED", "HALF", "OPEN"};
inline constexpr const char* kTomSlotWords[] = {"FLOOR", "LOW", "MID", "HIGH"};

}  // namespace kv6::ui::midiview
