// The edit page's toolbar strip (the selected hit's controls, the kit caption and its
// hover name, the strip's report line), the status pills, the stem buttons and the
// small refreshers of the panels.
#include "ui/edit/view/EditView.h"

#include "runtime/DiagLog.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ui::edit {

namespace {

juce::String utf8(const std::string& s) { return juce::String::fromUTF8(s.c_str(), static_cast<int>(s.size())); }

// Rounds the measured width up, since a rectangle cut to the truncated value could be narrower
// than its text: 61.2 becomes 62.
int ceilWidth(const juce::Font& font, const std::string& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(font, text.c_str()).width));
}

const widgets::FontSpec kLabelFont{10.5f, 800, 1.5f};
// Used both to measure the caption in layoutToolbar and to draw its hover name, so the two agree
// on size.
const widgets::FontSpec kCaptionFont{14.0f, 700, 0.0f};

}  // namespace

// --- the selected hit's controls ------------------------------------------------------------

void EditView::updateSampleChip()
{
    // The hit-map serial first: a change notifies (and may refresh the page) before the
    // hit is looked up, so the copy below stays what the page shows.
    model.syncHitMapSerial();
    // Stays empty when nothing is selected and also when the selection names a hit the model can
    // no longer find; either case hides the controls below.
    std::optional<LaneHit> hit;
    if (model.selection)
        if (const LaneHit* found = model.findHit(*model.selection))
            hit = *found;
    const bool show = hit.has_value() && model.viewMode != 2 && !(model.isBusy && model.isBusy()) && !hitEditingLock;
    // Gathers every change that can move a neighbour, so the strip is laid out at most once, after
    // all texts and visibilities are set.
    bool layout = false;
    if (velocityField.isVisible() != show) {
        velocityField.setVisible(show);
        velocityDownButton->setVisible(show);
        velocityUpButton->setVisible(show);
        layout = true;
    }
    // While the field has keyboard focus, neither its text nor velocityTarget is touched: a
    // refresh in mid-typing would otherwise wipe the entry or move it to another hit.
    if (show && !velocityField.hasKeyboardFocus(true)) {
        velocityField.setText(utf8(velocityText(hit->velocity)), juce::dontSendNotification);
        velocityTarget = {hit->key, true, 0};
    }
    if (sampleChip->isVisible() != show)
        layout = true;
    sampleChip->setVisible(show);
    if (show) {
        const HitSampleFacts facts = model.selectedHitSample();
        const int m = facts.sampleNumber;
        const juce::String label = m >= 1 ? sampleLabelFor(m) : juce::String();
        juce::String text;
        if (m >= 1)
            text = label;
        else if (model.viewMode == 0)
            text = facts.pinned ? "Pending" : "Automatic";
        else
            text = juce::String::fromUTF8("\xE2\x80\x94");
        // The dot is put before whatever text was chosen, so a pinned hit in view mode 0 with no
        // known sample reads as the dot followed by "Pending".
        if (facts.pinned)
            text = juce::String::fromUTF8("\xE2\x97\x8F ") + text;
        if (text != sampleChip->getButtonText()) {
            sampleChip->setButtonText(text);
            sampleChip->repaint();
            // The chip's width follows its text, so a new text moves everything to its left.
            layout = true;
        }
        sampleChip->selected = facts.pinned;
        sampleChip->repaint();
        juce::String tip;
        if (m < 1 && model.viewMode == 0) {
            tip = "Play this hit to see its chosen sample. Click to pin a sample.";
        } else if (facts.pinned) {
            tip = "This hit is pinned to \"" + label +
                  juce::String::fromUTF8("\" \xE2\x80\x94 click to change it or go back to automatic");
        } else {
            // layoutToolbar caps the chip at 200 pixels. From 201 the label no longer gets its
            // full width, so the tooltip opens with the whole name. The button text must already
            // be set here, because idealWidth is asked about it.
            if (sampleChip->idealWidth() >= 201 && m >= 1)
                tip = label + "\n";
            tip += model.viewMode == 0
                       ? juce::String::fromUTF8("Last sample played for this hit \xE2\x80\x94 click to pin a different one")
                       : juce::String::fromUTF8(
                             "The sample the lane chose for this hit \xE2\x80\x94 click to pin a different one");
        }
        sampleChip->setTooltip(tip);
    }
    // The drum choice of the hi-hat and tom hits.
    const DrumChoiceRow row = show ? model.drumChoiceRow() : DrumChoiceRow{};
    const bool wasShown = drumChip->isVisible();
    drumChip->setVisible(row.visible);
    if (!row.visible) {
        if (wasShown)
            layout = true;
    } else {
        const juce::Font font = drumChip->resolveFont();
        // Taking the current text's width off the ideal width leaves what the chip needs besides
        // text. Both must refer to the same text, so this is worked out before setButtonText
        // replaces it.
        const double margin = drumChip->idealWidth() -
                              static_cast<double>(widgets::textWidth(font, drumChip->getButtonText().toRawUTF8()).width);
        const std::string shown = fitDrumChoiceText(
            row.kind, row.label, [&font](const std::string& s) { return widgets::textWidth(font, s.c_str()).width; },
            margin);
        const bool changed = utf8(shown) != drumChip->getButtonText();
        if (changed) {
            drumChip->setButtonText(utf8(shown));
            drumChip->repaint();
        }
        // Lit when the choice is something other than the first option. The empty test comes first
        // because front() on an empty list is undefined.
        drumChip->selected = !row.options.empty() && !row.options.front().selected;
        drumChip->repaint();
        drumChip->setTooltip(utf8(drumChoiceTooltip(shown, row)));
        if (!wasShown || changed)
            layout = true;
    }
    // Layout goes first: it rebuilds the caption and the widths that publishToolbarState then
    // reports.
    if (layout) {
        layoutToolbar();
        publishToolbarState();
    }
    // Taken after all changes, so the strip is repainted once when what it shows differs from the
    // last pass, and not at all when a refresh changed nothing.
    StripSnapshot next{true, show, sampleChip->isVisible(), drumChip->isVisible(), velocityField.getText(),
                       sampleChip->getButtonText(), drumChip->getButtonText(), sampleChip->selected};
    if (!(next == strip)) {
        strip = next;
        repaintPart(*this);
        repaint(toolbarArea.getIntersection(getLocalBounds()));
    }
}

