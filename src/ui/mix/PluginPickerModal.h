#pragma once
// The hosted instrument picker: a modal card over the shell listing the scan
// client's instruments under a first row "NONE", with a close button and
// "RESCAN ALL". A row's click answers through onNone or onPick, the close
// button through onClose; the owner decides what an answer does. Message thread.
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv6 {
class PluginScanClient;
}

namespace kv6::ui::mix {

class PluginPickerModal final : public juce::Component {
public:
    // One row of the list: "NONE" (no description) or an instrument.
    class Row final : public juce::Button {
    public:
        Row(const juce::String& text, std::optional<juce::PluginDescription> plugin);
        std::optional<juce::PluginDescription> description;
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    };

    std::function<void()> onClose;
    std::function<void(const juce::PluginDescription&)> onPick;
    std::function<void()> onNone;

    // Over the editor's scan client, which outlives the shown picker; 520 x 420,
    // the rows built once. Takes the client's change callback. Allocates.
    explicit PluginPickerModal(PluginScanClient& client);
    ~PluginPickerModal() override;

    // The rows again from the client's lists. Allocates.
    void rebuildRows();
    // The client's lists changed: only a repaint while the instrument and failure
    // counts are those of the last rebuild, else a rebuild.
    void resultsChanged();

    PluginScanClient& scanClient;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    std::unique_ptr<widgets::K6Button> rescanButton;
    juce::Viewport viewport;
    juce::Component rowList;
    std::vector<std::unique_ptr<Row>> rows;
    int rowsInstruments = -1;
    int rowsFailures = -1;
    int rebuilds = 0;

    void resized() override;
    void paint(juce::Graphics&) override;
};

}  // namespace kv6::ui::mix
