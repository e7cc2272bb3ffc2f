// The edit page's construction, its layout and what it paints itself.
#include "ui/edit/EditView.h"
#include "ui/edit/EditViewIntents.h"

#include "runtime/DiagLog.h"
#include "runtime/Pending.h"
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

// Both status pills are built here. They start without a caption, wrap to at most two lines and
// let mouse clicks through to whatever lies beneath them.
std::unique_ptr<widgets::K6StatePill> statePill(const juce::String& name)
{
    auto pill = std::make_unique<widgets::K6StatePill>(juce::String(), name);
    pill->font = widgets::FontSpec{17.0f, 700, 0.0f};
    pill->maxLines = 2;
    pill->setInterceptsMouseClicks(false, false);
    return pill;
}

}  // namespace

WaveLegend::WaveLegend() { setName("Wave legend"); }

EditView::WaveStatusBand::WaveStatusBand()
{
    setName("Wave status band");
    setInterceptsMouseClicks(false, false);
}

// Children are created first, then the callbacks between page, model and view state, and then
// comes the first refresh. wireIntents and wireBindings run once the children held by pointer
// exist. A child added with addChildComponent stays hidden until other code shows it.
EditView::EditView(juce::AudioProcessorValueTreeState& parameters) : apvts(parameters)
{
    setName("TRIGGER view");
    addAndMakeVisible(laneOverview);
    addAndMakeVisible(detailLane);
    // The outlines' peaks come from the backend's decode cache for the shown lane.
    detailLane.replacementPeaks = [this](int sampleNumber) {
        return model.backend->replacementPeaks(static_cast<std::uint8_t>(selectedLaneClamped()), sampleNumber);
    };
    detailLane.onSeek = [this](long long sample) { seekFromLane(sample); };
    laneOverview.onLaneChosen = [this](int lane) { chooseLane(lane); };
    addAndMakeVisible(waveStatusBand);
    // JUCE puts later children in front, and resized gives this overlay the same bounds as
    // detailLane, so adding it after the lane is what keeps it on top.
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
        // The hook is looked up at the moment of the click, so it may be set after construction;
        // without one the click does nothing.
        if (onChooseZemRequested)
            onChooseZemRequested(model.selectedLane);
    };
    // The card reads the note map through the page's hook (the default map without one).
    zemCard->readNoteMap = [this] { return noteMapHook ? noteMapHook() : midi::NoteMapState{}; };
    stackPanel = std::make_unique<StackPanel>(model);
    layersPanel = std::make_unique<LayersPanel>(model);
    addAndMakeVisible(*zemCard);
    addAndMakeVisible(*layersPanel);
    addAndMakeVisible(*stackPanel);
    addAndMakeVisible(envelopePanel);
    // Starts hidden because it occupies the same rectangle as envelopePanel.
    addChildComponent(velocityMap);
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
    // This limits only length and characters. 0 and 999 still pass, so the field's text cannot be
    // taken as a velocity in 1..127 without a further check.
    velocityField.setInputRestrictions(3, "0123456789");
    velocityField.setTooltip(juce::String::fromUTF8("Hit velocity 1..127 \xE2\x80\x94 type a value and press Return"));
    addAndMakeVisible(velocityField);
    // The caption is a minus sign outside ASCII, so its UTF-8 bytes go through fromUTF8; the plain
    // char constructor of juce::String expects ASCII.
    velocityDownButton = std::make_unique<widgets::K6Button>(juce::String::fromUTF8("\xE2\x88\x92"), 1);
    velocityUpButton = std::make_unique<widgets::K6Button>("+", 1);
    velocityDownButton->setName("Velocity down");
    velocityUpButton->setName("Velocity up");
    for (auto* b : {velocityDownButton.get(), velocityUpButton.get()}) {
        b->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
        b->setTooltip("Hold to ramp");
        addAndMakeVisible(*b);
    }
    sampleChip = std::make_unique<widgets::K6Button>(juce::String::fromUTF8("\xE2\x80\x94"), 1);
    sampleChip->setName("Sample chip");
    sampleChip->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
    sampleChip->setTooltip(juce::String::fromUTF8(
        "The sample this hit plays \xE2\x80\x94 click to choose another (or go back to automatic)"));
    addChildComponent(*sampleChip);
    drumChip = std::make_unique<widgets::K6Button>(juce::String(), 1);
    drumChip->setName("Drum pick");
    drumChip->setTooltip("Choose which drum this hit plays, or AUTO");
    addChildComponent(*drumChip);

    viewState.statusPill = [this](const juce::String& text) {
        emptyDetailChip->caption = text;
        repaintPart(*emptyDetailChip);
    };
    viewState.layoutPills = [this] { layoutStatusPills(); };
    // A refresh can itself change the view and raise this callback. The refreshing flag stops that
    // from starting a second refresh inside the first.
    model.onViewChanged = [this] {
        if (!refreshing)
            refreshSafely();
    };

    wireIntents();
    wireBindings();

    getProperties().set("kv6HoverNameHost", true);
    addChildComponent(hoverName);
    refreshSafely();
    // Created last, so it does not observe the visibility changes made while the page is being
    // built and first refreshed.
    velocityWatcher = std::make_unique<VelocityVisibilityWatcher>(*this);
}

