// Which of a kit's dynamics bands a detected hit plays: a processor with a kit
// of four velocity layers in one lane, fed a close mic made of those layers'
// own sounds, in Drum and Live mode, each played sample read from the lane's
// sample feed and each note-on's velocity from the MIDI output.
#include "HostPlayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kv6::lanedynamics {
namespace {

constexpr double kRate = 48000.0;
constexpr int kLane = 1;
// Four layers' peaks as a starter kit's hydrogen layers have them (each
// drumkit's samples lie within about 7 dB of each other).
constexpr std::array<float, 4> kLayerPeaks{0.44f, 0.6f, 0.8f, 0.95f};

// A snare stroke at `peak`: a short noise burst over a decaying 200 Hz shell,
// the same for every layer but its level.
std::vector<float> snareStroke(float peak)
{
    std::vector<float> v(static_cast<std::size_t>(0.25 * kRate));
    std::minstd_rand noise(3u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    float top = 0.0f;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        v[i] = static_cast<float>(0.6 * std::exp(-t / 0.05) * std::sin(6.283185307 * 200.0 * t) +
                                  std::exp(-t / 0.012) * u(noise));
        top = std::max(top, std::fabs(v[i]));
    }
    for (float& x : v)
        x *= peak / top;
    return v;
}

struct Played {
    std::vector<std::int32_t> samples;  // the lane's played samples (1-based: the layer)
    std::vector<int> velocities;
};

// The take through a processor in `inputMode` (0 Live, 1 Drum), the kit in lane kLane.
Played play(const std::vector<float>& take, float inputMode)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    std::vector<hostplay::DrumSample> layers;
    for (std::size_t k = 0; k < kLayerPeaks.size(); ++k)
        layers.push_back({"snare-" + std::to_string(k + 1), snareStroke(kLayerPeaks[k]), static_cast<std::uint32_t>(kRate)});
    std::string error;
    const std::string kit = hostplay::writeKit(layers, test::makeTempDir("dynamics-kit"), kLane, "layers", &error);
    EXPECT_FALSE(kit.empty()) << error;
    hostplay::HostPlayer h(kRate, 64);
    h.tickPollEvery(hostplay::pollFrames(kRate));
    h.prepare();
    EXPECT_EQ(h.loadKit(kLane, kit), "");
    EXPECT_TRUE(h.setParameter("input.mode", inputMode));
    h.tickPoll();
    render::RenderEngine& engine = test::ProcessorAccess::engine(h.processor()).renderEngine;
    render::SampleLog& log = engine.passWiring->lanes[kLane].engine->sampleLog;
    log.enabled.store(1);
    Played out;
    std::uint64_t read = log.writeCount.load();
    h.afterBlock = [&](std::int64_t) {
        const std::uint64_t written = log.writeCount.load();
        for (; read < written; ++read)
            out.samples.push_back(log.entries[read % log.entries.size()].sample);
    };
    std::vector<float> padded = take;
    padded.resize(take.size() + static_cast<std::size_t>(0.3 * kRate), 0.0f);
    h.playFrom(padded, 0);
    for (const hostplay::Note& n : h.notes())
        out.velocities.push_back(n.velocity);
    return out;
}

// A mic's take of strokes of the given layers (0-based), 250 ms apart, at a
// gain that puts the loudest layer's peak at `loudestDb` dBFS.
std::vector<float> takeOf(const std::vector<int>& strokeLayers, float loudestDb)
{
    const auto apart = static_cast<std::size_t>(0.25 * kRate);
    std::vector<float> take(apart * (strokeLayers.size() + 1), 0.0f);
    const float gain = std::pow(10.0f, loudestDb / 20.0f) / kLayerPeaks.back();
    for (std::size_t i = 0; i < strokeLayers.size(); ++i) {
        const std::vector<float> s = snareStroke(gain * kLayerPeaks[static_cast<std::size_t>(strokeLayers[i])]);
        for (std::size_t j = 0; j < s.size(); ++j)
            take[apart / 2 + i * apart + j] += s[j];
    }
    return take;
}

// JUCE's message manager and timer thread live for the test only: without
// the initialiser the timer thread outlives the statics it locks at exit.
class LaneDynamics : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

// One hard stroke, its peak at -12 dBFS (a close mic well under full scale):
// it plays the kit's hardest layer and a loud note-on. By its level alone
// (0.25, the band nearest it) it played the softest layer at velocity 32.
TEST_F(LaneDynamics, OneHardStrokeAtMinus12dBFSPlaysTheHardestLayer)
{
    for (const float mode : {1.0f, 0.0f}) {
        SCOPED_TRACE(mode == 0.0f ? "Live" : "Drum");
        const Played p = play(takeOf({3}, -12.0f), mode);
        ASSERT_EQ(p.samples.size(), 1u);
        EXPECT_EQ(p.samples[0], 4);
        ASSERT_EQ(p.velocities.size(), 1u);
        EXPECT_GE(p.velocities[0], 110);
    }
}

// Soft, medium and hard strokes mixed as a groove plays them, the mic at three
// common recording levels: each stroke plays the layer it was made of (at
// least nine in ten of each), and the hard ones the loudest note-ons.
TEST_F(LaneDynamics, PlantedSoftMediumAndHardStrokesPlayTheirOwnLayers)
{
    const std::vector<int> strokes{3, 0, 1, 3, 0, 3, 2, 0, 3, 1, 0, 3, 2, 3, 0, 1, 3, 0, 2, 3};
    for (const float loudest : {-18.0f, -6.0f, -1.0f}) {
        SCOPED_TRACE(testing::Message() << "loudest stroke at " << loudest << " dBFS");
        const Played p = play(takeOf(strokes, loudest), 1.0f);
        ASSERT_EQ(p.samples.size(), strokes.size());
        std::array<int, 4> right{}, all{};
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            ++all[static_cast<std::size_t>(strokes[i])];
            right[static_cast<std::size_t>(strokes[i])] += p.samples[i] == strokes[i] + 1 ? 1 : 0;
        }
        for (std::size_t k = 0; k < all.size(); ++k)
            EXPECT_GE(10 * right[k], 9 * all[k]) << "layer " << k + 1 << ": " << right[k] << " of " << all[k];
        ASSERT_EQ(p.velocities.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            if (strokes[i] == 3)
                EXPECT_GE(p.velocities[i], 110) << "stroke " << i;
    }
}

}  // namespace
}  // namespace kv6::lanedynamics
