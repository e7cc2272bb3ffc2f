// MIDI note-ons into lane triggers, and the hi-hat openness controller.
#include "audio/midi/MidiInput.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::render {
namespace {

class MidiIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.midiTrigger = 1;
        // Settings keep a pointer to mode, so a test changes the mode by assigning the member,
        // with no further call.
        settings.inputMode = &mode;
        midi.ensureSize(4096);
    }
    void add(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, int offset)
    {
        const std::uint8_t bytes[3] = {status, d1, d2};
        midi.addEvent(bytes, 3, offset);
    }
    // The buffer is not cleared here: events stay in it and are read again by the next run unless
    // the test clears it.
    void run() { collectMidiTriggers(*state, midi, noteMap, settings); }

    std::unique_ptr<MidiInputState> state = std::make_unique<MidiInputState>();
    MidiNoteMapExchange noteMap;
    MidiInputSettings settings;
    float mode = 2.0f;  // "Kit"
    juce::MidiBuffer midi;
};

TEST_F(MidiIn, KitModeNoteMap)
{
    MidiNoteMap map;
    map.tomsSplit = 1;
    map.hatSplit = 1;
    map.tomNotes = {50, 47, 43, 41};
    // Changes to the local map count only once published, which is why the map is published again
    // after tomsSplit changes below.
    noteMap.publish(map);
    struct Case {
        std::uint8_t status, note;
        int lane, articulation;
    };
    const Case cases[] = {
        {0x99, 36, 0, 255},
        {0x99, 38, 1, 255},
        {0x99, 44, 2, 1},    // hat note 2 of three
        {0x99, 47, 3, 1},    // tom note 2
        {0x99, 45, 3, 255},  // the plain toms note
        {0x99, 51, 4, 255},
        {0x99, 49, 5, 255},
    };
    // Each event gets the next offset, so trigger i must come from row i and carry offset i.
    int offset = 0;
    for (const Case& c : cases)
        add(c.status, c.note, 100, offset++);
    add(0x99, 60, 100, offset++);  // no row: dropped
    add(0x90, 36, 100, offset++);  // channel 1: no row
    run();
    // Nine events went in: seven match a row, and the other two are counted as dropped.
    ASSERT_EQ(state->midiTriggerCount, 7);
    for (int i = 0; i < 7; ++i) {
        const MidiTrigger& t = state->midiTriggers[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.lane, cases[i].lane) << i;
        EXPECT_EQ(t.articulation, cases[i].articulation) << i;
        EXPECT_EQ(t.offset, i);
        EXPECT_EQ(t.note, cases[i].note);
        EXPECT_FLOAT_EQ(t.velocity, 100.0f / 127.0f);
    }
    EXPECT_EQ(state->droppedTriggers, 2u);

    map.tomsSplit = 0;
    noteMap.publish(map);
    midi.clear();
    add(0x99, 45, 64, 3);
    run();
    EXPECT_EQ(state->midiTriggers[0].lane, 3);
    EXPECT_EQ(state->midiTriggers[0].articulation, 255);
}

TEST_F(MidiIn, FiltersAndModes)
{
    // Channel 10 is status nibble 9, so 0x99 passes the filter and 0x90 does not.
    settings.midiChannel = 10;
    add(0x90, 36, 100, 0);  // channel 1
    add(0x99, 36, 0, 1);    // velocity 0
    run();
    EXPECT_EQ(state->midiTriggerCount, 0);
    add(0x99, 36, 100, 2);
    run();
    // The two refused events are still in the buffer and are refused again; the count starts
    // afresh with each run.
    EXPECT_EQ(state->midiTriggerCount, 1);

    midi.clear();
    mode = 1.0f;  // "Drum": every note to the input lane
    settings.inputLane = 4;
    add(0x99, 99, 127, 5);
    run();
    ASSERT_EQ(state->midiTriggerCount, 1);
    EXPECT_EQ(state->midiTriggers[0].lane, 4);
    EXPECT_EQ(state->midiTriggers[0].articulation, 255);
    // A lane number out of range falls back to lane 0; the event is the one already in the buffer.
    settings.inputLane = 9;
    run();
    EXPECT_EQ(state->midiTriggers[0].lane, 0);

    settings.midiTrigger = 0;
    // Cleared by hand, so the check shows that a run with triggers off adds none.
    state->midiTriggerCount = 0;
    run();
    EXPECT_EQ(state->midiTriggerCount, 0);
}

TEST_F(MidiIn, HatControllerEvenWithTriggersOff)
{
    settings.midiTrigger = 0;
    for (const auto& [value, openness] : {std::pair{127, 1.0f}, std::pair{64, 64.0f / 127.0f}}) {
        midi.clear();
        add(0xB9, 4, static_cast<std::uint8_t>(value), 0);
        run();
        EXPECT_FLOAT_EQ(state->hatOpenness, openness);
    }
    // One update for each matching controller event; the two events below must leave the count
    // alone.
    EXPECT_EQ(state->opennessUpdates.load(), 2u);
    midi.clear();
    add(0xB9, 5, 10, 0);  // another controller
    add(0xB0, 4, 10, 0);  // another channel
    run();
    EXPECT_EQ(state->opennessUpdates.load(), 2u);
}

TEST_F(MidiIn, BadEventsAndTheCap)
{
    const std::uint8_t sysex[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    midi.addEvent(sysex, 6, 0);
    const std::uint8_t two[2] = {0xC9, 5};
    midi.addEvent(two, 2, 0);
    // With the six-byte and the two-byte message this makes the three skipped events; they are
    // counted apart from the dropped triggers.
    add(0x99, 200, 100, 0);  // not a data byte
    for (int i = 0; i < 300; ++i)
        add(0x99, 36, 100, i);
    run();
    EXPECT_EQ(state->midiTriggerCount, kMaxMidiTriggers);
    // The earliest triggers are kept in order, and those beyond the cap are refused.
    EXPECT_EQ(state->midiTriggers[255].offset, 255);
    EXPECT_EQ(state->droppedTriggers, 300u - kMaxMidiTriggers);
    EXPECT_EQ(state->skippedEvents, 3u);
}

}  // namespace
}  // namespace kv6::render
