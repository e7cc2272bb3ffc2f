#include "analysis/kitsense/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::kitsense {

void StreamResampler::prepare(double rate, std::int32_t largestPush)
{
    sourceRate = rate > 0.0 ? rate : kModelRate;
    active = std::abs(sourceRate - kModelRate) > 1.0;
    step = sourceRate / kModelRate;
    maxInput = std::max<std::int32_t>(1, largestPush);
    const std::size_t outputs =
        active ? static_cast<std::size_t>(std::ceil(maxInput / step)) + 16 : static_cast<std::size_t>(maxInput);
    output.assign(outputs, 0.0f);
    input.assign(static_cast<std::size_t>(maxInput) + 112, 0.0f);
    kernel.assign(kTableFloats, 0.0f);
    restart();
}

void StreamResampler::restart() noexcept
{
    fill = 0;
    position = 24.0;
    std::fill(input.begin(), input.end(), 0.0f);
}

float StreamResampler::tapSum(const float* kernel, double fraction, const float* at) noexcept
{
    const double g = fraction * kPhases;
    const int p = static_cast<int>(g);
    const float mu = static_cast<float>(g - p);
    const float* lo = kernel + p * kTaps;
    const float* hi = lo + kTaps;
    const float* x = at - 24;
    float sum = 0.0f;
    for (int j = 0; j < kTaps; ++j)
        sum += (lo[j] + mu * (hi[j] - lo[j])) * x[j];
    return sum;
}

std::int32_t StreamResampler::push(const float* samples, std::int32_t count) noexcept
{
    if (count <= 0 || count > maxInput)
        return 0;
    if (!active) {
        std::memcpy(output.data(), samples, sizeof(float) * static_cast<std::size_t>(count));
        return count;
    }
    if (static_cast<std::size_t>(fill) + static_cast<std::size_t>(count) > input.size())
        return 0;
    std::memcpy(input.data() + fill, samples, sizeof(float) * static_cast<std::size_t>(count));
    fill += count;
    const std::int64_t limit = fill - 24;
    std::int32_t produced = 0;
    for (;;) {
        const double x = position + produced * step;
        const double m = std::floor(x);
        if (!(m < static_cast<double>(limit)) || produced >= static_cast<std::int32_t>(output.size()))
            break;
        output[static_cast<std::size_t>(produced)] = tapSum(kernel.data(), x - m, input.data() + static_cast<std::int64_t>(m));
        ++produced;
    }
    position += produced * step;
    const std::int64_t whole = static_cast<std::int64_t>(std::floor(position));
    if (whole > 25) {
        const std::int32_t drop = static_cast<std::int32_t>(std::min<std::int64_t>(whole - 25, fill));
        std::memmove(input.data(), input.data() + drop, sizeof(float) * static_cast<std::size_t>(fill - drop));
        fill -= drop;
        position -= drop;
    }
    return produced;
}

}  // namespace kv6::kitsense
