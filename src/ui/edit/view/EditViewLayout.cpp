// The edit page's layout (standard, wide and edit-locked) and what it paints itself:
// the panel boxes, the hit-velocity row's labels, the selected hit's sample caption.
#include "ui/edit/view/EditView.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

int floor0(int v) { return std::max(v, 0); }

// The wide layout's card: two columns of 252 px, 42 px apart.
constexpr int kWideColumn = 252, kWideColumnGap = 42;

const widgets::FontSpec kTabFont{10.5f, 800, 1.5f};
const widgets::FontSpec kRowLabelFont{10.5f, 800, 1.5f};

}  // namespace

EditView::RailScroll::RailScroll()
{
    setName("Rail scroll");
    setScrollBarsShown(true, false);
    // layoutRailContent reads this thickness back when it narrows a content that needs scrolling,
    // so the two stay in step if it changes.
    setScrollBarThickness(8);
}

// The height has just two steps: four or more shown rows give 228 px, and zero to three give 180
// px, so the panel doesn't grow row by row.
int EditView::layersHeight() const { return std::clamp(layersPanel->shown.shownRows, 0, 4) == 4 ? 228 : 180; }

// An unset hook counts as enabled, so the stack panel is hidden only when a hook is there and
// returns false.
bool EditView::stackShown() const { return !model.stackingEnabled || model.stackingEnabled(); }

// At most three slots add to the height, and further ones only add a fixed 8 px. No slots give 0 +
// 26 + 4 = 30 px, two give 60 + 32 + 4 = 96 px, and five give 90 + 32 + 8 + 4 = 134 px.
int EditView::stackHeight() const
{
    const int n = static_cast<int>(stackPanel->shownSlots.size());
    return 30 * std::min(n, 3) + (n == 0 ? 26 : 32) + (n > 3 ? 8 : 0) + 4;
}

// Measures the card without moving it by running layoutCard twice on the same input, first as one
// column at the card's current width, then as two. The row positions come from the single column;
// the wide pass supplies only its height.
EditView::CardRows EditView::cardRows(int layersGap, int stackGap) const
{
    const ZemCard& card = *zemCard;
    CardLayoutInput in;
    in.width = card.getWidth();
    in.notice = !card.zemInfo.notice.empty();
    in.layersGap = layersGap;
    in.stackGap = stackGap;
    in.mode = static_cast<int>(card.routeMode);
    in.speedRevealed = card.speedRevealed;
    const CardGeometry single = layoutCard(in);
    in.column = kWideColumn;
    in.gap = kWideColumnGap;
    in.width = kWideColumn;
    CardRows r;
    r.e = single.e;
    r.block = single.block;
    r.o = single.o;
    r.single = single.height;
    r.wide = layoutCard(in).height;
    return r;
}

// The width the bar needs when it shares the toolbar's row; layoutWide compares it with the room
// there. Label widths are fractional, so the sum is rounded up rather than cut.
int EditView::hitBarIdealWidth() const
{
    const float labels = hitBar.drumLabel.idealWidth() + hitBar.retriggerValue.idealWidth();
    const int buttons =
        hitBar.removeSimilar.idealWidth() + hitBar.keepSimilar.idealWidth() + hitBar.resetButton.idealWidth();
    return static_cast<int>(std::ceil(labels + static_cast<float>(buttons) + 380.0f));
}

