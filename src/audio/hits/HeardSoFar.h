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
#include <algorithm>
#include <cstdint>

namespace kv6::detect {

class HeardSoFar {
public:
    // Listens afresh from the next sound, the quietest trigger at floorDb.
    // Audio thread, wait-free.
    void reset(double floorDb) noexcept
    {
        started_ = false;
        loudestDb_ = floorDb;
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

    // A trigger peaking at peakDb. Audio thread, wait-free.
    void note(double peakDb) noexcept { loudestDb_ = std::max(loudestDb_, peakDb); }

    // Whether a trigger at `at` (samples) peaking at peakDb stands at least
    // overDb over every trigger heard, after at least `listen` samples of
    // listening: in a take's first seconds the mic may not yet have heard the
    // kit's loud strokes. overDb 0: never. Audio thread, wait-free.
    bool standsOver(std::int64_t at, double peakDb, std::int64_t listen, double overDb) const noexcept
    {
        return overDb > 0.0 && started_ && at - from_ >= listen && peakDb >= loudestDb_ + overDb;
    }

private:
    static constexpr double kSilenceDb = -90.0;
    std::int64_t from_ = 0;
    double loudestDb_ = 0.0;
    bool started_ = false;
};

}  // namespace kv6::detect
