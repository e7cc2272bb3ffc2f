// The overlay's own layout, painting and input: where the chrome goes, the grid box,
// the wheel zoom, the keys and the scroll bars.
#include "ui/zemedit/ZemEditOverlay.h"

#include "format/Result.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::zemedit {

namespace {

constexpr int kR = 16;  // the theme's card radius, also the inset

// Rounds up, so a box sized from the result does not lose the last fraction of a pixel.
int textWidthOf(const juce::Font& font, const juce::String& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(font, text.toRawUTF8()).width));
}

}  // namespace

// r is the height not yet given away. Header, gap and filter row take theirs from the top, the
// detail strip and the zoom row from the bottom, and the grid box gets the remainder. Each share
// is a min against what is left, so in a low window the later parts shrink to zero instead of
// going negative.
void ZemEditOverlay::resized()
{
    const int W = getWidth(), H = getHeight();
    const int cw = std::max(0, W - 20), ch = std::max(0, H - 20);
    const int headerH = std::min(ch, 36);
    int r = ch - headerH;
    const int gapA = std::min(r, 16);
    r -= gapA;
    const int rowH = std::min(r, 48);
    r -= rowH;
    const int labelH = std::min(rowH, 16);
    const int labelTop = 10 + headerH + gapA;
    const int stripTop = labelTop + labelH;
    const int selectorY = stripTop + (rowH - 28) / 2;

    layoutHeader(cw, headerH);

    // DRUM TYPE, right-aligned.
    const int captionW = textWidthOf(drumTypeHeading.getFont(), drumTypeHeading.getText()) + 4;
    int itemTextW = 0;
    {
        juce::ComboBox probe;
        const juce::Font itemFont = drumTypeLook.getComboBoxFont(probe);
        for (int i = 0; i < drumTypeChip.getNumItems(); ++i)
            if (drumTypeChip.getItemId(i) != 0)
                itemTextW = std::max(itemTextW, textWidthOf(itemFont, drumTypeChip.getItemText(i)));
    }
    const int itemW = itemTextW + 40;
    // The block fits the widest item plus 40 pixels and the caption. A third of the row, capped at
    // 104, is the lower bound: a 900 pixel row gives 104, a 240 pixel row gives 80.
    const int want = std::max({itemW, captionW, std::min(cw / 3, 104)});
    const int A = std::min(want, cw);
    const int blockX = 10 + cw - A;
    // In a row narrower than want the chip keeps its full width and hangs over both sides of its
    // block alike: want 104 and A 80 shift it by -12. The level and zoom buttons below are centred
    // on their shares in the same way.
    drumTypeChip.setBounds(blockX + (A - want) / 2, selectorY, want, 28);
    drumTypeHeading.setBounds(blockX, labelTop, A, labelH);

    // Room channel strip and its level button, left.
    const int avail = cw - A;
    const int b = std::min(avail, 28);
    const int space = avail - b;
    // The 34 pixels held back are the 6 pixel gap and the 28 pixel level button, so the strip
    // cannot push the button out. With space 352 and a strip 200 wide, the gap takes 6, the button
    // 28 and the next gap 44, which leaves 74 for the articulation strip. A strip 400 wide is cut
    // to 318 and leaves it nothing.
    const int need = std::min(std::max(0, space - 34), roomChannelStrip.totalWidth());
    const int stripW = std::max(0, std::min(need, space));
    const int stripH = rowH >= 5 ? rowH - 4 : 0;
    // A press or drag in progress refers to the old segment positions, so it is dropped before the
    // bounds change.
    roomChannelStrip.resetInteraction();
    roomChannelStrip.setBounds(10, stripTop + 2, stripW, stripH);
    // setBounds does not repaint when the bounds stay the same, yet the reset may have ended a
    // drag that is still on screen.
    roomChannelStrip.repaint();
    const int g = std::min(space - stripW, 6);
    const int rest = space - stripW - g;
    const int bw = std::min(rest, 28);
    levelsButton.setBounds(10 + stripW + g - (28 - bw) / 2, selectorY, 28, 28);
    // 78 is the gap, the button and the second gap (6 + 28 + 44), so with enough room the
    // articulation heading at 10 + capW starts exactly at artX.
    const int capW = std::min(space, need + 78);
    roomChannelsHeading.setBounds(10, labelTop, capW >= 7 ? capW - 6 : 0, labelH);

    // Articulation strip.
    const int gap = std::min(rest - bw, 44);
    const int artX = 10 + stripW + g + bw + gap;
    const int rest2 = std::max(0, rest - bw - gap);
    const int artW = std::max(0, std::min(rest2, articulationStrip.totalWidth()));
    articulationStrip.resetInteraction();
    articulationStrip.setBounds(artX, stripTop + 2, artW, stripH);
    articulationStrip.repaint();
    articulationHeading.setBounds(10 + capW, labelTop, space - capW, labelH);

    // Below the filter row: the detail strip at the bottom, the zoom row above it.
    const int y1 = 10 + headerH + gapA + rowH + std::min(r, 6);
    // y1 already skips these 6 pixels. From here on y1 + r is the lower edge of the free area, so
    // taking a part's height off r gives that part's top.
    r -= std::min(r, 6);
    const int detailH = std::min(r, 56);
    r -= detailH;
    captionPanel.setBounds(10, y1 + r, cw, detailH);
    r -= std::min(r, 6);
    const int zoomH = std::min(r, 34);
    r -= zoomH;
    const int zoomY = y1 + r;

    const int L = textWidthOf(zoomLabel.getFont(), juce::String::fromUTF8("4\xC3\x97"));
    // 84 is two 34 pixel buttons and the label's 16 pixels of padding. The row is filled from the
    // right, so a narrow window takes from the zoom out button's share first.
    const int zb = std::min(cw, L + 84);
    const int bx = 10 + cw - zb;
    const int b1 = std::min(zb, 34);
    zoomInButton.setBounds(10 + cw - b1 - (34 - b1) / 2, zoomY + (zoomH - 34) / 2, 34, 34);
    const int lw = std::min(zb - b1, L + 16);
    zoomLabel.setBounds(bx + zb - b1 - lw, zoomY, lw, zoomH);
    const int rest3 = zb - b1 - lw;
    const int b2 = std::min(rest3, 34);
    zoomOutButton.setBounds(bx + rest3 - b2 - (34 - b2) / 2, zoomY + (zoomH - 34) / 2, 34, 34);

    // The grid box: the axis and the scroll bars inside it, the columns above them.
    panelRect = {10, y1, cw, r - std::min(r, 6)};
    const int iw = std::max(0, cw - 10), ih = std::max(0, panelRect.getHeight() - 10);
    // The column is 12 wide and the bar in it 10, which leaves 2 pixels between the grid and the
    // bar.
    const int vsW = std::min(iw, 12);
    const int axisH = std::min(ih, 32);
    sessionHitsAxis.setBounds(15, y1 + 5 + ih - axisH, iw - vsW, axisH);
    const int hsH = std::min(ih - axisH, 10);
    hScrollBar.setBounds(15, y1 + 5 + ih - axisH - hsH, iw - vsW, hsH);
    // 42 is the axis (32) and the horizontal bar (10), so at full size the bar ends level with the
    // grid. A 900 by 500 panel gives a grid of 878 by 448.
    vScrollBar.setBounds(15 + iw - vsW, y1 + 5, std::min(iw, 10), std::max(0, ih - 42));
    gridRect = {15, y1 + 5, iw - vsW, ih - axisH - hsH};
    contentArea = gridRect;

    if (levelPanel != nullptr)
        placeLevelPanel();
    if (reviewPanel != nullptr)
        reviewPanel->setCentrePosition(W / 2, H / 2);

    // These come last, when gridRect and contentArea hold the new size.
    updateScrollRange();
    refreshFromModel();
}

