#include "audio/hits/PickedOnsets.h"

#include <algorithm>
#include <cmath>

namespace kv6::detect {

void PickedOnsets::prepare(double rate, float threshold, float stand)
{
    threshold_ = std::isfinite(threshold) && threshold > 0.0f ? threshold : 0.0f;
    stand_ = std::isfinite(stand) ? std::max(0.0f, stand) : 0.0f;
    if (!on()) {
        ring_.off();
        bins_ = 0;
        return;
    }
    ring_.prepare(rate, 8, 0.0);
    bins_ = ring_.size() / 2 + 1;
    peak_.assign(static_cast<std::size_t>(bins_), 0.0f);
    magnitude_.assign(static_cast<std::size_t>(bins_), 0.0f);
    phase_.assign(static_cast<std::size_t>(2 * bins_), 0.0f);
    phaseBefore_.assign(static_cast<std::size_t>(2 * bins_), 0.0f);
    reset();
}

void PickedOnsets::reset() noexcept
{
    ring_.reset();
    std::fill(peak_.begin(), peak_.end(), 0.0f);
    std::fill(magnitude_.begin(), magnitude_.end(), 0.0f);
    // Phase 0, as an angle of silence: (1, 0).
    for (std::size_t k = 0; k < phase_.size(); k += 2) {
        phase_[k] = phaseBefore_[k] = 1.0f;
        phase_[k + 1] = phaseBefore_[k + 1] = 0.0f;
    }
    keep_.fill(0.0f);
    over_.fill(0.0f);
    frames_ = 0;
    longer_.fill(0.0f);
    longSum_ = 0.0;
    longNext_ = 0;
    peakValue_.fill(0.0f);
    back_ = 0;
}

namespace {

// The smoothing of the kept values: a two-pole low-pass run forth, then back.
template <std::size_t N>
void smoothBothWays(std::array<float, N>& v) noexcept
{
    constexpr float b0 = 0.16f, b1 = 0.32f, b2 = 0.16f, a1 = -0.5949f, a2 = 0.2348f;
    const auto pass = [&](auto index) {
        // Started as if the first value had lasted: the edges keep their level.
        float x1 = v[index(0)], x2 = x1, y1 = x1, y2 = x1;
        for (std::size_t i = 0; i < N; ++i) {
            float& s = v[index(i)];
            const float y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            s = y;
        }
    };
    pass([](std::size_t i) { return i; });
    pass([](std::size_t i) { return N - 1 - i; });
}

}  // namespace

bool PickedOnsets::frame() noexcept
{
    const float* bins = ring_.forward();
    double value = 0.0;
    for (std::int32_t k = 0; k < bins_; ++k) {
        const auto j = static_cast<std::size_t>(k);
        const float re = bins[2 * j], im = bins[2 * j + 1];
        const float raw = std::sqrt(re * re + im * im);
        peak_[j] = std::max({peak_[j], raw, 1e-4f});
        const float x = std::log1p(raw / peak_[j]);
        // Unit phasors in place of angles: the predicted phase 2 p1 - p2 is
        // u1 * u1 * conj(u2), and the cosine of its distance to this frame's
        // phase is Re(u * conj(that)).
        const float ur = raw > 0.0f ? re / raw : 1.0f, ui = raw > 0.0f ? im / raw : 0.0f;
        const float r1 = phase_[2 * j], i1 = phase_[2 * j + 1];
        const float r2 = phaseBefore_[2 * j], i2 = phaseBefore_[2 * j + 1];
        const float sr = r1 * r1 - i1 * i1, si = 2.0f * r1 * i1;
        const float pr = sr * r2 + si * i2, pi = si * r2 - sr * i2;
        const float cosine = ur * pr + ui * pi;
        const float a = magnitude_[j];
        value += std::sqrt(std::fabs(a * a + x * x - 2.0f * a * x * cosine));
        phaseBefore_[2 * j] = r1;
        phaseBefore_[2 * j + 1] = i1;
        phase_[2 * j] = ur;
        phase_[2 * j + 1] = ui;
        magnitude_[j] = x;
    }
    // The first frames predict from silence.
    if (frames_ < 2) {
        ++frames_;
        value = 0.0;
    }
    // The value judged two frames from now against the course before the window.
    const float older = keep_.front();
    longSum_ += older - longer_[static_cast<std::size_t>(longNext_)];
    longer_[static_cast<std::size_t>(longNext_)] = older;
    longNext_ = (longNext_ + 1) % kLonger;
    std::copy(keep_.begin() + 1, keep_.end(), keep_.begin());
    keep_.back() = static_cast<float>(value);
    std::array<float, kKeep> smooth = keep_;
    smoothBothWays(smooth);
    float mean = 0.0f;
    for (const float s : smooth)
        mean += s;
    mean /= static_cast<float>(kKeep);
    std::array<float, kKeep> sorted = smooth;
    std::nth_element(sorted.begin(), sorted.begin() + kKeep / 2, sorted.end());
    const float median = sorted[kKeep / 2];
    over_[0] = over_[1];
    over_[1] = over_[2];
    over_[2] = smooth[kKeep - 2] - median - mean * threshold_;
    peakValue_[0] = peakValue_[1];
    peakValue_[1] = peakValue_[2];
    peakValue_[2] = smooth[kKeep - 2];
    if (!(over_[1] > over_[0] && over_[1] > over_[2] && over_[1] > 0.0f))
        return false;
    if (peakValue_[1] < stand_ * static_cast<float>(longSum_ / kLonger))
        return false;
    // The peak's frame ended two hops back; its stroke began about four hops
    // before that (on the tuning kits' dark ride; 4.6 hops from the last
    // sample, as aubio places it, came about 1 ms late).
    const float offset = 0.5f * (over_[0] - over_[2]) / (over_[0] - 2.0f * over_[1] + over_[2]);
    back_ = static_cast<std::int32_t>(std::lround(static_cast<float>(ring_.hop()) * (6.0f - offset)));
    return true;
}

}  // namespace kv6::detect
