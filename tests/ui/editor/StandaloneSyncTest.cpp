// The standalone progress box (show rule, labels, percent, bar, Cancel, closing),
// the title bar's file buttons, the Kit-reason notices and the ARA seek and cycle
// requests, over fake processor links and a real shell.
#include "EditorFixture.h"

#include "audio/LogLines.h"

#include "runtime/Paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::test {
namespace {

namespace logic = ui::shell::logic;
using ui::shell::StandaloneProgressBox;

// A job takes precedence over alignment, and it does so even where the job itself may not be
// shown: with kind 3 in the plug-in and alignment active, the answer is none, not alignment. Kinds
// 4 and 5 wait until 250 ms have passed; the other kinds, the unknown 9 included, show from 0 ms.
TEST(ProgressBoxRules, ShowRule)
{
    struct Case {
        const char* name;
        // Filled by position: standalone flag, job kind, job progress, elapsed milliseconds,
        // cancel requested, then alignment active, alignment progress and alignment hidden. Rows
        // that stop after the fifth value leave alignment at its defaults, so adding or reordering
        // a field changes what the rows mean.
        logic::ProgressInputs in;
        logic::Display display;
    };
    using D = logic::Display;
    const Case cases[] = {
        {"nothing", {}, D::none},
        {"alignment alone", {false, 0, 0, 0, false, true, 0.5, false}, D::alignment},
        {"alignment, hidden", {false, 0, 0, 0, false, true, 0.5, true}, D::none},
        {"alignment with a job: the job", {true, 3, 0.2, 0, false, true, 0.5, false}, D::job},
        {"alignment with a job, plug-in", {false, 3, 0.2, 0, false, true, 0.5, false}, D::none},
        {"reading", {true, 1, 0, 0, false}, D::job},
        {"analysing, plug-in", {false, 3, 0, 0, false}, D::none},
        {"exporting at 249 ms", {true, 4, 0, 249, false}, D::none},
        {"exporting at 250 ms", {true, 4, 0, 250, false}, D::job},
        {"writing at 249 ms", {true, 5, 0, 249, false}, D::none},
        {"writing at 251 ms", {true, 5, 0, 251, false}, D::job},
        {"exporting, negative time", {true, 4, 0, -5, false}, D::none},
        {"processing at 0 ms", {true, 2, 0, 0, false}, D::job},
        {"unknown job 9", {true, 9, 0, 0, false}, D::job},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logic::showRule(c.in), c.display) << c.name;
}

// The window's reach grows with the channel count on both sides, while the ten blocks ahead of the
// host position stay fixed. The checks further down reuse one state and build on what the earlier
// ones left in it.
TEST(ProgressBoxRules, AlignmentWindow)
{
    logic::AlignmentState s;
    s.enabled = s.armed = true;
    s.hostPosition = 100000;
    s.blockSize = 512;
    s.channels = 2;
    // [p - 4608 x 2, p + 10 x 512 + 2304 x 2) = [90784, 109728)
    struct Case {
        std::int64_t pending;
        int channels;
        bool active;
    };
    // Each edge is probed on both sides, since the start is inside and the end is outside. With
    // one channel the window is 100000 - 4608 = 95392 up to 100000 + 5120 + 2304 = 107424; with
    // three it is 100000 - 13824 = 86176 up to 100000 + 5120 + 6912 = 112032.
    const Case cases[] = {
        {90783, 2, false}, {90784, 2, true},  {109727, 2, true},  {109728, 2, false},
        {95391, 1, false}, {95392, 1, true},  {107423, 1, true},  {107424, 1, false},  // c = 1
        {95392, 0, true},  {107424, 0, false},                                       // below 2 counts as 1
        {86175, 3, false}, {86176, 3, true},  {112031, 3, true},  {112032, 3, false},
    };
    for (const Case& c : cases) {
        s.channels = c.channels;
        // Replaces the whole list, so the answer rests on this one position and not on those of
        // earlier rows.
        s.pending = {c.pending};
        EXPECT_EQ(logic::alignmentActive(s), c.active) << c.pending << " with " << c.channels << " channels";
    }
    s.channels = 2;
    s.pending = {100000};
    EXPECT_TRUE(logic::alignmentActive(s));
    // Inside a processed span [start, end): skipped unless shown everywhere.
    s.processed[1] = {100000, 200000};
    EXPECT_FALSE(logic::alignmentActive(s));
    s.showEverywhere = true;
    EXPECT_TRUE(logic::alignmentActive(s));
    s.showEverywhere = false;
    s.processed[1] = {50000, 100000};  // p is the end: outside
    EXPECT_TRUE(logic::alignmentActive(s));
    // One span in one slot is enough: slot 1 still ends at 100000 and does not match, while this
    // one-sample span in slot 0 holds 100000 and turns the display off.
    s.processed[0] = {100000, 100001};
    EXPECT_FALSE(logic::alignmentActive(s));
    // Clears the spans, so that in the checks below the changed field is what turns alignment off.
    s.processed = {};
    // Walks over pointers to members, switching off one flag at a time on a fresh copy. Both flags
    // are therefore needed: with the other one still true, the result is already false.
    for (auto off : {&logic::AlignmentState::enabled, &logic::AlignmentState::armed}) {
        auto t = s;
        t.*off = false;
        EXPECT_FALSE(logic::alignmentActive(t));
    }
    auto paused = s;
    paused.paused = true;
    EXPECT_FALSE(logic::alignmentActive(paused));
    auto before = s;
    before.hostPosition = -1;
    EXPECT_FALSE(logic::alignmentActive(before));
    auto none = s;
    none.pending.clear();
    EXPECT_FALSE(logic::alignmentActive(none));

    EXPECT_EQ(logic::alignmentProgress(s), 0.0);  // no counters
    s.hasCounters = true;
    // Counters may be present before there is a total. Zero comes back instead of the NaN that 0 /
    // 0 would give.
    EXPECT_EQ(logic::alignmentProgress(s), 0.0);  // total 0
    s.done = 3;
    s.total = 4;
    EXPECT_EQ(logic::alignmentProgress(s), 0.75);
}

// The two numbers convert differently. The percent rounds to the nearest whole number, while the
// fill drops the fraction of 314 px: 0.996 gives 99.6, so 100 %, but 312.7, so 312 px. The bar can
// thus stop short of its end while the text reads 100 %.
TEST(ProgressBoxRules, PercentAndBar)
{
    struct Case {
        double fraction;
        int percent;
        int fill;
    };
    // 0.0031 x 314 = 0.97 leaves the bar empty and 0.0032 x 314 = 1.005 fills its first pixel. NaN
    // counts as 0, and the 1e300 rows need the value limited before it becomes an int, because
    // converting a double that does not fit is undefined in C++.
    const Case cases[] = {{0.996, 100, 312}, {0.994, 99, 312}, {0.5, 50, 157}, {1.0, 100, 314},
                          {1.7, 100, 314},   {0.0, 0, 0},      {-0.5, 0, 0},     {std::nan(""), 0, 0},
                          {0.0031, 0, 0},    {0.0032, 0, 1},   {-1e300, 0, 0},   {1e300, 100, 314}};
    for (const Case& c : cases) {
        EXPECT_EQ(logic::percentFor(c.fraction), c.percent) << c.fraction;
        EXPECT_EQ(logic::barFillWidth(c.fraction), c.fill) << c.fraction;
    }
}

// The box holds no job state of its own here: its hooks read the members below, so a test changes
// them and calls refresh() to make the box see it. The hooks capture the fixture, which outlives
// the box because the tests keep the box in a local variable.
class ProgressBoxTest : public WidgetTest {
protected:
    // A standalone job of kind 3 at 40 %. Its kind has no waiting time, so the box has something
    // to show from the first refresh.
    logic::ProgressInputs in{true, 3, 0.4, 1000, false};
    juce::String detailText = "drums.wav";
    int cancels = 0, closes = 0;
    std::unique_ptr<StandaloneProgressBox> make()
    {
        StandaloneProgressBox::Hooks hooks;
        hooks.read = [this] { return in; };
        hooks.detail = [this] { return detailText; };
        hooks.cancel = [this] {
            ++cancels;
            in.cancelRequested = true;  // as the workflow reports it
        };
        hooks.onClosed = [this] { ++closes; };
        auto box = std::make_unique<StandaloneProgressBox>(std::move(hooks));
        // The size the editor gives the box. The button edges and bar pixels checked below depend
        // on it.
        box->setSize(420, 150);
        return box;
    }
};

// One box goes through all states in turn, and closing comes last because a closed box does not
// come back to life.
TEST_F(ProgressBoxTest, LabelsModesAndCancel)
{
    auto box = make();
    struct Case {
        std::uint8_t kind;
        bool cancel;
        const char* label;
        int mode;
    };
    // The mode follows the job kind alone: 1 for kinds 1 to 3, 2 for kinds 4 and 5, and 0 for an
    // unknown kind, which also has no label. A requested cancel replaces the label and disables
    // the button but leaves the mode as it was.
    const Case cases[] = {{1, false, "Reading", 1},   {2, false, "Processing", 1}, {3, false, "Analyzing", 1},
                          {4, false, "Exporting", 2}, {5, false, "Writing", 2},    {9, false, "", 0},
                          {3, true, "Canceling", 1},  {4, true, "Canceling", 2}};
    for (const Case& c : cases) {
        in.jobKind = c.kind;
        in.cancelRequested = c.cancel;
        box->refresh();
        EXPECT_EQ(box->label, c.label) << int(c.kind);
        EXPECT_EQ(box->mode, c.mode) << int(c.kind);
        EXPECT_EQ(box->cancelEnabled, !c.cancel);
        EXPECT_EQ(box->cancelButton->isEnabled(), !c.cancel);
        EXPECT_TRUE(box->cancelButton->isVisible());
    }
    in = {true, 3, 0.996, 1000, false};
    box->refresh();
    EXPECT_EQ(box->percent, 100);
    // The title joins label, detail and percent, so assistive technology gets in one string what
    // the box shows. 0.996 reads as 100% because the percent is rounded.
    EXPECT_EQ(box->getTitle(), "Analyzing drums.wav 100%");
    // Alignment: no Cancel.
    in = {false, 0, 0, 0, false, true, 0.25, false};
    box->refresh();
    EXPECT_EQ(box->label, "Processing alignment");
    EXPECT_EQ(box->mode, 3);
    EXPECT_FALSE(box->cancelButton->isVisible());
    EXPECT_EQ(box->percent, 25);

    // Cancel sends once; the second click finds the button off.
    in = {true, 3, 0.4, 1000, false};
    box->refresh();
    // Called as a plain function, so JUCE's own check for a disabled button is not involved. That
    // cancels stays at 1 after the second call shows that the handler itself refuses to send
    // again.
    box->cancelButton->onClick();
    // No message loop runs between the click and this check, so the handler must refresh the box
    // itself after calling the cancel hook, not leave it to a later tick.
    EXPECT_EQ(box->label, "Canceling");  // at once
    box->cancelButton->onClick();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(box->cancelButton->isEnabled());
    EXPECT_EQ(box->cancelButton->getTooltip(), "Stop this and leave everything as it was");
    // The bottom edge is 150 - 20 and the right edge 420 - 22, the same side margin as the bar,
    // which starts at x = 22.
    EXPECT_EQ(box->cancelButton->getBounds().getBottom(), 130);
    EXPECT_EQ(box->cancelButton->getRight(), 398);
    EXPECT_LE(box->cancelButton->getWidth(), 96);
    const auto handler = box->createAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    // The number is pinned next to the name, so a JUCE release that renumbers its roles fails here
    // although the name still compiles.
    EXPECT_EQ(static_cast<int>(handler->getRole()), 23);
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::group);

