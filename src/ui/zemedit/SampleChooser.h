#pragma once
// The overlay in which the user picks the sample one hit plays: a dimmed backdrop over
// the whole edit view and a centred panel with one column of sample chips per dynamic
// group of the lane's kit. A chip click reports its sample and closes; its right end
// previews it. The overlay reads its own copy of the kit and never edits it.
// Message thread only.
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/zemedit/ZemEditDeps.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::zemedit {

struct SampleChooserDeps {
    ZemEditDeps hooks;
    // The pin number (kit position + 1) of the sample the hit plays now.
    int currentSample = 0;
    // Whether the user chose the hit's sample.
    bool pinned = false;
    // A pin number; 0 means automatic.
    std::function<void(int)> onPick;
    std::function<void()> onClose;
};

class SampleChooser : public juce::Component {
public:
    struct Chip {
        int pin = 0;
        std::string label;
        juce::Rectangle<int> bounds;
        int articulation = 0;  // position in the kit's articulation list
    };
    struct Column {
        std::string name;
        std::vector<Chip> chips;
    };

    static constexpr int kPreviewWidth = 20;

    ZemEditDeps hooks;
    int currentSample = 0;
    bool pinned = false;
    std::function<void(int)> onPick;
    std::function<void()> onClose;
    logic::ZemEditViewModel viewModel;
    std::vector<Column> columns;
    juce::Rectangle<int> panelBounds, listBounds;
    int columnWidth = 140;
    int contentHeight = 0;
    int scroll = 0;
    int hoveredChip = 0, hoveredPreview = 0;
    juce::Label titleLabel, kitNameLabel, hintLabel;
    widgets::K6Button automaticButton{"AUTOMATIC"};
    std::unique_ptr<widgets::K6IconButton> closeButton;

    // Loads the kit the hooks describe (once) and builds the columns. Message thread;
    // allocates, may read the kit file.
    explicit SampleChooser(SampleChooserDeps deps);
    ~SampleChooser() override;

    // The colour of column i (taken modulo 16). Any thread.
    static juce::Colour columnColour(int index) noexcept;
    // c lightened: each channel becomes 255 - (255 - value) x factor. Any thread.
    static juce::Colour lightened(juce::Colour c, double factor) noexcept;
    // Near-black on light colours (299 R + 587 G + 114 B above 150,999), else white.
    static juce::Colour labelColourOn(juce::Colour c) noexcept;
    // The range line of column i: "vel low–high  ·  n samples". Message thread.
    juce::String rangeText(int column) const;
    // The chip under a point (overlay coordinates) inside the list, or null.
    // Message thread.
    const Chip* chipAt(juce::Point<int> p) const;
    // Previews a chip's sample through the hooks. Message thread.
    void preview(const Chip& chip);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;

private:
    void buildColumns();
    void layoutChips();
    void takeFocusWhenShowing();
    void paintColumn(juce::Graphics& g, int index) const;
};

}  // namespace kv6::ui::zemedit
