#include "midi/RecordingMidiSink.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <thread>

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

    // 1280 messages: the last rounds meet a full queue. The sender holds the queue
    // for a moment now and then, and a block met then is lost by design: each
    // block is handed again until the port takes it, every try checked alone.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (const juce::MidiBuffer* b : {&block, &sysex}) {
            for (int attempt = 0; attempt < 100000; ++attempt) {
                const test::RealtimeScope scope;
                const int lost = port.enqueueBlock(*b, 48000.0);
                const test::RtCounts c = scope.counts();
                EXPECT_EQ(c.allocations(), 0u) << c.describe();
                EXPECT_EQ(c.frees(), 0u) << c.describe();
                EXPECT_EQ(c.locks(), 0u) << c.describe();
                EXPECT_LE(c.tryLocks(), 1u) << c.describe();
                if (lost == 0)
                    break;
                std::this_thread::yield();
            }
        }
    }
    EXPECT_EQ(port.droppedEvents.load(), 1280u - 1024u);
}

}  // namespace
}  // namespace kv6
