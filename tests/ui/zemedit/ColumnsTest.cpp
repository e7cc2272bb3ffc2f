// Band columns and chips, the band layout, the scroll range and the header, on the
// test overlay and on columns synced directly.
#include "OverlayFixture.h"
#include "support/MessagePump.h"
#include "ui/zemedit/hits/AddSamples.h"

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

using ui::zemedit::BandColumn;
using ui::zemedit::ZemChip;

class Columns : public WidgetTest {};

// One group of n samples on one layer.
logic::ZemEditViewModel& oneGroup(logic::ZemEditViewModel& vm, int n)
{
    KitSpec spec;
    spec.dynamics = {group(1, std::string("Soft"))};
    for (int i = 0; i < n; ++i)
        spec.samples.push_back(KitSample{});
    // This is EXPECT because ASSERT needs a function returning void. After a failed load the
    // caller still gets the model back, and its own checks then fail as well.
    EXPECT_TRUE(vm.load(writeZemKit(spec), logic::zemEditReaderPolicy()));
    return vm;
}

// Loads a one-group kit and syncs a single column with it, without an overlay. Members stay open
// so that a test can change the model and sync again.
struct Synced {
    logic::ZemEditViewModel vm;
    BandColumn column;
    std::int32_t budget = ui::zemedit::kChipBudget;
    Synced(int samples, int width, int viewport, int top = 0, int bottom = -1)
    {
        oneGroup(vm, samples);
        column.setSize(width, 4000);
        // A negative bottom stands for a window one viewport high. The viewport decides how many
        // rows fit, while top and bottom decide which of them get chips. The budget is lowered in
        // place, so a test can read what the pass left over.
        column.syncChips(vm.model, vm.dataSource(), 0, top, bottom < 0 ? top + viewport : bottom, viewport, budget);
    }
    std::vector<juce::Rectangle<int>> visibleBounds() const
    {
        std::vector<juce::Rectangle<int>> out;
        // The pool can hold more chips than the last sync used, and the spare ones are hidden, so
        // only visible chips count as shown.
        for (const auto& c : column.chips)
            if (c->isVisible())
                out.push_back(c->getBounds());
        return out;
    }
};

TEST_F(Columns, SubColumnsAndRows)
{
    struct Case {
        int samples, viewport;
        int subColumns, rows;
    };
    // Rows that fit: (viewport - 14) / 26; 274 fits 10, 560 fits 21.
    const Case cases[] = {
        {0, 274, 1, 1},  {10, 274, 1, 10}, {11, 274, 2, 10}, {25, 274, 2, 13},
        {21, 560, 1, 21}, {22, 560, 2, 21}, {43, 560, 2, 22}, {3, 10, 2, 2},
    };
    for (const Case& c : cases) {
        // The bottom of 100000 lies far below the last row, so the window hides nothing and the
        // visible chips can be compared with the sample count.
        Synced s(c.samples, 340, c.viewport, 0, 100000);
        EXPECT_EQ(s.column.subColumns, c.subColumns) << c.samples << "/" << c.viewport;
        EXPECT_EQ(s.column.rowsPerSubColumn, c.rows) << c.samples << "/" << c.viewport;
        EXPECT_EQ(s.column.shown, c.samples);
        EXPECT_EQ(static_cast<int>(s.visibleBounds().size()), c.samples);
    }
    // 25 in 2 x 13: 0..12 down the first sub-column, 13..24 down the second.
    Synced s(25, 340, 274, 0, 100000);
    // With these numbers u = 167 and lane = 163, so the 176 limit does not apply and w = 163. The
    // chips fill their lanes, at x = 3 in the first sub-column and x = 170 in the second.
    const int u = (340 - 6) / 2, lane = u - 4, w = std::min(lane, 176);
    const auto& b = s.column.chips;
    EXPECT_EQ(b[0]->getBounds(), juce::Rectangle<int>((lane - w) / 2 + 3, 14, w, 22));
    EXPECT_EQ(b[12]->getBounds(), juce::Rectangle<int>((lane - w) / 2 + 3, 12 * 26 + 14, w, 22));
    EXPECT_EQ(b[13]->getBounds(), juce::Rectangle<int>(u + (lane - w) / 2 + 3, 14, w, 22));
    EXPECT_EQ(b[24]->getBounds(), juce::Rectangle<int>(u + (lane - w) / 2 + 3, 11 * 26 + 14, w, 22));
    // One sub-column: width min(u, 176) centred in the column.
    Synced one(3, 340, 274, 0, 100000);
    // Here u is the full 334, so the 176 limit applies and the chip starts at x = 79 + 3 = 82.
    EXPECT_EQ(one.column.chips[0]->getBounds(), juce::Rectangle<int>((334 - 176) / 2 + 3, 14, 176, 22));
    // A sub-column narrower than 4 pixels still gets chips 1 pixel wide.
    Synced thin(3, 9, 10, 0, 100000);
    // A width of 9 gives u = (9 - 6) / 2 = 1 and a lane of -3, which must not reach the chip as
    // its width. Three samples make 2 x 2, so the third chip heads the second sub-column at x = 4.
    EXPECT_EQ(thin.column.chips[0]->getWidth(), 1);
    EXPECT_EQ(thin.column.chips[2]->getBounds().getX(), 1 * 1 + 0 + 3);
}

