/*
 * Draws the store's cards and turns pointer events into hover marks, installs and the opening of a
 * library. A card is known by its position in the model's visible list, whose entries are indices
 * into items. Painting and hit testing both ask cardPlace with the same width and wide flag, so a
 * click lands on what was drawn. Once selectedId is set, painting, moves and clicks go to the
 * detail functions instead. The hovered card, row and action flag are shared by both modes, so
 * each mode also clears the other's marks.
 */
#include "ui/store/StoreListCanvas.h"

#include "ui/store/StoreArtCache.h"
#include "ui/store/StoreArtPainter.h"
#include "ui/store/StoreItems.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::store {

namespace {

using core::store::PackProgress;

constexpr widgets::FontSpec kPublisherFont{10.5f, 800, 1.5f};
constexpr widgets::FontSpec kTitleFont{16.0f, 700, 1.0f};
constexpr widgets::FontSpec kBodyFont{14.0f, 400, 0.0f};
constexpr widgets::FontSpec kStatusFont{13.5f, 400, 0.0f};

}  // namespace

bool downloadBusy(std::uint8_t state) noexcept
{
    // Idle, Installed and Failed fall outside this set. paintCard draws the progress bar for
    // exactly these states.
    return state == PackProgress::Queued || state == PackProgress::Downloading || state == PackProgress::Waiting
           || state == PackProgress::Installing;
}

// The size passed on is a count of bytes, not of characters, so multi-byte text comes through
// whole.
juce::String storeText(const std::string& s) { return juce::String::fromUTF8(s.c_str(), static_cast<int>(s.size())); }

int storeContentWidth(int pageWidth) noexcept
{
    // The width jumps at the limit: a page of 1899 gives 1456, one of 1900 gives 1876.
    return pageWidth < 1900 ? 1456 : pageWidth - 24;
}

CardPlace cardPlace(int index, int contentWidth, bool wide) noexcept
{
    CardPlace p;
    p.wide = wide;
    if (!wide) {
        // The steps of 484 and 414 are the card's size plus gaps of 20 and 40. Index 4 is column
        // 1, row 1, at x 508 and y 424. The third column ends at 24 + 968 + 464 = 1456, the narrow
        // content width.
        p.card = {24 + (index % 3) * 484, 10 + (index / 3) * 414, 464, 374};
        p.base = 464;
        p.x0 = p.card.getX() + 14;
        return p;
    }
    // At least one column is kept, as the count is a divisor below. A content width of 1876 gives
    // 1872 / 620 = 3 columns of (1872 - 60) / 3 = 604, and the third card ends at 24 + 2 * 624 +
    // 604 = 1876.
    const int columns = std::max(1, (contentWidth - 4) / 620);
    const int w = (contentWidth - 4 - 20 * columns) / columns;
    p.card = {24 + (index % columns) * (w + 20), 10 + (index / columns) * 230, w, 210};
    // The first 210 pixels belong to the art, and the text starts 14 further in. A card of 604
    // leaves 394, less 28 for the margins on both sides of the text column.
    p.base = w >= 211 ? w - 210 : 0;
    p.x0 = p.card.getX() + 224;
    return p;
}

StoreListCanvas::StoreListCanvas(Links l) : links(std::move(l))
{
    setName("Store canvas");
    setOpaque(false);
    // Added hidden: placeDescription decides when the box shows.
    addChildComponent(descriptionBox);
}

juce::String StoreListCanvas::emptyMessage() const
{
    const logic::StorePageModel* m = links.model;
    // An empty result has two meanings here: there is no model, or there are cards to show.
    if (m == nullptr || !m->visible.empty())
        return {};
    // The order of the tests matters. Items without a visible one mean the search hid them all;
    // only with no items at all is the state of the catalogue asked, and a missing store address
    // is named before a failed connection.
    if (!m->items.empty())
        return "No libraries match that search.";
    if (m->catalogOk)
        return "The store has no libraries yet.";
    if (!links.storeConfigured)
        return "The store is not available.";
    return juce::String::fromUTF8("The store is unreachable \xE2\x80\x94 check your connection.");
}

