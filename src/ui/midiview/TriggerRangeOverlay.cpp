// The trigger-range card's model, layout, pointer, wheel and key handling.
#include "ui/midiview/TriggerRangeOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::ui::midiview {

namespace {

// Turns a pitch or an openness into a place on the card and back, and turns presses, drags, wheel
// and keys into new splits or a new view. A split value goes through axisOf() to an axis position
// 0..1, and yOfAxis() maps that through the zoom window zoomLo..zoomHi to a pixel; valueAtY() and
// valueOfAxis() go the other way. Edits change the card's own map and leave through writeMap(),
// bracketed by beginEdit and commitEdit where a drag must be one step. tick() rereads the owner's
// map unless a split line is being dragged, so a change that skips writeMap() is lost.
constexpr double kLnAxis = 1.7346010553881064;  // ln(340 / 60)
constexpr std::array<float, 3> kTomDefaults{115.0f, 155.0f, 210.0f};
constexpr std::array<float, 2> kHatDefaults{0.465f, 0.798f};

// A value that is not finite becomes the lower limit, since std::clamp would let NaN through.
float clampF(float v, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; }

float capsWidth(const char* text)
{
    return widgets::textWidth(widgets::makeFont({10.5f, 800, 1.5f}), text).width;
}

}  // namespace

// Toms read as whole hertz, so 154.6 gives "155 Hz"; openness keeps two decimals.
juce::String splitValueText(bool toms, float value)
{
    if (toms)
        return juce::String(static_cast<int>(std::lround(value))) + " Hz";
    return juce::String(value, 2);
}

// The tom axis is logarithmic, so equal pitch ratios take equal heights: 115 Hz lies at ln(115/60)
// / ln(340/60), about 0.375. Clamping before the logarithm keeps its argument at 1 or above.
// rowFrequency() spans the same 60 to 340 Hz, so a change of these limits has to be made there
// too.
double TriggerRangeOverlay::axisOf(bool toms, double value) noexcept
{
    if (!std::isfinite(value))
        return 0.0;
    if (toms)
        return std::log(std::clamp(value, 60.0, 340.0) / 60.0) / kLnAxis;
    return std::clamp(value, 0.0, 1.0);
}

// The inverse of axisOf() inside the limits: for toms, p = 0.5 gives the geometric middle, about
// 142.8 Hz, not 200.
double TriggerRangeOverlay::valueOfAxis(bool toms, double p) noexcept
{
    p = std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
    return toms ? 60.0 * std::exp(p * kLnAxis) : p;
}

// A value equal to a split belongs to the range above it: with the default splits, 115 Hz is range
// 1 and 114.9 Hz is range 0. The first match wins, so the splits must be in ascending order.
int TriggerRangeOverlay::rangeOf(bool toms, const midi::NoteMap& m, float v) noexcept
{
    if (toms) {
        // Written as a negation so that NaN lands here together with zero and negative pitches.
        if (!(v > 0.0f))
            return 2;
        for (int i = 0; i < 3; ++i)
            if (v < m.tomSplitsHz[static_cast<std::size_t>(i)])
                return i;
        return 3;
    }
    v = std::isfinite(v) ? std::max(v, 0.0f) : 0.0f;
    return v < m.hatSplits[0] ? 0 : v < m.hatSplits[1] ? 1 : 2;
}

// Clamping comes before sorting because a default put in for a bad value can break the order:
// {NaN, 100, 400} becomes {115, 100, 320} and then {100, 115, 320}. The drag limits and rangeOf()
// rely on that order.
void TriggerRangeOverlay::sanitiseSplits(midi::NoteMap& m) noexcept
{
    // A map read back from a state can hold anything: the card never draws a value
    // outside the limits, nor a pair out of order.
    for (std::size_t i = 0; i < 3; ++i)
        m.tomSplitsHz[i] = std::isfinite(m.tomSplitsHz[i]) ? clampF(m.tomSplitsHz[i], 70.0f, 320.0f) : kTomDefaults[i];
    std::sort(m.tomSplitsHz.begin(), m.tomSplitsHz.end());
    for (std::size_t i = 0; i < 2; ++i)
        m.hatSplits[i] = std::isfinite(m.hatSplits[i]) ? clampF(m.hatSplits[i], 0.0f, 1.0f) : kHatDefaults[i];
    std::sort(m.hatSplits.begin(), m.hatSplits.end());
}

