// The export on a standalone processor with a file in its workflow room: the
// refusals change nothing, an accepted export holds the device, the player and
// processing until it ends, replays the last deferred device call, puts the
// player back, and writes the file the processor renders; a cancel or the
// processor's teardown keeps an existing destination as it was.
#include "processor/ProcessorFixture.h"
#include "standalone/Destination.h"
#include "standalone/Workspace.h"
#include "audio/LogLines.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace kv6::test {
namespace {

using Outcome = Kolvaren6AudioProcessor::ExportOutcome;
using Feed = block::StandaloneFeed;

struct Done {
    std::optional<Outcome> outcome;
    juce::String message;
    Kolvaren6AudioProcessor::ExportDone callback()
    {
        return [this](Outcome o, juce::String m) {
            EXPECT_FALSE(outcome.has_value()) << "onDone runs once";
            outcome = o;
            message = std::move(m);
        };
    }
};

// Decaying bursts on both channels (the right one at half level), silent between.
std::shared_ptr<juce::AudioBuffer<float>> burstTrack(int frames, double rate)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, frames);
    audio->clear();
    for (int start = 100; start + 2000 < frames; start += 4000)
        for (int i = 0; i < 2000; ++i) {
            const float v = 0.5f * static_cast<float>(std::exp(-i / 300.0) * std::sin(2.0 * M_PI * 220.0 * i / rate));
            audio->setSample(0, start + i, v);
            audio->setSample(1, start + i, 0.5f * v);
        }
    return audio;
}

// What the load leaves in the room, without a load.
void installFile(Kolvaren6AudioProcessor& p, const std::shared_ptr<juce::AudioBuffer<float>>& audio, double rate)
{
    standalone::StandaloneWorkflow& room = p.standaloneWorkflow();
    room.sfLoadedAudio = audio;
    room.sfLoadedFrames = audio->getNumSamples();
    room.sfLoadedRate = rate;
    room.sfFileRate = rate;
    room.sfFileChannels = audio->getNumChannels();
    room.sfLoadedName = "Take 3.wav";
    room.sfLoadedFile = "Take 3.wav";
    room.sfMapCommitted = true;
    Access::blockState(p).feed.file.store(audio.get());
}

std::uint64_t playerWord(Kolvaren6AudioProcessor& p) { return Access::blockState(p).feed.word.load(); }

class ProcessorExportTest : public ProcessorFixture {
protected:
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("exports");
    juce::File destination = folder.getChildFile("Take 3.wav");

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        ASSERT_TRUE(folder.createDirectory());
        // Another case of this program may leave a file where the working space goes.
        if (const juce::File w = standalone::workspaceFolder(); w.existsAsFile()) {
            ASSERT_TRUE(w.deleteFile());
        }
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The export's visible arming: everything it holds while it runs.
    static void expectArmed(Kolvaren6AudioProcessor& p, bool armed)
    {
        standalone::StandaloneWorkflow& room = p.standaloneWorkflow();
        EXPECT_EQ(room.sfExportRunning, armed);
        EXPECT_EQ(p.isSuspended(), armed);
        EXPECT_EQ(p.isNonRealtime(), armed);
        EXPECT_EQ(room.sfJobStage.load() != 0, armed);
        const std::lock_guard<std::mutex> lock(Access::preparation(p).exportDeviceHold.mutex);
        EXPECT_EQ(Access::preparation(p).exportDeviceHold.held, armed);
    }
};

