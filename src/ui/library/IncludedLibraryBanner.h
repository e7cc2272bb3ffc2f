#pragma once
// The strip at the top of the LIBRARY page through which the user sees and steers the
// included library's download: a title, a detail line or a short list, a progress bar,
// and the primary, PAUSE and close controls. It shows the state the editor's sync gives
// it and reports clicks; it decides nothing. Message thread only.
#include "ui/widgets/K6Button.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::library {

struct BannerState {
    bool visible = false;
    bool primaryEnabled = false;
    bool pauseVisible = false;
    float progress = -1.0f;  // 0..1; below 0 no bar
    juce::String title, detail;
    juce::String buttonLabel;  // empty: no primary button
    bool closeVisible = false;
    std::vector<std::pair<juce::String, juce::String>> lines;  // (name, detail), shown for the detail
    bool operator==(const BannerState&) const = default;
};

class IncludedLibraryBanner final : public juce::Component {
public:
    IncludedLibraryBanner();
    ~IncludedLibraryBanner() override;

    std::function<void()> onPrimary, onPause, onClose;

    class CloseGlyph final : public juce::Button {
    public:
        CloseGlyph();
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    };

    BannerState state;
    widgets::K6Button primaryButton{"DOWNLOAD"};
    widgets::K6Button pauseButton{"PAUSE"};
    CloseGlyph closeButton;
    // The stacked layout (the sample pane's); set once after construction.
    bool compact = false;

    // Takes the state; true when the host must lay itself out again (shown or hidden,
    // or a new height). An equal state changes nothing.
    bool setState(const BannerState& next);
    // 64, or 17 per list row plus 40 for a list of two rows or more.
    int preferredHeight() const;

    // The stacked layout's rows: -1 for a row that is not there.
    struct CompactMetrics {
        int titleY = 10, titleHeight = 20, detailY = 30, detailHeight = 17;
        int buttonRowY = -1, progressY = -1, height = 0;
    };
    CompactMetrics layoutForWidth(int width) const;

    void paint(juce::Graphics&) override;
    void resized() override;

    // The name of a list row cut, by a binary search over its length, to fit `width` px
    // with "…" in the detail font; a name that fits comes back whole.
    static juce::String fitListName(const juce::String& name, float width);

private:
    void paintLines(juce::Graphics& g, int x, int y, int width) const;
    void paintProgress(juce::Graphics& g, int y) const;
};

}  // namespace kv6::ui::library
