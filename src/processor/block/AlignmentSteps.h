#pragma once
// The live-input alignment's audio side for ARA role 3: the block's live input
// captured before rendering, the rendered audio kept in a history by timeline
// position, the per-64-sample levels of both written to the alignment rings
// the ARA report reads, and the alignment window copied out of the history.
#include "processor/ara/AraAlignment.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kv6::render {

struct AlignmentCapture {
    std::vector<float> input;  // the block's live input, mono
    int inputSamples = 0;
    bool captured = false;

    std::vector<float> history;  // rendered mono by timeline position; power-of-two size
    std::int64_t historyEnd = std::numeric_limits<std::int64_t>::min();  // one past the newest
    std::int64_t historyHeld = 0;  // samples held before historyEnd

    std::vector<float> window;  // numSamples + 2 x margin around the position
    int margin = 0;             // 2 ms of samples
    int windowSamples = 0;
    std::int64_t windowStart = -1;
    std::uint64_t windowCalls = 0;
    std::uint64_t windowCopies = 0;
};

// Sizes the buffers for blocks of up to maximumBlock at rate and clears them.
// Message thread, under the callback lock; allocates.
void prepareAlignment(AlignmentCapture& c, double rate, int maximumBlock);

// Copies 0.5 x (channel 0 + channel 1) of the block (channel 0 alone for one
// channel) into the capture and sets the captured flag. No channels, more
// channels than the buffer has, or a block longer than the buffer or the
// capture: the flag stays clear. Audio thread, wait-free.
bool captureInputMono(AlignmentCapture& c, const juce::AudioBuffer<float>& buffer, int channelCount,
                      int numSamples) noexcept;

// Writes the block's mono mix into the history at timeline position + i and
// returns the oldest position still held (INT64_MIN before any write). A
// position before the previous block restarts the history. Audio thread, wait-free.
std::int64_t pushRenderHistory(AlignmentCapture& c, const juce::AudioBuffer<float>& buffer, int channelCount,
                               std::int64_t position, int numSamples) noexcept;

// With a capture taken and a block of whole 64-sample frames whose positions
// the history holds, pushes one (position, live RMS, rendered RMS) per frame
// into the rings. False when nothing was stored. Audio thread, wait-free.
bool frameLevels(AlignmentCapture& c, araside::AlignmentRings& rings, std::int64_t position, int numSamples) noexcept;

// With a capture taken, on every second call copies numSamples + 2 x margin of
// the history from position - margin (less the published offset while it is
// settled) into the window. False when nothing was copied. Audio thread, wait-free.
bool alignmentWindow(AlignmentCapture& c, const araside::AlignmentRings& rings, std::int64_t position,
                     int numSamples) noexcept;

// Step 9 of role 3 after the render: the history at position + lookAhead, the
// levels and the window at position; then the capture is spent. Nothing
// without a capture. Audio thread, wait-free.
void runAlignmentSteps(AlignmentCapture& c, araside::AlignmentRings& rings, const juce::AudioBuffer<float>& buffer,
                       std::int64_t position, std::int64_t lookAhead) noexcept;

}  // namespace kv6::render
