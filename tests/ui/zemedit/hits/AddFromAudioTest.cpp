// ADD FROM AUDIO on the overlay: a real audio file's hits through the real hit finder,
// and live capture fed by a stand-in capture ring, tick by tick.
#include "../OverlayFixture.h"
#include "DrumSynth.h"

#include "audio/sources/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

constexpr double kRate = 44100.0;

class AddFromAudio : public WidgetTest {
protected:
    juce::File folder;
    std::vector<juce::MessageBoxOptions> notices;

    void SetUp() override
    {
        WidgetTest::SetUp();
        folder = juce::File(makeTempDir("from-audio"));
    }
    // Four snare hits, half a second apart, as a 16-bit WAV file.
    juce::File fourSnares(const juce::String& name)
    {
        auto x = drums::quiet(2.2, kRate);
        for (int i = 0; i < 4; ++i)
            drums::addSnare(x, kRate, 0.2 + 0.5 * i, 0.7f, 40 + static_cast<std::uint32_t>(i));
        const juce::File file = folder.getChildFile(name);
        juce::AudioBuffer<float> buffer(1, static_cast<int>(x.size()));
        buffer.copyFrom(0, 0, x.data(), static_cast<int>(x.size()));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), kRate, 1, 16, {}, 0));
        EXPECT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
        return file;
    }
    ZemEditDeps deps(const juce::File& chosen)
    {
        ZemEditDeps d = depsFor(writeZemKit(spreadKit(4)));
        d.readAudio = [](const juce::File& f) { return core::readAudioFile(f); };
        d.chooseAudioFile = [chosen](std::function<void(const juce::File&)> onChosen) { onChosen(chosen); };
        d.showNotice = [this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            notices.push_back(o);
            done(0);
        };
        return d;
    }
    static std::vector<std::string> addedNames(const TestOverlay& o)
    {
        std::vector<std::string> names;
        for (const std::uint64_t id : o.viewModel.addedSampleIds)
            if (const logic::Sample* s = o.viewModel.model.findSample(id))
                names.push_back(s->name);
        return names;
    }
};

TEST_F(AddFromAudio, AFilesHitsBecomeSamplesInOneUndoStep)
{
    const juce::File file = fourSnares("Snare Take.wav");
    auto o = openOverlay(deps(file));
    ASSERT_TRUE(o->viewModel.isLoaded());
    const std::size_t before = o->viewModel.model.sampleIndex.size();
    o->addFromFile();
    EXPECT_EQ(addedNames(*o), (std::vector<std::string>{"Snare Take 1", "Snare Take 2", "Snare Take 3", "Snare Take 4"}));
    EXPECT_EQ(o->viewModel.model.sampleIndex.size(), before + 4);
    // Each cut at the kit's rate, from its attack, in the middle group.
    for (const std::uint64_t id : o->viewModel.addedSampleIds) {
        const logic::Sample* s = o->viewModel.model.findSample(id);
        EXPECT_EQ(s->rate, 48000u);
        EXPECT_EQ(s->bandId, o->viewModel.model.bandOrder[2]);
        EXPECT_GT(s->frames, 48000u * 15 / 1000);
        EXPECT_LT(s->frames, 48000u / 2);
    }
    EXPECT_EQ(o->history.getUndoDescription(), "Add samples");
    EXPECT_TRUE(notices.empty());
    ASSERT_TRUE(o->history.undo());
    EXPECT_EQ(o->viewModel.model.sampleIndex.size(), before) << "the whole file undoes in one step";
    ASSERT_TRUE(o->history.redo());
    // The same file again adds nothing and says so.
    o->addFromFile();
    EXPECT_EQ(o->viewModel.model.sampleIndex.size(), before + 4);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].getTitle(), "Already in this ZEM");
    EXPECT_EQ(notices[0].getMessage(), "Snare Take.wav is already in this ZEM, so it was not added again.");
}

TEST_F(AddFromAudio, ACancelledChooserChangesNothing)
{
    auto o = openOverlay(deps(juce::File()));
    const std::size_t before = o->viewModel.model.sampleIndex.size();
    o->addFromFile();
    EXPECT_EQ(o->viewModel.model.sampleIndex.size(), before);
    EXPECT_FALSE(o->history.canUndo());
    EXPECT_TRUE(notices.empty());
}

