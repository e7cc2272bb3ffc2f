// The room channel default level panel: one 0..100 % slider per channel; a drag can be
// heard live, and a release commits the new level through the overlay.
#include "ui/zemedit/ZemEditOverlay.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/widgets/Fonts.h"

#include <cmath>
#include <cstdio>

namespace kv6::ui::zemedit {

ZemEditOverlay::ChannelLevelPanel::ChannelLevelPanel()
{
    setName("Room Channel Default Levels");
    setTitle("Room Channel Default Levels");
}

// The slider callbacks capture a raw this and read rows and draggedRow, so they are cleared here,
// before the members they use start to be destroyed.
ZemEditOverlay::ChannelLevelPanel::~ChannelLevelPanel()
{
    for (auto& slider : sliders) {
        slider->onValueChange = nullptr;
        slider->onDragStart = nullptr;
        slider->onDragEnd = nullptr;
    }
}

// Rounds half up to a whole percent, so 49.5 gives "50 %". Negative and non-finite values give "0
// %", and the cap at 100 comes before the cast so that a huge v can't overflow the long.
juce::String ZemEditOverlay::ChannelLevelPanel::percentText(double v)
{
    if (!std::isfinite(v))
        v = 0.0;
    const long shown = v >= 0.0 ? static_cast<long>(std::floor(std::min(v, 100.0) + 0.5)) : 0;
    return juce::String(shown) + " %";
}

namespace {

int measured(const widgets::FontSpec& spec, const std::string& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.c_str()).width));
}

}  // namespace

void ZemEditOverlay::ChannelLevelPanel::rebuild(std::vector<Row> newRows, std::int32_t accent)
{
    // The slider callbacks hold a row index, so a change of row count, layer, id or name rebuilds
    // the sliders. A new level or roomSlot alone keeps them, because the callbacks look up rows[i]
    // when they run.
    bool same = newRows.size() == rows.size();
    for (std::size_t i = 0; same && i < rows.size(); ++i)
        same = rows[i].layer == newRows[i].layer && rows[i].layerId == newRows[i].layerId &&
               rows[i].name == newRows[i].name;
    rows = std::move(newRows);
    if (!same) {
        if (draggedRow >= 0 && static_cast<std::size_t>(draggedRow) < rows.size()) {
            const std::int32_t slot = rows[static_cast<std::size_t>(draggedRow)].roomSlot;
            draggedRow = -1;
            if (slot != -1 && onDragEnd)
                onDragEnd(slot, false);
        }
        draggedRow = -1;
        sliders.clear();
        int widest = 0;
        for (const auto& row : rows)
            widest = std::max(widest, measured({14.0f, 400, 0.0f}, row.name));
        // The label column stays between 64 and 160 px: a widest name of 59 gives 64, 100 gives
        // 104 and 200 gives 160. paint() shortens longer names with an ellipsis.
        labelWidth = widest > 59 ? std::min(widest, 156) + 4 : 64;
        percentWidth = measured({13.5f, 400, 0.0f}, "100 %") + 4;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto slider = std::make_unique<widgets::K6HSlider>(
                juce::String::fromUTF8(rows[i].name.c_str()) + " default level", widgets::K6HSlider::Fill::gradient);
            slider->setRange(0.0, 100.0, 1.0);
            slider->setWantsKeyboardFocus(true);
            slider->setTextValueSuffix(" %");
            slider->valueFormatter = [](double v) { return percentText(v); };
            slider->unit = "%";
            slider->onValueChange = [this, i] { valueChanged(i); };
            slider->onDragStart = [this, i] { dragStarted(i); };
            slider->onDragEnd = [this, i] { dragEnded(i); };
            addAndMakeVisible(*slider);
            sliders.push_back(std::move(slider));
        }
        const int n = static_cast<int>(rows.size());
        // The 228 is the 14 px left margin, a 10 px gap, the 180 px slider, another 10 px gap and
        // the 14 px right margin.
        const int width = std::max(measured({16.0f, 700, 1.0f}, "Room Channel Default Levels") + 28,
                                   labelWidth + percentWidth + 228);
        // Two rows give 60 + 54 + 8 = 122, which leaves 14 px under the second row's bottom edge
        // at 108.
        setSize(width, 30 * n + 54 + 4 * std::max(n, 1));
        // setSize() lays out the children only when the size really changes; without this call,
        // new sliders in a panel of unchanged size would have no bounds.
        resized();
    }
    for (std::size_t i = 0; i < rows.size() && i < sliders.size(); ++i) {
        widgets::K6HSlider& slider = *sliders[i];
        slider.laneIndex = accent;
        slider.setEnabled(true);
        slider.repaint();
        const double level = rows[i].level;
        // The row under the mouse keeps its own value, so a refresh during a drag doesn't pull the
        // thumb away. The other rows are set silently, which keeps valueChanged() from running for
        // a model update.
        if (static_cast<std::int32_t>(i) != draggedRow)
            slider.setValue(level < 0.0 || !std::isfinite(level) ? 0.0 : 100.0 * std::min(level, 1.0),
                            juce::dontSendNotification);
        // The slider tops out at 100 %, so a stored level above 1.0 is told by the tooltip
        // instead: 2.0 reads as +6.0 dB.
        if (std::isfinite(level) && level > 1.0) {
            char figure[32];
            std::snprintf(figure, sizeof(figure), "%.1f", 20.0 * std::log10(level));
            slider.setTooltip(juce::String("Stored above the full recorded level (+") + juce::String(figure) +
                              " dB). Moving the slider replaces it.");
        } else {
            slider.setTooltip("The level this channel starts at when the zem is loaded");
        }
    }
    repaint();
}

