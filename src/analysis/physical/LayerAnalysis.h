#pragma once
// One fingerprint layer from one analysis window: the onset spectra over the
// first 6 to 1200 ms, and for three spans of the window the band energies and
// their spread, a normalised autocorrelation at 16 kHz under three filters, and
// spectra with linear-prediction envelopes at 8 kHz. Every value is placed on
// its record grid. Also the fingerprint stages' FFT plans and summation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/Cd6.h"

namespace kv6::physical {

// The calling thread's plan of length n, made on first use and kept until the
// thread ends. Any thread; allocates (and takes FFTW's planner lock) on first use only.
AnalysisFftPlan& analysisPlan(std::size_t n);

// |X[k]|^2, k = 0..fftLength/2, of signal[0..length) zero-padded to fftLength.
// Any thread; allocates the result.
std::vector<double> powerSpectrum(const double* signal, std::size_t length, std::size_t fftLength);
// The same into power[0..fftLength/2]. Any thread; no allocation once the
// thread's plan of fftLength exists.
void powerSpectrum(const double* signal, std::size_t length, std::size_t fftLength, double* power);

// out[i] = in[i] * window[i] for i < count, each product as the plain loop gives
// it. Any thread; no allocation.
void windowInto(double* out, const double* in, const double* window, std::size_t count) noexcept;

// The blocked pairwise sum: -0.0 for nothing; left to right below 8 values; up to
// 128 values eight interleaved lanes combined ((0+4) + (1+5)) + ((2+6) + (3+7)),
// then the rest left to right; above 128 the two halves (split at half the length
// rounded down to a multiple of 8), right half plus left half. Any thread.
double pairwiseSum(const double* values, std::size_t count) noexcept;

// The fixed data, built once per process on first use. Any thread; thread-safe.
struct LayerTables {
    std::array<double, 97> erbEdges{};                       // 30 Hz .. 16 kHz
    std::array<std::size_t, 9> onsetLengths{};               // 265 .. 52920 samples
    std::array<std::size_t, 83> lags{};                      // 1 .. 400
    std::array<double, 128> envelopeFrequencies{};           // 35 .. 3500 Hz
    // (bin, weight) lists of the 96 bands for FFT sizes 512, 2048, 8192.
    std::array<std::array<std::vector<std::pair<std::uint32_t, double>>, 96>, 3> filterbanks;
    std::vector<double> kernel;                              // 8821 taps, h[m] at kernel[m + 4410]
    // The kernel split by phase for the two down-samplers (up 160 and 80):
    // kernel[r + up * q] at phases[r * phaseStride + q], so that one output's taps,
    // every up-th one, lie side by side.
    struct KernelPhases {
        std::size_t phaseStride = 0;
        std::vector<double> phases;
    };
    std::array<KernelPhases, 2> kernelPhases;               // up 160, up 80
    // Hann windows of the band analysis, one per FFT size, as the frames use them.
    std::array<std::vector<double>, 3> bandWindows;
    // exp(-i w_j p) for the 128 envelope frequencies w_j (at 8 kHz) and p = 1..48,
    // as cos and sin of the same angle the LPC envelope evaluates.
    std::vector<std::array<double, 2>> envelopeTerms;        // [48 * j + p - 1]
    // The onset spectra's sine windows, one per onset length, and their norms.
    std::array<std::vector<double>, 9> onsetSines;
    std::array<double, 9> onsetSineNorms{};
    // The envelope spectra's sine windows, one per length at 8 kHz (96 .. 6144).
    std::array<std::vector<double>, 7> envelopeSines;
};
const LayerTables& layerTables();

// One layer of window x (n finite doubles, 44.1 kHz, peak-normalised, at most
// 88200, as toNormalisedDoubles gives them).
// singleBlock: block 0 from the whole window, copied to blocks 1 and 2; otherwise
// the three blocks take the first min(n, 88200), 2304 and 1058 samples. Any thread
// (plans and working buffers are per thread, kept until it ends); allocates.
void computeLayer(Cd6::Layer& layer, const double* x, std::size_t n, bool singleBlock);

// One block of x (n finite doubles). Any thread; allocates.
void computeLayerBlock(Cd6::LayerBlock& block, const double* x, std::size_t n);

}  // namespace kv6::physical
