#pragma once
// A one-sample kit for click-track tests, written by the kit writer, and its
// load into a lane through the processor's own kit-load road.
#include <gtest/gtest.h>

#include "processor/ProcessorFixture.h"
#include "state/kitload/KitApplySupport.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kv6::clickkit {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr std::uint64_t kSampleFrames = 2400;

// The kit's one sample: a decaying tone (50 ms unless asked otherwise) at the
// session rate, so the instrument plays it unresampled.
inline fmt::SampleAudio kitSample(std::uint64_t frames = kSampleFrames)
{
    fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = static_cast<std::uint32_t>(kRate);
    a.frames = frames;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        const double v = 0.8 * std::exp(-t / 600.0) * std::sin(2.0 * 3.14159265358979 * 220.0 * t / kRate + 0.3);
        const auto q = static_cast<std::int16_t>(std::lround(v * 32767));
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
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