TriggerRangeOverlay::TriggerRangeOverlay(viz::K6VizService& service, Deps d) : viz(service), deps(std::move(d))
{
    // Decided before anything else, as the hooks, the tooltips and the buffers made by openTap()
    // depend on it.
    isToms = deps.lane != 2;
    resetButton.setTooltip("Every split back to its default");
    doneButton.setTooltip("Close (Esc)");
    fitToggle.setButtonText("Fit to song");
    // The button flips its state before onClick runs, so toggleFit() reads the state the user just
    // chose.
    fitToggle.setClickingTogglesState(true);
    setName(isToms ? "Tom trigger ranges" : "Hi-hat trigger ranges");
    setWantsKeyboardFocus(true);
    setOpaque(false);
    if (deps.getNoteMap)
        map = deps.getNoteMap();
    sanitiseSplits(map);
    resetButton.onClick = [this] { resetAll(); };
    doneButton.onClick = [this] {
        if (deps.close)
            deps.close();
    };
    addAndMakeVisible(resetButton);
    addAndMakeVisible(doneButton);
    if (isToms && hasFitHooks()) {
        // Set without a notification, so that opening the card does not count as an edit.
        fitToggle.setToggleState(deps.isFitToSong(), juce::dontSendNotification);
        fitToggle.onClick = [this] { toggleFit(); };
        fitToggle.setTooltip("When this is on, the lines follow the toms in your song");
        resetButton.setTooltip("Give the lines back to the song");
        addAndMakeVisible(fitToggle);
    }
    if (isToms && deps.song)
        song = deps.song();
    openTap();
    // Registered last, once openTap() has sized the buffers that tick() drains into.
    viz.addClient(this);
}

TriggerRangeOverlay::~TriggerRangeOverlay()
{
    // The page can go in the middle of a drag: the step closes with the map as last written.
    if (deps.commitEdit)
        deps.commitEdit();
    // The card writes to the tap here, so the tap must outlive it.
    if (deps.tap != nullptr)
        deps.tap->active.store(false, std::memory_order_release);
    viz.removeClient(this);
}

// Height of the part of the plot that carries the value axis. Toms use all of it; the hi-hat
// leaves out the lowest 16 percent and 6 px, so a 200 px plot keeps 162 px. A very small plot
// gives 0, which is why the divisions by this height use at least 1.
float TriggerRangeOverlay::valueHeight() const
{
    const float h = plot.getHeight();
    return isToms ? h : std::max(h - (0.16f * h + 6.0f), 0.0f);
}

// Returns an axis position, not hertz; valueOfAxis() makes the value. It is not clamped, so a
// pointer outside the value area gives a position outside the zoom window.
double TriggerRangeOverlay::valueAtY(float y) const
{
    return zoomLo + (zoomHi - zoomLo) * (valueBottom() - y) / std::max(valueHeight(), 1.0f);
}

// With 400 px of height, position 0.375 is 150 px above the bottom at full view, and 100 px above
// it when the window is 0.25..0.75. Positions outside the window fall outside the plot, and
// callers have to check for that.
float TriggerRangeOverlay::yOfAxis(double p) const
{
    return static_cast<float>(valueBottom() - (p - zoomLo) / std::max(span(), 1e-6) * valueHeight());
}

float TriggerRangeOverlay::splitAxis(int s) const
{
    const auto i = static_cast<std::size_t>(s);
    return static_cast<float>(axisOf(isToms, isToms ? map.tomSplitsHz[i] : map.hatSplits[i]));
}

