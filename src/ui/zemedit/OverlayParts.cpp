/*
 * Draws and handles the small parts of the kit editor: a segment strip that can be reordered by
 * dragging, a draggable dynamics boundary, the axis under the grid and the label shown during a
 * sample drag. The strip and the boundary report through callbacks and leave changing the data to
 * their owner. In the strip a press arms a drag, movement picks a drop slot and release reports
 * the move, while painting reads the same fields. Its first and last segments stay in place, so
 * reorder indices count from the segment after the first.
 */
#include "ui/zemedit/OverlayParts.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <cmath>

namespace kv6::ui::zemedit {

ReorderStrip::ReorderStrip() : K6SegmentGroup({}, 2, "K6SegmentGroup") { sizing = 1; }

// New items start out enabled, so setItemEnabled has to be called again after this, not before.
void ReorderStrip::setItems(const juce::StringArray& items)
{
    K6SegmentGroup::setItems(items);
    disabled.clearQuick();
    disabled.insertMultiple(0, false, labels.size());
}

void ReorderStrip::setItemEnabled(int index, bool enabled)
{
    // Grows the flags to the number of labels first, so that set below replaces an existing entry.
    while (disabled.size() < labels.size())
        disabled.add(false);
    if (index >= 0 && index < labels.size()) {
        disabled.set(index, !enabled);
        repaint();
    }
}

// Ends a press without any callback: a mouseUp that follows finds neither a drag nor an armed
// press and does nothing.
void ReorderStrip::resetInteraction()
{
    pressedIndex = -1;
    dragArmed = false;
    dragging = false;
    dropSlot = -1;
    dragX = 0.0f;
    hoverIndex = -1;
    segmentCache.clear();
}

// True means the level changed. Nothing is repainted here, so the caller can set all segments and
// repaint once. An index out of range gives false.
bool ReorderStrip::setFlashLevel(int index, float level)
{
    if (flash.size() < static_cast<std::size_t>(labels.size()))
        flash.resize(static_cast<std::size_t>(labels.size()), 0.0f);
    if (index < 0 || index >= labels.size() || flash[static_cast<std::size_t>(index)] == level)
        return false;
    flash[static_cast<std::size_t>(index)] = level;
    return true;
}

int ReorderStrip::totalWidth() const
{
    int sum = 0;
    for (int i = 0; i < labels.size(); ++i)
        sum += segmentWidth(i);
    return sum;
}

// An index without a flag counts as enabled.
bool ReorderStrip::isDisabledSegment(int index) const { return index >= 0 && index < disabled.size() && disabled[index]; }

// Choosing the current segment again does not call onSelect. The selection is stored before the
// callback, so the callback already sees the new one.
void ReorderStrip::select(int index)
{
    if (index < 0 || index >= labels.size() || isDisabledSegment(index) || index == selected)
        return;
    selected = index;
    repaint();
    if (onSelect)
        onSelect(index);
}

void ReorderStrip::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (onPress)
        onPress();
    const int at = segmentAt(e.getPosition());
    if (e.mods.isPopupMenu()) {
        // Disarmed, so that the release after a menu click neither selects nor reorders.
        dragArmed = dragging = false;
        pressedIndex = -1;
        if (onContextMenu)
            onContextMenu(at, e.getScreenPosition());
        return;
    }
    pressedIndex = at;
    dragging = false;
    dropSlot = -1;
    pressX = e.position.x;
    const int count = labels.size();
    // Only the segments between the first and the last can be dragged: with five, indices 1 to 3.
    // Their selection waits for mouseUp, since the press may still become a drag.
    dragArmed = at > 0 && at <= count - 2 && !isDisabledSegment(at);
    if (!dragArmed)
        select(at);  // the first and last segments select on press
}

void ReorderStrip::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || !dragArmed)
        return;
    const int count = labels.size();
    // Below four segments at most one can move, so there is nothing to reorder.
    if (count < 4)
        return;
    if (!dragging) {
        // Rounded movement under 4 pixels still counts as a click. Once the drag has begun it goes
        // on, even if the pointer returns to where it started.
        if (std::lround(std::abs(e.position.x - pressX)) < 4)
            return;
        dragging = true;
    }
    dragX = e.position.x;
    int a = 0;
    // Finds the movable segment under the pointer, counted from zero, so a is segment a + 1 of the
    // strip. Positions left of them all keep 0, positions right of them keep the last.
    for (int i = 1; i <= count - 3; ++i)
        if (dragX >= static_cast<float>(segmentX(i + 1).getX()))
            a = i;
    const auto next = segmentX(a + 1);
    // Slots are the gaps between movable segments: the left half picks the gap before, the right
    // half the gap after. With five segments, the right half of segment 2 gives a = 1 and slot 2;
    // the slots run from 0 to 3.
    dropSlot = dragX < static_cast<float>(next.getX()) + static_cast<float>(next.getWidth()) * 0.5f ? a : a + 1;
    repaint();
}