void ZemEditOverlay::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const juce::Rectangle<int> clip = g.getClipBounds();
    // The clip is widened by 6 pixels because the shadow lies around the box: a repaint just
    // outside it must draw the shadow again.
    if (!panelRect.isEmpty() && clip.expanded(6).intersects(panelRect)) {
        const int insetW = panelRect.getWidth() < 2 * kR ? 0 : panelRect.getWidth() - 2 * kR;
        const int insetH = panelRect.getHeight() < 2 * kR ? 0 : panelRect.getHeight() - 2 * kR;
        const juce::Rectangle<int> inner(panelRect.getX() + kR, panelRect.getY() + kR, insetW, insetH);
        // A repaint wholly inside the inset cannot touch the rounded corners, the border or the
        // shadow, so a flat fill is enough. A box under 32 pixels wide or high gets an empty inset
        // and takes the full path.
        if (inner.contains(clip)) {
            g.setColour(theme.colour(bgPanel));
            g.fillRect(clip);
        } else {
            widgets::paintSoftShadow(g, panelRect.toFloat(), static_cast<float>(kR));
            widgets::paintRoundedBox(g, bgPanel, border, panelRect.toFloat(), static_cast<float>(kR));
        }
    }
    const juce::Rectangle<int> detail = captionPanel.getBounds();
    if (captionPanel.isVisible() && !detail.isEmpty() && clip.expanded(6).intersects(detail) &&
        !detail.reduced(kR).contains(clip))
        widgets::paintSoftShadow(g, detail.toFloat(), static_cast<float>(kR));
    // Load state 2 is the failure case. The model's own error text wins, and the fixed message is
    // used only when that text is empty.
    if (viewModel.loadState == 2) {
        const std::string text =
            !viewModel.errorText.empty()
                ? viewModel.errorText
                : core::withErrorCode("This zem could not be opened in the editor. It may be damaged, or it may not "
                                     "be a Kolvaren zem.",
                                     420);
        g.setColour(theme.colour(warn));
        g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
        g.drawText(juce::String::fromUTF8(text.c_str()),
                   juce::Rectangle<int>(40, 40, std::max(0, getWidth() - 80), std::max(0, getHeight() - 80)),
                   juce::Justification::centred, true);
    }
}

