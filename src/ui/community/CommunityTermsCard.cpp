/*
 * Builds the terms panel from fixed wording: a title strip, scrolling text and a footer with a
 * note and two buttons. resized works out the panel, the text column and the button boxes and
 * hands the column to Body, so both paint methods depend on it having run. Body measures its
 * scroll height and draws with the same layout function. Clicks and unmodified keys end in the
 * owner's onAgree or onNotNow; the card neither stores the answer nor closes itself.
 */
#include "ui/community/CommunityTermsCard.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::ui::community {

const char* const TermsText::kIntroduction =
    "The Community is where Kolvaren users share the ZEMs they make and get the ZEMs other people have "
    "shared. Before you start, please take a moment to read how it works.";
// Heading i belongs to paragraph i. whole, blocks and the fixed gaps in Body::heightFor count
// three sections, so a fourth needs a change in all of them and in the array sizes.
const char* const TermsText::kHeadings[3] = {"Using community ZEMs", "Sharing your own ZEMs",
                                             "Keeping the Community a good place"};
const char* const TermsText::kParagraphs[3] = {
    "You may use any ZEM you get from the Community freely in your music, including music you release "
    "and sell, with no fee and no credit needed. You may not sell or give away a community ZEM or its "
    "samples as samples, or as part of a sample library.",
    "Share only sounds you recorded yourself or have the right to share. That leaves out ZEMs bought from "
    "the Kolvaren Store and samples from other companies' libraries. Every user can find and use a ZEM "
    "you share, under these same terms, and it is shown under your public handle. Sharing never takes "
    "away the rights you already have in your recordings.",
    "Choose a handle that does not pretend to be someone else. If a ZEM holds samples it should not, or "
    "has an offensive name, report it from its page. ZEMs or handles that break these terms may be "
    "removed."};
const char* const TermsText::kClosing =
    "Because other users share these ZEMs, they come as they are, without any promise from Quillory Labs "
    "about what they contain.";
// Keep this ASCII: paint passes it straight to juce::String's const char* constructor, whereas
// whole decodes it as UTF-8.
const char* const TermsText::kNote = "By pressing I AGREE, you accept the Kolvaren Community terms.";

juce::String TermsText::whole()
{
    juce::String s = juce::String::fromUTF8(kIntroduction);
    for (int i = 0; i < 3; ++i)
        s << "\n\n" << juce::String::fromUTF8(kHeadings[i]) << "\n" << juce::String::fromUTF8(kParagraphs[i]);
    s << "\n\n" << juce::String::fromUTF8(kClosing) << "\n\n" << juce::String::fromUTF8(kNote);
    return s;
}

namespace {

struct Block {
    const char* text;
    widgets::FontSpec font;
    int colour;
    bool heading;
};

// The order on the panel, which matches whole except for the note; that one is drawn in the footer
// and does not scroll.
std::array<Block, 8> blocks()
{
    const widgets::FontSpec body{14.0f, 400, 0.0f}, heading{14.0f, 700, 0.0f};
    return {{{TermsText::kIntroduction, {15.0f, 400, 0.0f}, 8, false},
             {TermsText::kHeadings[0], heading, 7, true},
             {TermsText::kParagraphs[0], body, 8, false},
             {TermsText::kHeadings[1], heading, 7, true},
             {TermsText::kParagraphs[1], body, 8, false},
             {TermsText::kHeadings[2], heading, 7, true},
             {TermsText::kParagraphs[2], body, 8, false},
             {TermsText::kClosing, body, 9, false}}};
}

juce::TextLayout layoutOf(const Block& b, int width)
{
    juce::AttributedString a;
    a.setJustification(juce::Justification::topLeft);
    a.setWordWrap(juce::AttributedString::byWord);
    a.setLineSpacing(3.0f);
    a.append(juce::String::fromUTF8(b.text), widgets::makeFont(b.font),
             ui::Theme::get().colour(b.colour));
    juce::TextLayout layout;
    // The text column can be 0 wide in a tiny panel, so the layout gets at least one pixel.
    layout.createLayout(a, static_cast<float>(std::max(1, width)));
    return layout;
}

}  // namespace

CommunityTermsCard::Body::Body()
{
    setName("Community terms words");
    setTitle("Welcome to the Kolvaren Community");
    setDescription(TermsText::whole());
    setInterceptsMouseClicks(false, false);
}