TEST_F(Columns, VisibleWindowAndBudget)
{
    // 30 rows in one sub-column; the window from 400 starts at row (400 - 14) / 26 = 14.
    Synced window(30, 340, 794, 400, 400 + 300);
    ASSERT_FALSE(window.column.visiblePositions.empty());
    EXPECT_EQ(window.column.visiblePositions.front(), 14u);
    // The end is rounded up: 700 - 14 + 25 is 700 + 11, and 711 / 26 = 27 rows begin above the
    // window's end. The last is row 26, which starts at y = 690; row 27 would start at 716.
    EXPECT_EQ(window.column.visiblePositions.back(), static_cast<std::uint32_t>((700 + 11) / 26 - 1));
    // The pool is filled from its front whatever the scroll position, so chips[0] shows row 14
    // here and not the group's first sample.
    EXPECT_EQ(window.column.chips[0]->getY(), 14 * 26 + 14);
    // Nothing below the last row, nothing for a window that ends at 0.
    Synced below(30, 340, 794, 30 * 26 + 14, 40 * 26);
    EXPECT_TRUE(below.column.visiblePositions.empty());
    Synced none(30, 340, 794, -100, 0);
    EXPECT_TRUE(none.column.visiblePositions.empty());
    // A pass that shows nothing must leave the budget whole for the columns synced after it.
    EXPECT_EQ(none.budget, ui::zemedit::kChipBudget);

    // 300 shown samples take the whole budget; a second column in the same pass gets none.
    Synced big(300, 340, 14 + 26 * 300, 0, 26 * 400);
    EXPECT_EQ(big.column.visiblePositions.size(), 256u);
    EXPECT_EQ(big.budget, 0);
    EXPECT_EQ(big.visibleBounds().size(), 256u);
    BandColumn second;
    second.setSize(340, 4000);
    // Passing big.budget on, now 0, is what makes this the same pass. The second column must not
    // even create chips, hence the check on the pool as well as on the positions.
    second.syncChips(big.vm.model, big.vm.dataSource(), 0, 0, 26 * 400, 14 + 26 * 300, big.budget);
    EXPECT_TRUE(second.visiblePositions.empty());
    EXPECT_TRUE(second.chips.empty());
    // The pool only grows: a smaller window hides the chips it does not need.
    std::int32_t budget = ui::zemedit::kChipBudget;
    big.column.syncChips(big.vm.model, big.vm.dataSource(), 0, 0, 100, 14 + 26 * 300, budget);
    EXPECT_EQ(big.column.chips.size(), 256u);
    EXPECT_EQ(big.visibleBounds().size(), big.column.visibleSamples.size());
}

