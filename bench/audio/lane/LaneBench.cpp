// Per 64-frame block at 48 kHz: the lane settings application on six lanes,
// the input archive feed with seven channels, MIDI intake and MIDI output.
// "budget_%" is the share of the block's 1.333 ms.
#include "audio/block/InputArchiveFeed.h"
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/midi/MidiInput.h"
#include "audio/midi/MidiOutput.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace kv6::render;
using kv6::LaneEngine;

constexpr int kFrames = 64;
constexpr double kRate = 48000.0;
// Dividing the rate by the block length gives blocks per second, so one block lasts 1 / 750 s;
// budget() turns measured time into a share with it.
constexpr double kBlocksPerSecond = kRate / kFrames;  // 750: 1.333 ms each

// Call this after the timing loop, when state.iterations() holds the final count.
void budget(benchmark::State& state)
{
    // kIsRate divides the value by the elapsed seconds and kInvert takes the reciprocal, which
    // leaves seconds per iteration * 750 * 100. An iteration of 13.33 us therefore reads as 1
    // percent.
    state.counters["budget_%"] = benchmark::Counter(static_cast<double>(state.iterations()) / (100.0 * kBlocksPerSecond),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::unique_ptr<RenderEngine> preparedEngine()
{
    auto engine = std::make_unique<RenderEngine>();
    for (LaneEngine& lane : engine->lanes) {
        lane.header.config.sampleRate = static_cast<float>(kRate);
        lane.laneReverb.prepareLaneConvolver(kRate, 0.05, 0);
        lane.synthMorph.prepareLaneConvolver(kRate, 0.05, 0);
        lane.render.reset(1);
        lane.incomingSettings.voice.reverbOn = 1;
        lane.incomingSettings.voice.morphOn = 1;
        // Applies the settings once here, outside any timing loop, so the first application with
        // reverb and morph on is not part of the measured time.
        kv6::detect::applyLaneSettings(lane);
    }
    return engine;
}

void BM_ApplySettingsUnchanged(benchmark::State& state)
{
    auto engine = preparedEngine();
    for (auto _ : state)
        for (LaneEngine& lane : engine->lanes)
            kv6::detect::applyLaneSettings(lane);
    budget(state);
}
BENCHMARK(BM_ApplySettingsUnchanged);

void BM_ApplySettingsChangedEveryBlock(benchmark::State& state)
{
    auto engine = preparedEngine();
    int block = 0;
    for (auto _ : state) {
        // Counting up before use makes the first block 1: mix 0.01, gain 1/7 and slot 1 at 0.2.
        // Consecutive blocks always differ in mix and gain, and a slot met again 64 blocks later
        // also gets another level, as 64 is not a multiple of 5 (slot 1 gets 0.2, then 0).
        ++block;
        for (LaneEngine& lane : engine->lanes) {
            lane.incomingSettings.voice.reverbMix = static_cast<float>(block % 100) / 100.0f;
            lane.incomingSettings.detection.channelGains[0] = static_cast<float>(block % 7) / 7.0f;
            lane.incomingSettings.layers.slotLevels[block % 64] = static_cast<float>(block % 5) / 5.0f;
            // The fields above are written directly, so the flag is raised by hand for each lane
            // before the call.
            lane.settingsDirty = 1;
            kv6::detect::applyLaneSettings(lane);
        }
    }
    budget(state);
}
BENCHMARK(BM_ApplySettingsChangedEveryBlock);

void BM_ArchiveSevenChannels(benchmark::State& state)
{
    auto feed = std::make_unique<InputArchiveFeed>();
    feed->enabled = 1;
    std::vector<float> samples(kFrames, 0.1f);
    std::array<const float*, kArchiveChannels> channels{};
    channels.fill(samples.data());
    TransportRecord t;
    t.playing = 1;
    t.positionValid = 1;
    for (auto _ : state) {
        archiveInputAudio(*feed, 0, channels, channels, 63, t, kFrames, true);
        archiveInputAudio(*feed, 1, channels, channels, 64, t, kFrames, true);
        // Both calls of one iteration share a position; the next iteration continues 64 frames
        // later, like a running transport.
        t.position += kFrames;
        // Moving the read index up to the write index empties the ring, so unread blocks do not
        // pile up over the iterations.
        feed->ring->read.store(feed->ring->write.load());  // the archive thread keeps up
    }
    budget(state);
}
BENCHMARK(BM_ArchiveSevenChannels);

void BM_MidiIntake256NoteOns(benchmark::State& state)
{
    auto input = std::make_unique<MidiInputState>();
    MidiNoteMapExchange noteMap;
    MidiInputSettings settings;
    settings.midiTrigger = 1;
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t on[3] = {0x99, static_cast<std::uint8_t>(36 + i % 16), 100};
        // Four events land on each of the 64 frames. As 64 is a multiple of 16, they carry the
        // same note: frame 1 gets note 37 from i = 1, 65, 129 and 193.
        midi.addEvent(on, 3, i % kFrames);
    }
    for (auto _ : state) {
        collectMidiTriggers(*input, midi, noteMap, settings);
        benchmark::DoNotOptimize(input->midiTriggerCount);
    }
    budget(state);
}
BENCHMARK(BM_MidiIntake256NoteOns);

void BM_MidiOutput128Hits(benchmark::State& state)
{
    auto output = std::make_unique<MidiOutputState>();
    prepareMidiOutput(*output, kRate);
    MidiNoteMapExchange noteMap;
    juce::MidiBuffer midi;
    // Reserves the storage before timing; clear() keeps it, so the loop does not start from an
    // unallocated buffer each time.
    midi.ensureSize(8192);
    std::array<HitRecord, kMaxBlockHits + 1> hits{};
    std::int32_t count = 0;
    MidiOutputBlock block;
    block.hits = hits.data();
    // The block holds pointers to the hits and their count, so the loop can refill both without
    // rebuilding it.
    block.hitCount = &count;
    block.frames = kFrames;
    block.rate = kRate;
    block.buffer = &midi;
    for (auto _ : state) {
        // The count and the hits are written again before each call, and this refill is inside the
        // measured time.
        count = kMaxBlockHits;
        for (int i = 0; i < kMaxBlockHits; ++i)
            hits[static_cast<std::size_t>(i)] =
                HitRecord{static_cast<std::uint8_t>(i % 6), 255, 0, 0, i % kFrames, 0.8f, -1.0f, 0, 0};
        midi.clear();
        writeMidiOutput(*output, noteMap, block);
    }
    budget(state);
}
BENCHMARK(BM_MidiOutput128Hits);

}  // namespace
