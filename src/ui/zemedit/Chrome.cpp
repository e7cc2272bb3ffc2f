// The overlay's chrome: every control's caption, tooltip, font and action, and the
// filter strips' actions.
#include "ui/zemedit/ZemEditOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <algorithm>

namespace kv6::ui::zemedit {

namespace {

void setCaption(widgets::K6Button& button, const juce::String& caption)
{
    if (button.getButtonText() != caption)
        button.setButtonText(caption);
}

// Maker captions also name the control, so tests and screen readers find it by them.
void nameAfterCaption(juce::Component& c, const juce::String& caption)
{
    c.setName(caption);
    c.setTitle(caption);
}

}  // namespace

// The handlers capture a raw this, which holds because the controls they hang on are members of
// the overlay. Handlers that edit the model here call checkStructure() afterwards.
void ZemEditOverlay::buildChrome()
{
    setCaption(autoSortButton, "AUTO-SORT");
    autoSortButton.setTooltip("Sort by recorded attack strength within each articulation; preserve manual placements");
    autoSortButton.onClick = [this] { doAutoSort(); };

    // fromUTF8 is needed for the escaped dash, since juce::String expects plain ASCII from a bare
    // char pointer.
    addBandButton.setTooltip(juce::String::fromUTF8("Add a dynamic \xE2\x80\x94 splits the widest band"));
    addBandButton.onClick = [this] {
        viewModel.addDynamic();
        checkStructure();
    };

    setCaption(newButton, makerMode ? "NEW ZEM" : "NEW");
    if (makerMode)
        nameAfterCaption(newButton, "NEW ZEM");
    newButton.setTooltip("Start an empty zem");
    // A handler set in onNewZem replaces doNew() altogether; the two never both run for one click.
    newButton.onClick = [this] {
        if (onNewZem)
            onNewZem();
        else
            doNew();
    };

    setCaption(resetButton, "RESET");
    resetButton.setTooltip("Discard every edit and reload the zem as it was opened");
    resetButton.onClick = [this] { doReset(); };

    setCaption(addAudioButton, makerMode ? "IMPORT SAMPLES" : "ADD FROM AUDIO");
    if (makerMode)
        nameAfterCaption(addAudioButton, "IMPORT SAMPLES");
    addAudioButton.setEnabled(true);
    addAudioButton.setTooltip(makerMode ? "Import audio into the selected room channel and articulation"
                                        : "Extract hits live from the track, or from an audio file");
    addAudioButton.onClick = [this] { showAddFromAudioMenu(); };

    setCaption(saveButton, "SAVE");
    saveButton.setTooltip(makerMode ? "Write and verify a Kolvaren 6 zem, preserving native sample rate and stereo audio"
                                    : "Write this zem - Zem 6, FLAC inside");
    saveButton.onClick = [this] { doSave(); };

    shareButton.onClick = [this] { doShare(); };
    closeButton.onClick = [this] { doClose(); };

    for (const auto& [label, text] : {std::pair{&roomChannelsHeading, "ROOM CHANNELS"},
                                      std::pair{&articulationHeading, "ARTICULATION"},
                                      std::pair{&drumTypeHeading, "DRUM TYPE"}}) {
        label->setText(text, juce::dontSendNotification);
        label->setInterceptsMouseClicks(false, false);
        label->setBorderSize({});
        label->setJustificationType(juce::Justification::bottomLeft);
        label->setFont(widgets::makeFont({11.0f, 800, 2.0f}));
    }

    // The ids run from KICK = 1 to UNKNOWN = 6, because JUCE keeps item id 0 for "nothing chosen".
    int id = 1;
    for (const char* word : {"KICK", "SNARE", "HI-HAT", "TOM", "CYMBAL", "UNKNOWN"})
        drumTypeChip.addItem(word, id++);
    // JUCE keeps a pointer to the look rather than a copy, so drumTypeLook has to stay alive for
    // as long as the chip uses it.
    drumTypeChip.setLookAndFeel(&drumTypeLook);
    drumTypeChip.setTooltip("The kind of drum this zem is");
    drumTypeChip.onChange = [this] { drumTypeChanged(); };

    levelsButton.setTooltip("Room channel default levels");
    levelsButton.onClick = [this] { toggleLevelPanel(); };

    // Both strips share one set of handlers; rooms is captured by value and tells each handler
    // which list it works on.
    for (const bool rooms : {true, false}) {
        ReorderStrip& strip = rooms ? roomChannelStrip : articulationStrip;
        strip.onSelect = [this, rooms](int segment) { stripFilterPicked(rooms, segment); };
        strip.onReorder = [this, rooms](int from, int to) { reorderDefs(rooms, from, to); };
        strip.onContextMenu = [this, rooms](int segment, juce::Point<int> screen) { showDefMenu(rooms, segment, screen); };
        // A press on either strip ends a rename before the strip acts on it.
        strip.onPress = [this] { commitRenameArticulation(); };
    }
    articulationStrip.onDoubleClick = [this](int segment) { startRenameArticulation(segment); };
    // Return and loss of focus both commit. Hiding the focused editor can itself cause a focus
    // loss, and the visibility test at the top of commitRenameArticulation() makes that second
    // call do nothing, after Escape as well.
    articulationNameEditor.onReturnKey = [this] { commitRenameArticulation(); };
    articulationNameEditor.onFocusLost = [this] { commitRenameArticulation(); };
    articulationNameEditor.onEscapeKey = [this] { cancelRenameArticulation(); };
    articulationNameEditor.setName("Articulation name");
    articulationNameEditor.setTitle("Articulation name");
    articulationNameEditor.setJustification(juce::Justification::centredLeft);
    roomChannelStrip.setName("Room channel filters");
    roomChannelStrip.setTitle("Room channel filters");
    roomChannelStrip.setTooltip("Click to filter; drag to reorder; right-click to delete a room channel");
    articulationStrip.setName("Articulation filters");
    articulationStrip.setTitle("Articulation filters");
    articulationStrip.setTooltip("Click to filter; drag to reorder; right-click to delete an articulation");

    zoomOutButton.setTooltip("Zoom out");
    zoomOutButton.onClick = [this] { setZoom(bandZoom - 0.5, -1.0f); };
    zoomInButton.setTooltip("Zoom in");
    zoomInButton.onClick = [this] { setZoom(bandZoom + 0.5, -1.0f); };
    zoomLabel.setFont(widgets::makeFont({13.0f, 700, 0.0f}));
    zoomLabel.setInterceptsMouseClicks(false, false);

    titleLabel.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    subtitleLabel.setFont(widgets::makeFont({13.5f, 400, 0.0f}));
    for (auto* label : {&titleLabel, &subtitleLabel})
        label->setInterceptsMouseClicks(false, false);

    for (auto* c : std::initializer_list<juce::Component*>{
             &titleLabel, &subtitleLabel, &autoSortButton, &addBandButton, &newButton, &resetButton, &addAudioButton,
             &saveButton, &closeButton, &roomChannelsHeading, &articulationHeading, &drumTypeHeading, &drumTypeChip,
             &roomChannelStrip, &levelsButton, &articulationStrip, &zoomOutButton, &zoomInButton, &zoomLabel})
        addAndMakeVisible(c);
    // The share button is added hidden and shown only outside maker mode when a share handler was
    // supplied.
    addChildComponent(shareButton);
    shareButton.setVisible(!makerMode && deps.shareKit != nullptr);
    // The name editor stays hidden until startRenameArticulation() shows it. Its visibility
    // doubles as the sign that a rename is in progress.
    addChildComponent(articulationNameEditor);

    vScrollBar.setAutoHide(true);
    vScrollBar.addListener(this);
    addAndMakeVisible(vScrollBar);
    setWantsKeyboardFocus(true);
    // The axis gets a pointer into viewModel, so it sees later changes to velocities without being
    // handed them again.
    sessionHitsAxis.histogram = &viewModel.velocities;
    sessionHitsAxis.colourIndex = deps.lane;
    sessionHitsAxis.setTooltip(juce::String::fromUTF8(
        "Every tick is one hit from the analyzed track, at its measured velocity \xE2\x80\x94 it shows which "
        "dynamics the performance actually reaches"));
    addAndMakeVisible(sessionHitsAxis);
    hScrollBar.setAutoHide(false);
    hScrollBar.addListener(this);
    addAndMakeVisible(hScrollBar);
    bandArea.addAndMakeVisible(bandContent);
    addAndMakeVisible(bandArea);
    // The area itself lets clicks through while its children, such as bandContent, still receive
    // them.
    bandArea.setInterceptsMouseClicks(false, true);
    addAndMakeVisible(captionPanel);
    DetailStrip& strip = captionPanel.strip;
    // The strip's callbacks name a sample by uid rather than by its position in the list.
    strip.onAudition = [this](std::uint64_t uid) { auditionSample(uid); };
    strip.onCycleField = [this](std::uint64_t uid, char field) { cycleSampleField(uid, field); };
    strip.onSetMute = [this](std::uint64_t uid, bool on) { setSampleMuted(uid, on); };
    strip.onSetSolo = [this](std::uint64_t uid, bool on) {
        viewModel.setSoloed(uid, on);
        checkStructure();
    };
    strip.onPairMenu = [this](std::uint64_t uid, juce::Point<int> screen) { showPairMenu(uid, screen); };
    updateZoomReadout();
}

// Segment 0 stands for no filter, segments 1 to n for the entries of the display order, and the
// last label for adding a definition. With three channels there are five labels, so segment 2
// filters by order[1] and segment 4 adds a channel.
void ZemEditOverlay::stripFilterPicked(bool rooms, int segment)
{
    if (!viewModel.isLoaded())
        return;
    const std::vector<std::int32_t>& order = rooms ? channelOrder : articulationOrder;
    ReorderStrip& strip = rooms ? roomChannelStrip : articulationStrip;
    if (segment == strip.labels.size() - 1) {
        addDefinition(rooms);
        return;
    }
    std::int32_t& filter = rooms ? viewModel.model.layerFilter : viewModel.model.articulationFilter;
    // The filter holds an index into the model's list, not a position on the strip, and -1 means
    // no filter. A segment outside the order also gives -1.
    const std::int32_t wanted =
        segment >= 1 && static_cast<std::size_t>(segment - 1) < order.size() ? order[static_cast<std::size_t>(segment - 1)] : -1;
    if (wanted == filter)
        return;
    filter = wanted;
    // The filter revision and the bands are marked as changed before the refresh calls, so those
    // calls already find the new state.
    ++viewModel.model.filterRevision;
    logic::bumpAllBands(viewModel.model);
    refreshFromModel();
    refreshFilterStrips();
}

// Here from and to are zero-based positions in the order shown, without the strip's leading
// no-filter segment. Equal or out-of-range positions change nothing.
void ZemEditOverlay::reorderDefs(bool rooms, int from, int to)
{
    if (!viewModel.isLoaded())
        return;
    const std::vector<std::int32_t>& order = rooms ? channelOrder : articulationOrder;
    const auto n = static_cast<int>(order.size());
    if (from < 0 || to < 0 || from == to || from >= n || to >= n)
        return;
    const std::vector<logic::Def>& list = rooms ? viewModel.model.layers : viewModel.model.articulations;
    const std::int32_t moved = order[static_cast<std::size_t>(from)];
    const std::int32_t target = order[static_cast<std::size_t>(to)];
    const auto valid = [&list](std::int32_t e) { return e >= 0 && static_cast<std::size_t>(e) < list.size(); };
    if (valid(moved) && valid(target) && moved != target) {
        // The whole display order moves, rows the strip hides too; ids become positions.
        const std::vector<std::int32_t> before =
            logic::displayOrder(viewModel.model, rooms ? logic::DefList::layers : logic::DefList::articulations);
        std::vector<std::int32_t> after = before;
        after.erase(std::remove(after.begin(), after.end(), moved), after.end());
        const auto at = std::find(after.begin(), after.end(), target);
        if (at != after.end()) {
            // Moving right lands after the target and moving left lands before it. In A B C D,
            // dragging 0 to 2 gives B C A D, and dragging 3 to 1 gives A D B C.
            after.insert(from < to ? at + 1 : at, moved);
            if (after != before) {
                std::vector<std::uint64_t> oldIds, newIds(list.size());
                for (const logic::Def& d : list)
                    oldIds.push_back(d.id);
                // Starting from the old ids lets an entry that is absent from the display order
                // keep its id. For after = {2, 0, 1}, entry 2 gets id 1, entry 0 gets id 2 and
                // entry 1 gets id 3.
                newIds = oldIds;
                for (std::size_t k = 0; k < after.size(); ++k)
                    newIds[static_cast<std::size_t>(after[k])] = k + 1;
                viewModel.execute(std::make_unique<logic::ReorderDefsCmd>(rooms, std::move(oldIds), std::move(newIds)));
            }
        }
    }
    checkStructure();
}

// Counting starts one past the list size, so three articulations first try "Articulation 4" and
// move on to 5 if that is taken. Case is ignored for ASCII letters, the same way
// commitRenameArticulation() looks for duplicates, so a generated name can't clash with its rule.
std::string ZemEditOverlay::nextArticulationName(const logic::ZemEditModel& m)
{
    const auto folded = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    for (std::size_t number = m.articulations.size() + 1;; ++number) {
        const std::string name = "Articulation " + std::to_string(number);
        const std::string key = folded(name);
        if (std::none_of(m.articulations.begin(), m.articulations.end(),
                         [&](const logic::Def& d) { return folded(d.name) == key; }))
            return name;
    }
}

void ZemEditOverlay::addDefinition(bool rooms)
{
    auto& m = viewModel.model;
    if (!viewModel.isLoaded())
        return;
    if (!rooms) {
        // The new id is one above the highest in use, or 1 for an empty list, so it can't collide
        // with an existing definition.
        std::uint64_t id = 0;
        for (const logic::Def& d : m.articulations)
            id = std::max(id, d.id);
        viewModel.execute(std::make_unique<logic::AddDefCmd>(false, nextArticulationName(m), id + 1));
        checkStructure();
        return;
    }
    // An existing layer that can be shown comes before creating a new one. Otherwise slots 1 to 3
    // become Room A to Room C, so slot 2 gives 'A' + 1 = "Room B". If neither applies, no command
    // is run.
    const logic::NextRoomSlot next = logic::nextRoomSlot(m);
    if (next.canAdd && next.layer >= 0) {
        viewModel.execute(std::make_unique<logic::ShowLayerCmd>(static_cast<std::uint32_t>(next.layer)));
    } else if (next.canAdd && next.slot >= 1 && next.slot <= 3) {
        std::uint64_t id = 0;
        for (const logic::Def& d : m.layers)
            id = std::max(id, d.id);
        const std::string name = std::string("Room ") + static_cast<char>('A' + next.slot - 1);
        viewModel.execute(std::make_unique<logic::AddDefCmd>(true, name, id + 1, static_cast<std::uint64_t>(next.slot)));
    }
    checkStructure();
}

// Tells whether an entry may go: the list must hold at least two, and the index must be in range.
// Any articulation then qualifies, while a room channel must also not be the Direct one. The menu
// greys out its items by this test, and confirmDeleteDef() applies it again.
bool ZemEditOverlay::defDeletable(bool rooms, std::int32_t index) const
{
    const auto& m = viewModel.model;
    const std::vector<logic::Def>& list = rooms ? m.layers : m.articulations;
    if (list.size() < 2 || index < 0 || static_cast<std::size_t>(index) >= list.size())
        return false;
    if (!rooms)
        return true;
    const logic::Def& d = list[static_cast<std::size_t>(index)];
    const auto* source = viewModel.dataSource();
    // With no data source there is no kit row to consult, so the first layer is the one that is
    // kept.
    if (source == nullptr)
        return index != 0;
    // A channel the editor made has no kit row; a kit row without a room code is Direct.
    if (d.order < 0 || static_cast<std::size_t>(d.order) >= source->model().mtad.layers.size())
        return true;
    // The order field is used as the row number in the source kit. A row whose room code is absent
    // or 0 can't be deleted.
    const auto& code = source->model().mtad.layers[static_cast<std::size_t>(d.order)].room_channel;
    return code && *code != 0;
}

namespace {

// The index is used unchecked, so callers must pass one that is inside the list.
std::string defLabel(const logic::ZemEditModel& m, bool rooms, std::int32_t e)
{
    const auto k = static_cast<std::size_t>(e);
    return rooms ? logic::channelLabel(m.layers[k].name) : m.articulations[k].name;
}

}  // namespace

// Segments 1 to n give a menu for that one entry, while segment 0 and segment n + 1 list every
// entry in display order, including those the strip hides. Any other segment, or no loaded zem,
// gives an empty menu, which showDefMenu() doesn't open.
juce::PopupMenu ZemEditOverlay::buildDefMenu(bool rooms, int segment) const
{
    juce::PopupMenu menu;
    const auto& m = viewModel.model;
    const std::vector<std::int32_t>& order = rooms ? channelOrder : articulationOrder;
    const auto n = static_cast<int>(order.size());
    if (segment < 0 || segment > n + 1 || !viewModel.isLoaded())
        return menu;
    if (segment >= 1 && segment <= n) {
        const std::int32_t entry = order[static_cast<std::size_t>(segment - 1)];
        if (!rooms)
            menu.addItem(0x100000 + entry, juce::String::fromUTF8("Rename articulation\xE2\x80\xA6"));
        const bool deletable = defDeletable(rooms, entry);
        menu.addItem(entry + 1, rooms ? "Delete room channel..." : "Delete articulation...", deletable);
        // The header explains why the delete item is greyed out.
        if (!deletable)
            menu.addSectionHeader(rooms ? "Keep the Direct channel and at least one channel"
                                        : "Keep at least one articulation");
        return menu;
    }
    for (const std::int32_t e : logic::displayOrder(m, rooms ? logic::DefList::layers : logic::DefList::articulations))
        menu.addItem(e + 1, "Delete " + juce::String::fromUTF8(defLabel(m, rooms, e).c_str()) + "...",
                     defDeletable(rooms, e));
    return menu;
}

void ZemEditOverlay::showDefMenu(bool rooms, int segment, juce::Point<int> screen)
{
    juce::PopupMenu menu = buildDefMenu(rooms, segment);
    if (menu.getNumItems() == 0)
        return;
    // The menu's answer arrives later and its ids are list indices. If the edit count has moved on
    // by then, an index may mean another definition, so the answer is dropped; the safe pointer
    // covers an overlay that was closed meanwhile.
    const std::uint64_t edits = viewModel.model.editCount;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    popUp(std::move(menu), screen, [self, rooms, edits](int result) {
        if (self == nullptr || result == 0 || self->viewModel.model.editCount != edits)
            return;
        if (!rooms && result >= 0x100000) {
            const auto& order = self->articulationOrder;
            // Renaming works by strip segment, so the entry is looked up in the current order:
            // position i is segment i + 1. An entry no longer on the strip starts no rename.
            for (std::size_t i = 0; i < order.size(); ++i)
                if (order[i] + 0x100000 == result)
                    self->startRenameArticulation(static_cast<int>(i) + 1);
            return;
        }
        self->confirmDeleteDef(rooms, result - 1);
    });
}

juce::MessageBoxOptions ZemEditOverlay::deleteDefBox(bool rooms, std::int32_t index) const
{
    const auto& m = viewModel.model;
    // A sample counts only when looking up its uid leads back to this very element. Filters play
    // no part, so the figure covers samples on pages that aren't being shown.
    std::int64_t count = 0;
    for (const logic::Sample& s : m.samples)
        if (m.findSample(s.uid) == &s && (rooms ? s.layer : s.articulation) == index)
            ++count;
    const juce::String label = juce::String::fromUTF8(defLabel(m, rooms, index).c_str());
    return juce::MessageBoxOptions()
        .withIconType(juce::MessageBoxIconType::WarningIcon)
        .withTitle(rooms ? "Delete room channel" : "Delete articulation")
        .withMessage("Delete \"" + label + "\" and its " + juce::String(count) + (count == 1 ? " sample" : " samples") +
                     " from this ZEM? This includes samples on every " + (rooms ? "articulation" : "room channel") +
                     " page. You can undo this.")
        .withButton("Delete")
        .withButton("Cancel")
        .withAssociatedComponent(const_cast<ZemEditOverlay*>(this));
}

void ZemEditOverlay::confirmDeleteDef(bool rooms, std::int32_t index)
{
    // This test also keeps an out-of-range index away from deleteDefBox(), which would use it
    // unchecked.
    if (!defDeletable(rooms, index))
        return;
    const std::uint64_t edits = viewModel.model.editCount;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    ask(deleteDefBox(rooms, index), [self, rooms, index, edits](int answer) {
        if (answer != 1 || self == nullptr || self->viewModel.model.editCount != edits)
            return;
        // The box answers later, so the entry is tested again and the command is built from the
        // model as it is now, not as it was when the question was asked.
        if (self->defDeletable(rooms, index))
            self->viewModel.execute(
                logic::DeleteDefCmd::make(self->viewModel.model, rooms, static_cast<std::uint32_t>(index)));
        self->checkStructure();
    });
}

// Opens the name editor over a strip segment, counted from 1. Either commitRenameArticulation() or
// cancelRenameArticulation() closes it.
void ZemEditOverlay::startRenameArticulation(int segment)
{
    const auto& m = viewModel.model;
    if (segment < 1 || static_cast<std::size_t>(segment) > articulationOrder.size())
        return;
    const logic::Def& d = m.articulations[static_cast<std::size_t>(articulationOrder[static_cast<std::size_t>(segment - 1)])];
    // The id is remembered instead of the index, so the commit can still find the definition if
    // the list has changed in the meantime.
    editedArticulationId = d.id;
    const auto area = getLocalArea(&articulationStrip, articulationStrip.segmentX(segment));
    // A narrow segment gets a 140 px editor centred over it, then moved inside the overlay. A
    // segment at x = 10, 80 px wide, gives 10 + (80 - 140) / 2 = -20, which is clamped to 0.
    int width = std::max(area.getWidth(), 140);
    int x = area.getX() + (area.getWidth() - width) / 2;
    // The inner max keeps the upper bound from dropping below 0 in a small overlay, as std::clamp
    // needs its bounds in order.
    x = std::clamp(x, 0, std::max(0, getWidth() - width));
    const int y = std::clamp(area.getY(), 0, std::max(0, getHeight() - area.getHeight()));
    width = std::min(getWidth(), width);
    articulationNameEditor.setBounds(x, y, width, std::min(getHeight(), area.getHeight()));
    articulationNameEditor.setText(juce::String::fromUTF8(d.name.c_str()), juce::dontSendNotification);
    articulationNameEditor.selectAll();
    // The editor has to be visible before it asks for the keyboard, because JUCE gives focus only
    // to a component that is showing.
    articulationNameEditor.setVisible(true);
    articulationNameEditor.toFront(false);
    articulationNameEditor.grabKeyboardFocus();
}

void ZemEditOverlay::cancelRenameArticulation()
{
    if (!articulationNameEditor.isVisible())
        return;
    // Hiding comes first, so a focus loss it causes finds the editor invisible and commits
    // nothing.
    articulationNameEditor.setVisible(false);
    editedArticulationId = 0;
}

// Returns an empty string for a usable name, otherwise the sentence to show. It decodes the UTF-8
// by hand, because both the length limit and the banned ranges apply to code points and not to
// bytes.
std::string ZemEditOverlay::articulationNameProblem(const std::string& t)
{
    const std::string subject = "An articulation's";
    const std::string length = subject + " name is 1-64 characters.";
    if (t.empty())
        return length;
    std::size_t count = 0;
    for (std::size_t i = 0; i < t.size();) {
        const auto lead = static_cast<unsigned char>(t[i]);
        std::size_t more = 0;
        std::uint32_t c = lead;
        // The lead byte tells how many continuation bytes follow and supplies the top bits. For C3
        // A9, C3 leaves 3 and one byte to come, and (3 << 6) | 0x29 gives U+00E9.
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                more = 1;
                c = lead & 0x1F;
            } else if ((lead & 0xF0) == 0xE0) {
                more = 2;
                c = lead & 0x0F;
            } else if ((lead & 0xF8) == 0xF0) {
                more = 3;
                c = lead & 0x07;
            } else {
                return subject + " name must be UTF-8 text.";
            }
        }
        // This catches a sequence cut off by the end of the text before the loop below reads past
        // it.
        if (i + more >= t.size())
            return subject + " name must be UTF-8 text.";
        for (std::size_t k = 1; k <= more; ++k) {
            const auto b = static_cast<unsigned char>(t[i + k]);
            if ((b & 0xC0) != 0x80)
                return subject + " name must be UTF-8 text.";
            c = (c << 6) | (b & 0x3F);
        }
        i += more + 1;
        ++count;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return subject + " name can't hold a control character such as a tab or a line break.";
        if (c == 0x2028 || c == 0x2029)
            return subject + " name can't hold a line or paragraph separator (U+2028, U+2029): it is shown on one line.";
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            return subject +
                   " name can't hold a character that changes the direction of the text around it (U+202A-U+202E, "
                   "U+2066-U+2069): the name would be shown in a different order from the one it is saved in.";
    }
    // The limit counts code points, so 64 two-byte letters pass although they take 128 bytes.
    // Being tested last, it gives way to any complaint about a particular character.
    return count > 64 ? length : std::string();
}