void StoreListCanvas::paint(juce::Graphics& g)
{
    if (links.model == nullptr)
        return;
    const logic::StorePageModel& m = *links.model;
    // A selected id that matches no item leaves the canvas blank; the list does not come back
    // until the id is cleared.
    if (!m.selectedId.empty()) {
        if (const logic::StoreItem* selected = selectedItem())
            paintDetail(g, *selected);
        return;
    }
    if (m.visible.empty()) {
        g.setColour(Theme::get().colour(textMuted));
        g.setFont(widgets::makeFont(kBodyFont));
        g.drawText(emptyMessage(), juce::Rectangle<int>(24, 50, width() - 24, 24), juce::Justification::centredLeft,
                   true);
        return;
    }
    // Every card's place is worked out; only those inside the clip are drawn.
    for (std::size_t i = 0; i < m.visible.size(); ++i)
        if (g.clipRegionIntersects(cardPlace(static_cast<int>(i), width(), isWide()).card))
            paintCard(g, static_cast<int>(i), m.items[static_cast<std::size_t>(m.visible[i])]);
}

// The texts flow down from the top of the text column, while the status line, progress bar and
// button are measured up from the card's bottom. A missing publisher or tagline therefore moves
// the chips but never the button.
void StoreListCanvas::paintCard(juce::Graphics& g, int position, const logic::StoreItem& item) const
{
    const Theme& theme = Theme::get();
    const CardPlace place = cardPlace(position, width(), isWide());
    const juce::Rectangle<int> c = place.card;
    const bool hovered = position == hoveredCard;
    const float x = static_cast<float>(c.getX()), y = static_cast<float>(c.getY());
    const float w = static_cast<float>(c.getWidth()), h = static_cast<float>(c.getHeight());
    widgets::paintRoundedBox(g, bgRaised, hovered ? borderBright : borderSoft, c.toFloat(), std::min(h / 2, 10.0f));

    // The art stays one pixel inside the card so that the border remains visible around it.
    const juce::Rectangle<float> art = place.wide ? juce::Rectangle<float>(x + 1, y + 1, 208, h - 2)
                                                  : juce::Rectangle<float>(x + 1, y + 1, w - 2, 174);
    // Only the corners that meet the card's own corners are rounded: the two left ones on a wide
    // card, the two top ones otherwise. The radius of 9 is the card's 10 less the border.
    juce::Path shape;
    shape.addRoundedRectangle(art.getX(), art.getY(), art.getWidth(), art.getHeight(), 9.0f, 9.0f, true,
                              !place.wide, place.wide, false);
    {
        // The clip to the rounded shape ends with this block; otherwise the texts below would be
        // cut away too.
        const juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(shape);
        g.setColour(theme.colour(bgInset));
        g.fillRect(art);
        const juce::Image image = links.art != nullptr && !item.library.artUrl.empty()
                                      ? links.art->get(item.library.artUrl)
                                      : juce::Image();
        if (image.isValid()) {
            // Covers shrink to fit with 10 pixels free on each side but are never enlarged. A 928
            // x 400 cover in the 462 x 174 area gets min(1, 442 / 928, 154 / 400) = 0.385 and is
            // drawn at 357 x 154.
            const float s = std::min({1.0f, (art.getWidth() - 20) / static_cast<float>(image.getWidth()),
                                      (art.getHeight() - 20) / static_cast<float>(image.getHeight())});
            // A very flat or narrow cover could round to 0 in one direction, so each side keeps at
            // least one pixel.
            const int iw = std::max(1, juce::roundToInt(static_cast<float>(image.getWidth()) * s));
            const int ih = std::max(1, juce::roundToInt(static_cast<float>(image.getHeight()) * s));
            g.drawImageAt(scaledCover(item.library.artUrl, image, iw, ih),
                          juce::roundToInt(art.getCentreX() - static_cast<float>(iw) / 2),
                          juce::roundToInt(art.getCentreY() - static_cast<float>(ih) / 2));
        } else {
            paintPlaceholderArt(g, placeholderFor(item.library, true), hovered, art.getX(), art.getY(),
                                art.getWidth(), art.getHeight());
        }
    }
    g.setColour(theme.colour(borderSoft));
    if (place.wide)
        g.fillRect(juce::Rectangle<float>(x + 210, y + 1, 1, h - 2));
    else
        g.fillRect(juce::Rectangle<float>(x + 1, y + 176, w - 2, 1));

    // Both layouts start 12 pixels below their upper edge: the card's top when wide, the rule
    // under the art otherwise. top is where the next text goes and room is the height left down to
    // the card's bottom; step moves both together.
    int top = place.wide ? c.getY() + 12 : c.getY() + 188;
    int room = place.wide ? c.getHeight() - 12 : c.getHeight() - 188;
    const int tw = place.base >= 29 ? place.base - 28 : 0;
    const auto step = [&top, &room](int height) {
        top += height;
        room -= height;
    };
    if (!item.library.publisher.empty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kPublisherFont));
        g.drawText(storeText(item.library.publisher), juce::Rectangle<int>(place.x0, top, tw, 14),
                   juce::Justification::centredLeft, false);
        step(14);
    }
    // Heights are cut to the room left, and never below 0. On a narrow card room starts at 186;
    // publisher, title and tagline take 14, 21 and 34, which leaves 117 for the chips.
    const int titleHeight = std::max(0, std::min(room, 21));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(kTitleFont));
    g.drawText(storeText(item.library.title), juce::Rectangle<int>(place.x0, top, tw, titleHeight),
               juce::Justification::centredLeft, true);
    step(titleHeight);
    if (!item.library.tagline.empty()) {
        const int taglineHeight = std::max(0, std::min(room, 34));
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kBodyFont));
        g.drawFittedText(storeText(item.library.tagline), juce::Rectangle<int>(place.x0, top, tw, taglineHeight),
                         juce::Justification::topLeft, 2, 1.0f);
        step(taglineHeight);
    }
    if (std::min(room, 24) > 0)
        paintTagChips(g, place.x0, top, tw, item.library.categories);

    const std::uint8_t state = item.progress.state;
    // From the bottom up, the button starts at 48, the bar at 58 and the 17 pixel status line at
    // 79, so the three never overlap.
    if (downloadBusy(state))
        paintDownloadProgress(g, place.x0, c.getBottom() - 58, place.base - 28, 4, item);
    const juce::Rectangle<int> button = place.actionButton();
    paintActionFace(g, button.getX(), button.getY(), button.getWidth(), button.getHeight(),
                    actionFaceFor(item, hovered), bgInset);

    juce::String status;
    // A failed download says why under its RETRY, as the detail's progress line does.
    const bool failed = state == PackProgress::Failed;
    // While a download runs or has failed its own message wins, even for an installed library. An
    // idle item that is not installed has no status line.
    if (downloadBusy(state) || failed)
        status = storeText(item.progress.message);
    else if (state == PackProgress::Installed || (state == PackProgress::Idle && item.installed))
        status = juce::String::fromUTF8("In your library \xE2\x80\x94 click to reinstall");
    if (status.isNotEmpty()) {
        g.setColour(theme.colour(failed ? bad : textMuted));
        g.setFont(widgets::makeFont(kStatusFont));
        g.drawText(status, juce::Rectangle<int>(place.x0, c.getBottom() - 79, place.base - 28, 17),
                   juce::Justification::centredLeft, true);
    }
}

