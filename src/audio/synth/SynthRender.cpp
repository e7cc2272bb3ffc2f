// The drum synth's sample loop: triggers at their exact samples, then every
// sounding voice, summed in slot order.
#include "audio/synth/SynthVoice.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

namespace {

using synth::SynthVoice;
using Slot = SynthVoice::Slot;

constexpr float kClusterRatios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};
constexpr int kChunk = 128;

// A phase of 1 or more loses its whole part; a smaller one stays.
inline double wrapPhase(double p) noexcept
{
    return p >= 1.0 ? p - std::floor(p) : p;
}

inline float tableRead(const synth::WaveTable& t, double phase) noexcept
{
    const float x = static_cast<float>(phase) * 2048.0f;
    const int j = x >= 2047.0f ? 2047 : (x >= 0.0f ? static_cast<int>(x) : 0);
    const float a = t[static_cast<std::size_t>(j)];
    return a + (t[static_cast<std::size_t>(j) + 1] - a) * (x - static_cast<float>(j));
}

inline float noiseSample(synth::NoiseBiquad& f, dsp::RandomStream& stream) noexcept
{
    const float u = stream.uniform();
    const float y = f.b0 * u + f.s1;
    f.s1 = dsp::flushDenormal(f.b1 * u - f.a1 * y + f.s2);
    f.s2 = dsp::flushDenormal(f.b2 * u - f.a2 * y);
    return y;
}

// Two sections in cascade with shared coefficients; the output the mode picks.
inline float filterPair(dsp::SvfSection& first, dsp::SvfSection& second, float x, float k, std::uint8_t mode) noexcept
{
    for (dsp::SvfSection* s : {&first, &second}) {
        float band = 0.0f;
        float low = 0.0f;
        s->tick(x, band, low);
        const float out = mode == 0 ? low : (mode == 1 ? band : x - k * band - low);
        x = dsp::flushDenormal(out);
    }
    return x;
}

inline void slotSample(double rate, Slot& s, float& accL, float& accR, std::uint64_t& nonFinite) noexcept
{
    // 1. Frequency with the drop and pitch envelopes.
    float f = s.baseFreq * (1.0f + s.dropDepth * s.dropValue);
    s.dropValue = dsp::flushDenormal(s.dropValue * s.dropDecay);
    if (s.pitchEnvSemitones != 0.0f) {
        f *= std::exp2(s.pitchEnvSemitones * s.pitchEnvValue / 12.0f);
        s.pitchEnvValue = dsp::flushDenormal(s.pitchEnvValue * s.pitchEnvDecay);
    }

    // 2. Oscillators.
    float osc = 0.0f;
    if (s.wave < 6) {
        osc = tableRead(synth::waveTable(s.wave), s.phase);
        s.phase = wrapPhase(s.phase + static_cast<double>(f) / rate);
    } else {
        float sum = 0.0f;
        for (int p = 0; p < 6; ++p) {
            double& phase = s.clusterPhases[static_cast<std::size_t>(p)];
            sum += phase < 0.5 ? -0.9f : 0.9f;
            phase = wrapPhase(phase + static_cast<double>(kClusterRatios[p] * f) / rate);
        }
        osc = sum * 0.16666667f;
    }
    float tone = osc;
    if (s.osc2Level > 0.0f) {
        const float value = s.wave < 6 ? tableRead(synth::waveTable(s.wave), s.osc2Phase) : (s.osc2Phase < 0.5 ? -0.9f : 0.9f);
        s.osc2Phase = wrapPhase(s.osc2Phase + static_cast<double>(f * s.osc2Ratio) / rate);
        tone = (osc + s.osc2Level * value) * s.oscNorm;
    }

    // 3. Noise, stereo, narrowed by the width.
    float nL = 0.0f;
    float nR = 0.0f;
    if (s.noiseLevel > 0.0f) {
        nL = noiseSample(s.noiseFilterL, s.noiseStreamL) * s.noiseLevel;
        nR = noiseSample(s.noiseFilterR, s.noiseStreamR) * s.noiseLevel;
        if (s.noiseWidth < 1.0f) {
            const float m = (nL + nR) * 0.5f;
            const float d = (nL - nR) * 0.5f * s.noiseWidth;
            nL = m + d;
            nR = m - d;
        }
    }

    // 4. Mix; with its own noise envelope both envelopes apply here.
    float L = 0.0f;
    float R = 0.0f;
    if (s.separateNoiseEnv != 0) {
        const float a = s.ampEnv.advance();
        const float e = s.noiseEnv.advance();
        L = nL * e + tone * s.toneLevel * a;
        R = nR * e + tone * s.toneLevel * a;
    } else {
        L = nL + tone * s.toneLevel;
        R = nR + tone * s.toneLevel;
    }

    // 5. Drive: the tanh of this input and of the half-way point to the last one.
    if (s.driveOn != 0) {
        const float g = s.driveGain;
        const float yL = 0.5f * (std::tanh(0.5f * (s.drivePrevL + L) * g) + std::tanh(L * g)) * s.driveMakeup;
        const float yR = 0.5f * (std::tanh(0.5f * (s.drivePrevR + R) * g) + std::tanh(R * g)) * s.driveMakeup;
        s.drivePrevL = L;
        s.drivePrevR = R;
        L = yL;
        R = yR;
    }

    // 6. Filter: one cutoff, so one tan serves all four sections.
    float fc = std::exp((1.0f - s.filterEnvValue) * s.sweepLn + s.logCutoffBase);
    s.filterEnvValue = dsp::flushDenormal(s.filterEnvValue * s.filterEnvDecay);
    fc = std::min(std::max(fc, 20.0f), s.maxCutoff);
    float g = std::tan(fc * s.sections[0].warp);
    if (!(g > 0.0f))
        g = 0.000001f;
    const float k = s.sections[0].k;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    for (auto& section : s.sections) {
        section.g = g;
        section.a1 = a1;
        section.a2 = a2;
        section.a3 = a3;
    }
    L = filterPair(s.sections[0], s.sections[1], dsp::finiteOrZero(L, nonFinite), k, s.filterMode);
    R = filterPair(s.sections[2], s.sections[3], dsp::finiteOrZero(R, nonFinite), k, s.filterMode);

    // 7. Gain.
    const float G = s.separateNoiseEnv != 0 ? s.amplitude : s.ampEnv.advance() * s.amplitude;
    L *= G;
    R *= G;

    // 8. Click: past the drive, the filter and the envelope.
    if (s.clickCounter < s.clickLength) {
        const float x = s.clickCounter == 0 ? 1.0f : 0.6f * s.clickStream.uniform();
        s.clickLowpassState = dsp::flushDenormal(s.clickLowpassState + s.clickLowpass * (x - s.clickLowpassState));
        const float filtered = s.clickTone < 0.0f ? s.clickLowpassState : x - s.clickLowpassState;
        const float c = x + (filtered - x) * std::abs(s.clickTone);
        const float click = s.amplitude * c * s.clickEnvValue * s.clickLevel * 0.9f;
        s.clickEnvValue = dsp::flushDenormal(s.clickEnvValue * s.clickEnvDecay);
        ++s.clickCounter;
        L += click;
        R += click;
    }

    // 9. Attack duck, over the click too: the note's first sample is silent.
    if (s.duckCounter < s.duckLength) {
        const float w = 0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(s.duckCounter) / static_cast<float>(s.duckLength));
        L *= w;
        R *= w;
        ++s.duckCounter;
    }

    accL += L;
    accR += R;

    // 11. The voice lives while an envelope or the click runs.
    const bool sounding = s.ampEnv.running != 0 || s.clickCounter < s.clickLength ||
                          (s.separateNoiseEnv != 0 && s.noiseEnv.running != 0);
    if (!sounding)
        s.active = 0;
}

}  // namespace

