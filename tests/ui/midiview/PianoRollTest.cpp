// The piano roll's model over a real map session: its layout, zoom and scroll, typed
// tempi and meters, what a refresh repaints, the selection it mirrors, the geometry of
// rows and notes, the playhead on a fake clock, and quantizing (at once, time-sliced,
// cancelled, gone stale) with the dialog that asks for the grid.
#include "RollFixture.h"

#include "ui/edit/model/HitSelection.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/midiview/QuantizeModal.h"
#include "ui/widgets/Fonts.h"

#include <cmath>

namespace kv6::test {
namespace {

using edit::HitKey;
using ui::midiview::PianoRoll;
using Div = ui::midiview::logic::QuantizeDiv;

// Records the areas a component asks to repaint.
struct RepaintProbe final : juce::CachedComponentImage {
    // Rectangles in the order they were asked for; the list is cleared just before a step whose
    // repaints are checked.
    std::vector<juce::Rectangle<int>> areas;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // A whole repaint carries no rectangle, so it is recorded as one of negative size, which
        // cannot be mistaken for a strip or the overview area.
        areas.push_back({-1, -1, -1, -1});
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& r) override
    {
        areas.push_back(r);
        return true;
    }
    void releaseResources() override {}
};

class PianoRollTest : public RollFixture {
protected:
    std::unique_ptr<PianoRoll> roll;
    // Fake time in milliseconds, read by the roll through clockMs: adding 100.0 lets 0.1 s pass,
    // which is 4410 samples at 44.1 kHz. Time stands still until a test moves it.
    double now = 1000.0;
    // Not owned: the component owns the probe as its cached image, so this pointer dies with the
    // roll and is set again by makeRoll.
    RepaintProbe* probe = nullptr;

