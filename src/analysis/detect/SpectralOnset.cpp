#include "analysis/detect/SpectralOnset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv6::detect {

void SpectralOnset::prepare()
{
    fft_.init(10);
    hann_.resize(1024);
    for (int i = 0; i < 1024; ++i)
        hann_[static_cast<std::size_t>(i)] =
            static_cast<float>((1.0 - std::cos(2.0 * 3.141592653589793 * i / 1024.0)) / 2.0);
    carried_.assign(768, 0.0f);
    magnitudes_.assign(513, 0.0f);
    previous_.assign(513, 0.0f);
}

void SpectralOnset::reset() noexcept
{
    std::fill(carried_.begin(), carried_.end(), 0.0f);
    std::fill(previous_.begin(), previous_.end(), 0.0f);
}

float SpectralOnset::frameValue(const float* hop) noexcept
{
    float* w = fft_.work.data();
    std::memcpy(w, carried_.data(), 768 * sizeof(float));
    std::memcpy(w + 768, hop, 256 * sizeof(float));
    std::memcpy(carried_.data(), w + 256, 768 * sizeof(float));
    for (int i = 0; i < 1024; ++i)
        w[i] *= hann_[static_cast<std::size_t>(i)];
    fft_.forward();

    float* m = magnitudes_.data();
    m[0] = std::fabs(w[0]);
    for (int k = 1; k < 512; ++k) {
        const float re = w[2 * k - 1], im = w[2 * k];
        m[k] = std::sqrt(re * re + im * im);
    }
    m[512] = std::fabs(w[1023]);

    float hfc = 0.0f;
    float flux = 0.0f;
    float* p = previous_.data();
    for (int k = 0; k <= 512; ++k) {
        hfc += static_cast<float>(k + 1) * m[k];
        if (m[k] > p[k])
            flux += m[k] - p[k];
        p[k] = m[k];
    }
    return hfc * flux;
}

void PeakThreshold::prepare(double lambda) noexcept
{
    lambda_ = lambda;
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
    const double med = sorted[3];
    const double A = sum / 7.0;
    const double J = z[5] - med;
    const double K = J - lambda_ * A;
    k2_ = k1_;
    k1_ = k0_;
    k0_ = K;
    ++pushes_;

    Result r;
    r.peak = pushes_ > 3 && k1_ > 0.0 && k0_ < k1_ && k1_ > k2_;
    r.ratioBefore = ratio_;
    if (!(K > 0.0)) {
        ratio_ = -std::numeric_limits<double>::infinity();
    } else {
        double ratio;
        if (A > 0.0)
            ratio = J / A;
        else
            ratio = J > 0.0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        ratio_ = (k1_ <= 0.0 || r.peak) ? ratio : std::max(ratio_, ratio);
    }
    r.smoothed = static_cast<float>(z[5]);
    r.threshold = static_cast<float>(lambda_ * A + med);
    return r;
}

}  // namespace kv6::detect
