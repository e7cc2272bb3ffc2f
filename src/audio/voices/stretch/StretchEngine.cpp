/*
 * Renders stretched audio from overlapping spectral frames, for one engine or for a group running
 * in step. Output leaves sample by sample, and whenever a full interval has gone out, runHop
 * stages input up to the matching position, analyses it, passes the group through transformHop and
 * synthesises the next frame. The first engine of a group decides the timing for the others, so
 * their block lengths, intervals and band counts must agree. setUp comes first and
 * prepareVoiceBuffers after it; priming resets the engines, loads input history and folds a
 * rendered pre-roll into the output.
 */
#include "audio/voices/stretch/StretchEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace kv6::dsp {

namespace {

// Compared with a sum of squares, not a mean: one sample of 1e-7 adds 1e-14 and already counts as
// sound.
constexpr float silenceEnergy = 1e-15f;
constexpr float resetSumWeight = 0.1f;

// Each complex value is two floats, hence 2n words; one bad word fails the whole spectrum.
bool finiteSpectrum(const Complex32* v, int n)
{
    // Exponent bits all set means Inf or NaN; OR-ing the tests keeps the loop branch-free.
    const auto* bits = reinterpret_cast<const std::uint32_t*>(v);
    std::uint32_t bad = 0;
    for (int i = 0; i < 2 * n; ++i)
        bad |= static_cast<std::uint32_t>((bits[i] & 0x7f800000u) == 0x7f800000u);
    return bad == 0;
}

}  // namespace

const char* toString(StretchSetUpResult result)
{
    // With no default label, a compiler that checks enum switches can report an enumerator left
    // out; the final return covers values outside the enum.
    switch (result) {
    case StretchSetUpResult::notSetUp: return "not set up";
    case StretchSetUpResult::ok: return "ok";
    case StretchSetUpResult::badChannelCount: return "only two channels are supported";
    case StretchSetUpResult::badSampleRate: return "the sample rate is zero, negative or not a number";
    case StretchSetUpResult::badDuration: return "the frame or hop length is zero, negative or not a number";
    case StretchSetUpResult::blockTooLong: return "the block needs a transform above the largest size";
    case StretchSetUpResult::hopLongerThanBlock: return "the hop is longer than the block";
    case StretchSetUpResult::outOfMemory: return "out of memory";
    }
    return "unknown";
}

StretchSetUpResult StretchEngine::sizesForRate(double rate, double frameS, double hopS, int& blockLength_,
                                               int& interval_)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, is rejected
    // too.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return StretchSetUpResult::badSampleRate;
    if (!(frameS > 0.0) || !(hopS > 0.0) || !std::isfinite(frameS) || !std::isfinite(hopS))
        return StretchSetUpResult::badDuration;
    // Fractions are dropped: 0.125 s at 44100 Hz is 5512.5 samples and becomes 5512.
    const double b = std::trunc(frameS * rate);
    const double i = std::trunc(hopS * rate);
    // The limits are tested while the values are still doubles, since converting one too large for
    // an int is undefined. An overflow to infinity is caught here as well.
    if (!(b <= maxTransformSize))
        return StretchSetUpResult::blockTooLong;
    // The block already fits the limit, so a hop above it must be longer than the block.
    if (!(i <= maxTransformSize))
        return StretchSetUpResult::hopLongerThanBlock;
    // The results are stored before the last two checks, so a caller may use them only when the
    // return value is ok.
    blockLength_ = std::max(minBlockLength, static_cast<int>(b));
    interval_ = std::max(minInterval, static_cast<int>(i));
    if (HalfBinRealFft::sizeForBlock(blockLength_) > maxTransformSize)
        return StretchSetUpResult::blockTooLong;
    if (interval_ > blockLength_)
        return StretchSetUpResult::hopLongerThanBlock;
    return StretchSetUpResult::ok;
}