void ZemEditOverlay::mouseDown(const juce::MouseEvent& e)
{
    // Events can also arrive here from other components through a listener; only a press on the
    // overlay's bare surface clears the selection.
    if (e.eventComponent == this)
        clearSelection();
}

void ZemEditOverlay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The event may carry a child's coordinates, so it is converted before the test against
    // gridRect. One event is one quarter step, however large deltaY is, and the pointer's x within
    // the grid becomes the zoom anchor.
    const auto at = e.getEventRelativeTo(this).getPosition();
    if (!gridRect.contains(at))
        return;
    setZoom(bandZoom + (wheel.deltaY > 0.0f ? 0.25 : -0.25), static_cast<float>(at.x - gridRect.getX()));
}

// Returning true consumes the key; on false JUCE offers it to the parent. Escape closes one panel
// per press, the review panel before the level panel, and only without modifiers.
bool ZemEditOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool anyModifier = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !anyModifier && reviewPanelOpen && reviewPanel != nullptr) {
        removeChildComponent(reviewPanel.get());
        reviewPanel.reset();
        reviewPanelOpen = false;
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey && levelPanel != nullptr) {
        if (anyModifier)
            return false;
        closeLevelPanel(false);
        return true;
    }
    const int code = key.getKeyCode();
    if ((code == 'Z' || code == 'z') && mods.isCommandDown()) {
        if (mods.isShiftDown())
            history.redo();
        else
            history.undo();
        // Either direction may have changed the model, so the check follows both. The key counts
        // as consumed even if there was nothing to undo.
        checkStructure();
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) {
        const auto& m = viewModel.model;
        // The ids are copied, so the list handed over stays whole if the selection changes during
        // the delete. With nothing selected the key is still consumed.
        if (!m.selection.empty())
            confirmDelete(std::vector<std::uint64_t>(m.selection.begin(), m.selection.end()));
        return true;
    }
    return false;
}

void ZemEditOverlay::scrollBarMoved(juce::ScrollBar*, double)
{
    updateScrollRange();
    refreshFromModel();
}

// Trailing zeros go first and then a bare point: 1.00 becomes 1, 1.50 becomes 1.5 and 2.25 stays.
// The button limits must match the clamp in setZoom.
void ZemEditOverlay::updateZoomReadout()
{
    zoomLabel.setColour(juce::Label::textColourId, Theme::get().colour(text));
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%.2f", bandZoom);
    std::string shown = digits;
    while (!shown.empty() && shown.back() == '0')
        shown.pop_back();
    if (!shown.empty() && shown.back() == '.')
        shown.pop_back();
    zoomLabel.setText(juce::String(shown) + juce::String::fromUTF8("\xC3\x97"), juce::dontSendNotification);
    zoomLabel.setJustificationType(juce::Justification::centred);
    zoomOutButton.setEnabled(bandZoom > 1.0);
    zoomInButton.setEnabled(bandZoom < 4.0);
}

// Snaps the request to quarter steps from 1 to 4, then scrolls so that the content under the
// anchor stays where it is. The anchor is an x within the grid; a negative one means the middle.
void ZemEditOverlay::setZoom(double requested, float anchor)
{
    // A NaN would pass through round and clamp, differ from bandZoom and be stored.
    if (!std::isfinite(requested))
        return;
    const double z = std::clamp(std::round(requested * 4.0) / 4.0, 1.0, 4.0);
    // The exact comparison is sound because quarter steps have exact double values.
    if (z == bandZoom)
        return;
    const double old = bandZoom;
    bandZoom = z;
    const double W = static_cast<double>(contentArea.getWidth());
    const double a = anchor >= 0.0f ? static_cast<double>(anchor) : W * 0.5;
    double start = hScrollBar.getCurrentRangeStart();
    // Turns the anchor into a fraction of the old content width and back into pixels at the new
    // one. With W 800, zoom 1 to 2, start 0 and anchor 200: 200 / 800 * 1600 - 200 = 200.
    if (old > 0.0 && W >= 1.0)
        start = (start + a) / (old * W) * W * z - a;
    // Must run before the limit is read, so that start is fitted to the range of the new zoom.
    updateScrollRange();
    const juce::Range<double> total = hScrollBar.getRangeLimit();
    const double s = std::max(start, 0.0);
    const double e = std::max(s + W, s);
    const double length = e - s;
    juce::Range<double> visible = total;
    if (length < total.getLength()) {
        // Slides the window back into the total and keeps its length: in a total of 0 to 1600, a
        // wanted 1000 to 1800 becomes 800 to 1600. A window at least as long as the total shows
        // all of it.
        const double s2 = s < total.getStart() ? total.getStart() : std::min(s, total.getEnd() - length);
        visible = {s2, std::max(e + (s2 - s), s2)};
    }
    // Moved silently, so scrollBarMoved does not run in the middle of the change; the calls below
    // refresh once.
    if (visible != hScrollBar.getCurrentRange())
        hScrollBar.setCurrentRange(visible, juce::dontSendNotification);
    updateScrollRange();
    updateZoomReadout();
    refreshFromModel();
}

