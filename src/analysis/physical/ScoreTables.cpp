/*
 * Blends tree model outputs into one distance in two stages and maps that distance to a
 * percentage. The inner row mixes two models; the outer row mixes that result, models, or both,
 * and each term is divided by its own scale.
 */
#include "analysis/physical/ScoreTables.h"

#include <cmath>

namespace kv6::physical {

const std::array<ScoreSpec, 15> kInnerSpecs{{
    {9, 4, 0.75f, 4.550017f, 3.9965932f},
    {12, 5, 0.75f, 4.166314f, 4.618554f},
    {11, 7, 0.75f, 4.11137f, 5.2012396f},
    {8, 7, 0.75f, 6.863249f, 8.026987f},
    {13, 7, 0.25f, 7.296212f, 8.18507f},
    {5, 7, 0.75f, 7.766511f, 8.020489f},
    {12, 5, 0.5f, 7.257586f, 7.4326053f},
    {9, 5, 0.5f, 7.2436047f, 6.957387f},
    {7, 7, 0.0f, 6.4005594f, 6.4005594f},
    {6, 6, 0.0f, 6.9630256f, 6.9630256f},
    {10, 5, 0.5f, 8.802453f, 9.253005f},
    {10, 4, 0.75f, 8.589256f, 9.341265f},
    {4, 6, 0.5f, 6.2310305f, 5.2081623f},
    {8, 4, 0.75f, 6.0763307f, 6.174256f},
    {4, 4, 0.0f, 6.193097f, 6.193097f},
}};

// Row 1 (class 0, length mode 1) gives 0.75 × inner / 1.0008507 + 0.25 × model 0 / 4.4227543. Rows
// 13 and 14 name models on both sides, so their inner rows go unused.
const std::array<ScoreSpec, 15> kOuterSpecs{{
    {-1, -1, 0.0f, 0.99821794f, 0.99821794f},
    {-1, 0, 0.25f, 1.0008507f, 4.4227543f},
    {-1, -1, 0.0f, 0.9983159f, 0.9983159f},
    {-1, -1, 0.0f, 1.0027227f, 1.0027227f},
    {-1, -1, 0.0f, 1.0013669f, 1.0013669f},
    {-1, 0, 0.75f, 1.002269f, 7.927674f},
    {-1, -1, 0.0f, 1.0012801f, 1.0012801f},
    {-1, -1, 0.0f, 1.0036807f, 1.0036807f},
    {-1, -1, 0.0f, 1.0f, 1.0f},
    {-1, 2, 0.25f, 1.0f, 7.847995f},
    {-1, 1, 0.25f, 0.9997239f, 8.127525f},
    {-1, 3, 0.5f, 1.0004942f, 8.075415f},
    {-1, 0, 0.5f, 1.0019366f, 6.5014935f},
    {0, 3, 0.5f, 6.485651f, 6.366065f},
    {0, 3, 0.25f, 6.308441f, 6.0728025f},
}};

namespace scoretables {

float rowValue(const ScoreSpec& row, float inner, const std::function<float(int)>& model)
{
    const auto x = [&](std::int32_t k) { return k >= 0 ? model(k) : inner; };
    // With blend 0 modelB is not evaluated, which saves a model run.
    if (row.blend == 0.0f)
        return x(row.modelA) / row.scaleA;
    return (x(row.modelA) * (1.0f - row.blend)) / row.scaleA + (row.blend * x(row.modelB)) / row.scaleB;
}

}  // namespace scoretables

float specDistance(const ScoreSpec& inner, const ScoreSpec& outer, const std::function<float(int)>& model)
{
    // The inner row costs up to two model runs, so it is computed only if a term that counts
    // refers to it.
    const bool needsInner = outer.modelA == -1 || (outer.blend != 0.0f && outer.modelB == -1);
    const float u = needsInner ? scoretables::rowValue(inner, 0.0f, model) : 0.0f;
    return scoretables::rowValue(outer, u, model);
}

std::int32_t scorePercent(float distance) noexcept
{
    // Written as a negation so that NaN, which fails both comparisons, also gives -1. A distance
    // of 0.25 gives 78 and ln 2 gives 50.
    if (!(distance == 0.0f || (distance > 0.0f && std::isfinite(distance))))
        return -1;
    return static_cast<std::int32_t>(std::lround(std::exp(-static_cast<double>(distance)) * 100.0));
}

}  // namespace kv6::physical
