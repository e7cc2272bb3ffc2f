// The edit page's construction, its layout and what it paints itself.
#include "ui/edit/view/EditView.h"
#include "ui/edit/view/EditViewIntents.h"

#include "runtime/DiagLog.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

std::unique_ptr<widgets::K6IconButton> iconButton(const juce::String& name, int style, int glyph)
{
    return std::make_unique<widgets::K6IconButton>(name, style, glyph);
}

std::unique_ptr<widgets::K6StatePill> statePill(const juce::String& name)
{
    auto pill = std::make_unique<widgets::K6StatePill>(juce::String(), name);
    pill->font = widgets::FontSpec{17.0f, 700, 0.0f};
    pill->maxLines = 2;
    // The pill lets clicks through, so it does not block whatever lies beneath it.
    pill->setInterceptsMouseClicks(false, false);
    return pill;
}

}  // namespace

// An invisible-to-accessibility strip that takes the mouse itself and passes the events on to the
// detail lane, so the lane keeps working where the band covers it. The lane pointer is not owned
// and must outlive the band; with null the events are swallowed.
EditView::WaveStatusBand::WaveStatusBand(DetailLane* target) : lane(target)
{
    setName("Wave status band");
    setInterceptsMouseClicks(true, false);
    setWantsKeyboardFocus(false);
    setAccessible(false);
}

void EditView::WaveStatusBand::mouseDown(const juce::MouseEvent& e)
{
    // The position is converted to the lane's coordinates, otherwise the lane would act at an
    // offset equal to the distance between the two components. JUCE sends the drag and release to
    // the component that got the press, so all three are forwarded to keep a gesture whole.
    if (lane != nullptr)
        lane->mouseDown(e.getEventRelativeTo(lane));
}

void EditView::WaveStatusBand::mouseDrag(const juce::MouseEvent& e)
{
    if (lane != nullptr)
        lane->mouseDrag(e.getEventRelativeTo(lane));
}

void EditView::WaveStatusBand::mouseUp(const juce::MouseEvent& e)
{
    if (lane != nullptr)
        lane->mouseUp(e.getEventRelativeTo(lane));
}

void EditView::WaveStatusBand::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (lane != nullptr)
        lane->mouseDoubleClick(e.getEventRelativeTo(lane));
}

void EditView::WaveStatusBand::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (lane != nullptr)
        lane->mouseWheelMove(e.getEventRelativeTo(lane), wheel);
}

