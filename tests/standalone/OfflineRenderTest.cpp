// The export's start checks and the render loop into the working file, driven by
// a synthetic block render: the latency the first block measures is dropped, the
// tail ends after a second of silent blocks or at 30 s, a cancel or a bad file
// leaves no working file.
#include "standalone/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace kv6::standalone;

namespace {

ExportStartFacts readyToExport()
{
    ExportStartFacts f;
    f.standalone = true;
    f.loadedFrames = 1000;
    f.loadedRate = 44100.0;
    f.preparedRate = 44100.0;
    f.prepared = true;
    f.loadedName = "Take 3.wav";
    f.ready = true;
    f.audioChannels = 2;
    f.audioSamples = 1000;
    f.destinationEmpty = false;
    f.fileRate = 44100.0;
    f.fileChannels = 2;
    return f;
}

TEST(ExportStart, RefusalsComeInTheirOrder)
{
    struct Case {
        const char* name;
        void (*change)(ExportStartFacts&);
        std::string message;
    };
    const Case cases[] = {
        {"ready", [](ExportStartFacts&) {}, ""},
        {"inside a host", [](ExportStartFacts& f) { f.standalone = false; f.exportRunning = true; },
         "Export belongs to the standalone app."},
        {"a second export", [](ExportStartFacts& f) { f.exportRunning = true; f.analysisRunning = true; },
         "An export is already running."},
        {"analysing", [](ExportStartFacts& f) { f.analysisRunning = true; f.loadedRate = 48000.0; },
         "The file is still being analyzed."},
        {"the device moved to 48 kHz", [](ExportStartFacts& f) { f.preparedRate = 48000.0; f.ready = false; },
         "The audio device is running at 48000 Hz now, and Take 3.wav was loaded at 44100 Hz. Load it again, then export."},
        {"an unprepared device counts as 44.1 kHz", [](ExportStartFacts& f) { f.preparedRate = 0.0; f.loadedRate = 48000.0; },
         "The audio device is running at 44100 Hz now, and Take 3.wav was loaded at 48000 Hz. Load it again, then export."},
        {"not ready for the mode", [](ExportStartFacts& f) { f.ready = false; f.audioSamples = 0; }, "Load a file first."},
        {"nothing loaded", [](ExportStartFacts& f) { f.loadedFrames = 0; f.loadedRate = 0.0; }, "Load a file first."},
        {"an empty buffer", [](ExportStartFacts& f) { f.audioSamples = 0; f.destinationEmpty = true; }, "Nothing is loaded."},
        {"no channels", [](ExportStartFacts& f) { f.audioChannels = 0; }, "Nothing is loaded."},
        {"no destination", [](ExportStartFacts& f) { f.destinationEmpty = true; f.fileRate = 0.0; },
         "No destination was chosen."},
        {"no file rate", [](ExportStartFacts& f) { f.fileRate = 0.0; f.prepared = false; },
         "The loaded file's format could not be read back."},
        {"no file channels", [](ExportStartFacts& f) { f.fileChannels = 0; },
         "The loaded file's format could not be read back."},
        {"never prepared", [](ExportStartFacts& f) { f.prepared = false; f.preparedRate = 0.0; },
         "The audio device has not started yet. Start it, then export."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportStartFacts f = readyToExport();
        c.change(f);
        EXPECT_EQ(exportRefusal(f).toStdString(), c.message);
    }
}

TEST(ExportStart, BlockSizeAndRenderRate)
{
    EXPECT_EQ(exportBlockSize(8, 512), 16);
    EXPECT_EQ(exportBlockSize(16, 512), 16);
    EXPECT_EQ(exportBlockSize(256, 512), 256);
    EXPECT_EQ(exportBlockSize(0, 512), 512);
    EXPECT_EQ(exportBlockSize(0, 0), 16);
    EXPECT_EQ(exportRenderRate(0.0), 44100.0);
    EXPECT_EQ(exportRenderRate(-1.0), 44100.0);
    EXPECT_EQ(exportRenderRate(48000.0), 48000.0);
}

// A processor stand-in: the input (a ramp of frame numbers + 1 for `frames`
// frames, then silence) delayed by `latency`, plus a tail that decays by
// `decay` per sample from the input's end (0: none; 1: never dies).
struct DelayingRender {
    std::int64_t frames = 0;
    std::int64_t latency = 0;
    double decay = 0.0;
    std::int64_t position = 0;
    int blocks = 0;

    std::int64_t operator()(juce::AudioBuffer<float>& block, bool first)
    {
        ++blocks;
        for (int i = 0; i < block.getNumSamples(); ++i) {
            const std::int64_t in = position + i - latency;
            float v = 0.0f;
            if (in >= 0 && in < frames)
                v = static_cast<float>(in + 1);
            else if (in >= frames && decay > 0.0)
                v = static_cast<float>(std::pow(decay, static_cast<double>(in - frames)));
            block.setSample(0, i, v);
            block.setSample(1, i, -v);
        }
        position += block.getNumSamples();
        return first ? latency : -7;  // later answers are ignored
    }
};

std::unique_ptr<juce::AudioFormatReader> openWorkingFile(const juce::File& folder)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileInputStream>(folder.getChildFile(kWorkingFileName));
    if (!stream->openedOk())
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(stream.release(), true));
}

