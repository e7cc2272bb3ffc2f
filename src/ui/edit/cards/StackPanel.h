#pragma once
// The stack panel of the lane card column: one row per kit stacked on the selected
// lane (its level slider and remove button) under an add button. A click on a row
// picks the slot the slot panels edit; a name cut short shows whole under the mouse.
// The rows' drags change the backend at once and become one undo step when they end.
// Message thread.
#include "ui/edit/model/EditViewModel.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kv6::ui::edit {

class StackPanel : public juce::Component {
public:
    // The rows, inside the panel's viewport. Rows are made on demand and never removed.
    class Rows : public juce::Component {
    public:
        struct Row {
            std::unique_ptr<widgets::K6HSlider> level;
            std::unique_ptr<widgets::K6IconButton> remove;
            juce::Rectangle<int> textBounds;
        };
        explicit Rows(StackPanel& owner);
        StackPanel& panel;
        std::vector<Row> rows;
        // Appends rows until there are `count`. Message thread.
        void ensureWidgets(int count);
        // The row under a local y (30 px pitch), or -1 past the shown slots. Message thread.
        int rowAt(float y) const;
        // Picks the slot of a row, as a click does. Message thread.
        void selectRow(int row);
        // The name font of a row. Message thread.
        juce::Font nameFont(bool selected) const;

        void mouseMove(const juce::MouseEvent&) override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
        void resized() override;

    private:
        void showHoverName(const juce::MouseEvent& e);
    };

    explicit StackPanel(EditViewModel& model);
    ~StackPanel() override;

    EditViewModel& model;
    std::vector<EditBackend::StackSlotInfo> shownSlots;
    std::int32_t shownLane = -1;
    std::int32_t editedStackId = -1;
    int rowLimit = 3;  // rows shown before the list scrolls
    widgets::K6IconButton addButton{"Add stack", widgets::K6IconButton::framed, widgets::K6IconButton::plus};
    juce::Viewport viewport;
    Rows rowsView{*this};

    // The rows for the selected lane's stack and the add button's state. Message thread.
    void refreshFromModel();
    // Ends the drag on a row's level and drops its typed entry. Message thread.
    static void closeSlider(widgets::K6HSlider& slider);
    // Whether the slot list sits in a well: more than three slots or than the row limit.
    // Message thread.
    bool needsWell() const;
    // Whether a shown slot is the one the slot panels edit. Message thread.
    bool isSelectedSlot(int n) const;

    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void rowDragStart(int n);
    void rowDragEnd();
    void rowValue(int n);
    void rowRemove(int n);
    bool hasShownSlot(int n) const { return n >= 0 && n < static_cast<int>(shownSlots.size()); }
};

}  // namespace kv6::ui::edit
