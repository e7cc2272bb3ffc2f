#pragma once
// The opening of a lane's own drum, as its hits over the floor teach it: what
// a soft stroke under the floor shows of its drum within a few milliseconds,
// where a short look-ahead has no body to weigh (OwnDrumBody.h). A snare's
// ghost stroke opens with its head and wires as its accents do: how its
// opening's energy spreads from 150 Hz to 12 kHz lies within a few dB of
// theirs. The bleed under its floor does not: the kick's and the toms' open
// with more of it low and less high, the hat's with more high. No one band
// decides on every kit (a kit's ghost strokes and rimshots stray in one band
// or another, its bleed in others), so the stroke is judged by how far its
// shares lie from the hits' over all bands at once.
#include "audio/hits/OwnDrumBody.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kv6::detect {

// A stroke's shares of its opening's energy, dB (each at most 0): under 150,
// 400, 1000 and 3000 Hz and over 1.5, 4, 8 and 12 kHz.
struct OpeningShares {
    static constexpr std::size_t kBands = 8;
    std::array<double, kBands> db{};
};

// The shares of x over [onset, onset + length); the filters settle over the
// 5 ms before the onset. x(k) gives sample k. Any thread, wait-free.
template <typename Sample>
OpeningShares openingShares(const Sample& x, std::int64_t onset, std::int64_t length, double rate) noexcept
{
    constexpr std::array<std::array<double, 2>, 4> kCutoffs{{{150.0, 1500.0}, {400.0, 4000.0}, {1000.0, 8000.0}, {3000.0, 12000.0}}};
    const auto settle = static_cast<std::int64_t>(0.005 * rate);
    OpeningShares s;
    for (std::size_t i = 0; i < kCutoffs.size(); ++i) {
        const BodyEnergy e = bodyEnergy(x, onset - settle, onset, onset + length, rate, kCutoffs[i][0], kCutoffs[i][1]);
        s.db[2 * i] = e.lowShareDb;
        s.db[2 * i + 1] = e.highShareDb;
    }
    return s;
}

class OwnDrumOpening {
public:
    // Forgets every hit. Audio thread, wait-free.
    void reset() noexcept { count_ = next_ = 0; }

    // A hit's opening. Audio thread, wait-free.
    void note(const OpeningShares& s) noexcept
    {
        for (std::size_t b = 0; b < OpeningShares::kBands; ++b)
            shares_[b][static_cast<std::size_t>(next_)] = s.db[b];
        next_ = (next_ + 1) % kHits;
        count_ = std::min(count_ + 1, kHits);
    }

    // Whether the lane knows its opening: at least kLeast hits. Audio thread, wait-free.
    bool known() const noexcept { return count_ >= kLeast; }

    // The root mean square, over the bands, of how far s lies from the
    // remembered hits' medians, dB (known() first). Audio thread, wait-free.
    double distanceDb(const OpeningShares& s) const noexcept
    {
        double sum = 0.0;
        for (std::size_t b = 0; b < OpeningShares::kBands; ++b) {
            const double d = s.db[b] - median(shares_[b]);
            sum += d * d;
        }
        return std::sqrt(sum / static_cast<double>(OpeningShares::kBands));
    }

    // Whether s lies within withinDb of the remembered hits (false until
    // known). Audio thread, wait-free.
    bool matches(const OpeningShares& s, double withinDb) const noexcept { return known() && distanceDb(s) <= withinDb; }

    static constexpr std::int32_t kHits = 8, kLeast = 3;

private:
    double median(std::array<double, kHits> v) const noexcept
    {
        const auto n = static_cast<std::size_t>(count_);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2), v.begin() + static_cast<std::ptrdiff_t>(n));
        return v[n / 2];
    }

    std::array<std::array<double, kHits>, OpeningShares::kBands> shares_{};
    std::int32_t count_ = 0, next_ = 0;
};

}  // namespace kv6::detect
