// The panel refreshers: the stems' audible mask and buttons, the tracking amount, the
// velocity dots, the retrigger field, the restore button and the envelope fields; the
// overview's rows and the layers panel's rows.
#include "PageFixture.h"

namespace kv6::test {
namespace {

// Puts values into the parameters, the fake backend or the model, runs one refresher or the whole
// page refresh, and reads back what the widgets and view states hold. Setting a parameter is
// followed by an explicit update call, so each check sees the result of a known refresh. Lane 1,
// the snare, is the selected lane at the start. In the audible mask bit n stands for lane n, so
// the kick is bit 0 and the hi-hat bit 2.
class PanelsTest : public PageTest {
protected:
    void inputMode(int index) { setParameter("input.mode", static_cast<float>(index)); }
    std::uint32_t mask() { return page->laneOverview.state.audibleMask; }
};

TEST_F(PanelsTest, AudibleMaskAndStemButtons)
{
    inputMode(1);  // Drum: solo switches are ignored
    setParameter("hat.solo", 1.0f);
    page->updateStemButtons();
    // All six lanes are audible, bits 0 to 5, although the hi-hat's solo is on.
    EXPECT_EQ(mask(), 0x3fu);
    setParameter("kick.mute", 1.0f);
    page->updateStemButtons();
    // Mute counts in this mode even though solo does not: clearing the kick's bit 0 turns 0x3f
    // into 0x3e.
    EXPECT_EQ(mask(), 0x3eu);
    inputMode(2);  // Kit: the hi-hat's solo silences the others
    page->updateStemButtons();
    EXPECT_EQ(mask(), 0x04u);
    setParameter("hat.mute", 1.0f);
    page->updateStemButtons();
    // Mute wins over solo on the same lane, and the solo still silences the rest, so nothing is
    // left audible.
    EXPECT_EQ(mask(), 0x00u);
    // The counter may move only when the mask does; a second update with the same parameters has
    // to leave it alone.
    const auto changes = page->laneOverview.state.audibleCounter;
    page->updateStemButtons();
    EXPECT_EQ(page->laneOverview.state.audibleCounter, changes);
    // The lane (snare) is silent in kit view, audible in the others.
    viewMode(0);
    EXPECT_FALSE(lane().audible);
    viewMode(1);
    EXPECT_TRUE(lane().audible);

    // Stem buttons: kit view only, named and tipped for the lane.
    EXPECT_FALSE(page->muteStemButton.isVisible());
    viewMode(0);
    EXPECT_TRUE(page->muteStemButton.isVisible());
    EXPECT_EQ(page->muteStemButton.getTooltip(), "Mute Snare stem");
    EXPECT_EQ(page->soloStemButton.getName(), "Solo Snare stem");
    setParameter("snare.mute", 1.0f);
    page->updateStemButtons();
    EXPECT_TRUE(page->muteStemButton.getToggleState());
    EXPECT_FALSE(page->soloStemButton.getToggleState());
    // Selecting a lane retargets the buttons without a call to updateStemButtons(). The toggle
    // goes off because it now shows the crash's mute, not the snare's.
    model().selectLane(5);
    EXPECT_EQ(page->muteStemButton.getTooltip(), "Mute Crash stem");
    EXPECT_FALSE(page->muteStemButton.getToggleState());
}

TEST_F(PanelsTest, TrackingAndDots)
{
    // The parameter is a percentage and the map holds a fraction, so 50 becomes 0.5. The second
    // value goes through the full refresh to show that it runs this step too.
    setParameter("snare.tracking", 50.0f);
    page->updateTrackingAmount();
    EXPECT_FLOAT_EQ(page->velocityMap.tracking, 0.5f);
    setParameter("snare.tracking", 100.0f);
    refresh();
    EXPECT_FLOAT_EQ(page->velocityMap.tracking, 1.0f);

    // Thinning starts above 128 values: 129 equal ones collapse into a single mean, while the 128
    // below come back unchanged. Some of those share a bin, such as 0 and 0.005, so it is the
    // count that decides.
    EXPECT_EQ(edit::thinVelocityDots(std::vector<float>(129, 0.5f)), std::vector<float>{0.5f});
    std::vector<float> kept(128);
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = static_cast<float>(i) / 200.0f;
    EXPECT_EQ(edit::thinVelocityDots(kept), kept);
    // Bins: 0 and the first bin merge, the top two merge; means in bin order.
    std::vector<float> values(120, 0.25f);
    // The list ends up with 133 values, enough to be thinned. A bin is the value times 128, so
    // 0.25 falls in bin 32, and 1.0 would give 128 and is put in the last bin, 127, with 0.995.
    // The expected means are (0 + 0.005) / 2 = 0.0025 and 10.995 / 11.
    values.push_back(0.0f);
    values.push_back(0.005f);  // bin 0 (below 1/128)
    for (int i = 0; i < 10; ++i)
        values.push_back(1.0f);
    values.push_back(0.995f);  // bin 127.4 -> 127
    const auto dots = edit::thinVelocityDots(values);
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_FLOAT_EQ(dots[0], 0.0025f);
    EXPECT_FLOAT_EQ(dots[1], 0.25f);
    EXPECT_FLOAT_EQ(dots[2], (10.0f + 0.995f) / 11.0f);
}

TEST_F(PanelsTest, RetriggerFieldAndRestoreButton)
{
    auto& bar = page->hitBar;
    struct Case {
        double value;
        const char* text;
    };
    for (const Case c : {Case{12.5, "13 ms"}, Case{12.49, "12 ms"}, Case{0.0, "0 ms"}, Case{400.0, "400 ms"}}) {
        // The slider is set without notification, so the text can only come from
        // refreshRetriggerField(). Halves round up: 12.5 reads 13 and 12.49 reads 12.
        bar.retriggerSlider.setValue(c.value, juce::dontSendNotification);
        bar.refreshRetriggerField();
        ASSERT_EQ(bar.retriggerValue.segments.size(), 1u);
        EXPECT_EQ(bar.retriggerValue.segments[0].text, c.text);
        EXPECT_TRUE(bar.retriggerValue.segments[0].bold);
    }
    const juce::String tip = "Bring back every removed hit on this drum and put every moved hit back where it was detected";
    // With nothing to restore the button is faded and its tip has no number; a positive count
    // makes it opaque and is added to the tip.
    bar.setRestoreCount(0);
    EXPECT_EQ(bar.resetButton.getTooltip(), tip);
    EXPECT_EQ(edit::transparencyOf(bar.resetButton), 115);
    bar.setRestoreCount(3);
    EXPECT_EQ(bar.resetButton.getTooltip(), tip + " (3)");
    EXPECT_EQ(edit::transparencyOf(bar.resetButton), 0);
    // A negative count is stored as 0.
    bar.setRestoreCount(-2);
    EXPECT_EQ(bar.restoreCount, 0);
    // Under the edit lock the tip leaves out the count, even with three hits to restore.
    bar.editLock = true;
    bar.setRestoreCount(3);
    EXPECT_EQ(bar.resetButton.getTooltip(), tip);
}

TEST_F(PanelsTest, EnvelopeFields)
{
    auto& env = page->envelopePanel;
    // The fields are enabled only with levels present and a height above 130 px, so both are
    // provided before the cases run.
    env.setSize(300, 200);
    env.levels = {0.1f, 0.5f};
    struct Case {
        double seconds;
        double length;
    };
    // With no envelope set, the hold field shows the sample's length in milliseconds: 0.25 s gives
    // 250. It is capped at 10000, so 12 s does not show 12000, and a zero or negative length falls
    // back to 1000.
    for (const Case c : {Case{0.0, 1000.0}, Case{12.0, 10000.0}, Case{0.25, 250.0}, Case{-1.0, 1000.0}}) {
        env.envelopeSet = false;
        env.sampleLength = c.seconds;
        env.refreshTimeField();
        EXPECT_EQ(env.attackField.getValue(), 0.0);
        EXPECT_EQ(env.holdField.getValue(), c.length) << c.seconds;
        EXPECT_EQ(env.releaseField.getValue(), 1.0);
        EXPECT_TRUE(env.holdField.showsDefault);
        EXPECT_TRUE(env.holdField.isEnabled());
    }
    env.envelopeSet = true;
    env.attackMs = 20.0;
    env.holdMs = 300.0;
    env.releaseMs = 2.0;
    env.refreshTimeField();
    EXPECT_EQ(env.holdField.getValue(), 300.0);
    EXPECT_FALSE(env.holdField.showsDefault);
    // Off without levels or at 130 px and below; untouched while a field drag runs.
    env.setSize(300, 130);
    env.refreshTimeField();
    EXPECT_FALSE(env.attackField.isEnabled());
    // 131 px is tall enough again, so the fields stay disabled here only because the levels are
    // gone.
    env.setSize(300, 131);
    env.levels.clear();
    env.refreshTimeField();
    EXPECT_FALSE(env.attackField.isEnabled());
    // The new hold of 999 must not replace the 300 on show, or a refresh would overwrite the value
    // being dragged.
    env.fieldDragActive = true;
    env.holdMs = 999.0;
    env.refreshTimeField();
    EXPECT_EQ(env.holdField.getValue(), 300.0);
    env.fieldDragActive = false;
}

TEST_F(PanelsTest, OverviewRowsFollowTheLane)
{
    auto& ov = page->laneOverview.state;
    // The fixture's setup has already filled the rows, so the revision is above zero before the
    // test acts.
    ASSERT_GT(ov.revision, 0u);
    EXPECT_EQ(ov.rows[2].name, "Hi-Hat");
    EXPECT_EQ(ov.currentLane, 1);
    EXPECT_TRUE(ov.rows[1].current);
    const auto revision = ov.revision;
    refresh();
    EXPECT_EQ(ov.revision, revision);  // nothing changed
    // The selection alone updates the rows and raises the revision; no refresh() is needed. Lane
    // 0's dirtyFrom stays at the largest int64, so no frame of its cache is marked for redrawing.
    model().selectLane(5);
    EXPECT_EQ(ov.currentLane, 5);
    EXPECT_TRUE(ov.rows[5].current);
    EXPECT_FALSE(ov.rows[1].current);
    EXPECT_GT(ov.revision, revision);
    EXPECT_EQ(ov.lanes[0].cache.dirtyFrom, std::numeric_limits<std::int64_t>::max());
}

TEST_F(PanelsTest, LayersPanelRows)
{
    auto& layers = *page->layersPanel;
    EXPECT_EQ(layers.shown.shownRows, 0);
    EXPECT_EQ(layers.selectedRow, -1);
    // Rows do not follow channel order: channel 1 comes first, which is why the level and solo set
    // on layers[1] are read from rows[0]. The labels are not the raw names either, as the empty
    // name shows as Room A and Far as Room B.
    fake.channelNames[1] = {"Maple \xE2\x80\x94 Direct", "", "Far"};
    fake.channelFlags[1] = {true, true, false};
    model().panels.lanes[1].layers[1].levelPercent = 35.0f;
    model().panels.lanes[1].layers[1].solo = 1;
    refresh();
    ASSERT_EQ(layers.shown.rows.size(), 3u);
    EXPECT_EQ(layers.shown.rows[0].name, "Room A");
    EXPECT_EQ(layers.shown.rows[1].name, "Direct");
    EXPECT_EQ(layers.shown.rows[2].name, "Room B");
    EXPECT_EQ(layers.shown.shownRows, 3);
    EXPECT_DOUBLE_EQ(layers.rows[0].level->lowValue.getValue(), 35.0);
    EXPECT_TRUE(layers.rows[0].solo->getToggleState());
    EXPECT_TRUE(layers.rows[2].level->isVisible());
    EXPECT_FALSE(layers.rows[3].level->isVisible());
    // The third flag is false, and its row stays visible but disabled, whereas row 3 is hidden
    // because only three channels exist.
    EXPECT_FALSE(layers.rows[2].level->isEnabled());
    // The model's room channel 4 has no row: row 0 is selected and the model follows.
    model().selectedChannel = 4;
    // The refresh also writes to the model: the selection falls back to row 0, which is channel 1,
    // so selectedChannel ends as 1 and not 0.
    refresh();
    EXPECT_EQ(layers.selectedRow, 0);
    EXPECT_EQ(model().selectedChannel, 1);
}

}  // namespace
}  // namespace kv6::test
