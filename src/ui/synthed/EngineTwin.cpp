/*
 * Plays one hit of a lane's synth offline through a SynthVoice, at full and at half velocity, and
 * turns the result into peaks, a spectrum, an envelope with one value per millisecond and a
 * caption. renderEngineTwin runs the chain: it settles rate, voice parameters and length, renders
 * both hits into the twin's buffers, then measures the left channels. The buffers are sized once
 * and reused, so only the first frames samples belong to the latest hit. The peak scan must come
 * before the spectrum and the envelope, because it also replaces non-finite samples with 0.
 */
#include "ui/synthed/EngineTwin.h"

#include "ui/synthed/SynthLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace kv6::ui::synthed {

namespace {

std::uint8_t limitChoice(std::uint8_t v, std::uint8_t top) { return std::min(v, top); }

// The largest absolute sample of the first n and one past the last sample that is not
// 0; a sample the voice let through as NaN counts as silence in every result.
double scanPeak(std::vector<float>& samples, int n, int& length)
{
    double peak = 0.0;
    length = 0;
    for (int i = 0; i < n; ++i) {
        float& s = samples[static_cast<std::size_t>(i)];
        if (!std::isfinite(s)) {
            s = 0.0f;
            continue;
        }
        const double a = std::abs(s);
        peak = std::max(peak, a);
        // Silence inside the hit does not end it: for the samples 0, 0.5, 0, -0.2, 0 the length is
        // 4 and the peak 0.5.
        if (a != 0.0)
            length = i + 1;
    }
    return peak;
}

double peakDb(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak) : -160.0; }

// Each hit gets a new voice, so no voice state carries over from the one before. n must not exceed
// the buffer sizes.
void renderHit(std::vector<float>& left, std::vector<float>& right, const SynthVoiceParams& p, double rate,
               std::uint64_t seed, float velocity, int n)
{
    std::fill_n(left.begin(), n, 0.0f);
    std::fill_n(right.begin(), n, 0.0f);
    auto voice = std::make_unique<synth::SynthVoice>();
    voice->setRateAndSeed(seed, rate);
    voice->prepare(p);
    voice->queueEvent(0, velocity);
    render::synthVoice(*voice, left.data(), n, right.data(), n);
}

}  // namespace

EngineTwin::EngineTwin()
    : solidLeft(kTwinCapacity), solidRight(kTwinCapacity), ghostLeft(kTwinCapacity), ghostRight(kTwinCapacity)
{
    fft.init(13);
}

SynthVoiceParams twinVoiceParams(const state::LaneSynthState& in, double mixPercent)
{
    const state::LaneSynthState r = finiteSynthRecord(in);
    SynthVoiceParams p{};
    // An unknown wave falls back to 0, whereas the choices that go through limitChoice stop at
    // their highest value.
    p.wave = r.wave < 7 ? r.wave : 0;
    p.freq = r.freq, p.drop = r.drop, p.decay = r.decay, p.noise = r.noise, p.noiseFilterHz = r.noisef;
    p.cutoff = r.cutoff, p.resonance = r.reso, p.driveDb = r.drive, p.sweep = r.sweep;
    p.velToLevel = r.vellevel / 100.0f;
    p.velToCutoff = r.velcutoff / 100.0f;
    const double mix = std::isfinite(mixPercent) ? mixPercent / 100.0 : 0.5;
    p.level = static_cast<float>(std::clamp(mix, 0.0, 1.0));
    p.pitchEnvSemitones = r.pitchenv, p.pitchEnvMs = r.pitchtime, p.click = r.click, p.clickTone = r.clicktone;
    p.noiseMode = limitChoice(r.noisemode, 2);
    p.noiseDecayMs = r.noisedecay, p.attackMs = r.attack;
    p.velToPitch = r.velpitch / 100.0f, p.velToDecay = r.veldecay / 100.0f, p.humanize = r.humanize / 100.0f;
    p.polarity = r.polarity != 0 ? 1 : 0;
    p.duckMs = r.duck, p.offsetMs = r.offset;
    p.solo = 0;
    p.filterMode = limitChoice(r.fmode, 2);
    p.osc2 = r.osc2;
    p.osc2Ratio = limitChoice(r.osc2ratio, 4);
    p.velMin = r.velmin, p.velMax = r.velmax, p.noiseWidth = r.noisewidth;
    return p;
}

double twinRate(double sessionRate)
{
    double r = sessionRate > 0.0 && std::isfinite(sessionRate) ? sessionRate : 44100.0;
    return std::min(r, 96000.0);
}

