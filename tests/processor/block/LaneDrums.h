#pragma once
// One synthesised drum per lane (kick, snare, hat, toms, ride, crash) with
// three velocity layers, the lane's kit written from them by the kit writer,
// and short tracks of known hits: what the detection tests play through the
// processor. Every sample starts with 2 ms of silence before its attack, as
// recorded drums start with some room before the stick lands.
#include "processor/block/HostPlayRig.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::lanedrums {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr std::int64_t kLeadIn = 96;  // 2 ms at 48 kHz
inline const char* const kLaneNames[6] = {"kick", "snare", "hat", "toms", "ride", "crash"};

// Deterministic noise in [-1, 1].
struct Noise {
    std::uint32_t state;
    explicit Noise(std::uint32_t seed) : state(seed * 2654435761u + 1u) {}
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
};

// The lane's drum at full level (peak about 0.9), `seconds` long after the lead-in.
inline std::vector<float> drum(int lane, std::uint32_t seed = 1)
{
    const double twoPi = 6.283185307179586;
    const double seconds = lane >= 4 ? 1.5 : (lane == 3 ? 0.6 : 0.3);
    const auto n = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> s(static_cast<std::size_t>(kLeadIn) + n, 0.0f);
    Noise noise(seed + static_cast<std::uint32_t>(lane) * 97u);
    double phase = 0.0;
    float previous = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        switch (lane) {
        case 0: {  // a falling sine and a beater click
            phase += twoPi * (50.0 + 90.0 * std::exp(-t / 0.03)) / kRate;
            v = 0.85 * std::exp(-t / 0.18) * std::sin(phase) + 0.3 * std::exp(-t / 0.002) * noise.next();
            break;
        }
        case 1:  // a tone and a burst of noise
            v = 0.45 * std::exp(-t / 0.08) * std::sin(twoPi * 185.0 * t) + 0.5 * std::exp(-t / 0.06) * noise.next();
            break;
        case 2: {  // high noise, a short decay
            const float x = noise.next();
            v = 0.9 * std::exp(-t / 0.035) * 0.5 * (x - previous);
            previous = x;
            break;
        }
        case 3:  // a low tone, a long decay
            v = 0.9 * std::exp(-t / 0.25) * std::sin(twoPi * 120.0 * t) * (1.0 - std::exp(-t / 0.0005));
            break;
        default: {  // cymbals: inharmonic partials and noise
            const double decay = lane == 4 ? 1.2 : 0.7;
            const double partials[] = {3150.0, 4310.0, 5770.0, 7930.0, 9210.0};
            for (const double f : partials)
                v += 0.13 * std::sin(twoPi * f * t);
            const float x = noise.next();
            v = std::exp(-t / decay) * (v + (lane == 5 ? 0.5 : 0.15) * 0.5 * (x - previous));
            previous = x;
            break;
        }
        }
        s[static_cast<std::size_t>(kLeadIn) + i] = static_cast<float>(v);
    }
    return s;
}

inline const std::vector<float>& cachedDrum(int lane)
{
    static std::vector<float> drums[6];
    if (drums[lane].empty())
        drums[lane] = drum(lane);
    return drums[lane];
}

// The lane's kit: its drum at three velocity layers.
inline std::string writeLaneKit(int lane, const std::string& dir, const std::string& stem = {}, float gain = 1.0f)
{
    std::vector<hostplay::DrumSample> layers;
    for (const float g : {0.35f, 0.65f, 1.0f}) {
        hostplay::DrumSample s;
        s.name = std::string(kLaneNames[lane]) + "-" + std::to_string(static_cast<int>(g * 100.0f));
        s.rate = static_cast<std::uint32_t>(kRate);
        for (const float v : cachedDrum(lane))
            s.samples.push_back(v * g * gain);
        layers.push_back(std::move(s));
    }
    return hostplay::writeKit(layers, dir, lane, stem.empty() ? std::string(kLaneNames[lane]) : stem);
}

struct Hit {
    std::int64_t frame = 0;  // where the sample is placed
    float gain = 1.0f;
    std::int64_t onset() const { return frame + kLeadIn; }
};

// `hits` of the lane's drum into a track of `frames` (a multiple of the block).
// Another `take` than 1 plays a take of the drum that is not the kit's own
// sound (its noise differs), as a recording played against a kit is.
inline std::vector<float> track(int lane, const std::vector<Hit>& hits, std::size_t frames, std::uint32_t take = 1)
{
    std::vector<float> t(frames / kBlock * kBlock, 0.0f);
    const std::vector<float> other = take != 1 ? drum(lane, take) : std::vector<float>();
    const std::vector<float>& s = take != 1 ? other : cachedDrum(lane);
    for (const Hit& h : hits)
        for (std::size_t i = 0; i < s.size() && static_cast<std::size_t>(h.frame) + i < t.size(); ++i)
            t[static_cast<std::size_t>(h.frame) + i] += h.gain * s[i];
    return t;
}

// Loud and medium hits a lane's default detection finds, the first one loud
// at 100 ms; cymbals further apart and loud, as a softer cymbal hit over the
// ringing of a louder one is not detected.
inline std::vector<Hit> defaultHits(int lane)
{
    const bool cymbal = lane >= 4;
    const std::int64_t spacing = cymbal ? 38400 : 16800;  // 800 ms, 350 ms
    const float gains[] = {0.9f, 0.55f, 0.8f, 0.45f, 1.0f, 0.7f, 0.6f, 0.85f};
    const float cymbalGains[] = {0.9f, 1.0f, 0.95f, 1.0f};
    std::vector<Hit> hits;
    for (int i = 0; i < (cymbal ? 4 : 8); ++i)
        hits.push_back({4800 + i * spacing + (i % 3) * 37, cymbal ? cymbalGains[i] : gains[i]});
    return hits;
}

}  // namespace kv6::lanedrums
