#pragma once
// The modal panel in which the user picks the kit that one class row of the hi-hat
// lane (closed, half-open, open) or of the tom lane (floor, low, mid, high) plays:
// a title, a close button, a search field and a scrolling list of rows, one per kit
// or per articulation of a kit. Message thread.
#include "ui/widgets/K6IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::edit {

namespace tomzem {

// One candidate row.
struct Choice {
    std::string path;
    int articulation = 0;  // inside the kit; 0: the kit lists none
    std::string zemName;
    std::string articulationName;  // empty for a whole-kit choice
    std::string title;             // zemName, or zemName " · " articulationName
    std::string detail;            // "<n> sounds" for articulation choices
    bool isProtected = false;
    int previewClips = 0;
};

// The chooser's order: upper-cased kit names byte-wise, then paths, the
// articulations of one kit keeping their order. Any thread; allocates.
void sortChoices(std::vector<Choice>& choices);

}  // namespace tomzem

class TomZemChooser : public juce::Component {
public:
    class Row : public juce::Component {
    public:
        juce::String title, detail;
        bool hovered = false;
        int detailColumn = 120;
        int buttonColumn = 0;
        std::function<void()> onClick;

        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
    };

    std::function<void()> onClose;
    std::function<void(const tomzem::Choice&)> onPick;
    std::function<void(const tomzem::Choice&)> onPreview;
    int row = 0;
    unsigned char kind = 0;  // 1 hi-hat, 2 toms, 0 any other lane (as toms)
    std::vector<tomzem::Choice> choices;
    std::vector<int> visible;
    std::string query;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    juce::TextEditor searchBox;
    juce::Viewport viewport;
    juce::Component listContent;
    std::vector<std::unique_ptr<Row>> rows;
    std::vector<std::unique_ptr<widgets::K6IconButton>> previewButtons;

    TomZemChooser(int row, std::vector<tomzem::Choice> choices, unsigned char kind);
    ~TomZemChooser() override;

    // Keeps the choices whose upper-cased title holds every white-space separated
    // word of the text (upper-cased), stores the text and rebuilds the rows.
    void applyText(const std::string& text);
    void rebuildRows();
    // The title line and the empty-list message (empty while rows show).
    juce::String titleText() const;
    juce::String emptyText() const;

    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void layoutRows();
};

}  // namespace kv6::ui::edit
