#pragma once
// A one-sample kit for click-track tests, written by the kit writer, and its
// load into a lane through the processor's own kit-load road.
#include <gtest/gtest.h>

#include "processor/ProcessorFixture.h"
#include "state/kitload/KitApplySupport.h"
#include "audio/engine/RenderEngine.h"
#include "audio/pass/LanePass.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kv6::clickkit {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr std::uint64_t kSampleFrames = 2400;

// A decaying tone at `hz` with time constant `tauFrames`, 16-bit mono at the
// session rate, so an instrument plays it unresampled.
inline fmt::SampleAudio toneSample(double hz, double tauFrames, std::uint64_t frames, double amp, double phase = 0.0)
{
    fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = static_cast<std::uint32_t>(kRate);
    a.frames = frames;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        const double v = amp * std::exp(-t / tauFrames) * std::sin(2.0 * 3.14159265358979 * hz * t / kRate + phase);
        const auto q = static_cast<std::int16_t>(std::lround(v * 32767));
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
}

// The kit's one sample: a decaying tone (50 ms unless asked otherwise).
inline fmt::SampleAudio kitSample(std::uint64_t frames = kSampleFrames)
{
    return toneSample(220.0, 600.0, frames, 0.8, 0.3);
}

// A 16-bit mono sample's values as the kit plays them.
inline std::vector<double> sampleValues(const fmt::SampleAudio& a)
{
    std::vector<double> out(a.frames);
    for (std::uint64_t i = 0; i < a.frames; ++i) {
        const auto q = static_cast<std::int16_t>(a.pcm[2 * i] | (a.pcm[2 * i + 1] << 8));
        out[i] = q / 32768.0;
    }
    return out;
}

// Where a sample sits best in a render within [from, to): the lag, the fitted
// gain and the largest difference from the fit over the sample's length.
struct Fit {
    std::int64_t at = -1;
    double gain = 0.0;
    double worst = 1e9;
};

inline Fit fitSample(const std::vector<float>& out, const std::vector<double>& s, std::int64_t from, std::int64_t to)
{
    Fit best;
    double bestScore = -1.0;
    double norm = 0.0;
    for (const double v : s)
        norm += v * v;
    const auto size = static_cast<std::int64_t>(s.size());
    for (std::int64_t at = std::max<std::int64_t>(0, from); at < to; ++at) {
        if (at + size > static_cast<std::int64_t>(out.size()))
            break;
        double dot = 0.0;
        for (std::size_t i = 0; i < s.size(); ++i)
            dot += out[static_cast<std::size_t>(at) + i] * s[i];
        if (std::fabs(dot) > bestScore) {
            bestScore = std::fabs(dot);
            best.at = at;
            best.gain = dot / norm;
        }
    }
    if (best.at < 0)
        return best;
    best.worst = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i)
        best.worst = std::max(best.worst, std::fabs(out[static_cast<std::size_t>(best.at) + i] - best.gain * s[i]));
    return best;
}

inline double peakOf(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double p = 0.0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        p = std::max(p, static_cast<double>(std::fabs(v[i])));
    return p;
}

// Plays `in` through the processor in blocks of kBlock on both input channels,
// under the callback lock. After each block, still under the lock, `each` gets
// the block's position and buffer. Returns the lane's left output. Message thread.
template <class Each>
std::vector<float> playLane(Kolvaren6AudioProcessor& p, const std::vector<float>& in, int lane, Each&& each)
{
    const render::RenderEngine& engine = kv6::test::ProcessorAccess::engine(p).renderEngine;
    std::vector<float> out(in.size(), 0.0f);
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + at, kBlock);
        const juce::ScopedLock lock(p.getCallbackLock());
        p.processBlock(buffer, midi);
        const float* left = engine.engineRecord->laneOutputs[static_cast<std::size_t>(lane)][0];
        std::copy(left, left + kBlock, out.begin() + static_cast<std::ptrdiff_t>(at));
        each(at, buffer);
    }
    return out;
}

// A click: 3 ms of 2 kHz with a fast decay, starting at `at`.
inline void addClick(std::vector<float>& track, std::size_t at)
{
    for (std::size_t i = 0; i < 144 && at + i < track.size(); ++i) {
        const double t = static_cast<double>(i);
        track[at + i] += static_cast<float>(0.9 * std::exp(-t / 30.0) * std::sin(2.0 * 3.14159265358979 * 2000.0 * t / kRate));
    }
}

// Writes the kit into dir. A sample longer than half a second with headFrames > 0
// keeps only its head resident and streams its tail.
inline std::string writeKit(const std::string& dir, std::uint64_t headFrames = 0, std::uint64_t frames = kSampleFrames)
{
    kv6::test::KitSpec spec;
    kv6::test::KitRow row{1, 1, 1, kitSample(frames)};
    row.headFrames = headFrames;
    spec.rows.push_back(row);
    return kv6::test::writeKit(spec, dir + "/click.zem");
}

// Loads the kit into the lane as a user load and waits for its outcome. Message thread.
inline void loadIntoLane(Kolvaren6AudioProcessor& p, int lane, const std::string& kit)
{
    EngineCore& engine = kv6::test::ProcessorAccess::engine(p);
    ASSERT_NE(engine.kitLoads, nullptr);
    std::optional<state::ZemLoadOutcome> outcome;
    engine.kitLoads->loadZemAsync(lane, kit, state::ZemLoadOrigin::User,
                                  [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(state::test::pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->ok()) << outcome->message;
    state::test::pumpFor(20);
}

}  // namespace kv6::clickkit