bool installsOnClick(const logic::StoreItem& item)
{
    // The busy states give false, so a second click cannot queue the same library again. Whether
    // it is downloadable counts only for an idle item that is not installed.
    const std::uint8_t state = item.progress.state;
    return state == PackProgress::Installed || state == PackProgress::Failed
           || (state == PackProgress::Idle && (item.installed || item.library.downloadable));
}

juce::Image StoreListCanvas::scaledCover(const std::string& address, const juce::Image& source, int w, int h) const
{
    // Scaling a cover costs more than the rest of its card; it is done once per size.
    ScaledCover& kept = scaledCovers[address];
    // A new map entry holds null images and is filled here on first use. Images compare by their
    // shared pixel data, so a cover loaded afresh counts as a change even at the same size.
    // Holding on to source also keeps that pixel data alive, so the comparison stays meaningful.
    if (kept.source != source || kept.scaled.getWidth() != w || kept.scaled.getHeight() != h) {
        kept.source = source;
        kept.scaled = source.getWidth() == w && source.getHeight() == h
                          ? source
                          : source.rescaled(w, h, juce::Graphics::highResamplingQuality);
    }
    return kept.scaled;
}

int StoreListCanvas::cardUnder(juce::Point<int> p) const
{
    // In detail mode no card can be hit, although the visible list is still filled. A point in the
    // gap between cards gives -1 as well.
    if (links.model == nullptr || !links.model->selectedId.empty())
        return -1;
    const int n = static_cast<int>(links.model->visible.size());
    for (int i = 0; i < n; ++i)
        if (cardPlace(i, width(), isWide()).card.contains(p))
            return i;
    return -1;
}

