/*
 * Turns a lane's synth settings into ready coefficients and starts drum voices from them.
 * prepare() does the costly maths when the settings or the rate change, and triggerVoice() copies
 * the results into one slot, adding what depends on the velocity, the seed and the trigger count.
 * prepare() never writes to a slot, so a later settings change leaves the values already copied
 * there alone. setRateAndSeed() has to come before triggers that should follow a new rate, since
 * the filter warp and the coefficients both depend on it.
 */
#include "audio/synth/SynthVoice.h"

#include "analysis/dsp/PortableMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kv6::synth {

namespace {

constexpr double kLn2 = 0.6931471805599453;

// The six table waves, built once when the program loads (never on first use,
// which would put a guard on the audio thread).
struct WaveTables {
    std::array<WaveTable, kTableWaves> waves{};

    WaveTables()
    {
        for (int i = 0; i <= kWaveTableSize; ++i) {
            const double p = static_cast<double>(i % kWaveTableSize) / kWaveTableSize;
            waves[0][i] = static_cast<float>(0.9 * (2.0 * std::pow(10.0, -5.0 * std::abs(p - 0.5)) - 1.0));
            // A square with sloped edges: it climbs from -1 to 1 while p goes from 0 to 0.1,
            // holds, then falls back between 0.5 and 0.6.
            waves[1][i] = static_cast<float>(p < 0.5 ? std::min(1.0, 20.0 * p - 1.0) : std::max(-1.0, 1.0 - 20.0 * (p - 0.5)));
            waves[2][i] = static_cast<float>(1.0 - 4.0 * std::abs(p - 0.5));
            waves[3][i] = static_cast<float>(2.0 * p - 1.0);
            waves[4][i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * p));
            waves[5][i] = p < 0.5 ? -0.9f : 0.9f;
        }
    }
};

const WaveTables kWaveTables;

// trunc(x + 0.5) of a non-negative sample count, kept inside int32.
std::int32_t roundedCount(double x) noexcept
{
    if (!(x > 0.0))
        return 0;
    const double r = std::trunc(x + 0.5);
    // The limit is tested before the cast because converting a double outside the int32 range is
    // undefined.
    return r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                             : static_cast<std::int32_t>(r);
}

// exp(-1 / (ms * 0.001 * rate)), 0 when the time is not positive.
float decayFactorOf(double ms, double rate) noexcept
{
    // The time in samples over which the value falls to 1/e: 100 ms at 44100 gives 4410 samples
    // and a factor of about 0.99977. A factor of 0 makes advance() stop the envelope at its first
    // decay step.
    const double samples = ms * 0.001 * rate;
    return samples > 0.0 ? static_cast<float>(std::exp(-1.0 / samples)) : 0.0f;
}

void startEnvelope(AttackDecayEnvelope& e, std::int32_t attackSamples, float decayFactor) noexcept
{
    e.attackSamples = attackSamples;
    // Four attack samples give a step of 0.25, so advance() returns 0.25, 0.5, 0.75 and 1. With
    // none, advance() goes to 1 on the first sample and does not use the step.
    e.attackStep = attackSamples < 1 ? 1.0f : static_cast<float>(1.0 / attackSamples);
    e.decayFactor = decayFactor;
    e.counter = 0;
    e.value = 0.0f;
    e.running = 1;
}

}  // namespace

const WaveTable& waveTable(int wave) noexcept
{
    return kWaveTables.waves[static_cast<std::size_t>(std::clamp(wave, 0, kTableWaves - 1))];
}

SynthVoice::SynthVoice() noexcept = default;

void SynthVoice::setRateAndSeed(std::uint64_t laneSeed, double sampleRate) noexcept
{
    rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    prepared = 0;
    seed = laneSeed;
    // The random streams are seeded from the seed and this count, so restarting it makes the same
    // run of triggers draw the same numbers again.
    triggerCount = 0;
    eventCount = 0;
    const auto warp = static_cast<float>(std::numbers::pi / rate);
    for (auto& slot : slots) {
        slot.active = 0;
        for (auto& section : slot.sections) {
            section.warp = warp;
            section.refresh();
        }
    }
    // prepare() copies its argument into settings with memcpy, which must not be given the same
    // object as source and destination.
    const SynthSettings copy = settings;
    prepare(copy);
}

