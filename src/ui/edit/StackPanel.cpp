/*
 * Mirrors the selected lane's stack from the backend into slider rows and sends the rows' gestures
 * back through the view model. refreshFromModel() copies the backend's slots into shownSlots, and
 * the row callbacks carry a row index that is looked up in that copy. A level drag opens a stack
 * edit, value changes write into it and the drag's end commits it. Adding and removing go straight
 * to the backend, followed by hitMapChanged().
 */
#include "ui/edit/StackPanel.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Leaves the level out of the comparison. A level drag changes the backend at once, and counting
// that as a different stack would make the next refresh close the slider under the user's hand.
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

void StackPanel::Rows::ensureWidgets(int count)
{
    // Rows are appended and keep their index, so the callbacks can capture n by value. The widgets
    // sit behind unique_ptr, so references to them stay valid when the vector grows.
    while (static_cast<int>(rows.size()) < count) {
        const int n = static_cast<int>(rows.size());
        // Names count from 1: row index 0 becomes "Stack level 1".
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

StackPanel::StackPanel(EditViewModel& m) : model(m)
{
    setName("Stack panel");
    addAndMakeVisible(addButton);
    addButton.onClick = [this] {
        // An unset stackingEnabled counts as stacking allowed, here and in refreshFromModel().
        if (model.stackingEnabled && !model.stackingEnabled())
            return;
        model.backend->addStackSlot(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1)));
        model.hitMapChanged();
    };
    // The false leaves ownership of rowsView with the panel, where it is a plain member.
    viewport.setViewedComponent(&rowsView, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);
}

// rowsView is declared after viewport and so is destroyed before it. Detaching here keeps the
// viewport from holding a view that is already gone.
StackPanel::~StackPanel() { viewport.setViewedComponent(nullptr, false); }

void StackPanel::closeSlider(widgets::K6HSlider& slider) { slider.abandonGesture(); }

void StackPanel::refreshFromModel()
{
    const bool stacking = !model.stackingEnabled || model.stackingEnabled();
    const auto lane = static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1));
    std::vector<EditBackend::StackSlotInfo> slots;
    // With stacking off the list stays empty, which hides the rows below.
    if (stacking)
        slots = model.backend->stackSlots(lane);
    const bool changed = shownLane != model.selectedLane || !sameSlots(slots, shownSlots);
    shownSlots = std::move(slots);
    if (changed) {
        shownLane = model.selectedLane;
        // Another lane or stack makes the row indices mean other slots, so open drags end first
        // and the edit they belonged to is committed afterwards.
        for (auto& row : rowsView.rows)
            closeSlider(*row.level);
        model.commitStackEdit();
    }
    model.syncSelectedSlot();
    juce::String tip;
    bool enabled = false;
    // The first matching case decides the tip: stacking off, no kit on the lane, a full stack,
    // then the usable button. At 63 slots the button still works; at 64 it turns off.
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
    // Silent on purpose: a notification would run rowValue() and write the backend's own level
    // back as an edit.
    for (int i = 0; i < count && i < static_cast<int>(rowsView.rows.size()); ++i)
        rowsView.rows[static_cast<std::size_t>(i)].level->setValue(shownSlots[static_cast<std::size_t>(i)].level,
                                                                   juce::dontSendNotification);
    // Surplus rows are hidden and kept for reuse. Going from 5 slots to 3 hides the rows with
    // index 3 and 4.
    for (int i = 0; i < static_cast<int>(rowsView.rows.size()); ++i) {
        auto& row = rowsView.rows[static_cast<std::size_t>(i)];
        row.level->setVisible(i < count);
        row.remove->setVisible(i < count);
    }
    // Must follow the visibility changes, because resized() sizes the scrolled view by counting
    // visible rows.
    resized();
    repaint();
    rowsView.repaint();
}

void StackPanel::resized()
{
    const int w = getWidth();
    addButton.setBounds(w - 22, 0, 22, 22);
    viewport.setBounds(0, 26, w, std::max(0, getHeight() - 26));
    const int contentW = std::max(0, viewport.getMaximumVisibleWidth());
    int visibleRows = 0;
    for (const auto& row : rowsView.rows)
        if (row.level->isVisible())
            ++visibleRows;
    rowsView.setSize(contentW, visibleRows * 30);
    // Hidden rows get bounds too, below the view's height. With a content width of 200 the slider
    // spans x 4 to 164 and the remove button 170 to 196.
    for (std::size_t i = 0; i < rowsView.rows.size(); ++i) {
        auto& row = rowsView.rows[i];
        const int y = static_cast<int>(i) * 30;
        row.level->setBounds(4, y + 4, std::max(0, contentW - 40), 22);
        row.remove->setBounds(std::max(0, contentW - 30), y + 2, 26, 26);
    }
}

void StackPanel::rowDragStart(int n)
{
    if (hasShownSlot(n))
        model.beginStackEdit(shownSlots[static_cast<std::size_t>(n)].slot, 1);
}

// Needs no row index, since the model holds the open edit.
void StackPanel::rowDragEnd() { model.commitStackEdit(); }

void StackPanel::rowValue(int n)
{
    if (!hasShownSlot(n) || n >= static_cast<int>(rowsView.rows.size()))
        return;
    const double v = rowsView.rows[static_cast<std::size_t>(n)].level->getValue();
    // Rounds halves away from zero before the integer cast: 2.5 becomes 3 and -2.5 becomes -3.
    const double r = v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    model.editStackValue(shownSlots[static_cast<std::size_t>(n)].slot, 1, static_cast<std::int64_t>(r), 0);
}

void StackPanel::rowRemove(int n)
{
    if (!hasShownSlot(n))
        return;
    // Removes by the slot number stored in shownSlots, which need not equal the row index.
    model.backend->removeStackSlot(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1)),
                                   shownSlots[static_cast<std::size_t>(n)].slot);
    model.hitMapChanged();
}

}  // namespace kv6::ui::edit
