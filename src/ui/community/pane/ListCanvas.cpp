// The list view: its column header (sorting by a clicked column) and its rows.
#include "ui/community/pane/CommunityPane.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/pane/PaneStyle.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

namespace {

// Painting and hit testing both divide by this height. Offsets such as y + 45 for the row's line
// and y + 23 for its middle are written out for 46 and have to change with it.
constexpr int kRow = 46;  // one result row
constexpr const widgets::FontSpec& kListCell = pane_style::kCell;
constexpr const widgets::FontSpec& kListButton = pane_style::kButton;

void listCell(juce::Graphics& g, const std::string& text, int role, const widgets::FontSpec& font, int x, int y, int w)
{
    g.setColour(communityColour(role));
    g.setFont(widgets::makeFont(font));
    g.drawText(juce::String::fromUTF8(text.c_str()), juce::Rectangle<float>(float(x), float(y), float(w), float(kRow)),
               juce::Justification::centredLeft, false);
}

// The id of row i, or null past the list.
const std::string* rowId(const logic::CommunityModel& m, int row)
{
    // The pointer refers into listIds and is good only until that list changes.
    return row >= 0 && static_cast<std::size_t>(row) < m.listIds.size() ? &m.listIds[static_cast<std::size_t>(row)]
                                                                         : nullptr;
}

}  // namespace

CommunityPane::ListHeader::ListHeader(CommunityPane& owner) : pane(owner) {}

void CommunityPane::ListHeader::paint(juce::Graphics& g)
{
    const int W = std::max(getWidth(), 0), H = std::max(getHeight(), 0);
    // mouseDown asks for the columns of the same width, so titles and pressed areas line up.
    const ListColumns cols = listColumns(W);
    const juce::Font font = widgets::makeFont({10.5f, 800, 1.5f});
    g.setFont(font);
    // Columns 0 and 10 hold the audition and get buttons in the rows, so they have no title and
    // cannot be sorted by.
    for (int c = 1; c <= 9; ++c) {
        const bool active = columnSortKey(c) == pane.model.sort;
        juce::Colour colour = communityColour(active ? textBright : textMuted);
        // The match column is dimmed to 35 percent of its alpha while matching is off: 255 becomes
        // 89.
        if (c == 2 && !pane.model.matchEnabled)
            colour = colour.withAlpha(static_cast<juce::uint8>(std::min(255, juce::roundToInt(colour.getAlpha() * 0.35f))));
        g.setColour(colour);
        g.drawText(columnTitle(c), juce::Rectangle<float>(float(cols.x[c]), 0.0f, float(cols.w[c]), float(H)),
                   juce::Justification::centredLeft, true);
        if (active) {
            // The mark, a small triangle pointing down, is centred 9 px after the measured end of
            // the title, so it moves with the title's length.
            const float tx = float(cols.x[c]) + widgets::textWidth(font, columnTitle(c)).width + 9.0f;
            const float cy = float(H) / 2.0f;
            juce::Path tri;
            tri.addTriangle(tx - 1.8f, cy - 1.2f, tx + 1.8f, cy - 1.2f, tx, cy + 1.2f);
            g.setColour(communityColour(accent));
            g.fillPath(tri);
        }
    }
    g.setColour(communityColour(borderSoft));
    g.fillRect(0, H - 1, W, 1);
}

void CommunityPane::ListHeader::mouseDown(const juce::MouseEvent& e)
{
    const ListColumns cols = listColumns(getWidth());
    for (int c = 1; c <= 9; ++c)
        if (e.x >= cols.x[c] && e.x < cols.x[c] + cols.w[c]) {
            // setSort decides whether the press counts; the pane is told only when it returns
            // true. Either way the search ends with the column that was hit.
            if (pane.model.setSort(columnSortKey(c)))
                pane.afterBrowseClick();
            return;
        }
}

CommunityPane::ListCanvas::ListCanvas(CommunityPane& owner) : pane(owner) {}

// Used by paint and pressAt with the same row top and width, so what is drawn is what can be
// pressed. The width depends on the kit's current label.
juce::Rectangle<float> CommunityPane::ListCanvas::getButtonBounds(int rowY, int width, const std::string& id) const
{
    const ListColumns cols = listColumns(width);
    const GetStatus s = getStatusOf(pane.model, id);
    const int kind = getButtonKind(s);
    float w = widgets::textWidth(widgets::makeFont(kListButton), getButtonLabel(kind, s.percent).c_str()).width
              + 24.0f;
    // Room for the ring or tick and its gap. At 26 px high the ring and gap need 22.64 px, the
    // tick and gap 16.4 px; the rest comes out of the 24 px of padding.
    if (kind == progressKind || kind == inLibraryKind)
        w += 14.3f;
    // The button is never wider than its column and is aligned to the column's right edge. In a
    // column at 700 that is 110 wide, a 64 px button starts at 746.
    const float bw = std::min(std::ceil(w), float(cols.w[10]));
    return {float(cols.x[10] + cols.w[10]) - bw, float(rowY + 10), bw, 26.0f};
}

