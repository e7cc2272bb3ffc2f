#pragma once
// Push buttons, switch toggles and drop-down chips of the widget family.
#include "ui/widgets/Fonts.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kv6::ui::widgets {

class K6Button : public juce::Button {
public:
    enum Style { Outline = 0, Compact = 1, Primary = 2 };
    enum Tone { Normal = 0, Danger = 1 };

    // Colours chosen for one paint state.
    struct Colours {
        juce::Colour fill, outline, content;
    };

    double textInset = 14.0;
    float fontScale = 1.0f;
    int glyph = 0;
    bool isGlyph = false;
    std::optional<FontSpec> customFont;
    int style = Outline;
    int tone = Normal;
    bool selected = false;
    bool appendEllipsis = false;
    bool elideText = false;
    std::uint16_t fillRole = bgRaised;

    // Message thread.
    explicit K6Button(const juce::String& text, int style = Outline);

    // The custom font, else 12 px / 700 / 1 px for Compact and 13 px / 700 / 1.5 px
    // otherwise; its height times fontScale. Message thread.
    juce::Font resolveFont() const;
    // The preferred width in whole pixels. Message thread.
    int idealWidth() const;
    // Fill, outline and content for a paint state. Message thread.
    Colours coloursFor(bool hover, bool down) const;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

// A K6Button with a caption and a style, other fields at their defaults, stored in the
// caller's owning pointer. Message thread.
void makeButton(std::unique_ptr<K6Button>& out, const juce::String& caption, int style);

class K6Toggle : public juce::ToggleButton {
public:
    bool linkHint = false;
    bool mouseOver = false;
    bool altDown = false;

    // The track box of a w x h toggle. Any thread, wait-free.
    static juce::Rectangle<float> trackBox(float w, float h);

    // Message thread.
    K6Toggle() = default;
    bool linkMarkShowing() const { return linkHint && mouseOver && altDown; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void modifierKeysChanged(const juce::ModifierKeys&) override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    void track(bool over, bool alt);
    void paintLook(juce::Graphics&, bool highlighted);
    // The look as last painted, written back while its inputs and what lies under it hold.
    KeptPixels look;
    CacheKey lookKey;
};

// A labelled switch: no button text, the label as component name and title, clicks
// flip its state. Message thread; allocates.
std::unique_ptr<K6Toggle> makeToggle(const juce::String& label);

class K6DropChip : public juce::ComboBox, public Theme::Listener {
public:
    // A combo box named and titled `name` that follows the theme. Message thread.
    explicit K6DropChip(const juce::String& name);
    ~K6DropChip() override;

    // Rewrites the text, background, outline and arrow colour ids and repaints.
    // Message thread.
    void themeChanged() override;
    // Return is left to the parent (a dialog's default action). Message thread.
    bool keyPressed(const juce::KeyPress&) override;
    // The inner label's tooltip. Message thread.
    juce::String getTooltip() override;
    // The three chevron points of a w x h chip. Any thread, wait-free.
    static std::array<juce::Point<float>, 3> chevron(float w, float h);

    void paint(juce::Graphics&) override;

    // JUCE builds a new inner label on every colour write and every time any ancestor
    // moves (each window set-up and teardown moves hundreds of chips several times);
    // the label depends only on the look-and-feel and the chip's colours, so it is
    // built again when one of them changed. Message thread; allocates when it builds.
    void lookAndFeelChanged() override;
    void colourChanged() override;
    void parentHierarchyChanged() override;

private:
    juce::WeakReference<juce::LookAndFeel> labelLookAndFeel;
    bool writingTheme = false;
};

}  // namespace kv6::ui::widgets