// The order matters. Outside callers and hooks are detached first, open gestures are settled while
// the model still has its real backend, and the backend goes last.
EditView::~EditView()
{
    setFrameService(nullptr);
    velocityWatcher.reset();
    // Cleared before the gestures are settled, because a commit that changes the model would
    // otherwise start a refresh of a page that is being destroyed.
    model.onViewChanged = nullptr;
    viewState.statusPill = nullptr;
    viewState.layoutPills = nullptr;
    // A drag still open at this point is finished through its normal end path, which may write to
    // the backend. These three calls therefore have to come before the backend is swapped.
    velocityMap.endGesture();
    envelopePanel.settleGesture();
    model.commitPanelGesture();
    // The model is pointed at its own empty backend before the owned one is freed, so its backend
    // pointer does not dangle during the rest of the destruction.
    model.backend = &model.emptyBackend;
    ownedBackend.reset();
}

// Gives a lane that can index per-lane data even when the selection is out of range: -1 becomes 0,
// and kEditLanes becomes kEditLanes - 1.
int EditView::selectedLaneClamped() const { return std::clamp(model.selectedLane, 0, kEditLanes - 1); }

void EditView::repaintPart(juce::Component& c)
{
    // The probe, when set, sees the component before its repaint is requested.
    if (repaintProbe)
        repaintProbe(c);
    c.repaint();
}

void EditView::repaintLane()
{
    // The lane state may have no sink attached, in which case there is nothing to repaint.
    if (detailLane.state.sink != nullptr)
        detailLane.state.sink->repaintAll();
}

void EditView::repaintOverview() { laneOverview.state.repaintAll(); }

// --- layout ---------------------------------------------------------------------------------