StretchSetUpResult StretchEngine::setUp(int channels_, int blockLength_, int interval_)
{
    // Cleared up front so that an early return or a failed allocation cannot leave an earlier
    // success standing. Voice buffers must be prepared again after each setUp.
    setUpResult = StretchSetUpResult::notSetUp;
    buffersReady = 0;
    if (channels_ != 2)
        return setUpResult = StretchSetUpResult::badChannelCount;
    const int B = std::max(blockLength_, minBlockLength);
    const int I = std::max(interval_, minInterval);
    if (B > maxTransformSize || HalfBinRealFft::sizeForBlock(B) > maxTransformSize)
        return setUpResult = StretchSetUpResult::blockTooLong;
    if (I > B)
        return setUpResult = StretchSetUpResult::hopLongerThanBlock;
    // Failed allocations become outOfMemory; other exception types pass through to the caller.
    try {
        channels = channels_;
        stft.configure(channels, B, I);
        stft.reset(resetSumWeight);
        bands = static_cast<int>(stft.bins);
        const auto nb = static_cast<std::size_t>(bands);
        binStates.resize(static_cast<std::size_t>(channels));
        for (auto& ch : binStates) {
            ch.input.assign(nb, Complex32{});
            ch.prevBin.assign(nb, Complex32{});
            ch.output.assign(nb, Complex32{});
            ch.binEnergy.assign(nb, 0.0f);
        }
        // Runs of bands are separated by at least one band, so there are at most bands / 2.
        peakList.assign(nb / 2 + 1, SpectralPeak{});
        peakCount = 0;
        bandEnergy.assign(nb, 0.0f);
        smoothedBandEnergy.assign(nb, 0.0f);
        bandMap.assign(nb, BandSource{});
        mappedBins.assign(static_cast<std::size_t>(channels) * nb, MappedBin{});
        predictionTerms.assign(nb, PredictionTerms{});
        // rot_b = e^(i 2 pi (b + 1/2) I / N): the turn at b = 0, then one f32 step per band.
        rotation.assign(nb, Complex32{});
        {
            const double turn = 2.0 * std::numbers::pi * static_cast<double>(I) / static_cast<double>(stft.size);
            Complex32 r{static_cast<float>(std::cos(0.5 * turn)), static_cast<float>(std::sin(0.5 * turn))};
            const Complex32 step{static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn))};
            // With N = 6144 and I = 1536 the step is a quarter turn, so the bands start at 45, 135
            // and 225 degrees. Each value builds on the one before, so rounding error accumulates
            // along the bands.
            for (auto& v : rotation) {
                v = r;
                r = r * step;
            }
        }
        // Holds one channel's largest push, a block plus an interval. writeRing takes its limit
        // from this size, and seekInput fills exactly this much.
        channelScratch.assign(static_cast<std::size_t>(B + I), 0.0f);
        // The channels lie back to back, so the second starts outputDelay() samples in.
        primeBuffer.assign(static_cast<std::size_t>(outputDelay()) * static_cast<std::size_t>(channels), 0.0f);
    } catch (const std::bad_alloc&) {
        return setUpResult = StretchSetUpResult::outOfMemory;
    }
    quietSamples = 0;
    // Stored before the call to reset(), which returns at once when usable() is false.
    setUpResult = StretchSetUpResult::ok;
    reset();
    return setUpResult;
}

StretchSetUpResult StretchEngine::setUpForRate(double rate, double frameS, double hopS)
{
    int B = 0;
    int I = 0;
    const auto sized = sizesForRate(rate, frameS, hopS, B, I);
    if (sized != StretchSetUpResult::ok) {
        // setUp is not reached on this path, so its clearing of buffersReady is done here.
        buffersReady = 0;
        return setUpResult = sized;
    }
    const auto result = setUp(2, B, I);
    if (result == StretchSetUpResult::ok) {
        // Recorded on success alone; after a failure these keep the values of the last setup that
        // worked.
        sampleRate = rate;
        frameSeconds = frameS;
        hopSeconds = hopS;
    }
    return result;
}

