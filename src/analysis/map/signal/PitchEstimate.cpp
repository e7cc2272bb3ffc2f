#include "analysis/map/signal/PitchEstimate.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::map {
namespace {

constexpr double kTargetRate = 8000.0;  // low drum pitches need no more
constexpr std::int64_t kMaxSamples = 2048;
constexpr std::int64_t kMaxLag = 300;
constexpr double kPeriodic = 0.2;

}  // namespace

PitchEstimate estimatePitch(const float* buffer, std::int64_t length, std::int64_t start, std::int64_t count,
                            double rate) noexcept
{
    PitchEstimate none;
    if (buffer == nullptr || !(rate > 0.0) || !std::isfinite(rate) || count <= 0)
        return none;
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    const std::int64_t to = std::min(start + count, length);
    if (to <= from)
        return none;

    // Box-average down to about 8 kHz: the pitches sought lie far below the
    // first null of the average, and the lag search gets 30 times cheaper.
    const auto d = std::max<std::int64_t>(1, static_cast<std::int64_t>(rate / kTargetRate));
    const double fs = rate / static_cast<double>(d);
    const std::int64_t n = std::min((to - from) / d, kMaxSamples);
    std::array<float, kMaxSamples> y{};
    double energy = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < d; ++j) {
            const float x = buffer[from + i * d + j];
            if (!std::isfinite(x))
                return none;
            sum += x;
        }
        y[static_cast<std::size_t>(i)] = static_cast<float>(sum / static_cast<double>(d));
        energy += sum * sum;
    }
    if (!(energy > 0.0))
        return none;

    const auto lagMin = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(fs / kPitchHighest)));
    // Two periods of the longest lag must fit: a short span searches down to
    // a higher lowest pitch.
    const std::int64_t lagMax = std::min<std::int64_t>(
        {kMaxLag - 2, static_cast<std::int64_t>(std::ceil(fs / kPitchLowest)), n / 2});
    if (lagMin >= lagMax)
        return none;

    // Cumulative-mean-normalised difference (YIN) over a window of n - lagMax.
    const std::int64_t w = n - lagMax;
    std::array<double, kMaxLag> cmnd{};
    cmnd[0] = 1.0;
    double running = 0.0;
    for (std::int64_t lag = 1; lag <= lagMax + 1 && lag < kMaxLag; ++lag) {
        double diff = 0.0;
        const std::int64_t span = std::min(w, n - lag);
        for (std::int64_t i = 0; i < span; ++i) {
            const double e = static_cast<double>(y[static_cast<std::size_t>(i)]) - y[static_cast<std::size_t>(i + lag)];
            diff += e * e;
        }
        running += diff;
        cmnd[static_cast<std::size_t>(lag)] = running > 0.0 ? diff * static_cast<double>(lag) / running : 1.0;
    }

    std::int64_t lag = lagMin;
    while (lag <= lagMax && cmnd[static_cast<std::size_t>(lag)] >= kPeriodic)
        ++lag;
    if (lag > lagMax)
        return none;
    while (lag + 1 <= lagMax && cmnd[static_cast<std::size_t>(lag + 1)] < cmnd[static_cast<std::size_t>(lag)])
        ++lag;

    // A parabola through the dip and its neighbours places the period between lags.
    double period = static_cast<double>(lag);
    const double a = cmnd[static_cast<std::size_t>(lag - 1)];
    const double b = cmnd[static_cast<std::size_t>(lag)];
    const double c = cmnd[static_cast<std::size_t>(lag + 1)];
    const double curve = a - 2.0 * b + c;
    if (curve > 0.0)
        period += std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    const double pitch = fs / period;
    if (pitch < kPitchLowest || pitch > kPitchHighest)
        return none;
    return PitchEstimate{static_cast<float>(pitch), static_cast<float>(b)};
}

float selectMedian(float* first, float* last) noexcept
{
    if (first == nullptr || last <= first)
        return 0.0f;
    float* middle = first + (last - first) / 2;
    std::nth_element(first, middle, last);
    return *middle;
}

}  // namespace kv6::map