void EditView::resized()
{
    // Works inwards from the edges: the right column takes up to 296 pixels, the hit bar the
    // bottom, the sample pane the left, and the toolbar and waves what remains. At 1200 x 800, A
    // is 904, the hit bar is (10, 746, 882, 48), x0 is 314, middle is 578 and waveArea becomes
    // (314, 78, 578, 656).
    const int W = getWidth(), H = getHeight();
    // Keeps widths and heights from going negative when the window is smaller than the fixed
    // margins.
    const auto floor0 = [](int v) { return std::max(v, 0); };
    const int R = std::min(W, 296);
    const int A = W - R;
    const int barX = std::min(A, 10);
    hitBar.setBounds(barX, H - 54, floor0(A - barX - 12), std::min(H, 48));
    const int paneW = std::min(A, 296);
    samplePane->setBounds(0, 0, paneW, floor0(H - 54 - 12));
    const int x0 = paneW + 18;
    const int middle = floor0(A - paneW - 18 - 12);
    toolbarArea = {x0, 32, middle, 34};
    layoutToolbar();

    const int top = 32 + 34 + 12;
    waveArea = {x0, top, middle, floor0(H - 54 - 12 - top)};
    const auto w = waveArea;
    // The overview exists only in view mode 0. With a wave area 656 high and wideLayout off it
    // takes 0.42 of that, cut to 275; in the other modes the detail lane gets the whole height.
    const int overviewH = model.viewMode == 0 ? static_cast<int>(w.getHeight() * (wideLayout ? 0.5 : 0.42)) : 0;
    laneOverview.setVisible(overviewH > 0);
    laneOverview.setBounds(w.getX(), w.getY(), w.getWidth(), overviewH);
    overviewBottom = overviewH > 0 ? laneOverview.getBottom() : w.getY();
    // The status band takes an eighth of what the overview leaves, at most 42 pixels. With 656 and
    // 275 that is min(42, 381 / 8 = 47), so 42, and the lane below is 339 high.
    const int band = overviewH > 0 ? std::min(42, floor0(w.getHeight() - overviewH) / 8) : 0;
    waveStatusBand.setBounds(w.getX(), overviewBottom, w.getWidth(), band);
    const juce::Rectangle<int> lane(w.getX(), overviewBottom + band, w.getWidth(),
                                    floor0(w.getBottom() - overviewBottom - band));
    detailLane.setBounds(lane);
    thresholdOverlay.setBounds(lane);
    // The overlay shares the lane's bounds but places labels in its own coordinates, so the box
    // starts at 0, 0. It has to be set before layoutLabels runs.
    thresholdOverlay.labelBox = {0.0f, 0.0f, static_cast<float>(lane.getWidth()), static_cast<float>(lane.getHeight())};
    thresholdOverlay.labelBoxRadius = 10.0f;
    thresholdOverlay.layoutLabels();
    // Needs waveArea and overviewBottom from this pass, so it cannot move above them.
    if (w.getWidth() > 0 && w.getHeight() > 0)
        placeLegend();
    layoutStatusPills();

    // The lane card column: the card, the layers and the stack, the bottom panel below.
    const juce::Rectangle<int> rail(A + 16, 12, floor0(R - 32), floor0(H - 24));
    // The bottom panel is reserved first and the column is cut from above it. In a window 800 high
    // the rail is 776 and the column 640: 330 for the card, 180 for three layer rows and 122 for
    // the stack after two gaps of 4. A fourth row leaves the stack 74.
    const int bottomH = std::min(130, rail.getHeight());
    auto column = rail.withTrimmedBottom(bottomH + 6);
    zemCard->setBounds(column.removeFromTop(std::min(column.getHeight(), 330)));
    column.removeFromTop(4);
    // This height depends on the clamped row count, which is why LayersPanel calls its layoutHook
    // when a refresh changes that count.
    layersPanel->setBounds(column.removeFromTop(std::min(column.getHeight(), std::clamp(layersPanel->shown.shownRows, 3, 4) == 4 ? 228 : 180)));
    column.removeFromTop(4);
    stackPanel->setBounds(column);
    const juce::Rectangle<int> bottom(rail.getX(), rail.getBottom() - bottomH, rail.getWidth(), bottomH);
    // Both panels get the same rectangle, so showing one in place of the other needs no new
    // layout.
    envelopePanel.setBounds(bottom);
    velocityMap.setBounds(bottom);
}

juce::Rectangle<int> EditView::legendBounds(juce::Rectangle<int> wave, int bottom, int width)
{
    // Right-aligned 13 pixels inside the wave area and 10 below the given bottom. A wave at x 314,
    // 578 wide, with bottom 353 and width 100, gives x 779 and y 363. With no overview, bottom
    // equals the wave's top and the max adds one pixel.
    return {wave.getX() + std::max(wave.getWidth(), 2) - width - 13, std::max(wave.getY() + 1, bottom) + 10, width, 24};
}

void EditView::placeLegend()
{
    // A hidden legend gets width 0, so its rectangle collapses at the right-hand inset.
    // legendAnchor keeps the left edge of the rectangle as a zero-width reference.
    legendRect = legendBounds(waveArea, overviewBottom, waveLegend.isVisible() ? statusBadgeWidth() : 0);
    legendAnchor = legendRect.withWidth(0);
    waveLegend.setBounds(legendRect);
}