void CommunityPane::ListCanvas::paint(juce::Graphics& g)
{
    auto& m = pane.model;
    // Only a panel sets these again. Once rows are shown they must be empty, since pressAt tests
    // them before it looks for a row.
    pane.retryBounds = pane.shareBounds = {};
    const int W = getWidth(), H = getHeight();
    if (m.listIds.empty()) {
        // An empty list that is loaded has no results; any other state gets the status panel with
        // its retry area.
        if (m.listState != logic::loaded)
            pane.retryBounds = paintStatusPanel(g, m.listState, {0, 0, W, H});
        else
            pane.shareBounds = paintEmptyPanel(g, m, W, H, static_cast<bool>(pane.hooks.chooseZemToShare));
        return;
    }
    const std::uint32_t maxDyn = listMaxDynamics();
    const ListColumns cols = listColumns(W);
    const auto clip = g.getClipBounds();
    // Only rows that touch the clip are painted. A clip from y 100 to 200 gives first 2 and last
    // 5, so rows 2, 3 and 4 are drawn, which cover 92 to 230.
    const int first = std::max(0, clip.getY() / kRow);
    const int last = std::min(static_cast<int>(m.listIds.size()), clip.getBottom() / kRow + 1);
    for (int i = first; i < last; ++i) {
        const auto it = m.itemStore.find(m.listIds[static_cast<std::size_t>(i)]);
        // The row stays blank but keeps its place, because y comes from the index and not from the
        // number of rows drawn.
        if (it == m.itemStore.end())
            continue;
        const auto& kit = it->second;
        const int y = kRow * i;
        // Full-width translucent bands: blended straight into the pixels, as JUCE would.
        if (i % 2 == 0) {
            g.setColour(communityColour(bgRaised).withAlpha(static_cast<juce::uint8>(0x59)));
            widgets::tight::fillRect(g, {0, y, W, kRow});
        }
        if (i == hoverRow) {
            // Laid over the stripe, so a hovered even row shows both tints. 0x1F is 31 of 255,
            // about 12 percent.
            g.setColour(communityColour(borderBright).withAlpha(static_cast<juce::uint8>(0x1F)));
            widgets::tight::fillRect(g, {0, y, W, kRow});
        }
        g.setColour(communityColour(borderSoft));
        widgets::tight::fillRect(g, {0, y + 45, W, 1});
        const bool playing = kit.preview && kit.preview->url == pane.playingAddress && !pane.playingAddress.empty();
        const auto score = m.matchScores.find(kit.id);
        // A missing score and a negative one both count as not scored and show a dash in the muted
        // colour.
        const bool scored = score != m.matchScores.end() && score->second >= 0.0;
        const std::string scoreText = scored ? std::to_string(juce::roundToInt(score->second)) + "%" : "\xE2\x80\x93";
        const GetStatus s = getStatusOf(m, kit.id);
        const int kind = getButtonKind(s);
        const auto label = getButtonLabel(kind, s.percent);
        // The row's shapes are drawn where they land (a path flattens differently at
        // another place on the device); its texts, which none of them overlap, are drawn
        // again from their pixels while the row shows the same.
        const auto button = getButtonBounds(y, W, kit.id);
        // Comes before the label, which is drawn on top of the pill painted here.
        paintRowShapes(g, kit, y, cols, maxDyn, playing, kind, s.percent, label, button);
        // The label, whose place in its pill is the same on every row, from the pixels
        // it rendered on any row (the area reaches past the pill, where the glyphs may).
        const auto labelArea = button.getSmallestIntegerContainer().expanded(4);
        const juce::String labelText(label);
        labelKey.clear();
        labelKey.add(widgets::themeGeneration()).add(kind).add(labelText);
        // The button's place is taken relative to its area and not to the canvas. A button at x
        // 746 has an area starting at 742 and adds 4 on whichever row it stands, so rows with the
        // same label share one picture.
        labelKey.add(button.getX() - float(labelArea.getX())).add(button.getY() - float(labelArea.getY()));
        labelKey.add(button.getWidth()).add(button.getHeight());
        // The name joins label, kind and area width, so buttons that differ in one of these do not
        // compete for the same entry.
        labels.paint(g, label + "\n" + std::to_string(kind) + "\n" + std::to_string(labelArea.getWidth()), labelKey,
                     labelArea, [&](juce::Graphics& c) { paintGetButtonLabel(c, kind, labelText, kListButton, button); });
        rowKey.clear();
        rowKey.add(widgets::themeGeneration()).add(W);
        rowKey.add(juce::String::fromUTF8(kit.name.c_str())).add(juce::String::fromUTF8(kit.handle.c_str()));
        // Everything paintRowTexts shows has to be in this key. W stands for the columns, and
        // scored for the colour of the score text. A new cell needs its value added here, or the
        // row would keep its old picture.
        rowKey.add(scored).add(juce::String(scoreText)).add(kit.articulations).add(kit.dynamicGroups);
        rowKey.add(kit.roundRobins).add(juce::String(thousandsText(kit.samples))).add(juce::String(sizeText(kit.sizeBytes)));
        rowKey.add(kit.ratingCount).add(kit.ratingAvg).add(juce::String(formatCompactCount(kit.gets)));
        rows.paint(g, kit.id, rowKey, {0, y, W, kRow}, [&](juce::Graphics& c) {
            paintRowTexts(c, kit, y, cols, scored ? accent : textMuted, scoreText);
        });
    }
    // Rows already listed stay, and the note goes 4 px under the last one: at y 464 for ten rows.
    if (m.listState == logic::offline) {
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kListCell));
        g.drawText(juce::String::fromUTF8("You\xE2\x80\x99re offline. Scroll again once you\xE2\x80\x99re connected."),
                   juce::Rectangle<float>(0.0f, float(kRow * int(m.listIds.size()) + 4), float(W), 20.0f),
                   juce::Justification::centred, true);
    }
}