void StretchEngine::prepareVoiceBuffers(int maxHostBlockSize)
{
    buffersReady = 0;
    if (!usable())
        return;
    maxHostBlock = std::max(1, maxHostBlockSize);
    // Delays of 3000 samples each way and a host block of 512 give 3000 + 6000 + 1024 + 8 = 10032.
    inputCapacity = inputDelay() + 2 * outputDelay() + 2 * maxHostBlock + 8;
    for (int c = 0; c < 2; ++c) {
        stagedInput[c].assign(static_cast<std::size_t>(inputCapacity) + 8, 0.0f);
        stagedOutput[c].assign(static_cast<std::size_t>(maxHostBlock) + 8, 0.0f);
        plainReads[c].assign(static_cast<std::size_t>(maxHostBlock) + 8, 0.0f);
    }
    // Raised last, so an allocation that throws above leaves the buffers marked as not ready.
    buffersReady = 1;
}

void StretchEngine::clearSchedule()
{
    // The largest possible count makes a hop due at the very next rendered sample, whatever the
    // interval.
    outputSinceHop = ~std::uint64_t{0};
    freshAnalysis = false;
    redoPrevious = false;
    pitchMapped = false;
    hopRatio = 0.0f;
}

void StretchEngine::clearBins()
{
    for (auto& ch : binStates) {
        std::fill(ch.input.begin(), ch.input.end(), Complex32{});
        std::fill(ch.prevBin.begin(), ch.prevBin.end(), Complex32{});
        std::fill(ch.output.begin(), ch.output.end(), Complex32{});
        std::fill(ch.binEnergy.begin(), ch.binEnergy.end(), 0.0f);
    }
}

// Wipes a channel whose spectrum held Inf or NaN, so the bad values cannot carry over into later
// hops. Unlike clearBins it also clears the mapped bins and counts the event.
void StretchEngine::clearChannel(int channel)
{
    auto& ch = binStates[static_cast<std::size_t>(channel)];
    std::fill(ch.input.begin(), ch.input.end(), Complex32{});
    std::fill(ch.prevBin.begin(), ch.prevBin.end(), Complex32{});
    std::fill(ch.output.begin(), ch.output.end(), Complex32{});
    std::fill(ch.binEnergy.begin(), ch.binEnergy.end(), 0.0f);
    MappedBin* m = mappedOf(channel);
    std::fill(m, m + bands, MappedBin{});
    StretchCounters::bump(counters_.spectrumClears);
}

void StretchEngine::reset()
{
    if (!usable())
        return;
    stft.reset(resetSumWeight);
    // With -1, a first hop at input position 0 sees an advance of 1 and therefore analyses its
    // input. The pitch ratio, random state and quiet counters survive a reset.
    lastBlockInputIndex = -1;
    clearBins();
    afterSeek = false;
    clearSchedule();
}

void StretchEngine::setPitchRatio(float multiplier)
{
    // NaN, infinity, zero and negative ratios fall back to 1, which runHop treats as no pitch
    // mapping, rather than keeping the previous ratio.
    if (!(multiplier > 0.0f) || !std::isfinite(multiplier)) {
        StretchCounters::bump(counters_.badPitchRatios);
        multiplier = 1.0f;
    }
    pitchRatio = multiplier;
}

void StretchEngine::setSeed(std::uint32_t seed)
{
    constexpr std::uint32_t modulus = 2147483647u;
    seed &= 0x7fffffffu;
    // Zero is a fixed point of the generator in nextDraw, so the two masked seeds that reduce to
    // it, 0 and 2147483647, are replaced by 1.
    if (seed % modulus == 0)
        seed = 1;
    jitterState = seed;
}

// Draws from the range 4 - W to W, centred on 2. W = 3 spans 1 to 3, and state 1 steps to 48271,
// giving about 1.000045. A W of 2 or less, or NaN, comes back unchanged and uses up no draw.
float StretchEngine::nextDraw(float W)
{
    if (!(W > 2.0f))
        return W;
    // The product needs 64 bits; the remainder stays between 1 and 2147483646, so subtracting 1
    // below cannot wrap.
    jitterState = static_cast<std::uint32_t>((static_cast<std::uint64_t>(jitterState) * 48271u) % 2147483647u);
    const float u = static_cast<float>(jitterState - 1u) * 0x1p-31f;
    return (4.0f - W) + u * (2.0f * W - 4.0f);
}

