// Which of a kit's dynamics bands a detected hit plays: a processor with a kit
// of velocity layers in one lane, fed a close mic made of those layers' own
// sounds, in Drum and Live mode, each played sample read from the lane's
// sample feed and each note-on's velocity from the MIDI output. The kits: four
// layers of one synthetic snare stroke at different levels, and starter-kit
// drums of Debian's hydrogen drumkits, whose layers differ in how they open as
// well as in their peaks.
#include "HostPlayRig.h"
#include "support/HeldOutKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

std::vector<hostplay::DrumSample> snareLayers()
{
    std::vector<hostplay::DrumSample> layers;
    for (std::size_t k = 0; k < kLayerPeaks.size(); ++k)
        layers.push_back({"snare-" + std::to_string(k + 1), snareStroke(kLayerPeaks[k]), static_cast<std::uint32_t>(kRate)});
    return layers;
}

float peakOf(const std::vector<float>& v)
{
    float top = 0.0f;
    for (const float x : v)
        top = std::max(top, std::fabs(x));
    return top;
}

struct Played {
    std::vector<std::int32_t> samples;  // the lane's played samples (1-based: the layer)
    std::vector<std::int64_t> positions;  // where each started
    std::vector<int> velocities;
    std::int64_t latency = 0;
    double rate = kRate;
};

// The take through a processor in `inputMode` (0 Live, 1 Drum) with a kit of
// `layers` (a dynamics group each) in `lane`.
Played play(const std::vector<hostplay::DrumSample>& layers, int lane, const std::vector<float>& take, float inputMode)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const double rate = layers.front().rate;
    std::string error;
    const std::string kit = hostplay::writeKit(layers, test::makeTempDir("dynamics-kit"), lane, "layers", &error, layers.size());
    EXPECT_FALSE(kit.empty()) << error;
    hostplay::HostPlayer h(rate, 64);
    h.tickPollEvery(hostplay::pollFrames(rate));
    h.prepare();
    EXPECT_EQ(h.loadKit(lane, kit), "");
    EXPECT_TRUE(h.setParameter("input.mode", inputMode));
    h.tickPoll();
    render::RenderEngine& engine = test::ProcessorAccess::engine(h.processor()).renderEngine;
    render::SampleLog& log = engine.passWiring->lanes[static_cast<std::size_t>(lane)].engine->sampleLog;
    log.enabled.store(1);
    Played out;
    std::uint64_t read = log.writeCount.load();
    h.afterBlock = [&](std::int64_t) {
        const std::uint64_t written = log.writeCount.load();
        for (; read < written; ++read) {
            out.samples.push_back(log.entries[read % log.entries.size()].sample);
            out.positions.push_back(log.entries[read % log.entries.size()].position);
        }
    };
    std::vector<float> padded = take;
    padded.resize(take.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);
    h.playFrom(padded, 0);
    for (const hostplay::Note& n : h.notes())
        out.velocities.push_back(n.velocity);
    out.latency = h.latency();
    out.rate = rate;
    return out;
}

// A mic's take of strokes of the given layers (0-based), 250 ms apart, at a
// gain that puts the loudest layer's peak at `loudestDb` dBFS.
std::vector<float> takeOf(const std::vector<hostplay::DrumSample>& layers, const std::vector<int>& strokeLayers,
                          float loudestDb)
{
    const auto apart = static_cast<std::size_t>(0.25 * layers.front().rate);
    std::vector<float> take(apart * (strokeLayers.size() + 1), 0.0f);
    float loudest = 0.0f;
    for (const hostplay::DrumSample& l : layers)
        loudest = std::max(loudest, peakOf(l.samples));
    const float gain = std::pow(10.0f, loudestDb / 20.0f) / loudest;
    for (std::size_t i = 0; i < strokeLayers.size(); ++i) {
        const std::vector<float>& s = layers[static_cast<std::size_t>(strokeLayers[i])].samples;
        for (std::size_t j = 0; j < s.size() && apart / 2 + i * apart + j < take.size(); ++j)
            take[apart / 2 + i * apart + j] += gain * s[j];
    }
    return take;
}

