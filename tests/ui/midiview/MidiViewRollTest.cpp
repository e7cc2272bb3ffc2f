// The MIDI page with its piano roll over a real map session: the roll is built when
// the shell attaches the edit page's model, its rows follow the page's lane, the
// record's tempo, meter and tempo setter reach it, the quantize dialog is the page's
// and the road from the roll's button to the presenter runs through the page.
#include "RollFixture.h"

#include "ui/midiview/MidiViewHooks.h"
#include "support/MessagePump.h"
#include "ui/edit/model/HitSelection.h"
#include "ui/midiview/QuantizeModal.h"

namespace kv6::test {
namespace {

using ui::midiview::MidiView;
using Div = ui::midiview::logic::QuantizeDiv;

class MidiViewRollTest : public RollFixture {};

TEST_F(MidiViewRollTest, TheRollFollowsThePageAndItsRecord)
{
    hits(2, {4000});
    hits(4, {9000});
    MidiView page;
    page.setSize(1480, 700);
    EXPECT_EQ(page.pianoRoll(), nullptr);
    page.attachModel(model);
    auto* roll = page.pianoRoll();
    ASSERT_NE(roll, nullptr);
    EXPECT_EQ(roll->getName(), "Piano roll");
    EXPECT_EQ(roll->getParentComponent(), &page);
    EXPECT_GT(roll->getWidth(), 0);

    int focused = -1;
    double recordTempo = 97.5;
    std::vector<double> setTempi;
    MidiView::Hooks h;
    h.focusedLane = [&] { return focused; };
    h.tempo = [&] { return recordTempo; };
    h.setTempo = [&](double bpm) {
        setTempi.push_back(bpm);
        recordTempo = bpm;
    };
    h.meter = [] { return std::pair{7, 3}; };
    page.setHooks(h);
    EXPECT_TRUE(roll->tempoLabelShown());
    EXPECT_EQ(roll->rows, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));  // kit view: every lane
    EXPECT_DOUBLE_EQ(roll->tempo.bpm, 97.5);
    EXPECT_EQ(roll->tempo.numerator, 7);
    EXPECT_EQ(roll->tempo.denominator, 4);
    EXPECT_EQ(roll->notes.size(), 2u);

    focused = 2;
    page.setLane(2);
    EXPECT_EQ(roll->rows, std::vector<std::uint32_t>{2});
    EXPECT_EQ(roll->notes.size(), 1u);

    roll->tempoTyped("140");
    EXPECT_EQ(setTempi, std::vector<double>{140.0});
    EXPECT_DOUBLE_EQ(roll->tempo.bpm, 140.0);
    EXPECT_EQ(roll->tempoLabel.getText(), "140");

    h.setTempo = nullptr;
    page.setHooks(h);
    EXPECT_FALSE(roll->tempoLabelShown());

    roll->viewStart = 500;
    roll->followOn = false;
    page.returnToStart(false);
    EXPECT_EQ(roll->viewStart, 0);
    EXPECT_TRUE(roll->followOn);
}

TEST_F(MidiViewRollTest, TheQuantizeButtonReachesThePresenterAndThePagesDialog)
{
    hits(1, {5000});
    MidiView page;
    page.setSize(1480, 700);
    page.attachModel(model);
    std::vector<Div> asked;
    std::function<void(std::optional<Div>)> answer;
    page.onQuantizeDialog = [&](Div current, std::function<void(std::optional<Div>)> done) {
        asked.push_back(current);
        auto dialog = page.makeQuantizeDialog(current, std::move(done));
        auto* modal = dynamic_cast<ui::midiview::QuantizeModal*>(dialog.get());
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(modal->resolutionChip->getText(), "16th (1/16)");
        modal->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    };
    page.pianoRoll()->quantizeButton->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }, 5000));
    EXPECT_EQ(asked, std::vector<Div>{Div::Sixteenth});
    EXPECT_EQ(lastUndoName(), "Quantize note");
    std::vector<std::int64_t> times;
    for (const auto& hit : model.hitsOf(1))
        times.push_back(edit::currentHitTime(hit));
    EXPECT_EQ(times, std::vector<std::int64_t>{5513});
}

// Each page tick hands the backend's playhead to the roll, the shell's overlay flag
// first; the shell's cleared hover copy restarts the roll's smoothing, so the next
// report is shown as it is instead of blended.
TEST_F(MidiViewRollTest, ThePageTickHandsThePlayheadAndTheShellsCopiesToTheRoll)
{
    hits(1, {4000});
    MidiView page;
    page.setSize(1480, 700);
    page.attachModel(model);
    auto* roll = page.pianoRoll();
    ASSERT_NE(roll, nullptr);
    double now = 1000.0;
    roll->clockMs = [&] { return now; };
    std::int64_t position = -1;
    bool playing = false;
    backend->playheadHook = [&] { return position; };
    backend->playingHook = [&] { return playing; };
    page.vizTick();
    EXPECT_FALSE(roll->playing);
    EXPECT_FALSE(page.playheadMoving());

    position = 44100;
    playing = true;
    page.vizTick();
    EXPECT_TRUE(roll->playing);
    EXPECT_EQ(roll->playheadPos, 44100);
    EXPECT_TRUE(page.playheadMoving());
    EXPECT_EQ(page.rollHover, 1);  // the shell's copy of the running smoothing
    // 100 ms later a report 500 samples off the prediction is blended in.
    now += 100.0;
    position = 44100 + 4410 + 500;
    page.vizTick();
    EXPECT_EQ(roll->shownPlayhead, 44100 + 4410 + 60);
    // The shell covers the page: the roll hears of it, and its cleared hover copy
    // makes the next report the new anchor.
    page.rollPageOverlay = true;
    page.rollHover = 0;
    now += 100.0;
    position += 4410 + 500;
    page.vizTick();
    EXPECT_TRUE(roll->overlayShown);
    EXPECT_EQ(roll->shownPlayhead, position);
    EXPECT_EQ(page.rollHover, 1);

    playing = false;
    page.vizTick();
    EXPECT_FALSE(roll->playing);
    EXPECT_FALSE(page.playheadMoving());
    EXPECT_EQ(page.rollHover, 0);
    // A report without a transport position counts as stopped.
    playing = true;
    position = -1;
    page.vizTick();
    EXPECT_FALSE(roll->playing);
}

}  // namespace
}  // namespace kv6::test
