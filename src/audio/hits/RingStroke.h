#pragma once
// Where a stroke on a drum that still rings begins. A tom's ring keeps its
// level for hundreds of milliseconds but loses its high band within a few,
// so the next stroke's stick raises the input's first difference many times
// over at once, while its level may stand over the ring's (and trigger) only
// 10 or 15 ms into its attack: walking back from the trigger by level stops
// in the ring, at the trigger. The high band's rise marks the stroke.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

struct RingStrokeSearch {
    double rate = 44100.0;
    double rise = 6.0;    // the high band's power over its recent largest
    double share = 0.1;   // of the search's largest high band: another drum's bleed is fainter
    double fastMs = 0.5;  // the high band's follower
    double gapMs = 1.0, spanMs = 8.0;  // what it rises over: the span ending gap before
    // A tom's stick can click a millisecond or more before its loud first
    // wave: over a ring the click alone may not rise 6x, and within a 1 ms
    // gap it lifts what the wave rises over. The span then ends leadMs
    // before, and the onset walks back from the rise, at most leadMs, while
    // the high band stays over the ring's largest over the ringMs before
    // the lead: a ring of two modes swings its high band many times over
    // within 10 ms, and the last 2 ms can stand over an 8 ms span's largest.
    // 0: no walk back.
    double leadMs = 0.0, ringMs = 16.0;
};

// The first sample in [from, to] where the high band (the first
// difference's power over about fastMs) rises s.rise times over its largest
// over the spanMs that ended gapMs (or leadMs) before, reaching s.share of
// the largest it reaches in [from, to], walked back over a click that leads
// it (see leadMs); -1 where none does. `at(k)` is the input's
// sample k, readable from from - gap - span - 3 ms on (with leadMs, the
// larger of gap and lead, and of span and ring). Searches at most
// kMaxFrames frames of 8 samples back from `to`. Any thread, wait-free, no allocation.
template <typename At>
std::int64_t ringStrokeOnset(const At& at, std::int64_t from, std::int64_t to, const RingStrokeSearch& s) noexcept
{
    constexpr std::int32_t kFrame = 8, kMaxFrames = 384;
    const auto samples = [&s](double ms) { return static_cast<std::int64_t>(ms * s.rate / 1000.0 + 0.5); };
    const std::int64_t gap = std::max<std::int64_t>(1, samples(std::max(s.gapMs, s.leadMs)) / kFrame);
    const std::int64_t span = std::max<std::int64_t>(1, samples(s.spanMs) / kFrame);
    const std::int64_t warm = samples(3.0);  // the follower's start forgotten
    if (to < from)
        return -1;
    // Frames from the look-back's start to `to`, the last ones kept.
    const std::int64_t ringSpan = s.leadMs > 0.0 ? std::max<std::int64_t>(span, samples(s.ringMs) / kFrame) : span;
    std::int64_t first = (from - (gap + ringSpan) * kFrame - warm) / kFrame;
    const std::int64_t last = to / kFrame;
    first = std::max(first, last - kMaxFrames + 1);
    std::array<float, kMaxFrames> frames{};
    const double step = 1.0 - std::exp(-1000.0 / (std::max(0.05, s.fastMs) * s.rate));
    // The high band: the first difference's power, followed.
    struct HighBand {
        double step, power = 0.0;
        float previous;
        double next(float x) noexcept
        {
            const double d = static_cast<double>(x) - previous;
            previous = x;
            power += (d * d - power) * step;
            return power;
        }
    };
    const std::int64_t start = first * kFrame;
    HighBand band{step, 0.0, at(start - 1)};
    for (std::int64_t k = start; k <= to; ++k) {
        const double fast = band.next(at(k));
        float& f = frames[static_cast<std::size_t>(k / kFrame - first)];
        f = std::max(f, static_cast<float>(fast));
    }
    const auto frame = [&](std::int64_t j) { return frames[static_cast<std::size_t>(j - first)]; };
    // From the rise at k back over the frames whose high band stays over the
    // ring's, then to the first sample there over it.
    const auto leadBack = [&](std::int64_t k, std::int64_t rise) -> std::int64_t {
        if (s.leadMs <= 0.0)
            return k;
        float ring = 1e-30f;
        for (std::int64_t i = std::max(first, rise - gap - ringSpan + 1); i <= rise - gap; ++i)
            ring = std::max(ring, frame(i));
        const double over = static_cast<double>(ring);
        const std::int64_t bound = std::max({from, k - samples(s.leadMs), start + warm});
        std::int64_t j = k / kFrame;
        while ((j - 1) * kFrame >= bound && static_cast<double>(frame(j - 1)) > over)
            --j;
        const std::int64_t lo = std::max(bound, j * kFrame);
        const std::int64_t back = std::max(start, lo - warm);
        HighBand walk{step, 0.0, at(back - 1)};
        for (std::int64_t i = back; i <= k; ++i) {
            if (walk.next(at(i)) > over && i >= lo)
                return i;
        }
        return k;
    };
    const std::int64_t lo = std::max(from / kFrame, first + gap + span);
    float top = 0.0f;
    for (std::int64_t j = lo; j <= last; ++j)
        top = std::max(top, frame(j));
    for (std::int64_t j = lo; j <= last; ++j) {
        if (frame(j) < static_cast<float>(s.share) * top)
            continue;
        float before = 1e-30f;
        for (std::int64_t i = j - gap - span + 1; i <= j - gap; ++i)
            before = std::max(before, frame(i));
        if (frame(j) < static_cast<float>(s.rise) * before)
            continue;
        // The sample within the frame where the follower crosses the rise.
        const double need = s.rise * static_cast<double>(before);
        const std::int64_t back = std::max(start, j * kFrame - warm);
        HighBand cross{step, 0.0, at(back - 1)};
        for (std::int64_t k = back; k <= std::min(to, j * kFrame + kFrame - 1); ++k) {
            if (cross.next(at(k)) >= need && k >= j * kFrame)
                return leadBack(std::max(from, k), j);
        }
        return leadBack(std::max(from, j * kFrame), j);
    }
    return -1;
}

}  // namespace kv6::detect
