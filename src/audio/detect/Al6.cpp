/*
 * Prepares the per-lane record that hit analysis works in, and words the reasons for refusing one.
 * init checks the key, compares the predicted size with the budget, sizes the buffers, then
 * derives the decimation, analysis rate, window, hop and band filters from the key. The ready flag
 * drops at the start and rises only at the end, so each early return leaves the record unusable.
 * The size prediction is kept by hand next to the allocations and must change with them.
 */
#include "audio/detect/Al6.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace kv6::detect {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Uses capacity, not size, because the memory stays held after a vector shrinks.
template <typename T>
std::uint64_t bytesOf(const std::vector<T>& v) noexcept
{
    return static_cast<std::uint64_t>(v.capacity()) * sizeof(T);
}

// Rounds up, so a need one byte over 512 MiB reads as 513 and the refusal never says that 512 lies
// above 512.
std::string mib(std::uint64_t bytes)
{
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20);
}

// Everything a record holds whatever its sample count.
constexpr std::uint64_t kFixedFloats =
    std::uint64_t{kScratchCount} * kScratchLength      // scratch
    + 2 * (kLargeFftSize + 1) + 2 * (kSmallFftSize + 1) // FFT work and scratch
    + kSmallFftSize                                     // window
    + 2 * kSmallFftBins                                 // magnitude spectra
    + 9 * std::uint64_t{kStoreCapacity}                 // store float arrays
    + 3 * std::uint64_t{kStoreCapacity}                 // store lists (4-byte entries)
    + kStoreCapacity                                    // mix
    + kHitWindow;                                       // hit window
// One kept head, the three per-sample position and length entries, and the record: 24,000 + 12 +
// 12 = 24,024 bytes with 4-byte floats and a record padded to 12. channelA and channelB are not
// counted, as init does not size them.
constexpr std::uint64_t kPerSampleBytes =
    std::uint64_t{kHeadLength} * sizeof(float) + 3 * sizeof(std::int32_t) + sizeof(Al6SampleRecord);

}  // namespace

// Both rate limits are themselves accepted. The lag ratio may have any finite value, including
// zero or a negative one.
bool usableKey(const Al6Key& k) noexcept
{
    return std::isfinite(k.inputRate) && k.inputRate >= kMinInputRate && k.inputRate <= kMaxInputRate
           && std::isfinite(k.lagRatio);
}

// Call only for a key usableKey rejected: the last sentence takes for granted that the rate is
// finite and out of range. A key with both values bad is reported for its lag ratio alone.
std::string badKeyMessage(const Al6Key& k)
{
    if (!std::isfinite(k.lagRatio))
        return "The kit analysis was refused: its lag ratio is not a finite number. The lane plays without "
               "matching hits to the kit's samples.";
    if (!std::isfinite(k.inputRate))
        return "The kit analysis was refused: its input rate is not a number. The lane plays without matching "
               "hits to the kit's samples.";
    char rate[32];
    // Ten significant digits keep a near miss visible: 7999.5 prints as such and not as 8000.
    std::snprintf(rate, sizeof rate, "%.10g", static_cast<double>(k.inputRate));
    return std::string("The kit analysis was refused: its input rate of ") + rate
           + " Hz lies outside 8,000 to 768,000 Hz. The lane plays without matching hits to the kit's samples.";
}

std::int32_t decimationFor(float inputRate, bool decimateHighRates) noexcept
{
    // Written as a negated comparison so that a NaN rate also yields 1.
    if (!decimateHighRates || !(inputRate > 50000.0f))
        return 1;
    // Exactly 50 kHz after division is accepted, so 100,000 gives 2. 96,000 also gives 2, 192,000
    // gives 4, and 768,000 gives 8, which still leaves 96,000.
    if (inputRate / 2.0f <= 50000.0f)
        return 2;
    if (inputRate / 4.0f <= 50000.0f)
        return 4;
    return 8;
}

BiquadStage designBandStage(bool highPass, double frequency, std::uint32_t rate) noexcept
{
    BiquadStage s;
    // The default stage has b0 = 1 and all else 0, so it passes its input unchanged, and the
    // division by zero is avoided.
    if (rate == 0)
        return s;
    const auto w = static_cast<float>(2.0 * kPi * frequency / static_cast<double>(rate));
    const float c = std::cos(w);
    // The divisor is 2Q for Q = 0.7071.
    const float alpha = std::sin(w) / 1.414214f;
    // Every coefficient is divided by a0, which is why BiquadStage::run needs no a0 of its own.
    const float a0 = 1.0f + alpha;
    // The high-pass b coefficients sum to 0, which blocks a constant input; the low-pass ones give
    // it a gain of 1.
    if (highPass) {
        s.b0 = (1.0f + c) / 2.0f / a0;
        s.b1 = -(1.0f + c) / a0;
    } else {
        s.b0 = (1.0f - c) / 2.0f / a0;
        s.b1 = (1.0f - c) / a0;
    }
    s.b2 = s.b0;
    // run subtracts a1 and a2, so they keep the sign they have in the denominator.
    s.a1 = -2.0f * c / a0;
    s.a2 = (1.0f - alpha) / a0;
    return s;
}

