#pragma once
// The body of a lane's own drum, as its hits over the floor teach it. A
// kick's soft strokes lie 23 to 25 dB under its hard ones, under the lane's
// floor and at the level the snare's, toms' and cymbals' bleed reaches its
// mic: no level tells them apart. Their body does: tens of milliseconds after
// the stroke, once the beater's click has gone, a kick sounds at its own low
// pitch, a soft stroke with even less above it, while the other drums' bleed
// rings higher. A snare's ghost strokes lie as far under its accents, among
// the kick's and toms' bleed, which rings lower than the snare's shell, and
// the hat's, which has hardly any shell at all; its wires' noise rings on
// over the toms'. The shares of the input's energy under a low cutoff and
// over a high one over that stretch, against the lane's loud hits', tell a
// soft stroke from bleed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

// The energy of x over [from, to) and its shares under and over two cutoffs.
struct BodyEnergy {
    double levelDb = -300.0;   // its mean square, dB
    double lowShareDb = 0.0;   // the share under the low cutoff, dB (at most 0)
    double highShareDb = 0.0;  // the share over the high cutoff, dB (0 without one)
};

// How far a stroke's shares may lie from the lane's own, dB.
struct BodyMatch {
    double lowUnder = 0.0, lowOver = 1e9, highUnder = 0.0;
};

class OwnDrumBody {
public:
    // Forgets every hit. Audio thread, wait-free.
    void reset() noexcept { count_ = next_ = 0; }

    // A hit's body. Audio thread, wait-free.
    void note(const BodyEnergy& e) noexcept
    {
        low_[static_cast<std::size_t>(next_)] = e.lowShareDb;
        high_[static_cast<std::size_t>(next_)] = e.highShareDb;
        next_ = (next_ + 1) % kHits;
        count_ = std::min(count_ + 1, kHits);
    }

    // Whether the lane knows its body: at least kLeast hits. Audio thread, wait-free.
    bool known() const noexcept { return count_ >= kLeast; }

    // Whether e's shares lie within m of the remembered hits' medians (false
    // until known). Audio thread, wait-free.
    bool matches(const BodyEnergy& e, const BodyMatch& m) const noexcept
    {
        if (!known())
            return false;
        const double low = median(low_), high = median(high_);
        return e.lowShareDb >= low - m.lowUnder && e.lowShareDb <= low + m.lowOver && e.highShareDb >= high - m.highUnder;
    }

    static constexpr std::int32_t kHits = 8, kLeast = 3;

private:
    double median(std::array<double, kHits> v) const noexcept
    {
        const auto n = static_cast<std::size_t>(count_);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2), v.begin() + static_cast<std::ptrdiff_t>(n));
        return v[n / 2];
    }

    std::array<double, kHits> low_{}, high_{};
    std::int32_t count_ = 0, next_ = 0;
};

// x(k) gives sample k; the one-pole low-pass pairs settle from `warm` on (at
// most from). highHz 0: no high share. Any thread, wait-free.
template <typename Sample>
BodyEnergy bodyEnergy(const Sample& x, std::int64_t warm, std::int64_t from, std::int64_t to, double rate, double cutoffHz,
                      double highHz = 0.0) noexcept
{
    const auto coefficient = [rate](double hz) { return 1.0 - std::exp(-2.0 * 3.141592653589793 * hz / rate); };
    const double a = coefficient(cutoffHz), b = coefficient(highHz);
    double y1 = 0.0, y2 = 0.0, z1 = 0.0, z2 = 0.0, low = 1e-30, high = 1e-30, all = 1e-30;
    for (std::int64_t k = std::min(warm, from); k < to; ++k) {
        const double v = static_cast<double>(x(k));
        y1 += a * (v - y1);
        y2 += a * (y1 - y2);
        z1 += b * (v - z1);
        z2 += b * (z1 - z2);
        if (k >= from) {
            low += y2 * y2;
            high += (v - z2) * (v - z2);
            all += v * v;
        }
    }
    BodyEnergy e;
    e.levelDb = 10.0 * std::log10(all / static_cast<double>(std::max<std::int64_t>(1, to - from)));
    e.lowShareDb = 10.0 * std::log10(std::min(1.0, low / all));
    e.highShareDb = highHz > 0.0 ? 10.0 * std::log10(std::min(1.0, high / all)) : 0.0;
    return e;
}

// The peak of |x| over [from, to), dB (-180 for silence). Any thread, wait-free.
template <typename Sample>
double peakDb(const Sample& x, std::int64_t from, std::int64_t to) noexcept
{
    double p = 1e-9;
    for (std::int64_t k = from; k < to; ++k)
        p = std::max(p, std::fabs(static_cast<double>(x(k))));
    return 20.0 * std::log10(p);
}

}  // namespace kv6::detect
