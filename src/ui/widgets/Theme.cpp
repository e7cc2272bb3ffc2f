/*
 * Holds the colour tables and the single Theme that picks among them, and applies the stored
 * display preferences. A setter that really changes something stores it and then runs notify(), so
 * listeners already read the new palette through colour(). The listener list and the running
 * passes are shared state that lets listeners come and go during a pass. Two file-level variables
 * track the theme's lifetime, so late calls during static destruction do not touch a destroyed
 * object.
 */
#include "ui/widgets/Theme.h"

#include "ui/widgets/K6Knob.h"

#include <algorithm>
#include <vector>

namespace kv6::ui {

// clang-format off
const Palette Theme::darkPalette = {
    0xFF050C19, 0xFF0D1C31, 0xFF132844, 0xFF061222, 0xFF1F4F86, 0xFF143659, 0xFF3A7FC4, 0xFFFFFFFF,
    0xFFDCE6F5, 0xFF8FA3C2, 0xFFFD683F, 0x2EFD683F, 0xFF14100C, 0xFF3CFB9D, 0xFFFF4D63, 0xFFFFB547,
    0xFFFF5A3C, 0xFFFFB03A, 0xFFFCFC6D, 0xFF3CFB9D, 0xFF279FF2, 0xFFB56BFF, 0xFF7F8FB0, 0xFF0A1A30,
    0xFF050C19, 0xFF0D1C31, 0xFF030D1C, 0x26FFFFFF, 0xFFFFFFFF, 0xA6030812, 0xFF7F5CFF, 0xFF35C6FF,
    0xFFCFE3FF, 0xFFFFFFFF, 0xFF000000, 0xFF14100C, 0xFF279FF2,
};
// colour() looks entries up by position, so a role must sit at the same index in all three tables.
const Palette Theme::lightPalette = {
    0xFFE3E1DC, 0xFFEFEDE8, 0xFFF7F6F2, 0xFFE6E4DE, 0xFFC5C2B8, 0xFFD8D5CC, 0xFFA9A698, 0xFF000000,
    0xFF2B2B2E, 0xFF4C4C52, 0xFF1F1F1F, 0x14191919, 0xFFF5F4F0, 0xFF197346, 0xFFC2273B, 0xFF8A5F00,
    0xFFB24118, 0xFF875D05, 0xFF69670B, 0xFF227346, 0xFF3067AD, 0xFF7A49CA, 0xFF5C6270, 0xFFF0EFEB,
    0xFFE5E3DD, 0xFFF2F1ED, 0xFFE9E7E1, 0x24141414, 0xFF26261F, 0x73282622, 0x001F1F1F, 0x001F1F1F,
    0x00FFFFFF, 0xFFF5F4F0, 0xFF000000, 0xFF14100C, 0xFF3067AD,
};
const Palette Theme::colourSafePalette = {
    0xFF050C19, 0xFF0D1C31, 0xFF132844, 0xFF061222, 0xFF5E6BA5, 0xFF454F7D, 0xFF6A77B0, 0xFFFFFFFF,
    0xFFDCE6F5, 0xFF8FA3C2, 0xFFFD683F, 0x2EFD683F, 0xFF14100C, 0xFF4DC3FF, 0xFFFF5A6A, 0xFFFFD23F,
    0xFFE69F00, 0xFF56B4E9, 0xFFF0E442, 0xFF17C48F, 0xFF6AB4FF, 0xFFCC79A7, 0xFF8B93AD, 0xFF0A1A30,
    0xFF050C19, 0xFF0D1C31, 0xFF030D1C, 0x1FFFFFFF, 0xFFFFFFFF, 0xA6030812, 0xFF7F5CFF, 0xFF35C6FF,
    0xFFCFE3FF, 0xFFFFFFFF, 0xFF000000, 0xFF14100C, 0xFF6AB4FF,
};
// clang-format on

// Listeners are called in the order they were added (JUCE's ListenerList calls the
// last one first). Each running pass keeps its position here, so a removal during a
// pass shifts it instead of skipping or repeating anyone.
struct Theme::Listeners {
    // `next` is the index of the listener to call next, `end` one past the last listener this pass
    // will call.
    struct Pass {
        std::size_t next = 0;
        std::size_t end = 0;
    };
    std::vector<Listener*> list;
    // Points at Pass objects on the stack of running notify() calls; there are several when a
    // listener changes the theme again from its callback.
    std::vector<Pass*> passes;
};

namespace {
// Plain pointers stay readable during static destruction, after the theme is gone.
constinit Theme* liveTheme = nullptr;
// Tells "destroyed" from "not created yet", since liveTheme is null in both cases.
constinit bool themeDestroyed = false;
}  // namespace

Theme::Theme() : listeners(std::make_shared<Listeners>())
{
    liveTheme = this;
}

Theme::~Theme()
{
    liveTheme = nullptr;
    themeDestroyed = true;
}

Theme& Theme::get()
{
    static Theme theme;
    return theme;
}

const Palette& Theme::palette() const
{
    // The colour-safe switch overrides the index; with it off, an index other than 0 or 1 also
    // gives the colour-safe table.
    if (safe)
        return colourSafePalette;
    if (index == 0)
        return darkPalette;
    if (index == 1)
        return lightPalette;
    return colourSafePalette;
}

juce::Colour Theme::colour(int role) const
{
    // A role outside the table gives JUCE's default colour, transparent black, instead of reading
    // past the end.
    if (role < 0 || role >= kPaletteSize)
        return juce::Colour();
    return juce::Colour(palette()[static_cast<std::size_t>(role)]);
}

void Theme::setThemeIndex(int newIndex)
{
    if (newIndex == index)
        return;
    index = newIndex;
    notify();
}

void Theme::setColourSafe(bool on)
{
    if (on == safe)
        return;
    safe = on;
    notify();
}

void Theme::notify()
{
    // The shared list outlives the pass even if a listener tears the last widget down.
    const std::shared_ptr<Listeners> keep = listeners;
    // The end is fixed here, so a listener added during the pass first hears the next change.
    Listeners::Pass pass{0, keep->list.size()};
    keep->passes.push_back(&pass);
    while (pass.next < pass.end) {
        // The position advances before the call, so a listener removing itself already counts as
        // passed.
        Listener* l = keep->list[pass.next++];
        l->themeChanged();
    }
    // The entry must go before `pass` leaves scope, because removeListener writes through these
    // pointers.
    keep->passes.erase(std::find(keep->passes.begin(), keep->passes.end(), &pass));
}

void Theme::addListener(Listener* listener)
{
    // After destruction get() would return a dead object, so the flag is tested first.
    if (listener == nullptr || themeDestroyed)
        return;
    auto& set = *get().listeners;
    if (std::find(set.list.begin(), set.list.end(), listener) == set.list.end())
        set.list.push_back(listener);
}

void Theme::removeListener(Listener* listener)
{
    // Uses the pointer rather than get(), so that a removal never creates the theme.
    if (liveTheme == nullptr)
        return;
    auto& set = *liveTheme->listeners;
    const auto it = std::find(set.list.begin(), set.list.end(), listener);
    if (it == set.list.end())
        return;
    const auto at = static_cast<std::size_t>(it - set.list.begin());
    set.list.erase(it);
    // With A, B, C, D listed and B running, next is 2 and end is 4. If B removes itself (at 1),
    // they become 1 and 3, and C follows. If B removes D (at 3), only end drops, to 3, and D is
    // not called.
    for (auto* pass : set.passes) {
        if (at < pass->next)
            --pass->next;
        if (at < pass->end)
            --pass->end;
    }
}

int Theme::listenerCount() const
{
    return static_cast<int>(listeners->list.size());
}

}  // namespace kv6::ui

namespace kv6::ui::widgets {

int knobModeSetting(const juce::PropertySet* settings)
{
    const juce::String value = settings != nullptr ? settings->getValue("ui.knobMode", "linear") : "linear";
    // Only the exact text "circular" selects mode 1; a missing or unknown value falls back to 2.
    return value == "circular" ? 1 : 2;
}

void applyThemePreferences(const juce::PropertySet* settings)
{
    auto& theme = Theme::get();
    // The index is always reset to 0 and not read from the settings; null settings also turn
    // colour-safe off.
    theme.setThemeIndex(0);
    theme.setColourSafe(settings != nullptr && settings->getBoolValue("ui.colorSafe", false));
    K6Knob::setKnobMode(knobModeSetting(settings));
}

void applyKnobModeChoice(bool linear, juce::PropertySet* settings)
{
    K6Knob::setKnobMode(linear ? 2 : 1);
    // Writes the same key and words that knobModeSetting reads. Without settings the mode still
    // changes but is not stored.
    if (settings != nullptr)
        settings->setValue("ui.knobMode", linear ? "linear" : "circular");
}

}  // namespace kv6::ui::widgets
