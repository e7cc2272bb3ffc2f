/*
 * Implements a strip of page tabs, a tooltip window that answers with name tips, and a floating
 * label that shows an item's whole name. The label is a child of a host component marked with a
 * property. The static showFor and findHoverNameHost walk up from an item to that host, work out
 * the bounds in host coordinates and pass them to the label's own showFor. The label then listens
 * to the item and hides itself when the item is hidden, moved to another parent or deleted.
 */
#include "ui/widgets/K6ViewTabs.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

// ---------------------------------------------------------------- view tabs

K6ViewTabs::K6ViewTabs(const juce::StringArray& captions) : labels(captions)
{
    enabledCount = labels.size();
    selected = labels.isEmpty() ? -1 : 0;
}

int K6ViewTabs::tabWidth() const
{
    const int n = labels.size();
    if (n <= 0)
        return 0;
    // The n tabs share the width left after n - 1 gaps of 4 px: 320 px and three tabs give (320 -
    // 12 + 4) / 3 = 104, at 0, 108 and 216. A strip too narrow gives zero or less, and then tabAt
    // finds no tab.
    return (getWidth() - 4 * n + 4) / n;
}

int K6ViewTabs::tabAt(juce::Point<int> p) const
{
    const int tw = tabWidth();
    if (p.y < 0 || p.y >= getHeight())
        return -1;
    for (int i = 0; i < labels.size(); ++i) {
        // The step must match the one in paint. The 4 px gaps belong to no tab.
        const int left = i * (tw + 4);
        if (p.x >= left && p.x < left + tw)
            return i;
    }
    return -1;
}

int K6ViewTabs::hoveredTab() const
{
    if (!isMouseOver(false) || isDisabledInTree(*this))
        return -1;
    return tabAt(getMouseXYRelative());
}

void K6ViewTabs::paint(juce::Graphics& g)
{
    const int n = labels.size();
    if (n == 0)
        return;
    const auto& theme = Theme::get();
    const DisabledLayer layer(g, isDisabledInTree(*this));
    const float h = static_cast<float>(getHeight());
    const int tw = tabWidth();
    const float twf = static_cast<float>(tw);
    const int hovered = hoveredTab();
    const juce::Font font = makeFont({14.0f, 700, 2.6f});
    const float rowH = juce::jmax(h - 2.0f, 0.0f);
    const juce::Colour acc = theme.colour(accent);
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(i * (tw + 4));
        g.setColour(theme.colour(i == selected || i == hovered ? textBright : textMuted));
        g.setFont(font);
        drawTextUnshortened(g, labels[i], {x, 0.0f, twf, rowH}, juce::Justification::centred);
        // Measured for every tab, since both the dot and the underline are placed from the
        // caption's real width.
        const float cw = textWidth(font, labels[i].toRawUTF8()).width;
        // Bit i stands for tab i: a mask of 5 puts dots on tabs 0 and 2.
        if ((dotMask >> i) & 1) {
            const float a = font.getAscent();
            g.setColour(acc);
            // The caption is centred, so tab centre plus half its width is its right end; the dot
            // starts 1 px beyond, near the top of the letters.
            g.fillEllipse(x + twf / 2.0f + cw / 2.0f + 1.0f, rowH / 2.0f - a / 2.0f - 4.0f, 8.0f, 8.0f);
        }
        if (i == selected) {
            // Reaches 4 px past the caption on both sides but never past the tab: a 60 px caption
            // in a 104 px tab gets 68 px, starting 18 px in.
            const float uw = juce::jmin(cw + 8.0f, twf);
            const float ux = x + (twf - uw) / 2.0f;
            // From a height of 6 px up this is simply h - 6; the other terms matter only for a
            // strip lower than that.
            const float uy = h - juce::jmin(h, 6.0f) + (juce::jmin(h, 2.0f) - 2.0f) / 2.0f;
            // Two fainter outlines around the underline make a glow, on dark themes only.
            if (!theme.isLight()) {
                g.setColour(acc.withAlpha(acc.getFloatAlpha() * 0.25f));
                g.drawRoundedRectangle({ux - 1.0f, uy - 1.0f, juce::jmax(uw + 2.0f, 0.0f), 4.0f}, 2.0f, 2.0f);
                g.setColour(acc.withAlpha(acc.getFloatAlpha() * 0.125f));
                g.drawRoundedRectangle({ux - 3.0f, uy - 3.0f, juce::jmax(uw + 6.0f, 0.0f), 8.0f}, 4.0f, 2.0f);
            }
            g.setColour(acc);
            g.fillRoundedRectangle({ux, uy, uw, 2.0f}, 1.0f);
        }
    }
}

