// The collections rail beside the grid.
#include "ui/community/pane/CommunityPane.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/pane/PaneStyle.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::community {

namespace {

constexpr const widgets::FontSpec& kRailCell = pane_style::kCell;

std::string railCount(std::uint64_t n) { return thousandsText(n) + (n == 1 ? " ZEM" : " ZEMs"); }

}  // namespace

// Paint asks for this only when the list is empty, which is why a loaded status reads as no
// collections. Statuses up to loading, including not yet requested, share one text, and those not
// named here fall through to the general failure.
std::string railMessage(std::uint8_t status)
{
    if (status <= logic::loading) return "Loading\xE2\x80\xA6";
    if (status == logic::loaded) return "No collections yet.";
    if (status == logic::offline) return "Collections come back when you\xE2\x80\x99re connected.";
    return "Collections could not be loaded.";
}

std::string railSubLine(const core::store::community::CollectionItem& c)
{
    std::string out = railCount(c.count);
    // The separator and name are added only for a known handle; otherwise the line is just the
    // count.
    if (!c.handle.empty())
        out += " \xC2\xB7 by " + c.handle;
    return out;
}

CommunityPane::Rail::Rail(CommunityPane& owner) : pane(owner) {}

void CommunityPane::Rail::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // A margin of 16 is kept on each side; a rail too small for both gets a zero size, not a
    // negative one.
    const int cw = W < 33 ? 0 : W - 32, ch = std::max(0, H - 32);
    // The hit areas are rebuilt with each paint, so presses are tested against what was last
    // drawn.
    pane.railCards.clear();
    const int titleH = std::min(ch, 16);
    g.setColour(communityColour(ui::text));
    g.setFont(widgets::makeFont({11.0f, 800, 2.0f}));
    g.drawText("COLLECTIONS", juce::Rectangle<float>(16.0f, 16.0f, float(cw), float(titleH)),
               juce::Justification::centredLeft, false);
    // y and room move together: each block takes at most the room left, then both are advanced. In
    // a rail 200 high the first card starts at 46 with the full 72, and the second, at 128, is cut
    // to 56 and ends at the lower margin, 184.
    int y = 16 + titleH, room = ch - titleH;
    const int gap0 = std::min(room, 14);
    y += gap0;
    room -= gap0;
    const auto& list = pane.model.railCollections;
    g.setFont(widgets::makeFont(kRailCell));
    if (list.empty()) {
        const int mh = std::min(room, 36);
        g.setColour(communityColour(textMuted));
        g.drawFittedText(juce::String::fromUTF8(railMessage(pane.model.collectionsState).c_str()), {16, y, cw, mh},
                         juce::Justification::topLeft, 2, 1.0f);
        y += mh;
        room -= mh;
    }
    for (const auto& c : list) {
        const int ch1 = std::max(0, std::min(room, 72));
        const int gap = std::max(0, std::min(room - ch1, 10));
        widgets::paintRoundedBox(g, bgRaised, borderSoft, juce::Rectangle<float>(16.0f, float(y), float(cw), float(ch1)),
                                 std::min(float(ch1) / 2.0f, 10.0f));
        widgets::paintRoundedBox(g, plotBg, borderSoft, {26.0f, float(y + 10), 52.0f, 52.0f}, 10.0f);
        paintWaveArt(g, c.wave, drumColour(c.drum), {27.0f, float(y + 14), 50.0f, 44.0f}, 0.35f);
        g.setColour(communityColour(textBright));
        g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
        // The text starts 74 pixels into the card, right of the art box, and its width ends 10
        // short of the card's right edge.
        g.drawText(juce::String::fromUTF8(c.name.c_str()), juce::Rectangle<float>(90.0f, float(y + 16), float(cw - 84), 20.0f),
                   juce::Justification::centredLeft, true);
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kRailCell));
        g.drawText(juce::String::fromUTF8(railSubLine(c).c_str()),
                   juce::Rectangle<float>(90.0f, float(y + 38), float(cw - 84), 18.0f),
                   juce::Justification::centredLeft, true);
        // Cards that got no height are stored too, but an empty rectangle contains no point, so
        // they cannot be pressed.
        pane.railCards.push_back({{16, y, cw, ch1}, c.id});
        y += ch1 + gap;
        room -= ch1 + gap;
    }
    // Placed from the rail's bottom margin, not from y, so it stays put whatever the number of
    // cards.
    const int fh = std::min(ch, 36);
    g.setColour(communityColour(textMuted));
    g.setFont(widgets::makeFont(kRailCell));
    g.drawFittedText("Community ZEMs are free to use in your music.", {16, 16 + ch - fh, cw, fh},
                     juce::Justification::bottomLeft, 2, 1.0f);
}

void CommunityPane::Rail::mouseDown(const juce::MouseEvent& e) { pressAt(e.getPosition()); }

void CommunityPane::Rail::pressAt(juce::Point<int> p)
{
    for (const RailCard& card : pane.railCards)
        if (card.bounds.contains(p)) {
            // card refers into railCards, which paint clears, so the id is copied before the model
            // and pane react.
            const std::string id = card.id;
            pane.model.openCollection(id);
            pane.afterBrowseClick();
            // Leaves at the first hit, without touching the list again after the click has been
            // handled.
            return;
        }
}

}  // namespace kv6::ui::community
