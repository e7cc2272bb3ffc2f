// The room channel and articulation filter strips, and the
// room channel level panel's rows, button and placement.
#include "ui/zemedit/ZemEditOverlay.h"

#include "ui/widgets/Theme.h"
#include "ui/zemedit/commands/ZemCommands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace kv6::ui::zemedit {

namespace logic {

namespace {

// Returns a reference into the model, so it holds only while that list is not changed; anything
// other than layers selects the articulations.
const std::vector<Def>& rowsOf(const ZemEditModel& model, DefList list)
{
    return list == DefList::layers ? model.layers : model.articulations;
}

// Samples (known to the id map) per layer.
std::vector<std::int64_t> samplesPerRow(const ZemEditModel& model, DefList list)
{
    std::vector<std::int64_t> counts(rowsOf(model, list).size(), 0);
    for (std::size_t i = 0; i < model.samples.size(); ++i) {
        if (!isIndexed(model, i))
            continue;
        const std::int32_t at = list == DefList::layers ? model.samples[i].layer : model.samples[i].articulation;
        // Indices outside the list are skipped, so a sample without a valid row counts for none.
        if (at >= 0 && static_cast<std::size_t>(at) < counts.size())
            ++counts[static_cast<std::size_t>(at)];
    }
    return counts;
}

}  // namespace

// Returns row indices, not rows, sorted by id: ids 30, 10, 20 give 1, 2, 0. The model's lists keep
// their order, so indices stored in samples stay valid.
std::vector<std::int32_t> displayOrder(const ZemEditModel& model, DefList list)
{
    const auto& rows = rowsOf(model, list);
    std::vector<std::int32_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&rows](std::int32_t a, std::int32_t b) {
        return rows[static_cast<std::size_t>(a)].id < rows[static_cast<std::size_t>(b)].id;
    });
    return order;
}

// Narrows the display order to rows with at least one sample or marked to stay listed; includeAll
// skips that test.
std::vector<std::int32_t> stripOrder(const ZemEditModel& model, DefList list, bool includeAll)
{
    const auto& rows = rowsOf(model, list);
    const std::vector<std::int64_t> counts = samplesPerRow(model, list);
    std::vector<std::int32_t> out;
    for (const std::int32_t p : displayOrder(model, list)) {
        const auto k = static_cast<std::size_t>(p);
        if (includeAll || counts[k] > 0 || rows[k].keepListed != 0)
            out.push_back(p);
    }
    return out;
}

std::string channelLabel(const std::string& name)
{
    if (name.size() >= 4 && juce::String(name.substr(0, 4)).equalsIgnoreCase("room"))
        return "Room channel" + name.substr(4);
    return name;
}

// Finds the first of slots 1 to 3 that is free. A slot with no row gives row -1, meaning there is
// none to reuse. A slot whose rows are all empty and not kept gives the first of them in display
// order. If all three are in use, the result is slot 0 and canAdd is false.
NextRoomSlot nextRoomSlot(const ZemEditModel& model)
{
    const std::vector<std::int32_t> slots = assignRoomSlots(model, false);
    const std::vector<std::int64_t> counts = samplesPerRow(model, DefList::layers);
    const std::vector<std::int32_t> order = displayOrder(model, DefList::layers);
    for (std::int32_t slot = 1; slot <= 3; ++slot) {
        std::int32_t firstEmpty = -1;
        bool any = false, inUse = false;
        for (const std::int32_t p : order) {
            const auto k = static_cast<std::size_t>(p);
            if (slots[k] != slot)
                continue;
            any = true;
            if (counts[k] > 0 || model.layers[k].keepListed != 0)
                inUse = true;
            else if (firstEmpty < 0)
                firstEmpty = p;
        }
        if (!any)
            return {slot, -1, true};
        if (!inUse)
            return {slot, firstEmpty, true};
    }
    return {0, -1, false};
}

}  // namespace logic

