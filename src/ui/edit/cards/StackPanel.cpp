/*
 * Shows the stacked slots of the selected lane as rows and turns clicks, level drags and removals
 * into calls on the shared EditViewModel and its backend. refreshFromModel copies the lane's slots
 * into shownSlots; painting, hit testing and the row handlers then work from that copy by row
 * index. Widgets are pooled: a row index keeps its slider and button, while the slot behind it can
 * change with a refresh. A level drag runs rowDragStart, rowValue and rowDragEnd in turn, and a
 * refresh that finds another lane or slot list ends a running edit.
 */
#include "ui/edit/cards/StackPanel.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Level is not compared, so a refresh during a level drag sees the same list and refreshFromModel
// leaves the drag running. A new name or key in the same slot does count as a change.
bool sameSlots(const std::vector<EditBackend::StackSlotInfo>& a, const std::vector<EditBackend::StackSlotInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].slot != b[i].slot || a[i].name != b[i].name || a[i].key != b[i].key)
            return false;
    return true;
}

}  // namespace

StackPanel::Rows::Rows(StackPanel& owner) : panel(owner) { setName("Stack rows"); }

// The handlers capture the row index n, not a slot id, and look the slot up in shownSlots when
// they fire. This holds because rows are only appended, so row n stays at index n. New widgets
// start hidden until refreshFromModel shows the ones in use.
void StackPanel::Rows::ensureWidgets(int count)
{
    while (static_cast<int>(rows.size()) < count) {
        const int n = static_cast<int>(rows.size());
        const juce::String number(n + 1);
        Row row;
        row.level = std::make_unique<widgets::K6HSlider>("Stack level " + number, widgets::K6HSlider::Fill::gradient);
        auto& level = *row.level;
        level.setTitle("Stack level " + number);
        level.setRange(0.0, 100.0, 1.0);
        level.setValue(100.0, juce::dontSendNotification);
        level.setDoubleClickReturnValue(true, 100.0, juce::ModifierKeys::altModifier);
        level.setTooltip(juce::String::fromUTF8("This stacked zem\xE2\x80\x99s level \xE2\x80\x94 double-click for full"));
        level.onDragStart = [this, n] { panel.rowDragStart(n); };
        level.onDragEnd = [this] { panel.rowDragEnd(); };
        level.onValueChange = [this, n] { panel.rowValue(n); };
        addChildComponent(level);
        level.toFront(false);
        row.remove = std::make_unique<widgets::K6IconButton>("Remove stack " + number, widgets::K6IconButton::bare,
                                                             widgets::K6IconButton::minus);
        auto& remove = *row.remove;
        remove.setTitle("Remove stack " + number);
        remove.setTooltip("Remove this stacked zem");
        remove.onClick = [this, n] { panel.rowRemove(n); };
        addChildComponent(remove);
        remove.toFront(false);
        rows.push_back(std::move(row));
    }
}

int StackPanel::Rows::rowAt(float y) const
{
    // The negated comparison rejects NaN along with negative values.
    if (!(y >= 0.0f))
        return -1;
    // The range check is done on the double before the cast, so a huge y cannot overflow the int.
    // With three slots, y = 65 gives floor(2.17) = 2, while y = 95 gives 3, which is past the end
    // and returns -1.
    const double row = std::floor(static_cast<double>(y) / 30.0);
    return row < static_cast<double>(panel.shownSlots.size()) ? static_cast<int>(row) : -1;
}

// Makes a row's slot the model's selected one and loads its settings. A row outside shownSlots,
// such as the -1 from rowAt, is ignored.
void StackPanel::Rows::selectRow(int row)
{
    if (row < 0 || row >= static_cast<int>(panel.shownSlots.size()))
        return;
    EditViewModel& model = panel.model;
    const auto lane = static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1));
    std::int32_t id = panel.shownSlots[static_cast<std::size_t>(row)].slot;
    // A negative id falls back to the lane's first slot in the backend. If the lane has none, the
    // id stays negative and is stored with key 0.
    if (id < 0) {
        const auto current = model.backend->stackSlots(lane);
        if (!current.empty())
            id = current.front().slot;
    }
    // The id alone does not prove that the selection is unchanged: the slot's stamp must also
    // equal the stored key. If slot 2 is selected but its stamp now differs, the code goes on and
    // reloads the settings.
    if (id == model.selectedSlot && (id < 0 || model.backend->slotStamp(lane, id) == model.selectedSlotKey)) {
        repaint();
        return;
    }
    model.selectedSlot = id;
    if (id < 0) {
        model.selectedSlotKey = 0;
    } else {
        model.selectedSlotKey = model.backend->slotStamp(lane, id);
        model.slotSettings = model.backend->layerBlock(lane, id);
    }
    // Id, key and settings are already in place here, so whatever notifyChanged reaches reads the
    // new selection.
    model.selectedChannel = 0;
    model.notifyChanged();
    repaint();
}

