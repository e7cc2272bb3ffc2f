#include "midi/RecordingMidiSink.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

namespace kv6 {
namespace {

// The audio thread's hand-over, run with the probe counting: a full block of
// 64 messages, then a block that finds the queue full.
TEST(VirtualPortRealtime, EnqueueBlockAllocatesNothingAndOnlyTryLocks)
{
    auto record = std::make_shared<test::MidiPortRecord>();
    VirtualMidiOutputPort port(test::recordingPortOptions(record));
    port.addUser(true);
    juce::MidiBuffer block;
    for (int i = 0; i < 64; ++i) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(i), 100};
        block.addEvent(on, 3, 48000 + i);  // due a second on: they stay queued
    }
    juce::MidiBuffer sysex;
    const std::uint8_t s[20] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xF7};
    sysex.addEvent(s, 20, 0);

    for (int round = 0; round < 20; ++round) {  // 1280 messages: the last rounds meet a full queue
        const test::RealtimeScope scope;
        port.enqueueBlock(block, 48000.0);
        port.enqueueBlock(sysex, 48000.0);
        const test::RtCounts c = scope.counts();
        SCOPED_TRACE(round);
        EXPECT_EQ(c.allocations(), 0u) << c.describe();
        EXPECT_EQ(c.frees(), 0u) << c.describe();
        EXPECT_EQ(c.locks(), 0u) << c.describe();
        EXPECT_LE(c.tryLocks(), 2u) << c.describe();
    }
    EXPECT_EQ(port.droppedEvents.load(), 1280u - 1024u);
}

}  // namespace
}  // namespace kv6