void renderSynthSlot(const SynthVoice& voice, Slot& slot, float& left, float& right, std::uint64_t& nonFinite) noexcept
{
    if (slot.active != 0)
        slotSample(voice.rate, slot, left, right, nonFinite);
}

void synthVoice(SynthVoice& voice, float* left, std::int32_t leftLength, float* right, std::int32_t rightLength) noexcept
{
    const std::int32_t n = std::max(0, std::min(leftLength, rightLength));

    // The block's triggers in offset order, queue order kept within an offset.
    std::int32_t order[synth::kSynthEvents];
    std::int32_t triggers = 0;
    for (std::int32_t e = 0; e < voice.eventCount; ++e) {
        const std::int32_t offset = voice.events[static_cast<std::size_t>(e)].offset;
        if (offset < 0 || offset >= n)
            continue;
        std::int32_t at = triggers++;
        while (at > 0 && voice.events[static_cast<std::size_t>(order[at - 1])].offset > offset) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = e;
    }

    float accL[kChunk];
    float accR[kChunk];
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < n;) {
        while (next < triggers && voice.events[static_cast<std::size_t>(order[next])].offset == i) {
            const float v = voice.events[static_cast<std::size_t>(order[next])].velocity;
            ++next;
            const bool below = voice.velRangeMin > 0.0f && v < voice.velRangeMin;
            const bool above = voice.velRangeMax < 1.0f && v > voice.velRangeMax;
            if (!std::isnan(v) && !below && !above)
                synth::triggerVoice(voice, v);
        }
        const std::int32_t segmentEnd = next < triggers ? voice.events[static_cast<std::size_t>(order[next])].offset : n;
        const std::int32_t length = std::min(segmentEnd - i, kChunk);
        std::fill(accL, accL + length, 0.0f);
        std::fill(accR, accR + length, 0.0f);
        for (auto& slot : voice.slots) {
            for (std::int32_t j = 0; j < length && slot.active != 0; ++j)
                slotSample(voice.rate, slot, accL[j], accR[j], voice.nonFiniteSamples);
        }
        for (std::int32_t j = 0; j < length; ++j) {
            left[i + j] += accL[j];
            right[i + j] += accR[j];
        }
        i += length;
    }

    // Events ahead of the block move back by its length; the rest are done.
    std::int32_t kept = 0;
    for (std::int32_t e = 0; e < voice.eventCount; ++e) {
        const synth::SynthEvent ev = voice.events[static_cast<std::size_t>(e)];
        const std::int64_t moved = static_cast<std::int64_t>(ev.offset) - n;
        if (moved >= 0)
            voice.events[static_cast<std::size_t>(kept++)] = {static_cast<std::int32_t>(moved), ev.velocity};
    }
    voice.eventCount = kept;
}

}  // namespace kv6::render