std::uint32_t CommunityPane::ListCanvas::listMaxDynamics()
{
    const auto& m = pane.model;
    // The largest value is searched again only when the number of ids or of stored items differs
    // from last time. A change that leaves both counts alone goes unnoticed here until
    // forgetMaxDynamics is called.
    if (maxDynIds != m.listIds.size() || maxDynItems != m.itemStore.size()) {
        maxDynIds = m.listIds.size();
        maxDynItems = m.itemStore.size();
        // Starting at 1 keeps the bar width in paintRowShapes from dividing by zero when no listed
        // kit has dynamics.
        maxDyn = 1;
        for (const auto& id : m.listIds)
            if (const auto it = m.itemStore.find(id); it != m.itemStore.end())
                maxDyn = std::max(maxDyn, it->second.dynamicGroups);
    }
    return maxDyn;
}

// Sets both counts to the largest size_t, which no real list reaches, so the next listMaxDynamics
// call searches again.
void CommunityPane::ListCanvas::forgetMaxDynamics() { maxDynIds = maxDynItems = static_cast<std::size_t>(-1); }

void CommunityPane::ListCanvas::paintRowShapes(juce::Graphics& g, const core::store::community::CatalogItem& kit, int y,
                                               const ListColumns& cols, std::uint32_t maxDyn, bool playing, int kind,
                                               int percent, const std::string& label, juce::Rectangle<float> button) const
{
    // Centred in column 0, which begins at x 14. For a 40 px column the button starts at 20 and
    // its centre is at 34.
    if (kit.preview)
        paintAuditionButton(g, playing, false, {14.0f + float(cols.w[0]) / 2.0f - 14.0f, float(y + 23 - 14), 28.0f, 28.0f});
    g.setColour(communityColour(borderSoft));
    widgets::tight::fillRoundedRectangle(g, float(cols.x[4]), float(y) + 20.5f, 46.0f, 5.0f, 2.5f);
    g.setColour(communityColour(borderBright));
    // The bar is filled in proportion to the largest value in the list: 4 dynamics where the most
    // is 8 fill 23 of the 46 px.
    widgets::tight::fillRoundedRectangle(g, float(cols.x[4]), float(y) + 20.5f,
                                         std::max(0.0f, float(kit.dynamicGroups) * 46.0f / float(maxDyn)), 5.0f, 2.5f);
    paintStar(g, {float(cols.x[8] + 6), float(y + 23)}, 6.0f, kit.ratingCount > 0 ? 1.0f : 0.0f);
    // Only the body, as paint draws the label separately from its kept pixels.
    paintGetButtonBody(g, kind, juce::String(label), kListButton, percent, button);
}

