// The piano roll's pointer gestures, synthetic mouse events on the real roll over a
// real map session: one table of gestures with the drag kind they start, what they
// leave in the event log and the undo step they record; then the ruler, the wheel,
// the pan and bad wheel input.
#include "RollFixture.h"

#include "ui/midiview/PianoRoll.h"

#include <cmath>
#include <limits>

namespace kv6::test {
namespace {

using edit::HitKey;
using ui::midiview::PianoRoll;
using Kind = PianoRoll::DragKind;

// Sets up two notes on lane 1 (44100, 132300) and one on lane 0 (88200). The helpers turn a lane
// and a time into a pixel, send a press, two drags and a release there, and read the resulting
// note times back from the model, so a test can check the outcome in samples.
class PianoRollMouseTest : public PianoRollFixture {
protected:
    void SetUp() override
    {
        PianoRollFixture::SetUp();
        hits(1, {44100, 132300});
        hits(0, {88200});
        makeRoll();
        // With snap on, a dropped or drawn note could land on a grid step. The tests expect exact
        // samples, such as a drawn note at 30000.
        roll->snapToggle->setToggleState(false, juce::dontSendNotification);
        roll->refresh();
    }
    // Searches the roll's own note list, so the note must be there after the last refresh(). A key
    // that isn't found gives the point (0, 0), and the gesture would then start in the roll's
    // corner.
    juce::Point<float> noteCentre(int lane, std::int64_t key)
    {
        for (const auto& n : roll->notes)
            if (n.key == HitKey{static_cast<std::uint8_t>(lane), key})
                return roll->noteRect(n).getCentre();
        return {};
    }
    // Gives a point at any time, with or without a note there, at mid height of slot 0 in the
    // lane's row. The lane must be among the roll's rows: otherwise find() returns end() and the
    // row index is one past the last.
    juce::Point<float> at(int lane, std::int64_t time)
    {
        const auto it = std::find(roll->rows.begin(), roll->rows.end(), static_cast<std::uint32_t>(lane));
        const int row = static_cast<int>(it - roll->rows.begin());
        const auto [t, b] = roll->slotBand(row, lane, 0);
        return {roll->timeToX(time), (t + b) * 0.5f};
    }
    // A press, drag steps and a release.
    Kind gesture(juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        roll->mouseDown(mouseAt(*roll, from, mods));
        // The drag kind is read between the press and the first drag, so it shows what the press
        // alone chose.
        const Kind kind = roll->dragKind;
        // The halfway step gives the roll an intermediate position, so a gesture that adds up its
        // steps wrongly ends in a different place from one measured from the press.
        roll->mouseDrag(mouseAt(*roll, (from + to) / 2.0f, mods, 1, true, from));
        roll->mouseDrag(mouseAt(*roll, to, mods, 1, true, from));
        roll->mouseUp(mouseAt(*roll, to, mods, 1, true, from));
        return kind;
    }
    // Current times rather than keys: a moved note counts where it now sits, and a removed one is
    // left out. Sorting makes the result independent of the order of hitsOf().
    std::vector<std::int64_t> times(int lane)
    {
        std::vector<std::int64_t> t;
        for (const auto& h : model.hitsOf(lane))
            if (!h.removed)
                t.push_back(edit::currentHitTime(h));
        std::sort(t.begin(), t.end());
        return t;
    }
};

TEST_F(PianoRollMouseTest, GesturesEditWithOneNamedStep)
{
    const float spp = static_cast<float>(roll->samplesPerPixel);
    struct Case {
        const char* label;
        int tool;
        // Functions rather than points, because they look up notes and must run after each case's
        // refresh().
        std::function<juce::Point<float>()> from, to;
        juce::ModifierKeys mods;
        Kind kind;
        const char* step;  // null: nothing recorded
        std::function<void()> check;
    };
    // All cases start from the same three hits. The drag down a row puts the note from lane 0 at
    // 88200 between lane 1's 44100 and 132300. The erase stroke runs along lane 1, so it deletes
    // that lane's two notes in one step and leaves lane 0 alone.
    const Case cases[] = {
        {"a press and release within 2 px selects only", 0, [&] { return noteCentre(1, 44100); },
         [&] { return noteCentre(1, 44100) + juce::Point<float>(1.5f, 1.0f); }, {}, Kind::MoveNotes, nullptr,
         [&] { EXPECT_EQ(roll->edits.selection, (std::vector<HitKey>{{1, 44100}})); }},
        {"a drag moves the note by the pointer's time", 0, [&] { return noteCentre(1, 44100); },
         [&] { return noteCentre(1, 44100) + juce::Point<float>(40.0f, 0.0f); }, {}, Kind::MoveNotes, "Move note",
         [&] { EXPECT_EQ(times(1).front(), 44100 + std::llround(40.0 * spp)); }},
        {"a drag down a row moves it to the next lane", 0, [&] { return noteCentre(0, 88200); },
         [&] { return noteCentre(0, 88200) + juce::Point<float>(0.0f, static_cast<float>(roll->rowHeight)); }, {},
         Kind::MoveNotes, "Move note", [&] { EXPECT_EQ(times(1), (std::vector<std::int64_t>{44100, 88200, 132300})); }},
        {"Option copies", 0, [&] { return noteCentre(1, 132300); },
         [&] { return noteCentre(1, 132300) + juce::Point<float>(30.0f, 0.0f); }, juce::ModifierKeys::altModifier,
         Kind::MoveNotes, "Copy note", [&] { EXPECT_EQ(times(1).size(), 3u); }},
        {"a rubber band selects the notes it covers", 0, [&] { return at(1, 10000) - juce::Point<float>(0.0f, 20.0f); },
         [&] { return at(0, 140000); }, {}, Kind::RubberBand, nullptr,
         [&] { EXPECT_EQ(roll->edits.selection.size(), 3u); }},
        {"the Draw tool adds a note", 1, [&] { return at(2, 30000); }, [&] { return at(2, 30000) + juce::Point<float>(10.0f, 0.0f); },
         {}, Kind::DrawNote, "Add note", [&] { EXPECT_EQ(times(2), std::vector<std::int64_t>{30000}); }},
        {"the Erase tool deletes what it passes over", 2, [&] { return noteCentre(1, 44100); },
         [&] { return noteCentre(1, 132300); }, {}, Kind::Erase, "Delete 2 notes",
         [&] { EXPECT_TRUE(times(1).empty()); }},
        {"a press on empty grid clears the selection", 0, [&] { return at(2, 200000); }, [&] { return at(2, 200000); }, {},
         Kind::RubberBand, nullptr, [&] { EXPECT_TRUE(roll->edits.selection.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        roll->setTool(c.tool);
        // A selection left from the case before could make a drag act on several notes and change
        // the step's name, "Move note" for instance.
        roll->edits.selection.clear();
        roll->edits.publishSelection();
        roll->refresh();
        const auto before = log();
        const std::size_t stepsBefore = steps();
        EXPECT_EQ(gesture(c.from(), c.to(), c.mods), c.kind);
        expectStepOrNone(c.step, stepsBefore, before);
        c.check();
        // Runs after check(), which needs the edited map. The refresh() at the top of the next
        // pass then rebuilds the notes from the restored hits.
        undoAll();
    }
}

TEST_F(PianoRollMouseTest, TheRightEdgeSetsTheLengthNeverBelow32Samples)
{
    roll->samplesPerPixel = 20.0;  // the 882-sample note is 44 px wide
    roll->viewStart = 40000;
    roll->zoomed = true;
    roll->refresh();
    ui::midiview::Note snare;
    for (const auto& n : roll->notes)
        if (n.key == HitKey{1, 44100})
            snare = n;
    const auto box = roll->noteRect(snare);
    // Two pixels inside the right edge, so the press takes the length handle and not the body,
    // which would start MoveNotes.
    const juce::Point<float> edge(box.getRight() - 2.0f, box.getCentreY());
    // 200 px at 20 samples per pixel is 4000 samples, more than the note's 882. Unclamped, the
    // length would be 882 - 4000 = -3118, so the stored value must come from the lower limit of
    // 32.
    EXPECT_EQ(gesture(edge, edge - juce::Point<float>(200.0f, 0.0f)), Kind::NoteLength);
    EXPECT_EQ(lastUndoName(), "Note length");
    EXPECT_EQ(backend->hitMap().events.back().value, 32);
}

TEST_F(PianoRollMouseTest, TheRulerSetsTheCursorOrARangeAndADoubleClickClearsIt)
{
    std::vector<std::int64_t> cursor;
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> ranges;
    roll->onCursorTime = [&](std::int64_t t) { cursor.push_back(t); };
    roll->onRangeChange = [&](std::int64_t a, std::int64_t b, bool on) { ranges.emplace_back(a, b, on); };
    const float y = static_cast<float>(roll->rulerArea.getCentreY());
    const float x = static_cast<float>(roll->gridArea.getX() + 300);
    EXPECT_EQ(gesture({x, y}, {x + 3.0f, y}), Kind::Ruler);  // 3 px or less: the cursor
    ASSERT_EQ(cursor.size(), 1u);
    // The cursor goes to the time under the press, not under the release 3 px further on.
    EXPECT_EQ(cursor[0], roll->xToTime(x));
    EXPECT_TRUE(ranges.empty());
    gesture({x, y}, {x - 100.0f, y});  // right to left
    ASSERT_EQ(ranges.size(), 1u);
    // The range is reported with its earlier time first, although the drag began at the later one.
    EXPECT_EQ(ranges[0], std::make_tuple(roll->xToTime(x - 100.0f), roll->xToTime(x), true));
    EXPECT_TRUE(roll->rangeOn);
    roll->mouseDoubleClick(mouseAt(*roll, {x, y}, {}, 2));
    EXPECT_FALSE(roll->rangeOn);
    EXPECT_EQ(ranges.back(), std::make_tuple(std::int64_t{0}, std::int64_t{0}, false));
}

TEST_F(PianoRollMouseTest, TheWheelZoomsAboutThePointerScrollsWithShiftAndIgnoresBadInput)
{
    const juce::Point<float> p(static_cast<float>(roll->gridArea.getX() + 400), static_cast<float>(roll->gridArea.getCentreY()));
    const auto timeUnder = roll->xToTime(p.x);
    juce::MouseWheelDetails w{};
    w.deltaY = 0.5f;
    roll->mouseWheelMove(mouseAt(*roll, p), w);
    EXPECT_LT(roll->samplesPerPixel, roll->fitZoom());
    // Zooming keeps the time under the pointer in place, to within one pixel's worth of samples
    // plus one for rounding.
    EXPECT_NEAR(static_cast<double>(roll->xToTime(p.x)), static_cast<double>(timeUnder), roll->samplesPerPixel + 1.0);
    const auto start = roll->viewStart;
    // The zoom before this moved the view start to the right, which leaves the scroll room to
    // lower it.
    roll->mouseWheelMove(mouseAt(*roll, p, juce::ModifierKeys::shiftModifier), w);
    EXPECT_LT(roll->viewStart, start);  // Shift scrolls
    const auto zoom = roll->samplesPerPixel;
    roll->mouseWheelMove(mouseAt(*roll, {20.0f, 10.0f}), w);  // over the toolbar: nothing
    EXPECT_EQ(roll->samplesPerPixel, zoom);
    // State carries over from one value to the next. A NaN that reached the zoom would fail both
    // bounds, since every ordered comparison with NaN is false. The huge values push towards the
    // two limits, 0.25 and the fit zoom.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), 1.0e9f, -1.0e9f, 0.0f}) {
        w.deltaY = bad;
        roll->mouseWheelMove(mouseAt(*roll, p), w);
        EXPECT_GE(roll->samplesPerPixel, 0.25);
        EXPECT_LE(roll->samplesPerPixel, roll->fitZoom());
        EXPECT_GE(roll->viewStart, 0);
    }
    // A middle drag pans over the ruler and the velocity lane too.
    roll->samplesPerPixel = 50.0;
    roll->viewStart = 100000;
    for (const auto& area : {roll->rulerArea, roll->velArea}) {
        const juce::Point<float> from(static_cast<float>(area.getCentreX()), static_cast<float>(area.getCentreY()));
        const auto before = roll->viewStart;
        EXPECT_EQ(gesture(from, from + juce::Point<float>(-20.0f, 0.0f), juce::ModifierKeys::middleButtonModifier), Kind::Pan);
        // 20 px to the left at 50 samples per pixel moves the start 1000 samples later. The
        // halfway step is 10 px, so adding each drag's distance from the press would give 500 +
        // 1000 = 1500 instead.
        EXPECT_EQ(roll->viewStart, before + 1000);
    }
    // A release without a press changes nothing.
    const auto logBefore = log();
    roll->mouseUp(mouseAt(*roll, p));
    EXPECT_EQ(log(), logBefore);
}

}  // namespace
}  // namespace kv6::test