void ZemEditOverlay::ChannelLevelPanel::dragStarted(std::size_t i)
{
    draggedRow = static_cast<std::int32_t>(i);
    // dragEnded() compares against this value to tell a real move from a press that changed
    // nothing.
    dragStartValue = sliders[i]->getValue();
    if (rows[i].roomSlot != -1 && onDragStart)
        onDragStart(rows[i].roomSlot);
}

void ZemEditOverlay::ChannelLevelPanel::valueChanged(std::size_t i)
{
    // The percent text is drawn by paint() from the slider's value, so the panel must repaint on
    // every change, dragged or not.
    repaint();
    if (draggedRow == static_cast<std::int32_t>(i) && rows[i].roomSlot != -1 && onLiveChange)
        onLiveChange(rows[i].roomSlot, sliders[i]->getValue());
}

void ZemEditOverlay::ChannelLevelPanel::dragEnded(std::size_t i)
{
    if (draggedRow != static_cast<std::int32_t>(i))
        return;
    // The drag is over before any callback runs, so a rebuild() called from one may set this
    // slider again. The value and the row are copied out first, which keeps the commit correct
    // even if onDragEnd replaces rows.
    draggedRow = -1;
    const double v = sliders[i]->getValue();
    const Row row = rows[i];
    if (row.roomSlot != -1 && onDragEnd)
        onDragEnd(row.roomSlot, v != dragStartValue);
    if (v == dragStartValue)
        return;
    // A row with roomSlot -1 skips the live callbacks but still commits. The percentage becomes a
    // 0..1 level, so 73 is committed as 0.73.
    if (onCommit)
        onCommit(row.layer, row.layerId, v < 0.0 || !std::isfinite(v) ? 0.0 : std::min(v, 100.0) / 100.0);
}

void ZemEditOverlay::ChannelLevelPanel::resized()
{
    // paint() uses the same 44 px start and 34 px row step for the names and percentages; change
    // both together or the text drifts off the sliders.
    for (std::size_t k = 0; k < sliders.size(); ++k)
        sliders[k]->setBounds(labelWidth + 24, 44 + 34 * static_cast<int>(k), 180, 30);
}

void ZemEditOverlay::ChannelLevelPanel::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(),
                             std::min(static_cast<float>(h) / 2.0f, static_cast<float>(theme.radiusControl)));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    g.drawText("Room Channel Default Levels", juce::Rectangle<int>(14, 14, w - 28, 22), juce::Justification::centredLeft,
               false);
    const juce::Font nameFont = widgets::makeFont({14.0f, 400, 0.0f});
    const juce::Font valueFont = widgets::makeFont({13.5f, 400, 0.0f});
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const int y = 44 + 34 * static_cast<int>(k);
        g.setColour(theme.colour(textBright).withAlpha(static_cast<juce::uint8>(0xd9)));
        g.setFont(nameFont);
        g.drawText(juce::String::fromUTF8(rows[k].name.c_str()), juce::Rectangle<int>(14, y, labelWidth, 30),
                   juce::Justification::centredLeft, true);
        g.setColour(theme.colour(textMuted));
        g.setFont(valueFont);
        const double value = k < sliders.size() ? sliders[k]->getValue() : 0.0;
        g.drawText(percentText(value), juce::Rectangle<int>(w - percentWidth - 14, y, percentWidth, 30),
                   juce::Justification::centredRight, false);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ZemEditOverlay::ChannelLevelPanel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::zemedit
