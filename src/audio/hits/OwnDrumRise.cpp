/*
 * Keeps the latest trigger peaks and times in a ring that note() overwrites oldest first; rises()
 * and mixed() judge only its filled slots.
 */
#include "audio/hits/OwnDrumRise.h"

#include <algorithm>
#include <cstddef>

namespace kv6::detect {

void OwnDrumRise::reset() noexcept
{
    count_ = next_ = 0;
}

void OwnDrumRise::note(double peakDb, double seconds) noexcept
{
    recent_[static_cast<std::size_t>(next_)] = peakDb;
    at_[static_cast<std::size_t>(next_)] = seconds;
    next_ = (next_ + 1) % kRecent;
    count_ = std::min(count_ + 1, kRecent);
}

bool OwnDrumRise::rises(double peakDb, double seconds, double riseDb) const noexcept
{
    if (count_ < kLeast)
        return false;
    std::array<double, kRecent> v{};
    for (std::int32_t i = 0; i < count_; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // A peak noted 3.5 s ago is 2 s past the grace, so it counts 12 dB lower.
        v[k] = recent_[k] - kFallDb * std::max(0.0, seconds - at_[k] - kGraceSeconds);
    }
    // The median took the bleed of a back beat over its ghost strokes for a tom.
    const auto loud = v.begin() + (3 * (count_ - 1) + 2) / 4;
    // Of 4 peaks this picks the third smallest, of 8 the sixth.
    std::nth_element(v.begin(), loud, v.begin() + count_);
    return peakDb >= *loud + riseDb;
}

bool OwnDrumRise::mixed() const noexcept
{
    if (count_ < kLeast)
        return false;
    // Compares the peaks as noted, without the fall over time that rises() applies.
    const auto [lo, hi] = std::minmax_element(recent_.begin(), recent_.begin() + count_);
    return *hi - *lo > kOneSource;
}

}  // namespace kv6::detect