void ReorderStrip::mouseUp(const juce::MouseEvent&)
{
    if (!isEnabled())
        return;
    // The state is copied and cleared before any callback, so a handler that rebuilds the strip
    // finds it idle.
    const int pressed = pressedIndex, slot = dropSlot;
    const bool dragged = dragging, armed = dragArmed;
    pressedIndex = -1;
    dragging = false;
    dropSlot = -1;
    dragArmed = false;
    if (dragged) {
        repaint();
        // Slots pressed - 1 and pressed are the two sides of the segment's own place, so they move
        // nothing. Taking the segment out shifts those after it, hence the minus one for later
        // slots: segment 1 dropped in slot 3 reports 0 to 2, segment 3 dropped in slot 0 reports 2
        // to 0.
        if (slot >= 0 && slot != pressed - 1 && slot != pressed && onReorder)
            onReorder(pressed - 1, slot >= pressed ? slot - 1 : slot);
        return;
    }
    // An armed press that never became a drag is a plain click.
    if (armed)
        select(pressed);
}

void ReorderStrip::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled() || e.mods.isPopupMenu())
        return;
    if (onDoubleClick)
        onDoubleClick(segmentAt(e.getPosition()));
}

std::unique_ptr<juce::AccessibilityHandler> ReorderStrip::createAccessibilityHandler()
{
    // An accessibility action has no pointer position, so the menu is opened for segment 0 at the
    // strip's centre.
    const auto menu = [this] {
        if (onContextMenu)
            onContextMenu(0, localPointToGlobal(getLocalBounds().getCentre()));
    };
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::group,
        juce::AccessibilityActions()
            .addAction(juce::AccessibilityActionType::press, menu)
            .addAction(juce::AccessibilityActionType::showMenu, menu));
}

void ReorderStrip::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    PaintState state;
    state.over = isMouseOver() ? 1 : 0;
    state.disabled = isEnabled() ? 0 : 1;
    // The ordinary segments come first; the tint on the dragged segment's place, the drop marker
    // and the floating chip are drawn over them.
    paintSegments(g, state);
    const int h = getHeight();
    const juce::Font font = segmentFont();

    const int count = labels.size();
    if (!dragging || pressedIndex <= 0 || pressedIndex >= count)
        return;
    const auto pressed = segmentX(pressedIndex);
    const auto place = juce::Rectangle<int>(pressed.getX() + 2, pressed.getY() + 2, std::max(pressed.getWidth() - 4, 0),
                                            std::max(pressed.getHeight() - 4, 0))
                           .toFloat();
    const float corner = std::min(place.getHeight() / 2.0f, static_cast<float>(theme.radiusControl));
    g.setColour(theme.colour(accent).withAlpha(static_cast<juce::uint8>(0x2E)));
    g.fillRoundedRectangle(place, corner);
    if (dropSlot >= 0) {
        // The last slot has no movable segment after it, so its marker sits on the right edge of
        // the last movable one.
        const float x = dropSlot < count - 2 ? static_cast<float>(segmentX(dropSlot + 1).getX())
                                             : static_cast<float>(segmentX(count - 2).getRight() - 1);
        // The marker is dimmed where a release would change nothing. This has to agree with the
        // test in mouseUp and with dropMarkerAlpha.
        const bool noMove = dropSlot == pressedIndex - 1 || dropSlot == pressedIndex;
        g.setColour(noMove ? theme.colour(accent).withAlpha(static_cast<juce::uint8>(0x59)) : theme.colour(accent));
        g.fillRoundedRectangle(x - 1.5f, 0.0f, 3.0f, static_cast<float>(h), 1.5f);
    }
    const juce::String& label = labels[pressedIndex];
    const float w = widgets::textWidth(font, label.toRawUTF8()).width + 22.0f;
    const float chipH = static_cast<float>(std::max(pressed.getHeight() - 4, 0));
    const float half = w / 2.0f;
    // Keeps the chip within the strip. The max is applied last, so a chip wider than the strip
    // starts at the left edge: half 60 in a width of 100 gives centre 60.
    const float centre = std::max(half, std::min(dragX, static_cast<float>(getWidth()) - half));
    const juce::Rectangle<float> chip(centre - half, (static_cast<float>(h) - chipH) / 2.0f, w, chipH);
    const float chipCorner = std::min(chipH / 2.0f, static_cast<float>(theme.radiusControl));
    g.setColour(theme.colour(bgPanel).withAlpha(static_cast<juce::uint8>(0xEB)));
    g.fillRoundedRectangle(chip, chipCorner);
    g.setColour(theme.colour(accent));
    g.drawRoundedRectangle(chip.reduced(0.5f), chipCorner, 1.0f);
    g.setColour(theme.colour(textBright));
    g.drawText(label, chip, juce::Justification::centred, false);
}