void StoreListCanvas::mouseMove(const juce::MouseEvent& e)
{
    if (links.model != nullptr && !links.model->selectedId.empty()) {
        // The old marks are saved before moveInDetail runs, so that the cursor and the repaint
        // follow only a real change.
        const bool wasHovered = actionHovered;
        const int wasRow = hoveredRow, wasCard = hoveredCard;
        hoveredCard = -1;
        moveInDetail(e.getPosition());
        if (hoveredRow != wasRow)
            setMouseCursor(hoveredRow >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        if (actionHovered != wasHovered || hoveredRow != wasRow || hoveredCard != wasCard)
            repaint();
        return;
    }
    const int under = cardUnder(e.getPosition());
    // Marks left over from detail mode count as a change too, so they are cleared with one
    // repaint.
    const bool changed = under != hoveredCard || actionHovered || hoveredRow != -1;
    hoveredCard = under;
    actionHovered = false;
    hoveredRow = -1;
    if (changed)
        repaint();
}

void StoreListCanvas::mouseExit(const juce::MouseEvent&)
{
    if (hoveredCard == -1 && !actionHovered && hoveredRow == -1)
        return;
    hoveredCard = -1;
    actionHovered = false;
    hoveredRow = -1;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void StoreListCanvas::mouseDown(const juce::MouseEvent& e)
{
    if (links.model != nullptr && !links.model->selectedId.empty()) {
        clickInDetail(e.getPosition());
        return;
    }
    const int position = cardUnder(e.getPosition());
    if (position < 0)
        return;
    const logic::StoreItem& item = links.model->items[static_cast<std::size_t>(links.model->visible[static_cast<std::size_t>(position)])];
    // The id is copied, so it stays valid even if a hook rebuilds the items that the reference
    // points into.
    const std::string id = item.library.libraryId;
    // A click on the button ends here even when there is nothing to install, so it never opens the
    // library by accident.
    if (cardPlace(position, width(), isWide()).actionButton().contains(e.getPosition())) {
        if (installsOnClick(item) && links.hooks != nullptr && links.hooks->install)
            links.hooks->install(id);
        return;
    }
    openLibrary(id);
}

void StoreListCanvas::resized() { placeDescription(); }

std::unique_ptr<juce::AccessibilityHandler> StoreListCanvas::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

void StoreListCanvas::openLibrary(const std::string& libraryId)
{
    if (links.beforeOpen)
        links.beforeOpen();
    // A model is required here. mouseDown meets this, since cardUnder gives no position without
    // one.
    logic::StorePageModel& m = *links.model;
    m.selectedId = libraryId;
    // The old detail is cleared before the new one is fetched; the other way round, the clearing
    // could wipe a result that is already there.
    m.clearDetail();
    forgetDetailHover();
    if (links.hooks != nullptr && links.hooks->fetchDetail)
        links.hooks->fetchDetail(libraryId);
    if (links.afterOpen)
        links.afterOpen();
}

}  // namespace kv6::ui::store