int twinFrames(const state::LaneSynthState& in, double rate)
{
    const state::LaneSynthState r = finiteSynthRecord(in);
    const double t = std::max<double>(r.decay, r.noisedecay) / 3.0 * 13.82 * 1.24833054271267 +
                     std::max<double>(r.attack, 0.0) + 6.0 + 10.0;
    // Converts the milliseconds to samples. A decay of 300 ms, a shorter noise decay and an attack
    // of 5 ms give about 1746.2 ms, which at 48000 Hz is 83818 + 64 = 83882 samples before the
    // limit. Clamping comes before the cast so that a huge decay cannot overflow the int.
    const double n = std::ceil(t * rate / 1000.0) + 64.0;
    return static_cast<int>(std::clamp(n, 0.0, static_cast<double>(kTwinCapacity)));
}

std::string twinCaption(const SynthVoiceParams& p, double rate, std::uint64_t seed)
{
    char buffer[64];
    std::string freqText;
    if (p.freq >= 1000.0f) {
        std::snprintf(buffer, sizeof buffer, "%.1fk", p.freq / 1000.0);
        freqText = buffer;
    } else {
        freqText = std::to_string(static_cast<long long>(std::round(p.freq)));
    }
    std::snprintf(buffer, sizeof buffer, "%.1f", rate / 1000.0);
    const std::string dot = " \xc2\xb7 ";
    return "ONE HIT" + dot + freqText + " Hz " + nearestNoteText(p.freq) + dot + "DECAY " +
           std::to_string(static_cast<long long>(std::round(p.decay))) + " ms" + dot + waveName(p.wave) + dot + buffer +
           " kHz" + dot + "seed " + std::to_string(seed);
}

void twinSpectrum(const float* samples, int n, dsp::RealFft& fft, std::vector<float>& out)
{
    if (fft.plan == nullptr || fft.size != 8192)
        fft.init(13);
    constexpr double kTwoPi = 6.283185307179586;
    const int m = std::clamp(n, 0, 8192);
    for (int i = 0; i < 8192; ++i) {
        // The window spans all 8192 points whatever the hit's length; a shorter hit is padded with
        // zeros and a longer one is cut.
        const auto w = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / 8191.0));
        fft.work[static_cast<std::size_t>(i)] = i < m ? w * samples[i] : 0.0f;
    }
    fft.forward();
    const float* x = fft.work.data();
    out.assign(4097, 0.0f);
    for (int k = 0; k <= 4096; ++k) {
        float re = 0.0f, im = 0.0f;
        // The packed result holds bin 0 first, bin 4096 last and real and imaginary pairs between
        // them: bin 1 is at 1 and 2, bin 4095 at 8189 and 8190.
        if (k == 0)
            re = x[0];
        else if (k == 4096)
            re = x[8191];
        else
            re = x[2 * k - 1], im = x[2 * k];
        // A magnitude of 2048 reads about 0 dB. The small addend keeps log10 finite, so an empty
        // bin reads -180.
        out[static_cast<std::size_t>(k)] = 20.0f * std::log10(std::sqrt(re * re + im * im) / 2048.0f + 1e-9f);
    }
}

void renderEngineTwin(EngineTwin& twin, const state::LaneSynthState& record, double mixPercent, double sessionRate,
                      std::uint64_t seed)
{
    const double r = twinRate(sessionRate);
    twin.sampleRate = r;
    twin.seed = seed;
    twin.voiceParams = twinVoiceParams(record, mixPercent);
    const int n = twinFrames(record, r);
    twin.frames = n;
    renderHit(twin.solidLeft, twin.solidRight, twin.voiceParams, r, seed, 1.0f, n);
    renderHit(twin.ghostLeft, twin.ghostRight, twin.voiceParams, r, seed, 0.5f, n);

    int length = 0, ghostLength = 0;
    const double peak = scanPeak(twin.solidLeft, n, length);
    const double ghost = scanPeak(twin.ghostLeft, n, ghostLength);
    twin.solidPeak = peak;
    twin.solidLength = length;
    twin.solidPeakDb = peakDb(peak);
    twin.ghostPeakDb = peakDb(ghost);

    twinSpectrum(twin.solidLeft.data(), n, twin.fft, twin.spectrumDb);

    // At 48000 Hz, 4800 samples give 100 values and 4801 give 101. A silent hit still gets one
    // value, which stays 0.
    const int size = std::max(1, static_cast<int>(std::ceil(length * 1000.0 / r)));
    twin.envelopeMs.assign(static_cast<std::size_t>(size), 0.0f);
    const double perMs = r / 1000.0;
    for (int i = 0; i < length; ++i) {
        const int k = std::min(static_cast<int>(std::floor(i / perMs)), size - 1);
        auto& e = twin.envelopeMs[static_cast<std::size_t>(k)];
        e = std::max(e, std::abs(twin.solidLeft[static_cast<std::size_t>(i)]));
    }
    // Scales the loudest value to 1. A silent hit is skipped, since it would divide 0 by 0.
    if (peak > 0.0)
        for (auto& e : twin.envelopeMs)
            e = static_cast<float>(e / peak);
    twin.caption = twinCaption(twin.voiceParams, r, seed);
}

}  // namespace kv6::ui::synthed
