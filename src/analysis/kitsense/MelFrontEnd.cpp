/*
 * Turns a frame of samples into log band energies in two phases. The constructor computes the
 * window and, for each band, the run of bins its triangle covers. logBands then takes the frame
 * through window, transform, power and band sums, each step leaving its result in a member array
 * for the next.
 */
#include "analysis/kitsense/MelFrontEnd.h"

#include "analysis/kitsense/ErrorCodes.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv6::kitsense {

MelFrontEnd::MelFrontEnd()
    : window(kFrame), bands(kBands), windowed(kFrame), power(kBins), spectrum_(2 * std::size_t{kBins})
{
    try {
        // 2^11 = 2,048 is kFrame, so the two have to change together.
        plan_ = dsp::RealFftPlan::shared(11);
    } catch (const std::exception&) {
        throwCode(7370);
    }

    for (int n = 0; n < kFrame; ++n)
        window[static_cast<std::size_t>(n)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / kFrame));

    double binHz[kBins];
    for (int k = 0; k < kBins - 1; ++k)
        binHz[k] = k * 22050.0 / 1024.0;
    binHz[kBins - 1] = 22050.0;
    double pointHz[kBands + 2];
    for (int i = 0; i < kBands + 2; ++i) {
        // The 86 points are evenly spaced in mel, and band j rises from point j to j + 1 and falls
        // to j + 2, so neighbours overlap. i = 0 gives 20 Hz, i = 85 gives 22,050 Hz.
        const double mel = 31.748414402145066 + i * 3891.588907338034 / 85.0;
        pointHz[i] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    }
    for (int j = 0; j < kBands; ++j) {
        const double lo = pointHz[j];
        const double centre = pointHz[j + 1];
        const double hi = pointHz[j + 2];
        double w[kBins];
        double sum = 0.0;
        int first = -1;
        int last = -1;
        for (int k = 0; k < kBins; ++k) {
            const double rising = (binHz[k] - lo) / std::max(1e-9, centre - lo);
            const double falling = (hi - binHz[k]) / std::max(1e-9, hi - centre);
            // Band 0 has its points near 20, 49.9 and 80.9 Hz, so bins 1 to 3 (21.5, 43.1 and 64.6
            // Hz) get about 0.05, 0.77 and 0.53 before the division by their sum.
            w[k] = std::max(0.0, std::min(rising, falling));
            sum += w[k];
            if (w[k] > 0.0) {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        MelBand& band = bands[static_cast<std::size_t>(j)];
        // A band that covers no bin keeps firstBin = endBin = 0, and logBands then gives it the
        // floor value.
        if (first < 0)
            continue;
        band.firstBin = first;
        band.endBin = last + 1;
        band.weights.resize(static_cast<std::size_t>(band.endBin - band.firstBin));
        for (int k = first; k <= last; ++k)
            band.weights[static_cast<std::size_t>(k - first)] = static_cast<float>(sum > 0.0 ? w[k] / sum : 0.0);
    }
}

void MelFrontEnd::logBands(const float* frame, float* out) noexcept
{
    for (int n = 0; n < kFrame; ++n)
        windowed[static_cast<std::size_t>(n)] = frame[n] * window[static_cast<std::size_t>(n)];
    // The plain DFT's bins: power[k] = |X_k|^2, no scaling.
    plan_->forwardBins(windowed.data(), spectrum_.data());
    for (int k = 0; k < kBins; ++k) {
        const float re = spectrum_[2 * static_cast<std::size_t>(k)];
        const float im = spectrum_[2 * static_cast<std::size_t>(k) + 1];
        power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    for (int j = 0; j < kBands; ++j) {
        const MelBand& band = bands[static_cast<std::size_t>(j)];
        // Starting the sum at the floor keeps log10 finite: a silent frame gives about -8 in each
        // band.
        double e = 1e-8;
        for (int k = band.firstBin; k < band.endBin; ++k)
            e += double(power[static_cast<std::size_t>(k)]) * double(band.weights[static_cast<std::size_t>(k - band.firstBin)]);
        out[j] = static_cast<float>(std::log10(e));
    }
}

}  // namespace kv6::kitsense
