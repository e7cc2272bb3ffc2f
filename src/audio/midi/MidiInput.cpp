/*
 * Turns one block's note-ons into lane triggers and the hi-hat controller into an openness value.
 * The loop drops messages that are malformed, of another kind or on another channel, then handles
 * controllers, then notes, whose lane comes from the settings or from mapNote over the shared note
 * map. Triggers fill the state's array from index 0 at each call, so one block's triggers have to
 * be consumed before the next call.
 */
#include "audio/midi/MidiInput.h"

#include <algorithm>

namespace kv6::render {

namespace {

// The lane and articulation of a note in "Kit" mode; false when no row matches.
bool mapNote(const MidiNoteMap& m, int channel, int note, std::uint8_t& lane, std::uint8_t& articulation) noexcept
{
    // Stays 255 (none) when a lane's single note matches; lane is written only on a match.
    articulation = 255;
    // The first match in lane order wins: with kick and snare both on note 36, channel 10, the hit
    // goes to lane 0.
    if (m.kickChannel == channel && m.kickNote == note) {
        lane = 0;
        return true;
    }
    if (m.snareChannel == channel && m.snareNote == note) {
        lane = 1;
        return true;
    }
    if (m.hatChannel == channel) {
        // The split notes go first because hatNote can be one of them: by default 42 is in both,
        // and with the split on it gives articulation 0.
        if (m.hatSplit == 1)
            for (std::uint8_t a = 0; a < 3; ++a)
                if (m.hatNotes[a] == note) {
                    lane = 2;
                    articulation = a;
                    return true;
                }
        if (m.hatNote == note) {
            lane = 2;
            return true;
        }
    }
    if (m.tomsChannel == channel) {
        if (m.tomsSplit == 1)
            for (std::uint8_t a = 0; a < 4; ++a)
                if (m.tomNotes[a] == note) {
                    lane = 3;
                    articulation = a;
                    return true;
                }
        if (m.tomsNote == note) {
            lane = 3;
            return true;
        }
    }
    if (m.rideChannel == channel && m.rideNote == note) {
        lane = 4;
        return true;
    }
    if (m.crashChannel == channel && m.crashNote == note) {
        lane = 5;
        return true;
    }
    return false;
}

}  // namespace

void collectMidiTriggers(MidiInputState& state, const juce::MidiBuffer& midi, MidiNoteMapExchange& noteMap,
                         const MidiInputSettings& settings) noexcept
{
    // Collected in place: the entries past the count are never read, and the
    // count changes only when the block brought triggers.
    std::array<MidiTrigger, kMaxMidiTriggers>& collected = state.midiTriggers;
    int count = 0;
    for (const juce::MidiMessageMetadata meta : midi) {
        if (meta.numBytes != 3 || meta.data == nullptr) {
            ++state.skippedEvents;
            continue;
        }
        const std::uint8_t status = meta.data[0];
        const std::uint8_t d1 = meta.data[1];
        const std::uint8_t d2 = meta.data[2];
        // Status 0x99 splits into kind 0x90 and channel 10. Note-offs (0x80) leave at the next
        // test, uncounted.
        const int kind = status & 0xF0;
        if (kind != 0xB0 && kind != 0x90)
            continue;
        if (d1 > 127 || d2 > 127) {
            ++state.skippedEvents;
            continue;
        }
        const int channel = (status & 0x0F) + 1;
        if (settings.midiChannel != 0 && settings.midiChannel != channel)
            continue;

        // Handled ahead of the trigger switch, so the openness follows the controller even with
        // note triggers off.
        if (kind == 0xB0) {
            noteMap.read([&](const MidiNoteMap& m) {
                if (m.hatChannel == channel && m.ccNumber == d1) {
                    state.hatOpenness = std::min(1.0f, static_cast<float>(d2) / 127.0f);
                    state.opennessUpdates.fetch_add(1, std::memory_order_release);
                }
            });
            continue;
        }
        if (settings.midiTrigger == 0)
            continue;
        if (d2 == 0) {  // a note-on of velocity 0 is a note-off
            ++state.skippedEvents;
            continue;
        }
        std::uint8_t lane = 0;
        std::uint8_t articulation = 255;
        // Modes 0 and 1 send any note to the one configured lane; mode 2 or a null pointer looks
        // the note up.
        if (settings.inputMode != nullptr && *settings.inputMode < 1.5f) {
            lane = settings.inputLane >= 0 && settings.inputLane < 6 ? static_cast<std::uint8_t>(settings.inputLane) : 0;
        } else {
            bool found = false;
            noteMap.read([&](const MidiNoteMap& m) { found = mapNote(m, channel, d1, lane, articulation); });
            if (!found) {
                ++state.droppedTriggers;
                continue;
            }
        }
        // A full array does not end the loop, so controllers later in the block still take effect.
        if (count >= kMaxMidiTriggers) {
            ++state.droppedTriggers;
            continue;
        }
        collected[static_cast<std::size_t>(count++)] = {lane, std::max(0, meta.samplePosition),
                                                         static_cast<float>(d2) / 127.0f, d1, articulation};
    }
    if (count > 0)
        state.midiTriggerCount = count;
}

}  // namespace kv6::render
