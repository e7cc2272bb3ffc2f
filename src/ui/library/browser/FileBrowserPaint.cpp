// The browser's look: the toolbar, the crumb trail, the places, the column header, the
// rows and the scrollbar.
#include "ui/library/browser/FileBrowserPane.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {

const widgets::FontSpec kRegular{13.5f, 400, 0.0f};
const widgets::FontSpec kCurrent{13.0f, 700, 0.0f};
const widgets::FontSpec kButton{13.0f, 700, 1.5f};
const widgets::FontSpec kName{14.0f, 400, 0.0f};
// Also used for the row badges, where paintRow both measures and draws with it, so changing it
// moves the room left for file names as well.
const widgets::FontSpec kHeader{10.5f, 800, 1.5f};
const widgets::FontSpec kPlacesHeader{11.0f, 800, 2.0f};
const widgets::FontSpec kTag{10.5f, 800, 1.0f};
// The date column and the "Missing" label take their widths from this font, and paintRow draws
// both with it. Using another font at either end would clip the text or leave the columns loose.
const widgets::FontSpec kSmall{10.5f, 400, 0.0f};


juce::Colour pal(int n) { return Theme::get().colour(n); }
// Replaces the palette colour's own alpha rather than scaling it, on a 0 to 255 scale: 0x73 is
// 115, about 45 percent. The cast picks the byte overload of withAlpha; the float one expects 0 to
// 1.
juce::Colour pal(int n, int alpha) { return Theme::get().colour(n).withAlpha(static_cast<juce::uint8>(alpha)); }

int textWidth(const widgets::FontSpec& spec, const juce::String& text)
{
    // Rounded up so that a box of exactly this width still holds the whole text. Rounding down
    // could lose the last fraction of a pixel and clip a label.
    return static_cast<int>(std::ceil(widgets::makeFont(spec).getStringWidthFloat(text)));
}

const juce::String kImportLabel = juce::String::fromUTF8("+ IMPORT\xe2\x80\xa6");

}  // namespace