class OfflineRenderTest : public ::testing::Test {
protected:
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("job");
    std::atomic<bool> cancel{false};

    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F(OfflineRenderTest, LatencyIsDroppedAndTheTailEndsAfterASecondOfSilence)
{
    // (rate, block, frames, measured latency, estimate): blocks per second is
    // the rate over the block, truncated, at least 1.
    struct Case {
        double rate;
        int block;
        std::int64_t frames, latency, estimate;
    };
    const Case cases[] = {
        {44100.0, 512, 3000, 512, 0},  // 86 blocks per second
        {48000.0, 256, 1000, 0, 300},  // the measured latency replaces the estimate
        {8.0, 16, 40, 5, 5},           // below one block per second: one silent block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        DelayingRender r{c.frames, c.latency};
        const OfflineRenderResult result = renderToWorkingFile(
            folder, {c.frames, c.block, c.estimate, c.rate}, cancel, std::ref(r), {});
        ASSERT_EQ(result.status, OfflineRenderResult::Status::Rendered) << result.message;
        EXPECT_EQ(result.latency, c.latency);

        // Blocks wholly past frames + latency count; the loop stops at the
        // blocksPerSecond-th silent one.
        const std::int64_t perSecond = std::max<std::int64_t>(1, static_cast<std::int64_t>(c.rate / c.block));
        const std::int64_t live = c.frames + c.latency;
        const std::int64_t firstCounted = (live / c.block + 1) * c.block;  // end of the first block past live
        const std::int64_t firstSilent = live % c.block == 0 ? firstCounted : firstCounted + c.block;
        const std::int64_t rendered = firstSilent + (perSecond - 1) * c.block;
        EXPECT_EQ(result.rendered, rendered);
        EXPECT_EQ(result.written, rendered - c.latency);

        auto reader = openWorkingFile(folder);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->lengthInSamples, result.written);
        EXPECT_EQ(reader->sampleRate, c.rate);
        juce::AudioBuffer<float> back(2, static_cast<int>(c.frames) + 1);
        reader->read(&back, 0, back.getNumSamples(), 0, true, true);
        EXPECT_EQ(back.getSample(0, 0), 1.0f) << "the file starts with the first processed frame";
        EXPECT_EQ(back.getSample(1, static_cast<int>(c.frames) - 1), -static_cast<float>(c.frames));
        EXPECT_EQ(back.getSample(0, static_cast<int>(c.frames)), 0.0f);
    }
}

TEST_F(OfflineRenderTest, ATailThatNeverDiesStopsThirtySecondsPastTheFile)
{
    // At 1 kHz the 30 s tail is 30,000 frames: quick to render.
    DelayingRender r{100, 20, 1.0};
    const OfflineRenderResult result = renderToWorkingFile(folder, {100, 64, 20, 1000.0}, cancel, std::ref(r), {});
    ASSERT_EQ(result.status, OfflineRenderResult::Status::Rendered);
    EXPECT_EQ(result.rendered, 100 + 20 + 30000);
    EXPECT_EQ(result.written, 100 + 30000);

    // A tail decaying below 1e-6 ends a second (15 blocks of 64) after it does.
    folder.getChildFile(kWorkingFileName).deleteFile();
    DelayingRender decaying{100, 0, 0.5};
    const OfflineRenderResult shorter = renderToWorkingFile(folder, {100, 64, 0, 1000.0}, cancel, std::ref(decaying), {});
    ASSERT_EQ(shorter.status, OfflineRenderResult::Status::Rendered);
    // 0.5^20 < 1e-6 <= 0.5^19: the block holding frame 119 is the last loud one.
    EXPECT_EQ(shorter.rendered, 128 + 15 * 64);
}

