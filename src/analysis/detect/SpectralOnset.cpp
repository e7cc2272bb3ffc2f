/*
 * Turns 256-sample hops into onset values and finds the peaks among such values. Each hop
 * completes a 1024-sample windowed frame with the three hops carried before it; the value is the
 * frame's bin-weighted magnitude sum times its total rise over the previous frame. Frames are
 * worked in groups of up to four, with shortcuts for silence that leave the same state behind.
 * PeakThreshold is separate: it smooths the last seven values pushed, compares them with their
 * median and mean, and reports a peak after the fact. Both classes need prepare before use.
 */
#include "analysis/detect/SpectralOnset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::detect {

namespace {

// Bins 0 to 512 of a 1024-point real transform.
constexpr std::size_t kBins = 513;
constexpr std::size_t kGroupStride = 516;  // a frame's magnitudes in group_, padded to whole vectors

// out[i] = a[i] x b[i] for n a multiple of 4.
void multiply(const float* a, const float* b, float* out, std::size_t n) noexcept
{
#if defined(__SSE2__)
    for (std::size_t i = 0; i < n; i += 4)
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#else
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
#endif
}

}  // namespace

// Returns n when all samples are zero; -0 counts as zero and NaN does not. With n of 8 and the
// last nonzero sample at index 2, the vector loop drops four samples, the scalar loop one more,
// and the result is 5.
std::size_t trailingZeros(const float* x, std::size_t n) noexcept
{
    std::size_t i = n;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    while (i >= 4 && _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + i - 4), zero)) == 0)
        i -= 4;
#endif
    while (i > 0 && x[i - 1] == 0.0f)
        --i;
    return n - i;
}

void SpectralOnset::prepare()
{
    fft_.init(10);
    hann_.resize(1024);
    // The divisor is 1024, not 1023, which makes the window periodic.
    for (int i = 0; i < 1024; ++i)
        hann_[static_cast<std::size_t>(i)] =
            static_cast<float>((1.0 - std::cos(2.0 * 3.141592653589793 * i / 1024.0)) / 2.0);
    carried_.assign(768, 0.0f);
    oldest_ = 0;
    previous_.assign(kBins, 0.0f);
    group_.assign(4 * kGroupStride, 0.0f);
    // 768 zeros at the end of the carried samples means all of them are zero. This and
    // previousSilent_ must agree with the cleared buffers, or the silence shortcuts would skip
    // real work.
    quiet_ = 768;
    previousSilent_ = true;
}

void SpectralOnset::reset() noexcept
{
    std::fill(carried_.begin(), carried_.end(), 0.0f);
    oldest_ = 0;
    // group_ needs no clearing, because transform writes a frame's magnitudes there before they
    // count towards a value.
    std::fill(previous_.begin(), previous_.end(), 0.0f);
    quiet_ = 768;
    previousSilent_ = true;
}

