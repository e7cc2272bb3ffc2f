/*
 * Mixes a convolved, pre-delayed copy of a stereo signal with its dry signal. The setters store
 * targets, and convolutionReverb moves towards them sample by sample while it runs the wet input
 * through preDelay and the convolver in chunks. Gains ramp and delay changes crossfade, so
 * settings can change during playback without a jump. prepareLaneConvolver must come first,
 * because it sizes the buffers and sets the ramp lengths that the other calls divide by.
 */
#include "audio/chain/ConvolutionReverb.h"

#include "audio/synth/SvfSection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kv6::render {

namespace {

// Ramp and fade lengths are divisors, so a very low sample rate must not round them to 0.
std::int32_t atLeastOne(long samples) noexcept
{
    return static_cast<std::int32_t>(std::max(1L, samples));
}

// NaN is caught first because std::clamp would pass it through.
float clamp01(float x) noexcept
{
    return std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, 1.0f);
}

}  // namespace

// Wet rises to 0.6 at the middle and stays there, while dry holds 1 up to the middle and then
// falls to 0. A mix of 0.25 gives wet 0.3 and dry 1; 0.75 gives wet 0.6 and dry 0.5.
WetDry mixLaw(float mix) noexcept
{
    WetDry w;
    w.wet = mix < 0.5f ? 1.2f * mix : 0.6f;
    w.dry = mix <= 0.5f ? 1.0f : 1.0f - 2.0f * (mix - 0.5f);
    return w;
}

// Wet is the amount times the dry gain: 0.5 gives wet 0.4 and dry 0.8, and 1 gives 0.6 for both.
// Unlike mixLaw, the dry signal does not vanish at the top.
WetDry morphPair(float amount) noexcept
{
    const float d = clamp01(amount);
    return {d * (1.0f - 0.4f * d), 1.0f - 0.4f * d};
}

// Takes a blocking lock and resizes buffers, so it does not belong on the audio thread. An
// unusable rate falls back to 44100 and an unusable length to 0.
void ConvolutionReverb::prepareLaneConvolver(double sampleRate, double longestIrSeconds, std::int32_t startPhase)
{
    const std::lock_guard<std::mutex> lock(irMutex);
    rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    const double seconds = std::isfinite(longestIrSeconds) ? std::max(0.0, longestIrSeconds) : 0.0;
    maxIrLength = static_cast<std::int32_t>(std::min(std::lround(rate * seconds), 0x7fffffffL));
    convolver.prepare(maxIrLength, startPhase);
    irInputs.reserve(maxIrLength, rate);
    requested = 1;

    maxDelay = std::lround(120.0 * rate / 1000.0);
    // Reading maxDelay samples back needs one slot more than that, for the current sample. The
    // power of two lets indices wrap with a mask: 48000 Hz gives 5760 samples of delay and a ring
    // of 8192.
    const std::uint64_t size = std::bit_ceil(std::max<std::uint64_t>(2, static_cast<std::uint64_t>(maxDelay) + 1));
    for (auto& line : delayLines) {
        line.buffer.assign(static_cast<std::size_t>(size));
        line.mask = size - 1;
        line.writeIndex = 0;
    }
    // A lower rate shrinks the ring, so delays set earlier must be brought within it.
    delay = std::min(delay, maxDelay);
    targetDelay = std::min(targetDelay, maxDelay);
    fadeTapCount = 0;
    fadeLeft = 0;
    retarget = 0;
    fadeLength = atLeastOne(std::lround(0.01 * rate));
    wetRampLength = dryRampLength = atLeastOne(std::lround(0.015 * rate));
    wetRampLeft = dryRampLeft = 0;
    for (rt::AlignedFloats* b : {&wetL, &wetR, &delayedL, &delayedR, &dryL, &dryR})
        b->assign(kReverbWorkFloats);
    applyGainTargets();
}

void ConvolutionReverb::updateActivation() noexcept
{
    if (available != 0) {
        if (requested != active) {
            active = requested;
            if (active != 0) {
                // Coming back on starts from silence, so no tail from before the pause is heard.
                // With the line empty, the delay can take its target at once instead of fading.
                convolver.clear();
                for (auto& line : delayLines) {
                    line.buffer.clear();
                    line.writeIndex = 0;
                }
                delay = targetDelay;
                fadeLeft = 0;
                fadeTapCount = 0;
                retarget = 0;
            }
        }
    } else if (active != 0) {
        // Switching off clears nothing; the gains below ramp to wet 0 and dry 1, and the engine
        // keeps running until they arrive.
        active = 0;
    }
    applyGainTargets();
}