TEST_F(OfflineRenderTest, CancelsFailuresAndNothingRendered)
{
    // A cancel during the second block: the third never runs, no working file.
    DelayingRender r{10000, 0};
    int calls = 0;
    const OfflineRenderResult cancelled = renderToWorkingFile(
        folder, {10000, 256, 0, 44100.0}, cancel,
        [&](juce::AudioBuffer<float>& b, bool first) {
            if (++calls == 2)
                cancel.store(true);
            return r(b, first);
        },
        {});
    EXPECT_EQ(cancelled.status, OfflineRenderResult::Status::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(folder.getChildFile(kWorkingFileName).exists());
    cancel.store(false);

    // No frames, no block, no rate; no folder.
    const auto never = [](juce::AudioBuffer<float>&, bool) -> std::int64_t {
        ADD_FAILURE() << "nothing renders";
        return 0;
    };
    for (const OfflineRenderRequest& q : {OfflineRenderRequest{0, 16, 0, 44100.0}, OfflineRenderRequest{10, 0, 0, 44100.0},
                                          OfflineRenderRequest{10, 16, 0, 0.0}})
        EXPECT_EQ(renderToWorkingFile(folder, q, cancel, never, {}).message, "The render produced nothing.");
    EXPECT_EQ(renderToWorkingFile(juce::File(), {10, 16, 0, 44100.0}, cancel, never, {}).message,
              "The export had nowhere to put its working file.");

    // A working file that cannot be opened: a folder with something in it in its place.
    const juce::File blocked = folder.getChildFile(kWorkingFileName);
    ASSERT_TRUE(blocked.getChildFile("inside").create());
    const OfflineRenderResult unwritable = renderToWorkingFile(folder, {10, 16, 0, 44100.0}, cancel, never, {});
    EXPECT_EQ(unwritable.message, "Could not write the export's working file in " + folder.getFullPathName()
                                      + " (permission denied, or the disk is full).");
    EXPECT_TRUE(blocked.isDirectory()) << "a folder in the way is not removed";
}

TEST_F(OfflineRenderTest, ProgressClimbsToOne)
{
    DelayingRender r{1000, 0};
    double last = -1.0;
    bool rising = true;
    renderToWorkingFile(folder, {1000, 100, 0, 1000.0}, cancel, std::ref(r), [&](double p) {
        rising = rising && p >= last && p >= 0.0 && p <= 1.0;
        last = p;
    });
    EXPECT_TRUE(rising);
    EXPECT_EQ(last, 1.0);
}

TEST(OfflineLaneGains, TheLaneChainsLevelAndConstantPowerPan)
{
    const float g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    const double root2 = std::sqrt(2.0);
    const auto side = [&](double p, bool right) {
        const double t = (p + 1.0) * M_PI / 4.0;
        return static_cast<float>((right ? std::sin(t) : std::cos(t)) * root2);
    };
    struct Case {
        float db, pan, left, right;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f, 1.0f},  // centre: the level on both sides
        {-6.0f, 0.0f, g, g},
        {-60.0f, 0.0f, 0.0f, 0.0f},  // -60 dB and below are silent
        {-80.0f, 20.0f, 0.0f, 0.0f},
        {0.0f, -50.0f, static_cast<float>(root2), 0.0f},  // fully left, +3 dB
        {0.0f, 50.0f, 0.0f, static_cast<float>(root2)},
        {0.0f, 90.0f, 0.0f, static_cast<float>(root2)},  // limited to the end
        // One step off the centre is a step of the same law, not 3 dB down.
        {0.0f, 1.0f, side(0.02, false), side(0.02, true)},
        // R36: the right side up, the sum of powers as at the centre.
        {0.0f, 36.0f, side(0.72, false), side(0.72, true)},
        {-6.0f, -25.0f, g * side(-0.5, false), g * side(-0.5, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.db << " dB, pan " << c.pan);
        const LaneOutputGains out = offlineLaneGains(c.db, c.pan);
        EXPECT_NEAR(out.left, c.left, 2e-6f);
        EXPECT_NEAR(out.right, c.right, 2e-6f);
        if (c.db == 0.0f && std::abs(c.pan) <= 50.0f)
            EXPECT_NEAR(out.left * out.left + out.right * out.right, 2.0f, 2e-5f) << "the centre's power";
    }
}

}  // namespace