// Stacks the card, the layers panel and the stack panel inside the scrolled content and sets the
// content's height from the card's answer. layoutStandard calls it a first time just to learn that
// height, so it has to stay repeatable.
void EditView::layoutRailContent(int width, int viewportHeight, bool wide)
{
    const int layersH = layersHeight();
    const bool stack = stackShown();
    const int stackH = stack ? stackHeight() : 0;
    const int cardW = wide ? 2 * kWideColumn + kWideColumnGap : width;
    const int columnW = wide ? kWideColumn : width;
    auto place = [&](int w) {
        stackPanel->setVisible(stack);
        // The card reserves the panels' gaps inside its rows and says where they sit.
        zemCard->setReservedGaps(layersH + 4, stack ? stackH + 4 : 0, wide ? kWideColumn : 0,
                                 wide ? kWideColumnGap : 0);
        // The steps build on each other: the gaps and the width are set before the height is asked
        // for, and the geometry is read once the card has its final bounds. Reading it earlier
        // could place the panels by the previous layout.
        zemCard->setSize(w, zemCard->getHeight());
        const int cardH = zemCard->neededHeight();
        zemCard->setBounds(0, 0, w, cardH);
        const CardGeometry& g = zemCard->geometry;
        layersPanel->setBounds(0, g.layersTop, wide ? columnW : w, layersH);
        stackPanel->setBounds(0, g.stackTop, wide ? columnW : w, stackH);
        railContent.setSize(w, cardH + 4);
    };
    // In the wide layout the card is 2 * 252 + 42 = 546 px wide. The full rail viewport there is
    // 588 - 32 = 556 px, which leaves room for the 8 px scrollbar, so only the standard layout
    // needs the narrower second pass.
    place(cardW);
    // A content taller than the viewport leaves room for the scrollbar.
    if (!wide && railContent.getHeight() > viewportHeight)
        place(floor0(width - railScroll.getScrollBarThickness()));
    // The view is scrolled to the stack panel only if the slot count, the selected lane or the
    // panel's bounds differ from the last pass. Other layout passes leave the scroll position
    // alone.
    const RailKey key{static_cast<int>(stackPanel->shownSlots.size()), model.selectedLane, stackPanel->getBounds()};
    if (!(key == railKey)) {
        railKey = key;
        if (stack) {
            const auto b = stackPanel->getBounds();
            const int top = railScroll.getViewPositionY();
            // A panel cut off at either end is brought in by lining its bottom up with the
            // viewport's. With a 400 px viewport and a panel ending at 520 the view moves to 120;
            // a panel ending above 400 moves it to 0.
            if (b.getBottom() > top + viewportHeight || b.getY() < top)
                railScroll.setViewPosition(0, std::max(0, b.getBottom() - viewportHeight));
        }
    }
}

// An empty box means there is no bottom panel: the tabs and both panels are hidden and get empty
// bounds. Otherwise both panels get the same rectangle, whichever tab is selected.
void EditView::layoutBottomPanel(juce::Rectangle<int> box, int tabsTop, int panelTop, int bandWidth)
{
    bottomBox = box;
    const bool show = !box.isEmpty();
    panelTabs.setVisible(show);
    const bool velocity = panelTabs.selected == 1;
    // A real change of visibility here also reaches an attached VelocityVisibilityWatcher, which
    // then stops the trigger feed and clears the flash.
    velocityMap.setVisible(show && velocity);
    envelopePanel.setVisible(show && !velocity);
    if (!show) {
        panelTabs.setBounds({});
        velocityMap.setBounds({});
        envelopePanel.setBounds({});
        return;
    }
    const juce::Font font = widgets::makeFont(kTabFont);
    int tabsW = 0;
    for (const auto& label : panelTabs.labels)
        tabsW += static_cast<int>(std::ceil(widgets::textWidth(font, label.toRawUTF8()).width)) + 24;
    // Each label takes its rounded-up text width plus 24 px, but the strip stays 12 px narrower
    // than its band. Below, the band is centred in the box and the strip in the band.
    tabsW = std::min(tabsW, floor0(bandWidth - 12));
    const int bandX = box.getX() + (box.getWidth() - bandWidth) / 2;
    panelTabs.setBounds(bandX + (bandWidth - tabsW) / 2, box.getY() + tabsTop, tabsW, 28);
    const juce::Rectangle<int> panel(box.getX(), box.getY() + panelTop, box.getWidth(),
                                     floor0(box.getHeight() - panelTop));
    velocityMap.setBounds(panel);
    envelopePanel.setBounds(panel);
}

