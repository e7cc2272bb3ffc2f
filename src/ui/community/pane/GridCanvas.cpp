// The card view: the home sections, a collection's kits and the results in grid mode.
#include "ui/community/pane/CommunityPane.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/pane/PaneStyle.h"
#include "ui/community/logic/ShareRules.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

namespace {

constexpr const widgets::FontSpec& kGridCell = pane_style::kCell;
constexpr const widgets::FontSpec& kGridButton = pane_style::kButton;
constexpr const widgets::FontSpec& kGridPill = pane_style::kPill;

void gridText(juce::Graphics& g, const juce::String& t, int role, const widgets::FontSpec& font, juce::Rectangle<float> r,
          juce::Justification j, bool ellipsis)
{
    g.setColour(communityColour(role));
    g.setFont(widgets::makeFont(font));
    g.drawText(t, r, j, ellipsis);
}

}  // namespace

CommunityPane::GridCanvas::GridCanvas(CommunityPane& owner) : pane(owner) {}

std::unique_ptr<juce::AccessibilityHandler> CommunityPane::GridCanvas::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// The width follows the label, so the rectangle changes with the kit's status and percent.
// paintCard and pressAt both call this, which keeps the pressed area equal to the drawn one.
juce::Rectangle<int> CommunityPane::GridCanvas::getButtonBounds(const GridCard& card) const
{
    const GetStatus s = getStatusOf(pane.model, card.id);
    const int kind = getButtonKind(s);
    float w = widgets::textWidth(widgets::makeFont(kGridButton), getButtonLabel(kind, s.percent).c_str()).width
              + 24.0f;
    // Room for the ring or tick and its gap, partly taken from the 24 px of padding. At 28 px high
    // the ring and gap need 23.92 px, which leaves about 7.7 px free on each side of ring and
    // label.
    if (kind == progressKind || kind == inLibraryKind)
        w += 15.4f;
    const int bw = static_cast<int>(std::ceil(w));
    const auto b = card.bounds;
    // Sits 12 px from the card's right and bottom edges. A 64 px wide button on a card ending at
    // 300, 280 lands at 224, 240.
    return {b.getRight() - bw - 12, b.getBottom() - 40, bw, 28};
}

void CommunityPane::GridCanvas::paint(juce::Graphics& g)
{
    auto& m = pane.model;
    // Cleared on each paint and set again only by the panel that is really drawn. pressAt tests
    // these first, so a leftover rectangle would swallow presses meant for cards.
    pane.retryBounds = pane.shareBounds = {};
    const int W = getWidth(), H = getHeight();
    const auto cardsAndSections = [&] {
        paintSections(g);
        for (std::size_t i = 0; i < pane.gridCards.size(); ++i)
            paintCard(g, pane.gridCards[i], static_cast<int>(i) == hoverCard);
    };
    // The bottom of the last card, taken as the end of the content. It relies on no earlier card
    // reaching lower than the last one.
    const int c = pane.gridCards.empty() ? 0 : pane.gridCards.back().bounds.getBottom();
    // In view 1 collectionState alone decides between the panel and the cards; the result and
    // trending lists are not looked at.
    if (m.view == 1) {
        if (m.collectionState != logic::loaded)
            pane.retryBounds = paintStatusPanel(g, m.collectionState, {0, 0, W, H});
        else
            cardsAndSections();
        return;
    }
    const bool results = isResultsMode(m);
    const auto& ids = results ? m.listIds : m.trendingIds;
    const std::uint8_t state = results ? m.listState : m.trendingState;
    // Nothing to list yet, and the list is not loaded either. Results get a panel over the whole
    // canvas, while a home page that already has cards from its sections keeps them.
    if (ids.empty() && state != logic::loaded) {
        if (results || pane.gridCards.empty()) {
            pane.retryBounds = paintStatusPanel(g, state, {0, 0, W, H});
        } else {
            cardsAndSections();
            // The panel takes what is left under the cards: with H 800 and cards ending at 500 it
            // is 300 px high. Cards that reach past the canvas leave it a height of 0, never a
            // negative one.
            pane.retryBounds = paintStatusPanel(g, state, {0, c, W, std::max(0, H - c)});
        }
        return;
    }
    // Past the test above an empty list is a loaded one, so this is a real empty answer and not a
    // pending one.
    if (ids.empty()) {
        pane.shareBounds = paintEmptyPanel(g, m, W, H, static_cast<bool>(pane.hooks.chooseZemToShare));
        return;
    }
    cardsAndSections();
    if (results && !pane.gridCards.empty() && m.listState == logic::offline)
        gridText(g, juce::String::fromUTF8("You\xE2\x80\x99re offline. Scroll again once you\xE2\x80\x99re connected."),
             textMuted, kGridCell, {18.0f, float(c + 4), float(W - 36), 20.0f}, juce::Justification::centred, true);
}