// Closes the editor and applies its text if the name is valid, unique and different. A refused
// name leaves the definition as it was and is explained in a box.
void ZemEditOverlay::commitRenameArticulation()
{
    if (!articulationNameEditor.isVisible())
        return;
    // The editor is hidden and the id cleared before any other work, so a focus loss during the
    // commit or its message box can't start a second one.
    articulationNameEditor.setVisible(false);
    const std::uint64_t id = editedArticulationId;
    editedArticulationId = 0;
    auto& m = viewModel.model;
    const auto it = std::find_if(m.articulations.begin(), m.articulations.end(),
                                 [id](const logic::Def& d) { return d.id == id; });
    // The definition may have gone while the editor was open; the typed text is then dropped
    // without a message.
    if (it == m.articulations.end())
        return;
    std::string text = articulationNameEditor.getText().toStdString();
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Trims both ends: " Rim " has its first letter at 1 and its last at 3, so substr(1, 3) gives
    // "Rim". Text of nothing but blanks becomes empty and fails the length rule.
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    std::string problem = articulationNameProblem(text);
    if (problem.empty()) {
        const auto folded = [](std::string t) {
            for (char& c : t)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            return t;
        };
        const std::string key = folded(text);
        for (const logic::Def& other : m.articulations)
            if (other.id != id && folded(other.name) == key) {
                problem = "This ZEM already has an articulation called " + other.name + ".";
                break;
            }
    }
    if (!problem.empty()) {
        lastRenameError = problem;
        ask(juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::WarningIcon)
                .withTitle("Rename articulation")
                .withMessage(juce::String::fromUTF8(problem.c_str()))
                .withButton("OK")
                .withAssociatedComponent(this),
            nullptr);
        return;
    }
    lastRenameError.clear();
    // An unchanged name runs no command, so it adds nothing to undo.
    if (text == it->name)
        return;
    viewModel.execute(std::make_unique<logic::RenameDefCmd>(id, it->name, text));
    checkStructure();
}