// Splits the area from top to bottom into overview, status band and detail lane, with the lane
// taking what is left. In view mode 0 a wide area 600 px high gives a 300 px overview, a band of
// 300 / 8 = 37 px and a 263 px lane. In other modes the overview and the band have no height and
// the lane fills the area.
void EditView::layoutWaveArea(juce::Rectangle<int> w)
{
    waveArea = w;
    const int overviewH = model.viewMode == 0 ? static_cast<int>(w.getHeight() * (wideLayout ? 0.5 : 0.42)) : 0;
    laneOverview.setVisible(overviewH > 0);
    laneOverview.setBounds(w.getX(), w.getY(), w.getWidth(), overviewH);
    overviewBottom = overviewH > 0 ? laneOverview.getBottom() : w.getY();
    const int band = overviewH > 0 ? std::min(42, floor0(w.getHeight() - overviewH) / 8) : 0;
    waveStatusBand.setBounds(w.getX(), overviewBottom, w.getWidth(), band);
    const juce::Rectangle<int> lane(w.getX(), overviewBottom + band, w.getWidth(),
                                    floor0(w.getBottom() - overviewBottom - band));
    detailLane.setBounds(lane);
    thresholdOverlay.setBounds(lane);
    // The overlay covers exactly the lane, and this box is in the overlay's own coordinates, hence
    // the zero origin. It has to be set before layoutLabels runs.
    thresholdOverlay.labelBox = {0.0f, 0.0f, static_cast<float>(lane.getWidth()), static_cast<float>(lane.getHeight())};
    thresholdOverlay.labelBoxRadius = 10.0f;
    thresholdOverlay.layoutLabels();
    if (w.getWidth() > 0 && w.getHeight() > 0)
        placeLegend();
    layoutStatusPills();
}

void EditView::resized()
{
    const int W = getWidth(), H = getHeight();
    if (similarScanProgress != nullptr)
        similarScanProgress->setBounds(W / 2 - 210, H / 2 - 75, 420, 150);
    if (sampleChooser != nullptr)
        sampleChooser->setBounds(getLocalBounds());
    if (wideLayout)
        layoutWide(W, H);
    else
        layoutStandard(W, H);
    // Comes last because the lane has its new bounds only after one of the two layouts has run.
    viewState.updateFocusWindow();
}

// Three columns: the sample pane on the left, the rail on the right and the wave area between
// them, with the hit bar below the first and the last. At a width of 1200 the pane and the rail
// take 296 px each, and the middle starts at 314 and is 904 - 296 - 18 - 12 = 578 px wide.
void EditView::layoutStandard(int W, int H)
{
    const int R = std::min(W, 296);
    const int A = W - R;
    samplePane->wideMode = 0;
    if (samplePane->shownWideMode != 0) {
        samplePane->shownWideMode = 0;
        samplePane->repaint();
    }
    setHitBarInline(false);
    const int barX = std::min(A, 10);
    hitBar.setBounds(barX, H - 54, floor0(A - barX - 12), floor0(std::min(H, 54) - 6));
    const int paneW = std::min(A, 296);
    samplePane->setBounds(0, 0, paneW, floor0(H - 54 - 12));
    paneBox = samplePane->getBounds().withTrimmedLeft(10).withTrimmedRight(4).withTrimmedTop(6);
    paneBox.setSize(std::max(paneBox.getWidth(), 12), std::max(paneBox.getHeight(), 12));
    const int x0 = paneW + 18;
    const int Wm = floor0(A - paneW - 18 - 12);
    toolbarArea = {x0, 32, Wm, 34};
    layoutToolbar();
    const int top = 32 + 34 + 12;
    layoutWaveArea({x0, top, Wm, floor0(H - 54 - 12 - top)});

    railBox = {A + 10, 6, floor0(R - 20), floor0(H - 12)};
    const int vx = A + 16, vw = floor0(R - 32), E = floor0(H - 24);
    // Locked edits: no panels below the rail, which takes the whole height.
    if (hitEditingLock) {
        railScroll.setBounds(vx, 12, vw, E);
        layoutRailContent(vw, E, false);
        layoutBottomPanel({}, 0, 0, 0);
        return;
    }
    // A trial pass with the full height, made only to learn the content's height. The second pass
    // below uses the viewport that remains once the bottom panel has its share.
    layoutRailContent(vw, E, false);
    const int C = railContent.getHeight();
    // The bottom panel takes the room the content leaves, between 130 and 248 px. With E = 800,
    // content of 640 px leaves 160 px, so h2 is 74, the panel gets 160 and nothing scrolls.
    // Content of 700 px leaves too little, so the panel keeps 130 and the rail scrolls in 670 px.
    const int h2 = E - C < 131 ? 59 : std::min((E - C - 12) / 2, 118);
    const int bottomH = std::min(2 * h2 + 12, E);
    railScroll.setBounds(vx, 12, vw, floor0(E - bottomH));
    layoutRailContent(vw, railScroll.getHeight(), false);
    const juce::Rectangle<int> box(vx, 12 + E - bottomH, vw, bottomH);
    layoutBottomPanel(box, 3, 3 + 28 + 6, box.getWidth());
}

