/*
 * Reads typed numbers, writes slider values as text, and runs the text editor laid over a slider
 * while a value is typed. open builds the editor and wires Return to commit, Escape to close, and
 * focus loss to commit with close as the fallback. commit parses the text, passes it through the
 * optional mapping, closes the editor and only then sets the slider. These callbacks run from
 * inside the editor itself, so runCallback raises insideCallback and close then postpones the
 * deletion.
 */
#include "ui/widgets/ValueEntry.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace kv6::ui::widgets {

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern cannot
// loop. The pattern must not be empty.
void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The C locale, so an overflowing or underflowing number is classified as strtod does
// whatever locale the host has set.
double strtodC(const char* begin)
{
    // Created on the first call and kept for the life of the process, so later calls pay nothing
    // for it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(begin, nullptr, c);
}

}  // namespace

std::pair<bool, double> parseTypedValue(const char* utf8, std::size_t length)
{
    if (utf8 == nullptr)
        return {false, 0.0};
    std::string s(utf8, length);
    // Each of these signs is a three-byte UTF-8 sequence. Replacing them first lets everything
    // below work on single bytes.
    replaceAll(s, "\xE2\x88\x92", "-");  // minus sign
    replaceAll(s, "\xE2\x80\x93", "-");  // en dash
    replaceAll(s, "\xE2\x80\x94", "-");  // em dash
    replaceAll(s, "\xE2\x88\x9E", "inf");

    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
    if (s.empty())
        return {false, 0.0};

    // Without a point, a lone comma is the decimal mark: "1,5" becomes 1.5, and "1,234" reads as
    // 1.234. Several commas, or commas beside a point, count as grouping and are erased below:
    // "1,234,567" gives 1234567 and "1,234.5" gives 1234.5.
    if (s.find('.') == std::string::npos) {
        const auto first = s.find(',');
        if (first != std::string::npos && s.find(',', first + 1) == std::string::npos)
            s[first] = '.';
    }
    std::erase(s, ',');
    // Text made only of commas is empty by now, and the tests below read s[0].
    if (s.empty())
        return {false, 0.0};

    bool hasDigit = false;
    for (char c : s)
        hasDigit = hasDigit || isDigit(c);
    // The centre word needs no exact spelling: "C" and "centre" both give 0. With a digit present,
    // as in "c4", the text falls through and is refused because it does not start a number.
    if ((s[0] == 'c' || s[0] == 'C') && !hasDigit)
        return {true, 0.0};

    // Reading past the end yields a zero character, so the look-ahead loops stop there without a
    // bounds test of their own.
    const auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    const auto startsNumber = [&](std::size_t i) {
        const char c = at(i);
        if (isDigit(c))
            return true;
        // A sign or point counts only with a digit or point right after it: "-.5" passes, "- 5"
        // does not. Two points pass here and are refused by from_chars.
        if (c == '+' || c == '-' || c == '.') {
            const char n = at(i + 1);
            return isDigit(n) || n == '.';
        }
        return false;
    };

    std::size_t pos = 0;
    double side = 1.0;
    // "L30" gives -30 and "R 30" gives 30. The letter is skipped only when a number follows;
    // otherwise pos stays 0 and a word such as "left" is refused further down.
    if ((s[0] == 'l' || s[0] == 'L' || s[0] == 'r' || s[0] == 'R') && s.size() >= 2) {
        std::size_t p = 1;
        while (at(p) == ' ')
            ++p;
        if (startsNumber(p)) {
            pos = p;
            side = (s[0] == 'l' || s[0] == 'L') ? -1.0 : 1.0;
        }
    }

    // Infinity may stand after a sign and spaces.
    {
        std::size_t p = pos;
        double sign = 1.0;
        if (at(p) == '-' || at(p) == '+') {
            sign = at(p) == '-' ? -1.0 : 1.0;
            ++p;
            while (at(p) == ' ')
                ++p;
            if (p >= s.size())
                sign = 0.0;
        }
        // Only three letters are compared, so "infinity" is accepted as well. This must return
        // before the finite checks below, which refuse infinite results; commit later clamps the
        // value to an end of the range.
        if (sign != 0.0 && p + 3 <= s.size() && (s[p] == 'i' || s[p] == 'I') && (s[p + 1] == 'n' || s[p + 1] == 'N')
            && (s[p + 2] == 'f' || s[p + 2] == 'F'))
            return {true, side * sign * std::numeric_limits<double>::infinity()};
    }

    if (!startsNumber(pos))
        return {false, 0.0};

    // Decimal only: std::from_chars reads no hex and ignores the locale. It takes no
    // leading plus.
    const char* first = s.data() + pos;
    const char* last = s.data() + s.size();
    if (*first == '+')
        ++first;
    double number = 0.0;
    const auto result = std::from_chars(first, last, number, std::chars_format::general);
    if (result.ptr == first)
        return {false, 0.0};
    // from_chars leaves number untouched when the value is out of range, so strtod decides:
    // "1e999" becomes infinite and is refused just below, "1e-999" becomes 0 and is accepted.
    if (result.ec == std::errc::result_out_of_range) {
        const std::string span(first, result.ptr);
        number = strtodC(span.c_str());
    } else if (result.ec != std::errc()) {
        return {false, 0.0};
    }
    if (!std::isfinite(number))
        return {false, 0.0};
    double value = side * number;

    std::size_t p = static_cast<std::size_t>(result.ptr - s.data());
    while (at(p) == ' ')
        ++p;
    // "2.5 k" and "2.5kHz" both give 2500; in "10 dB" the unit is ignored.
    if (at(p) == 'k' || at(p) == 'K')
        value *= 1000.0;
    // The multiplier can overflow a finite number: "1e306k" ends here.
    if (!std::isfinite(value))
        return {false, 0.0};
    return {true, value};
}