TEST_F(Columns, TriggerFlashCurve)
{
    struct Case {
        std::uint32_t ms;
        float level;
    };
    // The level rises linearly over 70 ms, holds at 1 until 350 ms and falls to 0 at 700 ms, so
    // 525 gives (700 - 525) / 350 = 0.5. The last age is what an unsigned now - then yields when
    // the stamp is 1 ms ahead of the clock; it must give no flash.
    const Case cases[] = {{0, 0.0f},     {30, 30.0f / 70},   {69, 69.0f / 70}, {70, 1.0f},  {200, 1.0f},
                          {349, 1.0f},   {350, 1.0f},        {525, 0.5f},      {699, 1.0f / 350}, {700, 0.0f},
                          {0xFFFFFFFFu, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(ui::zemedit::triggerFlash(c.ms), c.level, 1e-6) << c.ms;
    EXPECT_NEAR(ui::zemedit::triggerFlash(30), 0.4286f, 5e-5);
    // A record entry without its played flag, or past the record, gives nothing.
    const std::vector<std::uint32_t> times{100, 100};
    const std::vector<std::uint8_t> played{1, 0};
    // The age is 300 - 100 = 200 ms, on the full-level stretch. Entry 1 has the same time but no
    // played flag, and index 2 lies past both vectors.
    EXPECT_NEAR(ui::zemedit::triggerFlashAt(times, played, 0, 300), 1.0f, 1e-6);
    EXPECT_EQ(ui::zemedit::triggerFlashAt(times, played, 1, 300), 0.0f);
    EXPECT_EQ(ui::zemedit::triggerFlashAt(times, played, 2, 300), 0.0f);
}

TEST_F(Columns, ChipState)
{
    Synced s(4, 340, 274, 0, 1000);
    auto& m = s.vm.model;
    // Chips hold copies of the model's state, so changes to the model show only after another
    // sync. Each one gets its own full budget, since a sync uses it up.
    const auto resync = [&s] {
        std::int32_t budget = ui::zemedit::kChipBudget;
        s.column.syncChips(s.vm.model, s.vm.dataSource(), 0, 0, 1000, 274, budget);
    };
    EXPECT_EQ(s.column.chips[0]->label, "Soft 1");
    EXPECT_EQ(s.column.chips[3]->label, "Soft 4");
    EXPECT_EQ(s.column.chips[3]->getTitle(), "Soft 4");
    m.selection = {m.samples[1].uid};
    // Solo on one sample silences the others in the chips' state, without touching their own mute
    // flags.
    m.samples[2].solo = 1;
    m.predictions[m.samples[3].uid] = {0, 0.0, true, true};
    resync();
    EXPECT_EQ(s.column.chips[1]->selected, 1);
    EXPECT_EQ(s.column.chips[0]->selected, 0);
    EXPECT_EQ(s.column.chips[0]->silenced, 1);  // another sample is soloed
    EXPECT_EQ(s.column.chips[2]->silenced, 0);
    EXPECT_EQ(s.column.chips[2]->soloed, 1);
    EXPECT_EQ(s.column.chips[3]->hinted, 0);  // the prediction map is not current
    // Predictions count only while indexedRevision equals samplesRevision. The entry was there for
    // the previous sync too; making the revisions equal is what lets the hint appear.
    m.indexedRevision = m.samplesRevision;
    // The selection set still holds one uid, so all four chips turning selected shows that
    // selectAll overrides it.
    m.selectAll = 1;
    resync();
    EXPECT_EQ(s.column.chips[3]->hinted, 1);
    EXPECT_TRUE(s.column.chips[3]->getTooltip().startsWith("Recorded attack strength"));
    EXPECT_EQ(s.column.chips[0]->getTooltip(), "");
    for (const auto& chip : s.column.chips)
        EXPECT_EQ(chip->selected, 1);
    // The flash from the trigger record at the sample's kit position.
    ui::zemedit::TriggerRecord triggers;
    // Stamping 200 ms back lands on the full-level stretch, which lasts until 350 ms. The time
    // that passes before the sync reads the clock therefore does not change the expected 1.0
    // unless it exceeds 150 ms.
    triggers.stamp(static_cast<std::size_t>(m.samples[2].kitPosition), juce::Time::getMillisecondCounter() - 200);
    // The column keeps a plain pointer, so the record has to stay alive for the syncs that follow.
    s.column.triggers = &triggers;
    resync();
    EXPECT_FLOAT_EQ(s.column.chips[2]->flash, 1.0f);
    EXPECT_EQ(s.column.chips[1]->flash, 0.0f);
}

// Events on a chip, with the hooks it calls recorded in order.
struct ChipEvents {
    ZemChip chip;
    std::vector<std::string> calls;
    ChipEvents(bool selected)
    {
        chip.setBounds(0, 0, 176, 22);
        chip.sampleId = 9;
        chip.selected = selected ? 1 : 0;
        chip.onClick = [this](std::uint64_t, juce::ModifierKeys mods) {
            // The text tells which modifiers reached the hook: shift wins, another key or a mouse
            // button still in the set reads as click+mods, and an empty set as click.
            calls.push_back(mods.isShiftDown() ? "click+shift" : (mods.isAnyModifierKeyDown() || mods.isAnyMouseButtonDown() ? "click+mods" : "click"));
        };
        chip.onAudition = [this](std::uint64_t) { calls.push_back("audition"); };
        chip.onMuteToggle = [this](std::uint64_t, bool on) { calls.push_back(on ? "mute on" : "mute off"); };
        chip.onDragMove = [this](std::uint64_t, juce::Point<int>) { calls.push_back("drag"); };
        chip.onDragEnd = [this](std::uint64_t, bool commit) { calls.push_back(commit ? "drag end" : "drag cancel"); };
        chip.onMenu = [this](std::uint64_t, juce::Point<int>) { calls.push_back("menu"); };
        chip.onDoubleClick = [this](std::uint64_t) { calls.push_back("double"); };
    }
    void press(juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        chip.mouseDown(mouseAt(chip, p, mods));
        down = p;
    }
    // The stored press point goes into the event so that the distance from the press is real.
    // Without it mouseAt would use the current point as the press, so press() has to come first.
    void drag(juce::Point<float> p, juce::ModifierKeys mods = {}) { chip.mouseDrag(mouseAt(chip, p, mods, 1, true, down)); }
    void release(juce::Point<float> p, juce::ModifierKeys mods = {}) { chip.mouseUp(mouseAt(chip, p, mods, 1, false, down)); }
    juce::Point<float> down;
};

TEST_F(Columns, ChipMouse)
{
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    {
        // Zones of a 176-px chip: play 155..169, mute 141..155.
        ChipEvents e(false);
        EXPECT_EQ(e.chip.playZone(), juce::Rectangle<int>(155, 0, 14, 22));
        EXPECT_EQ(e.chip.muteZone(), juce::Rectangle<int>(141, 0, 14, 22));
        e.press({160, 10}, left);
        e.release({160, 10}, left);
        e.press({145, 10}, left);
        e.release({145, 10}, left);
        e.press({145, 10}, left);
        e.release({145, 10}, left);
        e.press({40, 10}, left);
        // Shift is down only at the release, so the expected click+shift shows that a click is
        // reported on mouse-up, with the modifiers held then.
        e.release({40, 10}, juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ(e.calls, (std::vector<std::string>{"audition", "mute on", "mute off", "click+shift"}));
        // The mute zone only announces on and off through the hook; two presses bring the chip
        // back to unmuted.
        EXPECT_EQ(e.chip.muted, 0);
    }
    {
        // A purely vertical drag of any length is a click; 8 px sideways is not a drag yet, 9 is.
        ChipEvents e(false);
        e.press({40, 10}, left);
        e.drag({40, 300}, left);
        e.drag({48, 300}, left);
        // The pointer moved 290 px down but only 48 - 40 = 8 px across, so the release is still a
        // click. It reads as click+mods because the left button is in the release's modifiers.
        e.release({48, 300}, left);
        e.press({40, 10}, left);
        // 40 - 31 = 9 px across starts the drag, and this first move is already reported. From
        // then on the release ends the drag and no click follows.
        e.drag({31, 10}, left);
        e.drag({20, 12}, left);
        e.release({20, 12}, left);
        EXPECT_EQ(e.calls, (std::vector<std::string>{"click+mods", "drag", "drag", "drag end"}));
    }
    {
        // Right-click on an unselected chip selects it first, then opens the menu; on a
        // selected chip only the menu. The release of a right-click does nothing.
        ChipEvents unselected(false);
        unselected.press({40, 10}, right);
        unselected.release({40, 10}, right);
        // The plain click shows that the selecting call gets empty modifiers, although the right
        // button is down. It must come before the menu, which would otherwise open on the old
        // selection.
        EXPECT_EQ(unselected.calls, (std::vector<std::string>{"click", "menu"}));
        ChipEvents selected(true);
        selected.press({40, 10}, right);
        selected.release({40, 10}, right);
        // A double-click with the right button is ignored; only the left one below adds a call.
        selected.chip.mouseDoubleClick(mouseAt(selected.chip, {40, 10}, right, 2));
        selected.chip.mouseDoubleClick(mouseAt(selected.chip, {40, 10}, left, 2));
        EXPECT_EQ(selected.calls, (std::vector<std::string>{"menu", "double"}));
    }
    {
        // A chip deleted inside its own hook is not touched afterwards.
        auto owned = std::make_unique<ZemChip>();
        owned->setBounds(0, 0, 176, 22);
        bool menu = false;
        // Resetting the owner here destroys the chip while its mouseDown is still running, as a
        // hook that rebuilds the columns could. After this hook returns, mouseDown must not read a
        // member, so onMenu must not be called.
        owned->onClick = [&owned](std::uint64_t, juce::ModifierKeys) { owned.reset(); };
        owned->onMenu = [&menu](std::uint64_t, juce::Point<int>) { menu = true; };
        // The call goes through a raw pointer because owned becomes null during it; raw dangles
        // afterwards and must not be used again.
        ZemChip* raw = owned.get();
        raw->mouseDown(mouseAt(*raw, {40, 10}, right));
        EXPECT_EQ(owned, nullptr);
        EXPECT_FALSE(menu);
    }
}

TEST_F(Columns, ChipPaintsItsMarks)
{
    ZemChip chip;
    chip.setBounds(0, 0, 176, 22);
    chip.label = "Kick 1";
    chip.groupIndex = 1;  // #DC9A27 is light: dark text
    const RecordingContext plain = record(chip);
    EXPECT_FALSE(plain.dump().empty());
    EXPECT_EQ(ui::zemedit::chipTextColour(ui::zemedit::chipColour(1), 0.0f), juce::Colour(0xFF141B2E));
    EXPECT_EQ(ui::zemedit::chipTextColour(ui::zemedit::chipColour(14), 0.0f), juce::Colour(0xFF141B2E));
    EXPECT_EQ(ui::zemedit::chipTextColour(ui::zemedit::chipColour(2), 0.0f), juce::Colours::white);
    // The second argument is the flash. It brightens the fill, so at 0.5 the group that normally
    // has white text needs the dark one.
    EXPECT_EQ(ui::zemedit::chipTextColour(ui::zemedit::chipColour(2), 0.5f), juce::Colour(0xFF141B2E));
    // There are 16 group colours, and a higher index starts over from the first.
    EXPECT_EQ(ui::zemedit::chipColour(16), ui::zemedit::chipColour(0));
    for (int i = 0; i < 16; ++i) {
        const bool light = i == 1 || i == 14;
        EXPECT_EQ(ui::zemedit::chipTextColour(ui::zemedit::chipColour(i), 0.0f),
                  light ? juce::Colour(0xFF141B2E) : juce::Colours::white)
            << i;
    }
    // Selected, hinted, partner, soloed, silenced and a pairing mark all paint without
    // reading outside the chip, down to a chip of one pixel.
    for (const int width : {176, 20, 1}) {
        chip.setBounds(0, 0, width, 22);
        chip.selected = 0;
        chip.hinted = 1;
        chip.partnerMark = 1;
        chip.soloed = 1;
        chip.silenced = 1;
        chip.pairingKind = 2;
        chip.flash = 0.7f;
        EXPECT_FALSE(record(chip).dump().empty()) << width;
    }
}

// ------------------------------------------------------------------- the overlay's layout

TEST_F(Columns, BandLayoutOn1270)
{
    KitSpec spec = spreadKit(48);
    spec.samples.resize(45);  // groups of 12, 11, 11, 11
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    ASSERT_EQ(overlay->bandContent.getWidth(), 1270);
    ASSERT_EQ(overlay->bandColumns.size(), 4u);
    // The width of 1270 gives 10 px for each of the 127 velocity steps, so the boundaries 34, 68
    // and 100 fall on whole pixels. The last band is 1270 - 1000 = 270 wide.
    const int x[] = {0, 340, 680, 1000}, w[] = {340, 340, 320, 270};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(overlay->bandColumns[static_cast<std::size_t>(i)]->getX(), x[i]) << i;
        EXPECT_EQ(overlay->bandColumns[static_cast<std::size_t>(i)]->getWidth(), w[i]) << i;
        EXPECT_EQ(overlay->bandColumns[static_cast<std::size_t>(i)]->getHeight(), overlay->bandContent.getHeight());
    }
    ASSERT_EQ(overlay->boundaryEditors.size(), 3u);
    // Each 14 px editor is centred on its boundary: 340 - 7 = 333.
    const int editors[] = {333, 673, 993};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(overlay->boundaryEditors[static_cast<std::size_t>(k)]->getX(), editors[k]);
        EXPECT_EQ(overlay->boundaryEditors[static_cast<std::size_t>(k)]->getWidth(), 14);
    }
    EXPECT_EQ(overlay->boundaryEditors[1]->getTitle(), "Dynamics boundary 68");
    // The literal is split after \x93 because a hex escape takes in every hex digit that follows;
    // joined, the 34 would become part of the escape.
    EXPECT_EQ(overlay->bandColumns[0]->captionText, juce::String::fromUTF8(" 0\xE2\x80\x93" "34 \xC2\xB7 12 SAMPLES "));
    EXPECT_EQ(overlay->bandColumns[3]->captionText, juce::String::fromUTF8(" 100\xE2\x80\x93" "127 \xC2\xB7 11 SAMPLES "));
    EXPECT_EQ(overlay->bandColumns[0]->groupName, "Ghost");
    EXPECT_EQ(overlay->bandColumns[0]->getTitle(), "Ghost");
    EXPECT_EQ(overlay->sessionHitsAxis.boundaryPositions, (std::vector<double>{34.0 / 127, 68.0 / 127, 100.0 / 127}));

    // During a boundary drag the columns follow the pending list; the caption word has
    // no plural for one sample under the filter.
    overlay->beginBoundaryDrag(0);
    overlay->dragBoundary(0, 60);
    EXPECT_EQ(overlay->bandColumns[1]->getX(), 600);
    EXPECT_EQ(overlay->boundaryEditors[0]->getX(), 593);
    // The next boundary is at 68, so 200 is held at 68 - 6 = 62. The gap of 6 keeps a band from
    // being dragged shut, and the lower limit does the same for the first band.
    overlay->dragBoundary(0, 200);  // at most 6 below the next boundary
    EXPECT_EQ(overlay->viewModel.model.pendingBoundaries[0], 62);
    overlay->dragBoundary(0, -5);   // at least 6
    EXPECT_EQ(overlay->viewModel.model.pendingBoundaries[0], 6);
    // Only the commit moves the pending list into the boundaries and adds the undo step; the drag
    // calls before it change the preview alone.
    overlay->commitBoundaryDrag(0);
    EXPECT_EQ(overlay->viewModel.model.draggedBoundary, -1);
    EXPECT_EQ(overlay->viewModel.model.boundaries, (std::vector<std::int32_t>{6, 68, 100}));
    EXPECT_EQ(overlay->bandColumns[1]->getX(), 60);
    EXPECT_EQ(overlay->history.getUndoDescription(), "Move dynamics boundary");
    ASSERT_TRUE(overlay->history.undo());
    // The overlay refreshes on the history's change message, and nothing pumps messages here, so
    // it is brought up to date by a direct call before the position is read.
    overlay->checkStructure();
    EXPECT_EQ(overlay->bandColumns[1]->getX(), 340);

    // Boundary x to velocity: 0 at 0, 127 at and beyond the width.
    EXPECT_EQ(overlay->velocityAtX(0), 0);
    EXPECT_EQ(overlay->velocityAtX(-40), 0);
    // 635 is half the width, which gives 63.5 and rounds up to 64.
    EXPECT_EQ(overlay->velocityAtX(635), 64);
    EXPECT_EQ(overlay->velocityAtX(1270), 127);
    EXPECT_EQ(overlay->velocityAtX(5000), 127);
}

TEST_F(Columns, OneGroupOneSampleCaption)
{
    KitSpec spec;
    spec.samples = {KitSample{}};
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    ASSERT_EQ(overlay->bandColumns.size(), 1u);
    // Without named dynamics the kit still gets one band, which spans the full 0 to 127 and has no
    // boundary to edit.
    EXPECT_EQ(overlay->bandColumns[0]->getBounds(), juce::Rectangle<int>(0, 0, 1270, overlay->bandContent.getHeight()));
    EXPECT_EQ(overlay->bandColumns[0]->captionText, juce::String::fromUTF8(" 0\xE2\x80\x93" "127 \xC2\xB7 1 SAMPLE "));
    EXPECT_EQ(overlay->subtitleLabel.getText(), juce::String::fromUTF8("1 SAMPLES \xC2\xB7 1 DYNAMIC GROUP"));
    EXPECT_EQ(overlay->titleLabel.getText(), "Test kit");
}

TEST_F(Columns, ScrollRange)
{
    // 60 samples with 11 rows fitting: two sub-columns of 30 rows, 30 x 26 + 18 = 798.
    KitSpec spec;
    for (int i = 0; i < 60; ++i)
        spec.samples.push_back(KitSample{});
    auto overlay = openOverlay(depsFor(writeZemKit(spec)), 600, TestOverlay::kHeaderHeight + 300);
    EXPECT_EQ(overlay->bandColumns[0]->rowsPerSubColumn, 30);
    EXPECT_EQ(overlay->bandContent.getHeight(), 798);
    EXPECT_EQ(overlay->vScrollBar.getMaximumRangeLimit(), 798.0);
    EXPECT_EQ(overlay->vScrollBar.getCurrentRangeSize(), 300.0);
    // Zoom 2: content 1200 wide; a scroll to 700 is held at 600.
    overlay->bandZoom = 2.0;
    overlay->updateScrollRange();
    EXPECT_EQ(overlay->bandContent.getWidth(), 1200);
    overlay->hScrollBar.setCurrentRangeStart(700.0);
    overlay->updateScrollRange();
    // The furthest start is the content width less the view, 1200 - 600 = 600. The content moves
    // left by the start, and the hits axis must get the same offset to stay lined up with the
    // columns.
    EXPECT_EQ(overlay->hScrollBar.getCurrentRangeStart(), 600.0);
    EXPECT_EQ(overlay->bandContent.getX(), -600);
    EXPECT_EQ(overlay->sessionHitsAxis.contentWidth, 1200);
    EXPECT_EQ(overlay->sessionHitsAxis.scrollX, 600);
    // A vertical scroll moves the chips' window.
    overlay->vScrollBar.setCurrentRangeStart(400.0);
    overlay->refreshFromModel();
    EXPECT_EQ(overlay->bandContent.getY(), -400);
    EXPECT_EQ(overlay->bandColumns[0]->visiblePositions.front(), 14u);
}

TEST_F(Columns, RateText)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {44100, "44.1k"}, {96000, "96k"}, {22050, "22.1k"}, {48000, "48k"}, {0, "0k"}, {384000, "384k"}, {1, "0.0k"}};
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(logic::rateText(rate), text) << rate;
}

