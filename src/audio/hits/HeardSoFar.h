#pragma once
// A quiet tom mic's first strokes, before the lane has learnt its level. Its
// own drum may lie 15 to 25 dB under the fixed floor (a mic 10 dB quieter),
// and then no stroke teaches the level either: on the tuning kits such a
// lane lost its first two to five fills. The lane's own level cannot tell
// them from another drum's bleed, which a mic may hear first and as loud
// (the kick's bleed in one take's tom mic peaks where another take's quiet
// toms do). What the same mic has played before can: a kit that plays for
// seconds into a tom mic leaves its bleed's loudest there, and the tom, when
// it comes, stands far over it; a clean mic has heard next to nothing.
// The listening starts with the mic's first sound over -90 dBFS (digital
// silence and dither lie under it), not with the playback: a take that opens with seconds of silence before the kit
// comes in would otherwise take the first bleed it hears for the tom.
// A cymbal plays on where a tom's fill stops: a quiet ride's first strokes
// often rise over a bar or two, and each would mask the next if counted at
// once. With a lag, a trigger counts only once it lies that far back.
#include <algorithm>
#include <array>
#include <cstdint>

namespace kv6::detect {

class HeardSoFar {
public:
    // Listens afresh from the next sound, the quietest trigger at floorDb; a
    // trigger counts `lag` samples after it (0: at once). Audio thread,
    // wait-free.
    void reset(double floorDb, std::int64_t lag = 0) noexcept
    {
        started_ = false;
        loudestDb_ = floorDb;
        lag_ = std::max<std::int64_t>(0, lag);
        pending_ = 0;
    }

    // Whether the listening has begun.
    bool started() const noexcept { return started_; }

    // A stretch of input from `at` (samples) peaking at peakDb: the listening
    // begins at the first that rises over kSilenceDb. Audio thread, wait-free.
    void hear(std::int64_t at, double peakDb) noexcept
    {
        if (!started_ && peakDb > kSilenceDb) {
            started_ = true;
            from_ = at;
        }
    }

    // A trigger at `at` (samples) peaking at peakDb. With the lag pending
    // triggers are kept; when more are pending than fit, the oldest counts
    // early. Audio thread, wait-free.
    void note(std::int64_t at, double peakDb) noexcept
    {
        if (lag_ == 0) {
            loudestDb_ = std::max(loudestDb_, peakDb);
            return;
        }
        if (pending_ == kPending)
            count(1);
        heard_[pending_++] = {at, peakDb};
    }

    // Whether a trigger at `at` (samples) peaking at peakDb stands at least
    // overDb over every trigger counted by then, after at least `listen`
    // samples of listening: in a take's first seconds the mic may not yet
    // have heard the kit's loud strokes. overDb 0: never. Audio thread,
    // wait-free.
    bool standsOver(std::int64_t at, double peakDb, std::int64_t listen, double overDb) noexcept
    {
        std::size_t due = 0;
        while (due < pending_ && heard_[due].at <= at - lag_)
            ++due;
        count(due);
        return overDb > 0.0 && started_ && at - from_ >= listen && peakDb >= loudestDb_ + overDb;
    }

private:
    struct Heard {
        std::int64_t at = 0;
        double peakDb = 0.0;
    };
    // Counts the oldest n pending triggers (oldest first) and drops them.
    void count(std::size_t n) noexcept
    {
        if (n == 0)
            return;
        for (std::size_t i = 0; i < n; ++i)
            loudestDb_ = std::max(loudestDb_, heard_[i].peakDb);
        std::copy(heard_.begin() + static_cast<std::ptrdiff_t>(n), heard_.begin() + static_cast<std::ptrdiff_t>(pending_), heard_.begin());
        pending_ -= n;
    }

    static constexpr double kSilenceDb = -90.0;
    static constexpr std::size_t kPending = 64;  // a second of strokes at 64 a second
    std::int64_t from_ = 0, lag_ = 0;
    double loudestDb_ = 0.0;
    std::array<Heard, kPending> heard_{};  // pending, oldest first
    std::size_t pending_ = 0;
    bool started_ = false;
};

}  // namespace kv6::detect