    // Nothing left: the box closes once and never reopens. Closed, it draws nothing and keeps
    // its place a moment before it asks to be removed.
    in = {};
    box->refresh();
    EXPECT_TRUE(box->closed);
    EXPECT_EQ(box->getAlpha(), 0.0f);
    EXPECT_FALSE(box->cancelEnabled);
    // The closed hook does not run inside refresh(). It comes later from the message loop, which
    // has not been pumped yet.
    EXPECT_EQ(closes, 0);
    in = {true, 3, 0.4, 1000, false};
    // Offers the box a job that it would normally show, to prove that closed is final. A later job
    // needs a new box.
    box->refresh();
    EXPECT_TRUE(box->closed);
    const double closedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(pumpUntil([&] { return closes == 1; }, 5000));
    // The clock was read after the box had closed, so the measured time comes out slightly short;
    // the 50 ms of slack allow for that.
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - closedAt, ui::shell::kClosedPlaceMs - 50.0);
    // Goes on pumping after the first call, so that a second call of the hook would be counted.
    pumpFor(100);
    EXPECT_EQ(closes, 1);
}

// Bad progress: NaN, negative, above 1, an unknown job: no label for the job, the
// percent within 0..100, and nothing NaN in the painting.
TEST_F(ProgressBoxTest, BadProgressPaintsWithinTheTrack)
{
    auto box = make();
    // The order matters: 0.5 must stay last, because the pixel checks after the loop paint the box
    // in the state this loop leaves. The earlier values cover the limits, with 7.5 shown as 100%
    // and -3 as 0%.
    for (const double progress : {std::nan(""), -3.0, 7.5, 0.5}) {
        in = {true, 9, progress, -20, false};
        box->refresh();
        EXPECT_EQ(box->label, "");
        EXPECT_GE(box->percent, 0);
        EXPECT_LE(box->percent, 100);
        RecordingContext context = record(*box);
        for (const auto& op : context.ops) {
            // A filled path carries its shape in path and the other operations in rect, so the
            // bounds are taken from the field that applies.
            const auto b = op.kind == DrawOp::Kind::fillPath ? op.path.getBounds() : op.rect;
            EXPECT_TRUE(std::isfinite(b.getX()) && std::isfinite(b.getWidth()) && std::isfinite(b.getHeight()))
                << progress << "\n" << context.dump();
        }
        // Looks for the text that was really painted, so a correct percent field with a stale or
        // missing label would still fail.
        const auto* percent = context.findText(juce::String(box->percent) + "%");
        ASSERT_NE(percent, nullptr) << context.dump();
    }
    // The bar at 50 %: the fill is clipped to 157 px from x = 22.
    juce::Image image(juce::Image::RGB, 420, 150, true);
    {
        // The inner scope ends the Graphics object before the image is read.
        juce::Graphics g(image);
        box->paintEntireComponent(g, false);
    }
    EXPECT_EQ(image.getPixelAt(22 + 100, 77).withAlpha(1.0f), dark(ui::accent));
    EXPECT_NE(image.getPixelAt(22 + 200, 77).withAlpha(1.0f), dark(ui::accent));
    // The fill covers x = 22 up to but not including 22 + 157 = 179. Pixel 179 is therefore the
    // first one past it and must match the empty track further right.
    EXPECT_EQ(image.getPixelAt(22 + 157, 77).withAlpha(1.0f), image.getPixelAt(22 + 200, 77).withAlpha(1.0f));
}