std::string formatSliderValue(double value, int decimals)
{
    if (!std::isfinite(value))
        return value > 0.0 ? "inf" : "-inf";
    decimals = std::clamp(decimals, 0, 9);
    // The widest result is a sign, 309 digits, a point and 9 decimals, 320 characters in all, so
    // it fits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    std::string out(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (out.size() > 63)
        out.resize(63);
    // Zeros are stripped only behind a point: "2.500" becomes "2.5" and "3.000" becomes "3", while
    // "100" keeps its zeros.
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0')
            out.pop_back();
        if (!out.empty() && out.back() == '.')
            out.pop_back();
    }
    // A small negative such as -0.0001 at 3 decimals arrives here as "-0".
    if (out == "-0")
        out = "0";
    return out;
}

juce::String rangeHint(double minimum, double maximum, const juce::String& unit)
{
    juce::String hint = juce::String(formatSliderValue(minimum, 3)) + juce::String::fromUTF8(" \xE2\x80\x93 ")
                        + juce::String(formatSliderValue(maximum, 3));
    if (unit.isNotEmpty())
        hint << " " << unit;
    return hint;
}

ValueEntry::~ValueEntry()
{
    // reset clears the pointer before deleting, so a focus-loss callback fired by the deletion
    // fails its test against the open editor.
    editor.reset();
}