// Children added later lie in front of earlier ones, so the order of the add calls is also the
// stacking order: the status band and the threshold overlay must follow the detail lane to sit
// above it. Those added with addChildComponent start hidden.
EditView::EditView(juce::AudioProcessorValueTreeState& parameters) : apvts(parameters)
{
    setName("TRIGGER view");
    addAndMakeVisible(laneOverview);
    addAndMakeVisible(detailLane);
    // The outlines' peaks come from the backend's decode cache for the shown lane.
    detailLane.replacementPeaks = [this](int sampleNumber) {
        // The backend is looked up through the model at each call, so replacing it needs no
        // rewiring here. The clamped lane is never negative, which keeps the narrowing cast from
        // wrapping.
        return model.backend->replacementPeaks(static_cast<std::uint8_t>(selectedLaneClamped()), sampleNumber);
    };
    detailLane.onSeek = [this](long long sample) { seekFromLane(sample); };
    laneOverview.onLaneChosen = [this](int lane) { chooseLane(lane); };
    addAndMakeVisible(waveStatusBand);
    addAndMakeVisible(thresholdOverlay);
    addAndMakeVisible(waveLegend);
    processingChip = statePill("Processing chip");
    emptyDetailChip = statePill("Empty detail chip");
    addChildComponent(*processingChip);
    addChildComponent(*emptyDetailChip);
    samplePane = std::make_unique<SamplePane>();
    addAndMakeVisible(*samplePane);
    zemCard = std::make_unique<ZemCard>(apvts, model);
    zemCard->onChooseZem = [this] {
        if (onChooseZemRequested)
            onChooseZemRequested(model.selectedLane);
    };
    // The card reads the note map through the page's hook (the default map without one).
    zemCard->getNoteMap = [this] { return noteMapHook ? noteMapHook().map : midi::NoteMap{}; };
    stackPanel = std::make_unique<StackPanel>(model);
    layersPanel = std::make_unique<LayersPanel>(model);
    // The rail: the card with the layers and the stack inside one scrolling column.
    railContent.setName("Rail stack");
    // The column itself ignores clicks while its children still receive them.
    railContent.setInterceptsMouseClicks(false, true);
    railContent.addAndMakeVisible(*zemCard);
    railContent.addAndMakeVisible(*layersPanel);
    railContent.addAndMakeVisible(*stackPanel);
    // False keeps ownership here: railContent is a member, and the viewport must not delete it.
    railScroll.setViewedComponent(&railContent, false);
    addAndMakeVisible(railScroll);
    addChildComponent(velocityMap);
    addAndMakeVisible(envelopePanel);
    // Over the two panels, so a tab stays clickable where it overlaps one.
    addChildComponent(panelTabs);
    panelTabs.onChange = [this](int) {
        resized();
        repaint();
    };
    addAndMakeVisible(hitBar);

    zoomOutButton = iconButton({}, widgets::K6IconButton::framedMuted, widgets::K6IconButton::zoomOut);
    zoomInButton = iconButton("Zoom in", widgets::K6IconButton::framedMuted, widgets::K6IconButton::zoomIn);
    redetectButton = iconButton("RE-DETECT", widgets::K6IconButton::framedMuted, widgets::K6IconButton::refresh);
    redetectButton->setTooltip(juce::String::fromUTF8("Re-detect hits \xE2\x80\x94 manual edits are preserved"));
    redetectButton->getProperties().set("kv6NameTip", "Re-detect");
    showAlignmentButton =
        iconButton("Show Alignment", widgets::K6IconButton::framedMuted, widgets::K6IconButton::waveform);
    showAlignmentButton->getProperties().set("kv6NameTip", "Show Alignment");
    for (auto* b : {zoomOutButton.get(), zoomInButton.get(), redetectButton.get(), showAlignmentButton.get()})
        addAndMakeVisible(*b);
    muteStemButton.character = 'M';
    soloStemButton.character = 'S';
    for (auto* b : {&muteStemButton, &soloStemButton}) {
        b->setClickingTogglesState(true);
        addChildComponent(*b);
    }

    velocityField.setComponentID("Hit velocity");
    velocityField.setJustification(juce::Justification::centred);
    velocityField.setFont(widgets::makeFont({14.0f, 700, 0.0f}));
    widgets::styleTextField(velocityField, accent);
    // Restricts characters and length, not the value: 0 or 999 can still be typed, so the text
    // alone does not prove a velocity in 1..127.
    velocityField.setInputRestrictions(3, "0123456789");
    velocityField.setTooltip(juce::String::fromUTF8("Hit velocity 1..127 \xE2\x80\x94 type a value and press Return"));
    addAndMakeVisible(velocityField);
    velocityDownButton = std::make_unique<widgets::K6Button>(juce::String::fromUTF8("\xE2\x88\x92"), 1);
    velocityUpButton = std::make_unique<widgets::K6Button>("+", 1);
    velocityDownButton->setName("Velocity down");
    velocityUpButton->setName("Velocity up");
    for (auto* b : {velocityDownButton.get(), velocityUpButton.get()}) {
        b->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
        b->setTooltip("Hold to ramp");
        // Held, a button steps again after 350 ms and then every 90 ms, never faster than 25 ms.
        b->setRepeatSpeed(350, 90, 25);
        addAndMakeVisible(*b);
    }
    sampleChip = std::make_unique<widgets::K6Button>(juce::String::fromUTF8("\xE2\x80\x94"), 1);
    sampleChip->setName("Sample chip");
    sampleChip->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
    sampleChip->setTooltip(juce::String::fromUTF8(
        "The sample this hit plays \xE2\x80\x94 click to choose another (or go back to automatic)"));
    addChildComponent(*sampleChip);
    sampleChip->addMouseListener(&sampleChipHover, false);
    drumChip = std::make_unique<widgets::K6Button>(juce::String(), 1);
    drumChip->setName("Drum pick");
    drumChip->setTooltip("Choose which drum this hit plays, or AUTO");
    addChildComponent(*drumChip);

    viewState.statusPill = [this](const juce::String& text) {
        emptyDetailChip->caption = text;
        repaintPart(*emptyDetailChip);
    };
    viewState.layoutPills = [this] { layoutStatusPills(); };
    // A change reported while a refresh is running is dropped, not queued, which keeps a refresh
    // from starting another inside itself.
    model.onViewChanged = [this] {
        if (!refreshing)
            refreshSafely();
    };

    wireIntents();
    wireBindings();

    getProperties().set("kv6HoverNameHost", true);
    addChildComponent(hoverName);
    // Runs after the children and hooks above are in place. The theme listener is added last, so
    // no theme change reaches a half-built page.
    refreshSafely();
    velocityWatcher = std::make_unique<VelocityVisibilityWatcher>(*this);
    Theme::addListener(this);
}

// Tears down in order: outside listeners first, then the hooks that capture this page, then open
// gestures, and the backend last. Moving the backend up would leave the gestures to finish without
// it.
EditView::~EditView()
{
    Theme::removeListener(this);
    sampleChip->removeMouseListener(&sampleChipHover);
    setFrameService(nullptr);
    velocityWatcher.reset();
    model.onViewChanged = nullptr;
    viewState.statusPill = nullptr;
    viewState.layoutPills = nullptr;
    // The gestures end after onViewChanged is cleared, so closing them cannot trigger a refresh of
    // a page being destroyed.
    velocityMap.endGesture();
    envelopePanel.settleGesture();
    model.commitPanelGesture();
    // Repointed before the owned backend is freed, so the model is not left with a dangling
    // pointer to it.
    model.backend = &model.emptyBackend;
    ownedBackend.reset();
}