// The path saved to comes first, then the path of the source if the zem came from a file. An empty
// result means there is no file yet, and doShare() then offers to save.
std::string ZemEditOverlay::currentZemPath() const
{
    if (!viewModel.savePath.empty())
        return viewModel.savePath;
    if (const auto* source = viewModel.dataSource(); source != nullptr && viewModel.fileSource != nullptr)
        return source->path();
    return {};
}

void ZemEditOverlay::endSession()
{
    if (deps.discardSnapshots)
        deps.discardSnapshots(logic::makeHexId(currentZemPath(), viewModel.model.kitName));
}

void ZemEditOverlay::resetToOpened()
{
    // The snapshot id is made from the current path and kit name, so the snapshots are discarded
    // before the reload can change either.
    endSession();
    // The history's commands hold indices into the model that goes.
    history.clearUndoHistory();
    // The edit count is carried across the reload and savedCount is set equal to it, so the
    // reloaded zem counts as having no unsaved edits.
    const std::uint64_t edits = viewModel.model.editCount;
    reloadKit();
    viewModel.model.editCount = edits;
    viewModel.model.savedCount = edits;
    reportUnsaved();
}

void ZemEditOverlay::startNewZem()
{
    // The undo history goes before the model it refers to is replaced, as in resetToOpened().
    history.clearUndoHistory();
    viewModel.startNewKit();
    // What the overlay knew of the earlier file or resumed session is forgotten before the
    // rebuild, so doShare() doesn't treat the new zem as a resumed one.
    deps.kitPath.clear();
    deps.sourceModel.reset();
    deps.resumed = false;
    deps.resumedSource.clear();
    rebuildStructure();
    syncContentFlag();
    reportUnsaved();
}