// Draws an icon around the centre of r, designed on a 22-unit grid: 0 is a left chevron, 1 a right
// chevron, 2 an up arrow, 3 a house. Any other id, negative ones included, falls through to the
// box with a dot, so a caller that wants no icon must not call. The caller sets the colour first.
void paintGlyph(juce::Graphics& g, int id, juce::Rectangle<float> r)
{
    // The shorter side sets the scale, so the shape is never stretched. A 22 by 22 box gives t =
    // 1, and the 26 by 28 toolbar box gives 26 / 22, about 1.18, which thickens the stroke too.
    const float t = std::min(r.getWidth(), r.getHeight()) / 22.0f;
    const float cx = r.getCentreX(), cy = r.getCentreY();
    const juce::PathStrokeType stroke(1.4f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path p;
    switch (id) {
        case 0:
            p.startNewSubPath(cx + 2.5f * t, cy - 4 * t);
            p.lineTo(cx - 1.5f * t, cy);
            p.lineTo(cx + 2.5f * t, cy + 4 * t);
            break;
        case 1:
            p.startNewSubPath(cx - 2.5f * t, cy - 4 * t);
            p.lineTo(cx + 1.5f * t, cy);
            p.lineTo(cx - 2.5f * t, cy + 4 * t);
            break;
        case 2:
            p.startNewSubPath(cx, cy + 4.5f * t);
            p.lineTo(cx, cy - 4 * t);
            p.startNewSubPath(cx - 4 * t, cy);
            p.lineTo(cx, cy - 4 * t);
            p.lineTo(cx + 4 * t, cy);
            break;
        case 3:
            p.startNewSubPath(cx - 5 * t, cy + 0.5f * t);
            p.lineTo(cx, cy - 4.5f * t);
            p.lineTo(cx + 5 * t, cy + 0.5f * t);
            p.startNewSubPath(cx - 3.5f * t, cy - t);
            p.lineTo(cx - 3.5f * t, cy + 4.5f * t);
            p.lineTo(cx + 3.5f * t, cy + 4.5f * t);
            p.lineTo(cx + 3.5f * t, cy - t);
            break;
        default:
            p.addRoundedRectangle(cx - 5.5f * t, cy - 3.5f * t, 11 * t, 7 * t, 1.5f * t);
            g.strokePath(p, stroke);
            // The dot is filled, not stroked, so this case strokes its own outline and returns
            // before the shared strokePath.
            g.fillEllipse(cx + 2 * t, cy + 0.2f * t, 1.6f * t, 1.6f * t);
            return;
    }
    g.strokePath(p, stroke);
}

void paintPillButton(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& label)
{
    widgets::paintRoundedBox(g, 2, 4, r.toFloat(), static_cast<float>(std::min(14, Theme::get().radiusControl)));
    g.setColour(pal(8));
    g.setFont(widgets::makeFont(kButton));
    g.drawText(label, r, juce::Justification::centred, false);
}

// Measures a sample date, so the column follows the font instead of a fixed number, plus 16 pixels
// of padding. headerCells, nameCellBounds and paintRow all reserve this width.
int FileBrowserPane::dateColumnWidth() { return textWidth(kSmall, "0000-00-00 00:00") + 16; }
int FileBrowserPane::missingLabelWidth() { return textWidth(kSmall, "Missing"); }

juce::Rectangle<int> FileBrowserPane::importButtonBounds() const
{
    // Leaves 6 pixels free at each side of the pane. The button's right edge is (W - width + 6) +
    // width, so a 400 pixel pane ends it at 394 whatever the label measures. In a very narrow pane
    // the width shrinks with W and never goes negative.
    const int W = std::max(0, getWidth() - 12);
    const int width = std::min(W, textWidth(kButton, kImportLabel) + 28);
    return {W - width + 6, 4, width, 28};
}

juce::String FileBrowserPane::sortLabel() const
{
    return juce::String("SORT ") + juce::String::fromUTF8(sortAscending ? "\xe2\x86\x91" : "\xe2\x86\x93");
}

// Sits at the right edge, or to the left of the import button when that is shown. The 34 is the
// import button's 28 of padding plus a 6 pixel gap: in a 400 pixel pane with an 80 pixel import
// label, import spans 286 to 394 and sort ends at 280. The test must stay the same as the one in
// paint, or the buttons overlap or leave a hole.
juce::Rectangle<int> FileBrowserPane::sortButtonBounds() const
{
    int R = std::max(0, getWidth() - 12);
    if (importEnabled && onImport)
        R -= std::min(R, textWidth(kButton, kImportLabel) + 34);
    const int width = std::min(R, textWidth(kButton, sortLabel()) + 28);
    return {R - width + 6, 4, width, 28};
}

// Hands out widths from the right: size, modified, third column, with the name taking what
// remains. With L = 500 and a date column of 100, size starts at 426, modified at 326, third at
// 274, and name runs from 38 to 274. Each width is clamped to the space left, so a narrow list
// squeezes the later columns to zero instead of making them negative.
FileBrowserPane::HeaderCells FileBrowserPane::headerCells() const
{
    const int L = listW();
    // The header moves with the scroll offset like the rows do, so it scrolls out of view and is
    // not pinned.
    const int top = 1 - scrollOffset;
    HeaderCells c;
    const int s = std::max(0, std::min(64, L - 20));
    c.size = {L - s - 10, top, s, 20};
    const int d = std::max(0, std::min(L - 20 - s, dateColumnWidth()));
    c.modified = {(L - 20 - s - d) + 10, top, d, 20};
    const int t = std::max(0, std::min(52, L - 20 - s - d));
    c.third = {(L - 20 - s - d - t) + 10, top, t, 20};
    c.name = {38, top, std::max(0, L - 20 - s - d - t - 28), 20};
    return c;
}

// Repeats paintRow's column arithmetic without drawing, in list coordinates, where y = 0 is the
// top of the list area. A change to a column width or gap in one must be made in the other, or the
// hover name will misjudge which names are cut off. The row must be a valid index, as nothing here
// checks it.
juce::Rectangle<int> FileBrowserPane::nameCellBounds(int row) const
{
    const BrowserEntry& e = entries[static_cast<std::size_t>(row)];
    const int rowY = 28 * row + headerInset() - scrollOffset;
    // R is the width still unclaimed. Every deduction is capped at what is left, so R cannot drop
    // below zero. A compact list of 300 starts at 272, loses 20 for the icon and 8 for the gap,
    // and leaves 244 starting at x0 = 42.
    int R = std::max(28, listW()) - 28;
    const int gw = std::min(20, R);
    R -= gw;
    const int gap = std::min(8, R);
    R -= gap;
    const int x0 = 14 + gw + gap;
    if (!compact) {
        R -= std::min(64, R);
        R -= std::min(R, dateColumnWidth());
        R -= std::min(4, R);
    }
    if (e.kind == EntryKind::Folder) {
        if (!compact)
            R -= std::min(52, R);
        R -= std::min(R, compact ? 14 : 8);
    } else {
        int c = 0;
        if (showMatchColumn)
            c = std::min(compact ? 44 : 52, R);
        else {
            const int k = textWidth(kTag, browserText(lowerExtension(e.name)).toUpperCase()) + 12;
            c = compact ? std::min(R, k) : std::min(R, 52);
        }
        R -= c;
        R -= std::min(8, R);
        if (compact && e.missing) {
            R -= std::min(R, missingLabelWidth());
            R -= std::min(8, R);
        }
    }
    return {x0, rowY, std::max(0, R), 27};
}

// The order decides the message: an active query wins over the favorites view, and only a plain
// folder view looks at the disk. A folder that is empty text, gone or without read access gets the
// last message, so an empty but readable folder is told apart from one that cannot be opened.
std::string FileBrowserPane::emptyMessage() const
{
    if (!query.empty())
        return walk != nullptr && walk->producing() ? "Searching\xe2\x80\xa6" : "No matches";
    if (favoritesView)
        return "No favorites yet";
    if (folder.isNotEmpty() && juce::File(folder).isDirectory() && juce::File(folder).hasReadAccess())
        return "No folders or audio files here";
    return "Folder not readable";
}

void FileBrowserPane::rebuildCrumbs()
{
    const int w = getWidth();
    const Trail trail = buildTrail(folder.toStdString(), favoritesView, juce::File::getSpecialLocation(
                                                                            juce::File::userHomeDirectory)
                                                                            .getFullPathName()
                                                                            .toStdString(),
                                   knownMounts);
    const int n = static_cast<int>(trail.segments.size());
    const int area = std::max(16, w - 12) - 16;
    // The callback is told whether the segment is the last one because that one is drawn in the
    // bolder font. Measuring it with the regular font would make its box too small.
    const auto boxes = layoutCrumbs(n, area, [&](int i, bool last) {
        return textWidth(last ? kCurrent : kRegular, browserText(trail.segments[static_cast<std::size_t>(i)].label));
    });
    // The list is emptied and refilled on each paint of the trail, so no index or reference into
    // it should be kept across a repaint.
    crumbs.clear();
    for (const CrumbBox& b : boxes) {
        Crumb c;
        c.bounds = {b.x, 36, b.width, 30};
        // A negative segment is the marker for collapsed folders. It keeps the hidden segments but
        // has an empty path, and paintCrumbs uses that empty path to recognise it.
        if (b.segment < 0) {
            c.label = juce::String::fromUTF8("\xe2\x8b\xaf");
            for (int h : b.hidden)
                c.hidden.push_back(trail.segments[static_cast<std::size_t>(h)]);
        } else {
            const CrumbSegment& s = trail.segments[static_cast<std::size_t>(b.segment)];
            c.label = browserText(s.label);
            c.path = s.path;
            c.glyph = b.segment == 0 ? trail.firstGlyph : -1;
        }
        crumbs.push_back(std::move(c));
    }
}

void FileBrowserPane::paintCrumbs(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int w = getWidth();
    widgets::paintRoundedBox(g, 3, 4, juce::Rectangle<float>(6.0f, 36.0f, static_cast<float>(std::max(0, w - 12)), 30.0f),
                             static_cast<float>(std::min(15, theme.radiusControl)));
    rebuildCrumbs();
    const int n = static_cast<int>(crumbs.size());
    for (int i = 0; i < n; ++i) {
        const Crumb& c = crumbs[static_cast<std::size_t>(i)];
        const bool last = i == n - 1;
        const juce::Rectangle<float> hl(static_cast<float>(c.bounds.getX()), 40.0f, static_cast<float>(c.bounds.getWidth()),
                                        22.0f);
        // A crumb without a path keeps a faint background at all times and a solid one under the
        // mouse. Others get one only on hover, and the last crumb with a path gets none.
        if ((i == hoverCrumb && !last) || c.path.empty()) {
            g.setColour(i == hoverCrumb ? pal(2) : pal(2, 0x99));
            g.fillRoundedRectangle(hl, std::min(static_cast<float>(theme.radiusControl), 11.0f));
        }
        juce::Rectangle<int> text = c.bounds;
        if (c.glyph >= 0) {
            const int gw = std::min(18, c.bounds.getWidth());
            // The 22 pixel glyph box is centred on a slot of at most 18, so it sticks out 2 pixels
            // on each side at full width. The text gives up only the slot.
            const juce::Rectangle<float> box(c.bounds.getX() + gw * 0.5f - 11.0f, 40.0f, 22.0f, 22.0f);
            g.setColour(pal(last ? 7 : 8));
            paintGlyph(g, c.glyph, box);
            text = text.withTrimmedLeft(gw);
        }
        g.setFont(widgets::makeFont(last ? kCurrent : kRegular));
        g.setColour(pal(last || c.path.empty() ? 7 : 8));
        g.drawText(c.label, text, juce::Justification::centred, true);
        if (!last) {
            const float x = static_cast<float>(c.bounds.getRight() + 8), mid = 51.0f;
            g.setColour(pal(9));
            g.drawLine(x + 1.5f, mid - 4.0f, x - 1.5f, mid + 4.0f, 1.2f);
        }
    }
}

// Draws one row by spending its width from the right: size and date, then the type, match or
// chevron column, then an optional badge, with the name last. R always holds what is left, so the
// order of the blocks fixes the order of the columns. nameCellBounds follows the same steps.
void FileBrowserPane::paintRow(juce::Graphics& g, int i)
{
    const Theme& theme = Theme::get();
    const BrowserEntry& e = entries[static_cast<std::size_t>(i)];
    const int L = listW();
    const int rowY = 28 * i + headerInset() - scrollOffset;
    const bool selected = selection.count(e.path) != 0;
    const juce::Rectangle<float> back(4.0f, static_cast<float>(rowY), static_cast<float>(L - 8), 27.0f);
    const float corner = std::min(13.5f, static_cast<float>(theme.radiusControl));
    if (selected) {
        g.setColour(theme.colourSafe() ? juce::Colour(0xFF132844u) : pal(2));
        g.fillRoundedRectangle(back, corner);
        g.setColour(pal(10));
        g.fillRoundedRectangle(6.0f, rowY + 5.0f, 2.0f, 17.0f, 1.0f);
    } else if (i == hoverRow) {
        g.setColour(pal(2, 0x73));
        g.fillRoundedRectangle(back, corner);
    }
    int R = std::max(28, L) - 28;
    const int gw = std::min(20, R);
    R -= gw;
    const int gap = std::min(8, R);
    R -= gap;
    const int x0 = 14 + gw + gap;
    // Centres the 16 pixel icon in its slot: with gw = 20 it starts at x = 16, which is 2 pixels
    // in.
    const float gx = 14.0f + (gw - 16) / 2.0f, gy = rowY + 6.5f;
    const int typeColour = e.missing ? 9 : e.kind == EntryKind::Zem ? 10 : 13;
    if (e.kind == EntryKind::Folder) {
        juce::Path tab;
        tab.addRoundedRectangle(gx, gy + 1.0f, 6.72f, 4.0f, 1.5f, 1.5f, true, true, false, false);
        g.setColour(pal(8, 0xbf));
        g.fillPath(tab);
        g.setColour(pal(8));
        g.fillRoundedRectangle(gx, gy + 4.0f, 16.0f, 9.0f, 2.0f);
        g.setColour(pal(1, 0xe6));
        g.fillRect(gx + 1.0f, gy + 6.0f, 14.0f, 1.0f);
    } else if (e.kind == EntryKind::Zem) {
        g.setColour(pal(e.missing ? 9 : 10));
        g.fillEllipse(gx + 4.0f, gy + 3.0f, 8.0f, 8.0f);
    } else {
        static constexpr float kBars[] = {3.92f, 7.84f, 11.2f, 6.16f, 3.36f};
        g.setColour(pal(e.missing ? 9 : 13));
        // Five bars of 1.6 at a pitch of 3.2 cover 0.8 to 15.2 of the 16 pixel icon, each centred
        // on the same middle line.
        for (int k = 0; k < 5; ++k)
            g.fillRoundedRectangle(gx + 0.8f + 3.2f * k, gy + 7.0f - kBars[k] / 2.0f, 1.6f, kBars[k], 1.0f);
    }
    g.setFont(widgets::makeFont(kSmall));
    if (!compact) {
        const int s = std::min(64, R);
        R -= s;
        const int d = std::min(R, dateColumnWidth());
        const juce::Rectangle<int> dateCell(x0 + R - d, rowY, d, 27);
        R -= d;
        R -= std::min(4, R);
        g.setColour(pal(9));
        // A missing file shows its state in the date cell and leaves the size blank. Folders show
        // a date but no size.
        if (e.missing) {
            g.drawText("Missing", dateCell, juce::Justification::centredLeft, false);
        } else {
            if (e.kind != EntryKind::Folder)
                g.drawText(browserText(formatBrowserSize(e.sizeBytes)), juce::Rectangle<int>(std::max(28, L) - s - 14, rowY, s, 27),
                           juce::Justification::centredRight, false);
            g.drawText(browserText(formatBrowserDate(e.modifiedMs)), dateCell, juce::Justification::centredLeft, false);
        }
    }
    int nameKeep = 0;
    if (e.kind == EntryKind::Folder) {
        float fx = 0.0f;
        if (!compact) {
            const int t = std::min(52, R);
            fx = static_cast<float>(x0 + R - t + 3);
            R -= t;
        } else {
            fx = static_cast<float>(std::max(28, L) - 18);
        }
        juce::Path chevron;
        chevron.startNewSubPath(fx - 2.0f, rowY + 9.5f);
        chevron.lineTo(fx + 1.5f, rowY + 13.0f);
        chevron.lineTo(fx - 2.0f, rowY + 16.5f);
        g.setColour(pal(9));
        g.strokePath(chevron, juce::PathStrokeType(1.2f));
        nameKeep = compact ? 14 : 8;
    } else {
        if (showMatchColumn) {
            const int c = std::min(compact ? 44 : 52, R);
            // A negative score is a file the ranking did not reach: no percentage.
            const auto it = matchScores.find(e.path);
            // A path with no entry in the map gets the same dash as a negative score. A score of 0
            // counts as scored and prints 0%.
            const bool scored = it != matchScores.end() && it->second >= 0;
            g.setFont(widgets::makeFont(kCurrent));
            g.setColour(pal(scored ? 7 : 9));
            g.drawText(scored ? juce::String(it->second) + "%" : juce::String::fromUTF8("\xe2\x80\x94"),
                       juce::Rectangle<int>(x0 + R - c, rowY, c, 27),
                       compact ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
            R -= c;
        } else {
            const juce::String tagText = browserText(lowerExtension(e.name)).toUpperCase();
            const int k = textWidth(kTag, tagText) + 12;
            const int c = compact ? std::min(R, k) : std::min(R, 52);
            // A tag that fits starts at the column's left edge. A wider one is centred over the
            // column: with k = 60 and c = 52 the shift is (52 - 60) / 2 = -4, so the pill
            // overhangs by 4 on both sides.
            const int x = (x0 + R - c) + (std::min(c, k) - k) / 2;
            const juce::Rectangle<float> box(static_cast<float>(x), rowY + 4.0f, static_cast<float>(k), 18.0f);
            g.setColour(pal(typeColour, 0x8c));
            g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, k - 1.0f, 17.0f,
                                   std::min(9.0f, static_cast<float>(theme.radiusSmall)), 1.0f);
            g.setColour(pal(typeColour));
            g.setFont(widgets::makeFont(kTag));
            g.drawText(tagText, box.toNearestInt(), juce::Justification::centred, false);
            R -= c;
        }
        R -= std::min(8, R);
        if (compact && e.missing) {
            const int m = std::min(R, missingLabelWidth());
            g.setFont(widgets::makeFont(kSmall));
            g.setColour(pal(9));
            g.drawText("Missing", juce::Rectangle<int>(x0 + R - m, rowY, m, 27), juce::Justification::centredRight, false);
            R -= m;
            R -= std::min(8, R);
        }
    }
    R = std::max(0, R - std::min(R, nameKeep));
    juce::Rectangle<int> nameCell(x0, rowY, R, 27);
    if (e.kind == EntryKind::Zem)
        if (const auto it = badges.find(e.path); it != badges.end()) {
            const int b = textWidth(kHeader, browserText(it->second.label));
            // The badge gives way to the name and is dropped unless 42 pixels remain beside it.
            // With R = 200 and a label of 40, the badge takes the last 52 pixels and the name
            // keeps 142, which leaves a gap of 6.
            if (R - (b + 12) >= 42) {
                const juce::Rectangle<float> badge(static_cast<float>(x0 + R - b - 12), rowY + 4.0f, b + 12.0f, 18.0f);
                g.setColour(pal(it->second.busy ? 4 : 10));
                g.drawRoundedRectangle(badge.reduced(0.5f), std::min(9.0f, static_cast<float>(theme.radiusPill)), 1.0f);
                g.setColour(pal(it->second.busy ? 8 : 7));
                g.setFont(widgets::makeFont(kHeader));
                g.drawText(browserText(it->second.label), badge.toNearestInt(), juce::Justification::centred, false);
                nameCell.setWidth(R - b - 18);
            }
        }
    juce::Colour nameColour;
    if (e.missing)
        nameColour = pal(selected ? 8 : 9);
    else if (e.kind == EntryKind::Folder)
        nameColour = selected ? pal(7) : pal(7, 0xe6);
    else
        nameColour = pal(typeColour).interpolatedWith(pal(7), selected ? 0.25f : 0.45f);
    const juce::Font nameFont = widgets::makeFont(kName);
    g.setFont(nameFont);
    g.setColour(nameColour);
    const juce::String name = browserText(e.name);
    if (e.subfolder.empty()) {
        g.drawText(name, nameCell, juce::Justification::centredLeft, true);
        return;
    }
    // The name takes only its measured width so the subfolder can follow it. In a 200 pixel cell a
    // 120 pixel name leaves 80, of which 8 is gap and 72 goes to the subfolder. With 23 or fewer
    // left, the subfolder is not drawn.
    const int nw = std::min(nameCell.getWidth(), textWidth(kName, name));
    g.drawText(name, nameCell.withWidth(nw), juce::Justification::centredLeft, true);
    int rest = nameCell.getWidth() - nw;
    const int sgap = std::min(8, rest);
    rest -= sgap;
    if (rest > 23) {
        g.setFont(widgets::makeFont(kSmall));
        g.setColour(pal(9));
        g.drawText(browserText(e.subfolder), juce::Rectangle<int>(nameCell.getX() + nw + sgap, rowY, rest, 27),
                   juce::Justification::centredLeft, true);
    }
}

void FileBrowserPane::paint(juce::Graphics& g)
{
    // These two calls come before anything reads entries or scrollOffset, so whatever they change
    // is used in this same frame.
    ensureListed();
    applyReveal();
    const Theme& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    if (!bare)
        widgets::paintRoundedBox(g, 1, 4, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    const int buttons = compact ? 4 : 3;
    // Indexed like the buttons, and the first three also match glyph ids 0 to 2. In the favorites
    // view back stays enabled even with an empty history, while forward and up are off; up is also
    // off at the root.
    const bool enabled[] = {!backHistory.empty() || favoritesView, !forwardHistory.empty() && !favoritesView,
                            folder != "/" && !favoritesView, true};
    static constexpr int kPlacesGlyph = 4;
    for (int i = 0; i < buttons; ++i) {
        const juce::Rectangle<float> box(8.0f + 30.0f * i, 4.0f, 26.0f, 28.0f);
        if (!enabled[i])
            g.setColour(pal(9, 0x73));
        else if (i == hoverButton) {
            g.setColour(pal(2));
            g.fillRoundedRectangle(box, static_cast<float>(std::min(14, theme.radiusControl)));
            g.setColour(pal(7));
        } else {
            g.setColour(pal(8));
        }
        paintGlyph(g, i == 3 ? kPlacesGlyph : i, box);
    }
    if (importEnabled && onImport)
        paintPillButton(g, importButtonBounds(), kImportLabel);
    paintPillButton(g, sortButtonBounds(), sortLabel());
    paintCrumbs(g);
    const int bottom = std::max(66, h - 12);
    if (!compact) {
        g.setColour(pal(5));
        g.fillRect(176, 76, 1, bottom - 74);
        int y = 76;
        for (const Place& p : places) {
            if (y > bottom - 20)
                break;
            if (p.isHeader) {
                g.setColour(pal(9));
                g.setFont(widgets::makeFont(kPlacesHeader));
                g.drawText(p.label, juce::Rectangle<int>(16, y + 4, 146, 20), juce::Justification::centredLeft, false);
            } else {
                // While favorites are shown, a place whose path equals the current folder is not
                // highlighted, so the two never light up together.
                const bool sel = p.isFavorites ? favoritesView : (!favoritesView && p.path == folder);
                if (sel) {
                    g.setColour(pal(2));
                    g.fillRoundedRectangle(6.0f, static_cast<float>(y), 166.0f, 24.0f,
                                           static_cast<float>(std::min(12, theme.radiusControl)));
                    g.setColour(pal(10));
                    g.fillRoundedRectangle(9.0f, y + 6.0f, 2.0f, 12.0f, 1.0f);
                }
                g.setColour(pal(sel ? 7 : 8));
                g.setFont(widgets::makeFont(kRegular));
                g.drawText(p.label, juce::Rectangle<int>(18, y, 142, 24), juce::Justification::centredLeft, true);
            }
            y += 26;
        }
    }
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(listX(), 72, listW(), viewH());
    if (!bare) {
        juce::Path clip;
        clip.addRoundedRectangle(1.0f, 1.0f, static_cast<float>(std::max(0, w - 2)), static_cast<float>(std::max(0, h - 2)),
                                 static_cast<float>(theme.radiusCard - 1));
        // This rounded clip is in pane coordinates, so it has to be applied before setOrigin moves
        // the origin to the list's corner. It keeps rows from painting over the card's rounded
        // corners.
        g.reduceClipRegion(clip);
    }
    g.setOrigin(listX(), 72);
    const int L = listW();
    if (!compact) {
        const HeaderCells c = headerCells();
        auto cell = [&](juce::Rectangle<int> r, const char* label, SortKey key, juce::Justification j) {
            const bool current = sortKey == key;
            juce::String text(label);
            if (current)
                text << juce::String::fromUTF8(sortAscending ? " \xe2\x86\x91" : " \xe2\x86\x93");
            g.setFont(widgets::makeFont(kHeader));
            g.setColour(pal(current ? 7 : 9));
            g.drawText(text, r, j, false);
        };
        cell(c.size, "SIZE", SortKey::Size, juce::Justification::centredRight);
        cell(c.modified, "MODIFIED", SortKey::DateModified, juce::Justification::centredLeft);
        if (showMatchColumn) {
            g.setFont(widgets::makeFont(kHeader));
            g.setColour(pal(9));
            g.drawText("MATCH", c.third, juce::Justification::centredLeft, false);
        } else {
            cell(c.third, "TYPE", SortKey::Type, juce::Justification::centredLeft);
        }
        cell(c.name, "NAME", SortKey::Name, juce::Justification::centredLeft);
        g.setColour(pal(5));
        g.fillRect(6, 21 - scrollOffset, std::max(0, L - 12), 1);
    }
    const int n = static_cast<int>(entries.size());
    if (n == 0) {
        g.setColour(pal(9));
        g.setFont(widgets::makeFont(kRegular));
        g.drawText(browserText(emptyMessage()), juce::Rectangle<int>(0, headerInset() - scrollOffset + 10, L, 20),
                   juce::Justification::centred, false);
    } else {
        const int q = scrollOffset - listTopInset;
        const int first = std::clamp(q < 0 ? 0 : q / rowHeight, 0, n);
        // The 2 extra rows cover those cut off at the top and bottom edges. With 28 pixel rows, a
        // 280 pixel view and q = 14, rows 0 to 10 are partly or fully visible and the loop runs 0
        // to 11.
        const int last = std::min(n, first + viewH() / rowHeight + 2);
        for (int i = first; i < last; ++i)
            paintRow(g, i);
    }
    const int content = contentHeight();
    const float vh = static_cast<float>(viewH());
    // The thumb is to the view as the view is to the content, with a floor of 24 so it stays easy
    // to grab: a view of 300 over content of 1200 gives 75. The position below scales over vh -
    // thumb, so at maximum scroll the thumb touches the bottom edge.
    const float thumb = std::max(24.0f, vh * vh / static_cast<float>(std::max(1, content)));
    if (h - 12 > 66 && content > viewH() && thumb < vh &&
        (hovering || thumbGrab >= 0.0f || juce::Time::currentTimeMillis() < scrollbarDeadline)) {
        g.setColour(pal(4, 0x40));
        g.fillRoundedRectangle(L - 8 + 1.5f, 3.0f, 3.0f, vh - 6.0f, 1.5f);
        const float T = maxScroll() > 0 ? (vh - thumb) * scrollOffset / static_cast<float>(maxScroll()) : 0.0f;
        g.setColour(pal(6, 0x99));
        g.fillRoundedRectangle(static_cast<float>(L - 8), T, 6.0f, thumb, 3.0f);
    }
}

void FileBrowserPane::updateHoverName()
{
    // hoverRow is checked against the current entries before use, because the list may have become
    // shorter and nameCellBounds indexes without a check.
    if (!hovering || hoverRow < 0 || hoverRow >= static_cast<int>(entries.size())) {
        widgets::K6HoverName::dismissFor(this);
        return;
    }
    const juce::Rectangle<int> cell = nameCellBounds(hoverRow);
    const BrowserEntry& e = entries[static_cast<std::size_t>(hoverRow)];
    const juce::Font font = widgets::makeFont(kName);
    const float width = font.getStringWidthFloat(browserText(e.name));
    const bool inside = cell.getY() >= 0 && cell.getBottom() <= viewH();
    // The popup is only for names that do not fit, with half a pixel of tolerance for rounding. A
    // row partly scrolled out of the list gets none either.
    if (width <= cell.getWidth() + 0.5f || !inside) {
        widgets::K6HoverName::dismissFor(this);
        return;
    }
    const int rowY = cell.getY() + 72;
    // The cell is moved from list to pane coordinates by listX() and 72, the same offset paint
    // gives to setOrigin. The second rectangle matches the row's highlight, inset by 4 on each
    // side.
    widgets::findHoverNameHost(this, cell.translated(listX(), 72), {listX() + 4, rowY, listW() - 8, 27}, browserText(e.name), font,
                               pal(7).getARGB());
}

}  // namespace kv6::ui::library