// Finds the split line nearest to a point, less than 7 px away, or -1. The column between the plot
// and the scrollbar counts too, so a line can also be grabbed there. At equal distances the lower
// index wins.
int TriggerRangeOverlay::splitLineAt(juce::Point<float> p) const
{
    const float top = plot.getY() - 8.0f, bottom = valueBottom() + 8.0f;
    if (p.y < top || p.y > bottom)
        return -1;
    const bool inPlot = p.x >= plot.getX() && p.x <= plot.getRight();
    const bool inLabels = p.x > plot.getRight() && p.x < scrollbar.getX();
    if (!inPlot && !inLabels)
        return -1;
    int best = -1;
    float bestDist = 7.0f;
    for (int s = 0; s < splitCount(); ++s) {
        const float y = yOfAxis(splitAxis(s));
        // A line zoomed out of view must not be grabbed through the plot's edge.
        if (y < plot.getY() - 4.0f || y > valueBottom() + 4.0f)
            continue;
        const float d = std::abs(p.y - y);
        if (d < bestDist) {
            bestDist = d;
            best = s;
        }
    }
    return best;
}

juce::Rectangle<float> TriggerRangeOverlay::zoomTrack() const
{
    const float label = std::ceil(capsWidth("ZOOM")) + 12.0f;
    const float w = zoomRow.getWidth() - label - zoomReadoutWidth();
    return {zoomRow.getX() + label, zoomRow.getCentreY() - 2.0f, w, 4.0f};
}

// Measured on the text of the largest zoom (a span of 0.125 is 8x), so the track keeps its length
// while the readout changes.
float TriggerRangeOverlay::zoomReadoutWidth() const
{
    return std::ceil(widgets::textWidth(widgets::makeFont({10.0f, 700}), "8.0x").width) + 12.0f;
}

// The hi-hat takes its colours in the opposite direction to the toms. Clamping keeps a range that
// is out of bounds, for instance from a tap event, inside the table.
juce::Colour TriggerRangeOverlay::rangeColour(int range) const
{
    static constexpr std::array<int, 4> toms{laneKick, laneSnare, laneToms, laneRide};  // P16 P17 P19 P20
    static constexpr std::array<int, 3> hat{laneRide, laneSnare, laneKick};                   // P20 P17 P16
    const auto& theme = Theme::get();
    if (isToms)
        return theme.colour(toms[static_cast<std::size_t>(std::clamp(range, 0, 3))]);
    return theme.colour(hat[static_cast<std::size_t>(std::clamp(range, 0, 2))]);
}

// The box is rounded outwards to whole pixels so that no edge of the text is left uncovered. The
// exclusion stays in the graphics context until the caller restores its state.
void TriggerRangeOverlay::excludeLabelBox(juce::Graphics& g, const juce::String& text, float y) const
{
    const float w = std::min(widgets::textWidth(widgets::makeFont({10.5f, 400}), text.toRawUTF8()).width, 48.0f);
    const int x0 = static_cast<int>(std::floor(plot.getX()));
    const int x1 = static_cast<int>(std::ceil(plot.getX() + 5.0f + w));
    const int y0 = static_cast<int>(std::floor(y - 12.0f));
    const int y1 = static_cast<int>(std::ceil(y));
    g.excludeClipRegion({x0, y0, x1 - x0, y1 - y0});
}

// Hands the whole map over, not only the split that moved. Outside a line drag, tick() takes back
// whatever getNoteMap returns.
void TriggerRangeOverlay::writeMap()
{
    map.mode = 3;
    if (deps.setNoteMap)
        deps.setNoteMap(map);
}

void TriggerRangeOverlay::resetAll()
{
    if (isToms && hasFitHooks()) {
        if (deps.beginEdit)
            deps.beginEdit();
        // applyFit() writes the map itself, so the flag and the lines change inside one edit step.
        applyFit(FitChange::ResetAll, 0);
        if (deps.commitEdit)
            deps.commitEdit();
    } else {
        if (isToms)
            std::copy(kTomDefaults.begin(), kTomDefaults.end(), map.tomSplitsHz.begin());
        else
            std::copy(kHatDefaults.begin(), kHatDefaults.end(), map.hatSplits.begin());
        sanitiseSplits(map);
        writeMap();
    }
    repaint();
}

