// Replacement peaks of real decoded audio: a kit written by the kit writer with a 4 s,
// 48 kHz, 24-bit stereo FLAC sample of seeded decaying noise and a 1 s, 44.1 kHz,
// 16-bit mono PCM sample, loaded into lane 0 of a real processor at 44.1 kHz; the session
// backend decodes both on "kv6-t22" at the instrument's rate and the peaks match the
// writer's input.
#include "processor/block/ClickKit.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"
#include "audio/sources/KitFixtures.h"

#include "analysis/map/session/MapSession.h"
#include "ui/session/SessionBackend.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <chrono>
#include <fstream>
#include <thread>
#include <random>

namespace kv6 {
namespace {

using Peaks = ui::edit::EditBackend::ReplacementPeaks;

// Interleaved integer samples of a seeded noise decaying over `frames`.
std::vector<std::int32_t> decayingNoise(std::uint64_t frames, int channels, int bits, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    std::vector<std::int32_t> v(frames * static_cast<std::uint64_t>(channels));
    for (std::uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)] = static_cast<std::int32_t>(
                std::lround(full * 0.9 * std::exp(-static_cast<double>(i) / (0.6 * static_cast<double>(frames))) * u(rng)));
    return v;
}

fmt::SampleAudio audioOf(const std::vector<std::int32_t>& v, std::uint64_t frames, int channels, int bits,
                         std::uint32_t rate)
{
    fmt::SampleAudio a;
    a.bits = static_cast<std::uint32_t>(bits);
    a.channels = static_cast<std::uint32_t>(channels);
    a.rate = rate;
    a.frames = frames;
    for (const std::int32_t x : v)
        for (int b = 0; b < bits / 8; ++b)
            a.pcm.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(x) >> (8 * b)) & 0xFF));
    return a;
}

// The frame peaks of the writer's input: the larger |x| of the first two channels.
std::vector<float> expectedPeaks(const std::vector<std::int32_t>& v, int channels, int bits, std::uint64_t frames)
{
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<float> out(frames);
    for (std::uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < std::min(channels, 2); ++c)
            out[i] = std::max(out[i], static_cast<float>(std::fabs(
                                          v[i * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)] / scale)));
    return out;
}

bool threadNamed(const std::string& name)
{
    for (const auto& entry : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false)) {
        std::ifstream comm(entry.getChildFile("comm").getFullPathName().toStdString());
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

class ReplacementPeaksAudio : public test::ProcessorFixture {};

TEST_F(ReplacementPeaksAudio, RealKitSamplesDecodeToTheWritersPeaks)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->stopTimer();
    setParameter(*p, "input.mode", 1.0f);
    p->prepareToPlay(44100.0, 256);

    const auto flac = decayingNoise(4 * 48000, 2, 24, 71);
    const auto pcm = decayingNoise(44100, 1, 16, 72);
    test::KitSpec spec;
    spec.groups = 2;
    test::KitRow a{1, 1, 1, audioOf(flac, 4 * 48000, 2, 24, 48000)};
    a.flac = true;
    test::KitRow b{2, 1, 1, audioOf(pcm, 44100, 1, 16, 44100)};
    spec.rows = {a, b};
    const std::string kit = test::writeKit(spec, test::makeTempDir("peaks-audio") + "/noise.zem");
    clickkit::loadIntoLane(*p, 0, kit);

    auto& engine = test::ProcessorAccess::engine(*p);
    auto backend = std::make_unique<ui::edit::SessionBackend>(test::ProcessorAccess::services(*p).trackMap,
                                                              &engine.renderEngine);
    backend->postToMessageThread = [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); };
    int changes = 0;
    backend->onAsyncChange = [&] { ++changes; };
    ASSERT_NE(backend->laneInstrument(0), nullptr);
    ASSERT_EQ(backend->laneInstrument(0)->sampleCount, 2);
    // Built for the processor: its data is at 44.1 kHz while the kit streams at its
    // first sample's 48 kHz; the peaks follow the data.
    EXPECT_EQ(backend->laneInstrument(0)->dataRate, 44100);
    EXPECT_EQ(backend->laneInstrument(0)->tailSource.sourceRate, 48000u);

    EXPECT_EQ(backend->replacementPeaks(0, 1), nullptr);
    EXPECT_EQ(backend->replacementPeaks(0, 2), nullptr);
    std::shared_ptr<const Peaks> first, second;
    ASSERT_TRUE(test::pumpUntil([&] {
        first = backend->replacementPeaks(0, 1);
        second = backend->replacementPeaks(0, 2);
        return first && second;
    }));
    EXPECT_TRUE(test::pumpUntil([&] { return changes >= 1; }));  // the posted completion repaints
    EXPECT_TRUE(threadNamed("kv6-t22"));  // named before its first decode; it waits for the next

    // The 48 kHz sample is decoded at the instrument's native 44.1 kHz and stops at
    // three seconds of that rate: 132,300 frames; bit-exact for FLAC.
    EXPECT_EQ(first->sampleRate, 44100);
    const auto wantFirst = expectedPeaks(flac, 2, 24, 132300);
    ASSERT_EQ(first->framePeaks.size(), 132300u);
    ASSERT_EQ(first->binPeaks.size(), 8269u);
    EXPECT_EQ(first->framePeaks, wantFirst);
    for (std::size_t k = 0; k < first->binPeaks.size(); ++k)
        ASSERT_EQ(first->binPeaks[k],
                  *std::max_element(wantFirst.begin() + static_cast<std::ptrdiff_t>(16 * k),
                                    wantFirst.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(16 * k + 16, wantFirst.size()))));

    EXPECT_EQ(second->sampleRate, 44100);
    const auto wantSecond = expectedPeaks(pcm, 1, 16, 44100);
    ASSERT_EQ(second->framePeaks.size(), 44100u);
    ASSERT_EQ(second->binPeaks.size(), 2757u);
    for (std::size_t i = 0; i < wantSecond.size(); ++i)
        ASSERT_NEAR(second->framePeaks[i], wantSecond[i], 1.0f / 32768.0f) << i;

    backend.reset();
    // The decode thread is joined when the backend goes; the kernel may list it a moment longer.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadNamed("kv6-t22") && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(threadNamed("kv6-t22"));
    p.reset();
}

}  // namespace
}  // namespace kv6
