#pragma once
// An offline render in full-kit mode starts with the model pipeline cold: its
// latency, warm-up and settle time would make the render's start differ from
// what realtime playback gives. Before the first real block the pre-render
// runs the block render on silent sub-blocks with the transport stopped at
// the current position, so that the model and the lanes are primed. Its
// sub-blocks write only into its own buffer, never the host's.
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace kv6::block {
struct BlockEngine;
}

namespace kv6::render {

struct PreRenderState {
    juce::AudioBuffer<float> buffer;  // stereo, max(16, the prepared maximum block) frames
    juce::MidiBuffer midi;
    std::uint8_t ready = 0;  // sized by the preparation
    std::atomic<std::uint64_t> runs{0};  // pre-renders run (the poll reads it)
};

// How a pre-render splits its span: total = latency + warm-up + settle (each
// at least 0), ceil(total / length) sub-blocks of length = min(max(1, buffer
// length), host block) frames but the first, which is shorter by what the
// others overrun: the span is the total at any host block size, so the
// model's stream starts at the same place before the block it primes.
// Any thread, wait-free.
struct SubBlockPlan {
    std::int64_t total = 0;
    std::int32_t length = 0;
    std::int64_t count = 0;
    std::int32_t first = 0;  // the first sub-block's frames (1 .. length)
};
SubBlockPlan planSubBlocks(std::int64_t latency, std::int64_t warmLen, std::int64_t settleLen,
                           std::int32_t bufferLength, std::int32_t frames) noexcept;

// Sizes the buffer and reserves the MIDI buffer for a maximum block; marks
// the pre-render ready. Message thread, while no block runs; allocates.
void preparePreRender(PreRenderState& state, int maximumBlock);

// What decides, at a block's start, whether the pre-render runs first.
struct PreRenderConditions {
    bool fullKitPathActive = false;
    bool fullMode = false;        // "input.mode" at "Kit", or no such parameter
    bool hostNonRealtime = false;
    bool offlineHint = false;
    bool bufferReady = false;
    bool aheadPass = false;
    bool subBlockRenderActive = false;
    bool workerExists = false;
    bool workerRunning = false;   // state 2
    bool workerDisabled = false;
    std::int32_t frames = 0;
    std::int32_t maxBlockSize = 0;
    std::int32_t transitionState = 0;
    bool preRenderHold = false;
};

// True when every condition holds: the full-kit path, full-kit mode, a
// non-realtime host without the offline hint, the buffer ready, not an ahead
// pass and not inside a pre-render, the worker running and enabled, a block
// of 1..maxBlockSize frames, and the transition off, muting or aborting, or
// warming up without the planner's hold. Any thread, wait-free.
bool preRenderDue(const PreRenderConditions& c) noexcept;

// Runs the block render on silent sub-blocks covering the model latency, the
// warm-up and the settle time, with the transport stopped at the current
// position (the file position when the standalone file is active, else the
// play head's answer). The block render keeps only its engine state from
// them: no MIDI output, no output stage, no direct outputs. Audio thread
// (offline renders only: the model exchange waits for the worker); no
// allocation, no lock.
void preRenderSubBlocks(block::BlockEngine& e, int frames, bool fileActive, std::int64_t filePosition,
                        const juce::Optional<juce::AudioPlayHead::PositionInfo>* position) noexcept;

struct RenderInput;

// Step 2 of the block render: the pre-render when it is due for this block
// (read from the full-kit room, the worker and the block's inputs). Audio
// thread; as preRenderSubBlocks.
void preRenderIfDue(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer, const RenderInput& in) noexcept;

}  // namespace kv6::render
