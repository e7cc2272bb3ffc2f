#pragma once
// The stem separator: a stream of interleaved stereo samples at the model's rate becomes
// S sources of C channels each. Windowed frames every `hop` samples go through a real FFT
// and, in batches of up to 32, through the engine's forward pass; the complex deep filters
// it predicts (times an optional per-bin gain) are applied to the mixture's own spectrum,
// and every source is resynthesised by inverse FFT and weighted overlap-add. Each call
// hands out the samples no later frame can still change.
//
// A normWindow equal to window squared, centerOffset = N/2 and transformScale = 1/sqrt(N)
// make the synthesis the inverse of the analysis.
#include "analysis/dsp/RealFft.h"
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/Model.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::nnrt {

// Stem rows the worker writes: a source's entry in StreamSettings::sourceOrder.
inline constexpr std::int32_t kStemRows = 7;  // 0 kick, 1 snare, 2 hat, 3 toms, 4 ride, 5 crash, 6 rest

// How a model frames its stream; these come with the model.
struct StreamSettings {
    std::int32_t frameLength = 0;    // N, a power of two; the description's binCount is N/2 + 1
    std::int32_t hop = 0;            // samples between frames, 1 .. 2 x centerOffset
    std::int32_t centerOffset = 0;   // frame g starts at g x hop - centerOffset
    std::int32_t delayFrames = 0;    // frames between analysis and output
    float transformScale = 1.0f;     // both FFT directions are multiplied by it
    std::vector<float> window;       // N analysis and synthesis window
    std::vector<float> normWindow;   // N overlap-add weights
    std::vector<std::int32_t> sourceOrder;  // per source: its stem row, distinct, 0 .. 6
    std::int32_t maxBatchFrames = 32;  // frames per forward pass (not part of the model file)
};

// Throws E7204 unless the settings fit the description: N a power of two from 2 to 2^20
// with F = N/2 + 1; 1 <= hop <= 2 x centerOffset; delayFrames >= 0; N window and weight
// values, all finite, and a finite scale; one distinct stem row in 0..6 per source; and
// the per-batch buffers within the runtime's size limit. Any thread; allocates only the
// exception.
void validateStreamSettings(const ModelDescription& description, const StreamSettings& settings);

class StemSeparator {
public:
    // Copies the description, validates it and the settings (E7204), builds the engine on
    // the copy (E7106, E7200; repacks the store, which must outlive the separator), plans
    // the FFT and resets the stream. The loading thread; allocates.
    StemSeparator(const ModelDescription& description, TensorStore& store, const StreamSettings& settings,
                  const EngineOptions& options = {});
    StemSeparator(const StemSeparator&) = delete;
    StemSeparator& operator=(const StemSeparator&) = delete;

    // Takes frames new interleaved stereo frames (left, right, ...; 0 is fine) and returns
    // how many new output time samples `output` holds, each S x C floats (source-major,
    // channel fastest). output is cleared at the start of every call. Throws E7203 when a
    // batch would exceed 32 frames (maxBatchFrames above 32); the input is kept. The model
    // worker's thread only; allocates while its buffers grow.
    std::int32_t process(const float* interleaved, std::int32_t frames);
    // Starts a new stream. The model worker's thread; allocates up to the capacity hints.
    void reset();
    // Grows every accumulator and the weight sum to cover absolute sample position - 1.
    void growAccumulators(std::int64_t position);

    ModelDescription description;
    std::unique_ptr<Engine> engine;

    std::int32_t sourceCount = 0;
    std::int32_t channelCount = 0;
    std::int32_t binCount = 0;
    std::int32_t frameLength = 0;
    std::int32_t hop = 0;
    std::int32_t centerOffset = 0;
    std::int32_t delayFrames = 0;
    std::int32_t maxBatchFrames = 32;
    std::vector<float> window;
    std::vector<float> normWindow;
    std::vector<std::int32_t> sourceOrder;

    std::int32_t transformLength = 0;
    std::int32_t spectrumStride = 0;
    float transformScale = 1.0f;
    std::shared_ptr<const dsp::RealFftPlan> plan;
    std::vector<float> frameBuffer;    // N: one time frame in or out of the transform
    std::vector<float> transformWork;  // N + 2: its bins as (re, im) pairs

    std::int64_t fifoStart = 0;
    std::int64_t samplesIn = 0;
    std::int64_t framesDone = 0;
    std::vector<std::vector<float>> inputFifo;     // C channels from fifoStart on
    std::int64_t accStart = 0;
    std::int64_t samplesOut = 0;
    std::vector<std::vector<float>> accumulators;  // S x C, from accStart on
    std::vector<float> weightSum;
    std::vector<float> output;
    std::int32_t outputCount = 0;

    std::vector<float> networkInput;   // 2C planes x F bins x nb frames
    std::vector<float> networkOutput;  // the forward pass's values
    std::vector<float> analysisFrames; // C x nb windowed frames of N
    std::vector<float> synthFrames;    // S x C x nb frames of N
    std::vector<float> leftIn;
    std::vector<float> rightIn;
    std::vector<std::vector<float>> padded;  // per channel, frames reaching outside the FIFO
    std::vector<const float*> channelSources;  // where each channel's batch samples are read
    std::vector<std::complex<float>> analysisSpectra;  // (c nb + k) F + b
    std::vector<std::complex<float>> filteredSpectra;  // ((s C + c) nb + k) F + b

    std::size_t fifoHint = 0;
    std::size_t accumulatorHint = 0;
    std::size_t outputHint = 0;

private:
    void runBatch();
};

}  // namespace kv6::nnrt
