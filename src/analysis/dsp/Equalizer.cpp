/*
 * Turns equalizer settings into biquad coefficients and filters two channels in place with them.
 * The design step clamps each band, computes its coefficients at the stored rate and copies them
 * into a left and a right section, which differ only in their filter states. Processing then runs
 * the active sections one after another over the same buffer, so each band hears the output of the
 * one before. Design and processing share coefficients and states without a lock, so they must not
 * run at the same time.
 */
#include "analysis/dsp/Equalizer.h"

#include "analysis/dsp/PortableMath.h"

#include <cmath>

namespace kv6::dsp {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLn10 = 2.302585092994046;

bool usableRate(double rate) noexcept
{
    return std::isfinite(rate) && rate > 0.0;
}

// The division by a0 happens in double and only the quotient is rounded to float. a1 and a2 keep
// their sign here; run subtracts them.
BiquadCoefficients normalised(double a0, double b0, double b1, double b2, double a1, double a2) noexcept
{
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

struct Terms {
    double cs, sn, alpha, A, S;
};

// Needs a positive rate and a nonzero q, which the callers ensure. A is the square root of the
// linear gain: 12 dB gives 10^0.3, about 1.995, and a band's full boost is A squared, about 3.98.
Terms terms(double rate, double f, double q, double gainDb) noexcept
{
    const double w0 = 2.0 * kPi * f / rate;
    Terms t{};
    t.cs = portableCos(w0);
    t.sn = portableSin(w0);
    t.alpha = t.sn / (2.0 * q);
    t.A = portableExp(gainDb / 40.0 * kLn10);
    t.S = t.A > 0.0 ? 2.0 * portableSqrt(t.A) : 0.0;
    return t;
}

// The gain is 1 at 0 Hz and A squared at half the sample rate, so only the top is raised or
// lowered.
BiquadCoefficients highShelf(const Terms& t) noexcept
{
    const double A = t.A, cs = t.cs, Sa = t.S * t.alpha;
    return normalised((A + 1) - (A - 1) * cs + Sa, A * ((A + 1) + (A - 1) * cs + Sa), -2 * A * ((A - 1) + (A + 1) * cs),
                      A * ((A + 1) + (A - 1) * cs - Sa), 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - Sa);
}

}  // namespace

bool designSecondOrder(BiquadCoefficients& out, double rate, double frequency, double q, double gainDb) noexcept
{
    // A zero q is refused along with the non-finite values because terms divides by it. The
    // frequency is not limited to a range here; clampBand does that for bands.
    if (!usableRate(rate) || !std::isfinite(frequency) || !std::isfinite(q) || q == 0.0 || !std::isfinite(gainDb)) {
        out = {1, 0, 0, 0, 0};
        return false;
    }
    out = highShelf(terms(rate, frequency, q, gainDb));
    return true;
}

EqBand clampBand(const EqBand& in, double rate) noexcept
{
    const EqBand defaults{};
    EqBand b = in;
    if (b.type > 5)
        b.type = 0;
    // NaN is replaced before the limits, since each comparison with NaN is false and it would pass
    // through them all.
    if (std::isnan(b.freq))
        b.freq = defaults.freq;
    if (std::isnan(b.gain))
        b.gain = defaults.gain;
    if (std::isnan(b.q))
        b.q = defaults.q;
    if (b.freq < 20.0f)
        b.freq = 20.0f;
    if (b.freq > 20000.0f)
        b.freq = 20000.0f;
    // The rate's limit comes last and so wins over the fixed range: at 22,050 Hz a band set to
    // 20,000 Hz ends at about 10,804 Hz.
    const float limit = 0.49f * static_cast<float>(rate);
    if (b.freq > limit)
        b.freq = limit;
    b.gain = b.gain < -12.0f ? -12.0f : (b.gain > 12.0f ? 12.0f : b.gain);
    b.q = b.q < 0.1f ? 0.1f : (b.q > 20.0f ? 20.0f : b.q);
    return b;
}

BiquadCoefficients designBand(const EqBand& given, double rate) noexcept
{
    if (!usableRate(rate))
        return {1, 0, 0, 0, 0};
    // Clamping an already clamped band changes nothing, so design may pass its own clamped copy
    // and get the same coefficients.
    const EqBand b = clampBand(given, rate);
    const Terms t = terms(rate, b.freq, b.q, b.gain);
    const double A = t.A, cs = t.cs, alpha = t.alpha, Sa = t.S * t.alpha;
    switch (b.type) {
    case 1:
        return normalised((A + 1) + (A - 1) * cs + Sa, A * ((A + 1) - (A - 1) * cs + Sa), 2 * A * ((A - 1) - (A + 1) * cs),
                          A * ((A + 1) - (A - 1) * cs - Sa), -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - Sa);
    // The high shelf goes through the public design function, so both share one formula. The
    // clamped values are finite and q is at least 0.1, so the identity fallback is not reached
    // from here.
    case 2: {
        BiquadCoefficients c{};
        designSecondOrder(c, rate, b.freq, b.q, b.gain);
        return c;
    }
    case 3:
        return normalised(1 + alpha, (1 + cs) / 2, -(1 + cs), (1 + cs) / 2, -2 * cs, 1 - alpha);
    case 4:
        return normalised(1 + alpha, (1 - cs) / 2, 1 - cs, (1 - cs) / 2, -2 * cs, 1 - alpha);
    case 5:
        return normalised(1 + alpha, 1, -2 * cs, 1, -2 * cs, 1 - alpha);
    // Type 0, the peak. At 0 dB A is 1, numerator and denominator become equal and the section
    // passes its input through.
    default:
        return normalised(1 + alpha / A, 1 + alpha * A, -2 * cs, 1 - alpha * A, -2 * cs, 1 - alpha / A);
    }
}

bool Equalizer::prepare(double rate) noexcept
{
    if (!usableRate(rate))
        return false;
    rate_ = rate;
    // Clearing this flag makes design run in full even if rate and settings are unchanged. The new
    // rate must already be stored, as design reads it.
    designed_ = 0;
    design(lastDesigned_);
    // Cleared here as well because design keeps the states of sections that were already active,
    // and those belong to the earlier signal.
    for (auto& s : left_)
        s.z1 = s.z2 = 0.0f;
    for (auto& s : right_)
        s.z1 = s.z2 = 0.0f;
    return true;
}

void Equalizer::design(const EqSettings& s) noexcept
{
    // The comparison uses the settings as given, not the clamped ones. A NaN field never equals
    // itself, so such settings are designed again on each call.
    if (designed_ != 0 && designRate_ == rate_ && s == lastDesigned_)
        return;
    lastDesigned_ = s;
    designRate_ = rate_;
    designed_ = 1;

    const std::uint8_t wasActive = active_;
    bool any = false;
    EqSettings clamped = s;
    for (std::size_t i = 0; i < 8; ++i) {
        const EqBand b = clampBand(s.bands[i], rate_);
        clamped.bands[i] = b;
        // A band counts as on only when its flag is exactly 1. Peaks and shelves at 0 dB would
        // change nothing and are skipped; high-pass, low-pass and notch ignore the gain and always
        // run when on.
        const bool on = s.on != 0 && b.on == 1 && (b.type > 2 || b.gain != 0.0f);
        if (on && usableRate(rate_)) {
            const BiquadCoefficients c = designBand(b, rate_);
            slots_[i] = c;
            for (Section* sec : {&left_[i], &right_[i]}) {
                sec->b0 = c[0];
                sec->b1 = c[1];
                sec->b2 = c[2];
                sec->a1 = c[3];
                sec->a2 = c[4];
                // A section coming back into use starts from silence instead of the states it
                // stopped with. One that was already active keeps them, so a parameter change does
                // not restart the filter.
                if (sectionActive_[i] == 0)
                    sec->z1 = sec->z2 = 0.0f;
            }
            sectionActive_[i] = 1;
            any = true;
        } else {
            slots_[i] = {1, 0, 0, 0, 0};
            sectionActive_[i] = 0;
        }
    }
    settings_ = clamped;
    if (any && wasActive == 0) {
        for (auto& sec : left_)
            sec.z1 = sec.z2 = 0.0f;
        for (auto& sec : right_)
            sec.z1 = sec.z2 = 0.0f;
    }
    active_ = any ? 1 : 0;
}

void Equalizer::run(Section& s, float* x, std::uint64_t n) noexcept
{
    float z1 = s.z1, z2 = s.z2;
    const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = b0 * in + z1;
        // z1 must be updated first, because it needs the z2 of the previous sample. Tiny states
        // become 0 so that a decaying tail does not linger in slow denormal arithmetic.
        z1 = flushTiny(b1 * in - a1 * y + z2);
        z2 = flushTiny(b2 * in - a2 * y);
        x[i] = y;
    }
    s.z1 = z1;
    s.z2 = z2;
}

void Equalizer::process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount) noexcept
{
    if (active_ == 0)
        return;
    // A missing channel is treated as empty, and its sections keep their states; the two channels
    // may differ in length.
    if (left == nullptr)
        leftCount = 0;
    if (right == nullptr)
        rightCount = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (sectionActive_[i] == 0)
            continue;
        if (leftCount > 0)
            run(left_[i], left, leftCount);
        if (rightCount > 0)
            run(right_[i], right, rightCount);
    }
}

}  // namespace kv6::dsp