void CommunityPane::GridCanvas::paintSections(juce::Graphics& g)
{
    const int W = getWidth();
    const widgets::FontSpec titleFont{11.0f, 800, 2.0f};
    for (const GridSection& s : pane.gridSections) {
        // A negative dividerY marks a section without a line above it.
        if (s.dividerY >= 0) {
            g.setColour(communityColour(borderSoft));
            g.fillRect(18, s.dividerY, W - 36, 1);
        }
        gridText(g, juce::String::fromUTF8(s.title.c_str()), ui::text, titleFont, s.titleBounds.toFloat(),
             juce::Justification::centredLeft, false);
        if (!s.subtitle.empty()) {
            // The subtitle follows the title on the same line, so it starts 10 px after the
            // title's measured width and gets what remains of the title's bounds, down to 0.
            const int tw = static_cast<int>(widgets::textWidth(widgets::makeFont(titleFont), s.title.c_str()).width);
            const auto t = s.titleBounds;
            gridText(g, juce::String::fromUTF8(s.subtitle.c_str()), textMuted, kGridCell,
                 juce::Rectangle<float>(float(t.getX() + tw + 10), float(t.getY()),
                                        float(std::max(0, t.getWidth() - tw - 10)), float(t.getHeight())),
                 juce::Justification::centredLeft, false);
        }
        // Drawn inside the same seeAllBounds that pressAt tests.
        gridText(g, juce::String::fromUTF8("SEE ALL \xE2\x80\xBA"), textMuted, kGridPill, s.seeAllBounds.toFloat(),
             juce::Justification::centredRight, false);
        if (!s.note.empty())
            gridText(g, juce::String::fromUTF8(s.note.c_str()), textMuted, {14.0f, 400, 0.0f}, s.noteBounds.toFloat(),
                 juce::Justification::centredLeft, true);
    }
}

