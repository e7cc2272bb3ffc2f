// The piano roll's velocity chips and sliders over the product's parameters: which
// chips there are, what a pick does (ALL, one lane, Shift toggles, never none), the
// chip's width and look, and the slider's ends, reset and fill.
#include "RollFixture.h"

#include "support/TableProcessor.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/widgets/Theme.h"

namespace kv6::test {
namespace {

using ui::midiview::PianoRoll;
using ui::midiview::VeloSlider;

// The roll is built on the processor's parameter state and the fixture's model, so a test can
// change a value through the controls or through the parameter and look at the other side.
class VelocityControlsTest : public RollFixture {
protected:
    TableProcessor processor;
    std::unique_ptr<PianoRoll> roll;
    void SetUp() override
    {
        RollFixture::SetUp();
        roll = std::make_unique<PianoRoll>(&processor.state, model);
        roll->setSize(1200, 560);
    }
    void TearDown() override
    {
        // The roll goes before the base fixture is torn down, since it was constructed with the
        // fixture's model.
        roll.reset();
        RollFixture::TearDown();
    }
    std::vector<bool> states()
    {
        std::vector<bool> on;
        for (const auto& c : roll->velChips)
            on.push_back(c->getToggleState());
        return on;
    }
    void click(int index, bool shift = false)
    {
        auto& chip = *roll->velChips[static_cast<std::size_t>(index)];
        // Calls the pick callback directly with the chip's own lane, so no mouse event is involved
        // and Shift is just the flag. The index is the chip's place in the row: 0 is ALL, 2 the
        // snare.
        chip.onPick(chip.lane, shift);
    }
};

TEST_F(VelocityControlsTest, ChipsPickLanesAndNeverLeaveNone)
{
    ASSERT_EQ(roll->velChips.size(), 7u);
    EXPECT_EQ(roll->velChips[0]->getButtonText(), "ALL");
    EXPECT_EQ(roll->velChips[3]->getButtonText(), "HI-HAT");
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false, false, false, false, false}));
    // Laid out from the header's x + 162, each at its ideal width, 6 px apart.
    EXPECT_EQ(roll->velChips[0]->getX(), roll->velHeaderArea.getX() + 162);
    EXPECT_EQ(roll->velChips[1]->getX(), roll->velChips[0]->getRight() + 6);
    EXPECT_EQ(roll->velChips[1]->getWidth(), ui::widgets::K6Chip::idealWidth(*roll->velChips[1]));

    click(2);  // the snare alone
    EXPECT_EQ(states(), (std::vector<bool>{false, false, true, false, false, false, false}));
    click(4, true);  // Shift adds the toms
    EXPECT_EQ(states(), (std::vector<bool>{false, false, true, false, true, false, false}));
    // With snare and toms on, this Shift pick takes the snare out and leaves the toms as the last
    // lane.
    click(2, true);
    click(4, true);  // none left: every lane again
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false, false, false, false, false}));
    // Narrows to one lane first, so that the ALL pick has something to restore.
    click(1);
    click(0);  // ALL
    for (const bool on : roll->velLaneOn)
        EXPECT_TRUE(on);

    // One row: no chips.
    roll->laneShown = {false, true, false, false, false, false};
    // The lane flags were written directly, so the rows and then the chips are rebuilt by hand.
    roll->buildRows();
    roll->rebuildVelChips();
    EXPECT_TRUE(roll->velChips.empty());
}

TEST_F(VelocityControlsTest, TheChipLook)
{
    auto& chip = *roll->velChips[2];
    // Sets the look only: without a notification the chip's listeners do not hear of it.
    chip.setToggleState(true, juce::dontSendNotification);
    const RecordingContext rec = record(chip);
    const juce::Colour lane = ui::Theme::get().colour(ui::laneSnare);
    EXPECT_GE(rec.inColour(lane).size(), 2u);  // the outline and the dot
    const auto* text = rec.findText("SNARE");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->colour(), ui::Theme::get().colour(ui::textBright));
    EXPECT_GE(text->rect.getX(), 24.0f);
}

TEST_F(VelocityControlsTest, SliderEndsResetAndFill)
{
    auto& slider = *roll->veloSliders[0];
    ASSERT_TRUE(slider.isVisible());
    EXPECT_EQ(slider.getWidth(), 54);
    EXPECT_EQ(slider.getName(), "Kick velocity offset");
    int changes = 0;
    slider.onChange = [&] { ++changes; };
    // The 54 px width spans -50 to 50, so value = x / 54 * 100 - 50: x = 27 gives 0, and x = 54,
    // the right edge itself, still gives the full 50.
    const struct {
        float x;
        float value;
    } ends[] = {{0.0f, -50.0f}, {27.0f, 0.0f}, {54.0f, 50.0f}};
    for (const auto& e : ends) {
        slider.mouseDown(mouseAt(slider, {e.x, 5.0f}));
        slider.mouseUp(mouseAt(slider, {e.x, 5.0f}));
        EXPECT_FLOAT_EQ(slider.value(), e.value);
    }
    // A plain press at x = 10 would give about -31.5, so the 0 can only come from the reset.
    slider.mouseDoubleClick(mouseAt(slider, {10.0f, 5.0f}, {}, 2));
    EXPECT_FLOAT_EQ(slider.value(), 0.0f);
    // Three presses and the reset, one change each; the releases add none.
    EXPECT_EQ(changes, 4);

    auto* p = processor.state.getParameter("kick.midi.veloff");
    const juce::Colour lane = ui::Theme::get().colour(ui::laneKick);
    // The host call takes a normalised 0 to 1 value, hence the conversion from the parameter's own
    // units.
    p->setValueNotifyingHost(p->convertTo0to1(0.005f));
    EXPECT_TRUE(record(slider).inColour(lane).empty());
    EXPECT_FALSE(VeloSlider::drawsFill(0.005f));
    EXPECT_TRUE(VeloSlider::drawsFill(0.02f));
    // A clearly nonzero offset does paint the lane colour, which shows that the empty result above
    // was due to the tiny value.
    p->setValueNotifyingHost(p->convertTo0to1(7.0f));
    EXPECT_FALSE(record(slider).inColour(lane).empty());
}

}  // namespace
}  // namespace kv6::test