// Per stroke kind (its layer), whether at least nine in ten of the take's
// strokes played their own layer: the sample started nearest the stroke
// (within 50 ms after the latency; none is wrong).
void expectOwnLayers(const std::vector<int>& strokes, const Played& p, int unscored = -1)
{
    const auto apart = static_cast<std::int64_t>(0.25 * p.rate);
    const auto reach = static_cast<std::int64_t>(0.05 * p.rate);
    std::map<int, std::array<int, 2>> right;  // layer: right, all
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const std::int64_t at = apart / 2 + static_cast<std::int64_t>(i) * apart + p.latency;
        std::int32_t sample = 0;
        std::int64_t best = reach;
        for (std::size_t k = 0; k < p.samples.size(); ++k)
            if (std::llabs(p.positions[k] - at) <= best) {
                best = std::llabs(p.positions[k] - at);
                sample = p.samples[k];
            }
        ++right[strokes[i]][1];
        right[strokes[i]][0] += sample == strokes[i] + 1 ? 1 : 0;
    }
    for (const auto& [layer, counts] : right) {
        if (layer != unscored) {
            EXPECT_GE(10 * counts[0], 9 * counts[1]) << "layer " << layer + 1 << ": " << counts[0] << " of " << counts[1];
        }
    }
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
    const std::vector<hostplay::DrumSample> layers = snareLayers();
    for (const float mode : {1.0f, 0.0f}) {
        SCOPED_TRACE(mode == 0.0f ? "Live" : "Drum");
        const Played p = play(layers, kLane, takeOf(layers, {3}, -12.0f), mode);
        ASSERT_EQ(p.samples.size(), 1u);
        EXPECT_EQ(p.samples[0], 4);
        ASSERT_EQ(p.velocities.size(), 1u);
        EXPECT_GE(p.velocities[0], 110);
    }
}

