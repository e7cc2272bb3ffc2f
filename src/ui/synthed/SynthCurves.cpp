/*
 * Computes single points of the editor's plots from a synth record: waveform samples, pitch in
 * semitones, filter gain in dB, velocity factors and envelope level. Both filter responses pass
 * their corner through filterFrequencyLimit first, and the pitch law takes its glide from
 * dropTimeConstantMs. A tiny number added before the dB logarithms keeps a zero gain finite, and a
 * non-finite result becomes -240 dB.
 */
#include "ui/synthed/SynthCurves.h"

#include "analysis/dsp/PortableMath.h"
#include "audio/synth/SynthVoice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace kv6::ui::synthed {

namespace {

constexpr double kPi = 3.14159265358979323846;

double clampTo(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

double waveShapeValue(int wave, double t)
{
    // Converting NaN or infinity to int further down would be undefined, so such a t reads the
    // start of the shape.
    if (!std::isfinite(t))
        t = 0.0;
    if (wave == 6) {
        double sum = 0.0;
        for (float ratio : kClusterRatios) {
            const double u = static_cast<double>(ratio) * t;
            // A square is low for the first half of its cycle; at t = 0 all six are low and the
            // mean is -0.9.
            sum += u - std::floor(u) < 0.5 ? -0.9 : 0.9;
        }
        return sum / 6.0;
    }
    const auto& table = synth::waveTable(std::clamp(wave, 0, 5));
    const double p = t * 2048.0;
    // Capping j at 2047 keeps j + 1 within 2048, so a table needs 2049 entries. At t = 1 the
    // fraction is 1 and the last entry is returned.
    const int j = std::clamp(static_cast<int>(p), 0, 2047);
    const double a = table[static_cast<std::size_t>(j)];
    return a + (p - j) * (table[static_cast<std::size_t>(j) + 1] - a);
}

double dropTimeConstantMs(double decayMs)
{
    // A DECAY of 100 ms gives about 14.2 ms; NaN fails the comparison and takes the floor.
    return decayMs > 0.01 ? decayMs * 0.14197529852390289 : 0.0014197529852390289;
}

double pitchCurveSemitones(const state::LaneSynthState& r, double tMs)
{
    const double P = clampTo(r.pitchenv, -48.0, 48.0);
    const double e = std::exp(-tMs / (std::max(1.0, static_cast<double>(r.pitchtime)) / 3.0));
    // DROP 100 gives A = 2.5, so the glide starts 12 log2(3.5), about 21.7 semitones, up.
    const double A = r.drop < 0.0f ? 0.0 : clampTo(r.drop / 100.0, 0.0, 1.0) * 2.5;
    const double tau = dropTimeConstantMs(r.decay);
    return P * e + 12.0 * std::log2(1.0 + A * std::exp(-tMs / tau));
}

double filterFrequencyLimit(double c, double fs)
{
    // The negated test also sends NaN to 20 Hz.
    if (!(c >= 20.0))
        return 20.0;
    return std::min(c, static_cast<double>(0.45f) * fs);
}

double filterPairResponseDb(const state::LaneSynthState& r, double f, double fs, double cutoffOverride)
{
    const double fc = filterFrequencyLimit(cutoffOverride > 0.0 ? cutoffOverride : static_cast<double>(r.cutoff), fs);
    const int mode = std::min<int>(r.fmode, 2);
    double den = std::tan(kPi * fc / fs);
    if (!(den > 0.0))
        den = 0.000001;
    // Both tangents apply the bilinear transform's warping, so w is 1 exactly at the cutoff.
    const double w = std::tan(kPi * f / fs) / den;
    // The voice designs its pair with this Q in single precision.
    const float rr = static_cast<float>(clampTo(r.reso / 100.0, 0.0, 1.0));
    // RESO 0 gives Q 0.707 and RESO 100 gives about 5.
    const auto Q = static_cast<float>(0.70710676908493042 * dsp::portableExp(1.9560115024585412 * rr));
    const double d = Q > 0.001f ? 1.0 / Q : 1000.0;
    const std::complex<double> s(0.0, w);
    const std::complex<double> n = mode == 0 ? std::complex<double>(1.0, 0.0) : mode == 1 ? s : s * s;
    const std::complex<double> D(1.0 - w * w, d * w);
    const double ratio = std::abs(n) / std::abs(D);
    // Squaring the ratio puts two equal stages in series: at the cutoff with RESO 0 it is 0.5, or
    // -6 dB.
    const double db = 20.0 * std::log10(ratio * ratio + 0.000000000001);
    return std::isfinite(db) ? db : -240.0;
}

double noiseFilterResponseDb(int mode, float noisef, double f, double fs)
{
    const double w0 = 2.0 * kPi * filterFrequencyLimit(noisef, fs) / fs;
    const double sn = dsp::portableSin(w0), cs = dsp::portableCos(w0);
    // This is sin(w0) / 2Q for Q = 1/sqrt(2), which puts the low-pass and high-pass corners at -3
    // dB.
    const double alpha = sn / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    double b0, b1, b2;
    if (mode == 1) {
        b0 = alpha, b1 = 0.0, b2 = -alpha;
    } else if (mode == 0) {
        b0 = b2 = (1.0 - cs) / 2.0, b1 = 1.0 - cs;
    } else {
        b0 = b2 = (1.0 + cs) / 2.0, b1 = -(1.0 + cs);
    }
    b0 /= a0, b1 /= a0, b2 /= a0;
    const double a1 = -2.0 * cs / a0, a2 = (1.0 - alpha) / a0;
    const double theta = -2.0 * kPi * f / fs;
    const std::complex<double> z1(std::cos(theta), std::sin(theta));
    const std::complex<double> z2 = z1 * z1;
    const double num = std::abs(b0 + b1 * z1 + b2 * z2);
    const double den = std::abs(1.0 + a1 * z1 + a2 * z2);
    const double db = 20.0 * std::log10(num / den + 0.000000000001);
    return std::isfinite(db) ? db : -240.0;
}

std::string frequencyText(double hz)
{
    if (!std::isfinite(hz))
        hz = 0.0;
    char buffer[48];
    if (hz >= 1000.0)
        std::snprintf(buffer, sizeof buffer, "%.1fk", hz / 1000.0);
    else
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::llround(std::max(hz, -1.0e15))));
    return buffer;
}