// Widening to 64 bits before multiplying keeps the product exact for the largest count; a negative
// count costs only the fixed part.
std::uint64_t Al6::bytesFor(std::int32_t sampleCount) noexcept
{
    const std::uint64_t n = sampleCount > 0 ? static_cast<std::uint64_t>(sampleCount) : 0;
    return kFixedFloats * sizeof(float) + n * kPerSampleBytes;
}

// Measures what is held now, so it can exceed bytesFor, for example once channelA and channelB are
// filled. A vector added to the record must be added here as well. Of the FFT objects only the
// work and scratch vectors are counted.
std::uint64_t Al6::residentBytes() const noexcept
{
    std::uint64_t b = bytesOf(analysis.window) + bytesOf(analysis.magnitudes) + bytesOf(analysis.previousMagnitudes)
                      + bytesOf(analysis.fftSmall.work) + bytesOf(analysis.fftSmall.scratch)
                      + bytesOf(analysis.fftLarge.work) + bytesOf(analysis.fftLarge.scratch);
    for (const auto& s : analysis.scratch)
        b += bytesOf(s);
    const Al6SampleStore& st = store;
    for (const auto* v : {&st.signal, &st.magnitude, &st.slope, &st.prefixMagnitude, &st.prefixSlope,
                          &st.suffixMagnitude, &st.suffixSlope, &st.contrast, &st.blockPeaks, &st.bodies})
        b += bytesOf(*v);
    b += bytesOf(st.candidates) + bytesOf(st.crossings) + bytesOf(st.selected);
    b += bytesOf(st.peakPositions) + bytesOf(st.onsets) + bytesOf(st.lengths);
    b += bytesOf(records) + bytesOf(mix) + bytesOf(hitWindow) + bytesOf(channelA) + bytesOf(channelB);
    return b;
}

// Leaves the last result, simpleAlign, decimation, fresh and ready alone. The onset time goes to
// kNoOnsetTime because 0 would be an ordinary sample time.
void Al6::clearRunningState() noexcept
{
    locked = 0;
    mismatchRun = 0;
    resetPolarity = 1;
    lastOnsetTime = kNoOnsetTime;
    lastWindowTime = 0;
    lastRefined = 0;
}

