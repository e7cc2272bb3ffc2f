// The MIDI page's layout: the note-map rows, the three cards with their controls and
// the piano roll, in the normal (one left column) or the wide arrangement.
#include "ui/midiview/MidiViewHooks.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::midiview {

namespace {

// The group's natural width; callers cap it to the room they have.
int segmentsWidth(const widgets::K6SegmentGroup& group)
{
    int sum = 0;
    for (int i = 0; i < group.segmentCount; ++i)
        sum += group.segmentWidth(i);
    return sum;
}

int segmentHeight(const widgets::K6SegmentGroup& group) { return group.style == 3 ? 22 : 28; }

}  // namespace

// Rebuilds the rows in lane order, without positions: layoutRow fills in the rectangles later. Row
// kinds are 0 for a plain lane or an "ALL HITS" row (`single`), 1 for a lane header with an AUTO
// toggle, and 2 for one articulation slot. With the kit shown and both lanes split into slots this
// gives 4 lane rows, 2 headers and 7 slots, 4 * 28 + 2 * 28 + 7 * 26 = 350 px high.
void MidiView::buildRows()
{
    rows.clear();
    const bool kit = kitView();
    const int first = kit ? 0 : currentLane();
    const int last = kit ? 5 : first;
    for (int lane = first; lane <= last; ++lane) {
        if ((lane == 2 || lane == 3) && autoArtAvailable) {
            rows.push_back({1, lane, -1, false, 28, {}, {}, {}});
            const bool slots = lane == 2 ? noteMap.hatAuto != 0 : noteMap.tomsAuto != 0;
            if (slots) {
                for (int s = 0; s < (lane == 2 ? 3 : 4); ++s)
                    rows.push_back({2, lane, s, false, 26, {}, {}, {}});
            } else {
                rows.push_back({0, lane, -1, true, 26, {}, {}, {}});
            }
        } else {
            rows.push_back({0, lane, -1, false, 28, {}, {}, {}});
        }
    }
}

void MidiView::resized()
{
    layoutKey = currentLayoutKey();
    // Must come before either layout, since both size the note-map card from the row heights.
    buildRows();
    const bool ccShown = ccToggleShown();
    if (wideLayout)
        layoutWide(ccShown);
    else
        layoutNormal(ccShown);
}

void MidiView::placeCcToggle(bool ccShown)
{
    // The toggle keeps its 40 px width. If the row is narrower, the toggle is centred on the room
    // there is and sticks out equally on both sides; the other fixed-size controls on this page
    // are placed the same way.
    const int m = std::min(ccRow.getWidth(), 40);
    ccToggle->setBounds(ccRow.getRight() - m - (40 - m) / 2, ccRow.getY() + (ccRow.getHeight() - 22) / 2, 40, 22);
    ccToggle->setVisible(ccShown);
}

// Stacks the three cards in a left column of at most 322 px, 18 px of it margin on each side, and
// gives the roll the rest. At W = 1000 the cards are 286 wide and the roll runs from 340 to 982.
void MidiView::layoutNormal(bool ccShown)
{
    const int W = getWidth(), H = getHeight();
    const int C = std::min(W, 322);
    const int T = std::max(C - 36, 0);
    const int F = std::max(H - 32, 0);
    int S = 0;
    for (const auto& r : rows)
        S += r.height;
    const int cc = ccShown ? 32 : 0;
    // The 80 is what layoutPresetGroup takes off the card: 20 padding, 22 title, 28 strip and 10
    // gap. The two must change together, or the rows no longer fit the card exactly.
    noteMapPanel = {18, 16, T, std::min(F, S + cc + 80)};
    const juce::Rectangle<int> area = layoutPresetGroup(noteMapPanel);
    tableArea = area.withHeight(std::min(area.getHeight(), S));
    // Both toggles start hidden; layoutRow shows the one whose header row it places, so a lane
    // without a header leaves its toggle hidden.
    hatAutoToggle->setVisible(false);
    tomsAutoToggle->setVisible(false);
    int y = tableArea.getY();
    for (auto& r : rows) {
        layoutRow(r, tableArea.getX(), y, tableArea.getWidth());
        y += r.height;
    }
    // The table takes its height first, and the CC row gets what is left, down to nothing.
    ccRow = {tableArea.getX(), tableArea.getBottom(), tableArea.getWidth(), std::min(area.getHeight() - tableArea.getHeight(), cc)};
    placeCcToggle(ccShown);
    const int gap = std::min(F - noteMapPanel.getHeight(), 10);
    layoutInputOutput({18, 16 + noteMapPanel.getHeight() + gap, T, F - noteMapPanel.getHeight() - gap});
    if (roll != nullptr)
        roll->setBounds(C + 18, 16, std::max(W - C - 36, 0), F);
}

