#pragma once
// Signals, IRs and a double-precision direct convolution for the convolution tests.
#include "audio/chain/PartitionedConvolver.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kv6::render::test {

// Uniform noise in [-1, 1), reproducible.
inline std::vector<float> noise(std::size_t n, std::uint32_t seed, float scale = 1.0f)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(g) * scale;
    return v;
}

// A decaying noise IR, as rooms have: about unit energy.
inline std::vector<float> roomIr(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v = noise(n, seed);
    const double tau = static_cast<double>(n) / 5.0 + 1.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        v[i] *= static_cast<float>(std::exp(-static_cast<double>(i) / tau));
        energy += static_cast<double>(v[i]) * v[i];
    }
    const auto norm = static_cast<float>(1.0 / std::sqrt(energy > 0.0 ? energy : 1.0));
    for (auto& x : v)
        x *= norm;
    return v;
}

// sum over k of ir[k] * x[t - k], in double.
inline double directAt(const std::vector<float>& x, const std::vector<float>& ir, std::size_t t)
{
    double y = 0.0;
    const std::size_t kmax = std::min(ir.size() - 1, t);
    for (std::size_t k = 0; k <= kmax && !ir.empty(); ++k)
        y += static_cast<double>(ir[k]) * x[t - k];
    return y;
}

inline std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& ir)
{
    std::vector<double> y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t)
        y[t] = directAt(x, ir, t);
    return y;
}

// Asks the engine for a new IR, as the IR preparation does: both channels as
// long as the longer one, the shorter padded with zeros.
inline int request(PartitionedConvolver& c, std::vector<float> left, std::vector<float> right)
{
    const std::size_t n = std::max(left.size(), right.size());
    left.resize(n, 0.0f);
    right.resize(n, 0.0f);
    const int slot = c.spareSlot();
    if (slot < 0 || !c.loadSlot(slot, left.data(), right.data(), static_cast<std::int32_t>(n)))
        return -1;
    c.requestedSlot.store(slot);
    return slot;
}

// An engine for IRs up to maxLength with one stereo IR current from the start.
inline std::unique_ptr<PartitionedConvolver> engineWith(std::int64_t maxLength, std::int32_t phase,
                                                        const std::vector<float>& left, const std::vector<float>& right)
{
    auto c = std::make_unique<PartitionedConvolver>();
    c->prepare(maxLength, phase);
    if (request(*c, left, right) < 0)
        return nullptr;
    c->clear();
    return c;
}

struct StereoOut {
    std::vector<float> left;
    std::vector<float> right;
};

// Runs both channels through the engine in pieces of `piece` samples.
inline StereoOut run(PartitionedConvolver& c, const std::vector<float>& inL, const std::vector<float>& inR,
                     std::size_t piece = 4096)
{
    StereoOut out{std::vector<float>(inL.size()), std::vector<float>(inR.size())};
    for (std::size_t i = 0; i < inL.size(); i += piece) {
        const auto n = static_cast<std::int32_t>(std::min(piece, inL.size() - i));
        c.process(inL.data() + i, inR.data() + i, out.left.data() + i, out.right.data() + i, n);
    }
    return out;
}

}  // namespace kv6::render::test