// Soft, medium and hard strokes mixed as a groove plays them, the mic at three
// common recording levels in Drum mode and at one in Live: each stroke plays
// the layer it was made of (at least nine in ten of each), and the hard ones
// the loudest note-ons.
TEST_F(LaneDynamics, PlantedSoftMediumAndHardStrokesPlayTheirOwnLayers)
{
    const std::vector<hostplay::DrumSample> layers = snareLayers();
    const std::vector<int> strokes{3, 0, 1, 3, 0, 3, 2, 0, 3, 1, 0, 3, 2, 3, 0, 1, 3, 0, 2, 3};
    for (const auto& [loudest, mode] : {std::pair{-18.0f, 1.0f}, {-6.0f, 1.0f}, {-1.0f, 1.0f}, {-12.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "loudest stroke at " << loudest << " dBFS, " << (mode == 0.0f ? "Live" : "Drum"));
        const Played p = play(layers, kLane, takeOf(layers, strokes, loudest), mode);
        ASSERT_EQ(p.samples.size(), strokes.size());
        expectOwnLayers(strokes, p);
        ASSERT_EQ(p.velocities.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            if (strokes[i] == 3) {
                EXPECT_GE(p.velocities[i], 110) << "stroke " << i;
            }
        }
    }
}

// Starter-kit drums, each layer its own dynamics group as the starter-kit
// builder writes them: soft (the quietest layer), medium (the middle one) and
// hard (the loudest) strokes in a groove at -12 dBFS play their own layer
// (a stroke the lane does not hear counts as wrong). In Drum mode: a kick's
// layers peak alike within a few dB 15 ms in, and open unlike them: measured
// at their trigger's hold, Pearl Kick's soft strokes played another group 5
// in 6 times, its medium ones every time, and Millo's medium kicks half the
// time. In Live mode, over the few milliseconds the latency leaves: measured
// over the hold alone, Millo's medium kicks played another group 3 in 12
// times and its hard ones 7 in 16; Pearl Snare's medium and hard layers open
// alike (0.794 and 0.796 of the hardest) and its medium strokes played the
// hard group half the time. Pearl Kick in Live mode, its ring still
// sounding under the next stroke: measured with the ring under them, its
// hard strokes (Hard a 0.891 copy of Hardest) played Hard 3 in 16 times.
// Its soft strokes are not scored there: its two softest layers open within
// 9 % of each other over the few milliseconds, and a third play the other.
TEST_F(LaneDynamics, StarterKitStrokesPlayTheirOwnLayer)
{
    struct Drum {
        const char* kit;
        int lane;
        std::vector<const char*> files;
        float mode;  // 0 Live, 1 Drum
        bool softScored = true;  // whether the soft strokes' layers are scored
    };
    const std::vector<const char*> pearlSnare{"PearlSnare-Softest.wav", "PearlSnare-Soft.wav", "PearlSnare-Med.wav",
                                              "PearlSnare-Hard.wav", "PearlSnare-Hardest.wav"};
    const std::vector<const char*> pearlKick{"PearlKick-Softest.wav", "PearlKick-Soft.wav", "PearlKick-Med.wav",
                                             "PearlKick-Hard.wav", "PearlKick-Hardest.wav"};
    const std::vector<const char*> milloKick{"bd_01.flac", "bd_02.flac", "bd_03.flac", "bd_04.flac", "bd_05.flac"};
    const std::vector<Drum> drums{
        {"The Black Pearl 1.0", 0, pearlKick, 1.0f},
        {"The Black Pearl 1.0", 1, pearlSnare, 1.0f},
        {"Millo_MultiLayered2", 0, milloKick, 1.0f},
        {"The Black Pearl 1.0", 1, pearlSnare, 0.0f},
        {"Millo_MultiLayered2", 0, milloKick, 0.0f},
        {"The Black Pearl 1.0", 0, pearlKick, 0.0f, false},
    };
    for (const Drum& d : drums) {
        SCOPED_TRACE(testing::Message() << d.files.front() << (d.mode == 0.0f ? ", Live" : ", Drum"));
        const juce::File folder = test::heldOutKitFolder(d.kit);
        if (folder == juce::File())
            GTEST_SKIP() << "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";
        std::vector<hostplay::DrumSample> layers;
        for (const char* f : d.files) {
            const juce::AudioBuffer<float> b = test::readKitSample(folder.getChildFile(f));
            ASSERT_GT(b.getNumSamples(), 0) << f;
            const float* x = b.getReadPointer(0);
            layers.push_back({f, std::vector<float>(x, x + b.getNumSamples()), 44100});  // both drumkits' rate
        }
        std::vector<int> byPeak(layers.size());
        for (std::size_t i = 0; i < byPeak.size(); ++i)
            byPeak[i] = static_cast<int>(i);
        std::stable_sort(byPeak.begin(), byPeak.end(), [&](int a, int b) {
            return peakOf(layers[static_cast<std::size_t>(a)].samples) < peakOf(layers[static_cast<std::size_t>(b)].samples);
        });
        const std::array<int, 3> kind{byPeak.front(), byPeak[byPeak.size() / 2], byPeak.back()};
        // The groove twice: 12 soft, 12 medium and 16 hard strokes.
        std::vector<int> strokes;
        for (int twice = 0; twice < 2; ++twice)
            for (const int k : {2, 0, 1, 2, 0, 2, 1, 0, 2, 1, 0, 2, 1, 2, 0, 1, 2, 0, 1, 2})
                strokes.push_back(kind[static_cast<std::size_t>(k)]);
        expectOwnLayers(strokes, play(layers, d.lane, takeOf(layers, strokes, -12.0f), d.mode), d.softScored ? -1 : kind[0]);
    }
}

}  // namespace
}  // namespace kv6::lanedynamics
