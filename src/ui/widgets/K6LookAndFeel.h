#pragma once
// The look of the stock JUCE controls the editor uses: rounded shapes, palette colours
// and the program's fonts on top of LookAndFeel_V4.
#include "ui/widgets/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

class K6LookAndFeel : public juce::LookAndFeel_V4, public Theme::Listener {
public:
    // Writes the palette's colour ids, then registers with the theme; the first one keeps
    // the standard cursors the pages show until JUCE shuts down. Message thread;
    // allocates.
    K6LookAndFeel();
    ~K6LookAndFeel() override;

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
    // A caret that blinks only while its editor has the keyboard focus; the editor
    // owns it. Message thread; allocates.
    juce::CaretComponent* createCaretComponent(juce::Component* keyFocusOwner) override;

    // Rewrites the seven tooltip and popup-menu colour ids from the current palette;
    // does not repaint. Message thread.
    void themeChanged() override;
};

// The text fields' caret. JUCE's blinks on a timer from its first placement on,
// whether its editor has the keyboard focus or not, so every text field on screen
// would wake the message thread three times a second. This one blinks only while
// its editor has the focus; the editor places it again on every focus change.
class K6Caret final : public juce::CaretComponent {
public:
    // Message thread.
    explicit K6Caret(juce::Component* keyFocusOwner);
    // Places the caret, shows it when its editor has the focus and no modal
    // component blocks it, and starts or stops the blink. Message thread.
    void setCaretPosition(const juce::Rectangle<int>& characterArea) override;
    // The blink timer runs. Message thread.
    bool isBlinking() const { return blink.isTimerRunning(); }

private:
    static constexpr int kBlinkMs = 380;  // JUCE's own blink period
    bool shown() const;
    struct Blink final : juce::Timer {
        explicit Blink(K6Caret& c) : caret(c) {}
        void timerCallback() override { caret.setVisible(caret.shown() && !caret.isVisible()); }
        K6Caret& caret;
    };
    juce::Component* owner_;
    Blink blink{*this};
};

// Items of a menu, sub-menus included, that carry a non-zero id. Message thread.
int countMenuItemsWithIds(const juce::PopupMenu& menu);

}  // namespace kv6::ui::widgets