int CommunityTermsCard::Body::heightFor(int width)
{
    if (width != cachedWidth) {
        // The top margin, then the gap after each block but the last: 20 after a paragraph, 6
        // after a heading, 116 in all. They must match the steps in paint, or the end of the text
        // is cut off or followed by blank space. The 22 added below is the bottom margin.
        float h = 18.0f + 20 + 6 + 20 + 6 + 20 + 6 + 20;
        for (const auto& b : blocks()) h += layoutOf(b, width).getHeight();
        cachedWidth = width;
        cachedHeight = static_cast<int>(std::ceil(h)) + 22;
    }
    return cachedHeight;
}

void CommunityTermsCard::Body::paint(juce::Graphics& g)
{
    float y = 18.0f;
    for (const auto& b : blocks()) {
        const auto layout = layoutOf(b, textWidth);
        layout.draw(g, {static_cast<float>(textLeft), y, static_cast<float>(std::max(1, textWidth)), layout.getHeight()});
        y += layout.getHeight() + (b.heading ? 6.0f : 20.0f);
    }
}

std::unique_ptr<juce::AccessibilityHandler> CommunityTermsCard::Body::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

std::unique_ptr<juce::AccessibilityHandler> CommunityTermsCard::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, presentation == Presentation::overlay ? juce::AccessibilityRole::dialogWindow : juce::AccessibilityRole::group);
}

CommunityTermsCard::TermsButton::TermsButton(const juce::String& text, int style) : K6Button(text, style)
{
    customFont = widgets::FontSpec{14.0f, 700, 1.5f};
}