class EditorStandalone : public EditorFixture {
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        make(true);
    }
    void sync() { editor->syncStandaloneProgressBox(); }
};

// Follows the box through both ways of closing, first by its own refresh and then by the editor's
// sync. Either way closing and removal are separate steps, and the removal needs the message loop
// to run.
TEST_F(EditorStandalone, TheBoxOpensClosesThroughItsPostAndIsNeverReopened)
{
    sync();
    EXPECT_EQ(editor->getProgressBox(), nullptr);
    fake.status.analysisRunning = true;
    fake.status.phase = 3;
    fake.status.progress = 0.3;
    fake.status.jobFileName = "60s.wav";
    sync();
    auto* box = editor->getProgressBox();
    ASSERT_NE(box, nullptr);
    auto& host = shell().overlayHost;
    // The overlay host holds the box in its notice slot, so the slot has to be emptied when the
    // box goes.
    EXPECT_EQ(host.notice.get(), box);
    EXPECT_TRUE(host.isVisible());
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>((1480 - 420) / 2, std::max((920 - 150) / 2, 88), 420, 150));
    EXPECT_EQ(box->label, "Analyzing");
    EXPECT_EQ(box->detail, "60s.wav");
    EXPECT_EQ(box->percent, 30);
    sync();
    // The same pointer means that a running job keeps its box. Building a new one at each sync
    // would lose the state of its Cancel button.
    EXPECT_EQ(editor->getProgressBox(), box);  // left alone

    // The job ends: the box's own refresh closes it, its place kept a moment, then posts
    // its removal.
    fake.status = {};
    box->refresh();
    EXPECT_TRUE(box->closed);
    // Removing the box here would destroy it while its own refresh() is still on the stack.
    EXPECT_EQ(editor->getProgressBox(), box);  // not inside its own callback
    pumpFor(30);
    EXPECT_EQ(editor->getProgressBox(), box);
    ASSERT_TRUE(pumpUntil([&] { return editor->getProgressBox() == nullptr; }, 5000));
    EXPECT_EQ(host.notice, nullptr);
    // An overlay host left visible without content could go on taking the clicks meant for the
    // editor below it.
    EXPECT_FALSE(host.isVisible());
    EXPECT_TRUE(shell().forceFocus);

    // A new job gets a new box.
    fake.status.exportRunning = true;
    fake.status.phase = 4;
    fake.status.elapsedMs = 100;
    sync();
    EXPECT_EQ(editor->getProgressBox(), nullptr);  // the first 250 ms of an export
    fake.status.elapsedMs = 300;
    sync();
    ASSERT_NE(editor->getProgressBox(), nullptr);
    EXPECT_EQ(editor->getProgressBox()->label, "Exporting");
    // The sync itself closes the box when nothing is left.
    fake.status = {};
    sync();
    ASSERT_NE(editor->getProgressBox(), nullptr);
    EXPECT_TRUE(editor->getProgressBox()->closed);
    EXPECT_TRUE(pumpUntil([&] { return editor->getProgressBox() == nullptr; }, 5000));
}

