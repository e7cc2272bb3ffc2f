#pragma once
// The small card in the library view that tells the user a share of theirs went live, is
// still going live or was not shared. Its owner fills the note and the two callbacks and
// places it. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/community/ShareService.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::community {

class LiveNoteCard : public juce::Component {
public:
    // The card's display copy of a share note.
    struct Note {
        bool notShared = false;
        bool folder = false;
        std::string name;
        std::string drum;
        std::vector<std::uint8_t> levels;
        std::int32_t liveCount = 0;
        std::int32_t totalCount = 0;
        bool goingOn = false;
        bool shown = false;  // the card paints and reacts only while set

        friend bool operator==(const Note&, const Note&) = default;
    };

    LiveNoteCard();

    // The title: the name and " wasn't shared", " is going live" or " is live". Any thread.
    static std::string titleOf(const Note& note);
    // The line under the title. Any thread.
    static std::string lineOf(const Note& note);
    // The VIEW label's box and the close glyph's box. Message thread.
    juce::Rectangle<int> viewBounds() const;
    juce::Rectangle<int> closeBox() const;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onOpen;
    std::function<void()> onDismiss;
    Note note;
    bool closeHovered = false;
};

// The editor's share notes: newest first, at most four, one per key; the note the card
// holds; whether the library view showed at the previous run.
struct LiveNotes {
    std::vector<ShareNote> queue;
    std::optional<ShareNote> onCard;
    bool libraryWasShowing = false;
};

// What one run of the notes reads from the editor and does to its card.
struct LiveNoteRun {
    bool libraryShowing = false;
    bool communityInFront = false;  // the community page shows the shares itself
    std::function<void()> cardChanged;  // `onCard` changed: fill, title, repaint, lay out
    std::function<bool()> cardVisible;
};

// The card's display copy of a share note.
LiveNoteCard::Note cardNoteOf(const ShareNote& note);

// One run: takes the new notes in order (none while the community page is in front),
// drops seen notes once the library view hides, keeps the card on the first note, marks
// it seen when the card shows, and sets bit 3 of `tabMask` while a note is unseen (when
// there are four tabs). True when the mask changed. Message thread; allocates.
bool syncLiveNotes(LiveNotes& notes, std::vector<ShareNote> incoming, const LiveNoteRun& run, int tabCount,
                   int& tabMask);

}  // namespace kv6::ui::community
