#pragma once
// The library's chip rows: the stem chips (one per drum lane, lane-coloured; the owner
// lights them and decides what a click does), the favourites-only chip, and the head
// row of the library view with the search field, six tag chips for the drum class's
// sound, the favourites chip, the view switch and "STORE ▸". When the tag set changes
// the chips fade out over 60 ms, take the new labels and fade in by 120 ms.
// Message thread only.
#include "ui/library/panes/LibSearchBox.h"
#include "ui/library/panes/LibViewRadio.h"
#include "ui/widgets/K6Chip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace kv6::ui::library {

// A new "Favorites" text chip that toggles its state on a click. Allocates.
std::unique_ptr<widgets::K6Chip> makeFavoritesButton();

// The six labels of a tag set (0 kick, 1 snare, 2 hi-hat, 3 tom, 4 ride and crash) and
// the set of a drum class (slot 5 and above, "unknown", takes set 4). Any thread.
const std::array<const char*, 6>& tagSet(int set);
int tagSetOfClass(int drumClass) noexcept;

class StemChips : public juce::Component {
public:
    StemChips();
    // A click of lane i's chip (the chip's lit state is the owner's).
    std::function<void(int lane)> onToggle;
    std::array<std::unique_ptr<widgets::K6Chip>, 6> chips;

    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class SearchTagRow : public juce::Component, private juce::Timer {
public:
    SearchTagRow();
    ~SearchTagRow() override;

    std::function<void(unsigned mask)> onTagToggled;
    std::function<void()> onFavoritesClicked, onStoreClicked;
    LibSearchBox searchBox;
    std::array<std::unique_ptr<widgets::K6Chip>, 6> tagChips;
    std::array<unsigned, 6> tagMasks{1, 2, 4, 8, 16, 32};
    std::array<const char*, 6> tagLabels{};
    int fadePhase = -1;  // -1 idle, 0 fading out, 1 fading in
    double fadeStartMs = 0.0;
    std::unique_ptr<widgets::K6Chip> favoritesChip, storeChip;
    LibViewRadio viewRadio;
    // The millisecond clock of the fade (empty: the system's monotonic one).
    std::function<double()> nowMs;

    // Fades to the six labels when any differs from the shown set.
    void showTagSet(const std::array<const char*, 6>& labels);
    // The width the row needs besides the search field. Allocates.
    int preferredWidth() const;
    // The view switch's wanted width: the sum of its segments' widths. Allocates.
    int radioWidth() const;
    // Runs the fade one step (the timer's work; tests call it with their own clock).
    void fadeStep();

    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override { fadeStep(); }
    double now() const;
    void setChipAlpha(widgets::K6Chip& chip, float alpha);
};

}  // namespace kv6::ui::library