// With no job running the request does nothing. A running analysis or export gets one cancel, and
// an export also sets the editor's exportCancelRequested.
TEST_F(EditorStandalone, TheCancelHook)
{
    struct Case {
        bool analysis, exporting;
        int cancels;
        bool exportCancelRequested;
    };
    const Case cases[] = {{false, false, 0, false}, {true, false, 1, false}, {false, true, 1, true}};
    for (const Case& c : cases) {
        // Both results are cleared for each row, since the count adds up and the flag would
        // otherwise carry over.
        fake.cancels = 0;
        editor->exportCancelRequested = false;
        fake.status.analysisRunning = c.analysis;
        fake.status.exportRunning = c.exporting;
        fake.status.phase = c.exporting ? 4 : 3;
        fake.status.elapsedMs = 1000;
        editor->cancelStandaloneJob();
        EXPECT_EQ(fake.cancels, c.cancels);
        EXPECT_EQ(editor->exportCancelRequested, c.exportCancelRequested);
    }
    // Through the box: one cancel; the label follows the workflow's request.
    fake.cancels = 0;
    // The loop ended with an export running. These lines put the status back to a lone analysis
    // with no cancel pending, so the box opens with a usable Cancel button.
    fake.status.cancelRequested = false;
    fake.status.analysisRunning = true;
    fake.status.exportRunning = false;
    fake.status.phase = 3;
    sync();
    auto* box = editor->getProgressBox();
    ASSERT_NE(box, nullptr);
    box->cancelButton->onClick();
    box->cancelButton->onClick();
    EXPECT_EQ(fake.cancels, 1);
    EXPECT_EQ(box->label, "Canceling");
}

