#pragma once
// How fast a lane's own drum rings down, learnt from its hits that sound
// alone. A trigger's hold level falls at one rate for every drum, while a
// tom's ring may fall several times faster: a soft stroke on the same tom
// 60-85 ms after a loud one then lies under the loud stroke's decayed hold
// although it rises plainly over what still rings. Each hit opens a
// measurement: the band's largest over a span early in its ring and over
// one later; another trigger before the later span ends drops it (the ring
// was not heard alone). The median of the last measurements is the lane's
// fall. Per sample while a measurement is open: two comparisons.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

class RingDecay {
public:
    // The spans start earlyMs and lateMs after a hit's onset and last spanMs
    // each. Any thread; no allocation.
    void prepare(double rate, float earlyMs, float lateMs, float spanMs) noexcept
    {
        rate_ = rate;
        const auto samples = [rate](float ms) { return static_cast<std::int64_t>(static_cast<double>(std::max(0.0f, ms)) * rate / 1000.0); };
        early_ = samples(earlyMs);
        late_ = std::max(early_ + 1, samples(lateMs));
        span_ = std::max<std::int64_t>(1, samples(spanMs));
        reset();
    }

    // Forgets every measurement (a new playback learns afresh). Audio thread, wait-free.
    void reset() noexcept
    {
        open_ = false;
        count_ = next_ = 0;
    }

    // A hit whose onset is `onset` opens a measurement in place of one still
    // open. Audio thread, wait-free.
    void hit(std::int64_t onset) noexcept
    {
        open_ = true;
        onset_ = onset;
        earlyTop_ = lateTop_ = 0.0f;
    }

    // A trigger opened at m: an open measurement whose ring it falls in is dropped.
    // Audio thread, wait-free.
    void trigger(std::int64_t m) noexcept
    {
        if (open_ && m > onset_ + early_)
            open_ = false;
    }

    bool measuring() const noexcept { return open_; }

    // Sample m's band level. Audio thread, wait-free.
    void push(std::int64_t m, float level) noexcept
    {
        const std::int64_t t = m - onset_;
        if (t >= early_ && t < early_ + span_) {
            earlyTop_ = std::max(earlyTop_, level);
        } else if (t >= late_ && t < late_ + span_) {
            lateTop_ = std::max(lateTop_, level);
        } else if (t >= late_ + span_) {
            open_ = false;
            if (earlyTop_ > 0.0f && lateTop_ > 0.0f) {
                const double fall = 20.0 * std::log10(static_cast<double>(earlyTop_) / static_cast<double>(lateTop_)) /
                                    (static_cast<double>(late_ - early_) / rate_);
                falls_[static_cast<std::size_t>(next_)] = std::max(0.0, fall);
                next_ = (next_ + 1) % kKept;
                count_ = std::min(count_ + 1, kKept);
            }
        }
    }

    // At least `least` measurements kept. Any thread, wait-free.
    bool known(std::int32_t least) const noexcept { return count_ >= std::max(1, least); }

    // The median of the kept measurements' falls, dB per second (0 with none).
    // Any thread, wait-free.
    double dbPerSecond() const noexcept
    {
        if (count_ == 0)
            return 0.0;
        std::array<double, kKept> v = falls_;
        std::sort(v.begin(), v.begin() + count_);
        return count_ % 2 == 1 ? v[static_cast<std::size_t>(count_ / 2)]
                               : 0.5 * (v[static_cast<std::size_t>(count_ / 2 - 1)] + v[static_cast<std::size_t>(count_ / 2)]);
    }

private:
    static constexpr std::int32_t kKept = 9;
    double rate_ = 44100.0;
    std::int64_t early_ = 0, late_ = 1, span_ = 1, onset_ = 0;
    bool open_ = false;
    float earlyTop_ = 0.0f, lateTop_ = 0.0f;
    std::array<double, kKept> falls_{};
    std::int32_t count_ = 0, next_ = 0;
};

}  // namespace kv6::detect