void ZemEditOverlay::doReset()
{
    // With nothing loaded or no edits since the last save there is nothing to lose, so the reload
    // runs without asking.
    if (!viewModel.isLoaded() || viewModel.model.editCount == viewModel.model.savedCount) {
        resetToOpened();
        return;
    }
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::QuestionIcon)
            .withTitle("Reset the zem")
            .withMessage("Discard every edit and reload the zem as it was opened? This cannot be undone.")
            .withButton("Reset")
            .withButton("Cancel")
            .withAssociatedComponent(this),
        [self](int answer) {
            if (answer == 1 && self != nullptr)
                self->resetToOpened();
        });
}

void ZemEditOverlay::doShare()
{
    if (!deps.shareKit || !viewModel.isLoaded())
        return;
    const bool dirty = viewModel.model.editCount != viewModel.model.savedCount;
    // A resumed zem with no known source counts as having no file, even if currentZemPath() would
    // return one.
    const std::string path = deps.resumed && deps.resumedSource.empty() ? std::string() : currentZemPath();
    // A file is shared directly only if it matches the edits and lies outside the unsaved folder;
    // in every other case the user is asked to save first.
    if (!dirty && !path.empty() && !logic::isSameOrInside(path, deps.unsavedFolder)) {
        deps.shareKit(path);
        return;
    }
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::NoIcon)
            .withTitle("Share to Community")
            .withMessage("The ZEM is shared as it is saved. Save it first?")
            .withButton("Save and share")
            .withButton("Cancel")
            .withAssociatedComponent(this),
        [self](int answer) {
            if (answer != 1 || self == nullptr)
                return;
            // Sharing waits in the callback handed to doSave(). The overlay is checked again
            // there, and the path is read afresh because the save may have given the zem a new
            // one.
            self->doSave([self] {
                if (self == nullptr)
                    return;
                const std::string saved = self->currentZemPath();
                if (!saved.empty() && self->deps.shareKit)
                    self->deps.shareKit(saved);
            });
        });
}

}  // namespace kv6::ui::zemedit
