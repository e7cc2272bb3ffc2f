// The lanes' wave spans and the status text of an uncovered detail lane window.
#include "ui/edit/EditFixture.h"
#include "ui/edit/LaneFixture.h"
#include "ui/edit/view/EditViewState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv6::test {

namespace wave_status_test {

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Fixture whose lane window starts at sample 0 and shows 1000 samples over 1000 pixels. A test
// fills the fake's lanes, then asks for the text the view chooses for that window.
class WaveStatus : public EditModelTest {
protected:
    LaneRig rig{1000, 1000.0, 0.0, 1'000'000};
    // Built from the rig's lane and overview, so it has to be declared after the rig.
    edit::EditViewState view{model, rig.lane, rig.overview};
    std::vector<juce::String> shown;

    // The base set-up runs first. The pill then records each text it is given, so a test can count
    // notices as well as read the current text.
    void SetUp() override
    {
        EditModelTest::SetUp();
        view.statusPill = [this](const juce::String& t) { shown.push_back(t); };
    }
    // Evaluates the status afresh and returns the text the view holds afterwards, so every call
    // reflects the fake's state at that moment.
    juce::String status()
    {
        view.updateWaveStatus();
        return view.statusText;
    }
};

}  // namespace wave_status_test

using namespace wave_status_test;

TEST_F(WaveStatus, SpansAreRunsOfNonEmptyRecords)
{
    model.setViewMode(1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A record is non-empty when either of its values differs from zero. NaN counts as non-empty
    // and negative zero as empty, so records 0, 1, 4 and 5 of 256 samples each give [0, 512) and
    // [1024, 1536).
    fake.laneFrameData[2] = {frameOf(0.5f, 0.25f), frameOf(0.0f, 0.3f), frameOf(0.0f, 0.0f), frameOf(-0.0f, 0.0f),
                             frameOf(nan, 0.0f),   frameOf(0.5f, 0.0f)};
    const auto& entry = model.laneWaveSpans(2);
    EXPECT_EQ(entry.spans, (Spans{{0, 512}, {1024, 1536}}));
    // Empty records are counted too.
    EXPECT_EQ(entry.recordCount, 6u);

    // The same records and serial: the cached entry as it is.
    fake.laneFrameData[2][0] = frameOf(0.0f, 0.0f);
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{0, 512}, {1024, 1536}}));
    // The new content revision makes the cached entry stale. Record 0 is now silent, so the first
    // span starts at 256.
    ++fake.contentRev;
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{256, 512}, {1024, 1536}}));
    // Lanes above 5 read lane 0; view mode 0 reads the kit bank's lane.
    fake.laneFrameData[0] = {frameOf(0.5f)};
    EXPECT_EQ(model.laneWaveSpans(9).spans, (Spans{{0, 256}}));
    model.setViewMode(0);
    EXPECT_TRUE(model.laneWaveSpans(0).spans.empty());
}

TEST_F(WaveStatus, WithFrameRevisionsOnlyTheChangedFramesAreReadAgain)
{
    model.setViewMode(1);
    auto& frames = fake.laneFrameData[2];
    frames.assign(10, frameOf(0.5f));
    frames[4] = frameOf(0.0f);
    // With a frame revision set, that revision decides whether the lane is read again, and a new
    // content revision alone does not.
    fake.laneFramesRev[2] = 0;
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{0, 1024}, {1280, 2560}}));
    // A changed frame under an unchanged revision is not read.
    frames[1] = frameOf(0.0f);
    ++fake.contentRev;
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{0, 1024}, {1280, 2560}}));
    // The last run reopened and extended; the spans before the unchanged frames kept.
    frames.resize(14, frameOf(0.5f));
    frames[12] = frameOf(0.0f);
    fake.laneFramesRev[2] = 1;
    // Frames 0 to 9 are declared unchanged, so reading resumes at frame 10. The silence written to
    // frame 1 stays unseen, and the run from 1280 grows to 12 * 256 = 3072.
    fake.laneFramesSame[2] = 10;
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{0, 1024}, {1280, 3072}, {3328, 3584}}));
    // A change inside the frames read before: from there, as a full read would give.
    frames[4] = frameOf(0.5f);
    fake.laneFramesRev[2] = 2;
    // Reading resumes at frame 3, so the filled frame 4 joins the two runs while frame 1 is still
    // taken as it was first read.
    fake.laneFramesSame[2] = 3;
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{0, 3072}, {3328, 3584}}));
    // Two revisions on: nothing is known unchanged, every frame is read.
    fake.laneFramesRev[2] = 4;
    EXPECT_EQ(model.laneWaveSpans(2).spans, (Spans{{0, 256}, {512, 3072}, {3328, 3584}}));
}

