#pragma once
// The process-wide theme: three palettes of 37 colours, the choice between them,
// the corner radii and the listeners told when the choice changes. Painters read the
// palette when they paint; nothing in the UI keeps colour constants of its own.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace kv6::ui {

enum ColourRole : int {
    bgDeep = 0, bgPanel, bgRaised, bgInset, border, borderSoft, borderBright, textBright, text,
    textMuted, accent, accentSoft, onAccent, good, bad, warn, laneKick, laneSnare, laneHat,
    laneToms, laneRide, laneCrash, neutral, sheetTop, sheetBottom, popup, plotBg, veil, curve,
    scrim, glowViolet, glowCyan, glowPale, curveHalo, bandAlt, curveInk, info,
};

inline constexpr int kPaletteSize = 37;
using Palette = std::array<std::uint32_t, kPaletteSize>;

class Theme {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Called after the palette choice changed. Message thread.
        virtual void themeChanged() = 0;
    };

    static const Palette darkPalette;
    static const Palette lightPalette;
    static const Palette colourSafePalette;

    // The single instance, made on first use. Any thread, locks (only the first call).
    static Theme& get();

    int radiusCard = 16;
    int radiusControl = 10;
    int radiusSheet = 20;
    int radiusPill = 99;
    int radiusSmall = 6;

    // The palette in force: colour-safe when that flag is set, else by index (0 dark,
    // 1 light, anything else colour-safe). Message thread.
    const Palette& palette() const;
    // One role of the current palette. Message thread.
    juce::Colour colour(int role) const;
    // True while the light palette is the one in force. Message thread.
    bool isLight() const { return &palette() == &lightPalette; }

    int themeIndex() const { return index; }
    bool colourSafe() const { return safe; }

    // Store the value; a changed value notifies every listener once, in the order they
    // were added. Message thread.
    void setThemeIndex(int newIndex);
    void setColourSafe(bool on);

    // Null and an already registered listener are ignored. Message thread.
    static void addListener(Listener* listener);
    // Safe at any time, also during a notification pass (a listener not reached yet is
    // not called) and during static destruction, after the theme itself has gone.
    // Message thread.
    static void removeListener(Listener* listener);
    // The number of registered listeners. Message thread.
    int listenerCount() const;

    ~Theme();
    Theme(const Theme&) = delete;
    Theme& operator=(const Theme&) = delete;

private:
    Theme();
    void notify();

    struct Listeners;
    std::shared_ptr<Listeners> listeners;
    int index = 0;
    bool safe = false;
};

}  // namespace kv6::ui

namespace kv6::ui::widgets {

// The knob drag mode from the settings value "ui.knobMode" (default "linear"): 1 for
// exactly "circular", else 2. A null settings object reads as empty. Message thread.
int knobModeSetting(const juce::PropertySet* settings);

// The saved look preferences applied as the editor does when it is built: dark
// palette, the colour-safe flag from "ui.colorSafe" (default false), and the knob
// drag mode from knobModeSetting applied to every live knob. Message thread.
void applyThemePreferences(const juce::PropertySet* settings);

// The settings page's knob toggle: mode 2 when linear, 1 when circular, applied to
// every live knob, and "linear" / "circular" stored under "ui.knobMode" when a
// settings object is given. Message thread.
void applyKnobModeChoice(bool linear, juce::PropertySet* settings);

}  // namespace kv6::ui::widgets