bool SpectralOnset::transform(const float* hop, std::size_t zeros, float* m) noexcept
{
    // A transform of zeros is zeros (of either sign): every magnitude is +0.
    if (zeros == 256 && quiet_ == 768) {
        // Carried slots that are all zero read the same in any order, so oldest_ can stay where it
        // is.
        std::fill(m, m + kBins, 0.0f);
        return true;
    }
    // Zeros at the end of the carried samples once this hop is among them. A hop ending in 100
    // zeros gives 100; zero hops after it give 356, 612 and then 768, the cap.
    quiet_ = zeros == 256 ? std::min<std::size_t>(768, quiet_ + 256) : zeros;

    float* w = fft_.work.data();
    // The carried hops stay in their slots; the hop replaces the oldest.
    for (std::size_t j = 0; j < 3; ++j)
        multiply(carried_.data() + 256 * ((oldest_ + j) % 3), hann_.data() + 256 * j, w + 256 * j, 256);
    multiply(hop, hann_.data() + 768, w + 768, 256);
    // Only now may the oldest slot be overwritten, as the window above still read it. With oldest_
    // at 1 the frame is slots 1, 2, 0 and then the hop; afterwards slot 2 is the oldest.
    std::memcpy(carried_.data() + 256 * oldest_, hop, 256 * sizeof(float));
    oldest_ = (oldest_ + 1) % 3;

    // The bins as (re, im) pairs; bins 0 and 512 are real.
    const float* b = fft_.scratch.data();
    fft_.plan->forwardBins(w, fft_.scratch.data());
#if defined(__SSE2__)
    for (std::size_t k = 0; k < 512; k += 4) {
        const __m128 lo = _mm_loadu_ps(b + 2 * k);
        const __m128 hi = _mm_loadu_ps(b + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(m + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#else
    for (std::size_t k = 1; k < 512; ++k) {
        const float re = b[2 * k], im = b[2 * k + 1];
        m[k] = std::sqrt(re * re + im * im);
    }
#endif
    // The vector loop also wrote bin 0, from both floats of its pair; this replaces it with the
    // real part alone.
    m[0] = std::fabs(b[0]);
    m[512] = std::fabs(b[1024]);
    return false;
}

// Needs count from 1 to 4 and that many frames in group_. As a two-bin example, magnitudes 2 and 3
// after 1 and 4 give a weighted sum of 1 x 2 + 2 x 3 = 8 and a rise of 1, since falls are ignored,
// so the value is 8.
void SpectralOnset::groupValues(std::size_t count, float* out) noexcept
{
    const float* g = group_.data();
    float* p = previous_.data();
#if defined(__SSE2__)
    // One frame per vector lane; each lane sums its bins in order, as one frame alone does.
    __m128 hfc = _mm_setzero_ps();
    __m128 flux = _mm_setzero_ps();
    const auto bin = [&](__m128 m, std::size_t k) {
        // Lane f's previous frame: lane f - 1, or the frame before the group for lane 0.
        const __m128 before = _mm_move_ss(_mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(p[k]));
        hfc = _mm_add_ps(hfc, _mm_mul_ps(_mm_set1_ps(static_cast<float>(k + 1)), m));
        flux = _mm_add_ps(flux, _mm_and_ps(_mm_cmpgt_ps(m, before), _mm_sub_ps(m, before)));
    };
    for (std::size_t k = 0; k < 512; k += 4) {
        __m128 r0 = _mm_loadu_ps(g + k);
        __m128 r1 = _mm_loadu_ps(g + kGroupStride + k);
        __m128 r2 = _mm_loadu_ps(g + 2 * kGroupStride + k);
        __m128 r3 = _mm_loadu_ps(g + 3 * kGroupStride + k);
        // Turns four bins of each frame into one vector per bin holding all four frames.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        bin(r0, k);
        bin(r1, k + 1);
        bin(r2, k + 2);
        bin(r3, k + 3);
    }
    bin(_mm_setr_ps(g[512], g[kGroupStride + 512], g[2 * kGroupStride + 512], g[3 * kGroupStride + 512]), 512);
    alignas(16) float h[4];
    alignas(16) float f[4];
    _mm_store_ps(h, hfc);
    _mm_store_ps(f, flux);
    // Lanes from count on hold leftovers of earlier groups. They reach no result, since a lane
    // looks back only to the one below it.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = h[i] * f[i];
#else
    for (std::size_t i = 0; i < count; ++i) {
        const float* m = g + i * kGroupStride;
        const float* before = i == 0 ? p : m - kGroupStride;
        float hfc = 0.0f;
        float flux = 0.0f;
        for (std::size_t k = 0; k < kBins; ++k) {
            hfc += static_cast<float>(k + 1) * m[k];
            if (m[k] > before[k])
                flux += m[k] - before[k];
        }
        out[i] = hfc * flux;
    }
#endif
    // The next group's first frame is measured against the last frame here.
    std::memcpy(p, g + (count - 1) * kGroupStride, kBins * sizeof(float));
}

void SpectralOnset::frameValues(const float* const* hops, const std::uint16_t* zeros, std::size_t count,
                                float* out) noexcept
{
    const auto zerosOf = [&](std::size_t i) -> std::size_t {
        return zeros != nullptr ? zeros[i] : trailingZeros(hops[i], 256);
    };
    std::size_t at = 0;
    while (at < count) {
        // A frame of zeros after one: the value is 0 and nothing changes.
        if (previousSilent_ && quiet_ == 768 && zerosOf(at) == 256) {
            out[at++] = 0.0f;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(4, count - at);
        bool silent = false;
        // silent ends up describing the last frame of the group, the one whose magnitudes
        // groupValues keeps in previous_.
        for (std::size_t i = 0; i < n; ++i)
            silent = transform(hops[at + i], zerosOf(at + i), group_.data() + i * kGroupStride);
        groupValues(n, out + at);
        // The first silent frame after sound must still take the full path: its value is 0, but it
        // clears previous_. Otherwise the next sound would be measured against the old one.
        previousSilent_ = silent;
        at += n;
    }
}

float SpectralOnset::frameValue(const float* hop) noexcept
{
    float v = 0.0f;
    frameValues(&hop, nullptr, 1, &v);
    return v;
}

void PeakThreshold::prepare(double lambda) noexcept
{
    lambda_ = lambda;
    // The filter runs over onset values, not audio, so only the ratio matters: a cutoff of about
    // 0.17 cycles per value.
    const double w0 = 2.0 * 3.141592653589793 * 7500.0 / 44100.0;
    const double sn = std::sin(w0), cs = std::cos(w0);
    const double alpha = sn * std::sinh(std::log(2.0) / 2.0 * 1.5 * w0 / sn);
    const double a0 = 1.0 + alpha;
    c_ = {(1.0 - cs) / 2.0 / a0, (1.0 - cs) / a0, (1.0 - cs) / 2.0 / a0, -2.0 * cs / a0, (1.0 - alpha) / a0};
    reset();
}

void PeakThreshold::reset() noexcept
{
    x_.fill(0.0);
    k2_ = k1_ = k0_ = 0.0;
    ratio_ = -std::numeric_limits<double>::infinity();
    pushes_ = 0;
}

PeakThreshold::Result PeakThreshold::push(float v) noexcept
{
    const double b0 = c_[0], b1 = c_[1], b2 = c_[2], a1 = c_[3], a2 = c_[4];
    for (int i = 0; i < 6; ++i)
        x_[static_cast<std::size_t>(i)] = x_[static_cast<std::size_t>(i) + 1];
    x_[6] = v;

    // Seven values of +0 (silence) filter to +0 everywhere (the filter's
    // coefficients have fixed signs): the median, mean and J are +0 too.
    if (zeroInputs())
        return settle(0.0, 0.0, 0.0, 0.0);

    // Forward pass, started from reflected inputs.
    std::array<double, 9> y{};
    double xm1 = 2.0 * x_[0] - x_[2];
    double xm2 = 2.0 * x_[0] - x_[1];
    double ym1 = 0.0, ym2 = 0.0;
    for (int n = 0; n < 7; ++n) {
        const double xn = x_[static_cast<std::size_t>(n)];
        const double yn = b0 * xn + b1 * xm1 + b2 * xm2 - a1 * ym1 - a2 * ym2;
        y[static_cast<std::size_t>(n)] = yn;
        xm2 = xm1;
        xm1 = xn;
        ym2 = ym1;
        ym1 = yn;
    }
    // Backward pass over y6..y0.
    y[7] = 2.0 * y[6] - y[4];
    y[8] = 2.0 * y[6] - y[5];
    std::array<double, 9> z{};
    z[7] = y[6];
    z[8] = y[5];
    // Running back from the newest value undoes the delay of the forward pass.
    for (int n = 6; n >= 0; --n) {
        const auto i = static_cast<std::size_t>(n);
        z[i] = b0 * y[i] + b1 * y[i + 1] + b2 * y[i + 2] - a1 * z[i + 1] - a2 * z[i + 2];
    }
    std::array<double, 7> sorted{};
    double sum = 0.0;
    for (std::size_t i = 0; i < 7; ++i) {
        sorted[i] = z[i];
        sum += z[i];
    }
    std::nth_element(sorted.begin(), sorted.begin() + 3, sorted.end());
    // z[5] belongs to the value before the newest, so the smoothed result lags one push behind.
    return settle(z[5], sorted[3], sum / 7.0, z[5] - sorted[3]);
}

bool PeakThreshold::zeroInputs() const noexcept
{
    // Tests bits rather than values, so -0 does not count as zero here.
    std::uint64_t bits = 0;
    for (const double x : x_) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

PeakThreshold::Result PeakThreshold::settle(double z5, double med, double A, double J) noexcept
{
    // K is positive exactly when the smoothed value exceeds the threshold reported below, median
    // plus lambda times mean. Silence comes through here too, so the K history and push count
    // still advance.
    const double K = J - lambda_ * A;
    k2_ = k1_;
    k1_ = k0_;
    k0_ = K;
    ++pushes_;

    Result r;
    // The peak is the K of the previous push, two values behind the newest. K of 1, 3, 2 reports
    // it on the 2; a flat top such as 1, 3, 3, 2 reports none. The first three pushes cannot
    // report, as they would compare with the zeros from reset.
    r.peak = pushes_ > 3 && k1_ > 0.0 && k0_ < k1_ && k1_ > k2_;
    // Taken before the update, so at a peak it holds the largest ratio of the rise that led there.
    r.ratioBefore = ratio_;
    // Written this way round so that a NaN also ends the run.
    if (!(K > 0.0)) {
        ratio_ = -std::numeric_limits<double>::infinity();
    } else {
        double ratio;
        if (A > 0.0)
            ratio = J / A;
        else
            ratio = J > 0.0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        // Restarts when K has just turned positive or a peak was reported; otherwise keeps the
        // largest ratio of the run.
        ratio_ = (k1_ <= 0.0 || r.peak) ? ratio : std::max(ratio_, ratio);
    }
    r.smoothed = static_cast<float>(z5);
    r.threshold = static_cast<float>(lambda_ * A + med);
    return r;
}

}  // namespace kv6::detect
