#pragma once
// The library's folder browser as the sample pane embeds it (compact and bare): back,
// forward and up buttons, the current folder's trail, and the folder's sub-folders,
// kits and audio files sorted by name with the folders first. A click selects a row
// (a file is told to the owner and previewed), a double click or Return opens it (a
// folder becomes the current one, a file is handed to the owner to load), and a file
// dragged out of the list hands its kit to the owner's drag start. The search text
// narrows the listing by name. Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/library/panes/RankedMatchPane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::library {


namespace panes {

class FileBrowserPane : public juce::Component,
                        public juce::SettableTooltipClient,
                        private juce::Timer,
                        public edit::SamplePane::BrowserView {
public:
    enum class EntryKind : std::uint8_t { Folder = 0, Zem = 1, Audio = 2 };
    struct BrowserEntry {
        std::string name, path;
        EntryKind kind = EntryKind::Folder;
        std::int64_t sizeBytes = 0;
    };

    FileBrowserPane();
    ~FileBrowserPane() override;

    bool compact = false, bare = false, showMatchColumn = false;
    int rowHeight = 28, listTopInset = 22, listBottomPad = 6;
    int scrollOffset = 0;
    int cursor = -1;
    std::set<std::string> selection;
    std::vector<BrowserEntry> entries;
    std::vector<std::string> backHistory, forwardHistory;
    logic::DragOutArm dragOut;
    int hoverRow = -1;

    // Makes a folder the current one (an absolute existing folder; anything else lists
    // nothing), noting the old one in the back history when asked, and tells
    // onFolderChanged. Allocates.
    void setFolder(const juce::String& path, bool recordHistory);
    void setFolder(const juce::String& path) override { setFolder(path, true); }
    void goBack();
    void goForward();
    void goUp();
    // Lists the current folder again (keeping the selection by path). Allocates.
    void refreshList() override;
    void startWalk() override { refreshList(); }
    // Lists again when the folder or the search text changed since the last listing (the
    // owner may set the search text directly). Allocates.
    void ensureListed();
    // Shows the file's folder, selects the file and scrolls it into view.
    void revealFile(const juce::String& path) override;
    // Selects a row (a file is told to onFileSelected and previewed with the gesture).
    void selectRow(int row, int gesture);
    // Opens a row: a folder becomes the current one, a file goes to onFileOpened.
    void openRow(int row);
    void stepSelection(int delta);
    // The row under a point, -1 none.
    int rowAt(juce::Point<int> p) const;
    juce::Rectangle<int> rowBox(int row) const;
    int listX() const { return 6; }
    int listW() const { return std::max(0, getWidth() - 12); }
    int viewHeight() const { return std::max(66, getHeight() - 12) - 66; }
    int maxScroll() const;

    juce::Component& view() override { return *this; }
    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;
    void scrollIntoView(int row);
    int buttonAt(juce::Point<int> p) const;
    std::string listedFor;  // the folder and search text the entries are of
    std::string pendingClick;
    float wheelRemainder = 0.0f;
};

}  // namespace panes
}  // namespace kv6::ui::library
