#pragma once
// Where a drum hit starts inside a window of audio, each measure with a
// confidence, and the step that records a kit sample's attack data in the sample
// store. They work only in the buffers of an initialised Al6 and never allocate.
// All positions are in analysis-rate samples.
#include "audio/detect/Al6.h"

#include <cstdint>

namespace kv6::detect {

struct ThreeBandOnset {
    std::uint32_t low = 0, mid = 0, high = 0;
    std::uint32_t combined = 0;
    float confidence = 0.0f;
};

// The onset from the contrast between the level after and before each position,
// over the first min(n, 16384) samples. Silence gives 0 with confidence 1.
// Any thread, wait-free (on the caller's record).
std::uint32_t envelopeOnset(Al6Analysis& a, const float* x, std::uint32_t n, float* confidence = nullptr) noexcept;

// envelopeOnset in a low (below 200 Hz), mid and high (above 2 kHz) band, weighted
// by band energy and confidence.
// Any thread, wait-free (on the caller's record).
void threeBandOnset(ThreeBandOnset& out, Al6Analysis& a, const float* x, std::uint32_t n) noexcept;

// The onset from the spectral flux of Hann-windowed 2048-point frames, one per
// hop, refined by envelopeOnset around the winning frame. Fewer than hop + 2048
// samples give 0 with confidence 0.
// Any thread, wait-free (on the caller's record).
std::uint32_t spectralFluxOnset(Al6Analysis& a, const float* x, std::uint32_t n, float* confidence = nullptr) noexcept;

// The spectral-flux, envelope and three-band onsets averaged by their confidences;
// the envelope onset alone when no measure is confident.
// Any thread, wait-free (on the caller's record).
std::int64_t combinedOnset(Al6Analysis& a, const float* x, std::uint32_t n) noexcept;

// The correlation mode's onset: with what precedes the attack suppressed, over the
// first min(n, 10000) samples; also the peak position and the candidate anchors
// (peaks and rising zero crossings, at most the store's capacity) in the store.
// Any thread, wait-free (on the caller's record).
std::uint32_t attackOnset(Al6SampleStore& s, const float* x, std::uint32_t n, std::uint32_t& peak,
                          std::uint32_t& candidateCount) noexcept;

// Records a kit sample (the analysis buffer: kLeadZeros zeros, then the sample)
// in row `row` of the store: its onset, peak, length and body. Nothing for a row
// past the store.
// Any thread, wait-free (on the caller's record).
void storeSample(Al6SampleStore& s, std::uint32_t row, const float* buffer, std::uint32_t n) noexcept;

// The element at index k of v[0..count) in ascending order; reorders v.
// Any thread, wait-free.
float partialMedian(float* v, std::uint32_t count, std::uint32_t k) noexcept;

}  // namespace kv6::detect