// Neither index is checked, so both must be in range.
StretchEngine::BinState StretchEngine::binState(int channel, int band) const
{
    const auto& ch = binStates[static_cast<std::size_t>(channel)];
    const auto b = static_cast<std::size_t>(band);
    return {ch.input[b], ch.prevBin[b], ch.output[b], ch.binEnergy[b]};
}

void StretchEngine::writeRing(int channel, const float* source, int n)
{
    const int capacity = static_cast<int>(channelScratch.size());
    if (n > capacity) {
        // Only the newest B + I samples can ever be analysed; a longer write keeps those.
        StretchCounters::bump(counters_.scratchCuts);
        // With a capacity of 7500, a write of 8000 skips its first 500 samples.
        source += n - capacity;
        n = capacity;
    }
    float* scratch = channelScratch.data();
    std::uint32_t bad = 0;
    for (int i = 0; i < n; ++i) {
        const float v = source[i];
        // False for NaN as well as for both infinities; such samples become zero before they reach
        // the ring.
        const bool finite = std::fabs(v) <= FLT_MAX;
        scratch[i] = finite ? v : 0.0f;
        bad += finite ? 0u : 1u;
    }
    if (bad != 0)
        StretchCounters::bump(counters_.nonFiniteInputs, bad);
    stft.pushInput(channel, n, scratch);
}

void StretchEngine::stageInputFrom(const float* const* inputs, int toIndex)
{
    // Indices count from the start of the current call's input. With nothing staged, toIndex 10000
    // and B + I = 7500, samples 2500 to 9999 are written and the older ones skipped.
    const int length = std::min(toIndex - stagedUpTo, blockLength() + interval());
    if (length > 0) {
        for (int c = 0; c < channels; ++c)
            writeRing(c, inputs[c] + (toIndex - length), length);
        // Both channels write at the same ring position, so it moves once, after the loop.
        stft.advanceInput(length);
    }
    // Never moves back, so an earlier toIndex stages nothing and no sample goes in twice.
    stagedUpTo = std::max(stagedUpTo, toIndex);
}

void StretchEngine::analyseInto(int channel, bool previous, int lookBack)
{
    stft.analyseFrame(channel, lookBack);
    auto& ch = binStates[static_cast<std::size_t>(channel)];
    const Complex32* spectrum = stft.spectrumOf(channel);
    if (!finiteSpectrum(spectrum, bands)) {
        clearChannel(channel);
        return;
    }
    // Copied out because synthesiseChannel later overwrites this same spectrum buffer.
    std::memcpy(previous ? ch.prevBin.data() : ch.input.data(), spectrum, static_cast<std::size_t>(bands) * sizeof(Complex32));
}

void StretchEngine::synthesiseChannel(int channel)
{
    Complex32* spectrum = stft.spectrumOf(channel);
    const auto& out = binStates[static_cast<std::size_t>(channel)].output;
    if (finiteSpectrum(out.data(), bands)) {
        std::memcpy(spectrum, out.data(), static_cast<std::size_t>(bands) * sizeof(Complex32));
    } else {
        clearChannel(channel);
        // A silent frame is still synthesised, so the channel goes through the same steps as on a
        // normal hop.
        std::fill(spectrum, spectrum + bands, Complex32{});
    }
    stft.synthesiseFrame(channel);
}