juce::Font StackPanel::Rows::nameFont(bool selected) const { return widgets::makeFont({14.0f, selected ? 700 : 400, 0.0f}); }

// Shows the whole name only when the pointer is over the text and the name is wider than its box.
// The other paths end in dismissFor, so moving off the text or past the last row takes the name
// away.
void StackPanel::Rows::showHoverName(const juce::MouseEvent& e)
{
    const int row = rowAt(e.position.y);
    if (row >= 0 && row < static_cast<int>(rows.size())) {
        const auto& text = rows[static_cast<std::size_t>(row)].textBounds;
        if (text.toFloat().contains(e.position)) {
            const juce::String name = juce::String::fromUTF8(panel.shownSlots[static_cast<std::size_t>(row)].name.c_str());
            const juce::Font font = nameFont(panel.isSelectedSlot(row));
            // Measured in the font paint uses, since a selected row's bold name can overflow where
            // the regular one fits. The half pixel keeps rounding from counting as a cut: in an 86
            // px box a name of 86.4 px shows nothing, one of 87 px does.
            if (font.getStringWidthFloat(name) > static_cast<float>(text.getWidth()) + 0.5f) {
                widgets::findHoverNameHost(this, text, {0, 30 * row + 4, getWidth(), 26}, name, font,
                                           Theme::get().colour(textBright).getARGB());
                return;
            }
        }
    }
    widgets::K6HoverName::dismissFor(this);
}

void StackPanel::Rows::mouseMove(const juce::MouseEvent& e) { showHoverName(e); }

void StackPanel::Rows::mouseEnter(const juce::MouseEvent& e) { showHoverName(e); }

void StackPanel::Rows::mouseExit(const juce::MouseEvent&) { widgets::K6HoverName::dismissFor(this); }

void StackPanel::Rows::mouseDown(const juce::MouseEvent& e)
{
    // An event forwarded from a child carries that child as eventComponent and must not pick a
    // row.
    if (e.eventComponent == this)
        selectRow(rowAt(e.position.y));
}

// Works inward from the right edge and gives the name what is left. For w = 200 the button spans
// 178 to 192, the slider 100 to 172, and the text starts at 8 and is 86 wide. Hidden pooled rows
// take no space and keep their old bounds.
void StackPanel::Rows::resized()
{
    const int w = getWidth();
    int shown = 0;
    for (auto& row : rows) {
        if (!row.level->isVisible())
            continue;
        const int y = 30 * shown + 4;
        // The remove button at the right edge, the slider 6 px to its left; a narrow
        // row gives each what remains.
        const int removeX = std::max(8, w - 22);
        const int removeW = std::clamp(w - 8 - removeX, 0, 14);
        const int sliderX = std::max(8, w - 100);
        const int sliderW = std::clamp(removeX - 6 - sliderX, 0, 72);
        row.remove->setBounds(removeX + (14 - removeW) / 2, y + 2, removeW, 22);
        row.level->setBounds(sliderX + (72 - sliderW) / 2, y + 2, sliderW, 22);
        row.textBounds = {8, y, std::max(sliderX - 6 - 8, 0), 26};
        ++shown;
    }
}

