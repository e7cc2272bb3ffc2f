#pragma once
// Typed value entry for the slider family, and the number reader and writer it uses.
// Both follow no locale: "1.5" reads 1.5 under any LC_NUMERIC.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace kv6::ui::widgets {

// Reads a typed number: typographic dashes, an infinity sign, a decimal comma, the pan
// words L / R / C, a "k" multiplier; trailing text ignored. {false, 0} when the text
// holds no readable number; never NaN. Any thread, allocates.
std::pair<bool, double> parseTypedValue(const char* utf8, std::size_t length);

// The value with at most `decimals` (clamped to 0..9) decimals, trailing zeros after a
// point removed, "-0" written as "0", non-finite values as "inf" / "-inf".
// Any thread, allocates.
std::string formatSliderValue(double value, int decimals);

// The typed-value editor state a slider owns. The editor is a child of the slider's
// top-level component so it can be wider than a small control.
class ValueEntry {
public:
    ValueEntry() = default;
    ~ValueEntry();
    ValueEntry(const ValueEntry&) = delete;
    ValueEntry& operator=(const ValueEntry&) = delete;

    // Opens the editor over the slider, showing currentText selected and the range as a
    // hint; does nothing for a disabled slider or an empty range (after closing an
    // editor already open). Message thread; allocates.
    void open(juce::Slider& slider, const juce::String& currentText, const juce::String& name,
              const juce::String& unit, std::function<double(double)> mapping);

    // Applies the typed text: true when finished (applied, unchanged or nothing open),
    // false when the text is not a number (the editor stays open). An applied value is
    // clamped to the slider's range as it is now and bracketed by drag start and end.
    // Message thread.
    bool commit();

    // Destroys the editor without applying anything. Message thread.
    void close();

    // Message thread.
    bool isOpen() const { return editor != nullptr; }
    juce::TextEditor* getEditor() const { return editor.get(); }
    juce::Slider* getTarget() const { return target.getComponent(); }

private:
    void runCallback(const std::function<void()>& step);

    std::unique_ptr<juce::TextEditor> editor;
    juce::Component::SafePointer<juce::Slider> target;
    juce::String initialText;
    std::function<double(double)> mapping;
    bool insideCallback = false;
};

// "min – max unit" with both ends written to 3 decimals; no unit part when the unit is
// empty. Message thread; allocates.
juce::String rangeHint(double minimum, double maximum, const juce::String& unit);

}  // namespace kv6::ui::widgets