void K6ViewTabs::mouseDown(const juce::MouseEvent& e)
{
    if (isDisabledInTree(*this) || labels.isEmpty() || e.y < 0)
        return;
    const int index = tabAt(e.getPosition());
    // Tabs from enabledCount on ignore clicks, and a click on the selected tab does not call
    // onSelect again.
    if (index < 0 || index >= enabledCount || index == selected)
        return;
    selected = index;
    repaint();
    if (onSelect)
        onSelect(index);
}

std::unique_ptr<juce::AccessibilityHandler> K6ViewTabs::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// ---------------------------------------------------------------- name tips

K6NameTipWindow::K6NameTipWindow(juce::Component* parent, int delayMs) : juce::TooltipWindow(parent, delayMs)
{
    setName("Name tips");
}

juce::String K6NameTipWindow::getTipFor(juce::Component& c)
{
    const auto point = c.getMouseXYRelative();
    if (c.isCurrentlyBlockedByAnotherModalComponent())
        return {};
    // A source that answers with an empty string does not end the search; the component's property
    // is tried next. The base class is not asked, which keeps ordinary tooltips out.
    if (auto* source = dynamic_cast<NameTipSource*>(&c)) {
        const juce::String tip = source->nameTipAt(point);
        if (tip.isNotEmpty())
            return tip;
    }
    if (const auto* value = c.getProperties().getVarPointer("kv6NameTip"))
        return value->toString();
    return {};
}

// ---------------------------------------------------------------- hover name

K6HoverName::K6HoverName() : font(makeFont({14.0f, 400, 0.0f}))
{
    setName("Hover name");
    // If the label took the mouse, the item under it would lose the hover that brought the label
    // up.
    setInterceptsMouseClicks(false, false);
    setAlwaysOnTop(true);
    setVisible(false);
}

K6HoverName::~K6HoverName()
{
    // The item may outlive the label and must not keep a pointer to it as a listener. The safe
    // pointer is null if the item went first.
    if (auto* t = target.getComponent())
        t->removeComponentListener(this);
}

// The listener has to be removed before the target is cleared, as the target is the sole record of
// where it was added. Without a target this just hides.
void K6HoverName::detachAndHide()
{
    if (auto* t = target.getComponent())
        t->removeComponentListener(this);
    target = nullptr;
    setVisible(false);
}

void K6HoverName::showFor(juce::Component& item, juce::Rectangle<int> bounds, const juce::String& value,
                          const juce::Font& valueFont, std::uint32_t argb)
{
    // Runs before the shortcut below, so a new item with the same text and bounds is still the one
    // being listened to.
    if (target.getComponent() != &item) {
        if (auto* old = target.getComponent())
            old->removeComponentListener(this);
        target = &item;
        item.addComponentListener(this);
    }
    // Repeated calls with nothing changed, as during mouse moves, cost no layout or repaint.
    if (isVisible() && getBounds() == bounds && text == value && colour == argb && font == valueFont)
        return;
    text = value;
    font = valueFont;
    colour = argb;
    setBounds(bounds);
    // Raises the label above its siblings without taking keyboard focus.
    toFront(false);
    setVisible(true);
    repaint();
}

void K6HoverName::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    paintRoundedBox(g, popup, border, {0.0f, 0.0f, w, h}, controlCorner(h));
    g.setColour(juce::Colour(colour));
    g.setFont(font);
    // The 6 px on both sides are the 12 px that the placement code adds to the text width. Text is
    // shortened with an ellipsis when the host's width capped the label.
    g.drawText(text, juce::Rectangle<float>(6.0f, 0.0f, juce::jmax(w - 12.0f, 0.0f), h),
               juce::Justification::centredLeft, true);
}

void K6HoverName::componentVisibilityChanged(juce::Component& c)
{
    if (!c.isVisible())
        detachAndHide();
}

// The bounds were worked out for the old host, so they mean nothing after a change of parents.
void K6HoverName::componentParentHierarchyChanged(juce::Component&)
{
    detachAndHide();
}

// The item still exists during this call, so the listener can be removed from it normally.
void K6HoverName::componentBeingDeleted(juce::Component&)
{
    detachAndHide();
}

std::unique_ptr<juce::AccessibilityHandler> K6HoverName::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::ignored);
}

namespace {

// The item itself may be the host. The property's presence counts, not its value.
juce::Component* hostOf(juce::Component* item)
{
    for (auto* c = item; c != nullptr; c = c->getParentComponent())
        if (c->getProperties().contains("kv6HoverNameHost"))
            return c;
    return nullptr;
}

}  // namespace

