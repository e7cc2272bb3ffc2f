#pragma once
// What the block entry calls of the block render: the render itself, the ARA
// block render, the direct outputs, the preview mix and the end-of-block feeds
// (the ahead-of-playback planning is in processor/block/AheadRender.h). The
// render takes the snapshot, the transport and the MIDI input, waits offline
// for the lane analysis, feeds the input archive, runs the stage driver and
// writes the hits as MIDI.
#include "processor/block/BlockEntry.h"
#include "audio/block/LaneInputSet.h"

#include <array>
#include <cstdint>

namespace kv6::render {

struct RenderInput {
    bool fileInstalled = false;
    std::int64_t feedPosition = 0;
    bool fed = false;
    bool editorPair = false;
    // The play head's answer of this block (none in the standalone application).
    const juce::Optional<juce::AudioPlayHead::PositionInfo>* position = nullptr;
    // The host's offline hint (a render ahead of playback passes true).
    bool offlineHint = false;
    // A render ahead of playback: no mono capture, MIDI flush bookkeeping or preview mix.
    bool aheadPass = false;
    // Set to 2 when the block is refused (no frames, a mono buffer); never written otherwise.
    int* status = nullptr;
    // The preparation count the block started under: an offline wait that sees it
    // move ends and the render answers kRenderAbandoned.
    std::uint64_t preparation = 0;
};

// What renderBlock answers when the render failed: the block goes silent and
// later blocks pass the input through.
inline constexpr int kRenderFailed = -1;
// What renderBlock answers when a preparation ran while it waited offline.
inline constexpr int kRenderAbandoned = -2;

// The functions below run on the audio thread and are wait-free unless they say otherwise.

// The block render of the six lanes, in place; returns the finish mode (0),
// kRenderFailed or kRenderAbandoned. A block longer than prepared renders in
// prepared-size pieces; a mono buffer goes out silent and is counted. Audio
// thread, wait-free (offline, the lane-analysis wait sleeps with the callback
// lock released).
int renderBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const RenderInput& in);

// The lanes' inputs of a Drum or Live block: the main pair, with non-finite
// samples as 0, goes to the input lane (every lane while a full kit is
// routed); the other lanes read silence of the block's length. Without the
// pass's buffers (or past the prepared block) the set carries the main pair
// alone. Audio thread, wait-free.
render::LaneInputSet buildLaneInputs(render::RenderEngine& engine, juce::AudioBuffer<float>& buffer) noexcept;

// Role 3's block render: splits the block at the loop end, wraps each part into
// the loop when the range is valid, reads the region audio and renders it;
// false when a part's render failed.
bool renderAraBlock(block::BlockEngine& e, ara::AraRenderer6& renderer, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer& midi, std::int64_t start, int numSamples, std::int64_t loopStart, std::int64_t loopEnd);

// The live-input alignment: the input capture before rendering, and the render
// history, level comparison and alignment window after it.
void captureInputMono(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer) noexcept;
void runAlignmentSteps(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer, std::int64_t position,
                       std::int64_t lookAhead) noexcept;

// Adds the preview player's clips into channels 0 and 1 (nothing offline).
void mixPreviewIntoOutput(block::BlockEngine& e, juce::AudioBuffer<float>& buffer) noexcept;

}  // namespace kv6::render

namespace kv6::block {

// The end-of-block diagnostic feeds (mode 0 normal or exception, 1 after an ARA
// role path, 3 bypassed).
void finishBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int mode) noexcept;

}  // namespace kv6::block