TEST_F(WaveStatus, TheSixTexts)
{
    // One row per outcome. No lane has frames here, so the window is uncovered and the text
    // depends on the mode and hooks alone.
    struct Case {
        const char* what;
        int mode;
        bool sourceReady;
        const char* processing;
        int flags;  // -1: no analysis hook
        int laneState;  // -1: no lane-state hook
        bool captureReady;
        const char* text;
    };
    const char* reading = "Reading audio from the DAW\xE2\x80\xA6";
    for (const Case k : {
             Case{"live, no source", 2, false, "", 0, 2, false, "Waiting for audio"},
             Case{"live, source ready", 2, true, "", -1, -1, false, ""},
             Case{"analysed source, none available", 1, false, "", 1, -1, false, "Analysis not available"},
             Case{"no notice wanted", 1, false, "", 1 | 0x10000, -1, false, ""},
             Case{"waveform will appear", 1, false, "", 0x100, -1, false, ""},
             Case{"no analysed source", 1, false, "", 0, -1, false, "Load an audio file"},
             Case{"reading", 1, false, reading, -1, -1, false, "Processing"},
             Case{"nothing captured", 1, false, "", -1, -1, false, "Play to capture waveform"},
             Case{"capture ready", 1, false, "", -1, -1, true, ""},
             Case{"kit view, stems", 0, false, "", -1, 2, false, "Play to capture stems"},
             Case{"kit view, no file", 0, false, "", -1, 5, false, "Load an audio file"},
             Case{"kit view, quiet", 0, false, "", -1, 7, false, ""},
             Case{"kit view, other state", 0, false, "", -1, 0, false, "Play to capture waveform"},
             Case{"drum view ignores the lane state", 1, false, "", -1, 2, false, "Play to capture waveform"},
         }) {
        SCOPED_TRACE(k.what);
        model.setViewMode(k.mode);
        fake.liveReady = k.sourceReady;
        view.processingText = juce::String(juce::CharPointer_UTF8(k.processing));
        // The view is shared by all rows, so both optional hooks are cleared first. A missing hook
        // differs from one returning 0: without it the text can be "Play to capture waveform",
        // with it "Load an audio file".
        view.analysisStateHook = nullptr;
        if (k.flags >= 0)
            view.analysisStateHook = [f = static_cast<std::uint32_t>(k.flags)] { return f; };
        view.laneStateHook = nullptr;
        if (k.laneState >= 0)
            view.laneStateHook = [s = k.laneState] { return s; };
        view.captureReadyHook = [r = k.captureReady] { return r; };
        EXPECT_EQ(status(), juce::String(k.text));
    }
}

TEST_F(WaveStatus, CoveredBySpansOrCapturedRanges)
{
    model.setViewMode(1);
    model.selectedLane = 1;
    fake.laneFrameData[1].assign(4, frameOf(0.5f));  // [0, 1024)
    struct Case {
        double start;
        const char* text;
    };
    // Spans are half-open. At 1023 the window still touches the last sample of [0, 1024), at 1024
    // it touches none.
    for (const Case k : {Case{0.0, ""}, Case{1023.0, ""}, Case{1024.0, "Play to capture waveform"}}) {
        SCOPED_TRACE(k.start);
        rig.lane.viewStart = k.start;
        // The test writes the lane directly, so it must keep the fractional start and the
        // whole-sample start in step.
        rig.lane.viewStartSample = static_cast<std::int64_t>(k.start);
        EXPECT_EQ(status(), juce::String(k.text));
    }
    // Captured ranges count up to the end of the records.
    fake.laneFrameData[1].assign(8, frameOf(0.0f));
    // Without this the cached entry for the four earlier records would still be used.
    ++fake.contentRev;
    // The range lies inside the window, 1024 to 2024, and before the records' end at 8 * 256 =
    // 2048, so it covers the window although every record is silent.
    fake.coverage[1] = {{1500, 1600}};
    rig.lane.viewStart = 1024.0;
    rig.lane.viewStartSample = 1024;
    EXPECT_EQ(status(), juce::String());
    fake.coverage[1] = {{2048, 4000}};  // past the records' end
    EXPECT_EQ(status(), juce::String("Play to capture waveform"));
}

TEST_F(WaveStatus, ThePillIsToldOnlyOfChanges)
{
    model.setViewMode(2);
    status();
    status();
    EXPECT_EQ(shown, std::vector<juce::String>{"Waiting for audio"});
    fake.liveReady = true;
    status();
    // The second notice is the change back to the empty text.
    EXPECT_EQ(shown.size(), 2u);
    // Without a pill nothing is chosen.
    view.statusPill = nullptr;
    // The text is already empty from the ready source. With a pill set, this change would bring
    // "Waiting for audio" back.
    fake.liveReady = false;
    EXPECT_EQ(status(), juce::String());
}

}  // namespace kv6::test
