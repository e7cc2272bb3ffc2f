#pragma once
// The eight-band equalizer of a lane's filter chain (pre-EQ and post-EQ), and
// the second-order design the engine rebuild uses for its tone filter.
//
// Bands are RBJ cookbook biquads designed in double with the system's own
// series (PortableMath.h), run as transposed direct-form II sections in single
// precision. Bypassed bands cost nothing.
#include <array>
#include <cstdint>

namespace kv6::dsp {

// Types: 0 peak, 1 low shelf, 2 high shelf, 3 high-pass, 4 low-pass, 5 notch.
struct EqBand {
    std::uint8_t on = 0;
    std::uint8_t type = 0;
    float freq = 1000;
    float gain = 0;  // dB
    float q = 0.9f;

    bool operator==(const EqBand&) const = default;
};
static_assert(sizeof(EqBand) == 16, "plain record, read back as words");

// Bands 1 to 3 are the low shelf, bell and high shelf; 4 to 8 are off.
constexpr std::array<EqBand, 8> defaultEqBands()
{
    std::array<EqBand, 8> b{};
    b[0] = EqBand{1, 1, 100.0f, 0.0f, 0.70710677f};
    b[1] = EqBand{1, 0, 800.0f, 0.0f, 0.9f};
    b[2] = EqBand{1, 2, 8000.0f, 0.0f, 0.70710677f};
    return b;
}

struct EqSettings {
    std::uint8_t on = 0;
    std::array<EqBand, 8> bands = defaultEqBands();

    bool operator==(const EqSettings&) const = default;
};

// b0, b1, b2, a1, a2, normalised by a0.
using BiquadCoefficients = std::array<float, 5>;

// High-shelf coefficients (RBJ, A = 10^(gainDb/40)) in double, rounded to float.
// Returns false and writes the identity {1, 0, 0, 0, 0} when the rate is not a
// positive finite number or an argument is not finite.
// Any thread, wait-free.
bool designSecondOrder(BiquadCoefficients& out, double rate, double frequency, double q, double gainDb) noexcept;

// One band designed at a rate (the band clamped first), without the on/off and
// bypass rules. Any thread, wait-free.
BiquadCoefficients designBand(const EqBand& band, double rate) noexcept;

// The band as it is designed at a rate: frequency 20..20000 Hz and at most
// 0.49 x rate, gain -12..12 dB, Q 0.1..20, type 0..5 (others read as 0); a NaN
// field takes the default band's value. Any thread, wait-free.
EqBand clampBand(const EqBand& band, double rate) noexcept;

class Equalizer {
public:
    // Sets the rate and clears every section state; redesigns with the settings last
    // given. A rate that is not a positive finite number is refused (false) and
    // changes nothing. The chain calls it. Any thread, wait-free.
    bool prepare(double rate) noexcept;

    // Computes coefficients at the stored rate; nothing happens when the settings and
    // rate equal the last design. Sections that stay active keep their states.
    // Audio thread, wait-free.
    void design(const EqSettings& s) noexcept;

    // Filters in place; either channel may be absent (null or count 0).
    // Audio thread, wait-free.
    void process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount) noexcept;

    bool active() const noexcept { return active_ != 0; }
    bool bandActive(int band) const noexcept { return sectionActive_[static_cast<std::size_t>(band)] != 0; }
    const BiquadCoefficients& coefficients(int band) const noexcept { return slots_[static_cast<std::size_t>(band)]; }
    const EqSettings& settings() const noexcept { return settings_; }
    double rate() const noexcept { return rate_; }

private:
    struct Section {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float z1 = 0, z2 = 0;
    };
    static void run(Section& s, float* x, std::uint64_t n) noexcept;

    EqSettings settings_{};      // clamped
    EqSettings lastDesigned_{};  // as given
    double designRate_ = 0.0;
    std::uint8_t designed_ = 0;
    double rate_ = 44100.0;
    std::uint8_t active_ = 0;
    std::array<std::uint8_t, 8> sectionActive_{};
    std::array<BiquadCoefficients, 8> slots_{{{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0},
                                              {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}};
    std::array<Section, 8> left_{};
    std::array<Section, 8> right_{};
};

// A state whose exponent bits are zero (zero or denormal) is stored as 0.
inline float flushTiny(float x) noexcept
{
    return (x > -1.17549435e-38f && x < 1.17549435e-38f) ? 0.0f : x;
}

}  // namespace kv6::dsp