int EditView::selectedLaneClamped() const { return std::clamp(model.selectedLane, 0, kEditLanes - 1); }

void EditView::repaintPart(juce::Component& c)
{
    // The probe sees the component before its repaint is requested; repaints that bypass this
    // method do not reach it.
    if (repaintProbe)
        repaintProbe(c);
    c.repaint();
}

void EditView::repaintLane()
{
    if (detailLane.state.sink != nullptr)
        detailLane.state.sink->repaintAll();
}

void EditView::repaintOverview() { laneOverview.state.repaintAll(); }

// --- layout ---------------------------------------------------------------------------------

juce::Rectangle<int> EditView::legendBounds(juce::Rectangle<int> wave, int bottom, int width)
{
    // Keeps the right edge 13 pixels inside the wave: x 100, width 800 and a legend of 120 give a
    // left edge of 767 and a right edge of 887. Vertically, a wave top of 50 with bottom 60 gives
    // y 70, while a bottom of 0 falls back to 61.
    return {wave.getX() + std::max(wave.getWidth(), 2) - width - 13, std::max(wave.getY() + 1, bottom) + 10, width, 24};
}

void EditView::placeLegend()
{
    // A hidden legend is still placed, with zero width, so the anchor stays defined: it sits at
    // the legend's left edge when shown, and 13 pixels inside the wave's right edge when hidden.
    legendRect = legendBounds(waveArea, overviewBottom, waveLegend.isVisible() ? statusBadgeWidth() : 0);
    legendAnchor = legendRect.withWidth(0);
    waveLegend.setBounds(legendRect);
}

// --- mouse ----------------------------------------------------------------------------------

void EditView::mouseMove(const juce::MouseEvent& e) { updateCaptionHover(e.getPosition()); }

void EditView::mouseEnter(const juce::MouseEvent& e) { updateCaptionHover(e.getPosition()); }

void EditView::mouseExit(const juce::MouseEvent&) { widgets::K6HoverName::dismissFor(this); }

// --- the lane choice ------------------------------------------------------------------------

void EditView::chooseLane(int lane)
{
    model.selectLane(lane);
    zemCard->setLane(lane);
    // From a mouse handler: a failing refresh is logged, not thrown into the event loop.
    refreshSafely();
}

// --- the transport --------------------------------------------------------------------------

namespace {
constexpr double kSeekHoldMs = 1200.0;
}

void EditView::seekFromLane(std::int64_t sample)
{
    if (!seekHook)
        return;
    // The hold is stored before the hook runs, so code called from the hook already sees it. At a
    // clock of 5000 ms the deadline becomes 6200. Without a hook no hold is set at all.
    seekHeldSample = sample;
    // 0 means no hold: a deadline that wraps onto it waits one millisecond longer.
    seekHoldDeadline = std::max(clockMs() + kSeekHoldMs, 1.0);
    seekHook(sample);
}

// Moves the view and turns following back on, but does not call the seek hook. The hover flag is
// cleared because the pointer may no longer be over the same hit after the jump.
void EditView::returnToStart()
{
    auto& lane = detailLane.state;
    lane.setViewPosition(0);
    lane.hoverHit = false;
    viewState.follow = true;
    // Both calls come after the view has moved, so they work from the new position.
    viewState.updateFocusWindow();
    viewState.ensureWaveCache(static_cast<std::uint8_t>(selectedLaneClamped()));
}

void EditView::announceZoom()
{
    const int width = detailLane.getWidth();
    if (width <= 0)
        return;
    const auto& lane = detailLane.state;
    // Samples per pixel: 48000 visible samples across 800 pixels give 60.
    const double ratio = lane.visibleSamples / static_cast<double>(width);
    // Written as a negation so that NaN is rejected along with zero and negative ratios; isfinite
    // then catches infinity.
    if (!(ratio > 0.0) || !std::isfinite(ratio))
        return;
    auto& z = zoomAnnounced;
    // A scroll at the same zoom still announces, since the start is compared too; the first call
    // passes because nothing has been recorded yet.
    if (z.any && std::fabs(ratio - z.ratio) < 1.0e-9 && lane.viewStartSample == z.start)
        return;
    z.any = true;
    z.ratio = ratio;
    z.start = lane.viewStartSample;
    z.pending = false;
    ++z.count;
    // Iterates over a copy, so a listener may add or remove listeners without breaking the loop;
    // one removed meanwhile is still called this round. The view was recorded above, so a nested
    // call with an unchanged view returns early instead of recursing.
    for (const auto& listener : std::vector(zoomListeners))
        if (listener)
            listener(0);
}

}  // namespace kv6::ui::edit
