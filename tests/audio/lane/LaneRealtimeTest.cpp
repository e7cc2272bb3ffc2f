// The lane work that runs on the audio thread allocates, frees and locks nothing.
#include "audio/block/InputArchiveFeed.h"
#include "audio/engine/RenderEngine.h"
#include "audio/feed/FeedResets.h"
#include "audio/midi/MidiInput.h"
#include "audio/midi/MidiOutput.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneSettingsApply.h"
#include "midi/RecordingMidiSink.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::render {
namespace {

// Everything that may allocate is built before the RealtimeScope opens: the engine, the
// convolvers, the prepared feed. Inside the scope four blocks apply changed settings to each lane
// and flip its availability, then the lane, playback and analysis resets run once. The scope
// counts allocations, frees and locks during that work, and the test passes only when the counts
// are clean.
TEST(LaneRealtime, SettingsApplicationAndResets)
{
    auto engine = std::make_unique<RenderEngine>();
    std::array<LaneSettingsRecord, kLaneCount> records{};
    for (int k = 0; k < kLaneCount; ++k) {
        LaneEngine& lane = engine->lanes[static_cast<std::size_t>(k)];
        lane.laneReverb.prepareLaneConvolver(48000.0, 0.05, 0);
        lane.synthMorph.prepareLaneConvolver(48000.0, 0.05, 0);
        lane.render.reset(1);
        // With both convolvers prepared above, switching morph and reverb on takes the application
        // through their stages as well.
        records[static_cast<std::size_t>(k)].voice.morphOn = 1;
        records[static_cast<std::size_t>(k)].voice.reverbOn = 1;
    }
    auto feed = std::make_unique<AnalysisFeed>();
    feed->prepare(48000, 1, false, 4, 1024);
    feed->segments[0] = {1, 1, 1, 10, 20};
    feed->replayLevels[1] = {3, 0.5f, 0.25f, {}, 64};
    feed->regions[2] = {0, 512, true};

    const test::RealtimeScope scope;
    for (int block = 0; block < 4; ++block) {
        for (int k = 0; k < kLaneCount; ++k) {
            LaneEngine& lane = engine->lanes[static_cast<std::size_t>(k)];
            // The values move with each block, so an application finds new work: the pre-delay
            // goes 0, 10, 20, 30 ms and the override 20 to 23.
            records[static_cast<std::size_t>(k)].voice.reverbPreDelayMs = 10.0f * static_cast<float>(block);
            records[static_cast<std::size_t>(k)].detection.detectOverrides[1] = 20.0f + static_cast<float>(block);
            lane.incomingSettings = records[static_cast<std::size_t>(k)];
            // Only a lane's first application runs without this flag; later blocks would skip the
            // new record if it were not raised.
            lane.settingsDirty = 1;
            detect::applyLaneSettings(lane);
            // Availability goes on, off, on, off, so the loss of a lane, which resets its
            // tracking, is measured in blocks 1 and 3.
            updateLaneAvailability(lane, block % 2 == 0);
        }
    }
    resetAllLanes(*engine);
    resetLanePlayback(*engine, 10);
    map::requestAnalysisReset(*feed, kResetAnalysis);
    map::takeAnalysisResetRequests(*feed);
    // The counts are copied before the check, so nothing the test macros allocate is part of them.
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

TEST(LaneRealtime, ArchiveFeedMidiInAndOut)
{
    auto feed = std::make_unique<InputArchiveFeed>();
    feed->enabled = 1;
    feed->rateTracking = 1;
    std::vector<float> samples(1024, 0.25f);
    std::array<const float*, kArchiveChannels> channels{};
    // Every channel points at the same 1024 samples, so the vector has to keep its storage for the
    // whole test.
    channels.fill(samples.data());
    TransportRecord transport;
    transport.playing = 1;
    transport.positionValid = 1;
    transport.live = 1;
    transport.loopValid = 1;
    transport.loopStart = 0;
    // The third block covers 2048 to 3071 and so runs over the loop end at 3000.
    transport.loopEnd = 3000;

    auto input = std::make_unique<MidiInputState>();
    MidiNoteMapExchange noteMap;
    MidiInputSettings inSettings;
    inSettings.midiTrigger = 1;
    juce::MidiBuffer midiIn;
    midiIn.ensureSize(8192);
    // 0x99 is a note-on on channel 10. There are enough notes here to fill the trigger list, as
    // the final check on kMaxMidiTriggers shows.
    for (int i = 0; i < 300; ++i) {
        const std::uint8_t on[3] = {0x99, 36, 100};
        midiIn.addEvent(on, 3, i);
    }
    auto output = std::make_unique<MidiOutputState>();
    prepareMidiOutput(*output, 48000.0);
    juce::MidiBuffer midiOut;
    // Reserved up front because the events are added inside the scope; clear() keeps this storage
    // from block to block.
    midiOut.ensureSize(8192);
    std::array<HitRecord, kMaxBlockHits + 1> hits{};
    std::int32_t hitCount = 0;
    auto record = std::make_shared<test::MidiPortRecord>();
    // The sender runs beside the audio thread and takes what falls due.
    VirtualMidiOutputPort port(test::recordingPortOptions(record));
    port.addUser(true);
    MidiOutputBlock block;
    block.hits = hits.data();
    block.hitCount = &hitCount;
    block.frames = 1024;
    block.rate = 48000.0;
    block.buffer = &midiOut;
    block.virtualPort = &port;

    const test::RealtimeScope scope;
    for (int b = 0; b < 8; ++b) {
        transport.position = 1024 * b;
        archiveInputAudio(*feed, 0, channels, channels, 63, transport, 1024, true);
        archiveInputAudio(*feed, 1, channels, channels, 64, transport, 1024, true);
        collectMidiTriggers(*input, midiIn, noteMap, inSettings);
        // The block holds a pointer to this count, so it is set back to a full list before each
        // write.
        hitCount = kMaxBlockHits;
        for (int i = 0; i < kMaxBlockHits; ++i)
            hits[static_cast<std::size_t>(i)] = HitRecord{static_cast<std::uint8_t>(i % 6), 255, 0, 0, i * 7, 0.8f, -1.0f, 0, i};
        midiOut.clear();
        writeMidiOutput(*output, noteMap, block);
    }
    const test::RtCounts seen = scope.counts();
    EXPECT_EQ(seen.allocations(), 0u) << seen.describe();
    EXPECT_EQ(seen.frees(), 0u) << seen.describe();
    EXPECT_EQ(seen.locks(), 0u) << seen.describe();  // the virtual port is reached by try-lock only
    // The last three checks guard against an empty pass: had the calls returned early, zero
    // allocations would prove nothing.
    EXPECT_GT(feed->ring->write.load(), 0u);
    EXPECT_EQ(input->midiTriggerCount, kMaxMidiTriggers);
    EXPECT_GT(output->eventCount, 0);
}

}  // namespace
}  // namespace kv6::render
