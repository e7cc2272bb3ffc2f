#include "ui/mix/PluginPickerModal.h"

#include "hosting/PluginScanClient.h"
#include "runtime/Pending.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::mix {

namespace {

constexpr int kRowHeight = 36;

}  // namespace

PluginPickerModal::Row::Row(const juce::String& text, std::optional<juce::PluginDescription> plugin)
    : juce::Button(text), description(std::move(plugin))
{
    setTitle(text);
}

void PluginPickerModal::Row::paintButton(juce::Graphics&, bool, bool)
{
    KV6_PENDING("ui/mix");  // the list's row look comes with the mixer's master strip
}

PluginPickerModal::PluginPickerModal(PluginScanClient& client) : scanClient(client)
{
    setName("Hosted instrument picker");
    setTitle("Hosted instrument picker");
    widgets::makeCloseButton(closeButton, widgets::K6IconButton::close, 0);
    closeButton->onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(*closeButton);
    widgets::makeButton(rescanButton, "RESCAN ALL", 0);
    rescanButton->setName("RESCAN ALL");
    rescanButton->setTitle("RESCAN ALL");
    rescanButton->onClick = [this] {
        scanClient.startScan(true);
        rebuildRows();
    };
    addAndMakeVisible(*rescanButton);
    viewport.setScrollBarsShown(true, false);
    viewport.setViewedComponent(&rowList, false);
    addAndMakeVisible(viewport);
    // The client outlives the picker's use of it; its callback finds the picker gone.
    juce::Component::SafePointer<PluginPickerModal> self(this);
    scanClient.onResultsChanged = [self] {
        if (self != nullptr)
            self->resultsChanged();
    };
    setSize(520, 420);
    rebuildRows();
}

PluginPickerModal::~PluginPickerModal() = default;

void PluginPickerModal::resultsChanged()
{
    if (scanClient.instruments.size() == rowsInstruments && static_cast<int>(scanClient.failures.size()) == rowsFailures)
        repaint();
    else
        rebuildRows();
}

void PluginPickerModal::rebuildRows()
{
    ++rebuilds;
    rows.clear();
    rowsInstruments = scanClient.instruments.size();
    rowsFailures = static_cast<int>(scanClient.failures.size());
    rows.push_back(std::make_unique<Row>("NONE", std::nullopt));
    for (const auto& d : scanClient.instruments)
        rows.push_back(std::make_unique<Row>(d.name, d));
    for (auto& row : rows) {
        Row* r = row.get();
        r->onClick = [this, r] {
            if (!r->description.has_value()) {
                if (onNone)
                    onNone();
            } else if (onPick) {
                onPick(*r->description);
            }
        };
        rowList.addAndMakeVisible(*r);
    }
    resized();
}

void PluginPickerModal::resized()
{
    const int w = getWidth(), h = getHeight();
    closeButton->setBounds(w - 44, 14, 28, 28);
    rescanButton->setBounds(20, h - 50, 140, 30);
    viewport.setBounds(20, 56, std::max(w - 40, 0), std::max(h - 120, 0));
    const int inner = std::max(viewport.getMaximumVisibleWidth(), 0);
    rowList.setSize(inner, kRowHeight * static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds(0, static_cast<int>(i) * kRowHeight, inner, kRowHeight);
}

void PluginPickerModal::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    widgets::paintRoundedBox(g, bgPanel, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(widgets::styles::title17));
    g.drawText(getTitle(), juce::Rectangle<int>(20, 14, std::max(getWidth() - 84, 0), 28),
               juce::Justification::centredLeft, true);
}

}  // namespace kv6::ui::mix