// The stand-in ring: what the test hands it comes out of the next drain.
struct Ring {
    bool armed = false;
    std::vector<float> pending;
    void feed(const std::vector<float>& all, std::size_t& at, double seconds)
    {
        const auto n = std::min(all.size() - at, static_cast<std::size_t>(seconds * kRate));
        pending.insert(pending.end(), all.begin() + static_cast<std::ptrdiff_t>(at),
                       all.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
};

TEST_F(AddFromAudio, LiveCaptureTakesEachHitOnceAndTheLastOnStop)
{
    Ring ring;
    ZemEditDeps d = deps(juce::File());
    d.sampleRate = kRate;
    d.setCaptureArmed = [&ring](bool on) { ring.armed = on; };
    d.drainCapture = [&ring](std::vector<float>& out) {
        out.insert(out.end(), ring.pending.begin(), ring.pending.end());
        ring.pending.clear();
    };
    auto o = openOverlay(std::move(d));
    // Numbering goes on from the kit: "Test kit 3" and "Test kit 12" count, "Test kit 7b" does not.
    auto& samples = o->viewModel.model.samples;
    samples[0].name = "Test kit 3";
    samples[1].name = "Test kit 12";
    samples[2].name = "Test kit 7b";
    samples[3].name = "Test kit  40";

    auto track = drums::quiet(2.0, kRate);
    for (int i = 0; i < 4; ++i)
        drums::addSnare(track, kRate, 0.2 + 0.45 * i, 0.7f, 60 + static_cast<std::uint32_t>(i));
    std::size_t fed = 0;

    o->startLiveCapture();
    EXPECT_TRUE(ring.armed);
    ASSERT_NE(o->listeningBox, nullptr);
    EXPECT_TRUE(o->captureTimer.isTimerRunning());
    EXPECT_EQ(o->captureTimer.getTimerInterval(), 200);
    EXPECT_GE(o->listeningBox->getWidth(), 340);
    EXPECT_EQ(o->listeningBox->getHeight(), 122);
    const juce::String instruction = o->listeningBox->text;

    // Under a second: no pass, the instruction stays.
    ring.feed(track, fed, 0.8);
    o->captureTick();
    EXPECT_EQ(o->listeningBox->text, instruction);
    EXPECT_TRUE(o->viewModel.addedSampleIds.empty());

    // 1.6 s: the hits at 0.2 and 0.65 s; the one at 1.1 s still rings at the 0.4 s limit.
    ring.feed(track, fed, 0.8);
    o->captureTick();
    EXPECT_EQ(addedNames(*o), (std::vector<std::string>{"Test kit 13", "Test kit 14"}));
    EXPECT_EQ(o->listeningBox->text, "2 captured so far  (+2)");
    // Nothing new: the count without the parenthesis, and no hit twice.
    o->captureTick();
    EXPECT_EQ(o->listeningBox->text, "2 captured so far");
    // 2 s: the hit at 1.1 s has rung out; the one at 1.55 s has not.
    ring.feed(track, fed, 0.4);
    o->captureTick();
    EXPECT_EQ(addedNames(*o), (std::vector<std::string>{"Test kit 13", "Test kit 14", "Test kit 15"}));
    EXPECT_EQ(o->listeningBox->text, "3 captured so far  (+1)");

    // Cancel: the ring goes off, the last hit is taken, the box goes.
    o->stopLiveCapture();
    EXPECT_FALSE(ring.armed);
    EXPECT_EQ(o->listeningBox, nullptr);
    EXPECT_FALSE(o->captureTimer.isTimerRunning());
    EXPECT_TRUE(o->captureBuffer.empty());
    EXPECT_EQ(addedNames(*o), (std::vector<std::string>{"Test kit 13", "Test kit 14", "Test kit 15", "Test kit 16"}));
    // Each captured sample is a step of its own.
    ASSERT_TRUE(o->history.undo());
    EXPECT_EQ(o->viewModel.model.findSample(o->viewModel.addedSampleIds.back()), nullptr);
    EXPECT_NE(o->viewModel.model.findSample(o->viewModel.addedSampleIds[2]), nullptr);
}

TEST_F(AddFromAudio, TheCaptureWindowKeepsTheLastMinute)
{
    std::vector<float> drained;
    ZemEditDeps d = deps(juce::File());
    d.sampleRate = 2000.0;  // a small rate keeps the minute small
    d.setCaptureArmed = [](bool) {};
    d.drainCapture = [&drained](std::vector<float>& out) {
        out.insert(out.end(), drained.begin(), drained.end());
        drained.clear();
    };
    auto o = openOverlay(std::move(d));
    o->startLiveCapture();
    drained.assign(64 * 2000, 0.0f);
    o->captureTick();
    EXPECT_EQ(o->captureBuffer.size(), 64u * 2000) << "up to 65 s stays";
    o->captureScanPos = 10000;
    drained.assign(2 * 2000, 0.0f);
    o->captureTick();
    EXPECT_EQ(o->captureBuffer.size(), 60u * 2000);
    EXPECT_EQ(o->captureScanPos, 0) << "moved back by the cut, not below 0";
    o->stopLiveCapture();
}

}  // namespace
}  // namespace kv6::test::zem