// --- the strip's layout ---------------------------------------------------------------------

void EditView::layoutToolbar()
{
    const auto T = toolbarArea;
    if (T.getWidth() <= 0 || T.getHeight() <= 0)
        return;
    // Centres the two control heights: in a strip 44 high the 34-pixel buttons start 5 down and
    // the 28-pixel ones 8 down.
    const int y34 = T.getY() + (T.getHeight() - 34) / 2;
    const int y28 = T.getY() + (T.getHeight() - 28) / 2;
    zoomInButton->setBounds(T.getX() + T.getWidth() - 34, y34, 34, 34);
    zoomOutButton->setBounds(T.getX() + T.getWidth() - 72, y34, 34, 34);
    redetectButton->setBounds(zoomOutButton->getX() - 44, y34, 34, 34);
    showAlignmentButton->setBounds(redetectButton->getX() - 44, y34, 34, 34);
    stemBackdrop = {};
    if (model.viewMode == 0) {
        const int ax = showAlignmentButton->getX();
        // The 84 by 42 backdrop is two 34-pixel buttons with 8 between them and a 4-pixel border
        // all round.
        stemBackdrop = {ax - 94, y34 - 4, 84, 42};
        muteStemButton.setBounds(ax - 90, y34, 34, 34);
        soloStemButton.setBounds(muteStemButton.getRight() + 8, y34, 34, 34);
    } else {
        muteStemButton.setBounds(0, 0, 0, 0);
        soloStemButton.setBounds(0, 0, 0, 0);
    }
    // The left edge of the fixed button group. An empty backdrop means the stem buttons are not
    // shown, so the chips close up to the alignment button.
    const int x0 = stemBackdrop.getWidth() > 0 && stemBackdrop.getHeight() > 0 ? stemBackdrop.getX()
                                                                                 : showAlignmentButton->getX();
    const int chipW = std::max(std::min(sampleChip->idealWidth(), 200), 90);
    // The sample chip gets its bounds even while hidden, as the velocity controls are placed from
    // it. The drum chip below takes up room only when visible.
    sampleChip->setBounds(x0 - chipW - 10, y28, chipW, 28);
    int r = sampleChip->getX() - 10;
    if (drumChip->isVisible()) {
        const int w = std::max(std::min(drumChip->idealWidth(), 200), 64);
        drumChip->setBounds(r - w, y28, w, 28);
        r = drumChip->getX() - 10;
    }
    velocityDownButton->setBounds(r - 28, y28, 28, 28);
    velocityUpButton->setBounds(velocityDownButton->getX() - 32, y28, 28, 28);
    velocityField.setBounds(velocityUpButton->getX() - 46, y28, 40, 28);
    const juce::Font labelFont = widgets::makeFont(kLabelFont);
    const int hw = ceilWidth(labelFont, "HIT VELOCITY:");
    hitVelocityLabel = {velocityField.getX() - hw - 10, T.getY(), hw + 2, T.getHeight()};

    const LaneZemInfo info = model.laneZemInfo();
    std::vector<std::string> stackNames;
    std::string edited;
    for (const auto& s : stackPanel->shownSlots) {
        // Collected from the stack panel's shown slots; the edited name stays empty when the
        // edited slot is not among them.
        stackNames.push_back(s.name);
        if (s.slot == stackPanel->editedStackId)
            edited = s.name;
    }
    // Cleared before the early return, so that with a hit selected or no kit to name, the hover
    // test and the toolbar report do not work from an old caption.
    caption = {};
    sampleLabel = captionRect = {};
    primaryWidth = captionEnd = 0;
    const bool hitShown = model.selection && model.findHit(*model.selection) != nullptr;
    if (hitShown || (info.missing && stackNames.empty()))
        return;
    const int a0 = x0 - 10;
    // Indents the caption by 10 pixels, or by less when the controls leave less room. Together
    // with the check below this keeps the width from going negative in a very narrow strip.
    int left = T.getX() + std::min(10, std::max(0, a0 - T.getX()));
    int end = a0;
    if (velocityField.isVisible())
        end = std::min(a0, hitVelocityLabel.getX() - 10);
    if (end < left)
        left = end;
    const int width = end - left;
    // The label takes its share first, then the gap, then the caption. With a label of 60, a width
    // of 100 leaves 8 and 32, a width of 64 leaves 4 and 0, and a width of 40 cuts the label to 40
    // with nothing left over.
    const int ws = std::min(ceilWidth(labelFont, "SAMPLE:"), width);
    sampleLabel = {left, T.getY(), ws, T.getHeight()};
    const int gap = std::min(8, width - ws);
    const int wc = width - ws - gap;
    captionRect = {left + ws + gap, T.getY(), wc, T.getHeight()};
    const std::string suffix = sampleCaptionSuffix(info);
    const juce::Font captionFont = widgets::makeFont(kCaptionFont);
    const bool fits = wc >= ceilWidth(captionFont, info.kitName + suffix);
    caption = composeSampleCaption(info.kitName, suffix, stackNames, edited, fits);
    const int wp = ceilWidth(captionFont, caption.primary), wsec = ceilWidth(captionFont, caption.secondary);
    // The secondary part keeps its room and the primary part gives way. For widths 200 and 50 in a
    // space of 220, the primary gets 170 and the text ends at 220; in a space of 40 the primary
    // drops to 0 and the end is held at 40.
    primaryWidth = std::min(wp, wc - wsec);
    if (primaryWidth < 1)
        primaryWidth = 0;
    captionEnd = std::min(primaryWidth + wsec, wc);
    // An open hover name is checked again against the new geometry, since the caption may have
    // moved or changed under a resting mouse.
    if (hoverName.target.getComponent() == this && hoverName.isVisible())
        updateCaptionHover(getMouseXYRelative());
}