// Rebuilds both strips from the model, then brings what depends on them into line: the + items,
// the open name editor, the flashes and the level button. The stored orders must be set before the
// flashes are drawn, because they translate strip positions into model rows.
void ZemEditOverlay::refreshFilterStrips()
{
    const Theme& theme = Theme::get();
    auto& m = viewModel.model;
    for (auto* heading : {&roomChannelsHeading, &articulationHeading, &drumTypeHeading})
        heading->setColour(juce::Label::textColourId, theme.colour(textMuted));
    // Set without a notification, so that a refresh does not look like a choice made by the user.
    drumTypeChip.setSelectedId(viewModel.isLoaded() ? static_cast<int>(m.drumType) + 1 : 6, juce::dontSendNotification);

    const auto fill = [](ReorderStrip& strip, const std::vector<std::int32_t>& order, const juce::StringArray& items,
                         std::int32_t filter) {
        strip.setItems(items);
        // Item 0 is ALL and the rows start at 1, so order 2, 0 with filter 0 selects item 2. A
        // filter that matches no listed row shows ALL, while the model's filter stays as it is.
        std::int32_t selected = 0;
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] == filter)
                selected = static_cast<std::int32_t>(k) + 1;
        strip.selected = std::clamp(selected, 0, std::max(items.size() - 1, 0));
        strip.resetInteraction();
        // Clears old flashes, since a position may now stand for a different row.
        for (int i = 0; i < items.size(); ++i)
            strip.setFlashLevel(i, 0.0f);
        strip.repaint();
    };
    const bool loaded = viewModel.isLoaded();
    channelOrder = loaded ? logic::stripOrder(m, logic::DefList::layers, makerMode) : std::vector<std::int32_t>{};
    juce::StringArray channels{"ALL"};
    for (const std::int32_t p : channelOrder)
        channels.add(juce::String::fromUTF8(logic::channelLabel(m.layers[static_cast<std::size_t>(p)].name).c_str()));
    channels.add("+");
    fill(roomChannelStrip, channelOrder, channels, m.layerFilter);

    articulationOrder =
        loaded ? logic::stripOrder(m, logic::DefList::articulations, makerMode) : std::vector<std::int32_t>{};
    juce::StringArray arts{"ALL"};
    for (const std::int32_t p : articulationOrder)
        arts.add(juce::String::fromUTF8(m.articulations[static_cast<std::size_t>(p)].name.c_str()));
    arts.add("+");
    fill(articulationStrip, articulationOrder, arts, m.articulationFilter);

    // The + is the last item. In maker mode it depends on there being fewer than four layers,
    // otherwise on a free room slot.
    roomChannelStrip.setItemEnabled(channels.size() - 1,
                                    loaded && (makerMode ? m.layers.size() < 4 : logic::nextRoomSlot(m).canAdd));
    articulationStrip.setItemEnabled(arts.size() - 1, loaded && (!makerMode || m.articulations.size() < 128));

    if (articulationNameEditor.isVisible()) {
        // Looks for the edited articulation by id, because its row number may have changed; if it
        // is no longer listed, the editor closes and forgets it.
        const bool listed = std::any_of(articulationOrder.begin(), articulationOrder.end(), [&](std::int32_t p) {
            return m.articulations[static_cast<std::size_t>(p)].id == editedArticulationId;
        });
        if (!listed) {
            articulationNameEditor.setVisible(false);
            editedArticulationId = 0;
        }
    }
    const auto anySet = [](const TriggerRecord& r) {
        return std::any_of(r.played.begin(), r.played.end(), [](std::uint8_t v) { return v != 0; });
    };
    if (anySet(layerTriggers) || anySet(articulationTriggers) || stripFlashRunning) {
        const std::uint32_t now = juce::Time::getMillisecondCounter();
        flashStrip(layerTriggers, channelOrder, now, roomChannelStrip);
        flashStrip(articulationTriggers, articulationOrder, now, articulationStrip);
    }
    refreshLevelButton();
}

