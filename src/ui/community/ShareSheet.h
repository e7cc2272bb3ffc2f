#pragma once
// The one-kit share sheet: a centred card with its header, the step indicator and the
// footer; while the kit is read a waiting text, then the form with the preview of what
// goes public, then the send progress panel over the card. Message thread only.
#include "ui/community/SendProgress.h"
#include "ui/community/logic/ShareModels.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Chip.h"
#include "ui/widgets/K6IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::community {

// The sheet's card: at most 1200 x 776, centred, at least 24 px of backdrop around it.
// Any thread.
juce::Rectangle<int> shareSheetContentBox(int width, int height) noexcept;

// The field style of both share sheets: 14 px text, palette colours, placeholder.
// Message thread.
void styleSheetField(juce::TextEditor& field, const juce::String& placeholder, bool multiLine);
// See-through, for a field inside a painted box. Message thread.
void styleInlineField(juce::TextEditor& field);
// A chip for the drum rows, without a drum colour until the caller sets one. Message thread.
std::unique_ptr<widgets::K6Chip> makeDrumChip(const juce::String& caption);

// Each comma-separated piece of a tag field's text through the model's tag rule; true when
// one of them was added. Either share model. Message thread; allocates.
template <class TagModel>
bool addTagPieces(TagModel& model, const std::string& typed)
{
    bool accepted = false;
    std::size_t start = 0;
    while (true) {
        const auto comma = typed.find(',', start);
        const auto piece = std::string_view(typed).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto before = model.tags.size();
        (void) model.addTag(piece);
        accepted = accepted || model.tags.size() > before;
        if (comma == std::string::npos)
            return accepted;
        start = comma + 1;
    }
}

// Erases the tag whose chip cross holds the point, and the tag message; false when no cross
// does. Either share model. Message thread.
template <class TagModel>
bool eraseTagAt(TagModel& model, const std::vector<juce::Rectangle<int>>& crosses, juce::Point<int> at)
{
    for (std::size_t i = 0; i < crosses.size(); ++i)
        if (crosses[i].contains(at)) {
            if (i < model.tags.size())
                model.tags.erase(model.tags.begin() + static_cast<std::ptrdiff_t>(i));
            model.tagProblem.clear();
            return true;
        }
    return false;
}

// CHANGE: the handle field opens holding the known handle, its problem cleared. The caller
// brings the sheet up to date, then focuses the field. Message thread.
void openHandleField(HandleState& model, juce::TextEditor& field);

// Escape without modifiers: the key that closes a sheet. Any thread.
inline bool isPlainEscape(const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown();
}

class ShareSheet : public juce::Component, private juce::Timer {
public:
    // The model outlives the sheet (the service owns it). Message thread; allocates.
    ShareSheet(logic::ShareSheetModel& sheetModel, ShareSheetHooks sheetHooks);
    ~ShareSheet() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Brings every child in line with the model, lays out and repaints. Message thread.
    void rebuildArtChips();
    // The details step, painted while the model's state is 1. Message thread.
    void paintDetails(juce::Graphics& g, juce::Rectangle<int> content);
    // The tag commit of the tag field: each comma-separated piece through the tag rule.
    void commitTags();
    // SAVE or Return in the handle field.
    void submitHandle();

    logic::ShareSheetModel& model;
    ShareSheetHooks hooks;
    bool filled = false;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    juce::TextEditor nameField, tagField, descriptionField, handleField;
    std::array<std::unique_ptr<widgets::K6Chip>, 6> drumChips;
    std::vector<std::unique_ptr<widgets::K6Chip>> articulationChips;
    widgets::K6Button saveButton{"SAVE"}, cancelButton{"CANCEL"}, shareButton{"SHARE", widgets::K6Button::Primary};
    SendProgress progress;

    // Layout boxes, written by resized (the audition box by the kit card painter).
    struct Boxes {
        juce::Rectangle<int> previewCard, audition, previewLabel, coverLabel, cover, notes;
        juce::Rectangle<int> nameLabel, drumLabel, tagsLabel, tagBox, hintRow, descriptionLabel, handle, change,
            handleCancel, rights;
        std::vector<juce::Rectangle<int>> tagChips, tagCrosses, suggestions;
    } boxes;

private:
    void timerCallback() override;
    void placeColumns(juce::Rectangle<int> content);
};

}  // namespace kv6::ui::community