void CommunityPane::GridCanvas::paintCard(juce::Graphics& g, const GridCard& card, bool hovered)
{
    const auto& m = pane.model;
    const auto it = m.itemStore.find(card.id);
    // A card whose item is not in the store paints nothing, and pressAt ignores presses on it in
    // the same way.
    if (it == m.itemStore.end())
        return;
    const auto& kit = it->second;
    const int x = card.bounds.getX(), y = card.bounds.getY(), w = card.bounds.getWidth(), h = card.bounds.getHeight();
    const float r = std::min(float(h) / 2.0f, 10.0f);
    // Playing is recognised by the preview's url. The test for an empty address keeps a preview
    // with an empty url from looking as if it played while nothing does.
    const bool playing = kit.preview && !pane.playingAddress.empty() && kit.preview->url == pane.playingAddress;
    widgets::paintRoundedBox(g, bgRaised, playing ? accent : (hovered ? borderBright : borderSoft),
                             card.bounds.toFloat(), r);
    // The wave band: its 512-point outline and rounded clip cost most of a card's paint.
    const juce::Colour waveColour = drumColour(kit.drum);
    // The key has to name everything the band is drawn from: theme, width, corner radius, both
    // colours and each wave level. Anything new used in the drawing below must be added here, or
    // the kept picture would go on showing the old state.
    bandKey.clear();
    bandKey.add(widgets::themeGeneration()).add(w).add(r).add(communityColour(plotBg)).add(waveColour);
    bandKey.add(static_cast<int>(kit.wave.size()));
    for (const std::uint8_t level : kit.wave)
        bandKey.add(static_cast<int>(level));
    bands.paint(g, card.id, bandKey, {x, y, w, 100}, [&](juce::Graphics& art) {
        juce::Graphics::ScopedSaveState keep(art);
        juce::Path band;
        // The band lies 1 px inside the card's border, so its radius is 1 px smaller to run
        // parallel with it. Only the top corners are rounded, as the bottom edge meets the line at
        // y + 100.
        const float rr = std::max(0.0f, r - 1.0f);
        band.addRoundedRectangle(float(x + 1), float(y + 1), float(std::max(w - 2, 0)), 98.0f, rr, rr, true, true,
                                 false, false);
        // Clipping keeps the wave out of the rounded corners, and the saved state above takes the
        // clip off again at the end.
        art.reduceClipRegion(band);
        art.setColour(communityColour(plotBg));
        art.fillPath(band);
        paintWaveArt(art, kit.wave, waveColour, {float(x + 1), float(y + 5), float(w - 2), 90.0f}, 0.3f);
    });
    g.setColour(communityColour(borderSoft));
    g.fillRect(x + 1, y + 100, w - 2, 1);
    paintDrumChip(g, kit.drum, communityColour(bgDeep).withAlpha(static_cast<juce::uint8>(0xB8)),
                  {float(x + 10), float(y + 10), drumChipWidth(kit.drum), 22.0f});
    // A negative percent means the card has no match to show; 0 is still shown.
    if (card.matchPercent >= 0) {
        const std::string label = std::to_string(card.matchPercent) + "% MATCH";
        const float pw = widgets::textWidth(widgets::makeFont(kGridPill), label.c_str()).width + 18.0f;
        // Right-aligned 10 px from the card's edge, so a longer label grows to the left.
        paintPill(g, label, kGridPill, communityColour(onAccent), communityColour(accent), communityColour(accent),
                  {float(x + w - 10) - pw, float(y + 10), pw, 22.0f});
    }
    // pressAt repeats these offsets, 10 and 58 with a size of 32, so both places have to change
    // together.
    if (kit.preview)
        paintAuditionButton(g, playing, true, {float(x + 10), float(y + 58), 32.0f, 32.0f});
    const int tx = x + 12, tw = std::max(0, w - 24);
    // The height below the band is handed out from the top: name, maker, gap, then figure boxes,
    // each taking at most what is left. A 230 px card has 120 px of room and gives 21, 19, 6 and
    // 40; a 140 px card has 30 and gives 21, 9, 0 and 0. No part can become negative.
    const int room = std::max(0, h - 110), ty = y + 110;
    const int nh = std::min(room, 21);
    const int bh = std::min(room - nh, 19);
    const int bw = textWidthUp(kGridCell, "by ");
    const int gap = std::min(room - nh - bh, 6);
    const int th = std::min(room - nh - bh - gap, 40);
    const int sy = ty + nh + bh + gap;
    // Four boxes with three 4 px gaps: a tw of 276 gives boxes of 66 px.
    const int tl = (tw - 12) / 4;
    const std::string values[4] = {std::to_string(kit.articulations), std::to_string(kit.dynamicGroups),
                                   std::to_string(kit.roundRobins), formatCompactCount(kit.samples)};
    const char* labels[4] = {"ARTIC.", "DYNAMIC", "ROUND R.", "SAMPLES"};
    for (int i = 0; i < 4; ++i)
        widgets::paintRoundedBox(g, bgInset, borderSoft,
                                 juce::Rectangle<float>(float(tx + i * (tl + 4)), float(sy), float(tl), float(th)),
                                 0.7f * std::min(float(th) / 2.0f, 10.0f));
    // The card's name, maker and figures, none over another shape's edge: kept while they
    // read the same.
    textKey.clear();
    // Width and height are in the key because the text places derive from them. As with the band,
    // a new text drawn below needs its value added here.
    textKey.add(widgets::themeGeneration()).add(w).add(h).add(juce::String::fromUTF8(kit.name.c_str()));
    textKey.add(juce::String::fromUTF8(kit.handle.c_str()));
    for (const auto& v : values)
        textKey.add(juce::String(v));
    // The area runs from just under the band's line to the bottom of the figure boxes. For the 230
    // px card that is 95 px, and it has to enclose each text drawn inside.
    texts.paint(g, card.id, textKey, {x + 1, y + 101, std::max(0, w - 2), std::max(0, sy + th - y - 101)},
                [&](juce::Graphics& t) {
                    gridText(t, juce::String::fromUTF8(kit.name.c_str()), textBright, {16.0f, 700, 1.0f},
                             juce::Rectangle<float>(float(tx), float(ty), float(tw), float(nh)),
                             juce::Justification::centredLeft, true);
                    const int by = ty + nh;
                    gridText(t, "by", textMuted, kGridCell, juce::Rectangle<float>(float(tx), float(by), float(tw), float(bh)),
                             juce::Justification::centredLeft, false);
                    gridText(t, juce::String::fromUTF8(kit.handle.c_str()), ui::text, kGridCell,
                             juce::Rectangle<float>(float(tx + bw + 1), float(by), float(std::max(0, tw - bw - 1)),
                                                    float(bh)),
                             juce::Justification::centredLeft, true);
                    for (int i = 0; i < 4; ++i) {
                        const int bx = tx + i * (tl + 4);
                        gridText(t, values[i], textBright, {14.0f, 700, 0.0f}, {float(bx), float(sy + 2), float(tl), 24.0f},
                                 juce::Justification::centred, false);
                        gridText(t, labels[i], textMuted, {10.5f, 400, 0.0f},
                                 {float(bx), float(sy + 22), float(tl), float(std::max(0, th - 25))},
                                 juce::Justification::centred, false);
                    }
                });
    const auto button = getButtonBounds(card);
    const int by = button.getY();
    // The star is either full or empty: it tells whether there are ratings at all, and the average
    // appears only in the text beside it.
    paintStar(g, {float(tx + 6), float(by + 14)}, 6.0f, kit.ratingCount > 0 ? 1.0f : 0.0f);
    const std::string rating = ratingText(kit.ratingCount, kit.ratingAvg) + " \xC2\xB7 ";
    const float rw = widgets::textWidth(widgets::makeFont(kGridCell), rating.c_str()).width;
    gridText(g, juce::String::fromUTF8(rating.c_str()), textMuted, kGridCell,
         {float(tx + 15), float(by), rw + 1.0f, 28.0f}, juce::Justification::centredLeft, false);
    // The rest of this line is placed from the measured rating text: the heart takes 12 px after
    // it, and the counts start 1 px later.
    const float heartX = float(tx + 15) + rw + 1.0f;
    g.setColour(communityColour(textMuted));
    g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::heart), {heartX, float(by), 12.0f, 28.0f},
                                     11.0f));
    const float lx = float(tx + 15) + rw + 14.0f;
    // The counts end 6 px before the button. A wide button can leave them no room, hence the floor
    // of 0 on the width.
    gridText(g, juce::String::fromUTF8((formatCompactCount(kit.likes) + " \xC2\xB7 " + formatCompactCount(kit.gets)).c_str()),
         textMuted, kGridCell, {lx, float(by), std::max(0.0f, float(button.getX() - 6) - lx), 28.0f},
         juce::Justification::centredLeft, true);
    // Read from the same model as in getButtonBounds within one paint, so the label fits the width
    // worked out there.
    const GetStatus s = getStatusOf(m, kit.id);
    const int kind = getButtonKind(s);
    paintGetButton(g, kind, juce::String(getButtonLabel(kind, s.percent)), kGridButton, s.percent,
                   button.toFloat());
}