void TriggerRangeOverlay::toggleFit()
{
    const bool on = fitToggle.getToggleState();
    if (deps.beginEdit)
        deps.beginEdit();
    applyFit(on ? FitChange::FitOn : FitChange::FitOff, 0);
    if (deps.commitEdit)
        deps.commitEdit();
    repaint();
}

// Works out the new lines for a fit action, then sets the fit flag, then writes the map if lines
// changed. FitOff leaves the lines where they are, and FitOn without a valid fit changes only the
// flag.
void TriggerRangeOverlay::applyFit(FitChange change, int line)
{
    if (!hasFitHooks())
        return;
    // tick() refreshes the song only every 15 ticks; reading it here keeps the decision off an old
    // fit.
    if (deps.song)
        song = deps.song();
    bool on = true;
    bool changed = false;
    auto splits = map.tomSplitsHz;
    const auto fitted = [&] {
        for (std::size_t i = 0; i < 3; ++i)
            splits[i] = song.splits[i];
        changed = true;
    };
    switch (change) {
    case FitChange::ResetAll:
        if (song.fitValid)
            fitted();
        else {
            splits = {kTomDefaults[0], kTomDefaults[1], kTomDefaults[2]};
            changed = true;
        }
        break;
    case FitChange::ResetLine:
        // With a valid fit, resetting one line gives all three back to the song, as the flag holds
        // for the set. Without one, only the chosen line returns to its default.
        if (song.fitValid)
            fitted();
        else {
            const auto i = static_cast<std::size_t>(std::clamp(line, 0, 2));
            splits[i] = kTomDefaults[i];
            changed = true;
        }
        break;
    case FitChange::FitOn:
        if (song.fitValid)
            fitted();
        break;
    case FitChange::FitOff:
        on = false;
        break;
    }
    deps.setFitToSong(on);
    // No notification, or the toggle's onClick would run toggleFit() and come back here.
    fitToggle.setToggleState(on, juce::dontSendNotification);
    if (changed) {
        map.tomSplitsHz = splits;
        sanitiseSplits(map);
        writeMap();
    }
}

