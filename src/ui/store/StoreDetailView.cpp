// The store canvas's detail mode: one library's header, demos and sounds.
#include "ui/store/StoreListCanvas.h"

#include "ui/store/StoreArtCache.h"
#include "ui/store/StoreArtPainter.h"
#include "ui/store/StoreItems.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::store {

namespace {

using core::store::PackProgress;

constexpr widgets::FontSpec kDetailPublisherFont{12.0f, 700, 1.9f};
constexpr widgets::FontSpec kDetailTitleFont{24.0f, 700, 1.0f};
constexpr widgets::FontSpec kDetailGroupFont{16.0f, 700, 1.0f};
constexpr widgets::FontSpec kDetailBodyFont{14.0f, 400, 0.0f};
constexpr widgets::FontSpec kDetailSmallFont{13.5f, 400, 0.0f};
constexpr widgets::FontSpec kDetailSectionFont{11.0f, 800, 2.0f};
constexpr widgets::FontSpec kDetailSlotFont{12.0f, 700, 1.9f};
// Painting, hovering and clicking share this one rectangle, so the button's face and its hit area
// move together. It is as wide as the art box above it and ends at y 372, 8 px before the progress
// bar at 380.
constexpr int kActionX = 24, kActionY = 336, kActionW = 300, kActionH = 36;

// An index outside 0 to 4, negative ones included, reads "Misc" instead of running past the table.
const char* groupLabel(int group)
{
    static const char* const labels[] = {"Kick", "Snare", "Toms", "Cymbals", "Misc"};
    return group >= 0 && group < 5 ? labels[group] : "Misc";
}

// The header's rows: the title's top o, the chips' top u and the first line below the
// statistics s.
struct HeaderRows {
    int o = 0, u = 0, s = 0;
};

// Each row moves up when the one above it has nothing to show. With publisher, tagline and
// statistics, o = 39, u = 39 + 58 = 97 and s = 97 + 55 = 152; with none of them they are 20, 54
// and 86. headerHeight, placeDescription and paintDetail all start from these numbers, so a new
// header row has to be added here as well as painted.
HeaderRows headerRows(const core::store::CatalogLibrary& row)
{
    HeaderRows r;
    r.o = row.publisher.empty() ? 20 : 39;
    r.u = row.tagline.empty() ? r.o + 34 : r.o + 58;
    // libraryStatistics makes the same three tests; if the two differed, the header would keep a
    // gap for a missing line or paint the highlights over a present one.
    const bool stats = row.zemCount != 0 || row.sampleCount != 0 || row.bytes != 0;
    r.s = stats ? r.u + 55 : r.u + 32;
    return r;
}

void put(juce::Graphics& g, int role, const widgets::FontSpec& font, const juce::String& t, juce::Rectangle<int> area,
          juce::Justification j = juce::Justification::centredLeft, bool ellipsis = true)
{
    g.setColour(Theme::get().colour(role));
    g.setFont(widgets::makeFont(font));
    g.drawText(t, area, j, ellipsis);
}

}  // namespace

// A group is a run of neighbouring demos with the same group value, so the order A, B, A counts as
// three. Demos in A, A, B give 22 * 2 + 38 * 3 + 52 = 210. Without demos the section takes no room
// and the sound rows start right at the header's end.
int demoSectionHeight(const std::vector<core::store::LibraryDemo>& demos) noexcept
{
    if (demos.empty())
        return 0;
    int groups = 1;
    for (std::size_t i = 1; i < demos.size(); ++i)
        groups += demos[i].group != demos[i - 1].group ? 1 : 0;
    return 22 * groups + 38 * static_cast<int>(demos.size()) + 52;
}