CommunityTermsCard::CommunityTermsCard(Presentation p) : presentation(p)
{
    setName("Community terms");
    setTitle("Welcome to the Kolvaren Community");
    setWantsKeyboardFocus(true);
    if (presentation == Presentation::overlay)
        setFocusContainerType(FocusContainerType::keyboardFocusContainer);
    viewport.setName("Community terms text");
    viewport.setTitle("Community terms text");
    viewport.setWantsKeyboardFocus(true);
    // false leaves ownership with the card. body is declared before viewport, so it outlives the
    // viewport on destruction.
    viewport.setViewedComponent(&body, false);
    viewport.setScrollBarsShown(true, false, false, false);
    viewport.setScrollBarThickness(8);
    viewport.setExplicitFocusOrder(1);
    notNow.setExplicitFocusOrder(2);
    agree.setExplicitFocusOrder(3);
    notNow.onClick = [this] {
        if (onNotNow) onNotNow();
    };
    agree.onClick = [this] {
        if (onAgree) onAgree();
    };
    addAndMakeVisible(viewport);
    addAndMakeVisible(notNow);
    addAndMakeVisible(agree);
    // Must be paired with the removal in the destructor, since the desktop keeps a bare pointer to
    // the card. The callback repaints, which moves the focus ring.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

CommunityTermsCard::~CommunityTermsCard() { juce::Desktop::getInstance().removeFocusChangeListener(this); }

void CommunityTermsCard::resized()
{
    const int W = getWidth(), H = getHeight();
    // The panel less 56, held between 0 and 640: a panel of 760 gives 640, one of 300 gives 244
    // and one of 40 gives 0.
    const auto textWidthFor = [](int panelWidth) { return std::min(std::max(panelWidth, 56), 696) - 56; };
    if (presentation == Presentation::inPlace) {
        panel = {6, 0, std::max(0, W - 12), std::max(0, H - 6)};
    } else {
        // Leaves 24 or more of backdrop at each side once W is at least 48, and stops at 760: W
        // 1000 gives 760, W 500 gives 452.
        const int pw = std::min(std::max(W, 48), 808) - 48;
        const int bodyHeight = body.heightFor(textWidthFor(pw));
        // 136 is the 64 title strip plus the 72 footer. With a body of 900 and H of 1000 the panel
        // is 584 + 136 = 720 tall and the text scrolls; with H of 500 it is 452.
        const int ph = std::max(0, std::min(H - 48, std::min(bodyHeight, 584) + 136));
        panel = {W / 2 - pw / 2, H / 2 - ph / 2, pw, ph};
    }
    const int tw = textWidthFor(panel.getWidth());
    textX = panel.getX() + panel.getWidth() / 2 - tw / 2;

    int right = textX + tw;
    const int buttonY = panel.getBottom() - 53;
    // Placed from the right edge of the column inwards, I AGREE first. A hidden button takes no
    // space, so the other one moves out to the edge.
    for (auto* b : {static_cast<TermsButton*>(&agree), &notNow}) {
        if (!b->isVisible()) continue;
        const int w = b->idealWidth();
        b->setBounds(right - w, buttonY, w, 34);
        right -= w + 10;
    }
    // The note ends 18 short of the leftmost visible button. With both hidden, adding 18 here
    // cancels that gap and the note gets the whole column.
    const int leftmost = notNow.isVisible() ? notNow.getX() : agree.isVisible() ? agree.getX() : textX + tw + 18;
    noteBox = {textX, panel.getBottom() - 71, std::max(0, leftmost - 18 - textX), 70};

    viewport.setBounds(panel.getX() + 1, panel.getY() + 64, std::max(0, panel.getWidth() - 2),
                       std::max(0, panel.getHeight() - 136));
    // textX is in the card's coordinates, but Body draws in its own, which start at the viewport's
    // left edge.
    body.textLeft = textX - viewport.getX();
    body.textWidth = tw;
    body.setSize(std::max(1, viewport.getWidth() - viewport.getScrollBarThickness()), body.heightFor(tw));
}

void CommunityTermsCard::paint(juce::Graphics& g)
{
    auto& theme = ui::Theme::get();
    const bool overlay = presentation == Presentation::overlay;
    if (overlay) g.fillAll(theme.colour(29));
    const float radius = static_cast<float>(overlay ? theme.radiusSheet : theme.radiusCard);
    widgets::paintRoundedBox(g, overlay ? 25 : 1, 4, panel.toFloat(), radius);
    const int tw = body.textWidth;
    g.setColour(theme.colour(7));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawFittedText("Welcome to the Kolvaren Community", {textX, panel.getY(), tw, 64},
                     juce::Justification::centredLeft, 2);
    g.setColour(theme.colour(5));
    g.fillRect(panel.getX() + 1, panel.getY() + 63, panel.getWidth() - 2, 1);

    juce::Path footer;
    const float inner = radius - 1.0f;
    footer.addRoundedRectangle(static_cast<float>(panel.getX() + 1), static_cast<float>(panel.getBottom() - 72),
                               static_cast<float>(std::max(0, panel.getWidth() - 2)), 71.0f, inner, inner, false,
                               false, true, true);
    g.setColour(theme.colour(23));
    g.fillPath(footer);
    g.setColour(theme.colour(5));
    g.fillRect(panel.getX() + 1, panel.getBottom() - 72, panel.getWidth() - 2, 1);

    g.setColour(theme.colour(9));
    g.setFont(widgets::makeFont({13.5f, 400, 0.0f}));
    g.drawFittedText(TermsText::kNote, noteBox, juce::Justification::centredLeft, 2);
}

// The ring lies 3 outside the button's bounds, where the button's own painting would be clipped,
// so the card draws it over its children.
void CommunityTermsCard::paintOverChildren(juce::Graphics& g)
{
    auto& theme = ui::Theme::get();
    for (auto* b : {static_cast<TermsButton*>(&notNow), &agree}) {
        if (!b->isVisible() || !b->hasKeyboardFocus(false)) continue;
        const auto ring = b->getBounds().expanded(3).toFloat();
        const float corner = std::min(static_cast<float>(b->getHeight()) * 0.5f, static_cast<float>(theme.radiusControl)) + 3.0f;
        g.setColour(theme.colour(10));
        g.drawRoundedRectangle(ring, corner, 1.5f);
    }
}

bool CommunityTermsCard::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = !(mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    // A key with a modifier is passed on, so Shift+Return cannot agree.
    if (!plain) return false;
    if (key.getKeyCode() == juce::KeyPress::escapeKey) {
        if (onNotNow) onNotNow();
        return true;
    }
    // Return acts for the button that holds the focus. With the focus on the text it is passed on,
    // so reading with the keyboard cannot accept the terms.
    if (key.getKeyCode() == juce::KeyPress::returnKey) {
        if (agree.hasKeyboardFocus(false)) {
            if (onAgree) onAgree();
            return true;
        }
        if (notNow.hasKeyboardFocus(false)) {
            if (onNotNow) onNotNow();
            return true;
        }
    }
    return false;
}

void CommunityTermsCard::visibilityChanged()
{
    // Taking the keyboard on appearing lets Escape work at once. JUCE expects a component to be on
    // screen before it grabs the focus, and isShowing also takes hidden parents into account.
    if (presentation == Presentation::inPlace && isShowing()) grabKeyboardFocus();
}

}  // namespace kv6::ui::community