// Looks only among the direct children of the nearest host. If that host has no label the answer
// is null, even when a host further up has one.
K6HoverName* hoverNameOf(juce::Component* item)
{
    auto* host = hostOf(item);
    if (host == nullptr)
        return nullptr;
    for (auto* child : host->getChildren())
        if (auto* label = dynamic_cast<K6HoverName*>(child))
            return label;
    return nullptr;
}

void K6HoverName::attachTo(K6HoverName* label, juce::Component& host)
{
    host.getProperties().set("kv6HoverNameHost", true);
    if (label == nullptr)
        return;
    label->setVisible(false);
    // Adding a child does not transfer ownership in JUCE, so the caller must keep the label alive.
    host.addChildComponent(label);
}

// The target check lets a late dismissal from one item leave the label alone once it has moved on
// to another.
void K6HoverName::dismissFor(juce::Component* item)
{
    if (auto* label = hoverNameOf(item))
        if (label->target.getComponent() == item && item != nullptr)
            label->detachAndHide();
}

void K6HoverName::showFor(juce::Component& target, juce::Rectangle<int> anchor, const juce::String& value,
                          const juce::Font& valueFont, std::uint32_t argb, juce::Rectangle<int> clip)
{
    auto* host = hostOf(&target);
    auto* label = hoverNameOf(&target);
    if (host == nullptr || label == nullptr)
        return;
    const auto a = host->getLocalArea(&target, anchor);
    const bool clipped = clip.getWidth() > 0 && clip.getHeight() > 0;
    const auto c = clipped ? host->getLocalArea(&target, clip) : juce::Rectangle<int>();
    const int tw = static_cast<int>(std::ceil(textWidth(valueFont, value.toRawUTF8()).width));
    const int hostW = host->getWidth();
    // With no clip, -1 makes the clip term negative for a start inside the host, so the text width
    // decides.
    const int right = clipped ? c.getRight() : -1;
    const int start = a.getX() - 6;
    // With the anchor at 50, text of 80 px, a clip ending at 120 and a host of 300: start is 44,
    // the width is max(76, 92) = 92, and the cap of 292 does not bite.
    const int width = juce::jmin(juce::jmax(right - start, tw + 12), juce::jmax(hostW, 8) - 8);
    // The right margin is applied first and the left one last, so the left wins in a narrow host.
    // In a 300 px host, a 92 px label starting at 250 moves to 204.
    const int x = juce::jmax(4, juce::jmin(hostW - width - 4, start));
    int y = 0, height = 0;
    if (clipped) {
        y = c.getY();
        height = c.getHeight();
    } else {
        height = juce::jmax(a.getHeight(), static_cast<int>(std::ceil(valueFont.getHeight())) + 8);
        // Centred on the anchor, so a label taller than it grows equally both ways: an anchor at y
        // 10, 20 px high, with a 14 px font gives a height of 22 and y 9.
        y = a.getY() + a.getHeight() / 2 - height / 2;
    }
    label->showFor(target, {x, y, width, height}, value, valueFont, argb);
}

// Places the label as the static showFor does, with other roles: nameArea gives the left edge, and
// a non-empty anchor supplies the minimum right edge, top and height, as the clip does there. An
// empty value returns early and leaves a label already showing as it is.
void findHoverNameHost(juce::Component* item, juce::Rectangle<int> nameArea, juce::Rectangle<int> anchor,
                       const juce::String& value, const juce::Font& valueFont, std::uint32_t argb)
{
    if (value.isEmpty() || item == nullptr)
        return;
    auto* host = hostOf(item);
    auto* label = hoverNameOf(item);
    if (host == nullptr || label == nullptr)
        return;
    // The label is a child of the host, so its bounds must be in host coordinates.
    const auto a = host->getLocalArea(item, nameArea);
    const bool hasAnchor = anchor.getWidth() > 0 && anchor.getHeight() > 0;
    const auto n = hasAnchor ? host->getLocalArea(item, anchor) : juce::Rectangle<int>();
    const int W = host->getWidth();
    const int textW = static_cast<int>(std::ceil(textWidth(valueFont, value.toRawUTF8()).width));
    const int anchorRight = hasAnchor ? n.getRight() : -1;
    const int width = juce::jmin(juce::jmax(W - 8, 0), juce::jmax(textW + 12, anchorRight - (a.getX() - 6)));
    const int x = juce::jmax(4, juce::jmin(W - width - 4, a.getX() - 6));
    int y = 0;
    int height = 0;
    if (hasAnchor) {
        y = n.getY();
        height = n.getHeight();
    } else {
        height = juce::jmax(static_cast<int>(std::ceil(valueFont.getHeight())) + 8, a.getHeight());
        y = a.getY() + a.getHeight() / 2 - height / 2;
    }
    label->showFor(*item, {x, y, width, height}, value, valueFont, argb);
}

}  // namespace kv6::ui::widgets