void EditView::layoutWide(int W, int H)
{
    samplePane->wideMode = samplePane->mapOpen && W >= 2338 ? 2 : 1;
    if (samplePane->wideMode != samplePane->shownWideMode) {
        samplePane->shownWideMode = samplePane->wideMode;
        samplePane->repaint();
    }
    const int P = std::min(W, 588);
    const int paneW = std::min(W - P, samplePane->wideMode == 2 ? 660 : 350);
    samplePane->setBounds(0, 0, floor0(paneW), H);
    paneBox = samplePane->getBounds().withTrimmedLeft(10).withTrimmedRight(4).withTrimmedTop(6);
    paneBox.setSize(std::max(paneBox.getWidth(), 12), std::max(paneBox.getHeight(), 12));
    const int x0 = floor0(paneW) + 18;
    const int A = W - P;
    const int Wm = floor0(A - x0 - 12);
    toolbarArea = {x0, 10, Wm, 34};
    const juce::Font labelFont = widgets::makeFont(kRowLabelFont);
    const int rowNeed = static_cast<int>(std::ceil(widgets::textWidth(labelFont, "HIT VELOCITY:").width)) + 800;
    const int ideal = hitBarIdealWidth();
    // The bar joins the toolbar's row only if both fit. With an ideal width of 700 and a row need
    // of 900, Wm must be at least 700 + 900 + 7 + 12 = 1619 px; otherwise the bar stays at the
    // bottom, as in the standard layout.
    const bool inlineBar = Wm - 12 >= ideal + rowNeed + 7;
    setHitBarInline(inlineBar);
    int waveBottom = H - 54 - 12;
    if (inlineBar) {
        // The bar opens the row; the row's own controls follow past the divider.
        hitBar.setBounds(x0, 10, ideal, 34);
        toolbarArea = {x0 + ideal + 17, 10, floor0(Wm - ideal - 17), 34};
        // With no bar at the bottom the wave area runs down to the page margin, 54 px further than
        // in the other case.
        waveBottom = H - 12;
    } else {
        const int barX = std::min(A, x0 - 8);
        hitBar.setBounds(barX, H - 54, floor0(A - barX - 12), floor0(std::min(H, 54) - 6));
    }
    layoutToolbar();
    const int top = 10 + 34 + (inlineBar ? 10 : 12);
    layoutWaveArea({x0, top, Wm, floor0(waveBottom - top)});

    railBox = {A + 10, 6, floor0(P - 20), floor0(H - 12)};
    const int vx = A + 16, vw = floor0(P - 32), E = floor0(H - 24);
    railScroll.setBounds(vx, 12, vw, E);
    layoutRailContent(vw, E, true);
    if (hitEditingLock) {
        layoutBottomPanel({}, 0, 0, 0);
        return;
    }
    // Beside the layers column, below the card's second column (its lower rows' block).
    const int upper = zemCard->geometry.lowerBox[1].getBottom() + 4;
    // The x offset is one card column plus the gap, 252 + 42 = 294, which puts the box under the
    // second column. Its height never falls below 130 px, however little is left under the card.
    const juce::Rectangle<int> box(vx + 294, 12 + upper, 252, std::max(130, E - upper));
    layoutBottomPanel(box, 9, 37, 240);
}

