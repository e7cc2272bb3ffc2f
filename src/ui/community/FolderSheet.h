#pragma once
// The folder share sheet: the form with the list of files while the share has not started,
// then one line per member with the run's summary. It edits the folder model and asks the
// share service to act through its hooks. Message thread only.
#include "ui/community/logic/ShareModels.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Chip.h"
#include "ui/widgets/K6IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::ui::community {

// The rows view's columns for a width: button, name, drum, length and status.
struct FolderRowColumns {
    juce::Range<int> button, name, drum, length, status;
};
FolderRowColumns folderRowColumns(int width) noexcept;

// "Skipped · not audio" ... "Its own ZEM" or "Reading…", with its palette role.
std::pair<std::string, int> folderRowStatus(const logic::FolderShareModel& model, const logic::FolderShareRow& row);
// "Waiting" ... "Sent · going live", with the dot's and the text's palette roles.
struct MemberLook {
    std::string text;
    int dot = 9, colour = 9;
};
MemberLook folderMemberLook(const logic::FolderShareRow& row);

class FolderRowsView : public juce::Component {
public:
    FolderRowsView(logic::FolderShareModel& folderModel, FolderShareHooks* folderHooks);
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    // The drum menu of one row, beside its chip; its answer arrives after the menu closes.
    void showDrumMenu(unsigned long row, juce::Rectangle<int> chip);
    // A menu answer: 1-6 one row's drum, 11-16 every audio row's; 0 nothing.
    void applyDrumChoice(unsigned long row, int item);

    logic::FolderShareModel& model;
    FolderShareHooks* hooks;
    std::function<void()> onChange;
};

class FolderProgressView : public juce::Component {
public:
    explicit FolderProgressView(logic::FolderShareModel& folderModel);
    void paint(juce::Graphics& g) override;
    // The upload bar's box of member line i (160 x 6) and its fill width.
    static juce::Rectangle<int> barBox(int width, int line) noexcept;
    static int fillWidth(int percent) noexcept;

    logic::FolderShareModel& model;
};

// The card: at most 1280 x 800, centred, 24 px of backdrop around it.
juce::Rectangle<int> folderSheetCard(int width, int height) noexcept;
// The footer's summary: "N files · reading R of M…" or "· S will be shared as …".
std::string folderSummaryLine(const logic::FolderShareModel& model);
// The running title, subtitle and note.
std::string folderRunTitle(const logic::FolderShareModel& model);
std::string folderRunSubtitle(const logic::FolderShareModel& model);
std::string folderRunNote(const logic::FolderShareModel& model);
// The form's subtitle: the folder's last three components and what happens to each file.
std::string folderFormSubtitle(const std::string& folder);

class FolderShareSheet : public juce::Component {
public:
    // The model outlives the sheet (the service owns it). Allocates.
    FolderShareSheet(logic::FolderShareModel& folderModel, FolderShareHooks folderHooks);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Controls, captions and list heights from the model, then layout and repaint.
    void syncFromModel();
    void commitTags();
    void submitHandle();
    void paintForm(juce::Graphics& g, juce::Rectangle<int> card);

    logic::FolderShareModel& model;
    FolderShareHooks hooks;
    bool filled = false;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    juce::TextEditor nameField, tagField, descriptionField, handleField;
    std::array<std::unique_ptr<widgets::K6Chip>, 6> drumChips;
    widgets::K6Button saveButton{"SAVE"}, cancelButton{"CANCEL"}, shareAllButton{"SHARE ALL", widgets::K6Button::Primary},
        stopButton{"STOP AFTER THESE"}, doneButton{"CLOSE"};
    FolderRowsView rowsView;
    FolderProgressView progressView;
    juce::Viewport rowsViewport, progressViewport;

    struct Boxes {
        juce::Rectangle<int> collectionLabel, nameLabel, tagsLabel, tagBox, tagMessage, descriptionLabel, drumLabel,
            include, divider, rights, handleArea, change;
        std::vector<juce::Rectangle<int>> tagChips, tagCrosses;
    } boxes;
};

}  // namespace kv6::ui::community