// Gives the opacity paint uses for the drop marker: 0 without a marker, about 0.35 for a drop that
// moves nothing, otherwise 1.
float ReorderStrip::dropMarkerAlpha() const
{
    const int count = labels.size();
    if (!dragging || dropSlot < 0 || pressedIndex <= 0 || pressedIndex >= count)
        return 0.0f;
    return dropSlot == pressedIndex - 1 || dropSlot == pressedIndex ? 0x59 / 255.0f : 1.0f;
}

BoundaryEditor::BoundaryEditor(int i) : index(i)
{
    setName("Dynamics boundary");
    setTitle("Dynamics boundary");
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void BoundaryEditor::mouseDown(const juce::MouseEvent&)
{
    if (onDragStart)
        onDragStart(index);
}

void BoundaryEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!velocityAtX || !onDrag)
        return;
    auto* parent = getParentComponent();
    // Measured in the parent's coordinates, which stay valid if the handle itself is moved during
    // the drag. Without a parent, adding the handle's own x gives the same measure.
    const float x = parent != nullptr ? e.getEventRelativeTo(parent).position.x : e.position.x + static_cast<float>(getX());
    onDrag(index, velocityAtX(x));
}

void BoundaryEditor::mouseUp(const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd(index);
}

void BoundaryEditor::paint(juce::Graphics& g)
{
    g.setColour(Theme::get().colour(border));
    g.fillRect(getWidth() / 2 - 1, 0, 2, getHeight());
}

std::unique_ptr<juce::AccessibilityHandler> BoundaryEditor::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::slider);
}

SessionHitsAxis::SessionHitsAxis()
{
    setName("Session hits axis");
    setTitle("Session hits axis");
    setInterceptsMouseClicks(false, false);
}

// Zero has no finite logarithm, so it and negative gains get a fixed text. A gain of 0.5 gives
// -6.0.
juce::String SessionHitsAxis::levelText(double gain)
{
    return gain <= 0.0 ? juce::String("-99.0") : juce::String(20.0 * std::log10(gain), 1);
}

std::unique_ptr<juce::AccessibilityHandler> SessionHitsAxis::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::image);
}