// Lays the card out from the outside in, each part taking its space from what is left, so the
// order of the steps is part of the layout. The panel keeps 16 px from each edge and stops at 1040
// x 640: a 1200 x 700 card puts it at (80, 30).
void TriggerRangeOverlay::resized()
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float pw = std::max(std::min(W - 32.0f, 1040.0f), 0.0f), ph = std::max(std::min(H - 32.0f, 640.0f), 0.0f);
    panel = {static_cast<float>(getWidth() / 2) - pw / 2.0f, static_cast<float>(getHeight() / 2) - ph / 2.0f, pw, ph};
    auto inner = panel.reduced(16.0f);
    inner.setWidth(std::max(inner.getWidth(), 0.0f));
    inner.setHeight(std::max(inner.getHeight(), 0.0f));

    auto title = inner.removeFromTop(std::min(inner.getHeight(), 40.0f));
    const auto place = [&](juce::Component& c, float w) {
        const float x = std::round(title.getRight() - w);
        c.setBounds(static_cast<int>(x), static_cast<int>(std::round(title.getCentreY() - 14.0f)), static_cast<int>(w), 28);
        title.removeFromRight(w);
    };
    place(doneButton, static_cast<float>(doneButton.idealWidth()));
    title.removeFromRight(std::min(title.getWidth(), 10.0f));
    place(resetButton, static_cast<float>(resetButton.idealWidth()));
    title.removeFromRight(std::min(title.getWidth(), 14.0f));
    const auto zoomSlot = title.removeFromRight(std::min(title.getWidth(), 158.0f));
    // The row keeps its full 158 px even when the slot is narrower, centred on what was left, so
    // the track inside it does not shrink.
    zoomRow = juce::Rectangle<float>(158.0f, 28.0f).withCentre(zoomSlot.getCentre());

    explainWidth = 0.55f * panel.getWidth();
    fitLabel = {};
    if (isToms && hasFitHooks()) {
        title.removeFromRight(std::min(title.getWidth(), 18.0f));
        const float tw = std::ceil(capsWidth("FIT TO SONG"));
        const auto slot = title.removeFromRight(std::min(title.getWidth(), tw + 56.0f));
        fitLabel = juce::Rectangle<float>(tw + 56.0f, 28.0f).withCentre(slot.getCentre());
        const float room = std::max(fitLabel.getWidth() - (tw + 12.0f) - 44.0f, 0.0f);
        fitToggle.setBounds(static_cast<int>(std::round(fitLabel.getX() + tw + 12.0f + room / 2.0f)),
                            static_cast<int>(std::round(fitLabel.getY() + 2.0f)), 44, 24);
        // The explanation has to end 18 px before the fit label, however wide the panel is.
        explainWidth = std::min(explainWidth, fitLabel.getX() - 18.0f - (panel.getX() + 18.0f));
    }

    inner.removeFromTop(std::min(inner.getHeight(), 10.0f));
    footerRow = inner.removeFromBottom(std::min(inner.getHeight(), 30.0f));
    inner.removeFromBottom(std::min(inner.getHeight(), 8.0f));
    plotBox = inner;

    const float innerW = std::max(plotBox.getWidth() - 20.0f, 0.0f);
    const float plotH = std::max(plotBox.getHeight() - 16.0f, 0.0f);
    const float sbW = std::min(innerW, 9.0f);
    float rest = innerW - sbW;
    const float gap = std::min(rest, 3.0f);
    rest -= gap;
    // The 64 px are the label column that splitLineAt() accepts. In a panel of full size the plot
    // is 1008 - 20 - 9 - 3 - 64 = 912 px wide.
    const float plotW = std::max(rest - 64.0f, 0.0f);
    plot = {plotBox.getX() + 10.0f, plotBox.getY() + 8.0f, plotW, plotH};
    scrollbar = {plotBox.getX() + 10.0f + innerW - sbW, plot.getY(), sbW, plotH};
    historyRect = plot;
    songStrip = {};
    if (isToms && deps.song) {
        songStrip = {plot.getRight() - 96.0f, plot.getY(), 96.0f, plot.getHeight()};
        // frameX() puts the newest frame at the right edge of this rectangle, so the history ends
        // 6 px before the song strip: 810 of the 912 px.
        historyRect.setRight(songStrip.getX() - 6.0f);
    }
}

bool TriggerRangeOverlay::inValueArea(juce::Point<float> p) const
{
    return p.x >= plot.getX() && p.x <= plot.getRight() && p.y >= plot.getY() && p.y <= valueBottom();
}