Al6Outcome Al6::init(const Al6Key& k, std::int32_t sampleCount) noexcept
{
    // Lowered before anything can fail. The key is stored even when refused, so ready, not key,
    // tells whether the record can be used.
    ready = 0;
    key = k;
    const std::uint32_t n = sampleCount > 0 ? static_cast<std::uint32_t>(sampleCount) : 0;
    auto release = [this] {
        analysis.fftSmall = {};
        analysis.fftLarge = {};
        analysis.window = {};
        analysis.magnitudes = {};
        analysis.previousMagnitudes = {};
        for (auto& s : analysis.scratch)
            s = {};
        store = Al6SampleStore {};
        records = {};
        mix = {};
        hitWindow = {};
        channelA = {};
        channelB = {};
    };
    if (!usableKey(k)) {
        release();
        return {Al6Error::badKey, badKeyMessage(k)};
    }
    const std::uint64_t need = bytesFor(sampleCount);
    // Checked before any buffer is sized. At 24,024 bytes per sample on top of 1,348,440 fixed
    // bytes, 22,291 samples fit and 22,292 are refused.
    if (need > kAl6MemoryBudget) {
        release();
        return {Al6Error::overBudget,
                "The kit analysis was refused: its " + std::to_string(n) + " samples need " + mib(need)
                    + " MiB, above the limit of " + mib(kAl6MemoryBudget)
                    + " MiB per lane. The lane plays without matching hits to the kit's samples."};
    }

    // Only the value 1 turns decimation on. It has to be set before the analysis rate is derived
    // from it below.
    decimation = decimationFor(key.inputRate, key.decimateHighRates == 1);
    try {
        analysis.fftSmall.init(kSmallFftOrder);
        analysis.fftLarge.init(kLargeFftOrder);
        analysis.window.assign(kSmallFftSize, 0.0f);
        analysis.magnitudes.assign(kSmallFftBins, 0.0f);
        analysis.previousMagnitudes.assign(kSmallFftBins, 0.0f);
        for (auto& s : analysis.scratch)
            s.assign(kScratchLength, 0.0f);

        // The store is refilled in place, not replaced, so rateClass survives from an earlier
        // successful init. After a refused one it is back at its default of 1.
        Al6SampleStore& st = store;
        st.sampleCount = n;
        st.capacity = kStoreCapacity;
        for (auto* v : {&st.signal, &st.magnitude, &st.slope, &st.prefixMagnitude, &st.prefixSlope,
                        &st.suffixMagnitude, &st.suffixSlope, &st.contrast, &st.blockPeaks})
            v->assign(kStoreCapacity, 0.0f);
        for (auto* v : {&st.candidates, &st.crossings, &st.selected})
            v->assign(kStoreCapacity, 0u);
        // One contiguous block in which row k starts at k * kHeadLength, the layout body and head
        // rely on.
        st.bodies.assign(std::size_t{n} * kHeadLength, 0.0f);
        st.peakPositions.assign(n, 0);
        st.onsets.assign(n, 0);
        st.lengths.assign(n, 0);
        st.normalCount = 0.0f;
        st.invertedCount = 0.0f;

        records.assign(n, Al6SampleRecord {});
        mix.assign(kStoreCapacity, 0.0f);
        hitWindow.assign(static_cast<std::size_t>(kHitWindow), 0.0f);
    } catch (const std::bad_alloc&) {
        // This handler must precede the general one, which would also match bad_alloc. A size
        // beyond what a vector can hold throws length_error and ends up in the second, under the
        // same error code.
        release();
        return {Al6Error::outOfMemory, "The kit analysis ran out of memory while preparing its buffers. The lane "
                                       "plays without matching hits to the kit's samples."};
    } catch (const std::exception& e) {
        release();
        return {Al6Error::outOfMemory, std::string("The kit analysis could not prepare its buffers (") + e.what()
                                           + "). The lane plays without matching hits to the kit's samples."};
    }

    for (std::uint32_t i = 0; i < kSmallFftSize; ++i) {
        // Dividing by 2047, one less than the size, makes the window symmetric with both ends at
        // 0.
        const auto angle = static_cast<float>(2.0 * kPi * static_cast<double>(i) / 2047.0);
        analysis.window[i] = 0.5f * (1.0f - std::cos(angle));
    }

    // The fraction is cut off: 11,025.5 becomes 11,025. The filters, hop and stride class below
    // all depend on this rate, not on the input rate.
    analysis.analysisRate = static_cast<std::uint32_t>(key.inputRate / static_cast<float>(decimation));
    const std::uint32_t rate = analysis.analysisRate;
    // Doubling the hop with the rate keeps its duration: 512 at 48,000 and 1024 at 96,000 both
    // last about 10.7 ms.
    analysis.hopSize = rate <= 48000 ? 512 : rate <= 96000 ? 1024 : 2048;

    const BiquadStage low200 = designBandStage(false, 200.0, rate);
    const BiquadStage high2k = designBandStage(true, 2000.0, rate);
    const BiquadStage high200 = designBandStage(true, 200.0, rate);
    const BiquadStage low2k = designBandStage(false, 2000.0, rate);
    // The order must match BandStage, which indexes this array. Each entry is a copy with its own
    // z1 and z2, so the two stages of a pair do not share filter state.
    analysis.bands = {low200, low200, high2k, high2k, high200, high200, low2k, low2k};

    analysis.wideSearch = key.wideSearch;
    // init does not reset simpleAlign, so an option set earlier survives; copying it here keeps
    // the mirror equal.
    analysis.simpleAlign = simpleAlign;

    // Correlation stride by analysis rate; other rates above 44.1 kHz keep the previous one.
    if (rate <= 44100)
        store.rateClass = 1;
    else if (rate == 48000)
        store.rateClass = 2;
    else if (rate == 88200)
        store.rateClass = 3;
    else if (rate == 96000)
        store.rateClass = 4;

    // Clears the last result so that a record prepared again does not show a hit measured under
    // its former key.
    similarity = {};
    lagOffset = inverseLagOffset = 0;
    fraction = 0.0f;
    mismatch = lockedNow = 0;
    mismatchCount = 0;
    windowOnset = sampleOnset = negSampleOnset = envelopeOnset = refinedOnset = nominalOnset = 0;
    strideClass = 1;
    inverted = 0;
    alignCode = 0;
    clearRunningState();
    fresh = 1;
    // Raised last, when buffers, filters and state all belong to the new key.
    ready = 1;
    return {};
}

}  // namespace kv6::detect
