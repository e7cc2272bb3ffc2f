#pragma once
// Test material and measures for the stretch engine, shared with its benchmark: drum-like
// stereo signals, a block driver, and the audible measures (frequency of the strongest
// partial, length of a burst by its envelope).
#include "audio/voices/stretch/StretchEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kv6::test::stretch {

struct Stereo {
    std::vector<float> ch[2];
    explicit Stereo(std::size_t n = 0)
    {
        ch[0].assign(n, 0.0f);
        ch[1].assign(n, 0.0f);
    }
    std::size_t size() const { return ch[0].size(); }
};

// Repeatable noise in [-1, 1).
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state(seed | 1u) {}
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) * (2.0f / 4294967296.0f) - 1.0f;
    }

private:
    std::uint32_t state;
};

// Hits every `spacing` seconds: a decaying noise burst plus decaying sines (a kick-like
// falling tone on the left, a tom-like tone on the right), different per channel.
inline Stereo drumLike(double rate, double seconds, double spacing = 0.25, std::uint32_t seed = 7)
{
    const auto n = static_cast<std::size_t>(rate * seconds);
    Stereo s(n);
    Noise noise(seed);
    const auto every = static_cast<std::size_t>(rate * spacing);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hit = i / every;
        const double t = static_cast<double>(i % every) / rate;
        const double accent = (hit % 4 == 0) ? 0.9 : 0.5;
        const double snap = std::exp(-t / 0.015) * noise.next();
        const double body = std::exp(-t / 0.12);
        const double left = accent * (0.5 * snap + 0.6 * body * std::sin(2 * std::numbers::pi * (55.0 + 90.0 * std::exp(-t / 0.03)) * t));
        const double right = accent * (0.4 * snap + 0.5 * body * std::sin(2 * std::numbers::pi * 196.0 * t + 0.3 * hit));
        s.ch[0][i] = static_cast<float>(left);
        s.ch[1][i] = static_cast<float>(right);
    }
    return s;
}

inline Stereo sine(double rate, double seconds, double hz, double amplitude = 0.5)
{
    const auto n = static_cast<std::size_t>(rate * seconds);
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        s.ch[0][i] = v;
        s.ch[1][i] = v;
    }
    return s;
}

// Feeds `input` through the engine in blocks of outBlock output samples, taking
// round(outBlock x speed) input samples per block (speed = input per output).
inline Stereo run(dsp::StretchEngine& engine, const Stereo& input, int outBlock, double speed, std::size_t outLength)
{
    Stereo out(outLength);
    std::size_t inPos = 0;
    double inExact = 0.0;
    for (std::size_t o = 0; o < outLength; o += static_cast<std::size_t>(outBlock)) {
        const int outCount = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(outBlock), outLength - o));
        inExact += outCount * speed;
        const auto inEnd = std::min(input.size(), static_cast<std::size_t>(std::llround(inExact)));
        const int inCount = static_cast<int>(inEnd > inPos ? inEnd - inPos : 0);
        const float* in[2] = {input.ch[0].data() + inPos, input.ch[1].data() + inPos};
        float* outp[2] = {out.ch[0].data() + o, out.ch[1].data() + o};
        engine.render(in, inCount, outp, outCount);
        inPos += static_cast<std::size_t>(inCount);
    }
    return out;
}

// Largest |out[j] - in[j - delay]| over j in [from, to).
inline double delayedError(const Stereo& in, const Stereo& out, int delay, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t j = from; j < to && j < out.size(); ++j) {
            const double ref = j >= static_cast<std::size_t>(delay) ? in.ch[c][j - static_cast<std::size_t>(delay)] : 0.0;
            worst = std::max(worst, std::abs(static_cast<double>(out.ch[c][j]) - ref));
        }
    return worst;
}

// Frequency of the strongest partial of x[from, from + length) between lo and hi Hz, found on a
// Hann-windowed spectrum scanned at 0.5 Hz and refined to 0.01 Hz.
inline double strongestFrequency(const std::vector<float>& x, std::size_t from, std::size_t length, double rate,
                                 double lo, double hi)
{
    const auto magnitude = [&](double f) {
        double re = 0.0;
        double im = 0.0;
        const double w = 2 * std::numbers::pi * f / rate;
        for (std::size_t n = 0; n < length; ++n) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length));
            const double v = hann * x[from + n];
            re += v * std::cos(w * static_cast<double>(n));
            im -= v * std::sin(w * static_cast<double>(n));
        }
        return re * re + im * im;
    };
    double best = lo;
    double bestMag = -1.0;
    for (double f = lo; f <= hi; f += 0.5) {
        const double m = magnitude(f);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 0.5; f <= centre + 0.5; f += 0.01) {
        const double m = magnitude(f);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    return best;
}

// Length in samples of the span where the 5 ms RMS envelope of x stays above half of its peak
// (first to last crossing).
inline double burstLength(const std::vector<float>& x, double rate)
{
    const auto window = static_cast<std::size_t>(rate * 0.005);
    std::vector<double> env(x.size(), 0.0);
    double acc = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        acc += static_cast<double>(x[i]) * x[i];
        if (i >= window)
            acc -= static_cast<double>(x[i - window]) * x[i - window];
        env[i] = std::sqrt(std::max(acc, 0.0) / static_cast<double>(window));
    }
    const double peak = *std::max_element(env.begin(), env.end());
    std::size_t first = 0;
    std::size_t last = 0;
    bool seen = false;
    for (std::size_t i = 0; i < env.size(); ++i)
        if (env[i] >= 0.5 * peak) {
            if (!seen)
                first = i;
            seen = true;
            last = i;
        }
    return seen ? static_cast<double>(last - first) : 0.0;
}

// A tone burst: `seconds` of a sine with 5 ms raised-cosine edges, after `lead` seconds of
// silence and followed by `tail` seconds of silence.
inline Stereo toneBurst(double rate, double lead, double seconds, double tail, double hz)
{
    const auto a = static_cast<std::size_t>(rate * lead);
    const auto b = static_cast<std::size_t>(rate * seconds);
    const auto n = a + b + static_cast<std::size_t>(rate * tail);
    const auto edge = static_cast<std::size_t>(rate * 0.005);
    Stereo s(n);
    for (std::size_t i = 0; i < b; ++i) {
        double g = 1.0;
        if (i < edge)
            g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(edge));
        if (b - i < edge)
            g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(b - i) / static_cast<double>(edge));
        const auto v = static_cast<float>(0.5 * g * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        s.ch[0][a + i] = v;
        s.ch[1][a + i] = v;
    }
    return s;
}

}  // namespace kv6::test::stretch
