#pragma once
// The hosted instrument picker: a modal card over the shell listing the scan
// client's instruments under a first row "NONE", then the items that failed to
// scan, each with its own "RESCAN", a status line with the scan's progress and
// "RESCAN ALL". A row's click answers through onChooseNone or onChoose, the close
// button through onClose; the owner decides what an answer does. Message thread.
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6 {
class PluginScanClient;
}

namespace kv6::ui::widgets {
// A K6Button with that caption, text height 14, size scale 1 and the style, stored in
// the caller's owning pointer. Message thread.
void makeTextButton(std::unique_ptr<K6Button>& out, const juce::String& caption, int style);
}  // namespace kv6::ui::widgets

namespace kv6::ui::mix {

namespace logic {
// A failed item's row title: its display name, else from the identifier ("au:" cut
// off, or the last path part without trailing slashes, and ".vst3" dropped from a
// part of 6 or more characters). Any thread; allocates.
std::string failedItemTitle(const std::string& identifier, const std::string& displayName);
// "CRASHED", "TIMED OUT", "WON'T LOAD" for statuses 1..3, else empty. Any thread.
const char* scanBadge(int status) noexcept;
}  // namespace logic

class PluginPickerModal final : public juce::Component {
public:
    // One row of the list: "NONE", an instrument or an item that failed to scan.
    class Row final : public juce::Component {
    public:
        // Message thread.
        Row(const juce::String& title, const juce::String& subtitle, bool failed);
        juce::String title, subtitle;
        bool failed = false;
        bool hovered = false;
        std::function<void()> onClick;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        // Runs onClick when released inside the row; failed rows ignore clicks.
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
    };

    std::function<void()> onClose;
    std::function<void()> onChooseNone;
    std::function<void(const juce::PluginDescription&)> onChoose;

    // Over the editor's scan client, which outlives the picker; 520 x 420, the rows
    // built, and a first unforced scan when nothing is known, none runs and the
    // scanner is there. Takes the client's update callback. Message thread; allocates.
    explicit PluginPickerModal(PluginScanClient& client);
    // Puts the client's earlier update callback back first. Message thread.
    ~PluginPickerModal() override;

    // The rows again from the client's lists. Message thread; allocates.
    void rebuildRows();
    // Places the rows and "RESCAN" buttons and sizes the list. Message thread.
    void layoutRows();
    // The client's lists changed: only a repaint while the instrument and failure
    // counts are those of the last rebuild, else a rebuild. Message thread.
    void resultsChanged();
    // The line under the list: the missing scanner, the scan's progress or the counts.
    // Message thread; allocates.
    juce::String statusText() const;
    // The hint over an empty list; empty when instruments are known or the scanner is
    // missing. Message thread; allocates.
    juce::String emptyHint() const;

    PluginScanClient& scanClient;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    std::unique_ptr<widgets::K6Button> rescanAllButton;
    juce::Viewport listViewport;
    juce::Component list;
    std::vector<std::unique_ptr<Row>> rows;
    std::vector<std::unique_ptr<widgets::K6Button>> rescanButtons;
    int shownCount = -1;
    int shownFailedCount = -1;
    int rebuilds = 0;

    void resized() override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    std::function<void()> previousCallback;
    bool helperPresent() const;
};

}  // namespace kv6::ui::mix
