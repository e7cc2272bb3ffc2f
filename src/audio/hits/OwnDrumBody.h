#pragma once
// The body of a lane's own drum, as its hits over the floor teach it. A
// kick's soft strokes lie 23 to 25 dB under its hard ones, under the lane's
// floor and at the level the snare's, toms' and cymbals' bleed reaches its
// mic: no level tells them apart. Their body does: tens of milliseconds after
// the stroke, once the beater's click has gone, a kick sounds at its own low
// pitch, a soft stroke with even less above it, while the other drums' bleed
// rings higher. The share of the input's energy under a low cutoff over that
// stretch, against the lane's loud hits', tells a soft stroke from bleed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

class OwnDrumBody {
public:
    // Forgets every hit. Audio thread, wait-free.
    void reset() noexcept { count_ = next_ = 0; }

    // A hit's low share (dB). Audio thread, wait-free.
    void note(double shareDb) noexcept
    {
        share_[static_cast<std::size_t>(next_)] = shareDb;
        next_ = (next_ + 1) % kHits;
        count_ = std::min(count_ + 1, kHits);
    }

    // The median of the remembered hits' low shares into shareDb once kLeast
    // are known. Audio thread, wait-free.
    bool share(double& shareDb) const noexcept
    {
        if (count_ < kLeast)
            return false;
        std::array<double, kHits> v = share_;
        const auto n = static_cast<std::size_t>(count_);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2), v.begin() + static_cast<std::ptrdiff_t>(n));
        shareDb = v[n / 2];
        return true;
    }

    static constexpr std::int32_t kHits = 8, kLeast = 3;

private:
    std::array<double, kHits> share_{};
    std::int32_t count_ = 0, next_ = 0;
};

// The energy of x over [from, to) and the share of it under cutoffHz.
struct BodyEnergy {
    double levelDb = -300.0;  // its mean square, dB
    double lowShareDb = 0.0;  // the share under the cutoff, dB (at most 0)
};

// x(k) gives sample k; the two one-pole low-passes settle from `warm` on (at
// most from). Any thread, wait-free.
template <typename Sample>
BodyEnergy bodyEnergy(const Sample& x, std::int64_t warm, std::int64_t from, std::int64_t to, double rate, double cutoffHz) noexcept
{
    const double a = 1.0 - std::exp(-2.0 * 3.141592653589793 * cutoffHz / rate);
    double y1 = 0.0, y2 = 0.0, low = 1e-30, all = 1e-30;
    for (std::int64_t k = std::min(warm, from); k < to; ++k) {
        const double v = static_cast<double>(x(k));
        y1 += a * (v - y1);
        y2 += a * (y1 - y2);
        if (k >= from) {
            low += y2 * y2;
            all += v * v;
        }
    }
    BodyEnergy e;
    e.levelDb = 10.0 * std::log10(all / static_cast<double>(std::max<std::int64_t>(1, to - from)));
    e.lowShareDb = 10.0 * std::log10(std::min(1.0, low / all));
    return e;
}

}  // namespace kv6::detect
