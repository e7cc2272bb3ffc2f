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

    // Rewrites the seven tooltip and popup-menu colour ids from the current palette;
    // does not repaint. Message thread.
    void themeChanged() override;
};

// Items of a menu, sub-menus included, that carry a non-zero id. Message thread.
int countMenuItemsWithIds(const juce::PopupMenu& menu);

}  // namespace kv6::ui::widgets