void StretchEngine::runHop(StretchEngine* const* set, int count, const float* const* inputs, int inputOffset)
{
    // The timing values are worked out before the loop below, which overwrites the lead's own
    // lastBlockInputIndex and afterSeek.
    StretchEngine& lead = *set[0];
    const int I = lead.interval();
    const int inputAdvance = inputOffset - lead.lastBlockInputIndex;
    const bool fresh = lead.afterSeek || inputAdvance > 0;
    // If the input moved by about one interval, no second analysis is made; otherwise the frame
    // one interval back is analysed again. With I = 1500, an advance of 750 triggers this and
    // gives a ratio of 2.
    const bool redo = lead.afterSeek || std::abs(inputAdvance - I) > 1;
    const float ratio = lead.afterSeek ? lead.seekHopRatio
                                       : static_cast<float>(I) / static_cast<float>(std::max(1, inputAdvance));
    for (int e = 0; e < count; ++e) {
        StretchEngine& en = *set[e];
        en.outputSinceHop = 0;
        en.lastBlockInputIndex = inputOffset;
        en.stageInputFrom(inputs + e * en.channels, inputOffset);
        en.freshAnalysis = fresh;
        en.pitchMapped = en.pitchRatio != 1.0f;
        en.redoPrevious = redo;
        en.hopRatio = ratio;
        en.afterSeek = false;
    }
    if (fresh) {
        for (int e = 0; e < count; ++e) {
            StretchEngine& en = *set[e];
            // The earlier frame goes first: if it is bad, the whole channel is cleared, and the
            // current spectrum is then written over the cleared bins. The other order would lose
            // it.
            if (redo)
                for (int c = 0; c < en.channels; ++c)
                    en.analyseInto(c, true, I);
            for (int c = 0; c < en.channels; ++c)
                en.analyseInto(c, false, 0);
        }
    }
    transformHop(set, count);
    for (int e = 0; e < count; ++e)
        for (int c = 0; c < set[e]->channels; ++c)
            set[e]->synthesiseChannel(c);
}

void StretchEngine::runHops(StretchEngine* const* set, int count, const float* const* inputs, int inCount,
                            float* const* outputs, int outCount)
{
    inCount = std::max(inCount, 0);
    outCount = std::max(outCount, 0);
    // Members must match in bands, interval and block length because they share one hop schedule.
    // An unsuitable group writes zeros, so no output is left unset.
    bool usableSet = count > 0;
    for (int e = 0; e < count; ++e)
        usableSet = usableSet && set[e]->usable() && set[e]->bands == set[0]->bands
                    && set[e]->interval() == set[0]->interval() && set[e]->blockLength() == set[0]->blockLength();
    if (!usableSet) {
        for (int e = 0; e < count; ++e)
            for (int c = 0; c < 2; ++c)
                std::fill(outputs[e * 2 + c], outputs[e * 2 + c] + outCount, 0.0f);
        return;
    }
    StretchEngine& lead = *set[0];
    const int channelCount = count * lead.channels;
    // Staging positions refer to this call's input arrays, so they start again at zero.
    for (int e = 0; e < count; ++e)
        set[e]->stagedUpTo = 0;

    // Silence: after 2B quiet samples the input passes straight through, and the first such
    // call clears the spectral state.
    float energy = 0.0f;
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < inCount; ++i)
            energy += inputs[c][i] * inputs[c][i];
    // The sum covers the whole group, so one sounding engine keeps the rest rendering. A NaN sum
    // fails this test and counts as sound.
    if (energy < silenceEnergy) {
        // Tested before this call's samples are added: with B = 6000 and blocks of 512, 24 quiet
        // calls reach 12288 and the 25th passes through.
        if (lead.quietSamples >= 2 * static_cast<std::uint64_t>(lead.blockLength())) {
            // Read before the loop, which resets the flag on the lead as well.
            const bool clear = lead.quietPending;
            for (int e = 0; e < count; ++e) {
                StretchEngine& en = *set[e];
                if (clear) {
                    en.quietPending = false;
                    en.clearSchedule();
                    en.clearBins();
                }
                for (int c = 0; c < en.channels; ++c) {
                    const float* in = inputs[e * en.channels + c];
                    float* out = outputs[e * en.channels + c];
                    // Repeats the input when more output than input is wanted, and writes zeros
                    // when there is no input.
                    for (int i = 0; i < outCount; ++i)
                        out[i] = inCount > 0 ? in[i % inCount] : 0.0f;
                }
                // The ring keeps receiving input, so its history is current when sound returns.
                en.stageInputFrom(inputs + e * en.channels, inCount);
            }
            return;
        }
        for (int e = 0; e < count; ++e)
            set[e]->quietSamples += static_cast<std::uint64_t>(inCount);
    } else {
        for (int e = 0; e < count; ++e) {
            set[e]->quietSamples = 0;
            set[e]->quietPending = true;
        }
    }

    const auto I = static_cast<std::uint64_t>(lead.interval());
    const float inF = static_cast<float>(inCount);
    const float outF = static_cast<float>(outCount);
    for (int i = 0; i < outCount; ++i) {
        if (lead.outputSinceHop >= I) {
            // Maps the output index to the matching input position: with 256 in and 512 out,
            // sample 300 hops at input 150. outF cannot be zero inside this loop.
            long offset = std::lround(static_cast<float>(i) * inF / outF);
            offset = std::clamp<long>(offset, 0, inCount);
            runHop(set, count, inputs, static_cast<int>(offset));
        }
        for (int e = 0; e < count; ++e) {
            StretchEngine& en = *set[e];
            en.outputSinceHop += 1;
            for (int c = 0; c < en.channels; ++c)
                outputs[e * en.channels + c][i] = en.stft.takeOutput(c);
            // Advances once both channels have taken their sample from the same position.
            en.stft.advanceOutput(1);
        }
    }
    for (int e = 0; e < count; ++e) {
        // Input after the last hop is staged too, or the next call would find a gap in the
        // history.
        set[e]->stageInputFrom(inputs + e * set[e]->channels, inCount);
        // Rebases the hop position onto the next call's input: a hop at 1200 of 2000 becomes -800,
        // and one at 700 in the next call measures an advance of 1500.
        set[e]->lastBlockInputIndex -= inCount;
    }
}