// Gain runs linearly from 0 at the content's left edge to 1 at contentWidth, and scrollX is
// subtracted to reach the visible part. Bars, boundary boxes and decibel ticks share this scale,
// so they line up.
void SessionHitsAxis::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float span = static_cast<float>(contentWidth), offset = static_cast<float>(scrollX);
    g.setColour(theme.colour(border).withAlpha(static_cast<juce::uint8>(0x59)));
    g.fillRect(0.0f, 0.0f, w, 1.0f);

    if (histogram != nullptr && histogram->largest > 0) {
        // Indices 0 to 4 are added to the first lane colour, so those five theme colours must stay
        // consecutive. A negative index falls back to the first, a larger one to laneCrash.
        const int role = colourIndex < 0 ? laneKick : colourIndex <= 4 ? laneKick + colourIndex : laneCrash;
        g.setColour(theme.colour(role));
        // A bar is 80 percent of its bin, so a span of 1280 gives 8 pixels, and never under 1.5.
        const float tick = std::max(span * (1.0f / 128.0f) * 0.8f, 1.5f);
        // 14 pixels at the bottom are kept for the decibel labels.
        const float longest = std::max(h, 18.0f) - 14.0f;
        for (int i = 0; i < 128; ++i) {
            const std::uint32_t c = histogram->counts[static_cast<std::size_t>(i)];
            if (c == 0)
                continue;
            const float x = span * (static_cast<float>(i) / 127.0f) - offset;
            if (x + tick < 0.0f || x - tick > w)
                continue;
            // The square root lifts small counts: 4 hits against a largest of 400 reach a tenth of
            // the full length, not a hundredth. At a height of 32 that is 1.8 pixels, which the
            // minimum raises to 2.
            const float height = std::max(
                std::sqrt(static_cast<float>(c) / static_cast<float>(histogram->largest)) * longest, 2.0f);
            g.fillRect(x - tick / 2.0f, 1.0f, tick, height);
        }
    }

    const juce::Font labelFont = widgets::makeFont({10.5f, 800, 1.5f});
    const float corner = static_cast<float>(std::min(8, theme.radiusControl));
    for (const double gain : boundaryPositions) {
        const juce::String text = levelText(gain);
        const int box = static_cast<int>(std::ceil(widgets::textWidth(labelFont, text.toRawUTF8()).width)) + 12;
        const float x = span * static_cast<float>(gain) - offset;
        if (x < -static_cast<float>(box) || x > w + static_cast<float>(box))
            continue;
        g.setColour(theme.colour(border));
        g.fillRect(x - 1.0f, 0.0f, 2.0f, 3.0f);
        // The centre is rounded to a whole pixel to keep the box edges sharp.
        const juce::Rectangle<float> r(static_cast<float>(static_cast<int>(std::lround(x)) - box / 2), 1.0f,
                                       static_cast<float>(box), 16.0f);
        widgets::paintRoundedBox(g, bgRaised, border, r, corner);
        g.setColour(theme.colour(textBright));
        g.setFont(labelFont);
        g.drawText(text, r, juce::Justification::centred, false);
    }

    g.setFont(labelFont.withHeight(9.264706f));
    for (const int d : {-40, -30, -24, -18, -14, -12, -10, -8, -6, -4, -3, -2, -1, 0}) {
        // Decibels are turned back into gain for the linear scale: -6 gives about 0.501, so with a
        // span of 1000 its tick is near 501.
        const float x = span * static_cast<float>(std::pow(10.0, d / 20.0)) - offset;
        if (x < -18.0f || x > w + 18.0f)
            continue;
        g.setColour(theme.colour(border).withAlpha(static_cast<juce::uint8>(0x80)));
        g.fillRect(x - 0.5f, 0.0f, 1.0f, 4.0f);
        float left = static_cast<float>(static_cast<int>(std::lround(x)) - 18);
        // The 0 dB tick sits at the end of the content, where a centred label would run past the
        // right edge, so it is pulled in.
        if (d == 0)
            left = std::min(left, w - 36.0f);
        g.setColour(theme.colour(textMuted));
        g.drawText(d == 0 ? juce::String("0 dB") : juce::String(d), juce::Rectangle<float>(left, h - 14.0f, 36.0f, 14.0f),
                   juce::Justification::centred, false);
    }
}

DragGhost::DragGhost()
{
    setName("Sample drag");
    // The label must not catch the mouse, or it would hide the components beneath it from the
    // drag.
    setInterceptsMouseClicks(false, false);
    setAlwaysOnTop(true);
}

// The number counts the samples besides the named one: three show the name and +2.
juce::String DragGhost::shownText(const juce::String& name, int n)
{
    return n < 2 ? name : name + "  +" + juce::String(n - 1);
}

// Text is 8 pixels lower than the label, up to 14: a height of 20 gives 12, and from 22 on it
// stays 14.
float DragGhost::fontHeight(int h) { return static_cast<float>(std::min(h - 8, 14)); }

void DragGhost::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float r = std::min(h / 2.0f, static_cast<float>(Theme::get().radiusControl));
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(0xd9)));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, r);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0xe6)));
    // The inset of 0.75 is half the line width, so the whole outline falls inside the bounds.
    g.drawRoundedRectangle(0.75f, 0.75f, std::max(w - 1.5f, 0.0f), std::max(h - 1.5f, 0.0f), r, 1.5f);
    g.setColour(juce::Colours::white);
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}).withHeight(fontHeight(getHeight())));
    g.drawText(shownText(text, count), juce::Rectangle<float>(7.0f, 0.0f, std::max(w - 14.0f, 0.0f), h),
               juce::Justification::centredLeft, true);
}

}  // namespace kv6::ui::zemedit
