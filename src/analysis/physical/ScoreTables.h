#pragma once
// How the tree models' outputs become a distance and a 0..100 score: per
// fingerprint class and length mode an inner and an outer row of fixed weights.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kv6::physical {

struct ScoreSpec {
    std::int32_t modelA;
    std::int32_t modelB;  // -1 (outer rows only): the inner row's value
    float blend;
    float scaleA;
    float scaleB;
};

// Indexed by fingerprint class × 3 + length mode.
extern const std::array<ScoreSpec, 15> kInnerSpecs;
extern const std::array<ScoreSpec, 15> kOuterSpecs;

// The distance of the outer row, with the inner row's value standing for -1;
// model(i) gives model i's output and is called only for the models the rows
// need. Any thread; no allocation of its own.
float specDistance(const ScoreSpec& inner, const ScoreSpec& outer, const std::function<float(int)>& model);

// round(exp(-v) × 100) for +-0 and positive finite v, else -1. Any thread.
std::int32_t scorePercent(float distance) noexcept;

// A query recording: mono samples at any rate; lengthMode 0 long, 1 short,
// 2 shortest window (clamped).
struct QueryAudio {
    std::vector<float> samples;
    int sampleRate = 44100;
    int lengthMode = 0;
};

}  // namespace kv6::physical
