#pragma once
// The brightness of a lane's own quieter hits, by level. A drum struck softer
// sounds darker (a light stick excites less of the head's upper modes): a
// tom's strokes 8 dB under its loud ones lay 5 to 11 dB darker than them, so
// one brightness for the lane, its loud hits', took some of them for another
// drum's bleed and let others through. Judged against the lane's hits at a
// similar level they match. Only hits that matched the loud hits' brightness
// teach it, so what it lets through never teaches it further.
#include <array>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

class LevelBrightness {
public:
    // Forgets every hit. Audio thread, wait-free.
    void reset() noexcept { count_ = next_ = 0; }

    // A hit peaking at peakDb whose brightness (dB) matched the lane's loud
    // hits'. Audio thread, wait-free.
    void note(double peakDb, double brightDb) noexcept
    {
        hits_[static_cast<std::size_t>(next_)] = {peakDb, brightDb};
        next_ = (next_ + 1) % kHits;
        count_ = count_ < kHits ? count_ + 1 : kHits;
    }

    // The mean brightness of the remembered hits within nearDb of peakDb
    // into brightDb, when at least `least` of them are. Audio thread, wait-free.
    bool near(double peakDb, double nearDb, std::int32_t least, double& brightDb) const noexcept
    {
        double sum = 0.0;
        std::int32_t n = 0;
        for (std::int32_t i = 0; i < count_; ++i) {
            const Hit& h = hits_[static_cast<std::size_t>(i)];
            if (std::fabs(h.peakDb - peakDb) <= nearDb) {
                sum += h.brightDb;
                ++n;
            }
        }
        if (n < least || n == 0)
            return false;
        brightDb = sum / n;
        return true;
    }

private:
    static constexpr std::int32_t kHits = 16;
    struct Hit {
        double peakDb = 0.0, brightDb = 0.0;
    };
    std::array<Hit, kHits> hits_{};
    std::int32_t count_ = 0, next_ = 0;
};

}  // namespace kv6::detect
