#pragma once
// A lane's streaming onset network: log band energies of short frames of the
// lane's mono mix (at 44.1 kHz) through causal three-frame convolutions, a
// dense layer, a GRU and sigmoid outputs; the probability of the lane's class
// is peak-picked against the lane's threshold into detections.
#include "analysis/kitsense/StreamResampler.h"
#include "analysis/onset/StreamModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::kitsense {

inline constexpr std::int32_t kOnsetDetections = 16;

struct OnsetDetection {
    std::int64_t position = 0;  // in input samples
    float probability = 0.0f;
    float threshold = 0.0f;
};

// The probability a lane's class must reach: kick 0.90, snare 0.90, hi-hat
// 0.78, toms 0.92, ride 0.96; the crash takes the ride's 0.96 (it is the
// nearest cymbal lane). 0 outside lanes 0-5. Any thread.
float onsetThreshold(std::int32_t lane) noexcept;

struct OnsetStream {
    const StreamModel* model = nullptr;
    const StreamOps* ops = nullptr;
    std::shared_ptr<const dsp::RealFftPlan> spectrumPlan;
    ModelTensors tensors;
    ModelTensors pristine;  // right after the warm-up: what a restart returns to
    StreamResampler resampler;
    std::vector<float> mono;  // the largest block

    std::array<OnsetDetection, kOnsetDetections> detections{};
    std::int32_t detectionCount = 0;  // the owner empties the list after reading it
    std::uint64_t detectionsLost = 0;

    std::int32_t laneSlot = -1;  // the lane whose class is watched; negative: off
    std::uint8_t ready = 0;      // a model is installed and warmed
    std::uint8_t started = 0;
    std::int64_t startPosition = 0;  // of the first block after a restart
    std::int64_t lastPosition = -1;
    std::int64_t skipFrames = 0;  // the warm-up's frames
    std::int64_t previousFrame = 0;
    float p1 = 0.0f;  // the peak picker: the previous value
    float p2 = 0.0f;  // the one before
    float pm = 0.0f;  // the previous frame's probability
    std::uint8_t wasPeak = 0;
    std::uint8_t primed = 0;

    // Sizes the mono buffer and the resampler (with its kernel) for blocks of
    // up to maxBlock samples at rate, and restarts them. The preparing thread,
    // before the audio thread runs the stream; allocates.
    void prepare(double rate, std::int32_t maxBlock);

    // Feeds one block whose first sample has the given stream position and
    // appends the detections it finds. Returns at once (false) unless ready,
    // count >= 1, the lane slot is 0-5 and the block fits the mono buffer; a
    // null right channel takes left alone, non-finite samples count as 0.
    // Audio thread; no allocation, no lock.
    bool process(const float* left, const float* right, std::uint32_t count, std::int64_t position) noexcept;

    // Copies the live state (window and fill, layer rings, hidden state, frame
    // counter) of another stream of the same model and layer count; otherwise
    // nothing. Audio thread; no allocation, no lock.
    void restoreState(const OnsetStream& other) noexcept;

    // The lane's restart (transport or lane reset): the pristine state, the
    // resampler cleared, the peak picker and the detections emptied, the next
    // block starts the positions. Audio thread; no allocation, no lock.
    void restart() noexcept;

private:
    friend bool installOnsetModel(OnsetStream& stream, const StreamModel& model, const StreamOps& ops);
    void copyState(const ModelTensors& from) noexcept;
    void feedWindow(const float* samples, std::int64_t count) noexcept;
    void frameStep() noexcept;
};

// Installs model and ops into the stream: checks every size of the model (a
// refused model leaves the stream as it was and returns false), sizes the
// tensors, warms the network on 0.2 s of silence, keeps the warmed state as
// the pristine copy, skips the warm-up's frames and sets ready. The model and
// ops must outlive the stream. The installing thread, before the audio thread
// runs the stream; allocates.
bool installOnsetModel(OnsetStream& stream, const StreamModel& model, const StreamOps& ops);

}  // namespace kv6::kitsense
