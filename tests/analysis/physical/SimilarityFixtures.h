#pragma once
// Generated drum hits and the fingerprints the product's own stages make of them,
// for the pair-feature, tree and scoring tests.
#include "analysis/physical/Cd6.h"
#include "analysis/physical/Extraction.h"
#include "analysis/physical/LayerAnalysis.h"
#include "analysis/physical/QueryFingerprint.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kv6::test::physical {

// A hit of drum type 0..4 at 44.1 kHz: a pitched body with a pitch drop and a noise
// burst; family picks the drum (pitch, decay, noise colour), take varies level,
// noise and a little timing.
inline std::vector<float> synthHit(int drumType, int family, int take, std::size_t length = 22050)
{
    std::mt19937 rng(static_cast<unsigned>(1000 * drumType + 37 * family + take + 1));
    std::normal_distribution<double> noise(0.0, 1.0);
    const double pitch[5] = {50.0, 180.0, 400.0, 110.0, 300.0};
    const double decay[5] = {0.25, 0.12, 0.05, 0.3, 0.8};
    const double noiseShare[5] = {0.05, 0.6, 0.95, 0.15, 0.9};
    const double f0 = pitch[drumType] * (1.0 + 0.35 * family);
    const double tau = decay[drumType] * (1.0 + 0.25 * (family % 3));
    const double gain = 0.5 + 0.1 * (take % 4);
    const std::size_t lead = 200 + static_cast<std::size_t>(take % 3) * 20;
    std::vector<float> x(length, 0.0f);
    double phase = 0.0, lp = 0.0;
    const double colour = 0.2 + 0.15 * family;
    for (std::size_t i = lead; i < length; ++i) {
        const double t = double(i - lead) / 44100.0;
        phase += 2.0 * M_PI * f0 * (1.0 + 1.5 * std::exp(-t / 0.02)) / 44100.0;
        lp += colour * (noise(rng) - lp);
        const double body = (1.0 - noiseShare[drumType]) * std::sin(phase) * std::exp(-t / tau);
        const double hiss = noiseShare[drumType] * (noise(rng) - lp) * 0.5 * std::exp(-t / (tau * 0.6));
        x[i] = static_cast<float>(gain * (body + hiss));
    }
    return x;
}

// The query fingerprint of a 44.1 kHz hit (one single-block layer).
inline kv6::physical::Cd6 queryPrint(const std::vector<float>& hit, int drumType, int lengthMode = 0)
{
    kv6::physical::QueryAudio q;
    q.samples = hit;
    q.sampleRate = 44100;
    q.lengthMode = lengthMode;
    return *kv6::physical::prepareQueryFingerprint(q, static_cast<std::uint8_t>(drumType)).fingerprint;
}

// A two-recording fingerprint as a kit holds it: both sonograms combined, one layer each.
inline kv6::physical::Cd6 kitPrint(const std::vector<float>& first, const std::vector<float>& second, int drumType)
{
    using namespace kv6::physical;
    Cd6 fp = queryPrint(first, drumType);
    const std::vector<double> a = toNormalisedDoubles(first.data(), std::min<std::size_t>(first.size(), 88200));
    const std::vector<double> b = toNormalisedDoubles(second.data(), std::min<std::size_t>(second.size(), 88200));
    const Sonogram sa = computeSonogram(a.data(), a.size(), fp.fingerprintClass);
    const Sonogram sb = computeSonogram(b.data(), b.size(), fp.fingerprintClass);
    combineSonograms(sa, &sb, fp);
    fp.layers.assign(2, {});
    computeLayer(fp.layers[0], a.data(), a.size(), false);
    computeLayer(fp.layers[1], b.data(), b.size(), false);
    return fp;
}

}  // namespace kv6::test::physical
