// The piano roll's velocity lane over a real map session and the product's parameters:
// the value at a height, a stem drag on one note and on three, painting across stems,
// the lane's velocity offset, and which of two close stems a press takes.
#include "RollFixture.h"

#include "support/TableProcessor.h"
#include "ui/midiview/PianoRoll.h"

#include <cmath>

namespace kv6::test {
namespace {

using edit::HitKey;
using ui::midiview::PianoRoll;
using Kind = PianoRoll::DragKind;

// The roll gets the processor's parameters here, so the lane's velocity offset takes part. The
// processor is a member declared before the roll and outlives it.
class PianoRollVelocityTest : public RollFixture {
protected:
    TableProcessor processor;
    std::unique_ptr<PianoRoll> roll;
    void SetUp() override
    {
        RollFixture::SetUp();
        roll = std::make_unique<PianoRoll>(&processor.state, model);
        roll->setSize(1200, 560);
        // With the snare as the single row the velocity lane gets half the free height, so
        // neighbouring values lie further apart.
        roll->laneShown = {false, true, false, false, false, false};
        roll->buildRows();
        roll->layout();
    }
    void TearDown() override
    {
        roll.reset();
        RollFixture::TearDown();
    }
    // Velocities are given as 1 to 127 and stored as a fraction of 127. The hits go straight to
    // the backend, so the model has to be told before the roll refreshes.
    void addNotes(std::initializer_list<std::pair<std::int64_t, int>> notes)
    {
        for (const auto& [t, v] : notes)
            backend->addHit(1, t, 0, static_cast<float>(v) / 127.0f);
        model.hitMapChanged();
        roll->refresh();
    }
    // The inverse of velocityFromY: 127 is the top edge of the lane and 0 the bottom.
    float yFor(int value) const
    {
        const auto& a = roll->velArea;
        return static_cast<float>(a.getY()) + static_cast<float>(a.getHeight()) * (1.0f - static_cast<float>(value) / 127.0f);
    }
    // Depends on zoom and view, so it has to be asked for after the notes are added.
    float stemX(std::int64_t key)
    {
        for (const auto& n : roll->notes)
            if (n.key.frame == key)
                return roll->stemRect(n).getCentreX();
        return 0.0f;
    }
    // Reads the roll's notes, not the model. The -1 for an unknown key matches no expected
    // velocity, so a lost note fails the test.
    int velocityOf(std::int64_t key)
    {
        for (const auto& n : roll->notes)
            if (n.key.frame == key)
                return static_cast<int>(std::lround(n.velocity * 127.0f));
        return -1;
    }
    void drag(juce::Point<float> from, juce::Point<float> to)
    {
        roll->mouseDown(mouseAt(*roll, from));
        // The last argument is where the button went down, which drag and release events carry
        // along with their own position.
        roll->mouseDrag(mouseAt(*roll, to, {}, 1, true, from));
        roll->mouseUp(mouseAt(*roll, to, {}, 1, true, from));
    }
};

TEST_F(PianoRollVelocityTest, TheValueAtAHeight)
{
    // Below the lane the value stops at 1, since a MIDI note-on with velocity 0 means note-off.
    EXPECT_EQ(roll->velocityFromY(static_cast<float>(roll->velArea.getBottom() + 50)), 1);
    EXPECT_EQ(roll->velocityFromY(static_cast<float>(roll->velArea.getY() - 50)), 127);
    EXPECT_EQ(roll->velocityFromY(yFor(64)), 64);
}

TEST_F(PianoRollVelocityTest, AStemDragIsExactForOneNoteAndMovesThreeTogether)
{
    addNotes({{22050, 100}, {44100, 60}, {66150, 127}});
    const float x = stemX(22050);
    drag({x, yFor(100)}, {x, yFor(110)});
    EXPECT_EQ(lastUndoName(), "Note velocity");
    EXPECT_EQ(velocityOf(22050), 110);
    ASSERT_TRUE(undo());
    roll->refresh();

    roll->edits.selection = {{1, 22050}, {1, 44100}, {1, 66150}};
    // Without publishing, the model would not know of a selection set by hand in the roll.
    roll->edits.publishSelection();
    roll->mouseDown(mouseAt(*roll, {x, yFor(100)}));
    EXPECT_EQ(roll->dragKind, Kind::VelocityStalk);
    roll->mouseDrag(mouseAt(*roll, {x, yFor(110)}, {}, 1, true, {x, yFor(100)}));
    roll->mouseUp(mouseAt(*roll, {x, yFor(110)}, {}, 1, true, {x, yFor(100)}));
    EXPECT_EQ(lastUndoName(), "Velocity of 2 notes");  // 127 is already at the top
    EXPECT_EQ(velocityOf(22050), 110);
    // The selected notes share the change and not the value: dragging 100 to 110 adds 10, so 60
    // becomes 70.
    EXPECT_EQ(velocityOf(44100), 70);
    EXPECT_EQ(velocityOf(66150), 127);
}

TEST_F(PianoRollVelocityTest, PaintingAcrossStemsAndTheLaneOffset)
{
    addNotes({{22050, 100}, {44100, 100}});
    auto* offset = processor.state.getParameter("snare.midi.veloff");
    // The host call takes a normalised value, so the offset of 10 has to be converted first.
    offset->setValueNotifyingHost(offset->convertTo0to1(10.0f));
    for (const auto& n : roll->notes)
        EXPECT_EQ(roll->shownVelocity(n), 110);
    // Painting 110 over a stem stores 100/127 (the offset comes on top when sent).
    const float between = (stemX(22050) + stemX(44100)) * 0.5f;
    // Pressing halfway between the stems misses both, which starts painting instead of a stem
    // drag.
    roll->mouseDown(mouseAt(*roll, {between, yFor(110)}));
    EXPECT_EQ(roll->dragKind, Kind::VelocityPaint);
    roll->mouseDrag(mouseAt(*roll, {stemX(22050), yFor(120)}, {}, 1, true, {between, yFor(110)}));
    roll->mouseDrag(mouseAt(*roll, {stemX(44100), yFor(110)}, {}, 1, true, {between, yFor(110)}));
    roll->mouseUp(mouseAt(*roll, {stemX(44100), yFor(110)}, {}, 1, true, {between, yFor(110)}));
    // The first stem is painted at 120 and stores 120 - 10 = 110. The second gets 110 and stores
    // the 100 it already had, so one changed note is named.
    EXPECT_EQ(lastUndoName(), "Note velocity");
    EXPECT_EQ(velocityOf(22050), 110);
    EXPECT_EQ(velocityOf(44100), 100);
}

TEST_F(PianoRollVelocityTest, OfTwoStemsThreePixelsApartTheLaterNoteWins)
{
    roll->samplesPerPixel = 100.0;
    // Marks the zoom as chosen, so the refresh in addNotes keeps it; 300 samples are then 3 px.
    roll->zoomed = true;
    addNotes({{22050, 80}, {22050 + 300, 80}});
    // The middle is 1.5 px from either stem, so distance cannot decide between them.
    const float x = (stemX(22050) + stemX(22350)) * 0.5f;
    roll->mouseDown(mouseAt(*roll, {x, yFor(80)}));
    EXPECT_EQ(roll->dragKind, Kind::VelocityStalk);
    EXPECT_EQ(roll->velocityAnchorKey, (HitKey{1, 22350}));
    roll->mouseUp(mouseAt(*roll, {x, yFor(80)}));
}

}  // namespace
}  // namespace kv6::test