// Picks the gain pair and starts ramps towards it. Being inactive overrides both the mix and the
// explicit pair.
void ConvolutionReverb::applyGainTargets() noexcept
{
    WetDry pair = explicitGains != 0 ? WetDry{explicitWet, explicitDry} : mixLaw(mix);
    if (active == 0)
        pair = {0.0f, 1.0f};
    if (rampReady != 0 && pair.wet == targetPair.wet && pair.dry == targetPair.dry)
        return;
    targetPair = pair;
    rampReady = 1;
    // The gains ramp separately, so a change of one does not restart the other. The step starts
    // from the gain reached so far, which keeps a change in mid-ramp free of jumps.
    if (wetTarget != pair.wet) {
        wetTarget = pair.wet;
        wetRampLeft = wetRampLength;
        wetStep = (wetTarget - wetGain) / static_cast<float>(wetRampLength);
    }
    if (dryTarget != pair.dry) {
        dryTarget = pair.dry;
        dryRampLeft = dryRampLength;
        dryStep = (dryTarget - dryGain) / static_cast<float>(dryRampLength);
    }
}

void ConvolutionReverb::setAvailable(std::uint8_t allowed) noexcept
{
    const std::uint8_t value = allowed != 0 ? 1 : 0;
    if (value == available)
        return;
    available = value;
    updateActivation();
}

void ConvolutionReverb::setMix(float value) noexcept
{
    mix = clamp01(value);
    applyGainTargets();
}

void ConvolutionReverb::setExplicitAmount(float amount) noexcept
{
    const WetDry pair = morphPair(amount);
    // While this flag is set, setMix still stores its value but the explicit pair is what sounds.
    explicitGains = 1;
    explicitWet = pair.wet;
    explicitDry = pair.dry;
    applyGainTargets();
}

void ConvolutionReverb::setPreDelayMs(float ms) noexcept
{
    const float clamped = std::clamp(std::isnan(ms) ? 0.0f : ms, 0.0f, 120.0f);
    const std::int64_t D = std::min<std::int64_t>(std::lround(static_cast<double>(clamped) * rate / 1000.0), maxDelay);
    targetDelay = D;
    // Returning to the delay already in use, or already fading in, also cancels a change that was
    // waiting.
    if (D == delay) {
        retarget = 0;
        return;
    }
    if (fadeLeft == 0) {
        fadeTaps[0] = {delay, 1.0f};
        fadeTapCount = 1;
    } else if (fadeTapCount < kPreDelayTaps) {
        // Continue from exactly what is audible: the fading taps keep their
        // share, the delay that was fading in becomes a tap with its own.
        const float h = static_cast<float>(fadeLength - fadeLeft) / static_cast<float>(fadeLength);
        // h is the fade gain of the last sample played. A quarter of the way in, a single tap of
        // weight 1 drops to 0.75 and the new tap gets 0.25, so the weights still sum to 1.
        for (std::int32_t t = 0; t < fadeTapCount; ++t)
            fadeTaps[static_cast<std::size_t>(t)].tapWeight *= 1.0f - h;
        fadeTaps[static_cast<std::size_t>(fadeTapCount)] = {delay, h};
        ++fadeTapCount;
    } else {
        // With the taps used up, just targetDelay is remembered; preDelay starts that fade when
        // the running one ends. A later call replaces the waiting target.
        retarget = 1;
        return;
    }
    delay = D;
    fadeLeft = fadeLength;
    retarget = 0;
}

