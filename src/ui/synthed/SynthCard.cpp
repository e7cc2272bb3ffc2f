/*
 * Lays out and paints one card of the synth editor: a title row, a body, and bands for knobs,
 * small controls or a strip measured up from the bottom edge. The card's kind decides which bands
 * exist, and layout and painting both derive from the same band functions, so captions stay above
 * their controls. Controls are handed in from outside, become children with the card's current
 * alpha and are placed by the next layout. Null controls are tolerated throughout.
 */
#include "ui/synthed/SynthCard.h"

#include "ui/synthed/SynthLogic.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::synthed {

namespace {

struct CardRow {
    const char* title;
    const char* subtitle;
};
const CardRow kCards[8] = {{"TONE", ""},
                           {"PITCH", ""},
                           {"NOISE", ""},
                           {"FILTER \xc2\xb7 DRIVE", "24 dB/OCT"},
                           {"ENVELOPE \xc2\xb7 CLICK", ""},
                           {"DYNAMICS", ""},
                           {"BLEND", ""},
                           {"MORPH|ENGINE", ""}};

constexpr widgets::FontSpec kCaptionFont{10.5f, 800, 1.5f};

}  // namespace

// The kind is clamped before it is used, since it indexes the eight rows of kCards.
SynthCard::SynthCard(int k, int l) : kind(static_cast<std::uint8_t>(juce::jlimit(0, 7, k))), lane(l)
{
    title = juce::String::fromUTF8(kCards[kind].title);
    subtitle = juce::String::fromUTF8(kCards[kind].subtitle);
    setName(title + " card");
    setTitle(title + " card");
}

void SynthCard::adopt(juce::Component* c)
{
    if (c == nullptr)
        return;
    addAndMakeVisible(c);
    c->setAlpha(alpha());
}

// A null entry is not drawn but still counts as a knob, so it leaves an empty cell and the others
// keep their places.
void SynthCard::setKnobs(std::vector<juce::Component*> list)
{
    knobs = std::move(list);
    for (auto* c : knobs)
        adopt(c);
    resized();
}

void SynthCard::setMiniRow(std::vector<MiniEntry> list)
{
    // miniWidths and the column array hold three values, so a longer list would index past them in
    // the loops here, in resized and in paint.
    if (list.size() > 3)
        list.resize(3);
    miniRow = std::move(list);
    miniWidths = {0, 0, 0};
    for (std::size_t i = 0; i < miniRow.size(); ++i) {
        miniWidths[i] = miniRow[i].captioned ? miniRow[i].width : 0;
        adopt(miniRow[i].component);
    }
    resized();
}

void SynthCard::addExtra(juce::Component* c)
{
    if (c == nullptr)
        return;
    adopt(c);
    extras.push_back(c);
}

// Brings the children in line after lit has changed; adopt sets alpha only at the moment a child
// is added. The header is not in this list.
void SynthCard::applyLit()
{
    const float a = alpha();
    auto set = [a](juce::Component* c) {
        if (c != nullptr)
            c->setAlpha(a);
    };
    set(body);
    for (auto* c : knobs)
        set(c);
    for (auto& m : miniRow)
        set(m.component);
    for (auto& c : chips)
        set(c.component);
    set(companion);
    set(strip);
    for (auto* c : extras)
        set(c);
}

// For kinds 0 to 5 the knobs end 6 px above the mini row, which itself ends 8 px from the bottom.
// Kind 6 has the 16 px strip there instead, so its knobs sit 38 px lower. Kind 7 has no band.
juce::Rectangle<int> SynthCard::knobBand() const
{
    const int W = getWidth(), H = getHeight();
    if (kind <= 5)
        return {8, H - 130, W - 16, 62};
    if (kind == 6)
        return {8, H - 92, W - 16, 62};
    return {};
}

juce::Rectangle<int> SynthCard::miniBand() const
{
    return kind <= 5 ? juce::Rectangle<int>{8, getHeight() - 62, getWidth() - 16, 54} : juce::Rectangle<int>{};
}

juce::Rectangle<int> SynthCard::stripBand() const
{
    return kind == 6 ? juce::Rectangle<int>{8, getHeight() - 24, getWidth() - 16, 16} : juce::Rectangle<int>{};
}

std::array<int, 3> SynthCard::miniColumns() const
{
    return logic::miniRowColumns(miniBand().getWidth(), miniWidths, static_cast<int>(miniRow.size()));
}

