#include "ui/zemedit/OverlayParts.h"

#include "runtime/Pending.h"
#include "ui/widgets/Fonts.h"

namespace kv6::ui::zemedit {

ReorderStrip::ReorderStrip()
{
    setName("K6SegmentGroup");
}

void ReorderStrip::setItems(const juce::StringArray& labels)
{
    items = labels;
    disabled.assign(static_cast<std::size_t>(items.size()), 0);
    flashLevels.assign(static_cast<std::size_t>(items.size()), 0.0f);
    repaint();
}

void ReorderStrip::setItemEnabled(int index, bool enabled)
{
    if (disabled.size() < static_cast<std::size_t>(items.size()))
        disabled.resize(static_cast<std::size_t>(items.size()), 0);
    if (index >= 0 && index < items.size()) {
        disabled[static_cast<std::size_t>(index)] = enabled ? 0 : 1;
        repaint();
    }
}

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

bool ReorderStrip::setFlashLevel(int index, float level)
{
    if (flashLevels.size() < static_cast<std::size_t>(items.size()))
        flashLevels.resize(static_cast<std::size_t>(items.size()), 0.0f);
    if (index < 0 || index >= items.size() || flashLevels[static_cast<std::size_t>(index)] == level)
        return false;
    flashLevels[static_cast<std::size_t>(index)] = level;
    return true;
}

void ReorderStrip::paint(juce::Graphics&)
{
    KV6_PENDING("ui/zemedit");  // the reorder strip's segments, marks and mouse handling
}

BoundaryEditor::BoundaryEditor(int i) : index(i)
{
    setName("Dynamics boundary");
    setTitle("Dynamics boundary");
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void BoundaryEditor::paint(juce::Graphics&)
{
    KV6_PENDING("ui/zemedit");  // the boundary handle's painting and drag
}

SessionHitsAxis::SessionHitsAxis()
{
    setName("Session hits axis");
    setTitle("Session hits axis");
    setInterceptsMouseClicks(false, false);
}

void SessionHitsAxis::paint(juce::Graphics&)
{
    KV6_PENDING("ui/zemedit");  // the session hits axis
}

DragGhost::DragGhost()
{
    setName("Sample drag");
    setInterceptsMouseClicks(false, false);
    setAlwaysOnTop(true);
}

void DragGhost::paint(juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat();
    g.setColour(colour);
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(juce::Colours::white);
    g.setFont(widgets::makeFont({13.0f, 700, 0.0f}));
    const juce::String shown = count > 1 ? text + "  +" + juce::String(count - 1) : text;
    g.drawText(shown, box.reduced(8.0f, 0.0f), juce::Justification::centredLeft, true);
}

}  // namespace kv6::ui::zemedit