// Delays one channel through its ring and replaces non-finite input with 0. The channel that runs
// first must pass commit as false, or the second would start from a fade already moved on. The
// write index belongs to the channel and is stored either way.
void ConvolutionReverb::preDelay(int channel, const float* in, std::int32_t count, float* out, bool commit) noexcept
{
    DelayLine& line = delayLines[static_cast<std::size_t>(channel)];
    float* buffer = line.buffer.data();
    const std::uint64_t mask = line.mask;
    std::uint64_t w = line.writeIndex;

    // Both channels run from the same fade state; the committing call stores it.
    std::int64_t d = delay;
    std::array<FadeTap, kPreDelayTaps> taps = fadeTaps;
    std::int32_t tapCount = fadeTapCount;
    std::int32_t left = fadeLeft;
    std::uint8_t wait = retarget;

    // No fade running and none due to start in this call: the plain delay.
    if (left == 0 && (wait == 0 || targetDelay == d)) {
        std::uint64_t bad = 0;
        const auto back = static_cast<std::uint64_t>(d);
        const std::uint64_t size = mask + 1;
        // With a ring of 8192 and a delay of 5760, calls of up to 2432 samples take this path.
        if (count > 0 && size >= static_cast<std::uint64_t>(count) + back) {
            // The ring is long enough that no write of this call lands where a
            // later sample of it reads: all writes first, then all reads, each
            // in runs that do not wrap. The same values as sample by sample
            // (with no delay each sample reads back its own cleaned input).
            const auto n = static_cast<std::uint64_t>(count);
            for (std::uint64_t done = 0; done < n;) {
                const std::uint64_t at = (w + done) & mask;
                const std::uint64_t run = std::min(n - done, size - at);
                float* to = buffer + at;
                const float* from = in + done;
                for (std::uint64_t i = 0; i < run; ++i) {
                    const float x = from[i];
                    const bool finite = std::isfinite(x);
                    bad += finite ? 0 : 1;
                    to[i] = finite ? x : 0.0f;
                }
                done += run;
            }
            for (std::uint64_t done = 0; done < n;) {
                // The subtraction may go below zero early on. Unsigned wrap-around and the
                // power-of-two mask still give the right slot.
                const std::uint64_t at = (w + done - back) & mask;
                const std::uint64_t run = std::min(n - done, size - at);
                std::memcpy(out + done, buffer + at, static_cast<std::size_t>(run) * sizeof(float));
                done += run;
            }
            nonFiniteInputs += bad;
            line.writeIndex = w + n;
            if (commit)
                retarget = 0;
            return;
        }
        // In a shorter ring a later write could overwrite a sample not yet read, so writes and
        // reads must alternate.
        for (std::int32_t i = 0; i < count; ++i) {
            const float x = std::isfinite(in[i]) ? in[i] : (++bad, 0.0f);
            buffer[w & mask] = x;
            out[i] = back == 0 ? x : buffer[(w - back) & mask];
            ++w;
        }
        nonFiniteInputs += bad;
        line.writeIndex = w;
        if (commit && count > 0)
            retarget = 0;
        return;
    }

    for (std::int32_t i = 0; i < count; ++i) {
        const float x = dsp::finiteOrZero(in[i], nonFiniteInputs);
        // A change that had to wait begins here, possibly in mid-block, on the first sample after
        // the old fade ended. The delay then in use becomes the one tap to fade out.
        if (left == 0 && wait != 0 && targetDelay != d) {
            taps[0] = {d, 1.0f};
            tapCount = 1;
            wait = 0;
            left = fadeLength;
            d = targetDelay;
        }
        buffer[w & mask] = x;
        if (left > 0) {
            const float fresh = buffer[(w - static_cast<std::uint64_t>(d)) & mask];
            // Runs from 1 / fadeLength on the first sample to exactly 1 on the last, so dropping
            // the taps afterwards makes no step.
            const float g = static_cast<float>(fadeLength + 1 - left) / static_cast<float>(fadeLength);
            float y = 0.0f;
            if (tapCount > 0) {
                float old = 0.0f;
                for (std::int32_t t = 0; t < tapCount; ++t)
                    old += taps[static_cast<std::size_t>(t)].tapWeight *
                           buffer[(w - static_cast<std::uint64_t>(taps[static_cast<std::size_t>(t)].tapDelay)) & mask];
                y = old + (fresh - old) * g;
            } else {
                y = fresh * g;
            }
            out[i] = y;
            if (--left == 0)
                tapCount = 0;
        } else {
            out[i] = d == 0 ? x : buffer[(w - static_cast<std::uint64_t>(d)) & mask];
            wait = 0;
        }
        ++w;
    }
    line.writeIndex = w;
    if (commit) {
        delay = d;
        fadeTaps = taps;
        fadeTapCount = tapCount;
        fadeLeft = left;
        retarget = wait;
    }
}