// LOAD needs both jobs to be idle. EXPORT needs that as well as a loaded file that is ready.
// Return to zero and play need a loaded file and no export, so they stay usable during an
// analysis. The play button's title and glyph follow playing alone, even with no file.
TEST_F(EditorStandalone, FileButtons)
{
    struct Case {
        const char* name;
        bool loaded, ready, analysis, exporting, playing;
        // In the order LOAD, EXPORT, return to zero, play, which must match the buttons array in
        // the loop.
        std::array<bool, 4> enabled;
        const char *loadTitle, *loadCaption, *exportTitle, *exportCaption, *playTitle;
        int glyph;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, false, {true, false, false, false},
         "Load audio file", "LOAD", "Export", "EXPORT", "Play", 6},
        {"loaded", true, false, false, false, false, {true, false, true, true},
         "Load audio file", "LOAD", "Export", "EXPORT", "Play", 6},
        {"loaded, ready", true, true, false, false, false, {true, true, true, true},
         "Load audio file", "LOAD", "Export", "EXPORT", "Play", 6},
        {"ready without a file", false, true, false, false, false, {true, false, false, false},
         "Load audio file", "LOAD", "Export", "EXPORT", "Play", 6},
        {"analysing", true, true, true, false, false, {false, false, true, true},
         "Analyzing", "ANALYZING", "Export", "EXPORT", "Play", 6},
        {"exporting", true, true, false, true, false, {false, false, false, false},
         "Load audio file", "LOAD", "Exporting", "EXPORTING", "Play", 6},
        {"playing", true, true, false, false, true, {true, true, true, true},
         "Load audio file", "LOAD", "Export", "EXPORT", "Stop", 7},
        {"playing while exporting", true, true, false, true, true, {false, false, false, false},
         "Load audio file", "LOAD", "Exporting", "EXPORTING", "Stop", 7},
        {"playing without a file", false, false, false, false, true, {true, false, false, false},
         "Load audio file", "LOAD", "Export", "EXPORT", "Stop", 7},
    };
    auto& bar = shell().titleBar;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty status, so that a row depends on its own flags and not on the row
        // before.
        fake.status = {};
        fake.status.fileLoaded = c.loaded;
        fake.status.ready = c.ready;
        fake.status.analysisRunning = c.analysis;
        fake.status.exportRunning = c.exporting;
        fake.status.playing = c.playing;
        sync();
        EXPECT_TRUE(bar.fileWorkflow.chromeArmed);
        EXPECT_EQ(bar.fileWorkflow.fileLoaded, c.loaded);
        EXPECT_EQ(bar.fileWorkflow.exportReady, c.ready);
        EXPECT_EQ(bar.fileWorkflow.filePlaying, c.playing);
        ui::widgets::K6IconButton* buttons[] = {bar.loadAudioButton.get(), bar.exportButton.get(),
                                            bar.returnToZeroButton.get(), bar.playButton.get()};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(buttons[i]->isEnabled(), c.enabled[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(buttons[0]->getTitle(), c.loadTitle);
        EXPECT_EQ(buttons[0]->getTooltip(), c.loadTitle);
        EXPECT_EQ(buttons[0]->getName(), c.loadTitle);
        EXPECT_EQ(buttons[0]->label, c.loadCaption);
        EXPECT_EQ(buttons[1]->getTitle(), c.exportTitle);
        EXPECT_EQ(buttons[1]->label, c.exportCaption);
        EXPECT_EQ(buttons[2]->getTitle(), "Return to zero");
        EXPECT_EQ(buttons[2]->label, "");
        EXPECT_EQ(buttons[3]->getTitle(), c.playTitle);
        EXPECT_EQ(buttons[3]->getTooltip(), c.playTitle);
        EXPECT_EQ(buttons[3]->glyph, c.glyph);
    }
}