void SynthVoice::prepare(const SynthSettings& s) noexcept
{
    const double r = rate;
    if (prepared == 1 && preparedRate == r && std::memcmp(&s, &settings, sizeof s) == 0)
        return;
    prepared = 1;
    preparedRate = r;
    // memcpy carries the padding bytes over too, which a plain assignment need not do, so the
    // memcmp above can match on the next call.
    std::memcpy(&settings, &s, sizeof s);

    const auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };

    // The decay time is three time constants, so the filter envelope is down to e^-3, about 5%,
    // after d ms. At 300 ms and 44100, t2 is 4410 samples and the faster drop constant t1 about
    // 1878.
    const double d = std::max(static_cast<double>(s.decay), 0.01);
    decayThirdMs = static_cast<float>(d / 3.0);
    const double t1 = d * 0.1419753 * r / 1000.0;
    const double t2 = d / 3.0 * r / 1000.0;
    decaySamples = static_cast<float>(t2);
    decayCoef[0] = static_cast<float>(std::exp(-1.0 / t1));
    decayCoef[1] = static_cast<float>(std::exp(-1.0 / t2));

    dropDepth = s.drop >= 0.0f ? 2.5f * std::min(s.drop / 100.0f, 1.0f) : 0.0f;
    sweepExponent = s.sweep >= 0.0f ? -2.0f * 0.6931472f * std::min(s.sweep / 100.0f, 1.0f) : 0.0f;

    noiseMix = clamp01(s.noise / 100.0f);
    toneMix = 1.0f - 0.65f * noiseMix;
    // Resonance moves Q on an exponential scale, from 0.707 at 0 through about 1.88 at 50 to 5 at
    // 100.
    filterQ = static_cast<float>(0.7071067690849304 * std::exp(1.9560115024585412 * clamp01(s.resonance / 100.0f)));

    driveOn = s.driveDb > 0.0f ? 1 : 0;
    driveGain = static_cast<float>(std::exp(0.11512925464970229 * std::max(s.driveDb, 0.0f)));
    driveNorm = driveOn != 0 ? 1.0f / std::tanh(driveGain) : 1.0f;
    nyquistGuard = static_cast<float>(0.45 * r);

    const double f = std::min(static_cast<double>(nyquistGuard), std::max(static_cast<double>(s.noiseFilterHz), 20.0));
    const double w = 2.0 * std::numbers::pi * f / r;
    const double sw = std::sin(w);
    const double cw = std::cos(w);
    // Mode 1 is a band-pass, 0 a low-pass and all other values a high-pass, each at a Q of 0.7071.
    // Dividing by 1 + alpha scales the leading feedback coefficient to 1, which is why it is not
    // stored.
    if (s.noiseMode == 1) {
        const double alpha = sw / 1.4142135381698608;
        noiseFilter.b0 = static_cast<float>(alpha / (1.0 + alpha));
        noiseFilter.b1 = 0.0f;
        noiseFilter.b2 = static_cast<float>(-alpha / (1.0 + alpha));
        noiseFilter.a1 = static_cast<float>(-2.0 * cw / (1.0 + alpha));
        noiseFilter.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    } else {
        const bool highPass = s.noiseMode != 0;
        const double alpha = sw * 0.70710678118654757;
        const double k = highPass ? 1.0 + cw : 1.0 - cw;
        noiseFilter.b0 = static_cast<float>(k / 2.0 / (1.0 + alpha));
        noiseFilter.b2 = noiseFilter.b0;
        noiseFilter.b1 = static_cast<float>((highPass ? -k : k) / (1.0 + alpha));
        noiseFilter.a1 = static_cast<float>(-2.0 * cw / (1.0 + alpha));
        noiseFilter.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    }

    logCutoff = std::log(std::min(nyquistGuard, std::max(s.cutoff, 20.0f)));
    levelPos = std::max(s.level, 0.0f);
    pitchEnvDepth = std::clamp(s.pitchEnvSemitones, -48.0f, 48.0f);
    pitchEnvCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(s.pitchEnvMs), 1.0) / 3.0 * r / 1000.0)));
    clickLevel = clamp01(s.click / 100.0f);
    clickToneValue = std::clamp(s.clickTone / 100.0f, -1.0f, 1.0f);

    // Six milliseconds is five time constants of shortCoef, a decay to e^-5, which is under 1%. At
    // 44100 the window is 265 samples.
    shortWindowSamples = static_cast<std::int32_t>(0.006 * r + 0.5);
    shortCoef = static_cast<float>(std::exp(-1.0 / (0.0012 * r)));
    smoothCoef = static_cast<float>(1.0 - std::exp(-13823.008 / r));

    float n = std::max(s.noiseDecayMs, 0.0f);
    if (n > 0.0f && n < 2.0f)
        n = 2.0f;
    noiseDecayThirdMs = n > 0.0f ? n / 3.0f : 0.0f;
    attack = s.attackMs;

    velLevel = std::clamp(s.velToLevel, 0.0f, 2.0f);
    velCutoff = std::clamp(s.velToCutoff, 0.0f, 2.0f);
    velPitch = std::clamp(s.velToPitch, 0.0f, 2.0f);
    velDecay = std::clamp(s.velToDecay, 0.0f, 2.0f);
    humanizeAmount = clamp01(s.humanize);
    duckSamples = s.duckMs > 0.0f ? static_cast<std::int32_t>(s.duckMs * r / 1000.0 + 0.5) : 0;
    polarityFlip = s.polarity;
    filterModeValue = std::min<std::uint8_t>(s.filterMode, 2);

    osc2Level = clamp01(s.osc2 / 100.0f);
    static constexpr float kRatios[] = {0.5f, 1.0f, 1.5f, 1.8333334f, 2.0f};
    osc2Multiplier = kRatios[std::min<std::uint8_t>(s.osc2Ratio, 4)];
    // Full osc2 gives 0.5, so two oscillators peaking together stay within the range of one.
    osc2Norm = 1.0f / (1.0f + osc2Level);
    velRangeMin = clamp01(s.velMin / 100.0f);
    velRangeMax = clamp01(s.velMax / 100.0f);
    noiseWidthValue = clamp01(s.noiseWidth / 100.0f);
}