void StretchEngine::render(const float* const* inputs, int inCount, float* const* outputs, int outCount)
{
    StretchEngine* self = this;
    runHops(&self, 1, inputs, inCount, outputs, outCount);
}

void StretchEngine::renderGroup(StretchEngine* const* engines, int count, const float* const* inputs, int inCount,
                                float* const* outputs, int outCount)
{
    // Inputs and outputs hold two pointers per engine, at 2e and 2e + 1.
    if (count <= 0)
        return;
    runHops(engines, count, inputs, inCount, outputs, outCount);
}

float StretchEngine::seekInput(const float* const* inputs, int inCount, float playbackRate)
{
    inCount = std::max(inCount, 0);
    const int span = blockLength() + interval();
    const int start = std::max(0, inCount - span);
    // Short input is padded with zeros in front so that it ends at the newest position. For a span
    // of 7500, 3000 samples get a pad of 4500, while 9000 samples start at 1500 with no pad.
    const int pad = span + start - inCount;
    float energy = 0.0f;
    for (int c = 0; c < channels; ++c) {
        float* scratch = channelScratch.data();
        std::fill(scratch, scratch + span, 0.0f);
        std::uint32_t bad = 0;
        for (int j = start; j < inCount; ++j) {
            const float v = inputs[c][j];
            const bool finite = std::fabs(v) <= FLT_MAX;
            scratch[pad + (j - start)] = finite ? v : 0.0f;
            bad += finite ? 0u : 1u;
            energy += finite ? v * v : 0.0f;
        }
        if (bad != 0)
            StretchCounters::bump(counters_.nonFiniteInputs, bad);
        stft.pushInput(c, span, scratch);
    }
    stft.advanceInput(span);
    afterSeek = true;
    // Equals the interval divided by the input advance, with the advance held to at least 1 as in
    // runHop. An interval of 1500 at rate 0.5 gives 2; rate 0 gives 1500 instead of a division by
    // zero.
    seekHopRatio = static_cast<float>(interval()) * playbackRate > 1.0f ? 1.0f / playbackRate
                                                                          : static_cast<float>(interval());
    return energy;
}