void SynthCard::resized()
{
    const int W = getWidth(), H = getHeight();
    const juce::Rectangle<int> R = knobBand();
    // The lower limit of the body, 8 px above the knob band. A card of kind 0 that is 300 px high
    // has B = 162 and a body 130 px high.
    const int B = kind <= 5 ? H - 138 : kind == 6 ? H - 100 : H - 8;
    if (header != nullptr) {
        const int hw = headerSize[0], hh = headerSize[1], lift = headerSize[2];
        // The fourth value is the height to centre on y = 16, the middle of the title row; a
        // negative one means the header's full height.
        const int v = headerSize[3] < 0 ? hh : headerSize[3];
        header->setBounds(W - hw - 8, 16 - v / 2 - lift, hw, hh);
    }
    if (body != nullptr)
        body->setBounds(8, 32, W - 16, B < 33 ? 0 : B - 32);
    int remaining = R.getWidth();
    // Chips are packed from the right edge, last one first, each in a slot 8 px wider than itself.
    // The knobs then share whatever is left.
    for (auto it = chips.rbegin(); it != chips.rend(); ++it) {
        const int slot = std::min(remaining, it->width + 8);
        if (it->component != nullptr)
            it->component->setBounds(R.getX() + remaining - slot + (slot - it->width) / 2, R.getY() + (R.getHeight() - 30) / 2,
                                     it->width, 30);
        remaining -= slot;
    }
    if (companion != nullptr && knobs.size() == 1) {
        // Centres knob (76), gap (8) and companion as one group: 284 px left over and a companion
        // of 120 give m = 40.
        const int m = (remaining - companionSize[0] - 84) / 2;
        if (knobs[0] != nullptr)
            knobs[0]->setBounds(R.getX() + m, R.getY(), 76, R.getHeight());
        companion->setBounds(R.getX() + m + 84, R.getY() + (R.getHeight() - companionSize[1]) / 2 - 4, companionSize[0],
                             companionSize[1]);
    } else if (!knobs.empty()) {
        // Equal cells with the knob centred in each: three knobs in 284 px get cells of 94 and an
        // inset of 9, and the 2 px lost to division stay at the right.
        const int cell = remaining / static_cast<int>(knobs.size());
        for (std::size_t i = 0; i < knobs.size(); ++i)
            if (knobs[i] != nullptr)
                knobs[i]->setBounds(R.getX() + (cell - 76) / 2 + static_cast<int>(i) * cell,
                                    R.getY() + (R.getHeight() - 62) / 2, 76, 62);
    }
    const juce::Rectangle<int> A = miniBand();
    const auto cols = miniColumns();
    int colX = A.getX();
    for (std::size_t i = 0; i < miniRow.size(); ++i) {
        const int colW = cols[i];
        if (auto* c = miniRow[i].component) {
            if (miniRow[i].captioned) {
                // A given width wins; otherwise the control fills its column less 8 px, but never
                // below 60: a column of 69 gives 61 and one of 68 gives 60.
                const int w = miniWidths[i] > 0 ? miniWidths[i] : colW >= 69 ? colW - 8 : 60;
                // Caption (14) and control (28) form a 42 px block centred in the band. paint
                // places the caption with the same 42, so the two must change together.
                c->setBounds(colX + (colW - w) / 2, A.getY() + (A.getHeight() - 42) / 2 + 14, w, 28);
            } else {
                c->setBounds(colX + (colW - 60) / 2, A.getY() + (A.getHeight() - 52) / 2, 60, 52);
            }
        }
        colX += colW;
    }
    if (strip != nullptr)
        strip->setBounds(stripBand());
}

void SynthCard::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    auto& theme = Theme::get();
    widgets::paintRoundedBox(g, bgPanel, border, {0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H)},
                             static_cast<float>(theme.radiusCard));
    int tw = W - 16;
    if (header != nullptr)
        tw -= std::min(W - 16, headerSize[0] + 6);
    tw = std::max(tw, 0);
    g.setColour(theme.colour(lit ? laneColourIndex(lane) : textMuted));
    widgets::FontSpec titleSpec{11.0f, 800, 2.0f};
    juce::Font titleFont = widgets::makeFont(titleSpec);
    titleFont.setHeight(16.0f);
    g.setFont(titleFont);
    g.drawText(title, juce::Rectangle<int>(8, 5, tw, 22), juce::Justification::centredLeft, false);
    if (subtitle.isNotEmpty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kCaptionFont));
        g.drawText(subtitle, juce::Rectangle<int>(8, 5, tw, 22), juce::Justification::centredRight, false);
    }
    const juce::Rectangle<int> A = miniBand();
    const auto cols = miniColumns();
    int colX = A.getX();
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont(kCaptionFont));
    for (std::size_t i = 0; i < miniRow.size(); ++i) {
        if (miniRow[i].captioned && miniRow[i].caption.isNotEmpty())
            g.drawText(miniRow[i].caption, juce::Rectangle<int>(colX, A.getY() + (A.getHeight() - 42) / 2, cols[i], 14),
                       juce::Justification::centred, false);
        colX += cols[i];
    }
    // Runs after the card's own drawing but before the children are painted; overPaintCallback is
    // the one that draws on top of them.
    if (paintCallback)
        paintCallback(g);
}

void SynthCard::paintOverChildren(juce::Graphics& g)
{
    if (overPaintCallback)
        overPaintCallback(g);
}

std::unique_ptr<juce::AccessibilityHandler> SynthCard::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::synthed