// Walks the demos up to k, adding 38 px per row and 22 more where the group changes, which leaves
// room for a label. For A, A, B under a header of 450 the tops are 498, 536 and 596. A k past the
// end stops at the last demo. The steps must match demoSectionHeight, or the sound rows would run
// into the demos.
int demoRowTop(int header, const std::vector<core::store::LibraryDemo>& demos, int k) noexcept
{
    if (demos.empty())
        return header + 26;
    int y = header + 48;
    for (int i = 1; i <= k && i < static_cast<int>(demos.size()); ++i)
        y += 38 + (demos[static_cast<std::size_t>(i)].group != demos[static_cast<std::size_t>(i) - 1].group ? 22 : 0);
    return y;
}

juce::String libraryStatistics(const core::store::CatalogLibrary& row)
{
    juce::StringArray parts;
    if (row.zemCount != 0)
        parts.add(juce::String(static_cast<juce::int64>(row.zemCount)) + " zems");
    if (row.sampleCount != 0)
        parts.add(juce::String(static_cast<juce::int64>(row.sampleCount)) + " samples");
    // Whole units of 1048576 bytes, rounded down: 3000000 bytes read "2 MB", and a library smaller
    // than one unit reads "0 MB".
    if (row.bytes != 0)
        parts.add(juce::String(static_cast<juce::int64>(row.bytes / 1048576)) + " MB");
    return parts.joinIntoString(juce::String::fromUTF8(" \xC2\xB7 "));
}

StoreDescriptionBox::StoreDescriptionBox()
{
    setName("Store description");
    setOpaque(false);
    body.setInterceptsMouseClicks(false, false);
    // The false leaves body's ownership here: it is a member, so the viewport must not delete it.
    viewport.setViewedComponent(&body, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(8);
    addAndMakeVisible(viewport);
}

// Detaching body first means the viewport holds no pointer to it while the members are destroyed,
// whatever their order.
StoreDescriptionBox::~StoreDescriptionBox() { viewport.setViewedComponent(nullptr, false); }

void StoreDescriptionBox::setText(const std::string& next)
{
    // placeDescription passes the text each time it shows the box, so equal text must stop here or
    // the reader's scroll position would jump back to the top.
    if (next == text)
        return;
    text = next;
    viewport.setViewPosition(0, 0);
    // Called directly because new text needs a new layout even when the box keeps its size.
    resized();
}

void StoreDescriptionBox::resized()
{
    viewport.setBounds(getLocalBounds());
    // The scroll bar's width is left out whether or not the bar shows, so the wrapping does not
    // depend on it. A 500 px box gives room 492 and lw 488; with less than 6 px of room lw is 1,
    // never zero or negative.
    const int room = getWidth() - viewport.getScrollBarThickness();
    const int lw = room < 6 ? 1 : room - 4;
    juce::AttributedString s;
    s.append(storeText(text), widgets::makeFont(kDetailBodyFont), Theme::get().colour(textMuted));
    s.setJustification(juce::Justification::topLeft);
    s.setWordWrap(juce::AttributedString::byWord);
    s.setLineSpacing(0.0f);
    body.layout.createLayout(s, static_cast<float>(lw));
    // The body fills at least the box and grows beyond it only for taller text, which is when
    // there is something to scroll.
    body.setSize(lw, std::max(static_cast<int>(std::ceil(body.layout.getHeight())), getHeight()));
}

void StoreDescriptionBox::Body::paint(juce::Graphics& g)
{
    layout.draw(g, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(getWidth()),
                                          std::max(static_cast<float>(getHeight()), std::ceil(layout.getHeight()))));
}

// The pointer leads into the model's own items and holds only until that list changes. A non-null
// result also proves that links.model is set, which headerHeight and placeDescription rely on.
const logic::StoreItem* StoreListCanvas::selectedItem() const
{
    if (links.model == nullptr || links.model->selectedId.empty())
        return nullptr;
    for (const logic::StoreItem& it : links.model->items)
        if (it.library.libraryId == links.model->selectedId)
            return &it;
    return nullptr;
}