void TriggerRangeOverlay::mouseMove(const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int line = splitLineAt(p);
    const bool zoom = zoomTrack().expanded(4.0f, 6.0f).contains(p);
    // At full view there is nothing to scroll, so the scrollbar does not react; mouseDown() uses
    // the same limit.
    const bool scroll = span() < 0.999 && scrollbar.contains(p);
    // Moves that change no hover state cost no repaint.
    if (line == hoverLine && zoom == hoverZoom && scroll == hoverScroll)
        return;
    hoverLine = line;
    hoverZoom = zoom;
    hoverScroll = scroll;
    setMouseCursor(line >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void TriggerRangeOverlay::mouseExit(const juce::MouseEvent&)
{
    if (hoverLine < 0 && !hoverZoom && !hoverScroll)
        return;
    hoverLine = -1;
    hoverZoom = hoverScroll = false;
    repaint();
}

void TriggerRangeOverlay::setZoomFromTrack(float x)
{
    const auto track = zoomTrack();
    const double f = std::clamp((x - track.getX()) / std::max(track.getWidth(), 1.0f), 0.0f, 1.0f);
    const double s = std::clamp(1.0 / std::max(std::pow(2.0, 3.0 * f), 1.0), 0.125, 1.0);
    const double centre = (zoomLo + zoomHi) / 2.0;
    zoomLo = std::clamp(centre - s / 2.0, 0.0, 1.0 - s);
    zoomHi = zoomLo + s;
}

// Moves the window without changing its span. With a height of 400 px and a span of 0.25 the thumb
// is 100 px, so a thumb top 150 px down gives t = 0.5 and the window 0.375..0.625.
void TriggerRangeOverlay::scrollTo(float y)
{
    const double s = span();
    const float vh = valueHeight();
    // The thumb's size must be computed as in mouseDown(), or it would jump away from the pointer
    // when grabbed.
    const float thumb = s >= 0.999 ? vh : std::max(static_cast<float>(s) * vh, 20.0f);
    const double t = std::clamp((y - scrollGrab - plot.getY()) / std::max(vh - thumb, 1.0f), 0.0f, 1.0f);
    zoomHi = std::clamp(1.0 - t * (1.0 - s), s, 1.0);
    zoomLo = std::clamp(zoomHi - s, 0.0, 1.0 - s);
    // Taken from zoomLo again so that clamping cannot change the span.
    zoomHi = zoomLo + s;
}

// Picks what the press drags and keeps it in dragMode: 1 a split line, 2 the view, 3 the zoom
// track, 4 the scrollbar. The order of the tests gives a split line precedence over panning.
void TriggerRangeOverlay::mouseDown(const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (!panel.contains(p)) {
        if (deps.close)
            deps.close();
        // Returns at once, so nothing here needs the card after close has run.
        return;
    }
    if (zoomTrack().expanded(4.0f, 6.0f).contains(p)) {
        dragMode = 3;
        setZoomFromTrack(p.x);
        repaint();
        return;
    }
    const double s = span();
    if (s < 0.999 && scrollbar.contains(p)) {
        const float vh = valueHeight();
        const float thumb = std::max(static_cast<float>(s) * vh, 20.0f);
        const float top = plot.getY() + (vh - thumb) * static_cast<float>((1.0 - zoomHi) / std::max(1.0 - s, 1e-6));
        // A press on the thumb keeps its distance from the thumb's top; a press beside it centres
        // the thumb on the pointer.
        scrollGrab = p.y >= top && p.y <= top + thumb ? p.y - top : thumb / 2.0f;
        dragMode = 4;
        scrollTo(p.y);
        repaint();
        return;
    }
    const int line = splitLineAt(p);
    if (line < 0) {
        if (s < 0.999 && inValueArea(p)) {
            dragMode = 2;
            // The axis position under the pointer, which mouseDrag() then keeps under it.
            panAnchor = valueAtY(p.y);
            setMouseCursor(juce::MouseCursor::DraggingHandCursor);
        }
        return;
    }
    // Opens the step that mouseUp() closes, or the destructor if the card goes first.
    if (deps.beginEdit)
        deps.beginEdit();
    dragMode = 1;
    dragLine = line;
    // The press alone does not release the fit; the first dragLineTo() does.
    fitReleased = false;
    // Without this offset the line would jump to the pointer, by up to 7 px, on the first move.
    grabOffset = p.y - yOfAxis(splitAxis(line));
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    repaint();
}

// Moves the held line to a height, at least 2 Hz or 0.01 from its neighbours where there is room,
// and writes the map on each call so the change takes effect during the drag.
void TriggerRangeOverlay::dragLineTo(float y)
{
    y = std::clamp(y, plot.getY(), valueBottom());
    const double p = std::clamp(valueAtY(y), 0.0, 1.0);
    const auto i = static_cast<std::size_t>(dragLine);
    if (isToms) {
        auto f = static_cast<float>(valueOfAxis(true, p));
        if (i > 0)
            f = std::max(f, map.tomSplitsHz[i - 1] + 2.0f);
        if (i < 2)
            f = std::min(f, map.tomSplitsHz[i + 1] - 2.0f);
        // Done once per drag and before the write, so the fit is already off when the dragged
        // lines arrive.
        if (!fitReleased && hasFitHooks()) {
            deps.setFitToSong(false);
            fitToggle.setToggleState(false, juce::dontSendNotification);
            fitReleased = true;
        }
        map.tomSplitsHz[i] = clampF(f, 70.0f, 320.0f);
        // When the neighbours are too close for both gaps, the upper one decides: between 100 and
        // 101 Hz the line gets 99, and sorting restores the order.
        std::sort(map.tomSplitsHz.begin(), map.tomSplitsHz.end());
        for (auto& s : map.tomSplitsHz)
            s = clampF(s, 70.0f, 320.0f);
    } else {
        auto v = static_cast<float>(p);
        if (i == 1)
            v = std::max(v, map.hatSplits[0] + 0.01f);
        else
            v = std::min(v, map.hatSplits[1] - 0.01f);
        map.hatSplits[i] = clampF(v, 0.0f, 1.0f);
        std::sort(map.hatSplits.begin(), map.hatSplits.end());
    }
    writeMap();
}

void TriggerRangeOverlay::mouseDrag(const juce::MouseEvent& e)
{
    const auto p = e.position;
    const double s = span();
    switch (dragMode) {
    case 1:
        dragLineTo(p.y - grabOffset);
        break;
    case 2:
        // Solves valueAtY() for zoomLo. With 400 px, a span of 0.5 and an anchor of 0.6, a pointer
        // 100 px above the bottom gives 0.6 - 0.125 = 0.475.
        zoomLo = std::clamp(panAnchor - s * (valueBottom() - p.y) / std::max(valueHeight(), 1.0f), 0.0, 1.0 - s);
        zoomHi = zoomLo + s;
        break;
    case 3:
        setZoomFromTrack(p.x);
        break;
    case 4:
        scrollTo(p.y);
        break;
    default:
        return;
    }
    repaint();
}

// Only clears the state; closing the edit step is left to the caller. Once dragMode is 0, tick()
// may replace the map again.
void TriggerRangeOverlay::endDrag()
{
    dragMode = 0;
    dragLine = -1;
}

void TriggerRangeOverlay::mouseUp(const juce::MouseEvent&)
{
    // Has to be tested before endDrag() clears both fields. The last write goes out before the
    // commit so that the step holds the final lines.
    if (dragMode == 1 && dragLine >= 0) {
        writeMap();
        if (deps.commitEdit)
            deps.commitEdit();
    }
    endDrag();
    setMouseCursor(hoverLine >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

// On a split line this resets it, elsewhere in the value area it shows the whole axis again.
void TriggerRangeOverlay::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int line = splitLineAt(p);
    if (line >= 0) {
        endDrag();
        const auto i = static_cast<std::size_t>(line);
        if (isToms && hasFitHooks()) {
            applyFit(FitChange::ResetLine, line);
        } else {
            if (isToms)
                map.tomSplitsHz[i] = kTomDefaults[i];
            else
                map.hatSplits[i] = kHatDefaults[i];
            // A default can lie beyond a neighbour: with 80, 90 and 100 Hz, resetting the first
            // line gives 90, 100 and 115.
            sanitiseSplits(map);
            writeMap();
        }
        if (deps.commitEdit)
            deps.commitEdit();
        repaint();
    } else if (inValueArea(p)) {
        zoomLo = 0.0;
        zoomHi = 1.0;
        repaint();
    }
}

// Changes the span and holds the position `keep` at the same relative height. From the full view,
// keep = 0.75 with a span of 0.5 gives 0.375..0.875, where 0.75 is still three quarters up. The
// ends of the axis take precedence over holding it.
void TriggerRangeOverlay::zoomAround(double keep, double newSpan)
{
    if (!std::isfinite(newSpan) || !std::isfinite(keep))
        return;
    const double s = span();
    newSpan = std::clamp(newSpan, 0.125, 1.0);
    // The inner clamp covers a pointer over the box's padding, where the position lies outside the
    // window.
    zoomLo = std::clamp(keep - std::clamp((keep - zoomLo) / s, 0.0, 1.0) * newSpan, 0.0, 1.0 - newSpan);
    zoomHi = zoomLo + newSpan;
    repaint();
}

void TriggerRangeOverlay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const double d = wheel.deltaY;
    if (!plotBox.contains(e.position) || !std::isfinite(d) || d == 0.0)
        return;
    // A positive delta zooms in, and 0.5 halves the span. The bounds on the exponent and the
    // divisor keep the quotient finite; zoomAround() limits the result.
    zoomAround(valueAtY(e.position.y), span() / std::max(std::pow(2.0, 2.0 * std::clamp(d, -64.0, 64.0)), 1e-6));
}

void TriggerRangeOverlay::mouseMagnify(const juce::MouseEvent& e, float scale)
{
    if (!plotBox.contains(e.position) || !std::isfinite(scale) || !(scale > 0.0f))
        return;
    zoomAround(valueAtY(e.position.y), span() / std::max(static_cast<double>(scale), 1e-6));
}

// Handles undo, redo and a plain Escape; other keys return false, so they can go on to the parent.
bool TriggerRangeOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const bool undoLetter = code == 'Z' || code == 'z', redoLetter = code == 'Y' || code == 'y';
    if (deps.stepHistory && mods.isCommandDown() && !mods.isAltDown() && (undoLetter || redoLetter)) {
        // Not in the middle of a drag: its step is still open.
        if (dragMode != 1) {
            // True asks for redo: either Y, or Z with Shift.
            deps.stepHistory(redoLetter || mods.isShiftDown());
            if (deps.getNoteMap) {
                // Read back at once, so the repaint shows the restored lines without waiting for a
                // tick.
                map = deps.getNoteMap();
                sanitiseSplits(map);
            }
            if (hasFitHooks())
                fitToggle.setToggleState(deps.isFitToSong(), juce::dontSendNotification);
            repaint();
        }
        // The shortcut counts as handled during a drag too, or a parent could step the history
        // under the open edit.
        return true;
    }
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() ||
        mods.isCommandDown())
        return false;
    if (deps.close)
        deps.close();
    return true;
}