void ValueEntry::open(juce::Slider& slider, const juce::String& currentText, const juce::String& name,
                      const juce::String& unit, std::function<double(double)> newMapping)
{
    close();
    if (isDisabledInTree(slider))
        return;
    // Written as a negation so that a NaN limit is refused too.
    if (!(slider.getMinimum() < slider.getMaximum()))
        return;

    target = &slider;
    initialText = currentText;
    mapping = std::move(newMapping);

    auto* top = slider.getTopLevelComponent();
    const auto& theme = Theme::get();
    editor = std::make_unique<juce::TextEditor>();
    editor->setMultiLine(false);
    editor->setJustification(juce::Justification::centred);
    editor->setFont(makeFont({14.0f, 400, 0.0f}));
    styleTextField(*editor, border);

    juce::String display = name;
    if (display.isEmpty())
        display = slider.getTitle();
    if (display.isEmpty())
        display = "Value";
    editor->setName(display + ": type a value");
    editor->setTitle(display + ": type a value");

    const juce::String hint = rangeHint(slider.getMinimum(), slider.getMaximum(), unit);
    editor->setTooltip(hint);
    editor->setTextToShowWhenEmpty(hint, theme.colour(textMuted));
    editor->setText(currentText, false);

    juce::Rectangle<int> area = slider.getLocalBounds();
    int topW = slider.getWidth();
    int topH = slider.getHeight();
    if (top != &slider) {
        area = top->getLocalArea(&slider, slider.getLocalBounds());
        topW = top->getWidth();
        topH = top->getHeight();
    }
    // At least 72 wide, but never wider than the top-level component. A 40 wide slider at x = 0
    // gets w = 72 and x = 20 - 36 = -16, which the limit below moves to 0.
    const int w = juce::jmin(juce::jmax(area.getWidth(), 72), topW);
    const int h = juce::jmin(22, topH);
    int x = area.getX() + area.getWidth() / 2 - w / 2;
    int y = area.getY() + area.getHeight() / 2 - 11;
    x = juce::jlimit(0, juce::jmax(0, topW - w), x);
    y = juce::jlimit(0, juce::jmax(0, topH - 22), y);
    editor->setBounds(x, y, juce::jmax(0, w), juce::jmax(0, h));

    // Each callback acts only while its editor is still the open one.
    juce::TextEditor* self = editor.get();
    editor->onReturnKey = [this, self] {
        if (editor.get() == self)
            runCallback([this] { commit(); });
    };
    editor->onEscapeKey = [this, self] {
        if (editor.get() == self)
            runCallback([this] { close(); });
    };
    editor->onFocusLost = [this, self] {
        if (editor.get() == self)
            runCallback([this] {
                // Unreadable text keeps the editor open on Return, but must not once the focus has
                // gone.
                if (!commit())
                    close();
            });
    };

    top->addAndMakeVisible(*editor);
    editor->toFront(false);
    editor->selectAll();
    if (editor->isShowing())
        editor->grabKeyboardFocus();
}

void ValueEntry::runCallback(const std::function<void()>& step)
{
    insideCallback = true;
    step();
    insideCallback = false;
}

bool ValueEntry::commit()
{
    if (editor == nullptr || target == nullptr)
        return true;
    const juce::String typed = editor->getText();
    // The shown text may be rounded, so committing it untouched would shift the value. Unchanged
    // text therefore never reaches the slider.
    if (typed == initialText) {
        close();
        return true;
    }
    const auto bytes = typed.toStdString();
    auto [ok, number] = parseTypedValue(bytes.data(), bytes.size());
    if (!ok)
        return false;
    if (mapping)
        number = mapping(number);
    // The slider pointer and limits are read first because close clears target. The editor is gone
    // before listeners hear of the new value.
    juce::Slider* slider = target.getComponent();
    const double lo = slider->getMinimum();
    const double hi = slider->getMaximum();
    close();
    // The parser gives no NaN, but the mapping may.
    if (std::isnan(number))
        return true;
    const double clamped = number < lo ? lo : (number > hi ? hi : number);
    const juce::Component::SafePointer<juce::Slider> guard(slider);
    {
        const juce::Slider::ScopedDragNotification drag(*slider);
        slider->setValue(clamped, juce::sendNotificationSync);
    }
    return true;
}

void ValueEntry::close()
{
    target = nullptr;
    mapping = nullptr;
    if (editor == nullptr)
        return;
    // Moving the pointer out first makes the editor count as closed, so a focus loss caused by
    // hiding it does not commit again.
    std::unique_ptr<juce::TextEditor> gone = std::move(editor);
    if (insideCallback) {
        // The editor is running the callback that closes it: take it off screen now and
        // delete it once that call has returned.
        gone->setVisible(false);
        if (auto* parent = gone->getParentComponent())
            parent->removeChildComponent(gone.get());
        auto* raw = gone.release();
        juce::MessageManager::callAsync([raw] { delete raw; });
        return;
    }
    gone->onReturnKey = nullptr;
    gone->onEscapeKey = nullptr;
    gone->onFocusLost = nullptr;
}

}  // namespace kv6::ui::widgets
