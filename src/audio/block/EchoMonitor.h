#pragma once
// The input echo monitor. While the engine renders ahead of playback the host's
// input block is replaced by the engine's own output; a host that routes the
// output back into the input would feed the engine its own audio. The monitor
// keeps a history of what went out and compares each incoming block, shifted by
// the reported latency, with it by normalised cross-correlation within ±2 ms.
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::block {

struct EchoCorrelation {
    std::int32_t verdict = -1;  // -1 silent or no lag usable, 0 unclear, 1 echo, 2 unrelated
    double score = -2.0;        // the best lag's |normalised correlation|
    std::int32_t lag = -1;      // index into y of the best lag
};

// Correlates x[0..n) with y[m..m+n) for every lag m in 0..2 maxLag. Any thread,
// wait-free.
EchoCorrelation bestCorrelation(const float* x, const float* y, std::uint32_t n, std::uint32_t maxLag) noexcept;

struct EchoMonitor {
    // The input block's mid signal.
    std::vector<float> inputMid;
    std::uint8_t inputMidReady = 0;

    // What the processor output, a power-of-two ring indexed by position.
    std::vector<float> history;
    std::int64_t validStart = -1;
    std::int64_t previousEnd = -1;  // also the end of what the history holds

    // Paired 64-sample loudness of input and output.
    std::uint8_t loudnessOn = 0;
    std::vector<std::int64_t> loudnessPositions;
    std::vector<float> inputRms;
    std::vector<float> outputRms;
    std::int64_t loudnessCount = 0;

    // The comparison.
    std::uint8_t compareOn = 0;
    std::int64_t toggle = 0;
    std::vector<float> search;
    std::int64_t latency = 0;
    double rate = 0.0;
    std::atomic<std::int64_t> samplesCompared{0};
    std::atomic<std::int64_t> samplesEcho{0};
    std::atomic<std::int64_t> samplesUnrelated{0};
};

// Sizes the buffers for a rate and maximum block: a history of at least one
// second and four blocks, 1024 loudness pairs. Message thread, under the
// callback lock; allocates.
void prepareEchoMonitor(EchoMonitor& m, double rate, int maximumBlock);

// The steps of one monitored block, in this order: the input's mid before the
// input is replaced, the output's mid after, the loudness pairs, the
// comparison. All audio thread, wait-free.
void captureInputMid(EchoMonitor& m, int channels, const juce::AudioBuffer<float>& buffer, std::uint32_t n) noexcept;
// Returns the history's valid start.
std::int64_t recordOutputMid(EchoMonitor& m, int channels, const juce::AudioBuffer<float>& buffer, std::int64_t position,
                             std::uint32_t n) noexcept;
void recordLoudnessPairs(EchoMonitor& m, std::int64_t position, std::int32_t n) noexcept;
// Returns the block's verdict (-1 when nothing was compared).
std::int32_t compareInputToOutput(EchoMonitor& m, std::int64_t position, std::uint32_t n) noexcept;

}  // namespace kv6::block
