#pragma once
// What a trigger leaves ringing: the input's peak and root-mean-square
// frequency over a stretch of its tail. A cymbal's stroke rings on at its own
// colour for hundreds of milliseconds; another drum's bleed (a snare's crack,
// a kick's click in a cymbal mic) dies within tens of them, and what sounds
// after it is the cymbal's own ring, at the cymbal's colour. Per sample while
// a tail is open: two multiply-adds and a maximum.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

class RingTail {
public:
    // The tail runs from fromMs to toMs after the sample a trigger opens it at.
    // Any thread; no allocation.
    void prepare(double rate, float fromMs, float toMs) noexcept
    {
        rate_ = rate;
        from_ = static_cast<std::int64_t>(std::max(0.0f, fromMs) * 0.001 * rate);
        to_ = std::max(from_ + 1, static_cast<std::int64_t>(std::max(0.0f, toMs) * 0.001 * rate));
        reset();
    }

    // Forgets an open tail. Audio thread, wait-free.
    void reset() noexcept { open_ = false; }

    // Opens the tail of a trigger judged at m (its peak, frequency and onset
    // kept for the caller), in place of one still open. Audio thread, wait-free.
    void open(std::int64_t m, double peakDb, double hz, double seconds) noexcept
    {
        open_ = true;
        at_ = m;
        peakDb_ = peakDb;
        hz_ = hz;
        seconds_ = seconds;
        energy_ = change_ = 1e-30;
        top_ = 0.0f;
    }

    bool waiting() const noexcept { return open_; }

    // Sample m, its value and first difference; true once, when the tail has
    // been heard whole. Audio thread, wait-free.
    bool push(std::int64_t m, float x, double difference) noexcept
    {
        const std::int64_t t = m - at_;
        if (t < from_)
            return false;
        energy_ += static_cast<double>(x) * x;
        change_ += difference * difference;
        top_ = std::max(top_, std::fabs(x));
        if (t < to_)
            return false;
        open_ = false;
        return true;
    }

    // The tail's peak (dB) and root-mean-square frequency (Hz). Any thread, wait-free.
    double tailDb() const noexcept { return 20.0 * std::log10(std::max(static_cast<double>(top_), 1e-9)); }
    double tailHz() const noexcept
    {
        return rate_ / 3.141592653589793 * std::asin(std::min(1.0, 0.5 * std::sqrt(change_ / energy_)));
    }
    // The trigger's own, as opened.
    double peakDb() const noexcept { return peakDb_; }
    double hz() const noexcept { return hz_; }
    double seconds() const noexcept { return seconds_; }

private:
    double rate_ = 44100.0;
    std::int64_t from_ = 0, to_ = 1, at_ = 0;
    bool open_ = false;
    double peakDb_ = 0.0, hz_ = 0.0, seconds_ = 0.0;
    double energy_ = 1e-30, change_ = 1e-30;
    float top_ = 0.0f;
};

}  // namespace kv6::detect
