#pragma once
// One lane's detector configuration for one kit instrument: the key it was built
// for, the analysis of the kit's samples (onset, length, first 6000 analysis-rate
// samples and attack data of each) and every buffer, filter and FFT plan the onset
// estimators and the hit matching use, with the result and running state of the
// last hit analysis.
//
// Everything the per-hit functions touch is allocated by `init`, so hit analysis
// on the audio thread never allocates. Copies share the FFT plans and own their
// buffers. A record whose `init` failed (or whose build failed) is not `ready`:
// the hit functions then answer "no match" without touching a buffer.
#include "analysis/dsp/RealFft.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::detect {

using Al6Key = kv6::Al6Key;

inline constexpr std::uint32_t kStoreCapacity = 10000;  // samples of the analysis buffer
inline constexpr std::uint32_t kHeadLength = 6000;      // analysis-rate samples kept per kit sample
inline constexpr std::uint32_t kLeadZeros = 4000;       // zeros before a kit sample in the analysis buffer
inline constexpr std::uint32_t kScratchLength = 16384;
inline constexpr std::uint32_t kScratchCount = 10;
inline constexpr std::uint32_t kSmallFftOrder = 11;  // 2048 points
inline constexpr std::uint32_t kLargeFftOrder = 14;  // 16384 points
inline constexpr std::uint32_t kSmallFftSize = 2048;
inline constexpr std::uint32_t kSmallFftBins = 1025;
inline constexpr std::uint32_t kLargeFftSize = 16384;
inline constexpr std::int64_t kHitWindow = 2304;  // analysis-rate samples of a hit window

// Before any confirmed hit: a time so early that "20 ms after it" lies before every window.
inline constexpr std::int64_t kNoOnsetTime = static_cast<std::int64_t>(0xF000000000000000ull);

// Input rates a key may carry. Below 8 kHz the band filters stop being stable
// designs; above 768 kHz even the largest decimation leaves no sensible analysis rate.
inline constexpr float kMinInputRate = 8000.0f;
inline constexpr float kMaxInputRate = 768000.0f;

// What one record may hold in memory; a kit that needs more is refused so that a
// kit of very many samples cannot turn into a multi-gigabyte allocation per lane.
inline constexpr std::uint64_t kAl6MemoryBudget = std::uint64_t{512} << 20;

// A second-order section in transposed direct form II. Its functions: any thread,
// wait-free (on a stage the caller owns).
struct BiquadStage {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    float run(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void clear() noexcept { z1 = z2 = 0.0f; }
};

// Band-split stages, in this order: low-pass 200 Hz twice, high-pass 2 kHz twice,
// high-pass 200 Hz twice, low-pass 2 kHz twice.
enum BandStage : int { kLow200A, kLow200B, kHigh2kA, kHigh2kB, kHigh200A, kHigh200B, kLow2kA, kLow2kB };

// Buffers and filters of the measures.
struct Al6Analysis {
    std::uint32_t analysisRate = 44100;
    std::uint32_t hopSize = 512;  // spectral-flux hop
    std::uint8_t wideSearch = 0;
    std::uint8_t simpleAlign = 0;  // mirror of Al6::simpleAlign
    std::array<BiquadStage, 8> bands {};
    dsp::RealFft fftSmall;  // 2048 points; its work buffer holds the windowed frame
    dsp::RealFft fftLarge;  // 16384 points; its scratch serves the hit's transform, then holds the sample's bins and their cross spectrum
    std::vector<float> window;  // 2048-point Hann, w[i] = 0.5 (1 - cos(2 pi i / 2047))
    std::vector<float> magnitudes, previousMagnitudes;  // 1025 each
    // Work arrays, 16384 each: 0 magnitude, 1 slope, 2 suffix means and median work,
    // 3 contrast and spectral flux, 4-6 the low, mid and high band signals, 7 and 8
    // the mean-removed hit (then its spectrum) and sample, 9 the cross-correlation;
    // 0 and 1 also hold the diagonals and the reversed sample of the warping check.
    std::array<std::vector<float>, kScratchCount> scratch;

    float* work(int i) noexcept { return scratch[static_cast<std::size_t>(i)].data(); }
};

// The kit's samples as the correlation mode and the stored-onset option need them.
struct Al6SampleStore {
    std::vector<float> signal;  // copy of the analysed buffer
    std::vector<float> magnitude, slope;
    std::vector<float> prefixMagnitude, prefixSlope, suffixMagnitude, suffixSlope;
    std::vector<float> contrast;
    std::vector<float> blockPeaks;
    std::vector<std::uint32_t> candidates, crossings, selected;
    // Per sample kHeadLength floats: its audio from the analysis buffer's sample
    // start on. The same rows are the kit samples' heads (see Al6::head).
    std::vector<float> bodies;
    std::vector<std::int32_t> peakPositions, onsets, lengths;  // per sample
    float normalCount = 0.0f, invertedCount = 0.0f;  // polarity wins
    std::uint32_t sampleCount = 0;
    std::uint32_t capacity = 0;
    std::uint32_t rateClass = 1;  // correlation stride