VelocityLaws evaluateVelocityLaws(const state::LaneSynthState& r, double x)
{
    const float v = static_cast<float>(clampTo(std::isfinite(x) ? x : 0.0, 0.0, 1.0));
    const auto power = [v](double a) -> double {
        if (a == 1.0)
            return v;
        if (v <= 0.0f)
            return 0.0;
        if (v >= 1.0f)
            return 1.0;
        return std::pow(static_cast<double>(v), a);
    };
    const auto amount = [](float percent) { return std::isfinite(percent) ? clampTo(percent / 100.0, 0.0, 2.0) : 0.0; };
    VelocityLaws out;
    const double aLevel = amount(r.vellevel);
    out.level = aLevel <= 0.0 ? 1.0 : power(aLevel);
    const double aDecay = amount(r.veldecay);
    // A hit at level 0 would scale the decay to nothing, so 0.05 is the least.
    out.decayScale = aDecay <= 0.0 ? 1.0 : clampTo(power(aDecay), 0.05, 4.0);
    const double aPitch = amount(r.velpitch);
    out.pitchScale = aPitch <= 0.0 ? 1.0 : power(aPitch);
    const double aCutoff = amount(r.velcutoff);
    if (aCutoff > 0.0) {
        // Half level at 100 % gives exponent -1, one octave down.
        const auto exponent = static_cast<float>(-2.0 * aCutoff * (1.0 - v));
        out.cutoffOctaves = std::log2(std::exp2(exponent));
    }
    const double h = std::isfinite(r.humanize) ? r.humanize / 100.0 : 0.0;
    out.humanizeDb = h < 0.0 ? 0.0 : std::min(h, 1.0) * 3.0;
    return out;
}

double envelopeLevel(double t, double A, double D)
{
    if (t < 0.0)
        return 0.0;
    // With no attack this ramp is skipped, which also avoids dividing by zero.
    if (A > 0.0 && t < A)
        return t / A;
    const double tau = D > 0.01 ? D / 3.0 : 0.01 / 3.0;
    return std::exp(-(t - A) / tau);
}

}  // namespace kv6::ui::synthed