void CommunityPane::GridCanvas::mouseMove(const juce::MouseEvent& e)
{
    int hit = -1;
    for (std::size_t i = 0; i < pane.gridCards.size(); ++i)
        if (pane.gridCards[i].bounds.contains(e.getPosition())) {
            hit = static_cast<int>(i);
            break;
        }
    // Moves within one card change nothing, so the canvas is repainted only when the hovered card
    // changes.
    if (hit != hoverCard) {
        hoverCard = hit;
        repaint();
    }
}

void CommunityPane::GridCanvas::mouseExit(const juce::MouseEvent&)
{
    if (hoverCard != -1) {
        hoverCard = -1;
        repaint();
    }
}

void CommunityPane::GridCanvas::mouseDown(const juce::MouseEvent& e) { pressAt(e.getPosition()); }

void CommunityPane::GridCanvas::pressAt(juce::Point<int> p)
{
    // Panels come first, then section links, then cards. The rectangles of panels that are not
    // shown are empty and contain no point.
    if (pane.retryBounds.contains(p))
        return pane.pressRetry();
    if (pane.shareBounds.contains(p))
        return pane.pressShareZem();
    auto& m = pane.model;
    for (const GridSection& s : pane.gridSections) {
        if (!s.seeAllBounds.contains(p))
            continue;
        // With matching off, a press on the kind 1 link leaves filter, sort and seeAll as they are
        // and does not restart the browse.
        if (s.kind == 1 && !m.matchEnabled)
            return pane.afterBrowseClick();
        if (s.kind == 1) {
            // The drum of the recorded lane and sort 0 are set before restartBrowse, so they are
            // in place when it runs.
            m.drumFilter = static_cast<std::uint8_t>(drumFromWord(pane_style::laneWord(m.recordedLane)));
            m.sort = 0;
        }
        m.seeAll = true;
        m.restartBrowse();
        return pane.afterBrowseClick();
    }
    for (const GridCard& card : pane.gridCards) {
        // Within a card the audition button wins, then the get button; a press anywhere else on it
        // opens the detail.
        if (!card.bounds.contains(p))
            continue;
        const auto it = m.itemStore.find(card.id);
        if (it == m.itemStore.end())
            return;
        const auto b = card.bounds;
        // The 32 px square that paintCard uses, with the far edges left out: x offsets 10 to 41
        // and y offsets 58 to 89 hit.
        if (it->second.preview && p.x >= b.getX() + 10 && p.x < b.getX() + 42 && p.y >= b.getY() + 58
            && p.y < b.getY() + 90)
            return pane.toggleAudition(it->second.preview->url);
        // A copy, because card refers into pane.gridCards, and the calls below must not depend on
        // that list staying as it is.
        const std::string id = card.id;
        if (getButtonBounds(card).contains(p))
            return pane.getOrLoad(id, false);
        m.openDetail(id);
        return pane.afterBrowseClick();
    }
}

}  // namespace kv6::ui::community