// captionEnd is an offset from the left of captionRect, so the empty space after a short caption
// does not count as text. The right and bottom edges are exclusive.
bool EditView::overCaptionText(juce::Point<int> mouse) const
{
    const auto& c = captionRect;
    return !caption.hoverText.empty() && c.getWidth() > 0 && c.getHeight() > 0 && mouse.x >= c.getX() &&
           mouse.y >= c.getY() && mouse.y < c.getBottom() && mouse.x < c.getX() + std::max(0, captionEnd);
}

juce::String EditView::getTooltip()
{
    // The desktop gives the mouse in screen coordinates, and a null source component makes
    // getLocalPoint convert from those.
    const auto mouse = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    return overCaptionText(mouse) ? utf8(caption.hoverText) : juce::String();
}

void EditView::updateCaptionHover(juce::Point<int> mouse)
{
    const auto& c = captionRect;
    if (overCaptionText(mouse)) {
        const juce::Font font = widgets::makeFont(kCaptionFont);
        const int fh = static_cast<int>(std::ceil(font.getHeight()));
        const auto T = toolbarArea;
        // A band one text line high around the strip's middle, so the hover name sits over the
        // caption: in a strip 44 high with a 17-pixel font it starts 14 down. The clip below keeps
        // the strip's full height.
        const juce::Rectangle<int> anchor(c.getX(), T.getY() + T.getHeight() / 2 - fh / 2, c.getWidth(), fh);
        const juce::Rectangle<int> clip(c.getX(), T.getY(), c.getWidth(), std::max(0, T.getHeight()));
        widgets::K6HoverName::showFor(*this, anchor, utf8(caption.hoverText), font,
                                      Theme::get().colour(textBright).getARGB(), clip);
        return;
    }
    widgets::K6HoverName::dismissFor(this);
}

