#pragma once
// What the store's cards and detail draw for a library: its category chips, the thin
// download bar, the action button's face and label by install and download state, and
// the preview play button.
#include "ui/store/StorePageModel.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace kv6::ui::store {

// The chip of a category word (exact match), or null text for a word without one.
struct TagChip {
    const char* text = nullptr;
    int colourRole = 0;
};
TagChip tagChipFor(const std::string& word) noexcept;

// One row of chips from (left, top), stopping at the first that does not fit in
// maxWidth. Message thread; allocates.
void paintTagChips(juce::Graphics& g, int left, int top, int maxWidth, const std::vector<std::string>& categories);

// The track and the percent's fill (dimmed while Waiting). Message thread.
void paintDownloadProgress(juce::Graphics& g, int x, int y, int w, int h, const logic::StoreItem& item);

struct ActionFace {
    enum Kind { Neutral, Accent, Success, Error };
    Kind kind = Neutral;
    juce::String label;
};
// The face and label of an item's action button. Any thread; allocates.
ActionFace actionFaceFor(const logic::StoreItem& item, bool hovered);
// Draws a face with its label; `neutralFill` is the neutral face's palette entry (cards
// 3, detail 2). Message thread; allocates.
void paintActionFace(juce::Graphics& g, int x, int y, int w, int h, const ActionFace& face, int neutralFill);

// Play or stop, one width for both. Message thread; allocates.
void paintPlayButton(juce::Graphics& g, int x, int y, int w, int h, bool playing);
int playButtonWidth();

}  // namespace kv6::ui::store
