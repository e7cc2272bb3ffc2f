#pragma once
// How long a lane's own drum opens before its attack, learnt from its strokes
// heard over silence. Some toms build their first half wave over a
// millisecond or so (2 % to 10 % of their peak) before the head speaks. Over
// silence the onset walks back through that opening to 2 % of the peak; over
// a floor (the last stroke's ring, the kit's bleed) the opening lies whole
// under it and the walk stops at the attack, that much late. The time from a
// clear stroke's onset to its first sample at 15 % of its peak (its attack)
// is the opening; the shortest of the last kKept stands for the drum, so a lane
// whose strokes open both slowly and at once (one tom slow, another not)
// moves none of them early.
#include <algorithm>
#include <array>
#include <cstdint>

namespace kv6::detect {

class DrumOpening {
public:
    static constexpr std::int32_t kKept = 8;

    // Forgets every opening (a new playback learns afresh). Audio thread, wait-free.
    void reset() noexcept { count_ = next_ = 0; }

    // A clear stroke's opening, in samples. Audio thread, wait-free.
    void note(std::int64_t samples) noexcept
    {
        kept_[static_cast<std::size_t>(next_)] = std::max<std::int64_t>(0, samples);
        next_ = (next_ + 1) % kKept;
        count_ = std::min(count_ + 1, kKept);
    }

    // The shortest of the kept openings once at least `least` are kept, else 0.
    // Any thread, wait-free.
    std::int64_t shortest(std::int32_t least) const noexcept
    {
        if (count_ < std::max(1, least))
            return 0;
        std::int64_t s = kept_[0];
        for (std::int32_t i = 1; i < count_; ++i)
            s = std::min(s, kept_[static_cast<std::size_t>(i)]);
        return s;
    }

private:
    std::array<std::int64_t, kKept> kept_{};
    std::int32_t count_ = 0, next_ = 0;
};

}  // namespace kv6::detect