void TriggerRangeOverlay::visibilityChanged()
{
    // Keys reach the card only with the focus, which it can take only while on screen;
    // parentHierarchyChanged() tries again for a card made visible before it had a parent.
    if (isShowing())
        grabKeyboardFocus();
}

void TriggerRangeOverlay::parentSizeChanged()
{
    // The card covers whatever hosts it: its backdrop takes the presses outside the panel.
    if (auto* parent = getParentComponent())
        setBounds(parent->getLocalBounds());
}

void TriggerRangeOverlay::parentHierarchyChanged()
{
    parentSizeChanged();
    if (isShowing())
        grabKeyboardFocus();
}

std::unique_ptr<juce::AccessibilityHandler> TriggerRangeOverlay::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

// The first condition that holds decides the text, with AUTO being off ahead of all others. tick()
// repaints the footer only when the AUTO flag or its fit signature changes, so a new condition
// that can change while the card is open must be added there too, or the old text stays.
juce::String TriggerRangeOverlay::statusText() const
{
    if ((isToms ? map.tomsAuto : map.hatAuto) == 0)
        return juce::CharPointer_UTF8("AUTO is off for this lane \xe2\x80\x94 switch it on to classify hits into these ranges.");
    if (!isToms)
        return deps.tap != nullptr
                   ? juce::String(juce::CharPointer_UTF8(
                         "Play the song \xe2\x80\x94 each detected hi-hat lands at its measured openness."))
                   : juce::String("No engine tap attached.");
    if (hasFitHooks()) {
        if (!fitToggle.getToggleState())
            return "You set these lines. RESET gives them back to the song.";
        if (song.liveMode)
            return "In Live mode the lines stay where they are. Drum and Kit mode fit them to the song.";
        if (song.fitValid)
            return "The lines sit between the " + juce::String(song.fitGroups) + " toms Kolvaren hears in this song.";
        return "Play the song and the lines will move between the toms Kolvaren hears.";
    }
    return deps.tap != nullptr
               ? juce::String(juce::CharPointer_UTF8("Play the song \xe2\x80\x94 each detected tom lands at its pitch, in its range."))
               : juce::String("No engine tap attached.");
}

}  // namespace kv6::ui::midiview