// Puts the note map, the input and output cards and the roll side by side, splitting the note map
// into two columns when its rows are too tall for one.
void MidiView::layoutWide(bool ccShown)
{
    const int W = std::max(getWidth() - 32, 0);
    const int F = std::max(getHeight() - 32, 0);
    // A header and its lane's rows stay together; the CC row goes with the hi-hat.
    struct Group {
        std::size_t first = 0, count = 0;
        int height = 0;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row joins the last group only if that group starts with a header of the same lane, so
        // plain lanes form groups of one.
        if (!groups.empty() && rows[i].kind != 1 && rows[groups.back().first].kind == 1 &&
            rows[groups.back().first].lane == rows[i].lane) {
            groups.back().count++;
            groups.back().height += rows[i].height;
        } else {
            groups.push_back({i, 1, rows[i].height});
        }
    }
    int S = 0;
    for (auto& g : groups) {
        if (ccShown && rows[g.first].lane == 2)
            g.height += 32;
        S += g.height;
    }
    std::size_t k = groups.size();  // groups in column one
    int M = S;
    // Tries each split point and keeps the one whose taller column is shortest; on a tie the
    // earlier split stays. With groups of 28, 28, 138, 132, 28 and 28, S is 382 and the split
    // after the third gives 194 and 188, so k = 3 and M = 194.
    if (S > F - 80 && groups.size() >= 2) {
        int best = -1, run = 0;
        for (std::size_t j = 1; j < groups.size(); ++j) {
            run += groups[j - 1].height;
            const int tall = std::max(run, S - run);
            if (best < 0 || tall < best) {
                best = tall;
                k = j;
            }
        }
        M = best;
    }
    const bool two = k < groups.size();
    // 568 is two 262 px columns, the 20 px between them and 24 px of padding; 286 is one column
    // with the same padding. The column step of 282 below follows from this.
    noteMapPanel = {16, 16, std::min(W, two ? 568 : 286), std::max(std::min(M + 80, F), 0)};
    const juce::Rectangle<int> area = layoutPresetGroup(noteMapPanel);
    tableArea = area.withHeight(std::max(M, 0));
    hatAutoToggle->setVisible(false);
    tomsAutoToggle->setVisible(false);
    ccRow = {};
    for (int column = 0; column < (two ? 2 : 1); ++column) {
        const int x = tableArea.getX() + column * 282;
        int y = tableArea.getY();
        bool hat = false;
        const std::size_t from = column == 0 ? 0 : k, to = column == 0 ? k : groups.size();
        for (std::size_t gi = from; gi < to; ++gi)
            for (std::size_t i = groups[gi].first; i < groups[gi].first + groups[gi].count; ++i) {
                layoutRow(rows[i], x, y, 262);
                y += rows[i].height;
                hat = hat || rows[i].lane == 2;
            }
        // The CC row goes under the last row of the column that holds the hi-hat, in the 32 px
        // added to that lane's group above. Without a hi-hat row `ccRow` stays empty.
        if (ccShown && hat)
            ccRow = {x, y, 262, 32};
    }
    placeCcToggle(ccShown);
    // Each width is capped by what the earlier ones left, so a narrow page shrinks the parts from
    // the right and none goes negative. At a page width of 1300, W is 1268 and the roll gets 1268
    // - 568 - 22 - 286 - 22 = 370.
    const int g1 = std::min(W - noteMapPanel.getWidth(), 22);
    const int w2 = std::min(W - noteMapPanel.getWidth() - g1, 286);
    layoutInputOutput({16 + noteMapPanel.getWidth() + g1, 16, w2, F});
    const int g2 = std::min(W - noteMapPanel.getWidth() - g1 - w2, 22);
    if (roll != nullptr)
        roll->setBounds(16 + noteMapPanel.getWidth() + g1 + w2 + g2, 16, W - noteMapPanel.getWidth() - g1 - w2 - g2, F);
}

