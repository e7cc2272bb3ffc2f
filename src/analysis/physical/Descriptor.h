#pragma once
// The physical descriptor's measurement: 57 values of one drum sample (attack,
// envelope and decay, spectral shape over time, band balance, cepstrum, the
// strongest low partial, body against snap) from a 44.1 kHz analysis window.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/dsp/RealFft.h"
#include "analysis/physical/PhysicalDescriptor.h"

namespace kv6::physical {

// Value positions, in stored order.
enum DescriptorValue : std::size_t {
    kAttackLog = 0,
    kEarlyEnergyShare = 1,
    kEarlyCrest = 2,
    kEnvelopeCentroid = 3,
    kDecayTime = 4,
    kDecaySlope = 5,
    kDecayResidual = 6,
    kHalfEnergyRatio = 7,
    kFrameMean = 8,    // 8 values
    kFrameStd = 16,    // 8 values
    kEarlyCentroid = 24,
    kEarlyFlatness = 25,
    kLateCentroid = 26,
    kLateFlatness = 27,
    kBandShare = 28,   // 9 values
    kMfcc = 37,        // 13 values
    kLowPeakPitch = 50,
    kLowPeakProminence = 51,
    kHarmonicShare = 52,
    kBodyPitch = 53,
    kBodyProminence = 54,
    kBodyDecay = 55,
    kSnapToBody = 56,
};

// The per-class analysis parameters.
struct DescriptorParams {
    int windowMs = 400;
    double bodyLowHz = 100.0;
    double bodyHighHz = 600.0;
};

// By drum type 0 kick, 1 snare, 2 hat, 3 toms, 4 cymbals; row 5 serves every other type.
inline constexpr std::array<DescriptorParams, 6> kDescriptorParams{{
    {600, 40.0, 250.0},
    {400, 100.0, 600.0},
    {1200, 100.0, 600.0},
    {600, 60.0, 400.0},
    {1200, 100.0, 600.0},
    {400, 100.0, 600.0},
}};

// The row of a drum type (a byte); types above 4 take the unknown row. Any thread.
inline const DescriptorParams& descriptorParamsFor(std::uint8_t drumType) noexcept
{
    return kDescriptorParams[drumType < 5 ? drumType : 5];
}

// Fills all 57 values from a 44.1 kHz window and its block-peak envelope (one
// value per 256 samples). An empty window gives zeros; no input makes it fail.
// Any thread (each keeps its own Hann table and FFTs); allocates on a thread's
// first call only, apart from small working vectors.
void computeDescriptor(PhysicalDescriptor& out, const float* window, std::size_t n, const float* envelope,
                       std::size_t envelopeCount, DescriptorParams params);

// The largest |x| of each block of 256 samples, the last block partial. Any thread; allocates.
std::vector<float> blockPeakEnvelope(const float* window, std::size_t n);

// The descriptor of a 44.1 kHz sample: its analysis window (no length cap), block
// peaks and the drum type's parameters. Silence gives zeros. Any thread; allocates.
void describeSample(PhysicalDescriptor& out, const float* samples, std::size_t count, std::uint8_t drumType);

// |X_k|^2 for k = 0..size/2 of window[start..start+size) (zeros past the end) under
// a periodic Hann window, through `fft` (its size must be `size`). Any thread that
// owns `fft`; allocates the result.
std::vector<double> segmentPowerSpectrum(const float* window, std::size_t n, dsp::RealFft& fft, std::size_t start,
                                         std::size_t size);

}  // namespace kv6::physical
