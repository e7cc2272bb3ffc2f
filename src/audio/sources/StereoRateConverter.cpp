#include "audio/sources/StereoRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace kv6::core {
namespace {

__extension__ typedef __int128 Wide;

constexpr std::size_t kCompactAfter = 65536;

std::int32_t roundedRate(double rate) noexcept
{
    if (std::isnan(rate))
        return 1;
    return static_cast<std::int32_t>(std::clamp(std::round(rate), 1.0, 2147483647.0));
}

}  // namespace

void StereoRateConverter::reset(double sourceRate, double targetRate)
{
    sourceRate_ = roundedRate(sourceRate);
    targetRate_ = roundedRate(targetRate);
    const std::int64_t g = std::gcd<std::int64_t>(sourceRate_, targetRate_);
    up_ = sourceRate_ / g;
    down_ = targetRate_ / g;

    // Converting down narrows the pass band, so the filter needs more taps to keep its
    // transition as sharp in output terms.
    std::int64_t taps = kUpTaps;
    if (targetRate_ < sourceRate_) {
        taps = (std::int64_t{kUpTaps} * sourceRate_ + targetRate_ - 1) / targetRate_;
        taps += taps & 1;
        taps = std::clamp<std::int64_t>(taps, kUpTaps, kMaxTaps);
    }
    taps_ = static_cast<std::int32_t>(taps);
    halfTaps_ = taps_ / 2;

    for (Channel& c : channels_) {
        c.fifo.clear();
        c.readIndex = 0;
        c.fed = 0;
        c.delivered = 0;
        c.resampler.emplace();
        c.resampler->reset(sourceRate_, targetRate_, taps_);
    }
}

std::int32_t StereoRateConverter::process(int channel, const float* in, float* out, std::int32_t count,
                                          std::int64_t available)
{
    if (count <= 0 || sourceRate_ <= 0 || targetRate_ <= 0 || out == nullptr)
        return 0;
    Channel& c = channels_[channel == 0 ? 0 : 1];
    if (!c.resampler)
        return 0;

    // Feed up to the last tap of the last output asked for.
    const Wide centre = static_cast<Wide>(c.delivered + count - 1) * up_ / down_;
    const Wide needed = centre + halfTaps_ - c.fed;
    std::int64_t fed = 0;
    if (needed >= 0) {
        // Callers keep a call's input below 2^31 frames; the cap only keeps the count honest.
        fed = static_cast<std::int64_t>(std::min<Wide>(needed + 1, std::numeric_limits<std::int32_t>::max()));
        c.scratch.assign(static_cast<std::size_t>(fed), 0.0f);
        const std::int64_t copied = in != nullptr ? std::clamp<std::int64_t>(available, 0, fed) : 0;
        if (copied > 0)
            std::memcpy(c.scratch.data(), in, static_cast<std::size_t>(copied) * sizeof(float));
        c.resampler->process(c.rendered, c.scratch.data(), c.scratch.size());
        c.fifo.insert(c.fifo.end(), c.rendered.begin(), c.rendered.end());
        c.fed += fed;
    }

    const std::size_t held = c.fifo.size() - c.readIndex;
    const std::size_t copied = std::min(held, static_cast<std::size_t>(count));
    if (copied > 0)
        std::memcpy(out, c.fifo.data() + c.readIndex, copied * sizeof(float));
    std::fill(out + copied, out + count, 0.0f);
    c.readIndex += copied;
    c.delivered += count;

    // Compact only when the consumed head is large and most of the FIFO.
    if (c.readIndex > kCompactAfter && c.fifo.size() < 2 * c.readIndex) {
        c.fifo.erase(c.fifo.begin(), c.fifo.begin() + static_cast<std::ptrdiff_t>(c.readIndex));
        c.readIndex = 0;
    }
    return static_cast<std::int32_t>(fed);
}

}  // namespace kv6::core