    float* body(std::uint32_t row) noexcept { return bodies.data() + std::size_t{row} * kHeadLength; }
    const float* body(std::uint32_t row) const noexcept { return bodies.data() + std::size_t{row} * kHeadLength; }
};

struct Al6SampleRecord {
    std::uint32_t onset = 0;
    std::uint32_t length = 0;  // at most kHeadLength
    std::uint8_t fallback = 0;  // 1: no attack found, the onset is the first estimate
};

enum class Al6Error : std::uint8_t {
    none = 0,
    badKey,       // the key's rate or lag ratio is unusable
    overBudget,   // the kit needs more memory than kAl6MemoryBudget
    outOfMemory,  // an allocation failed, or a size exceeded what a vector can hold
    notPrepared,  // the record was never initialised (or its last init or build failed)
    failed,       // anything else that went wrong while reading the kit
};

struct Al6Outcome {
    Al6Error error = Al6Error::none;
    std::string message;  // a whole sentence for the user; empty when ok

    bool ok() const noexcept { return error == Al6Error::none; }
};

struct Al6 {
    Al6Key key;
    Al6Analysis analysis;
    Al6SampleStore store;
    std::vector<Al6SampleRecord> records;  // per sample
    std::vector<float> mix;                // the analysis buffer: kLeadZeros zeros, then the sample
    std::vector<float> hitWindow;          // the hit window as analysed: kHitWindow samples, non-finite values as 0

    // The last result, written by each hit analysis; offsets and onsets in input-rate samples.
    std::array<float, 2> similarity {};  // percent: direct and inverted polarity
    std::int32_t lagOffset = 0;
    std::int32_t inverseLagOffset = 0;
    float fraction = 0.0f;
    std::uint8_t mismatch = 0;
    std::uint8_t lockedNow = 0;
    std::int32_t mismatchCount = 0;
    std::int32_t windowOnset = 0;
    std::int32_t sampleOnset = 0;
    std::int32_t negSampleOnset = 0;
    std::int32_t envelopeOnset = 0;
    std::int32_t refinedOnset = 0;
    std::int32_t nominalOnset = 0;
    std::int32_t strideClass = 1;
    std::uint8_t inverted = 0;
    std::uint32_t alignCode = 0;

    // Running state.
    std::uint8_t locked = 0;
    std::int32_t mismatchRun = 0;
    std::uint8_t resetPolarity = 1;
    std::int64_t lastOnsetTime = kNoOnsetTime;  // input samples; written by the render engine
    std::int64_t lastWindowTime = 0;
    std::int32_t lastRefined = 0;
    std::uint8_t simpleAlign = 0;
    std::int32_t decimation = 1;  // 1, 2, 4 or 8
    std::uint8_t fresh = 0;       // 1 after init, 0 once anything was analysed
    std::uint8_t ready = 0;       // 1 when init allocated every buffer

    std::vector<float> channelA, channelB;  // the kit analysis' decimation of a sample's two channels

    // Prepares the record for a key and an instrument of that many samples
    // (negative counts as 0): allocates every buffer and sets `fresh`. Refuses a
    // key whose input rate is not a finite number in 8,000..768,000 Hz or whose
    // lag ratio is not finite, and a sample count whose buffers would pass
    // kAl6MemoryBudget; a refused or failed init leaves the record not ready and
    // its buffers released. Never throws.
    // Any thread, allocates.
    Al6Outcome init(const Al6Key& k, std::int32_t sampleCount) noexcept;

    // Sets the simple-alignment option and its mirror in the analysis part.
    // Any thread, wait-free (on a record the caller owns).
    void setSimpleAlign(std::uint8_t on) noexcept
    {
        simpleAlign = on;
        analysis.simpleAlign = on;
    }

    // Clears what callers clear after a build: lock, mismatch run, polarity reset, onset times.
    // Any thread, wait-free (on a record the caller owns).
    void clearRunningState() noexcept;

    // Kit sample k's first kHeadLength analysis-rate samples (its stored body).
    // Any thread, wait-free.
    const float* head(std::uint32_t k) const noexcept { return store.body(k); }

    // Bytes the buffers of a record for that many samples take.
    // Any thread, wait-free.
    static std::uint64_t bytesFor(std::int32_t sampleCount) noexcept;
    // Bytes this record's buffers take (capacities of its vectors).
    // Any thread, wait-free.
    std::uint64_t residentBytes() const noexcept;
};

// Whether a key may be analysed: finite input rate within the limits, finite lag ratio.
// Any thread, wait-free.
bool usableKey(const Al6Key& k) noexcept;
// The refusal sentence for an unusable key.
// Any thread, allocates.
std::string badKeyMessage(const Al6Key& k);

// Decimation for an input rate: 1 unless decimating and above 50 kHz, then the
// smallest of 2, 4, 8 that brings the rate to at most 50 kHz (8 at most).
// Any thread, wait-free.
std::int32_t decimationFor(float inputRate, bool decimateHighRates) noexcept;

// Cookbook second-order low-pass or high-pass (Q 0.7071) at a rate.
// Any thread, wait-free.
BiquadStage designBandStage(bool highPass, double frequency, std::uint32_t rate) noexcept;

}  // namespace kv6::detect