// Sets each item's flash from the trigger record and returns whether any is still lit. Repaints
// only if a level changed.
bool ZemEditOverlay::flashStrip(const TriggerRecord& record, const std::vector<std::int32_t>& order, std::uint32_t now,
                                ReorderStrip& strip)
{
    bool lit = false, changed = false;
    const int n = strip.labels.size();
    for (int i = 0; i < n; ++i) {
        float level = 0.0f;
        // The first and last items, ALL and +, have no row and stay dark; the others are shifted
        // by one against order.
        if (i >= 1 && i < n - 1 && static_cast<std::size_t>(i - 1) < order.size())
            level = triggerFlashAt(record.times, record.played,
                                   static_cast<std::size_t>(std::max(order[static_cast<std::size_t>(i - 1)], 0)), now);
        // The call stands first on purpose: with changed in front, short-circuiting would skip the
        // remaining items after the first change.
        changed = strip.setFlashLevel(i, level) || changed;
        lit = lit || level > 0.0f;
    }
    if (changed)
        strip.repaint();
    return lit;
}

namespace {

// The level a channel plays at: its default level, else 1 for a channel made in the
// editor, else the level stored in the kit, else silent for rooms A to C.
double currentChannelLevel(const logic::Def& d)
{
    if (d.defaultLevel)
        return *d.defaultLevel;
    if (d.order == -1)
        return 1.0;
    if (d.recordedLevel)
        return *d.recordedLevel;
    // A channel with no code, or a code outside 1 to 3, plays at full level.
    return d.channelCode && *d.channelCode >= 1 && *d.channelCode <= 3 ? 0.0 : 1.0;
}

}  // namespace

// Builds the level panel's rows in display order, for channels in slots 0 to 3. Outside maker
// mode, channels not shown in the filter strip are left out too.
std::vector<LevelRow> ZemEditOverlay::levelRows() const
{
    std::vector<LevelRow> rows;
    if (!viewModel.isLoaded())
        return rows;
    const auto& m = viewModel.model;
    const std::vector<std::int32_t> slots = logic::assignRoomSlots(m, makerMode);
    const std::vector<std::int32_t> listed = logic::stripOrder(m, logic::DefList::layers, makerMode);
    for (const std::int32_t p : logic::displayOrder(m, logic::DefList::layers)) {
        const auto k = static_cast<std::size_t>(p);
        const std::int32_t slot = slots[k];
        if (slot < 0 || slot > 3)
            continue;
        if (!makerMode && std::find(listed.begin(), listed.end(), p) == listed.end())
            continue;
        const logic::Def& d = m.layers[k];
        LevelRow row;
        row.layer = static_cast<std::uint32_t>(p);
        row.layerId = d.id;
        row.name = slot == 0 ? "Direct" : d.name;
        // Without live levels the slot is -1, which closeLevelPanel reads as having no live drag
        // to end.
        row.roomSlot = liveLevels ? slot : -1;
        // In maker mode a channel from the kit with neither a default nor a recorded level shows
        // 1.0, even for codes 1 to 3, where currentChannelLevel would give 0.
        if (makerMode && !d.defaultLevel && d.order != -1)
            row.level = d.recordedLevel.value_or(1.0);
        else
            row.level = currentChannelLevel(d);
        rows.push_back(std::move(row));
    }
    return rows;
}

void ZemEditOverlay::placeLevelPanel()
{
    if (levelPanel == nullptr)
        return;
    const int pw = levelPanel->getWidth(), ph = levelPanel->getHeight();
    // Below the button if there is room, else pushed back inside a 10 px margin: an overlay 1000
    // px wide and a 300 px panel limit x to 690. The lower limits come last, so a panel too big
    // for the overlay keeps its top left corner in view.
    int x = std::min(levelsButton.getX(), std::max(getWidth() - 20, 0) - pw + 10);
    int y = std::min(levelsButton.getBottom() + 4, std::max(getHeight() - 20, 0) - ph + 10);
    x = std::max(x, 10);
    y = std::max(y, 10);
    levelPanel->setTopLeftPosition(x, y);
}