void EditView::setHitBarInline(bool inlineBar)
{
    // Both layouts call this on every resize, so an unchanged state must not cause a repaint. The
    // page's flag and the bar's own are set together, because paint reads the first.
    if (inlineBar == hitBarInline)
        return;
    hitBarInline = inlineBar;
    hitBar.inlineLayout = inlineBar;
    hitBar.repaint();
}

// --- painting -------------------------------------------------------------------------------

void EditView::themeChanged()
{
    const auto& theme = Theme::get();
    widgets::styleTextField(velocityField, accent);
    velocityField.setColour(juce::TextEditor::highlightedTextColourId, theme.colour(textBright));
    // A TextEditor keeps the colour its text was entered with, so text already in the field has to
    // be recoloured explicitly.
    velocityField.applyColourToAllText(theme.colour(textBright), true);
    repaint();
}

void EditView::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    g.fillAll(theme.colour(bgDeep));
    const auto clip = g.getClipBounds();
    const float radius = static_cast<float>(theme.radiusCard);
    const auto box = [&](juce::Rectangle<int> r, int fill) {
        if (r.isEmpty() || !r.intersects(clip))
            return;
        const auto inner = r.reduced(static_cast<int>(radius));
        // A repaint that stays clear of the edges by the corner radius can't touch border, corners
        // or shadow, so a flat fill of the clip is enough. This keeps small repaints inside a box
        // cheap.
        if (inner.contains(clip)) {
            g.setColour(theme.colour(fill));
            g.fillRect(clip);
            return;
        }
        widgets::paintSoftShadow(g, r.toFloat(), radius);
        widgets::paintRoundedBox(g, fill, border, r.toFloat(), radius);
    };
    box(paneBox, bgPanel);
    box(waveArea.expanded(6), plotBg);
    box(railBox, bgPanel);
    // Drawn after the rail's box because it lies on top of it.
    if (!bottomBox.isEmpty())
        widgets::paintRoundedBox(g, bgPanel, borderSoft, bottomBox.toFloat(), radius);
    if (!hitBarInline && hitBar.isVisible() && !hitBar.getBounds().reduced(6).contains(clip))
        widgets::paintSoftShadow(g, hitBar.getBounds().expanded(6).toFloat(), radius);

    const juce::Font labelFont = widgets::makeFont(kRowLabelFont);
    if (velocityField.isVisible() && hitVelocityLabel.getWidth() > 0 && toolbarArea.intersects(clip)) {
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
        // The primary text gets its own width from the left and the secondary the rest; either is
        // shortened with an ellipsis if it doesn't fit.
        g.drawText(primary, captionRect.withWidth(primaryWidth), juce::Justification::centredLeft, true);
        g.drawText(secondary, captionRect.withTrimmedLeft(primaryWidth), juce::Justification::centredLeft, true);
        if (hitBarInline) {
            g.setColour(theme.colour(border));
            // The divider sits in the middle of the 17 px that layoutWide leaves between bar and
            // toolbar: 8 px, the line, 8 px.
            g.fillRect(hitBar.getRight() + 8, hitBar.getBounds().getCentreY() - 9, 1, 18);
        }
    }
}

void EditView::paintOverChildren(juce::Graphics& g)
{
    // The progress box floats above its siblings, so its shadow has to fall on them. Painted in
    // paint it would lie beneath the page's children.
    if (similarScanProgress == nullptr || !similarScanProgress->isVisible())
        return;
    const float radius = static_cast<float>(Theme::get().radiusCard);
    const auto b = similarScanProgress->getBounds();
    if (!b.reduced(static_cast<int>(radius)).contains(g.getClipBounds()))
        widgets::paintSoftShadow(g, b.toFloat(), radius);
}

}  // namespace kv6::ui::edit