TEST_F(Columns, Header)
{
    KitSpec spec = spreadKit(1);
    spec.name.reset();
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    EXPECT_EQ(overlay->titleLabel.getText(), "No zem loaded");
    EXPECT_EQ(overlay->subtitleLabel.getText(), juce::String::fromUTF8("1 SAMPLES \xC2\xB7 4 DYNAMIC GROUPS"));
    // A sample added counts; undone, it no longer does (its row stays for the redo).
    ASSERT_NE(logic::addSampleFromPcm(overlay->viewModel, "added", std::vector<float>(64, 0.25f), 1, 48000, 0, 0.25, 0, {}),
              0u);
    ASSERT_TRUE(pumpUntil([&] { return overlay->subtitleLabel.getText().startsWith("2 SAMPLES"); }));
    ASSERT_TRUE(overlay->history.undo());
    ASSERT_TRUE(pumpUntil([&] { return overlay->subtitleLabel.getText().startsWith("1 SAMPLES"); }))
        << overlay->subtitleLabel.getText();
    EXPECT_EQ(overlay->viewModel.model.samples.size(), 2u);
    EXPECT_EQ(overlay->titleLabel.findColour(juce::Label::textColourId), dark(ui::textBright));
    EXPECT_EQ(overlay->subtitleLabel.findColour(juce::Label::textColourId), dark(ui::textMuted));
    // Right to left from 10 + 1250: close, 10, SAVE, 6, ADD FROM AUDIO, 6, RESET, 6, NEW.
    const auto& o = *overlay;
    EXPECT_EQ(o.closeButton.getBounds(), juce::Rectangle<int>(1260 - 34, 11, 34, 34));
    EXPECT_EQ(o.saveButton.getRight(), 1260 - 34 - 10);
    EXPECT_EQ(o.saveButton.getWidth(), o.saveButton.idealWidth());
    // The 34 px close button at y = 11 and the 30 px SAVE at y = 13 share the centre line y = 28.
    EXPECT_EQ(o.saveButton.getBounds().getY(), 13);
    EXPECT_EQ(o.saveButton.getHeight(), 30);
    EXPECT_EQ(o.addAudioButton.getRight(), o.saveButton.getX() - 6);
    EXPECT_EQ(o.resetButton.getRight(), o.addAudioButton.getX() - 6);
    EXPECT_EQ(o.newButton.getRight(), o.resetButton.getX() - 6);
    EXPECT_FALSE(o.shareButton.isVisible());
    // Left to right: title, count, "+", 16, AUTO-SORT.
    EXPECT_EQ(o.titleLabel.getX(), 10);
    EXPECT_EQ(o.subtitleLabel.getX(), o.titleLabel.getRight());
    EXPECT_EQ(o.addBandButton.getX(), o.subtitleLabel.getRight());
    EXPECT_EQ(o.addBandButton.glyph, ui::widgets::K6IconButton::plus);  // icon 18
    EXPECT_EQ(o.autoSortButton.getX(), o.addBandButton.getRight() + 16);

    // 120 wide: the right-hand buttons take the room first, the title what is left.
    overlay->setSize(120, 720);
    EXPECT_EQ(o.closeButton.getBounds(), juce::Rectangle<int>(110 - 34, 11, 34, 34));
    // Between the margins there are 100 px; close takes 34 and the gap 10, so SAVE gets at most
    // 56. What finds no room must end at width 0, not at a negative one.
    EXPECT_EQ(o.saveButton.getWidth(), std::min(o.saveButton.idealWidth(), 100 - 34 - 10));
    EXPECT_EQ(o.titleLabel.getWidth(), 0);
    EXPECT_EQ(o.autoSortButton.getWidth(), 0);
}

}  // namespace
}  // namespace kv6::test::zem