    void SetUp() override
    {
        RollFixture::SetUp();
        makeRoll();
    }
    void TearDown() override
    {
        // The roll refers to the fixture's model, so it has to go before the base class detaches
        // the backend.
        roll.reset();
        RollFixture::TearDown();
    }
    // The default width leaves 1358 - 158 = 1200 px for the grid, so 100 samples per pixel show
    // 120000 samples. A second call replaces the roll and its probe, which lets a test place hits
    // or choose a size first.
    void makeRoll(int w = 1358, int h = 600)
    {
        roll = std::make_unique<PianoRoll>(nullptr, model);
        roll->clockMs = [this] { return now; };
        roll->setSize(w, h);
        roll->setVisible(true);
        auto p = std::make_unique<RepaintProbe>();
        // The raw pointer has to be taken before release empties the unique_ptr.
        probe = p.get();
        roll->setCachedComponentImage(p.release());
        // Whatever the first refresh asks to repaint is dropped below, so a test starts from an
        // empty list.
        roll->refresh();
        probe->areas.clear();
    }
    // Reads the times from the model, not from the roll's notes, so a result can be checked
    // without a refresh. Muted hits are included, and sorting makes the expected lists independent
    // of the order the model holds them in.
    std::vector<std::int64_t> keyTimes(int lane)
    {
        std::vector<std::int64_t> t;
        for (const auto& h : model.hitsOf(lane))
            t.push_back(edit::currentHitTime(h));
        std::sort(t.begin(), t.end());
        return t;
    }
    // Evenly spaced times beginning at from: spaced(3, 1001, 5512) gives 1001, 6513 and 12025.
    static std::vector<std::int64_t> spaced(int count, std::int64_t from, std::int64_t step)
    {
        std::vector<std::int64_t> t;
        for (int i = 0; i < count; ++i)
            t.push_back(from + i * step);
        return t;
    }
};

// --- layout, zoom, tempo ------------------------------------------------------------------------

TEST_F(PianoRollTest, LayoutAtThirtyPixelsAndByRowUnits)
{
    // The toolbar takes all 30 px, yet the row and plot heights stop at 26 and 24 px instead of
    // reaching zero or below.
    makeRoll(1358, 30);
    EXPECT_EQ(roll->toolbarArea.getHeight(), 30);
    EXPECT_EQ(roll->quantizeButton->getHeight(), 22);
    EXPECT_EQ(roll->rowHeight, 26);
    EXPECT_EQ(roll->velAreaHeight, 24);

    // One row: the plot takes half of what is left after the chip strip.
    makeRoll(1358, 400);
    // laneShown is a plain array, so writing it is not enough: buildRows makes the rows from it,
    // and then layout shares out the height among them.
    roll->laneShown = {false, true, false, false, false, false};
    roll->buildRows();
    roll->layout();
    // The height left to share is 400 - 96 = 304, so the single row and the plot get 152 px
    // apiece.
    const int A = 400 - 36 - 10 - 22 - 28;
    EXPECT_EQ(roll->velAreaHeight, A / 2);
    // Subtracting the half, instead of halving again, gives an odd pixel to the row, so the two
    // heights add up to A.
    EXPECT_EQ(roll->rowHeight, A - A / 2);
    // Six rows: equal integer rows, the plot capped at 72 plus the division's rest.
    roll->laneShown.fill(true);
    roll->buildRows();
    roll->layout();
    // 304 - 72 leaves 232 px, which is 38 for a row. The plot gets the other 304 - 228 = 76 px,
    // the 72 and a rest of 4, so no pixel is left over.
    EXPECT_EQ(roll->rowHeight, (A - 72) / 6);
    EXPECT_EQ(roll->velAreaHeight, A - 6 * roll->rowHeight);
    EXPECT_EQ(roll->gridArea.getX(), 158);
    EXPECT_EQ(roll->gridWidth, 1358 - 158);
    EXPECT_EQ(roll->velArea.getBottom(), roll->overviewArea.getY());
}

TEST_F(PianoRollTest, ZoomKeepsTheCentreAndStopsAtItsLimits)
{
    roll->samplesPerPixel = 1.0;
    roll->viewStart = 300000;
    roll->zoomed = true;
    // The sample in the middle of the grid is 300000 + 600 = 300600. At 0.625 samples per pixel
    // half the grid spans 375 samples, so the view has to start near 300225; the tolerance of one
    // sample allows for a whole-numbered viewStart.
    const double centre = roll->viewStart + roll->gridWidth * 0.5 * roll->samplesPerPixel;
    roll->zoomBy(1);
    EXPECT_DOUBLE_EQ(roll->samplesPerPixel, 0.625);
    EXPECT_NEAR(roll->viewStart + roll->gridWidth * 0.5 * roll->samplesPerPixel, centre, 1.0);
    // A zoom step divides by 1.6, so 0.625 goes to 0.390625 and the next step would fall below the
    // limit of 0.25. The remaining steps must leave it there.
    for (int i = 0; i < 10; ++i)
        roll->zoomBy(1);
    EXPECT_DOUBLE_EQ(roll->samplesPerPixel, 0.25);
    for (int i = 0; i < 40; ++i)
        roll->zoomBy(-1);
    // Zooming out ends at the zoom that fits the timeline, where the view can only start at sample
    // 0.
    EXPECT_DOUBLE_EQ(roll->samplesPerPixel, roll->fitZoom());
    EXPECT_EQ(roll->viewStart, 0);
    roll->zoomToFit();
    EXPECT_FALSE(roll->zoomed);

    // Bad zooms and widths are normalised.
    roll->samplesPerPixel = std::nan("");
    roll->gridWidth = 0;
    roll->normaliseView();
    EXPECT_EQ(roll->gridWidth, 1);
    // The fit is read after the call, so the zoom is compared with the fit for the repaired width
    // of 1.
    EXPECT_DOUBLE_EQ(roll->samplesPerPixel, roll->fitZoom());
}

TEST_F(PianoRollTest, TypedTempiAndTheTimingSources)
{
    std::vector<double> set;
    // A typed tempo leaves the roll through this callback. It merely records the value, so the
    // roll's own tempo stays at 120 and the label has to fall back to it.
    roll->onTempoChange = [&](double bpm) { set.push_back(bpm); };
    // Numbers outside 20 to 300 are brought to the nearer limit, and text that is no finite number
    // sends nothing. Infinity is therefore ignored, not cut to 300, while -0 parses as zero and
    // becomes 20.
    const std::pair<const char*, std::optional<double>> typed[] = {
        {"400", 300.0}, {"5", 20.0}, {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"-0", 20.0}};
    for (const auto& [text, expected] : typed) {
        set.clear();
        roll->tempoTyped(text);
        if (expected) {
            ASSERT_EQ(set.size(), 1u) << text;
            EXPECT_DOUBLE_EQ(set[0], *expected) << text;
        } else {
            EXPECT_TRUE(set.empty()) << text;
        }
        EXPECT_EQ(roll->tempoLabel.getText(), "120") << text;  // the record's tempo again
    }
    struct Meter {
        std::pair<int, int> in, out;
    };
    // The two halves of a meter are repaired separately: 7/3 keeps its 7 and gets a denominator of
    // 4, 0/8 keeps its 8 and gets a numerator of 4. A numerator of 40 is replaced by 4, not cut to
    // some largest value.
    for (const auto& m : {Meter{{7, 3}, {7, 4}}, Meter{{0, 8}, {4, 8}}, Meter{{40, 4}, {4, 4}}, Meter{{0, 0}, {4, 4}},
                          Meter{{6, 8}, {6, 8}}}) {
        roll->syncTiming(97.5, m.in, nullptr);
        EXPECT_EQ(roll->tempo.numerator, m.out.first);
        EXPECT_EQ(roll->tempo.denominator, m.out.second);
    }
    EXPECT_EQ(roll->tempoLabel.getText(), "97.5");
    // No grid can be computed from a tempo that is NaN, zero or negative, so 120 takes its place.
    for (const double bad : {std::nan(""), 0.0, -3.0}) {
        roll->syncTiming(bad, std::nullopt, nullptr);
        EXPECT_DOUBLE_EQ(roll->tempo.bpm, 120.0);
    }
    // The label rounds to three decimals but does not pad with zeros, as the 97.5 above shows.
    roll->syncTiming(123.4567, std::nullopt, nullptr);
    EXPECT_EQ(roll->tempoLabel.getText(), "123.457");
    EXPECT_DOUBLE_EQ(roll->tempo.sampleRate, 44100.0);
    roll->setTempoLabelShown(false);
    EXPECT_TRUE(roll->bpmCaptionArea.isEmpty());
}

TEST_F(PianoRollTest, RefreshRepaintsNothingTheOverviewOrEverything)
{
    hits(1, {10000, 20000});
    makeRoll();
    // A view held at its own zoom keeps the notes where they are when the timeline grows, so the
    // later step can get by with the overview strip.
    roll->zoomed = true;
    // This refresh takes in the flag set by hand, so that the next one finds nothing new.
    roll->refresh();
    probe->areas.clear();
    roll->refresh();
    EXPECT_TRUE(probe->areas.empty());  // nothing changed

    // A longer stored view only lengthens the timeline: the overview strip alone.
    model.viewGeometry.timelineLength = model.timelineLength() + 44100 * 30;
    roll->refresh();
    ASSERT_EQ(probe->areas.size(), 1u);
    EXPECT_EQ(probe->areas[0], roll->overviewArea);

    probe->areas.clear();
    // The hit is removed behind the model's back, so hitMapChanged has to tell the model before
    // the roll refreshes from it.
    backend->removeHit(1, 10000);
    model.hitMapChanged();
    roll->refresh();
    ASSERT_FALSE(probe->areas.empty());
    // The whole repaint is looked for at the end of the list, so smaller areas may come before it.
    EXPECT_EQ(probe->areas.back(), juce::Rectangle<int>(-1, -1, -1, -1));
}

TEST_F(PianoRollTest, TheSelectionFollowsTheModelsSelectedHit)
{
    hits(1, {10000, 20000});
    roll->refresh();
    // The choice is made in the model alone; the roll's own selection takes it over at the next
    // refresh.
    edit::selectOnly(model, HitKey{1, 20000});
    roll->refresh();
    EXPECT_EQ(roll->edits.selection, (std::vector<HitKey>{{1, 20000}}));
    // The roll may hold more keys than the model's one selected hit. A refresh keeps those that
    // still name a hit and drops the rest, here 55555, which no hit has.
    roll->edits.selection = {{1, 10000}, {1, 20000}, {1, 55555}};  // the last one's hit is gone
    roll->refresh();
    EXPECT_EQ(roll->edits.selection, (std::vector<HitKey>{{1, 10000}, {1, 20000}}));
    // With no selected hit in the model the roll's whole selection goes too, although both of its
    // notes still exist.
    model.selection.reset();
    roll->refresh();
    EXPECT_TRUE(roll->edits.selection.empty());
}

// --- geometry ---------------------------------------------------------------------------------

TEST_F(PianoRollTest, NoteBoxesRowsAndSubRows)
{
    ui::midiview::Note n;
    n.lane = 1;
    n.time = roll->viewStart;
    roll->samplesPerPixel = 100.0;
    // The note was given no length, so a default of 882 samples is drawn: 882 / 100 = 8.82 px.
    EXPECT_FLOAT_EQ(roll->noteRect(n).getWidth(), 8.82f);  // 882 samples
    roll->samplesPerPixel = 1000.0;
    // At 1000 samples per pixel the same note would be 0.88 px wide; the box stops at 7 px so that
    // it can still be seen and hit.
    EXPECT_FLOAT_EQ(roll->noteRect(n).getWidth(), 7.0f);

    // A 15 px box has no handle; a 16 px one a 6 px handle at its right edge.
    roll->samplesPerPixel = 100.0;
    // noteAt searches the roll's own list, so the note has to be put there and later changes made
    // to that entry, not to n.
    roll->notes.clear();
    n.length = 1500;
    roll->notes.push_back(n);
    auto r = roll->noteRect(n);
    EXPECT_EQ(roll->noteAt({r.getRight() - 2.0f, r.getCentreY()}).zone, 1);
    roll->notes[0].length = 1600;
    r = roll->noteRect(roll->notes[0]);
    EXPECT_EQ(roll->noteAt({r.getRight() - 2.0f, r.getCentreY()}).zone, 2);
    // Seven pixels from the edge lies just outside the 6 px handle, so the press lands on the
    // body.
    EXPECT_EQ(roll->noteAt({r.getRight() - 7.0f, r.getCentreY()}).zone, 1);
    roll->notes.push_back(roll->notes[0]);  // overlapping: the later one wins
    EXPECT_EQ(roll->noteAt({r.getCentreX(), r.getCentreY()}).index, 1);

    // The expanded hi-hat row at rowHeight 26: 78 px, a 34 px header, 14.67 px sub-rows.
    roll->rowHeight = 26;
    roll->laneExpanded[2] = true;
    EXPECT_EQ(roll->rowUnits(2), 3);
    // Sub-rows count from the bottom: slot 0 ends at the foot of the row, and slot 2 begins right
    // under the header. Each is (78 - 34) / 3 px high.
    const auto [top0, bottom0] = roll->slotBand(2, 2, 0);
    const auto [top2, bottom2] = roll->slotBand(2, 2, 2);
    // Rows 0 and 1 above are not expanded and take 26 px apiece, so this row begins 52 px down the
    // grid.
    const float bandTop = static_cast<float>(roll->gridArea.getY() + 2 * 26);
    EXPECT_NEAR(bottom0, bandTop + 78.0f, 1e-3);
    EXPECT_NEAR(top2, bandTop + 34.0f, 1e-3);
    EXPECT_NEAR(bottom0 - top0, 44.0f / 3.0f, 1e-3);
    roll->onLaneNoteChange = [](int, int) {};
    const auto chips = roll->noteChips(2);
    ASSERT_EQ(chips.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        const auto [t, b] = roll->slotBand(2, 2, s);
        // A chip's top lies 6 px above the middle of its sub-row, and the cast cuts it to a whole
        // pixel. The expected value must be cut in the same way.
        EXPECT_EQ(chips[static_cast<std::size_t>(s)].bounds.getY(), static_cast<int>((t + b) * 0.5f - 6.0f));
        EXPECT_EQ(chips[static_cast<std::size_t>(s)].slot, s);
    }

    const midi::NoteMap map;
    struct Slot {
        int lane, drum, units;
        float measure;
        int expected;
    };
    // With a drum of -1 the measure decides: in lane 3 with four units, 0 gives slot 2 and 120
    // gives slot 1. Drum 5 finds its slot even with a measure of -1. A row of one unit has just
    // slot 0, whatever the measure, and NaN falls back to slot 0 as well.
    for (const auto& s : {Slot{3, -1, 4, 0.0f, 2}, Slot{3, -1, 4, 120.0f, 1}, Slot{2, -1, 3, 0.5f, 1},
                          Slot{2, 5, 3, -1.0f, 2}, Slot{3, -1, 1, 300.0f, 0}, Slot{2, -1, 3, std::nanf(""), 0}})
        EXPECT_EQ(PianoRoll::slotFor(map, s.lane, s.drum, s.units, s.measure), s.expected) << s.lane << " " << s.measure;
}

// --- playhead ---------------------------------------------------------------------------------

TEST_F(PianoRollTest, PlayheadSmoothingFollowingAndItsRepaintStrip)
{
    model.viewGeometry.timelineLength = 44100 * 60;
    roll->refresh();
    roll->samplesPerPixel = 100.0;  // 120000 samples in view
    roll->zoomed = true;
    roll->placeAtStart = true;
    roll->setPlayhead(1000, true, false);
    EXPECT_EQ(roll->shownPlayhead, 1000);
    EXPECT_EQ(roll->viewStart, 1000);  // the first placement puts it at the left edge
    // 0.1 s later a report 0.3 s off the prediction blends 12 % toward it.
    now += 100.0;
    const double prediction = 1000 + 4410.0;
    roll->setPlayhead(static_cast<std::int64_t>(prediction + 13230), true, false);
    // The prediction is 5410 and the report 18640, so the line is shown at 5410 + 1587.6, rounded
    // to 6998. Small errors in the reports thus bend the line instead of making it jump.
    EXPECT_EQ(roll->shownPlayhead, std::llround(prediction + 0.12 * 13230));
    // One 0.6 s off jumps.
    now += 100.0;
    // Run on for 0.1 s the line would be near 11408. The report is far beyond that, so it is taken
    // as it stands, without blending.
    roll->setPlayhead(90000, true, false);
    EXPECT_EQ(roll->shownPlayhead, 90000);
    // Without reports the line stops half a second after the last one.
    now += 2000.0;
    // The roll sits in no desktop window in this test, so JUCE does not count it as showing.
    roll->displayTick();  // not showing: smoothing stops
    EXPECT_FALSE(roll->smoothing);

    // Following: the last 7.5 % of the view switches it on; past the right edge the
    // view scrolls so the playhead sits at 98.5 %.
    roll->followOn = false;
    roll->viewStart = 0;
    // 1200 px at 100 samples make 120000 samples. The report below, 95 % or 114000, lies past the
    // 111000 where the last 7.5 % begins.
    const auto visible = static_cast<std::int64_t>(roll->gridWidth * roll->samplesPerPixel);
    now += 10.0;
    roll->setPlayhead(static_cast<std::int64_t>(0.95 * visible), true, false);
    EXPECT_TRUE(roll->followOn);
    const auto view = roll->followView(visible + 500, false, {0, roll->samplesPerPixel, roll->gridWidth, roll->timelineLength});
    // The playhead at 120500 less 98.5 % of the view, 118200, gives a start of 2300.
    EXPECT_EQ(view.start, visible + 500 - static_cast<std::int64_t>(visible * 0.985));

    // Stopped: a playhead outside the view centres it once per position.
    roll->setPlayhead(-1, false, true);
    roll->viewStart = 0;
    const std::int64_t away = 30 * 44100;
    roll->setPlayhead(away, false, false);
    // Centring puts half a view before the playhead: 1323000 - 60000 = 1263000.
    EXPECT_EQ(roll->viewStart, away - visible / 2);
    // Scrolling away by hand must last: the same position reported again may not pull the view
    // back.
    roll->viewStart = 0;
    roll->setPlayhead(away, false, false);
    EXPECT_EQ(roll->viewStart, 0);

    // The strip between two positions, 4 px left and 5 px right.
    probe->areas.clear();
    roll->viewStart = 0;
    // At 100 samples per pixel the positions lie 100 and 200 px into the grid. One rectangle
    // covers both, so the old line is wiped and the new one drawn; it begins at the ruler because
    // the line crosses that too.
    roll->repaintPlayhead(10000, 20000);
    ASSERT_EQ(probe->areas.size(), 1u);
    EXPECT_EQ(probe->areas[0].getX(), roll->gridArea.getX() + 100 - 4);
    EXPECT_EQ(probe->areas[0].getRight(), roll->gridArea.getX() + 200 + 5);
    EXPECT_EQ(probe->areas[0].getY(), roll->rulerArea.getY());

    int scrolled = 0;
    roll->onViewChanged = [&] { ++scrolled; };
    roll->viewStart = 5000;
    roll->followOn = false;
    roll->returnToStart(true);
    EXPECT_EQ(roll->viewStart, 0);
    EXPECT_TRUE(roll->followOn);
    // The jump back is announced once, however many fields it changes.
    EXPECT_EQ(scrolled, 1);
}

TEST_F(PianoRollTest, TheDisplayCallbackStopsTheLineHalfASecondOnWhenShowing)
{
    juce::Component window;
    window.setSize(1400, 700);
    // The window does not own the roll, which stays with the fixture's unique_ptr.
    window.addAndMakeVisible(*roll);
    window.setVisible(true);
    // Being on the desktop is what makes the roll count as showing; without it the first
    // displayTick would end the smoothing, as in the test before.
    window.addToDesktop(0);
    model.viewGeometry.timelineLength = 44100 * 60;
    roll->refresh();
    roll->followOn = false;
    // With following off and the first placement marked as done, the reports are left to move the
    // line without scrolling the view.
    roll->viewPlaced = true;
    roll->setPlayhead(44100, true, false);
    now += 250.0;
    roll->displayTick();
    // A quarter of a second after the report the line has run on by 0.25 * 44100 = 11025 samples.
    EXPECT_EQ(roll->shownPlayhead, 44100 + 11025);
    now += 5000.0;
    roll->displayTick();
    // Five more seconds add no more than the rest of the half second, 22050 samples in all, so a
    // stalled host does not send the line off on its own.
    EXPECT_EQ(roll->shownPlayhead, 44100 + 22050);
    roll->overlayShown = true;
    now += 100.0;
    roll->displayTick();
    EXPECT_EQ(roll->shownPlayhead, 44100 + 22050);
    window.removeFromDesktop();
}

// --- quantize ---------------------------------------------------------------------------------

TEST_F(PianoRollTest, SmallJobsRunAtOnceAndTheNamesCountTheNotes)
{
    // 1/16 at 120 bpm and 44.1 kHz is 5512.5 samples: the line lies between two samples
    // and each note takes the one on its own side (the shift rounds, halves away from 0).
    hits(0, {5000, 6000, 11025, 11125});
    // The spacing is half a sample short of the grid, so the distance to the line shrinks from
    // 1001 to 937.5 over the 128 notes. It never reaches zero: all of them move and are counted in
    // the undo name.
    hits(1, spaced(128, 1001, 5512));
    roll->refresh();
    // 5000 is 512.5 samples before the line, and the shift rounds to 513, so the note lands on
    // 5513.
    roll->edits.selection = {{0, 5000}};
    roll->quantizeSelection(Div::Sixteenth);
    EXPECT_EQ(lastUndoName(), "Quantize note");
    EXPECT_EQ(roll->quantizeProgress, nullptr);
    EXPECT_EQ(keyTimes(0), (std::vector<std::int64_t>{5513, 6000, 11025, 11125}));
    roll->edits.selection = {{0, 6000}};  // from above: 487.5 back, rounded to 488
    roll->quantizeSelection(Div::Sixteenth);
    EXPECT_EQ(keyTimes(0), (std::vector<std::int64_t>{5512, 5513, 11025, 11125}));
    roll->edits.selection = {{0, 11025}};  // half a beat: to the later beat
    roll->quantizeSelection(Div::Quarter);
    EXPECT_EQ(keyTimes(0), (std::vector<std::int64_t>{5512, 5513, 11125, 22050}));
    // Three quantizes made three undo steps; taking them back restores the hits before the count
    // is tested.
    ASSERT_TRUE(undo());
    ASSERT_TRUE(undo());
    ASSERT_TRUE(undo());

    roll->edits.selection.clear();
    model.selection.reset();
    roll->edits.selection.reserve(128);
    for (const auto& n : roll->edits.collectNotes(std::vector<std::uint32_t>{1}))
        roll->edits.selection.push_back(n.key);
    roll->quantizeSelection(Div::Sixteenth);
    EXPECT_EQ(roll->quantizeProgress, nullptr);  // 128 run at once
    EXPECT_EQ(lastUndoName(), "Quantize 128 notes");
}

TEST_F(PianoRollTest, TwoAddedNotesOnOneGridTimeTakeTheNextFreeSample)
{
    // The beat, 22050 samples, is a whole sample: both notes snap onto it.
    backend->addHit(1, 22000, 0, 0.5f);
    backend->addHit(1, 22100, 0, 0.5f);
    model.hitMapChanged();
    roll->refresh();
    // With nothing selected the notes of the shown rows are quantized. The shifts of +50 and -50
    // both aim at 22050, but a key is a lane and a time, so the second note has to move on to
    // 22051.
    roll->quantizeSelection(Div::Quarter);
    EXPECT_EQ(lastUndoName(), "Quantize 2 notes");
    EXPECT_EQ(keyTimes(1), (std::vector<std::int64_t>{22050, 22051}));
    ASSERT_TRUE(undo());
    EXPECT_EQ(keyTimes(1), (std::vector<std::int64_t>{22000, 22100}));
}

TEST_F(PianoRollTest, MutedNotesStayWhetherSelectedOrNotAndNoMoveRecordsNothing)
{
    hits(2, {1000, 3000});
    // Removing a detected hit mutes it and does not take it out of the list, which is why 3000
    // still turns up in keyTimes.
    backend->removeHit(2, 3000);
    model.hitMapChanged();
    roll->refresh();
    // Nothing selected quantizes the row's unmuted notes; a selection holding the muted note
    // too still moves only the unmuted one.
    const std::vector<HitKey> selections[] = {{}, {{2, 1000}, {2, 3000}}};
    for (const auto& selection : selections) {
        SCOPED_TRACE(selection.size());
        roll->edits.selection = selection;
        roll->quantizeSelection(Div::Quarter);
        EXPECT_EQ(lastUndoName(), "Quantize note");
        EXPECT_EQ(keyTimes(2), (std::vector<std::int64_t>{0, 3000}));
        ASSERT_TRUE(undo());
        // The undo changes the model behind the roll, so the roll has to read the notes again
        // before the next round.
        roll->refresh();
    }
    roll->edits.selection.clear();
    roll->quantizeSelection(Div::Quarter);
    const auto before = log();
    const auto steps = history.getUndoDescriptions().size();
    // The note already lies at 0, so its shift is zero. Neither the log nor the history may grow,
    // or the user would have an undo step that does nothing.
    roll->quantizeSelection(Div::Quarter);  // already on the grid
    EXPECT_EQ(log(), before);
    EXPECT_EQ(history.getUndoDescriptions().size(), steps);
}

TEST_F(PianoRollTest, LongJobsAreTimeSlicedAndCommitOnceOrNotAtAll)
{
    // This hit's row is hidden below, so the job counts 200 notes and not 201. Later it is the
    // note that another edit deletes.
    hits(0, {500});
    hits(3, spaced(200, 1001, 5512));
    roll->refresh();
    roll->laneShown = {false, false, false, true, false, false};  // the tom row only
    roll->buildRows();
    roll->quantizeSelection(Div::Sixteenth);
    ASSERT_NE(roll->quantizeJob, nullptr);
    ASSERT_NE(roll->quantizeProgress, nullptr);
    EXPECT_EQ(roll->quantizeProgress->detail, "200 notes");
    // The box of 420 x 150 is centred: half its size is taken off the middle of the roll.
    EXPECT_EQ(roll->quantizeProgress->getBounds(), juce::Rectangle<int>(roll->getWidth() / 2 - 210, roll->getHeight() / 2 - 75, 420, 150));
    // The button stays off while a job runs, so a second one cannot be started from it.
    EXPECT_FALSE(roll->quantizeButton->isEnabled());
    EXPECT_TRUE(log().empty());
    // A clock that passes 5 ms per step: one step of 128 keys per tick.
    roll->clockMs = [this] { return now += 5.0; };
    roll->timerCallback();
    ASSERT_NE(roll->quantizeJob, nullptr);
    // The first tick gets through 128 of 200 keys, which is 64 %, and still writes nothing to the
    // log.
    EXPECT_EQ(roll->quantizeJob->next, 128u);
    EXPECT_EQ(roll->quantizeProgress->percent, 64);
    EXPECT_TRUE(log().empty());
    // The second tick does the remaining 72 and commits the lot as one step, so a single undo
    // takes it all back.
    roll->timerCallback();
    EXPECT_EQ(roll->quantizeJob, nullptr);
    EXPECT_EQ(roll->quantizeProgress, nullptr);
    EXPECT_TRUE(roll->quantizeButton->isEnabled());
    EXPECT_EQ(lastUndoName(), "Quantize 200 notes");
    ASSERT_TRUE(undo());

    // Escape (the cancel) leaves the log as it was; an undo or a selection change while
    // the job runs commits nothing.
    const auto before = log();
    roll->quantizeSelection(Div::Sixteenth);
    roll->cancelQuantize();
    EXPECT_EQ(log(), before);
    EXPECT_TRUE(roll->quantizeButton->isEnabled());
    struct Outside {
        const char* label;
        std::function<void()> act;
    };
    // Both acts happen between two ticks of a running job: one changes the hits, the other just
    // the roll's selection.
    for (const auto& o : {Outside{"undo of a hit edit", [this] { undo(); }},
                          Outside{"selection", [this] { roll->edits.selection = {{3, 1001}}; }}}) {
        SCOPED_TRACE(o.label);
        const HitKey other[] = {{0, 500}};
        // Gives the first case a step to undo. The deleted note is not one of the job's, so the
        // job must notice the change even though its own notes are untouched.
        roll->edits.deleteNotes(other);
        ASSERT_EQ(lastUndoName(), "Delete note");
        roll->refresh();
        roll->quantizeSelection(Div::Sixteenth);
        ASSERT_NE(roll->quantizeJob, nullptr);
        roll->timerCallback();
        o.act();
        // Taken after the act, so anything the job might still write would show up as a
        // difference.
        const auto mid = log();
        roll->timerCallback();
        // Two ticks would be enough for the 72 keys left, so a job that ignored the change would
        // have committed by now.
        roll->timerCallback();
        EXPECT_EQ(roll->quantizeJob, nullptr);
        EXPECT_EQ(roll->quantizeProgress, nullptr);
        EXPECT_EQ(log(), mid);
        EXPECT_NE(lastUndoName(), "Quantize 200 notes");
        // In the undo case the deletion is already gone; in the selection case it is taken back
        // here, so the next round finds the same hits.
        if (lastUndoName() == "Delete note")
            undo();
        roll->edits.selection.clear();
    }
}

TEST_F(PianoRollTest, QuantizingToTheHostsBars)
{
    // At 120 bpm a 4/4 bar is 88200 samples. The hit at 1.6 bars, 141120, is nearer to the second
    // bar line at 176400 than to the first.
    hits(0, {static_cast<std::int64_t>(1.6 * 88200)});
    roll->refresh();
    auto map = std::make_shared<midi::HostTimeMap>();
    map->sampleRate = 44100.0;
    auto chunk = std::make_shared<midi::HostTempoChunk>();
    chunk->segments.push_back(midi::HostTempoSegment{});
    map->setChunks({chunk});
    std::vector<midi::HostMeterEntry> meters{{0.0, 4, 4}};
    map->meters = midi::HostMeterTable::build(meters, 0.0);
    // The meter comes from the map's own table, so no separate one is passed.
    roll->syncTiming(120.0, std::nullopt, map);
    roll->quantizeSelection(Div::Whole);
    EXPECT_EQ(keyTimes(0), (std::vector<std::int64_t>{176400}));
}

TEST_F(PianoRollTest, TheQuantizeRequestAsksTheDialogAndTheDialogAnswersOnce)
{
    hits(0, {5000});
    roll->refresh();
    std::function<void(std::optional<Div>)> answer;
    Div offered{};
    // The roll does not wait for the answer: it hands over a function, which the test keeps and
    // calls later, as a dialog would.
    roll->onOpenQuantize = [&](Div current, std::function<void(std::optional<Div>)> done) {
        offered = current;
        answer = std::move(done);
    };
    roll->openQuantizeOptions();
    EXPECT_EQ(offered, Div::Sixteenth);
    // The answer is remembered for the next request and applied at once: 5000 is nearer to 0 than
    // to the beat at 22050.
    answer(Div::Quarter);
    EXPECT_EQ(roll->lastQuantizeDiv, Div::Quarter);
    EXPECT_EQ(keyTimes(0), (std::vector<std::int64_t>{0}));

    ui::midiview::QuantizeModal dialog(Div::Sixteenth);
    EXPECT_EQ(dialog.resolutionChip->getText(), "16th (1/16)");
    EXPECT_EQ(dialog.getWidth(), 380);
    EXPECT_EQ(dialog.getHeight(), 168);
    EXPECT_EQ(dialog.resolutionChip->getBounds(), juce::Rectangle<int>(130, 64, 228, 28));
    EXPECT_EQ(dialog.applyButton->getY(), 116);
    EXPECT_EQ(dialog.cancelButton->getY(), 116);
    EXPECT_EQ(dialog.applyButton->getRight(), 380 - 22);
    EXPECT_EQ(dialog.cancelButton->getRight(), dialog.applyButton->getX() - 8);
    std::vector<std::optional<Div>> answers;
    dialog.onResult = [&](std::optional<Div> a) { answers.push_back(a); };
    // Return and Escape with a modifier held are not the dialog's, so they are passed on and
    // answer nothing.
    EXPECT_FALSE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));  // consumed, answers nothing more
    dialog.applyButton->triggerClick();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], Div::Sixteenth);
    ui::midiview::QuantizeModal high(static_cast<Div>(9));
    EXPECT_EQ(high.resolutionChip->getText(), "16th triplet");
}

}  // namespace
}  // namespace kv6::test