// A notice appears when the serial differs from the last one seen and the reason is not 0. Serial
// 2 repeats the reason of serial 1 and is shown again, while a second sync with serial 1 stays
// silent.
TEST_F(EditorStandalone, KitReasonsOncePerSerial)
{
    const std::string kCouldNotStart =
        "Kit's separation worker did not start, so no drum lanes were built and nothing that was loaded has "
        "changed. Kit processes the track by itself once the worker runs. Drum and Live still work.";
    struct Case {
        int serial, reason;
        const char* extra;
        bool shown;
        std::string title, text;
    };
    // The rows run in order against one editor that remembers the last serial, so moving or
    // removing a row can change the result of the next. Extra text is added to the reason's own
    // after a space. Reasons 9 and 255 have no wording, yet they still count as shown.
    const Case cases[] = {
        {0, 1, "", false, "", ""},  // the serial the editor started with
        {1, 1, "", true, "Kit is not available here",
         "Whole-file Kit processing is available in the Kolvaren standalone app."},
        {1, 1, "", false, "", ""},
        {2, 1, "", true, "Kit is not available here",
         "Whole-file Kit processing is available in the Kolvaren standalone app."},
        {3, 0, "", false, "", ""},
        {4, 2, "", true, "Load a file first", "Kit processes the loaded track. Load an audio file, then switch to Kit."},
        {5, 4, "", true, "Kit could not start processing", kCouldNotStart},
        {6, 6, "Limit: 2048 MB.", true, "That track is too long for Kit",
         "Kit holds all six drum lanes of the whole track in memory at once. This track needs more than the limit "
         "below, so nothing was processed. Drum and Live have no such limit. Limit: 2048 MB."},
        {7, 8, "", true, "There was not enough memory for Kit",
         "This machine ran out of memory while holding the six drum lanes of the track, so nothing was committed. "
         "Close other applications, or work on a shorter track. Drum and Live need far less."},
        {8, 9, "", true, "", ""},
        {9, 255, "", true, "", ""},
        // The worker's word for a missing model reads as a sentence naming the file and the
        // folder it belongs in; its error codes stay.
        {10, 4, "model not installed", true, "Kit could not start processing",
         kCouldNotStart + std::string(" Kit mode's separation model is not installed. Copy stems.model into ")
             + core::modelsFolder() + " and Kit mode finds it."},
        {11, 4, "error 610", true, "Kit could not start processing", kCouldNotStart + std::string(" error 610")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // Empties the log, so the count below covers this row alone.
        diag::testhooks::reset();
        fake.status.statusSerial = c.serial;
        fake.status.status = static_cast<std::uint8_t>(c.reason);
        fake.status.statusText = c.extra;
        sync();
        EXPECT_EQ(eventLines(0x0760).size(), c.shown ? 1u : 0u);  // one line per notice shown
        if (c.shown) {
            // The expected text is decoded as UTF-8 because it can contain the models folder, and
            // a path may hold characters outside ASCII.
            EXPECT_EQ(editor->getNotice()->title, juce::String::fromUTF8(c.title.c_str()));
            EXPECT_EQ(editor->getNotice()->text, juce::String::fromUTF8(c.text.c_str()));
        }
    }
    // Reasons 3, 5 and 7 do not occur in the table, so their wording is checked directly.
    EXPECT_EQ(juce::String(kitReasonText(3)), "Kit processing is not available in this instance. Drum and Live are unaffected.");
    EXPECT_EQ(juce::String(kitReasonTitle(5)), "Kit is still starting");
    EXPECT_EQ(juce::String(kitReasonTitle(7)), "Kit processing stopped responding");
    EXPECT_EQ(juce::String(kitReasonTitle(0)), "");
}

// The plug-in (not the standalone application): no file controls, no reason
// notices; the alignment display still shows.
TEST_F(EditorFixture, PluginLeavesTheFileControlsAlone)
{
    make(false);
    fake.status.fileLoaded = true;
    // A new serial with a reason would bring up a notice in the standalone application; here it
    // must be ignored.
    fake.status.statusSerial = 3;
    fake.status.status = 1;
    fake.status.analysisRunning = true;
    fake.status.phase = 3;
    editor->syncStandaloneProgressBox();
    EXPECT_FALSE(shell().titleBar.fileWorkflow.chromeArmed);
    // The plug-in's title bar has no such button at all, so code shared by both forms must test
    // the pointer before using it.
    EXPECT_EQ(shell().titleBar.loadAudioButton, nullptr);
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getProgressBox(), nullptr);  // a job shows only in the standalone app
    // The job has to go first: a job kind other than 0 keeps the alignment display away even in
    // the plug-in, where the job itself is not shown.
    fake.status = {};
    fake.alignment.enabled = fake.alignment.armed = true;
    fake.alignment.hostPosition = 1000;
    // The pending position equals the host position, so it lies inside the window whatever the
    // channel count.
    fake.alignment.pending = {1000};
    editor->syncStandaloneProgressBox();
    ASSERT_NE(editor->getProgressBox(), nullptr);
    EXPECT_EQ(editor->getProgressBox()->label, "Processing alignment");
    fakes.edit->alignmentHidden = true;
    editor->syncStandaloneProgressBox();
    EXPECT_TRUE(pumpUntil([&] { return editor->getProgressBox() == nullptr; }, 5000));
}