void StackPanel::Rows::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float r = static_cast<float>(theme.radiusControl);
    // shownSlots can be longer than the widget list, which refreshFromModel fills to at most 64,
    // and textBounds exists only for rows with widgets.
    const std::size_t n = std::min(panel.shownSlots.size(), rows.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float y = 4.0f + 30.0f * static_cast<float>(i);
        const bool selected = panel.isSelectedSlot(static_cast<int>(i));
        widgets::paintRoundedBox(g, bgRaised, selected ? accent : borderSoft, {0.0f, y, w, 26.0f}, r);
        if (selected) {
            const juce::Rectangle<float> inner(1.0f, y + 1.0f, std::max(w - 2.0f, 0.0f), 24.0f);
            g.setColour(theme.colour(accentSoft));
            g.fillRoundedRectangle(inner, std::max(r - 1.0f, 0.0f));
            // The clip makes the accent strip follow the rounded corners; it starts at x = 1, so 2
            // of the strip's 3 px show. The saved state is restored at the end of this block, so
            // the name below is drawn unclipped.
            const juce::Graphics::ScopedSaveState saved(g);
            juce::Path clip;
            clip.addRoundedRectangle(inner, std::max(r - 1.0f, 0.0f));
            g.reduceClipRegion(clip);
            g.setColour(theme.colour(accent));
            g.fillRect(juce::Rectangle<float>(0.0f, y, 3.0f, 26.0f));
        }
        g.setColour(theme.colour(textBright));
        g.setFont(nameFont(selected));
        g.drawText(juce::String::fromUTF8(panel.shownSlots[i].name.c_str()), rows[i].textBounds,
                   juce::Justification::centredLeft, true);
    }
}

StackPanel::StackPanel(EditViewModel& m) : model(m)
{
    setName("Stack panel");
    setTitle("Stack panel");
    addAndMakeVisible(addButton);
    addButton.onClick = [this] {
        // An unset stackingEnabled counts as enabled, here and in refreshFromModel. It is asked
        // again on the click because the button's state dates from the last refresh.
        if (model.stackingEnabled && !model.stackingEnabled())
            return;
        // The clamp must precede the narrowing cast: an unclamped lane of -1 would become 255.
        model.backend->addStackSlot(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1)));
        model.hitMapChanged();
    };
    // Passing false leaves ownership here; rowsView is a member, so the viewport must not delete
    // it.
    viewport.setViewedComponent(&rowsView, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(8);
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible(viewport);
}

// rowsView is declared after viewport and so is destroyed first; it is detached here while both
// still exist.
StackPanel::~StackPanel() { viewport.setViewedComponent(nullptr, false); }

void StackPanel::closeSlider(widgets::K6HSlider& slider) { slider.abandonGesture(); }

// May run in the middle of a drag. With the same lane and slots the gesture goes on; otherwise a
// row index may now mean another slot, so the sliders are closed and the edit committed before the
// rows take new values.
void StackPanel::refreshFromModel()
{
    const bool stacking = !model.stackingEnabled || model.stackingEnabled();
    const auto lane = static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1));
    std::vector<EditBackend::StackSlotInfo> slots;
    if (stacking)
        slots = model.backend->stackSlots(lane);
    // Must be worked out before the move below overwrites the old list. shownLane starts at -1, so
    // a first refresh on lane 0 counts as changed even if the stack is empty.
    const bool changed = shownLane != model.selectedLane || !sameSlots(slots, shownSlots);
    shownSlots = std::move(slots);
    if (changed) {
        shownLane = model.selectedLane;
        for (auto& row : rowsView.rows)
            closeSlider(*row.level);
        model.commitStackEdit();
    }
    // Needed before the rows are painted, since isSelectedSlot compares with model.selectedSlot.
    model.syncSelectedSlot();
    juce::String tip;
    bool enabled = false;
    // The first case that applies wins: stacking off disables the button without a tip, then a
    // missing zem, then a stack of 64. Only when none of them holds is the button enabled.
    if (model.stackingEnabled && !model.stackingEnabled()) {
        tip = {};
    } else if (model.laneZemInfo().missing) {
        tip = juce::String::fromUTF8("Load a zem on this drum first \xE2\x80\x94 + stacks the loaded zem");
    } else if (model.backend->stackSlots(lane).size() >= 64) {
        tip = juce::String::fromUTF8("Stack full \xE2\x80\x94 remove a stacked zem to add another");
    } else {
        tip = juce::String::fromUTF8(
            "Add the loaded zem to the stack \xE2\x80\x94 the stack replaces the loaded zem\xE2\x80\x99s playback");
        enabled = true;
    }
    addButton.setTooltip(tip);
    addButton.setEnabled(enabled);
    const int count = std::clamp(static_cast<int>(shownSlots.size()), 0, 64);
    rowsView.ensureWidgets(count);
    // The values are set silently; a notification would come back through rowValue as an edit of
    // the model.
    for (int i = 0; i < count && i < static_cast<int>(rowsView.rows.size()); ++i)
        rowsView.rows[static_cast<std::size_t>(i)].level->setValue(shownSlots[static_cast<std::size_t>(i)].level,
                                                                   juce::dontSendNotification);
    // Surplus rows are hidden, not deleted. This has to happen before resized(), which counts the
    // visible rows to size the list.
    for (int i = 0; i < static_cast<int>(rowsView.rows.size()); ++i) {
        auto& row = rowsView.rows[static_cast<std::size_t>(i)];
        row.level->setVisible(i < count);
        row.remove->setVisible(i < count);
    }
    resized();
    repaint();
    rowsView.repaint();
}