void CommunityPane::ListCanvas::paintRowTexts(juce::Graphics& g, const core::store::community::CatalogItem& kit, int y,
                                              const ListColumns& cols, int scoreRole, const std::string& scoreText) const
{
    // Leaves 8 px free before the next column. A column narrower than 17 px gets no name or maker
    // at all instead of a sliver of text.
    const int w1 = cols.w[1] - 8 < 9 ? 0 : cols.w[1] - 8;
    g.setColour(communityColour(textBright));
    g.setFont(widgets::makeFont({14.0f, 700, 0.0f}));
    g.drawText(juce::String::fromUTF8(kit.name.c_str()), juce::Rectangle<float>(float(cols.x[1]), float(y + 5), float(w1), 20.0f),
               juce::Justification::centredLeft, true);
    g.setColour(communityColour(textMuted));
    g.setFont(widgets::makeFont({10.5f, 400, 0.0f}));
    g.drawText(juce::String::fromUTF8(("by " + kit.handle).c_str()),
               juce::Rectangle<float>(float(cols.x[1]), float(y + 25), float(w1), 16.0f), juce::Justification::centredLeft,
               true);
    listCell(g, scoreText, scoreRole, {13.0f, 700, 0.0f}, cols.x[2], y, cols.w[2]);
    listCell(g, std::to_string(kit.articulations), ui::text, kListCell, cols.x[3], y, cols.w[3]);
    // Starts 54 px in: past the 46 px bar that paintRowShapes draws, plus an 8 px gap. The width
    // left may be 0.
    listCell(g, std::to_string(static_cast<std::int64_t>(kit.dynamicGroups)), textBright, {13.0f, 700, 0.0f}, cols.x[4] + 54,
             y, std::max(0, cols.w[4] - 54));
    listCell(g, std::to_string(kit.roundRobins), ui::text, kListCell, cols.x[5], y, cols.w[5]);
    listCell(g, thousandsText(kit.samples), ui::text, kListCell, cols.x[6], y, cols.w[6]);
    listCell(g, sizeText(kit.sizeBytes), textMuted, kListCell, cols.x[7], y, cols.w[7]);
    // The 16 px leave room for the star that paintRowShapes draws in this column.
    listCell(g, ratingText(kit.ratingCount, kit.ratingAvg), ui::text, kListCell, cols.x[8] + 16, y, std::max(0, cols.w[8] - 16));
    listCell(g, formatCompactCount(kit.gets), textMuted, kListCell, cols.x[9], y, cols.w[9]);
}

void CommunityPane::ListCanvas::mouseMove(const juce::MouseEvent& e)
{
    // The row follows from the height: y 100 is row 2. Below the last row there is no id, and
    // nothing is hovered.
    const int row = e.y >= -45 && rowId(pane.model, e.y / kRow) ? e.y / kRow : -1;
    if (row != hoverRow) {
        hoverRow = row;
        repaint();
    }
}

void CommunityPane::ListCanvas::mouseExit(const juce::MouseEvent&)
{
    if (hoverRow != -1) {
        hoverRow = -1;
        repaint();
    }
}

void CommunityPane::ListCanvas::mouseDown(const juce::MouseEvent& e) { pressAt(e.getPosition()); }

void CommunityPane::ListCanvas::pressAt(juce::Point<int> p)
{
    // The panels' rectangles go first, as in the grid. While rows are shown they are empty and let
    // the press through.
    if (pane.retryBounds.contains(p))
        return pane.pressRetry();
    if (pane.shareBounds.contains(p))
        return pane.pressShareZem();
    auto& m = pane.model;
    const std::string* id = p.y < -45 ? nullptr : rowId(m, p.y / kRow);
    if (id == nullptr)
        return;
    const auto it = m.itemStore.find(*id);
    if (it == m.itemStore.end())
        return;
    // A copy, because id points into listIds, and getOrLoad or openDetail must not depend on that
    // list staying as it is.
    const std::string kitId = *id;
    const ListColumns cols = listColumns(getWidth());
    // Back to the top of the row, the y that paint used: a press at 100 gives 92.
    const int y = (p.y / kRow) * kRow;
    // The whole of column 0 over the full row height starts the audition, which is more than the
    // 28 px button drawn there. Without a preview the press goes on to the tests below.
    if (it->second.preview && p.x >= 14 && p.x < 14 + cols.w[0] && p.y >= y && p.y < y + kRow)
        return pane.toggleAudition(it->second.preview->url);
    if (getButtonBounds(y, getWidth(), kitId).contains(p.toFloat()))
        return pane.getOrLoad(kitId, false);
    // Whatever is neither audition nor get button opens the kit's detail.
    m.openDetail(kitId);
    pane.afterBrowseClick();
}

}  // namespace kv6::ui::community
