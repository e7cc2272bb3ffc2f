#pragma once
// The small card in the library view that tells the user a share of theirs went live, is
// still going live or was not shared. Its owner fills the note and the two callbacks and
// places it. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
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

}  // namespace kv6::ui::community
