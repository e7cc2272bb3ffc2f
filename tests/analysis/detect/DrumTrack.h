#pragma once
// A synthesised drum track with hits at known sample positions, for the
// detector tests and the detection benchmark: kick = pitch-swept sine with a
// click, snare = tone plus noise, hat = short high-passed noise, over a -60 dB
// noise floor. Deterministic: the same arguments give the same samples.
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::test {

enum class Drum { Kick, Snare, Hat };

struct DrumHit {
    double seconds = 0.0;
    Drum drum = Drum::Kick;
    float gain = 1.0f;
};

struct DrumTrack {
    double rate = 44100.0;
    std::vector<float> samples;
    std::vector<std::int64_t> onsets;  // sample position of each hit, in order
};

class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 1u : seed) {}
    // Uniform in [-1, 1).
    float next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    std::uint32_t state_;
};

inline void addDrum(std::vector<float>& out, std::int64_t at, double rate, Drum drum, float gain, Noise& noise)
{
    constexpr double pi = 3.141592653589793;
    const auto length = static_cast<std::int64_t>(0.35 * rate);
    double phase = pi / 2.0;  // starts at full amplitude: a sharp onset
    float hpPrev = 0.0f, hpOut = 0.0f;
    const float hpCoef = static_cast<float>(std::exp(-2.0 * pi * 6000.0 / rate));
    for (std::int64_t i = 0; i < length && at + i < static_cast<std::int64_t>(out.size()); ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        switch (drum) {
        case Drum::Kick: {
            const double f = 50.0 + 110.0 * std::exp(-t / 0.03);
            phase += 2.0 * pi * f / rate;
            v = std::sin(phase) * std::exp(-t / 0.08) + 0.6 * noise.next() * std::exp(-t / 0.0015);
            break;
        }
        case Drum::Snare: {
            phase += 2.0 * pi * 190.0 / rate;
            v = 0.5 * std::sin(phase) * std::exp(-t / 0.06) + 0.7 * noise.next() * std::exp(-t / 0.09);
            break;
        }
        case Drum::Hat: {
            if (t > 0.12)
                break;
            const float x = noise.next();
            hpOut = hpCoef * (hpOut + x - hpPrev);  // one-pole high-pass
            hpPrev = x;
            v = 1.6 * hpOut * std::exp(-t / 0.012);
            break;
        }
        }
        out[static_cast<std::size_t>(at + i)] += gain * static_cast<float>(v);
    }
}

// The hits laid out at the rate; `floor` adds the -60 dB noise everywhere.
inline DrumTrack makeDrumTrack(double rate, double seconds, const std::vector<DrumHit>& hits, std::uint32_t seed = 7)
{
    DrumTrack track;
    track.rate = rate;
    track.samples.assign(static_cast<std::size_t>(seconds * rate), 0.0f);
    Noise noise(seed);
    for (float& s : track.samples)
        s = 0.001f * noise.next();
    for (const DrumHit& h : hits) {
        const auto at = static_cast<std::int64_t>(std::llround(h.seconds * rate));
        addDrum(track.samples, at, rate, h.drum, h.gain, noise);
        track.onsets.push_back(at);
    }
    return track;
}

// A groove: kick on 1 and 3, snare on 2 and 4, hats on the off-beats, with
// varied dynamics, `bars` bars at `bpm`, starting at `start` seconds.
inline std::vector<DrumHit> groove(double start, int bars, double bpm = 120.0)
{
    std::vector<DrumHit> hits;
    const double beat = 60.0 / bpm;
    std::uint32_t n = 0;
    for (int bar = 0; bar < bars; ++bar) {
        for (int b = 0; b < 4; ++b) {
            const double t = start + (bar * 4 + b) * beat;
            const float vary = 0.85f + 0.15f * static_cast<float>((n++ * 37u) % 5u) / 4.0f;
            hits.push_back({t, b % 2 == 0 ? Drum::Kick : Drum::Snare, (b % 2 == 0 ? 0.9f : 0.7f) * vary});
            hits.push_back({t + beat / 2.0, Drum::Hat, 0.4f * vary});
        }
    }
    return hits;
}

}  // namespace kv6::test
