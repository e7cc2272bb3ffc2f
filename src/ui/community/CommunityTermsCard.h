#pragma once
// The Community terms with NOT NOW and I AGREE, in place in the library view or as an
// overlay card in the share layer. Message thread only.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::community {

// Agreement is this integer, 1 or more, in the application settings.
inline constexpr const char* kTermsAgreedKey = "ui.community.termsAgreed";

// The terms' wording, kept in one place for painting and for the accessible description.
struct TermsText {
    static const char* const kIntroduction;
    static const char* const kHeadings[3];
    static const char* const kParagraphs[3];
    static const char* const kClosing;
    static const char* const kNote;
    static juce::String whole();
};

class CommunityTermsCard : public juce::Component, private juce::FocusChangeListener {
public:
    enum class Presentation { inPlace = 0, overlay = 1 };

    class Body : public juce::Component {
    public:
        Body();
        int textLeft = 0;
        int textWidth = 0;
        // The body height for a text width; measured once per width.
        int heightFor(int width);
        void paint(juce::Graphics& g) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        int cachedWidth = -1;
        int cachedHeight = 0;
    };

    // Return and Escape go to the card, not to the button.
    class TermsButton : public widgets::K6Button {
    public:
        TermsButton(const juce::String& text, int style);
        bool keyPressed(const juce::KeyPress&) override { return false; }
    };

    std::function<void()> onAgree;
    std::function<void()> onNotNow;
    Presentation presentation;
    Body body;
    juce::Viewport viewport;
    TermsButton notNow{"NOT NOW", widgets::K6Button::Outline};
    TermsButton agree{"I AGREE", widgets::K6Button::Primary};
    juce::Rectangle<int> noteBox;
    // Set by the layout, kept for painting.
    juce::Rectangle<int> panel;
    int textX = 0;

    explicit CommunityTermsCard(Presentation p);
    ~CommunityTermsCard() override;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void visibilityChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void globalFocusChanged(juce::Component*) override { repaint(); }
};

}  // namespace kv6::ui::community