// The text column sets the height only once it passes 340. With s = 152, three highlights reach
// 152 + 8 + 57 = 217, so the result stays at 450, the same as with no item; twelve reach 388 and
// give 498. The floor of 450 keeps the button, progress bar and message, which end at y 407,
// inside the header.
int StoreListCanvas::headerHeight() const
{
    const logic::StoreItem* item = selectedItem();
    if (item == nullptr)
        return 450;
    const HeaderRows r = headerRows(item->library);
    const int count = static_cast<int>(item->library.highlights.size());
    const int hl = links.model->detailLoaded || count > 0 ? 8 + 19 * count : 0;
    return std::max(340, r.s + hl) + 110;
}

// Needs links.model to be set. A row takes 56 px whatever its kind, 42 of card and 14 of gap, so
// opening a group lengthens the canvas by 56 px for each row it adds.
int StoreListCanvas::detailHeight() const
{
    const logic::StorePageModel& m = *links.model;
    return headerHeight() + demoSectionHeight(m.detailDemos) + static_cast<int>(m.detailRows.size()) * 56 + 40;
}

// The 7 px offset centres the 28 px button in the 42 px card. A row that is out of range or not a
// sound still gets a rectangle, at x 34, so the caller has to know which rows carry a button.
juce::Rectangle<int> StoreListCanvas::soundPlayBounds(int row) const
{
    const logic::StorePageModel& m = *links.model;
    const bool sound = row >= 0 && row < static_cast<int>(m.detailRows.size())
                       && m.detailRows[static_cast<std::size_t>(row)].kind() == 0;
    const int y = headerHeight() + demoSectionHeight(m.detailDemos) + row * 56 + 7;
    return {sound ? 58 : 34, y, playButtonWidth(), 28};
}

// The slot keeps its right edge 10 px inside the canvas and grows leftwards with its label. Its
// least width of 116 plus that margin is the 126 px that paintDetail keeps free beside a sound's
// name.
juce::Rectangle<int> StoreListCanvas::soundSlotBounds(int row, const juce::String& label) const
{
    const int w = std::max(static_cast<int>(std::ceil(
                               widgets::textWidth(widgets::makeFont(kDetailSlotFont), label.toRawUTF8()).width + 28.0f)),
                           116);
    const juce::Rectangle<int> play = soundPlayBounds(row);
    return {width() - w - 10, play.getY(), w, play.getHeight()};
}

void StoreListCanvas::placeDescription()
{
    const logic::StoreItem* item = selectedItem();
    const logic::StorePageModel* m = links.model;
    // The item test comes first because it also covers a null model.
    if (item == nullptr || !m->detailLoaded || m->detailDescription.empty()) {
        descriptionBox.setVisible(false);
        return;
    }
    const int d = headerRows(item->library).s + 8 + 19 * static_cast<int>(item->library.highlights.size());
    const int w = isWide() ? std::min(1100, width() - 352) : width() - 352;
    // d is where the highlights end, and headerHeight lies at least 110 px below that once the
    // detail is loaded, so h is at least 96. In practice the width test decides: a canvas of 352
    // px or less leaves no column for the text.
    const int h = headerHeight() - d - 14;
    if (h <= 0 || w <= 0) {
        descriptionBox.setVisible(false);
        return;
    }
    descriptionBox.setBounds(352, d, w, h);
    descriptionBox.setText(m->detailDescription);
    descriptionBox.setVisible(true);
}

