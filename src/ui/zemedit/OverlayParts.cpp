#include "ui/zemedit/OverlayParts.h"

#include "runtime/Pending.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/ZemEditViewModel.h"

#include <cmath>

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

int ReorderStrip::segmentWidth(int index) const
{
    if (index < 0 || index >= items.size())
        return 0;
    const juce::String& label = items[index];
    const auto w = widgets::textWidth(widgets::makeFont({13.0f, 700, 1.5f}), label.toRawUTF8()).width;
    return static_cast<int>(std::ceil(w)) + (label.length() < 2 ? 8 : 22);
}

int ReorderStrip::totalWidth() const
{
    int sum = 0;
    for (int i = 0; i < items.size(); ++i)
        sum += segmentWidth(i);
    return sum;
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

juce::String SessionHitsAxis::levelText(double gain)
{
    return gain <= 0.0 ? juce::String("-99.0") : juce::String(20.0 * std::log10(gain), 1);
}

std::unique_ptr<juce::AccessibilityHandler> SessionHitsAxis::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::image);
}

void SessionHitsAxis::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float span = static_cast<float>(contentWidth), offset = static_cast<float>(scrollX);
    g.setColour(theme.colour(border).withAlpha(static_cast<juce::uint8>(0x59)));
    g.fillRect(0.0f, 0.0f, w, 1.0f);

    if (histogram != nullptr && histogram->largest > 0) {
        const int role = colourIndex < 0 ? laneKick : colourIndex <= 4 ? laneKick + colourIndex : laneCrash;
        g.setColour(theme.colour(role));
        const float tick = std::max(span * (1.0f / 128.0f) * 0.8f, 1.5f);
        const float longest = std::max(h, 18.0f) - 14.0f;
        for (int i = 0; i < 128; ++i) {
            const std::uint32_t c = histogram->counts[static_cast<std::size_t>(i)];
            if (c == 0)
                continue;
            const float x = span * (static_cast<float>(i) / 127.0f) - offset;
            if (x + tick < 0.0f || x - tick > w)
                continue;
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
        const juce::Rectangle<float> r(static_cast<float>(static_cast<int>(std::lround(x)) - box / 2), 1.0f,
                                       static_cast<float>(box), 16.0f);
        widgets::paintRoundedBox(g, bgRaised, border, r, corner);
        g.setColour(theme.colour(textBright));
        g.setFont(labelFont);
        g.drawText(text, r, juce::Justification::centred, false);
    }

    g.setFont(labelFont.withHeight(9.264706f));
    for (const int d : {-40, -30, -24, -18, -14, -12, -10, -8, -6, -4, -3, -2, -1, 0}) {
        const float x = span * static_cast<float>(std::pow(10.0, d / 20.0)) - offset;
        if (x < -18.0f || x > w + 18.0f)
            continue;
        g.setColour(theme.colour(border).withAlpha(static_cast<juce::uint8>(0x80)));
        g.fillRect(x - 0.5f, 0.0f, 1.0f, 4.0f);
        float left = static_cast<float>(static_cast<int>(std::lround(x)) - 18);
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