// Places the preset control under the card's title and returns the area left for the rows. Title,
// strip and gap take their heights in that order, each capped by the rest, so a card that is too
// short returns a height of 0.
juce::Rectangle<int> MidiView::layoutPresetGroup(juce::Rectangle<int> card)
{
    const int h = std::max(card.getHeight() - 20, 0);
    const int title = std::min(h, 22);
    const int strip = std::min(h - title, 28);
    const int a = std::max(card.getWidth() - 24, 0);
    const int E = segmentHeight(presetGroup);
    presetGroup.setBounds(card.getX() + 12, card.getY() + title + (strip - E) / 2 + 10, std::min(segmentsWidth(presetGroup), a), E);
    const int rest = h - title - strip;
    const int gap = std::min(rest, 10);
    return {card.getX() + 12, card.getY() + title + strip + gap + 10, a, rest - gap};
}

// Lays out the INPUT card and, below it, the OUTPUT card. The full heights are sums of their
// parts: 112 = 20 + 24 + 34 + 34 for input, and 158 = 20 + 24 + 34 + 34 + 12 + 34 for output, or
// 124 without the clip row. paintLabels works out the same 24 and 34 px steps for the texts, so a
// change here needs one there.
void MidiView::layoutInputOutput(juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int d = std::min(h, 112);
    inputPanel = {x, y, w, d};
    const int e = std::max(w - 24, 0);
    const int r = x + e + 12;
    const int hi = std::max(d - 20, 0);
    const int t = std::min(hi, 24);
    const int r1 = std::min(hi - t, 34);
    const int r2 = std::min(hi - t - r1, 34);
    const int m = std::min(e, 40);
    const int toggleX = r - m - (40 - m) / 2;
    triggerToggle->setBounds(toggleX, y + t + (r1 - 22) / 2 + 10, 40, 22);
    const int mc = std::min(e, 76);
    channelChip.setBounds(r - mc - (76 - mc) / 2, y + t + r1 + (r2 - 28) / 2 + 10, 76, 28);

    const bool clipRow = autoArtAvailable || kitView();
    const int gap = std::min(h - d, 10);
    const int y2 = y + d + gap;
    outputPanel = {x, y2, w, std::min(h - d - gap, clipRow ? 158 : 124)};
    const int o = std::max(outputPanel.getHeight() - 20, 0);
    const int ot = std::min(o, 24);
    const int or1 = std::min(o - ot, 34);
    virtualPortToggle.setBounds(toggleX, y2 + ot + (or1 - 22) / 2 + 10, 40, 22);
    int top = y2 + ot + or1 + 10;
    int A = o - ot - or1;
    if (clipRow) {
        const int B = std::min(A, 34);
        const int c = std::min(segmentsWidth(clipGroup), e);
        const int E = segmentHeight(clipGroup);
        clipGroup.setBounds(r - c, top + (B - E) / 2, c, E);
        top += B;
        A -= B;
    }
    clipGroup.setVisible(clipRow);
    const int G = std::min(A, 12);
    // The chip takes the height that remains, up to 34 px, and shrinks to 0 where the controls
    // above keep their size.
    dragChip.setBounds(x + 12, top + G, e, std::max(std::min(A - G, 34), 0));
}

// Stores the row's rectangle and, for a header, places its controls from the right edge inwards.
// In a 262 px row the gear button starts at 240, the toggle covers 192 to 232 and the AUTO label's
// box ends at 192.
void MidiView::layoutRow(NoteMapRow& row, int x, int y, int w)
{
    row.rowRect = {x, y, w, row.height};
    if (row.kind != 1)
        return;
    const int gw = std::min(w, 24);
    row.rangeButton = {x + w - gw + (gw - 20) / 2, y + (row.height - 20) / 2, 20, 20};
    int L = w - gw;
    L -= std::min(L, 6);
    widgets::K6Toggle& toggle = row.lane == 2 ? *hatAutoToggle : *tomsAutoToggle;
    const int m = std::min(L, 40);
    toggle.setBounds(x + L - m - (40 - m) / 2, y + (row.height - 22) / 2, 40, 22);
    toggle.setVisible(true);
    L -= m;
    // The extra 6 px is the space between text and toggle; paintRow takes it off again when it
    // draws the word.
    const int label = std::min(
        static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont({10.5f, 800, 1.5f}), "AUTO").width)) + 6, L);
    row.labelRect = {x + L - label, y, label, row.height};
}

}  // namespace kv6::ui::midiview
