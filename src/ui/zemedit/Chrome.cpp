// The overlay's chrome: every control's caption, tooltip, font and action, and the
// filter strips' actions.
#include "ui/zemedit/ZemEditOverlay.h"

#include "runtime/Pending.h"
#include "ui/widgets/Fonts.h"
#include "ui/zemedit/commands/ZemCommands.h"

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

void ZemEditOverlay::buildChrome()
{
    setCaption(autoSortButton, "AUTO-SORT");
    autoSortButton.setTooltip("Sort by recorded attack strength within each articulation; preserve manual placements");
    autoSortButton.onClick = [this] { doAutoSort(); };

    addBandButton.setTooltip(juce::String::fromUTF8("Add a dynamic \xE2\x80\x94 splits the widest band"));
    addBandButton.onClick = [this] {
        viewModel.addDynamic();
        checkStructure();
    };

    setCaption(newButton, makerMode ? "NEW ZEM" : "NEW");
    if (makerMode)
        nameAfterCaption(newButton, "NEW ZEM");
    newButton.setTooltip("Start an empty zem");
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

    int id = 1;
    for (const char* word : {"KICK", "SNARE", "HI-HAT", "TOM", "CYMBAL", "UNKNOWN"})
        drumTypeChip.addItem(word, id++);
    drumTypeChip.setLookAndFeel(&drumTypeLook);
    drumTypeChip.setTooltip("The kind of drum this zem is");
    drumTypeChip.onChange = [this] { drumTypeChanged(); };

    levelsButton.setTooltip("Room channel default levels");
    levelsButton.onClick = [this] { toggleLevelPanel(); };

    for (const bool rooms : {true, false}) {
        ReorderStrip& strip = rooms ? roomChannelStrip : articulationStrip;
        strip.onSelect = [this, rooms](int segment) { stripFilterPicked(rooms, segment); };
        strip.onReorder = [this, rooms](int from, int to) { stripReordered(rooms, from, to); };
        strip.onContextMenu = [](int, juce::Point<int>) {
            KV6_PENDING("ui/zemedit");  // the strip's definition menu
        };
        strip.onPress = [] {
            KV6_PENDING("ui/zemedit");  // committing a rename in progress
        };
    }
    articulationStrip.onDoubleClick = [](int) {
        KV6_PENDING("ui/zemedit");  // renaming an articulation in place
    };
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
    addChildComponent(shareButton);
    shareButton.setVisible(!makerMode && deps.shareKit != nullptr);
    addChildComponent(articulationNameEditor);

    vScrollBar.setAutoHide(true);
    vScrollBar.addListener(this);
    addAndMakeVisible(vScrollBar);
    setWantsKeyboardFocus(true);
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
    bandArea.setInterceptsMouseClicks(false, true);
    addAndMakeVisible(captionPanel);
    updateZoomReadout();
}

void ZemEditOverlay::stripFilterPicked(bool rooms, int segment)
{
    if (!viewModel.isLoaded())
        return;
    const std::vector<std::int32_t>& order = rooms ? channelOrder : articulationOrder;
    ReorderStrip& strip = rooms ? roomChannelStrip : articulationStrip;
    if (segment == strip.labels.size() - 1) {
        KV6_PENDING("ui/zemedit");  // adding a room channel or an articulation
        refreshFilterStrips();
        return;
    }
    std::int32_t& filter = rooms ? viewModel.model.layerFilter : viewModel.model.articulationFilter;
    const std::int32_t wanted =
        segment >= 1 && static_cast<std::size_t>(segment - 1) < order.size() ? order[static_cast<std::size_t>(segment - 1)] : -1;
    if (wanted == filter)
        return;
    filter = wanted;
    ++viewModel.model.filterRevision;
    logic::bumpAllBands(viewModel.model);
    refreshFromModel();
    refreshFilterStrips();
}

void ZemEditOverlay::stripReordered(bool rooms, int from, int to)
{
    if (!viewModel.isLoaded())
        return;
    const std::vector<std::int32_t>& order = rooms ? channelOrder : articulationOrder;
    const auto n = static_cast<int>(order.size());
    if (from < 0 || to < 0 || from >= n || to >= n || from == to)
        return;
    const std::vector<logic::Def>& list = rooms ? viewModel.model.layers : viewModel.model.articulations;
    // The listed rows take their own ids in the new order; rows the strip hides keep theirs.
    std::vector<std::uint64_t> oldIds;
    for (const logic::Def& d : list)
        oldIds.push_back(d.id);
    std::vector<std::uint64_t> shownIds;
    for (const std::int32_t p : order)
        shownIds.push_back(list[static_cast<std::size_t>(p)].id);
    std::vector<std::int32_t> moved = order;
    const std::int32_t item = moved[static_cast<std::size_t>(from)];
    moved.erase(moved.begin() + from);
    moved.insert(moved.begin() + to, item);
    std::vector<std::uint64_t> newIds = oldIds;
    for (std::size_t k = 0; k < moved.size(); ++k)
        newIds[static_cast<std::size_t>(moved[k])] = shownIds[k];
    viewModel.execute(std::make_unique<logic::ReorderDefsCmd>(rooms, std::move(oldIds), std::move(newIds)));
    checkStructure();
}

void ZemEditOverlay::doAutoSort() { KV6_PENDING("ui/zemedit"); }
void ZemEditOverlay::doReset() { KV6_PENDING("ui/zemedit"); }
void ZemEditOverlay::doSave() { KV6_PENDING("ui/zemedit"); }
void ZemEditOverlay::doShare() { KV6_PENDING("ui/zemedit"); }

void ZemEditOverlay::doClose()
{
    // Until the save flow asks about unsaved edits, closing just closes.
    if (deps.onClose)
        deps.onClose();
}

}  // namespace kv6::ui::zemedit