// Positions come in as samples and reach the host as seconds. The recording controller keeps the
// calls in order, so the sequence is checked as well as the values.
TEST_F(EditorFixture, AraSeekAndCycleRequests)
{
    make(false);
    RecordingPlaybackController host;
    // Without a controller nothing is sent and nothing fails.
    editor->araSeekRequest(1000);
    editor->araCycleRequest(0, 1000, true);
    // A renderer without a playback controller is a state of its own, and it must be as silent as
    // having no renderer.
    fake.withRenderer = true;
    editor->araSeekRequest(1000);
    EXPECT_TRUE(host.calls.empty());
    fake.renderer.hostPlaybackController = &host;

    struct Seek {
        const char* name;
        bool hostPlaying;
        bool rendererActive;
        std::int64_t rendererPosition;
        bool rendererPlaying;
        double rate;
        long long position;
        std::vector<std::string> calls;
    };
    // A playing transport is stopped, moved and started again; a stopped one is just moved. An
    // active renderer with a position of 0 or more decides which applies, otherwise the host's
    // flag does. So position 10 with a stopped renderer overrules a playing host, and position -1
    // is passed over. A rate of 0 or NaN falls back to 48000, which turns sample 48000 into 1.0 s.
    const Seek seeks[] = {
        {"stopped", false, false, -1, false, 48000, 24000, {"position 0.500000"}},
        {"playing", true, false, -1, false, 48000, 24000, {"stop", "position 0.500000", "start"}},
        {"rate 0", false, false, -1, false, 0, 48000, {"position 1.000000"}},
        {"rate NaN", false, false, -1, false, std::nan(""), 48000, {"position 1.000000"}},
        {"rate 44100", false, false, -1, false, 44100, 44100, {"position 1.000000"}},
        {"the renderer plays", false, true, 0, true, 48000, 0, {"stop", "position 0.000000", "start"}},
        {"the renderer stopped, the host plays", true, true, 10, false, 48000, 0, {"position 0.000000"}},
        {"the renderer without a position", false, true, -1, true, 48000, 0, {"position 0.000000"}},
    };
    for (const Seek& s : seeks) {
        host.calls.clear();
        fake.playing = s.hostPlaying;
        fake.renderer.active = s.rendererActive;
        fake.renderer.lastHostPosition = s.rendererPosition;
        fake.renderer.hostPlaying = s.rendererPlaying;
        fake.rate = s.rate;
        editor->araSeekRequest(s.position);
        EXPECT_EQ(host.calls, s.calls) << s.name;
    }
    struct Cycle {
        long long start, end;
        bool enable;
        std::vector<std::string> calls;
    };
    fake.rate = 48000;
    // The second number sent is a length, not an end: (144000 - 48000) / 48000 = 2 s. One sample
    // is still a valid cycle, 1 / 48000 = 0.000021 s. An end at or before the start turns the
    // cycle off without sending a range, just as enable = false does.
    const Cycle cycles[] = {
        {48000, 144000, true, {"cycle 1.000000 2.000000", "enable on"}},
        {48000, 48000, true, {"enable off"}},
        {48000, 48001, true, {"cycle 1.000000 0.000021", "enable on"}},
        {96000, 48000, true, {"enable off"}},
        {48000, 144000, false, {"enable off"}},
    };
    for (const Cycle& c : cycles) {
        host.calls.clear();
        editor->araCycleRequest(c.start, c.end, c.enable);
        EXPECT_EQ(host.calls, c.calls) << c.start << " " << c.end << " " << c.enable;
    }
}

}  // namespace
}  // namespace kv6::test