void StoreListCanvas::forgetDetailHover()
{
    hoveredRow = -1;
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void StoreListCanvas::paintDetail(juce::Graphics& g, const logic::StoreItem& item) const
{
    const logic::StorePageModel& m = *links.model;
    const core::store::CatalogLibrary& row = item.library;
    const int cw = width();
    const int H = headerHeight();
    const int D = demoSectionHeight(m.detailDemos);
    const HeaderRows rows = headerRows(row);
    const std::string noAddress;
    // Bound by reference to avoid a copy, so noAddress has to outlive it. An empty value means
    // that nothing plays, which is why the tests below also require a non-empty address before
    // they show STOP.
    const std::string& playing = links.auditionAddress != nullptr ? *links.auditionAddress : noAddress;

    widgets::paintRoundedBox(g, bgRaised, borderSoft, juce::Rectangle<float>(24, 20, 300, 300), 10.0f);
    const juce::Image image =
        links.art != nullptr && !row.artUrl.empty() ? links.art->get(row.artUrl) : juce::Image();
    if (image.isValid()) {
        // Shrinks to fit a 268 px square but never enlarges. A 536 x 400 image gets s = 0.5, is
        // drawn at 268 x 200 and is centred at (40, 70).
        const float s = std::min({1.0f, 268.0f / static_cast<float>(image.getWidth()),
                                  268.0f / static_cast<float>(image.getHeight())});
        const float iw = static_cast<float>(image.getWidth()) * s, ih = static_cast<float>(image.getHeight()) * s;
        g.drawImage(image, juce::Rectangle<float>(40 + (268 - iw) / 2, 36 + (268 - ih) / 2, iw, ih));
    } else {
        paintPlaceholderArt(g, placeholderFor(row, false), false, 36, 32, 276, 276);
    }
    if (downloadBusy(item.progress.state))
        paintDownloadProgress(g, 24, 380, 300, 5, item);
    paintActionFace(g, kActionX, kActionY, kActionW, kActionH, actionFaceFor(item, actionHovered), bgRaised);
    if (!item.progress.message.empty())
        put(g, textMuted, kDetailSmallFont, storeText(item.progress.message), {24, 390, 300, 17});

    const int tw = std::max(0, cw - 352);
    if (!row.publisher.empty())
        put(g, textMuted, kDetailPublisherFont, storeText(row.publisher), {352, 20, tw, 16},
             juce::Justification::centredLeft, false);
    put(g, textBright, kDetailTitleFont, storeText(row.title), {352, rows.o, tw, 30});
    if (!row.tagline.empty())
        put(g, ui::text, kDetailBodyFont, storeText(row.tagline), {352, rows.o + 34, tw, 18});
    paintTagChips(g, 352, rows.u, tw, row.categories);
    const juce::String stats = libraryStatistics(row);
    if (stats.isNotEmpty())
        put(g, textMuted, kDetailSmallFont, stats, {352, rows.u + 32, tw, 17}, juce::Justification::centredLeft,
             false);
    // Follows the arithmetic of headerHeight, 19 px per highlight and an 8 px gap; a change on one
    // side only would push text out of the header.
    int t = rows.s;
    if (m.detailLoaded || !row.highlights.empty())
        for (const std::string& highlight : row.highlights) {
            put(g, accent, kDetailBodyFont, juce::String::fromUTF8("\xE2\x80\x94"), {352, t, 14, 17});
            put(g, ui::text, kDetailBodyFont, storeText(highlight), {368, t, std::max(0, cw - 368), 17});
            t += 19;
        }
    // Demos and sounds wait for the detail. moveInDetail and clickInDetail stop on the same flag,
    // so nothing unpainted reacts to the mouse.
    if (!m.detailLoaded) {
        if (!row.highlights.empty())
            t += 8;
        put(g, textMuted, kDetailBodyFont,
             m.catalogOk ? juce::String::fromUTF8("Loading details\xE2\x80\xA6") : "Details are unavailable offline.",
             {352, t, tw, 18});
        return;
    }

    const int bw = playButtonWidth();
    if (!m.detailDemos.empty()) {
        put(g, textMuted, kDetailSectionFont, "AUDIO DEMOS", {24, H, cw - 24, 16});
        for (std::size_t i = 0; i < m.detailDemos.size(); ++i) {
            const core::store::LibraryDemo& demo = m.detailDemos[i];
            const int y = demoRowTop(H, m.detailDemos, static_cast<int>(i));
            // A demo without a group name gets no label, though its 22 px stay reserved because
            // the height functions compare names only.
            if (!demo.group.empty() && (i == 0 || demo.group != m.detailDemos[i - 1].group))
                put(g, textMuted, kDetailPublisherFont, storeText(demo.group), {28, y - 20, cw - 24, 16});
            widgets::paintRoundedBox(g, bgRaised, borderSoft,
                                     juce::Rectangle<int>(24, y, cw - 24, 30).toFloat(), 10.0f);
            paintPlayButton(g, 34, y + 3, bw, 24, !demo.url.empty() && demo.url == playing);
            put(g, ui::text, kDetailBodyFont, storeText(demo.title), {bw + 48, y, std::max(0, cw - bw - 62), 30});
        }
    }
    if (m.detailZems.empty())
        return;
    put(g, textMuted, kDetailSectionFont, "SOUNDS IN THIS LIBRARY", {24, H + D - 26, cw - 24, 16});
    const int sounds = static_cast<int>(m.detailZems.size());
    for (std::size_t k = 0; k < m.detailRows.size(); ++k) {
        const logic::DetailRow r = m.detailRows[k];
        // Tops come from k and not from the rows drawn so far, so a row skipped below leaves a gap
        // instead of shifting the later ones away from their hit areas.
        const int top = H + D + 56 * static_cast<int>(k);
        if (r.kind() == 1) {
            const int group = r.group();
            const std::vector<std::int32_t> empty;
            const std::vector<std::int32_t>& members =
                group < logic::kDrumGroups ? m.groups[static_cast<std::size_t>(group)] : empty;
            const bool open = group < logic::kDrumGroups && m.groupOpen[static_cast<std::size_t>(group)];
            bool lit = false;
            // A closed group lights up for a playing member because that member has no row of its
            // own to show it; an open group leaves this to the row.
            if (!open && !playing.empty())
                for (const std::int32_t j : members)
                    lit = lit || (j >= 0 && j < sounds && m.detailZems[static_cast<std::size_t>(j)].previewUrl == playing);
            const bool hovered = static_cast<int>(k) == hoveredRow;
            widgets::paintRoundedBox(g, bgRaised, lit ? accent : hovered ? borderBright : borderSoft,
                                     juce::Rectangle<int>(24, top, cw - 24, 42).toFloat(), 10.0f);
            juce::Path chevron;
            const float y = static_cast<float>(top);
            if (open)
                chevron.addTriangle(36.0f, y + 18.5f, 44.0f, y + 18.5f, 40.0f, y + 24.5f);
            else
                chevron.addTriangle(37.5f, y + 17.0f, 37.5f, y + 25.0f, 43.5f, y + 21.0f);
            g.setColour(Theme::get().colour(lit ? accent : hovered ? textBright : textMuted));
            g.fillPath(chevron);
            // Ends at cw - 314, 14 px before the count's column at cw - 300.
            put(g, textBright, kDetailGroupFont, groupLabel(group), {58, top, std::max(0, cw - 372), 42});
            const int n = static_cast<int>(members.size());
            put(g, textMuted, kDetailSmallFont, juce::String(n) + (n == 1 ? " sound" : " sounds"),
                 {cw - 300, top, 160, 42}, juce::Justification::centredRight);
            continue;
        }
        const int j = r.index();
        if (j < 0 || j >= sounds)
            continue;
        const core::store::LibraryZem& zem = m.detailZems[static_cast<std::size_t>(j)];
        widgets::paintRoundedBox(g, bgRaised, borderSoft, juce::Rectangle<int>(48, top, cw - 48, 42).toFloat(), 10.0f);
        paintPlayButton(g, 58, top + 7, bw, 28, !zem.previewUrl.empty() && zem.previewUrl == playing);
        if (!zem.meta.empty())
            put(g, textMuted, kDetailSmallFont, storeText(zem.meta), {cw - 300, top, 160, 42},
                 juce::Justification::centredRight);
        const int x = 58 + bw + 14;
        // The name ends before the meta column if there is one, otherwise before the slot button.
        const int e = zem.meta.empty() ? cw - 126 : cw - 300;
        put(g, textBright, kDetailBodyFont, storeText(zem.name), {x, top, std::max(0, e - x - 14), 42});
    }
}

// The action button is tested before the loaded check, so it reacts while details are still
// loading. Only group rows set hoveredRow; sound rows have no hover look.
void StoreListCanvas::moveInDetail(juce::Point<int> p)
{
    actionHovered = juce::Rectangle<int>(kActionX, kActionY, kActionW, kActionH).contains(p);
    hoveredRow = -1;
    const logic::StorePageModel& m = *links.model;
    if (!m.detailLoaded)
        return;
    const int top = headerHeight() + demoSectionHeight(m.detailDemos);
    // Must precede the division, which rounds toward zero: a point 10 px above the rows would give
    // k = 0 and light the first one.
    if (p.y < top)
        return;
    const int k = (p.y - top) / 56;
    if (k >= static_cast<int>(m.detailRows.size()) || m.detailRows[static_cast<std::size_t>(k)].kind() != 1)
        return;
    // Leaves out the 14 px gap under each card. With top 600 and y 700, k is 1 and its card spans
    // 656 to 698, so nothing is hovered.
    if (p.x >= 24 && p.x < width() && p.y < top + 56 * k + 42)
        hoveredRow = k;
}

// Tests the areas in turn with the same coordinates that paintDetail draws: action button, demos,
// then rows by division. A click on the action button ends here even when the item cannot be
// installed now.
void StoreListCanvas::clickInDetail(juce::Point<int> p)
{
    const logic::StoreItem* item = selectedItem();
    if (item != nullptr && juce::Rectangle<int>(kActionX, kActionY, kActionW, kActionH).contains(p)) {
        if (installsOnClick(*item) && links.hooks != nullptr && links.hooks->install)
            links.hooks->install(item->library.libraryId);
        return;
    }
    logic::StorePageModel& m = *links.model;
    if (!m.detailLoaded)
        return;
    const int H = headerHeight();
    const int bw = playButtonWidth();
    if (p.x >= 34)
        for (std::size_t i = 0; i < m.detailDemos.size(); ++i) {
            const int y = demoRowTop(H, m.detailDemos, static_cast<int>(i));
            // The 24 px button inside the 30 px card; the rest of the card does nothing.
            if (p.y >= y + 3 && p.y < y + 27 && p.x < bw + 34) {
                if (links.toggleAudition)
                    links.toggleAudition(m.detailDemos[i].url);
                return;
            }
        }
    const int top = H + demoSectionHeight(m.detailDemos);
    if (p.y < top)
        return;
    const int k = (p.y - top) / 56;
    if (k >= static_cast<int>(m.detailRows.size()))
        return;
    const logic::DetailRow row = m.detailRows[static_cast<std::size_t>(k)];
    const int r = top + 56 * k;
    if (row.kind() == 1) {
        if (p.x < 24 || p.x >= width() || p.y >= r + 42)
            return;
        const int group = row.group();
        // Flip, rebuild, then relayout: detailHeight counts detailRows, so relayout has to see the
        // new rows. An empty group has nothing to open and keeps its state.
        if (group < logic::kDrumGroups && !m.groups[static_cast<std::size_t>(group)].empty()) {
            m.groupOpen[static_cast<std::size_t>(group)] = !m.groupOpen[static_cast<std::size_t>(group)];
            m.rebuildDetailRows();
        }
        if (links.relayout)
            links.relayout();
        repaint();
        return;
    }
    const int j = row.index();
    if (j < 0 || j >= static_cast<int>(m.detailZems.size()))
        return;
    if (juce::Rectangle<int>(58, r + 7, bw, 28).contains(p) && links.toggleAudition)
        links.toggleAudition(m.detailZems[static_cast<std::size_t>(j)].previewUrl);
}

}  // namespace kv6::ui::store