void StretchEngine::primeInput(const float* const* inputs, int inCount, float playbackRate)
{
    if (!usable())
        return;
    // Audible history ends any quiet count, so the next render cannot take the pass-through path
    // on an old count.
    if (seekInput(inputs, inCount, playbackRate) >= silenceEnergy) {
        quietSamples = 0;
        quietPending = true;
    }
}

// Negates the pre-roll, reverses it in time and adds it at the current output position.
void StretchEngine::foldPreRoll(float* const* preRoll, int length)
{
    for (int c = 0; c < channels; ++c) {
        float* p = preRoll[c];
        // Works in place, turning 1, 2, 3 into -3, -2, -1, so the prime buffer no longer holds the
        // rendered audio.
        std::reverse(p, p + length);
        for (int i = 0; i < length; ++i)
            p[i] = -p[i];
        stft.mixIntoOutput(c, length, p);
    }
}

void StretchEngine::primeOutput(const float* const* inputs, int inputLength)
{
    if (!usable())
        return;
    reset();
    inputLength = std::max(inputLength, 0);
    const int delayIn = inputDelay();
    const int delayOut = outputDelay();
    // Input beyond the input delay is squeezed or stretched into delayOut samples. With both
    // delays at 3000 and 4500 samples given, 3000 are loaded as history and 1500 rendered at rate
    // 0.5.
    const int surplus = std::max(inputLength - delayIn, 0);
    const float playbackRate = static_cast<float>(surplus) / static_cast<float>(delayOut);
    const int seekLength = inputLength - surplus;
    primeInput(inputs, seekLength, playbackRate);

    // Starts exactly where the loaded history ends, so the ring sees one continuous signal.
    const float* rest[2] = {inputs[0] + seekLength, inputs[1] + seekLength};
    float* preRoll[2] = {primeBuffer.data(), primeBuffer.data() + delayOut};
    render(rest, surplus, preRoll, delayOut);
    foldPreRoll(preRoll, delayOut);
}

void StretchEngine::primeGroup(StretchEngine* const* engines, int count, const float* const* inputs, int inputLength)
{
    // The local pointer arrays below hold maxGroup engines; those past the limit are left
    // unprimed.
    count = std::min(count, maxGroup);
    if (count <= 0)
        return;
    // Checked before anything is reset, so a rejected group stays untouched.
    for (int e = 0; e < count; ++e)
        if (engines[e] == nullptr || !engines[e]->usable() || engines[e]->channels != 2)
            return;
    const StretchEngine& lead = *engines[0];
    inputLength = std::max(inputLength, 0);
    const int delayIn = lead.inputDelay();
    const int delayOut = lead.outputDelay();
    for (int e = 0; e < count; ++e)
        if (engines[e]->outputDelay() != delayOut)
            return;  // a pre-roll of another length would not fit its prime buffer
    for (int e = 0; e < count; ++e)
        engines[e]->reset();
    const int surplus = std::max(inputLength - delayIn, 0);
    const float playbackRate = static_cast<float>(surplus) / static_cast<float>(delayOut);
    const int seekLength = inputLength - surplus;
    float energy = 0.0f;
    for (int e = 0; e < count; ++e)
        energy += engines[e]->seekInput(inputs + 2 * e, seekLength, playbackRate);
    // Judged on the summed energy, so the members' quiet counters restart together, as runHops
    // follows the lead's alone.
    if (energy >= silenceEnergy) {
        for (int e = 0; e < count; ++e) {
            engines[e]->quietSamples = 0;
            engines[e]->quietPending = true;
        }
    }

    const float* rest[2 * maxGroup];
    float* preRoll[2 * maxGroup];
    for (int e = 0; e < count; ++e) {
        for (int c = 0; c < 2; ++c) {
            rest[2 * e + c] = inputs[2 * e + c] + seekLength;
            preRoll[2 * e + c] = engines[e]->primeBuffer.data() + static_cast<std::size_t>(c) * delayOut;
        }
    }
    renderGroup(engines, count, rest, surplus, preRoll, delayOut);
    for (int e = 0; e < count; ++e)
        engines[e]->foldPreRoll(preRoll + 2 * e, delayOut);
}

}  // namespace kv6::dsp