// A rowLimit below 3 lowers the threshold, but one above 3 does not raise it: with a limit of 2,
// three slots need a well, and with a limit of 5, four still do.
bool StackPanel::needsWell() const
{
    const auto n = static_cast<int>(shownSlots.size());
    return n > 3 || n > rowLimit;
}

bool StackPanel::isSelectedSlot(int n) const
{
    return hasShownSlot(n) && shownSlots[static_cast<std::size_t>(n)].slot == model.selectedSlot;
}

void StackPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    addButton.setBounds(std::max(w - 26, 0), 4, 22, 22);
    const bool well = needsWell();
    // With the default rowLimit the list starts at 26 when empty, at 32 for one to three slots and
    // at 36 in a well.
    const int top = 26 + (shownSlots.empty() ? 0 : 6) + (well ? 4 : 0);
    viewport.setBounds(4, top, std::max(w - 8, 0), std::max(h - top - (well ? 4 : 0), 0));
    int visibleRows = 0;
    for (const auto& row : rowsView.rows)
        if (row.level->isVisible())
            ++visibleRows;
    // Rows give up the scroll bar's width only when they overflow. Four rows need 120 px; a panel
    // 130 high leaves the viewport 90, so the rows become 8 px narrower.
    const bool scrolls = visibleRows * 30 > viewport.getHeight();
    rowsView.setSize(std::max(w - 8 - (scrolls ? viewport.getScrollBarThickness() : 0), 1), visibleRows * 30);
}

void StackPanel::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    widgets::paintRoundedBox(g, bgPanel, borderSoft, getLocalBounds().toFloat(), static_cast<float>(theme.radiusControl));
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({11.0f, 800, 2.0f}));
    g.drawText("STACK", juce::Rectangle<float>(14.0f, 4.0f, std::max(w - 48.0f, 0.0f), 22.0f),
               juce::Justification::centredLeft, false);
    // This box has to match the viewport bounds set in resized(): both start at y = 36, and for h
    // = 130 both are 90 high.
    if (needsWell())
        widgets::paintRoundedBox(g, bgInset, border, {4.0f, 36.0f, std::max(w - 8.0f, 0.0f), h - 8.0f > 32.0f ? h - 40.0f : 0.0f},
                                 static_cast<float>(theme.radiusControl));
}

std::unique_ptr<juce::AccessibilityHandler> StackPanel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

void StackPanel::rowDragStart(int n)
{
    if (hasShownSlot(n))
        model.beginStackEdit(shownSlots[static_cast<std::size_t>(n)].slot, 1);
}

void StackPanel::rowDragEnd() { model.commitStackEdit(); }

void StackPanel::rowValue(int n)
{
    if (!hasShownSlot(n) || n >= static_cast<int>(rowsView.rows.size()))
        return;
    const double v = rowsView.rows[static_cast<std::size_t>(n)].level->getValue();
    // Rounds halves away from zero, so 62.5 becomes 63 and -2.5 becomes -3.
    const double r = v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    model.editStackValue(shownSlots[static_cast<std::size_t>(n)].slot, 1, static_cast<std::int64_t>(r), 0);
}

// Removes by the slot id stored for the row, not by the row index.
void StackPanel::rowRemove(int n)
{
    if (!hasShownSlot(n))
        return;
    model.backend->removeStackSlot(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1)),
                                   shownSlots[static_cast<std::size_t>(n)].slot);
    model.hitMapChanged();
}

}  // namespace kv6::ui::edit
