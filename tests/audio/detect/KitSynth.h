#pragma once
// Synthetic kit samples, hits and instruments for the kit analysis and hit
// matching tests: zeros, then a decaying noise burst or a damped sine starting at
// a known index.
#include "audio/detect/Al6.h"
#include "format/TailReader.h"
#include "format/instruments/Instrument.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::test {

// Uniform in [-1, 1), reproducible.
struct Lcg {
    std::uint32_t x;
    explicit Lcg(std::uint32_t seed) : x(seed * 2654435761u + 1u) {}
    float next()
    {
        x = 1664525u * x + 1013904223u;
        return static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0);
    }
};

// Zeros to `onset`, then noise of level `amp` decaying with time constant `decay`
// samples; the first `rise` samples ramp up linearly from amp / rise.
inline std::vector<float> noiseBurst(std::size_t length, std::size_t onset, float amp = 0.8f, double decay = 400.0,
                                     std::uint32_t seed = 1, std::size_t rise = 0)
{
    std::vector<float> v(length, 0.0f);
    Lcg g(seed);
    for (std::size_t i = onset; i < length; ++i) {
        const double k = static_cast<double>(i - onset);
        double env = std::exp(-k / decay);
        if (k < static_cast<double>(rise))
            env *= (k + 1.0) / static_cast<double>(rise);
        v[i] = static_cast<float>(amp * env * g.next());
    }
    return v;
}

// A damped sine starting at `onset` (time shifted by `delay` samples, which may be
// fractional): amp exp(-t / decay) sin(2 pi f t) with a short smooth attack.
inline std::vector<float> dampedSine(std::size_t length, double onset, double cyclesPerSample = 0.01,
                                     float amp = 0.8f, double decay = 600.0, double attack = 8.0)
{
    std::vector<float> v(length, 0.0f);
    constexpr double kPi = 3.14159265358979323846;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) - onset;
        if (t < 0.0)
            continue;
        const double a = t < attack ? 0.5 - 0.5 * std::cos(kPi * t / attack) : 1.0;
        v[i] = static_cast<float>(amp * a * std::exp(-t / decay) * std::sin(2.0 * kPi * cyclesPerSample * t));
    }
    return v;
}

// Zeros to `onset`, then a linear rise from 0.05 to 1 over `rise` samples and a
// decaying noise tail: its quarter-peak walk-back ends exactly at `onset`.
inline std::vector<float> rampHit(std::size_t length, std::size_t onset, std::size_t rise = 20, std::uint32_t seed = 3)
{
    std::vector<float> v(length, 0.0f);
    Lcg g(seed);
    for (std::size_t i = onset; i < length; ++i) {
        const std::size_t k = i - onset;
        if (k < rise)
            v[i] = 0.05f + 0.95f * static_cast<float>(k) / static_cast<float>(rise - 1);
        else
            v[i] = static_cast<float>(0.9 * std::exp(-static_cast<double>(k - rise) / 500.0) * g.next());
    }
    return v;
}

// An instrument of mono samples resident at `rate`: one band, each sample in
// column 1 (so the selection table is valid).
inline std::unique_ptr<Instrument> makeInstrument(const std::vector<std::vector<float>>& samples, int rate = 44100)
{
    auto inst = std::make_unique<Instrument>();
    inst->sampleCount = static_cast<std::int32_t>(samples.size());
    inst->samples.resize(samples.size());
    inst->playbackRate = rate;
    inst->dataRate = rate;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto& s = inst->samples[i];
        s.channels = 1;
        s.frames = samples[i].size();
        s.residentFrames = samples[i].size();
        s.resident[0] = samples[i];
        s.band = 1;
        s.articulation = 1;
    }
    auto& t = inst->selection;
    t.valid = 1;
    t.bandCount = 1;
    t.bandLevels = {1.0f};
    t.index.assign(kArticulationColumns + 1, static_cast<std::int32_t>(samples.size()));
    t.index[0] = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        t.sampleIds.push_back(static_cast<std::int32_t>(i));
    return inst;
}

// A stream reader over mono float samples at their own rate, counting pins.
class FloatReader final : public stream::TailReader {
public:
    explicit FloatReader(std::vector<std::vector<float>> s) : samples_(std::move(s)) {}

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                float* const* channels, int channelCount) override
    {
        if (sample >= samples_.size() || frame >= samples_[sample].size())
            return stream::TailReadResult::outOfRange();
        ++reads;
        pinnedReads += pins.load() > 0 ? 1 : 0;
        if (onRead)
            onRead();
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, samples_[sample].size() - frame));
        if (channelCount > 0)
            std::copy_n(samples_[sample].data() + frame, n, channels[0]);
        return stream::TailReadResult::ok(n);
    }
    std::uint64_t frames(std::uint32_t sample) const override
    {
        return sample < samples_.size() ? samples_[sample].size() : 0;
    }
    std::uint32_t channels(std::uint32_t sample) const override { return sample < samples_.size() ? 1 : 0; }
    void pin() override { ++pins; }
    void unpin() override { --pins; }

    std::atomic<int> pins {0};
    std::atomic<int> reads {0};
    std::atomic<int> pinnedReads {0};
    std::function<void()> onRead;  // called on every read, on the reading thread

private:
    std::vector<std::vector<float>> samples_;
};

inline Al6Key keyAt(float rate, std::uint8_t decimate = 1, std::uint32_t matchMode = 0)
{
    Al6Key k;
    k.inputRate = rate;
    k.decimateHighRates = decimate;
    k.matchMode = matchMode;
    return k;
}

// Places src[0..) into dst from `at` on (clipped to dst).
inline void place(std::vector<float>& dst, const float* src, std::size_t n, std::size_t at, float gain = 1.0f)
{
    for (std::size_t i = 0; i < n && at + i < dst.size(); ++i)
        dst[at + i] += gain * src[i];
}

}  // namespace kv6::test