void convolutionReverb(ConvolutionReverb& r, const float* wetLeft, std::int32_t wetLeftCount, const float* wetRight,
                       std::int32_t wetRightCount, const float* dryLeft, const float* dryRight, float* outLeft,
                       float* outRight) noexcept
{
    // The shorter wet input sets the length for the dry and output buffers as well; a negative
    // count does nothing.
    const std::int32_t n = std::max(0, std::min(wetLeftCount, wetRightCount));
    // True while the gain is ramping or rests anywhere but at its bypass value. The exact
    // comparison works because a ramp ends by assigning its target.
    const bool wetMoving = r.wetRampLeft > 0 || r.wetGain != 0.0f;
    const bool dryMoving = r.dryRampLeft > 0 || r.dryGain != 1.0f;

    // Bypass: the engine and the pre-delay stand still.
    if (!wetMoving && !dryMoving && r.active == 0) {
        // Output may be the dry buffer itself, which needs no copy; memmove also allows a partial
        // overlap.
        if (outLeft != dryLeft)
            std::memmove(outLeft, dryLeft, static_cast<std::size_t>(n) * sizeof(float));
        if (outRight != dryRight)
            std::memmove(outRight, dryRight, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }

    // Settled at wet 0 and dry 1 the wet output is never read: the engine owes its products until it is.
    r.convolver.outputUnread = !wetMoving && !dryMoving ? 1 : 0;
    // The work buffers hold kReverbWorkFloats samples, so longer blocks are cut into chunks. Fade,
    // ring and gain state carry over between them.
    for (std::int32_t done = 0; done < n;) {
        const std::int32_t count = std::min(n - done, kReverbWorkFloats);
        float* wl = r.wetL.data();
        float* wr = r.wetR.data();
        r.preDelay(0, wetLeft + done, count, r.delayedL.data(), false);
        r.preDelay(1, wetRight + done, count, r.delayedR.data(), true);
        // Runs even when the wet signal is silent, so the engine has the recent input when the wet
        // gain rises again.
        r.convolver.process(r.delayedL.data(), r.delayedR.data(), wl, wr, count);

        const float* dl = dryLeft + done;
        const float* dr = dryRight + done;
        float* ol = outLeft + done;
        float* orr = outRight + done;
        if (wetMoving || dryMoving) {
            // Locals: the output stores could otherwise alias the gains.
            float wetGain = r.wetGain;
            float dryGain = r.dryGain;
            std::int32_t wetLeftRamp = r.wetRampLeft;
            std::int32_t dryLeftRamp = r.dryRampLeft;
            std::int32_t i = 0;
            for (; i < count && (wetLeftRamp > 0 || dryLeftRamp > 0); ++i) {
                if (wetLeftRamp > 0) {
                    // The last step takes the target itself, because added steps would leave a
                    // rounding error and the bypass test might not be met.
                    if (--wetLeftRamp == 0)
                        wetGain = r.wetTarget;
                    else
                        wetGain += r.wetStep;
                }
                if (dryLeftRamp > 0) {
                    if (--dryLeftRamp == 0)
                        dryGain = r.dryTarget;
                    else
                        dryGain += r.dryStep;
                }
                ol[i] = dl[i] * dryGain + wl[i] * wetGain;
                orr[i] = dr[i] * dryGain + wr[i] * wetGain;
            }
            // With both ramps finished the gains are constant, so the rest of the chunk needs no
            // ramp checks.
            for (; i < count; ++i) {
                ol[i] = dl[i] * dryGain + wl[i] * wetGain;
                orr[i] = dr[i] * dryGain + wr[i] * wetGain;
            }
            r.wetGain = wetGain;
            r.dryGain = dryGain;
            r.wetRampLeft = wetLeftRamp;
            r.dryRampLeft = dryLeftRamp;
        } else {
            if (ol != dl)
                std::memmove(ol, dl, static_cast<std::size_t>(count) * sizeof(float));
            if (orr != dr)
                std::memmove(orr, dr, static_cast<std::size_t>(count) * sizeof(float));
        }
        done += count;
    }
    // The flag holds for this call alone.
    r.convolver.outputUnread = 0;
}

}  // namespace kv6::render
