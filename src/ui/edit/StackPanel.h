#pragma once
// The stack panel of the lane card column: one row per kit stacked on the selected
// lane (its level slider and remove button) under an add button. The rows' drags
// change the backend at once and become one undo step when they end. Message thread.
#include "ui/edit/EditViewModel.h"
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
        };
        explicit Rows(StackPanel& owner);
        StackPanel& panel;
        std::vector<Row> rows;
        // Appends rows until there are `count`. Message thread.
        void ensureWidgets(int count);
    };

    explicit StackPanel(EditViewModel& model);
    ~StackPanel() override;

    EditViewModel& model;
    std::vector<EditBackend::StackSlotInfo> shownSlots;
    std::int32_t shownLane = -1;
    std::int32_t editedStackId = -1;
    widgets::K6IconButton addButton{"Add stack", widgets::K6IconButton::framed, widgets::K6IconButton::plus};
    juce::Viewport viewport;
    Rows rowsView{*this};

    // The rows for the selected lane's stack and the add button's state. Message thread.
    void refreshFromModel();
    // Ends the drag on a row's level and drops its typed entry. Message thread.
    static void closeSlider(widgets::K6HSlider& slider);

    void resized() override;

private:
    void rowDragStart(int n);
    void rowDragEnd();
    void rowValue(int n);
    void rowRemove(int n);
    bool hasShownSlot(int n) const { return n >= 0 && n < static_cast<int>(shownSlots.size()); }
};

}  // namespace kv6::ui::edit
