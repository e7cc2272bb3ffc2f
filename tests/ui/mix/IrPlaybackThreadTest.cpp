// "Reverb impulse" steps while the lane reverb plays: an audio thread runs the real
// convolution reverb of the last lane block after block while the message thread
// loads two IR files and undoes and redoes between them. The steps prepare each IR
// aside and hand it over as a prepared slot, so the blocks never read a buffer being
// written (ThreadSanitizer runs this program) and every block stays finite.
#include "MixFixture.h"

#include "audio/chain/ConvolutionReverb.h"
#include "audio/engine/RenderEngine.h"
#include "audio/ir/ReverbState.h"
#include "hosting/KVPluginHost.h"
#include "support/DrumWav.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/UndoHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace kv6::ui::mix;

// A stereo IR WAV at 48 kHz: a decaying tone, the right channel silent after half of it.
void writeStereoIr(const juce::File& file, int frames, float pitch)
{
    juce::AudioBuffer<float> b(2, frames);
    b.clear();
    for (int i = 0; i < frames; ++i) {
        const float v = 0.5f * std::exp(-i / 800.0f) * std::sin(pitch * static_cast<float>(i));
        b.setSample(0, i, v);
        if (i < frames / 2)
            b.setSample(1, i, -v);
    }
    ASSERT_TRUE(kv6::test::writeWav(file, b, 48000.0, 24));
}

TEST(MixIrPlayback, UndoAndRedoDuringPlaybackHandOverPreparedIrs)
{
    kv6::test::MixProcessor processor;
    kv6::render::RenderEngine engine;
    kv6::reverb::ReverbSlots irs;
    irs.irSampleRate = 48000.0f;
    kv6::KVPluginHost pluginHost;
    auto reverb = std::make_unique<kv6::render::ConvolutionReverb>();
    reverb->prepareLaneConvolver(48000.0, 1.0, 0);
    reverb->setAvailable(1);
    reverb->setMix(0.5f);
    irs.laneReverbs[5] = reverb.get();

    MixSession s;
    s.parameters = &processor.state;
    s.engine = &engine;
    s.prepared = [] { return false; };
    s.sampleRate = [] { return 48000.0; };
    s.irs = &irs;
    s.pluginHost = &pluginHost;
    SessionMixBackend backend(s);
    kv6::ui::shell::UndoHost undo;
    backend.undoHost = &undo;

    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const juce::File a = dir.getChildFile("Hall A.wav"), b = dir.getChildFile("Room B.wav");
    writeStereoIr(a, 4800, 0.05f);
    writeStereoIr(b, 2400, 0.11f);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        constexpr int n = 64;
        std::vector<float> inL(n, 0.0f), inR(n, 0.0f), outL(n), outR(n);
        while (!stop.load(std::memory_order_acquire)) {
            inL[0] = inR[0] = (blocks.load(std::memory_order_relaxed) % 16 == 0) ? 1.0f : 0.0f;
            kv6::render::convolutionReverb(*reverb, inL.data(), n, inR.data(), n, inL.data(), inR.data(), outL.data(),
                                           outR.data());
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(outL[static_cast<std::size_t>(i)]) || !std::isfinite(outR[static_cast<std::size_t>(i)]))
                    finite.store(false, std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_release);
            std::this_thread::yield();
        }
    });

    ASSERT_EQ(backend.selectUserIr(5, a.getFullPathName().toStdString()), "");
    ASSERT_EQ(backend.selectUserIr(5, b.getFullPathName().toStdString()), "");
    // At least 20 rounds, and on until the blocks ran through 50 of them (a second at
    // most): on one core the two threads take turns. The count is read relaxed, so
    // it orders nothing between the threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int rounds = 0;
    for (; rounds < 20 || (blocks.load(std::memory_order_relaxed) < 50 && std::chrono::steady_clock::now() < deadline);
         ++rounds) {
        ASSERT_TRUE(undo.history.undo());
        EXPECT_EQ(backend.irFilePath(5), a.getFullPathName().toStdString());
        ASSERT_TRUE(undo.history.redo());
        EXPECT_EQ(backend.irFilePath(5), b.getFullPathName().toStdString());
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_GE(blocks.load(), 50) << rounds << " rounds";
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(reverb->irInputs.failureCount.load(), 0);
    EXPECT_EQ(reverb->irInputs.length, 2400) << "the redone IR is the one in place";
}

}  // namespace
