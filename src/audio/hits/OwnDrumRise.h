#pragma once
// Whether a tom lane that has not heard its own drum for certain hears it now.
// A tom mic often plays the kick's, snare's and hat's bleed for seconds before
// its first tom; the lane's level, learnt from that bleed, put its floor under
// the louder bleed strokes, which came out as hits (on the tuning kits nearly
// every false tom note-on came before the lane's first tom). The lane's own
// drum, when it comes, stands far over what the mic has been playing; the
// bleed of the kit's other drums does not.
#include <array>
#include <cstdint>
#include <limits>

namespace kv6::detect {

class OwnDrumRise {
public:
    // Forgets every trigger heard. Audio thread, wait-free.
    void reset() noexcept;

    // A trigger's peak (dB) at `seconds` into the recent ones.
    // Audio thread, wait-free.
    void note(double peakDb, double seconds) noexcept;

    // Whether a trigger peaking at peakDb at `seconds` rises at least riseDb
    // over the recent triggers' loud ones (the upper quartile of the last
    // kRecent), each falling kFallDb a second from kGraceSeconds after it
    // sounded: a mic silent between its fills hears each fill over the quiet
    // before it. Fewer than kLeast heard: it does not. Audio thread, wait-free.
    bool rises(double peakDb, double seconds, double riseDb) const noexcept;

    // Whether kLeast or more recent triggers lie too far apart (over
    // kOneSource dB) to be one drum at its own level: a mic that hears a
    // single source at a steady level may hear its own drum alone.
    // Audio thread, wait-free.
    bool mixed() const noexcept;

    static constexpr std::int32_t kRecent = 8, kLeast = 4;
    static constexpr double kGraceSeconds = 1.5, kFallDb = 6.0, kOneSource = 6.0;

private:
    std::array<double, kRecent> recent_{}, at_{};
    std::int32_t count_ = 0, next_ = 0;
};

// Whether a tom lane's trigger is its own drum ringing on after its last
// hit. A tom with a long ring (its partials beating a few hertz apart, or
// against another tom's ring) swells past the lane's decayed hold level up
// to a second after the hit and starts triggers there, as loud as soft
// strokes; they bring no stick's attack and sound many dB darker than the
// lane's strokes, while a stroke on that ring brings its attack with it.
// Dark triggers, once taken for hits, also taught the lane a darker
// brightness, which let more of the ring through.
class OwnDrumRing {
public:
    // Forgets the last hit. Audio thread, wait-free.
    void reset() noexcept { last_ = kNone; }

    // A hit at `onset` (samples) peaking at peakDb. Audio thread, wait-free.
    void hit(std::int64_t onset, double peakDb) noexcept
    {
        last_ = onset;
        lastPeakDb_ = peakDb;
    }

    // Whether a trigger at `onset` peaking at peakDb, darkerDb darker than
    // the lane's hits, is the last hit's ring: within `within` samples of it,
    // over limitDb darker and no louder than overDb over its peak (a ring
    // stays under its stroke). Audio thread, wait-free.
    bool ringsOn(std::int64_t onset, double peakDb, double darkerDb, float limitDb, float overDb, std::int64_t within) const noexcept
    {
        return last_ != kNone && onset - last_ < within && darkerDb > static_cast<double>(limitDb) &&
               peakDb < lastPeakDb_ + static_cast<double>(overDb);
    }

private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min() / 4;
    std::int64_t last_ = kNone;
    double lastPeakDb_ = 0.0;
};

}  // namespace kv6::detect