void EditView::publishToolbarState()
{
    if (!layoutReportHook)
        return;
    // Has to match the start of the stack caption's wording exactly; if that wording changes, the
    // report carries an empty name in stack mode.
    static const std::string prefix = "Stack (editing: ";
    std::string text;
    if (caption.stackMode) {
        if (caption.primary.rfind(prefix, 0) == 0 && caption.primary.size() > prefix.size())
            text = caption.primary.substr(prefix.size(), caption.primary.size() - prefix.size() - 1);
    } else {
        text = caption.primary + caption.secondary;
    }
    diag::EventValues values;
    values.add(14)
        .add(caption.stackMode ? 1 : 0)
        .add(static_cast<std::int64_t>(stackPanel->shownSlots.size()))
        .add(waveLegend.displayValues[0])
        .add(waveLegend.displayValues[1])
        .add(waveLegend.displayValues[2])
        .add(processingChip->isVisible() ? 1 : 0)
        .add(showAlignmentButton->getWidth())
        .add(redetectButton->getWidth())
        .add(zoomOutButton->getWidth())
        .add(zoomInButton->getWidth())
        .add(captionRect.getWidth());
    const juce::String line = utf8(diag::formatEvent(0x0816, values, text));
    // Refreshes call this often, so a line equal to the last one sent is not passed to the hook
    // again.
    if (line == lastToolbarReport)
        return;
    lastToolbarReport = line;
    layoutReportHook(line);
}

juce::String EditView::sampleLabelFor(int n)
{
    if (n < 1 || !zemEditDepsHook)
        return juce::String::fromUTF8("\xE2\x80\x94");
    const zemedit::ZemEditDeps deps = zemEditDepsHook(selectedLaneClamped());
    // The suffix separates a kit taken from a model in memory from the same path read from disk,
    // so going from one to the other rebuilds the cached view model.
    const std::string key = deps.kitPath + (deps.sourceModel != nullptr ? "|L" : "|F");
    if (sampleLabelModel == nullptr || key != sampleLabelKey) {
        // A kit that fails to load stays cached under its key: it is not read again.
        sampleLabelModel = std::make_unique<zemedit::logic::ZemEditViewModel>();
        sampleLabelKey = key;
        auto& m = *sampleLabelModel;
        if (!deps.kitPath.empty() && deps.sourceModel != nullptr) {
            m.setSource(deps.sourceModel, deps.kitPath);
        } else if (!deps.kitPath.empty()) {
            m.load(deps.kitPath, fmt::Zem6ReaderPolicy{});
        } else {
            // Without a path there is nothing to load; an empty, nameless kit is cached instead.
            m.startNewKit();
            m.model.kitName.clear();
        }
    }
    const auto& m = *sampleLabelModel;
    if (m.isLoaded()) {
        // The first shown row that plays the kit's sample n, labelled by its place in its group.
        for (const auto& row : m.model.samples) {
            // n counts from 1 and kitPosition from 0, so sample 3 is the row at position 2. Rows
            // the filter hides are passed over.
            if (row.kitPosition != n - 1 || !zemedit::logic::passesFilter(m.model, row))
                continue;
            const auto ordinal = static_cast<std::int32_t>(zemedit::logic::ordinalInGroup(m.model, row));
            return utf8(zemedit::logic::rowLabel(m.model, row, ordinal));
        }
    }
    // Reached when the kit is not loaded or no shown row plays the sample: sample 3 then reads
    // "#3".
    return "#" + juce::String(n);
}

// --- status ---------------------------------------------------------------------------------

void EditView::updateWaveStatus() { viewState.updateWaveStatus(); }