bool SynthVoice::queueEvent(std::int32_t offset, float velocity) noexcept
{
    if (eventCount >= kSynthEvents) {
        ++droppedEvents;
        return false;
    }
    events[static_cast<std::size_t>(eventCount)] = {offset, velocity};
    ++eventCount;
    return true;
}

double velocityCurve(double v, double e) noexcept
{
    // Tested before v, so with a zero exponent even velocity 0 gives 1 and the velocity has no
    // effect.
    if (e <= 0.0)
        return 1.0;
    if (e == 1.0)
        return v;
    if (v <= 0.0)
        return 0.0;
    if (v >= 1.0)
        return 1.0;
    return dsp::portableExp(e * dsp::portableLog(v));
}

void triggerVoice(SynthVoice& voice, float velocity) noexcept
{
    // 1. The first idle slot, else the oldest voice (the lower slot on a tie).
    std::size_t chosen = kSynthSlots;
    for (std::size_t i = 0; i < kSynthSlots && chosen == kSynthSlots; ++i)
        if (voice.slots[i].active == 0)
            chosen = i;
    if (chosen == kSynthSlots) {
        chosen = 0;
        for (std::size_t i = 1; i < kSynthSlots; ++i)
            if (voice.slots[i].serial < voice.slots[chosen].serial)
                chosen = i;
    }
    SynthVoice::Slot& s = voice.slots[chosen];

    // 2. Serial.
    const std::uint64_t c = ++voice.triggerCount;
    s.active = 1;
    s.serial = c;

    // 3. Copies and resets.
    const SynthSettings& p = voice.settings;
    s.wave = p.wave <= 6 ? p.wave : 0;
    s.baseFreq = p.freq;
    s.dropDepth = voice.dropDepth;
    s.dropDecay = voice.decayCoef[0];
    s.sweepLn = voice.sweepExponent;
    s.filterEnvDecay = voice.decayCoef[1];
    s.maxCutoff = voice.nyquistGuard;
    s.toneLevel = voice.toneMix;
    s.noiseLevel = voice.noiseMix;
    s.driveOn = voice.driveOn;
    s.driveGain = voice.driveGain;
    s.driveMakeup = voice.driveNorm;
    s.filterMode = voice.filterModeValue;
    s.clickLevel = voice.clickLevel;
    s.clickTone = voice.clickToneValue;
    s.osc2Level = voice.osc2Level;
    s.osc2Ratio = voice.osc2Multiplier;
    s.oscNorm = voice.osc2Norm;
    s.noiseWidth = voice.noiseWidthValue;
    s.duckLength = voice.duckSamples;
    s.dropValue = s.filterEnvValue = s.pitchEnvValue = s.clickEnvValue = 1.0f;
    s.phase = s.osc2Phase = 0.0;
    s.clusterPhases.fill(0.0);
    s.drivePrevL = s.drivePrevR = 0.0f;
    for (NoiseBiquad* f : {&s.noiseFilterL, &s.noiseFilterR}) {
        f->b0 = voice.noiseFilter.b0;
        f->b1 = voice.noiseFilter.b1;
        f->b2 = voice.noiseFilter.b2;
        f->a1 = voice.noiseFilter.a1;
        f->a2 = voice.noiseFilter.a2;
        // A taken-over slot still holds its last voice's filter memory, which would otherwise run
        // on into this one.
        f->s1 = f->s2 = 0.0f;
    }
    s.clickCounter = s.duckCounter = 0;
    s.clickLowpassState = 0.0f;
    s.clickLowpass = voice.smoothCoef;
    s.clickEnvDecay = voice.shortCoef;

    // 4-5. Level from the velocity curve.
    const double v = velocity;
    double amplitude = static_cast<double>(voice.levelPos) * velocityCurve(v, voice.velLevel);

    // 6. The cutoff falls by up to four octaves at low velocity.
    double logCutoffBase = voice.logCutoff;
    // The shift is in octaves times ln 2: a velCutoff of 1 at velocity 0.5 lowers the logarithm by
    // 0.693, which halves the cutoff.
    if (voice.velCutoff > 0.0f)
        logCutoffBase += std::log(dsp::portableExp(-2.0 * voice.velCutoff * (1.0 - v) * kLn2));
    s.logCutoffBase = static_cast<float>(logCutoffBase);

    // 7. Noise streams.
    s.noiseStreamL.seed(voice.seed, 2 * c);
    s.noiseStreamR.seed(voice.seed, 2 * c + 1);

    // 8. Filter sections: k from the resonance, integrators cleared.
    const float k = voice.filterQ > 0.001f ? 1.0f / voice.filterQ : 1000.0f;
    for (auto& section : s.sections) {
        section.k = k;
        section.ic1 = section.ic2 = 0.0f;
    }

    // 9. Pitch envelope.
    s.pitchEnvSemitones = voice.velPitch > 0.0f
                              ? static_cast<float>(voice.pitchEnvDepth * velocityCurve(v, voice.velPitch))
                              : voice.pitchEnvDepth;
    s.pitchEnvDecay = voice.pitchEnvCoef;

    // 10. Click.
    s.clickLength = s.clickLevel > 0.0f ? voice.shortWindowSamples : 0;
    if (s.clickLength > 0)
        s.clickStream.seed(voice.seed ^ 0x517cc1b727220a95ull, c);

    // 11. Decay time.
    double tau = voice.decayThirdMs;
    if (voice.velDecay > 0.0f)
        tau *= std::clamp(velocityCurve(v, voice.velDecay), 0.05, 4.0);

    // 12. Humanize: pitch, level and decay each moved by its own draw.
    const double h = voice.humanizeAmount;
    if (h > 0.0) {
        dsp::RandomStream stream;
        stream.seed(voice.seed ^ 0x9e3779b97f4a7c15ull, c);
        // Separate statements fix the order of the draws, and so which one moves what. At full
        // humanize a draw of 1 raises the pitch by 1/24 octave, half a semitone, the level by 3 dB
        // and the decay by 2^0.32, about 1.25 times.
        const double u1 = stream.uniform();
        const double u2 = stream.uniform();
        const double u3 = stream.uniform();
        s.baseFreq = static_cast<float>(static_cast<double>(s.baseFreq) * std::exp2(u1 * h * 0.041666668));
        amplitude *= dsp::portableExp(u2 * h * 3.0 * 0.11512925464970229);
        tau *= std::exp2(u3 * h * 0.32);
    }

    // 13. Polarity.
    if (voice.polarityFlip == 1)
        amplitude = -amplitude;
    s.amplitude = static_cast<float>(amplitude);

    // 14-15. Envelopes: the noise shares the attack, not the velocity and humanize decay.
    const std::int32_t attackSamples = voice.attack > 0.0f ? roundedCount(voice.attack * 0.001 * voice.rate) : 0;
    s.separateNoiseEnv = voice.noiseDecayThirdMs > 0.0f ? 1 : 0;
    // Started even when separateNoiseEnv is 0, so nothing of the slot's last voice remains in it;
    // the decay factor is then 0.
    startEnvelope(s.noiseEnv, attackSamples, decayFactorOf(voice.noiseDecayThirdMs, voice.rate));
    startEnvelope(s.ampEnv, attackSamples, decayFactorOf(tau, voice.rate));
}

}  // namespace kv6::synth