void ZemEditOverlay::tick(double)
{
    auto& m = viewModel.model;
    // Chips the commands touched.
    if (!m.changedSamples.empty()) {
        std::vector<std::uint64_t> touched;
        // The swap empties the model's list, so each change is handled once. Sorting is what the
        // binary search below relies on.
        touched.swap(m.changedSamples);
        std::sort(touched.begin(), touched.end());
        for (const auto& column : bandColumns)
            for (const auto& chip : column->chips)
                if (chip->isVisible() && std::binary_search(touched.begin(), touched.end(), chip->sampleId))
                    chip->repaint();
    }
    // Read once, so that all flashes in this pass are measured against the same moment.
    const std::uint32_t now = flashClock();
    if (flashSizedFor != m.structureRevision) {
        flashSizedFor = m.structureRevision;
        triggers.resize(m.samples.size());
        layerTriggers.resize(m.layers.size());
        articulationTriggers.resize(m.articulations.size());
    }
    if (deps.readPlayedFeed) {
        int played[64];
        // The count is clamped to the buffer, so the loop cannot run past it or start from a
        // negative count.
        const int n = std::clamp(deps.readPlayedFeed(played, 64), 0, 64);
        for (int i = 0; i < n; ++i) {
            const int p = played[i];
            triggers.light(static_cast<std::size_t>(std::max(p, 0)), now);
            if (p < 1 || static_cast<std::size_t>(p) > m.samples.size() || !logic::isIndexed(m, static_cast<std::size_t>(p - 1)))
                continue;
            // Played positions count from one: p = 5 is samples[4].
            const logic::Sample& s = m.samples[static_cast<std::size_t>(p - 1)];
            // A negative index turns into a huge value in this cast, so the sign tests below must
            // stay in front of any use of c and a.
            const auto c = static_cast<std::size_t>(s.layer), a = static_cast<std::size_t>(s.articulation);
            // A strip lights up only for a hit outside its active filter. With the layer filter on
            // 2, a hit in layer 5 lights slot 6; with a negative filter nothing is lit.
            if (m.layerFilter >= 0 && m.layerFilter != s.layer && s.layer >= 0 && c < m.layers.size())
                layerTriggers.light(c + 1, now);
            if (m.articulationFilter >= 0 && m.articulationFilter != s.articulation && s.articulation >= 0 &&
                a < m.articulations.size())
                articulationTriggers.light(a + 1, now);
        }
    }
    // chipsLit comes from the previous pass. It keeps the loop going after the last trigger is
    // gone, until the chips have been set back to zero and repainted.
    const bool chipsWanted = !triggers.active.empty() || chipsLit;
    const bool stripsWanted = !layerTriggers.active.empty() || !articulationTriggers.active.empty() || stripFlashRunning;
    if (chipsWanted) {
        bool lit = false;
        for (const auto& column : bandColumns)
            for (const auto& chip : column->chips) {
                if (!chip->isVisible())
                    continue;
                const logic::Sample* s = m.findSample(chip->sampleId);
                // A chip whose sample is no longer in the model goes dark.
                const float level = s == nullptr ? 0.0f
                                                 : triggerFlashAt(triggers.times, triggers.played,
                                                                  static_cast<std::size_t>(std::max(s->kitPosition, 0)), now);
                lit = lit || level > 0.0f;
                if (level != chip->flash) {
                    chip->flash = level;
                    chip->repaint();
                }
            }
        chipsLit = lit;
        triggers.prune(now);
    }
    if (stripsWanted) {
        // Both calls are made before the results are combined; inside one || expression a lit
        // first strip would keep the second from being updated.
        const bool rooms = flashStrip(layerTriggers, channelOrder, now, roomChannelStrip);
        const bool arts = flashStrip(articulationTriggers, articulationOrder, now, articulationStrip);
        stripFlashRunning = rooms || arts;
        layerTriggers.prune(now);
        articulationTriggers.prune(now);
    }
}

}  // namespace kv6::ui::zemedit