// Stacks the processing and status pills as one block in the middle of the detail lane. It returns
// early while the chips do not exist yet or the lane has no size.
void EditView::layoutStatusPills()
{
    if (processingChip == nullptr || emptyDetailChip == nullptr)
        return;
    const auto D = detailLane.getBounds();
    if (D.getWidth() <= 0 || D.getHeight() <= 0)
        return;
    // Leaves 16 pixels on each side; a lane of 32 or narrower gives 0 instead of a negative width.
    const int maxW = D.getWidth() >= 33 ? D.getWidth() - 32 : 0;
    const int lineH = static_cast<int>(std::ceil(widgets::makeFont(emptyDetailChip->fontSpec()).getHeight()));
    const juce::String& processing = viewState.processingText;
    const juce::String& status = viewState.statusText;
    const int laneState = model.viewMode == 0 && viewState.laneStateHook ? viewState.laneStateHook() : 0;
    // Lane states 6 and 7 suppress the processing pill even when it has text. The hook is asked
    // only in view mode 0; otherwise the state counts as 0.
    const bool showProcessing = processing.isNotEmpty() && !(laneState == 6 || laneState == 7);
    // A status that merely says "Processing" is dropped when the processing pill is up, so the
    // word does not appear twice.
    const bool showStatus = status.isNotEmpty() && !(showProcessing && status == "Processing");
    // The captions go in before the widths and line counts are asked for, so that the sizes are
    // those of the new text.
    processingChip->caption = processing;
    emptyDetailChip->caption = status;
    const int wP = showProcessing ? processingChip->idealWidth(maxW) : 0;
    const int wS = showStatus ? emptyDetailChip->idealWidth(maxW) : 0;
    const int hP = showProcessing ? std::max(1, processingChip->lineCount(wP)) * lineH + 16 : 0;
    const int hS = showStatus ? std::max(1, emptyDetailChip->lineCount(wS)) * lineH + 16 : 0;
    const int gap = showProcessing && showStatus ? 8 : 0;
    // Hidden pills add no height or gap. With a lane 200 high and two pills of 32, the block is 72
    // high with the gap, so the first starts 64 down and the second 104 down.
    const int top = D.getY() + (D.getHeight() - hP - hS - gap) / 2;
    const int cx = D.getX() + D.getWidth() / 2;
    processingChip->setVisible(showProcessing);
    emptyDetailChip->setVisible(showStatus);
    if (showProcessing) {
        processingChip->setBounds(cx - wP / 2, top, wP, hP);
        // Passing false raises the pill without taking keyboard focus from a field being edited.
        processingChip->toFront(false);
    }
    if (showStatus) {
        emptyDetailChip->setBounds(cx - wS / 2, top + hP + gap, wS, hS);
        emptyDetailChip->toFront(false);
    }
}

void EditView::updateStatusText()
{
    // An explicit processing message wins; the recalculation text fills in only when there is
    // none.
    juce::String text = processingMessage;
    if (text.isEmpty() && recalculatingHitPoints)
        text = juce::String::fromUTF8("Recalculating hit points\xE2\x80\xA6");
    if (text == viewState.processingText)
        return;
    viewState.processingText = text;
    processingChip->caption = text;
    repaintPart(*processingChip);
    processingChip->setVisible(text.isNotEmpty());
    // The legend and the toolbar report wait until the wave area has a size.
    if (waveArea.getWidth() > 0 && waveArea.getHeight() > 0) {
        placeLegend();
        publishToolbarState();
    }
    updateWaveStatus();
}

// --- stems and parameters -------------------------------------------------------------------