// --- painting -------------------------------------------------------------------------------

void EditView::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    g.fillAll(theme.colour(bgDeep));
    // The box is drawn 6 pixels beyond waveArea on each side, so its border frames the wave
    // components instead of lying beneath them. An empty area is skipped, since expanding it would
    // still draw a small box.
    if (waveArea.getWidth() > 0 && waveArea.getHeight() > 0)
        widgets::paintRoundedBox(g, plotBg, border, waveArea.toFloat().expanded(6.0f), 12.0f);
    const juce::Font labelFont = widgets::makeFont({10.5f, 800, 1.5f});
    if (velocityField.isVisible() && hitVelocityLabel.getWidth() > 0) {
        g.setColour(theme.colour(textMuted));
        g.setFont(labelFont);
        g.drawText("HIT VELOCITY:", hitVelocityLabel, juce::Justification::centredLeft, false);
    }
    if (sampleLabel.getWidth() > 0 && sampleLabel.getHeight() > 0) {
        g.setColour(theme.colour(textMuted));
        g.setFont(labelFont);
        g.drawText("SAMPLE:", sampleLabel, juce::Justification::centredLeft, false);
        const juce::Font captionFont = widgets::makeFont({14.0f, 700, 0.0f});
        g.setFont(captionFont);
        g.setColour(theme.colour(textBright));
        const juce::String primary = juce::String::fromUTF8(caption.primary.c_str());
        const juce::String secondary = juce::String::fromUTF8(caption.secondary.c_str());
        // The caption is drawn in two pieces that share captionRect: the primary text is confined
        // to primaryWidth and the secondary starts exactly there. Changing the caption without
        // updating primaryWidth would cut off or misplace the text.
        g.drawText(primary, captionRect.withWidth(primaryWidth), juce::Justification::centredLeft, true);
        g.drawText(secondary, captionRect.withTrimmedLeft(primaryWidth), juce::Justification::centredLeft, true);
    }
}

// --- mouse ----------------------------------------------------------------------------------

void EditView::mouseMove(const juce::MouseEvent& e) { updateCaptionHover(e.getPosition()); }

void EditView::mouseEnter(const juce::MouseEvent& e) { updateCaptionHover(e.getPosition()); }

void EditView::mouseExit(const juce::MouseEvent&) { widgets::K6HoverName::dismissFor(this); }

// --- the lane choice ------------------------------------------------------------------------

void EditView::chooseLane(int lane)
{
    // The model takes the lane first, so the card and the refresh that follow work with the new
    // selection.
    model.selectLane(lane);
    zemCard->setLane(lane);
    // From a mouse handler: a failing refresh is logged, not thrown into the event loop.
    refreshSafely();
}

// --- the transport --------------------------------------------------------------------------

namespace {
constexpr double kSeekHoldMs = 1200.0;
}

// Records where the user asked to go and for how long that request holds, then passes it on.
// Without a hook nothing is recorded, so no hold begins for a seek that nobody carries out.
void EditView::seekFromLane(std::int64_t sample)
{
    if (!seekHook)
        return;
    // Sample and deadline are stored before the hook runs, so anything the hook triggers already
    // finds the hold in place. At a clock of 5000 ms the hold lasts until 6200.
    seekHeldSample = sample;
    // 0 means no hold: a deadline that wraps onto it waits one millisecond longer.
    seekHoldDeadline = std::max(clockMs() + kSeekHoldMs, 1.0);
    seekHook(sample);
}

void EditView::returnToStart()
{
    // The view moves to sample 0 and the hover mark is dropped, since the hit under the mouse may
    // have changed. The focus window and wave cache are updated last, so both calls run with the
    // new position and with follow switched on.
    auto& lane = detailLane.state;
    lane.setViewPosition(0);
    lane.hoverHit = false;
    viewState.follow = true;
    viewState.updateFocusWindow();
    viewState.ensureWaveCache(static_cast<std::uint8_t>(selectedLaneClamped()));
}

void EditView::announceZoom()
{
    // The detail area has no zoom listeners yet.
    KV6_PENDING("ui/edit");
}

}  // namespace kv6::ui::edit