TEST_F(ProcessorExportTest, RefusalsAnswerAtOnceAndChangeNothing)
{
    const auto audio = burstTrack(9000, 44100.0);
    struct Case {
        const char* name;
        juce::AudioProcessor::WrapperType type;
        double deviceRate;
        bool loaded;
        std::string message;
    };
    const Case cases[] = {
        {"inside a host", juce::AudioProcessor::wrapperType_VST3, 44100.0, true, "Export belongs to the standalone app."},
        {"the device moved", juce::AudioProcessor::wrapperType_Standalone, 48000.0, true,
         "The audio device is running at 48000 Hz now, and Take 3.wav was loaded at 44100 Hz. Load it again, then export."},
        {"nothing loaded", juce::AudioProcessor::wrapperType_Standalone, 44100.0, false, "Load a file first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = make(c.type);
        p->prepareToPlay(c.deviceRate, 256);
        if (c.loaded)
            installFile(*p, audio, 44100.0);
        Access::blockState(*p).feed.word.store(Feed::pack(700, true, 5));
        Done done;
        p->standaloneExport(destination, done.callback());
        ASSERT_TRUE(done.outcome.has_value()) << "a refusal answers before the call returns";
        EXPECT_EQ(*done.outcome, Outcome::Failed);
        EXPECT_EQ(done.message.toStdString(), c.message);
        expectArmed(*p, false);
        EXPECT_EQ(playerWord(*p), Feed::pack(700, true, 5));
        EXPECT_TRUE(eventLines(0x0A09).empty());
        Access::blockState(*p).feed.file.store(nullptr);
    }
}

TEST_F(ProcessorExportTest, AnExportHoldsTheDeviceAndPutsEverythingBack)
{
    constexpr int frames = 12000;
    const auto audio = burstTrack(frames, 48000.0);
    // (saved position, playing): a player at the end resumes from 0.
    struct Case {
        std::uint32_t position;
        bool playing;
        std::uint64_t after;
    };
    const Case cases[] = {
        {700, true, Feed::pack(700, true, 0)},
        {frames, true, Feed::pack(0, true, 0)},
        {300, false, Feed::pack(300, false, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        diag::testhooks::reset();
        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        p->prepareToPlay(48000.0, 8);  // renders in blocks of 16
        installFile(*p, audio, 48000.0);
        Access::blockState(*p).feed.word.store(Feed::pack(c.position, c.playing, 0));

        Done done;
        p->standaloneExport(destination, done.callback());
        ASSERT_FALSE(done.outcome.has_value()) << done.message;
        expectArmed(*p, true);
        EXPECT_EQ(p->standaloneWorkflow().sfJobText, "Take 3.wav");
        EXPECT_EQ(playerWord(*p) & Feed::kPlayingBit, 0u) << "the player stops while the export runs";
        // Neither a second export nor a load gets in meanwhile.
        Done second;
        p->standaloneExport(destination, second.callback());
        EXPECT_EQ(second.message, "An export is already running.");
        EXPECT_EQ(p->standaloneLoadFile(destination), "An export is running. Wait for it to finish, then load.");
        // The device changes its mind three times; only the last call is replayed.
        p->releaseResources();
        p->prepareToPlay(44100.0, 128);
        p->prepareToPlay(48000.0, 512);
        ASSERT_TRUE(pumpUntil([&] { return done.outcome.has_value(); }));
        ASSERT_EQ(*done.outcome, Outcome::Written) << done.message;
        EXPECT_TRUE(done.message.isEmpty());
        expectArmed(*p, false);
        EXPECT_EQ(playerWord(*p) & 0xffffffffull, c.after);

        EXPECT_EQ(eventLines(0x0A0B), std::vector<std::string>{"D 0x0A0B 1 48000 512 3"});
        EXPECT_EQ(Access::engine(*p).preparedBlockSize, 512);
        const auto states = eventLines(0x0A09);
        ASSERT_EQ(states.size(), 2u);
        EXPECT_EQ(states[0], "D 0x0A09 1 -1 48000");
        EXPECT_EQ(states[1], "D 0x0A09 0 0 48000");

        // Without a kit the processor passes its input through, delayed by the
        // map's look-ahead that it reports as its latency: with the latency
        // dropped the file is the loaded audio as 24-bit samples, then a second of silence.
        const auto latency = static_cast<int>(p->totalLatencySamples());
        ASSERT_GT(latency, 0);
        ASSERT_LT(latency, frames);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(destination), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->bitsPerSample, 24u);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->sampleRate, 48000.0);
        // The tail rule in blocks of 16: the first block wholly past frames +
        // latency, then 3000 (48000 / 16) silent ones in all.
        const std::int64_t live = frames + latency;
        const std::int64_t firstSilentEnd = (live / 16 + (live % 16 == 0 ? 1 : 2)) * 16;
        EXPECT_EQ(reader->lengthInSamples, firstSilentEnd + 2999 * 16 - latency);
        juce::AudioBuffer<float> back(2, frames);
        reader->read(&back, 0, frames, 0, true, true);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i) {
                const float expected = audio->getSample(ch, i);
                worst = std::max(worst, std::abs(back.getSample(ch, i) - expected));
            }
        EXPECT_LT(worst, 1e-6f);
        EXPECT_FALSE(standalone::tempDestinationFile(destination).exists());
        Access::blockState(*p).feed.file.store(nullptr);
    }
}

TEST_F(ProcessorExportTest, ACancelOrTheProcessorsEndKeepsTheOldDestination)
{
    const auto audio = burstTrack(48000 * 20, 48000.0);
    const std::string old = "the destination as it was";
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the processor goes" : "Stop");
        ASSERT_TRUE(destination.replaceWithText(old));
        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        p->prepareToPlay(48000.0, 256);
        installFile(*p, audio, 48000.0);
        Done done;
        p->standaloneExport(destination, done.callback());
        ASSERT_FALSE(done.outcome.has_value()) << done.message;
        // Into the render, then stopped.
        ASSERT_TRUE(pumpUntil([&] { return p->standaloneWorkflow().sfJobProgress.load() > 0.01; }));
        if (destroy) {
            p.reset();
        } else {
            p->standaloneWorkflow().sfCancelRequested = true;
            p->standaloneWorkflow().sfJobCancel->store(true);
        }
        ASSERT_TRUE(pumpUntil([&] { return done.outcome.has_value(); }));
        EXPECT_EQ(*done.outcome, Outcome::Cancelled);
        EXPECT_TRUE(done.message.isEmpty());
        EXPECT_EQ(destination.loadFileAsString().toStdString(), old);
        EXPECT_FALSE(standalone::tempDestinationFile(destination).exists());
        if (p != nullptr) {
            expectArmed(*p, false);
            Access::blockState(*p).feed.file.store(nullptr);
        }
    }
}

}  // namespace
}  // namespace kv6::test