void EditView::updateStemButtons()
{
    // The input mode pointer doubles as the sign that the lookup worked: while it is null, all the
    // pointers are fetched again on the next call.
    if (inputModeParam == nullptr) {
        for (int lane = 0; lane < kEditLanes; ++lane) {
            muteParams[static_cast<std::size_t>(lane)] = apvts.getRawParameterValue(juce::String(laneId(lane)) + ".mute");
            soloParams[static_cast<std::size_t>(lane)] = apvts.getRawParameterValue(juce::String(laneId(lane)) + ".solo");
        }
        inputModeParam = apvts.getRawParameterValue("input.mode");
        stemParamsLooked = true;
    }
    if (inputModeParam != nullptr) {
        const bool kit = inputModeParam->load() >= 1.5f;
        std::array<bool, kEditLanes> soloed{};
        bool anySolo = false;
        for (std::size_t k = 0; k < soloed.size(); ++k) {
            // Solo switches count only when the input mode value is 1.5 or more, so in other modes
            // a solo left on does not silence the remaining lanes.
            soloed[k] = soloParams[k] != nullptr && soloParams[k]->load() >= 0.5f && kit;
            anySolo = anySolo || soloed[k];
        }
        std::uint32_t mask = 0;
        for (std::size_t k = 0; k < soloed.size(); ++k) {
            const bool muted = muteParams[k] != nullptr && muteParams[k]->load() >= 0.5f;
            // Mute beats solo. With no mutes and lane 2 alone soloed, the mask is binary 100;
            // muting lane 2 as well makes it 0.
            if (!muted && !(anySolo && !soloed[k]))
                mask |= 1u << k;
        }
        auto& ov = laneOverview.state;
        if (mask != ov.audibleMask) {
            ov.audibleMask = mask;
            ++ov.audibleCounter;
            if (ov.focusEmpty()) {
                ++ov.revision;
                for (auto& l : ov.lanes)
                    l.cache.dirtyFrom = std::numeric_limits<std::int64_t>::max();
            }
            repaintOverview();
        }
        // The shift binds tighter than the mask, so this tests the selected lane's bit. Outside
        // view mode 0, and for lanes above 5, the detail lane counts as audible whatever the
        // switches say.
        const bool audible = model.viewMode != 0 || model.selectedLane > 5 ||
                             (mask >> std::clamp(model.selectedLane, 0, 5) & 1u) != 0;
        if (audible != detailLane.state.audible) {
            detailLane.state.audible = audible;
            repaintLane();
        }
    }
    const bool kitView = model.viewMode == 0;
    muteStemButton.setVisible(kitView);
    soloStemButton.setVisible(kitView);
    muteStemButton.setEnabled(kitView);
    soloStemButton.setEnabled(kitView);
    if (!kitView)
        return;
    const int lane = selectedLaneClamped();
    const auto sync = [&](widgets::K6IconButton& button, bool& shown, const char* suffix) {
        // The switches looked up with the input mode, else by name.
        const auto& looked = suffix[0] == 'm' ? muteParams : soloParams;
        const std::atomic<float>* param = looked[static_cast<std::size_t>(lane)];
        const bool on = param != nullptr ? param->load() >= 0.5f : laneSwitchOn(lane, suffix);
        // The button's own state is compared too, because it can differ from the remembered value.
        // Setting it without notification keeps this refresh from acting like a click.
        if (on != shown || button.getToggleState() != on) {
            shown = on;
            button.setToggleState(on, juce::dontSendNotification);
            repaintPart(button);
        }
    };
    sync(muteStemButton, muteShown, "mute");
    sync(soloStemButton, soloShown, "solo");
    const std::string name = laneDisplayName(lane);
    // The tooltips and names depend on the lane name alone, so they are rebuilt only when that
    // changes.
    if (name != stemLaneName) {
        stemLaneName = name;
        const juce::String mute = "Mute " + juce::String(name) + " stem", solo = "Solo " + juce::String(name) + " stem";
        muteStemButton.setTooltip(mute);
        muteStemButton.setName(mute);
        soloStemButton.setTooltip(solo);
        soloStemButton.setName(solo);
    }
}

void EditView::updateTrackingAmount()
{
    // Looked up once: the frame tick and the resting watch read it many times a second.
    if (!trackingParamsLooked) {
        for (int lane = 0; lane < kEditLanes; ++lane)
            trackingParams[static_cast<std::size_t>(lane)] =
                apvts.getRawParameterValue(juce::String(laneId(lane)) + ".tracking");
        trackingParamsLooked = true;
    }
    // A lane without this parameter leaves the map at its last value.
    const auto* p = trackingParams[static_cast<std::size_t>(selectedLaneClamped())];
    if (p == nullptr)
        return;
    const float raw = p->load() / 100.0f;
    // Compared once clamped: an out-of-range value would otherwise repaint every frame.
    const float fraction = std::isfinite(raw) ? std::clamp(raw, 0.0f, 1.0f) : 0.0f;
    if (fraction == velocityMap.tracking)
        return;
    velocityMap.tracking = fraction;
    repaintPart(velocityMap);
}

// Looks the switch up by its full id on each call; an unknown id reads as off.
bool EditView::laneSwitchOn(int lane, const char* suffix) const
{
    const auto* p = apvts.getRawParameterValue(juce::String(laneId(lane)) + "." + suffix);
    return p != nullptr && p->load() >= 0.5f;
}

}  // namespace kv6::ui::edit