void ZemEditOverlay::refreshLevelButton()
{
    std::vector<LevelRow> rows = levelRows();
    levelsButton.setEnabled(!rows.empty());
    levelsButton.setTooltip(rows.empty() ? "No channel of this zem carries a default level" : "Room channel default levels");
    if (levelPanel == nullptr)
        return;
    // Nothing left to edit, so an open panel closes without committing typed text.
    if (rows.empty()) {
        closeLevelPanel(false);
        return;
    }
    levelPanel->rebuild(std::move(rows), accent);
    placeLevelPanel();
}

void ZemEditOverlay::closeLevelPanel(bool commit)
{
    if (levelPanel == nullptr)
        return;
    if (commit)
        for (std::size_t i = 0; levelPanel != nullptr && i < levelPanel->sliders.size(); ++i) {
            auto& entry = levelPanel->sliders[i]->valueEntry;
            if (entry.isOpen()) {
                entry.commit();
                entry.close();
            }
        }
    if (levelPanel == nullptr)
        return;
    const std::int32_t dragged = levelPanel->draggedRow;
    if (dragged >= 0 && static_cast<std::size_t>(dragged) < levelPanel->rows.size()) {
        // Cleared before the hook runs, so that a nested call cannot end the same drag twice.
        levelPanel->draggedRow = -1;
        const std::int32_t slot = levelPanel->rows[static_cast<std::size_t>(dragged)].roomSlot;
        if (slot != -1 && levelPanel->onDragEnd)
            levelPanel->onDragEnd(slot, false);
    }
    // The listener and the child link go before the panel is destroyed, undoing what
    // toggleLevelPanel set up.
    removeMouseListener(&levelPanelDismisser);
    removeChildComponent(levelPanel.get());
    levelPanel.reset();
    levelsButton.setToggleState(false, juce::dontSendNotification);
    levelsButton.repaint();
}

void ZemEditOverlay::toggleLevelPanel()
{
    if (levelPanel != nullptr) {
        // A second press commits open entries, so a typed value is not lost by closing the panel
        // with its button.
        closeLevelPanel(true);
        return;
    }
    std::vector<LevelRow> rows = levelRows();
    if (rows.empty())
        return;
    levelPanel = std::make_unique<ChannelLevelPanel>();
    levelPanel->onCommit = [this](std::uint32_t layer, std::uint64_t id, double level) {
        commitChannelLevel(layer, id, level);
    };
    levelPanel->onDragStart = deps.liveLevelBegin;
    levelPanel->onLiveChange = deps.liveLevelSet;
    levelPanel->onDragEnd = deps.liveLevelEnd;
    levelPanel->rebuild(std::move(rows), accent);
    addAndMakeVisible(*levelPanel);
    placeLevelPanel();
    levelPanel->toFront(false);
    levelsButton.setToggleState(true, juce::dontSendNotification);
    // The true flag also delivers mouse events from nested children, so the dismisser hears clicks
    // anywhere in the overlay.
    addMouseListener(&levelPanelDismisser, true);
}

void ZemEditOverlay::commitChannelLevel(std::uint32_t layer, std::uint64_t id, double level)
{
    auto& m = viewModel.model;
    // The id is checked as well as the index, because rows may have shifted since the panel was
    // built and the index could now name another channel.
    if (layer >= m.layers.size() || m.layers[layer].id != id)
        return;  // a stale row
    if (std::isfinite(level) && level >= 0.0 && level <= 1.0) {
        // Turns -0.0 into plain 0.0, since the two compare equal but are not stored alike.
        const double wanted = level == 0.0 ? 0.0 : level;
        const double current = currentChannelLevel(m.layers[layer]);
        // An unchanged level creates no command; the command gets the old level as well as the new
        // one.
        if (wanted != current)
            viewModel.execute(std::make_unique<logic::SetChannelLevelCmd>(layer, current, wanted));
    }
    // Reached even if the level was refused or unchanged, but not for a stale row.
    checkStructure();
}

}  // namespace kv6::ui::zemedit
