// Typed numbers, value texts, and the typed-value editor's commit rules and geometry.
#include "WidgetTest.h"

#include "ui/widgets/ValueEntry.h"

#include "support/TestEnv.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// The text goes over as a pointer and a length, so a string holding a NUL reaches the parser
// whole.
std::pair<bool, double> parse(const std::string& s)
{
    return parseTypedValue(s.data(), s.size());
}

constexpr double inf = std::numeric_limits<double>::infinity();

struct ParseCase {
    const char* text;
    bool ok;
    double value;
};

// The comma rows fix how separators are read. A lone comma is the decimal mark, so "1,000" is 1.0,
// while two commas, or a comma before a point, group digits: "1,234.5" is 1234.5. A leading L
// negates what follows, so "L-30" gives 30. The UTF-8 signs sit in a literal of their own because
// a hex escape takes in every hex digit after it and would swallow the 6.
const ParseCase kParseCases[] = {
    {"1,5", true, 1.5},
    {"1,000", true, 1.0},
    {"1,000,000", true, 1000000.0},
    {"1,234.5", true, 1234.5},
    {"1.234,5", true, 1.2345},
    {"\xE2\x88\x92" "6", true, -6.0},
    {"\xE2\x80\x93" "6", true, -6.0},
    {"\xE2\x80\x94" "6", true, -6.0},
    {"\xE2\x88\x9E", true, inf},
    {"-\xE2\x88\x9E", true, -inf},
    {"L30", true, -30.0},
    {"R 25", true, 25.0},
    {"L-30", true, 30.0},
    {"C", true, 0.0},
    {"center", true, 0.0},
    {"C5", false, 0.0},
    {"L", false, 0.0},
    {"2k", true, 2000.0},
    {"1.5 kHz", true, 1500.0},
    {"12 dB", true, 12.0},
    {"50%", true, 50.0},
    {"1e3", true, 1000.0},
    {"- 5", false, 0.0},
    {"- inf", true, -inf},
    {"+.5", true, 0.5},
    {"-.", false, 0.0},
    {".", false, 0.0},
    {"", false, 0.0},
    {"   ", false, 0.0},
    {" \t\r\n", false, 0.0},
    {"  7  ", true, 7.0},
    // Bad input: never NaN, never a throw.
    {"nan", false, 0.0},
    {"NaN", false, 0.0},
    {"inf", true, inf},
    {"INF", true, inf},
    {"1e999", false, 0.0},
    {"-1e999", false, 0.0},
    {"1e-999", true, 0.0},
    {"--3", false, 0.0},
    {"abc", false, 0.0},
    {",", false, 0.0},
    {"0x10", true, 0.0},  // decimal only: the 0 is read, the rest ignored
    {"1e308k", false, 0.0},
    {"R", false, 0.0},
    {"l .5", true, -0.5},
};

TEST(ParseTypedValue, Table)
{
    for (const auto& c : kParseCases) {
        const auto [ok, value] = parse(c.text);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
        EXPECT_FALSE(std::isnan(value)) << c.text;
        // The comparison is exact, with no tolerance, in both branches. A refused text must still
        // hand back a plain 0.0, not a half-read number.
        if (c.ok)
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        else
            EXPECT_EQ(value, 0.0) << c.text;
    }
    // A null pointer with length 0 must come back as a refusal, just like an empty text.
    EXPECT_FALSE(parseTypedValue(nullptr, 0).first);
    // Bytes after an embedded NUL count as text, not as the end.
    const std::string withNul("5\0k", 3);
    // The explicit length 3 keeps '5', NUL and 'k' in the string. A result of 5 and not 5000 shows
    // that the k behind the NUL is not taken as a suffix.
    EXPECT_EQ(parse(withNul).second, 5.0);
}

TEST(FormatSliderValue, Table)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Trailing zeros and a bare minus go: -0.004 at 2 decimals rounds to "0", not "-0". Decimals
    // are limited at both ends, so 12 gives nine digits for a third and -4 acts like 0. 1e300
    // would need 301 digits, and the text stops after the first 63.
    const Case cases[] = {
        {1.5, 2, "1.5"},       {2.0, 2, "2"},          {0.004, 2, "0"},          {-0.004, 2, "0"},
        {12.3456, 3, "12.346"}, {100.0, 0, "100"},      {1.0 / 3.0, 12, "0.333333333"}, {inf, 2, "inf"},
        {-inf, 2, "-inf"},      {-0.0, 0, "0"},         {-2.5, 2, "-2.5"},        {1000.0, -4, "1000"},
        {1e300, 2, "100000000000000005250476025520442024870446858110815915491585411"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSliderValue(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
    // The 63-character limit must hold with decimals asked for as well.
    EXPECT_LE(formatSliderValue(1e300, 9).size(), 63u);
    EXPECT_EQ(rangeHint(0, 100, "%"), juce::String::fromUTF8("0 \xE2\x80\x93 100 %"));
    // With no unit there is no trailing space. The upper end 0.0005 shows as 0.001, so the hint
    // rounds to three decimals here and a small limit does not turn into 0.
    EXPECT_EQ(rangeHint(-12.5, 0.0005, ""), juce::String::fromUTF8("-12.5 \xE2\x80\x93 0.001"));
}

// A host that sets a comma locale must not change what is read or written.
TEST(ParseTypedValue, CommaLocaleChangesNothing)
{
    // The locale is built into a temporary folder, so the test does not depend on which locales
    // the machine has installed.
    const std::string dir = makeTempDir("locale");
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // LOCPATH has to be set before setlocale, which looks there for the freshly built locale.
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "the comma locale could not be set";
    // Under a decimal comma strtod stops at the point and returns 1. Without this check the
    // expectations below could pass in the plain C locale and prove nothing.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the comma locale is not in force";

    EXPECT_EQ(parse("1.5").second, 1.5);
    EXPECT_EQ(parse("1,5").second, 1.5);
    EXPECT_EQ(parse("1e-999").second, 0.0);
    EXPECT_FALSE(parse("1e999").first);
    EXPECT_EQ(formatSliderValue(1.5, 2), "1.5");
    EXPECT_EQ(formatSliderValue(-0.25, 3), "-0.25");
    EXPECT_EQ(rangeHint(0.5, 2, "s"), juce::String::fromUTF8("0.5 \xE2\x80\x93 2 s"));
    // The locale belongs to the whole process, so tests that run later would inherit the comma.
    std::setlocale(LC_NUMERIC, "C");
}

// Puts a slider inside a panel inside a window, so that an editor placed on the window needs
// coordinates converted through two levels. The slider starts at 40 in a range of 0 to 100, and
// the tests pass "40" as its matching text.
class ValueEntryTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        window.setSize(400, 300);
        window.addAndMakeVisible(panel);
        panel.setBounds(50, 40, 300, 200);
        panel.addAndMakeVisible(slider);
        slider.setBounds(100, 50, 25, 20);
        slider.setRange(0.0, 100.0);
        slider.setValue(40.0, juce::dontSendNotification);
        slider.setTitle("Gain");
    }
    juce::Component window, panel;
    juce::Slider slider{juce::Slider::LinearHorizontal, juce::Slider::NoTextBox};
    // Declared last and so destroyed first: an editor still open at the end of a test goes while
    // the slider and the window still exist.
    ValueEntry entry;
};

TEST_F(ValueEntryTest, OpensOnTheTopLevelWithHintNameAndGeometry)
{
    // The name argument is empty, so the "Gain" in the editor's name below comes from the slider's
    // title. The empty braces mean no mapping from typed to stored value.
    entry.open(slider, "40", "", "%", {});
    ASSERT_TRUE(entry.isOpen());
    auto* ed = entry.getEditor();
    EXPECT_EQ(ed->getParentComponent(), &window);
    EXPECT_EQ(ed->getName(), "Gain: type a value");
    EXPECT_EQ(ed->getTitle(), "Gain: type a value");
    EXPECT_EQ(ed->getTooltip(), juce::String::fromUTF8("0 \xE2\x80\x93 100 %"));
    EXPECT_EQ(ed->getTextToShowWhenEmpty(), ed->getTooltip());
    EXPECT_EQ(ed->getText(), "40");
    EXPECT_EQ(ed->getFont().getHeight(), 14.0f);
    EXPECT_EQ(ed->findColour(juce::TextEditor::backgroundColourId), dark(ui::bgInset));
    EXPECT_EQ(ed->findColour(juce::CaretComponent::caretColourId), dark(ui::accent));
    // slider at (150, 90) in the window, 25 x 20: centre (162, 100); editor 72 x 22.
    EXPECT_EQ(ed->getBounds(), juce::Rectangle<int>(162 - 36, 100 - 11, 72, 22));
    EXPECT_EQ(entry.getTarget(), &slider);
}

TEST_F(ValueEntryTest, GeometryWidthAndClamping)
{
    struct Case {
        juce::Rectangle<int> sliderBounds;  // in the panel at (50, 40)
        int windowW, windowH;
        juce::Rectangle<int> editor;
    };
    // The editor is as wide as the slider but at least 72 and at most the window, centred on the
    // slider, then pushed inside the window. In the "bottom right" row the slider's centre is
    // (320, 215), which would put the editor at (284, 204). A window 300 wide allows x up to 228,
    // while 204 still fits in the height of 240.
    const Case cases[] = {
        {{100, 50, 25, 20}, 400, 300, {126, 89, 72, 22}},
        {{0, 50, 300, 20}, 400, 300, {50, 89, 300, 22}},
        {{0, 50, 300, 20}, 200, 300, {0, 89, 200, 22}},  // wider than the window
        {{-50, -40, 20, 10}, 400, 300, {0, 0, 72, 22}},   // clamped to the top left
        {{240, 150, 60, 50}, 300, 240, {228, 204, 72, 22}}, // bottom right
        {{10, 10, 40, 40}, 60, 15, {0, 0, 60, 15}},        // a window smaller than the editor
    };
    for (const auto& c : cases) {
        window.setSize(c.windowW, c.windowH);
        slider.setBounds(c.sliderBounds);
        // Nothing closes the editor between rows, so each open must replace the previous editor
        // and work out its bounds afresh.
        entry.open(slider, "40", "Gain", "", {});
        ASSERT_TRUE(entry.isOpen());
        EXPECT_EQ(entry.getEditor()->getBounds(), c.editor) << c.sliderBounds.toString();
    }
}

TEST_F(ValueEntryTest, CommitRules)
{
    GestureCount count(slider);
    // Untouched: no change, no brackets.
    entry.open(slider, "40", "Gain", "%", {});
    EXPECT_TRUE(entry.commit());
    EXPECT_FALSE(entry.isOpen());
    EXPECT_EQ(count.starts + count.ends + count.changes, 0);

    struct Case {
        const char* typed;
        double expected;
    };
    // Out-of-range and infinite numbers end at the nearer limit. The " 40 " row leaves the value
    // at 40 yet still expects one start and one end: an edited text counts as a change even when
    // it reads as the same number.
    const Case cases[] = {{"55", 55.0}, {"150", 100.0}, {"-3", 0.0}, {"\xE2\x88\x9E", 100.0}, {"-inf", 0.0},
                          {"12,5", 12.5}, {" 40 ", 40.0}};
    for (const auto& c : cases) {
        slider.setValue(40.0, juce::dontSendNotification);
        // Made after the silent reset to 40, so it counts only what this row's commit does.
        GestureCount each(slider);
        entry.open(slider, "40", "Gain", "%", {});
        entry.getEditor()->setText(juce::String::fromUTF8(c.typed), false);
        EXPECT_TRUE(entry.commit()) << c.typed;
        EXPECT_FALSE(entry.isOpen());
        EXPECT_EQ(slider.getValue(), c.expected) << c.typed;
        EXPECT_EQ(each.starts, 1) << c.typed;
        EXPECT_EQ(each.ends, 1) << c.typed;
        EXPECT_EQ(window.getNumChildComponents(), 1);  // only the panel
    }

    // Unreadable: stays open with the user's text, nothing changes.
    GestureCount unread(slider);
    entry.open(slider, "40", "Gain", "%", {});
    entry.getEditor()->setText("loud", false);
    // False tells the caller that the editor is still open; a commit with nothing open returns
    // true.
    EXPECT_FALSE(entry.commit());
    EXPECT_TRUE(entry.isOpen());
    EXPECT_EQ(entry.getEditor()->getText(), "loud");
    EXPECT_EQ(unread.starts + unread.changes, 0);
    entry.close();
    EXPECT_FALSE(entry.isOpen());
    EXPECT_TRUE(entry.commit());  // nothing open
}

TEST_F(ValueEntryTest, MappingAndARangeChangedWhileOpen)
{
    // The mapping turns the typed number into the slider's own scale, and the range is applied to
    // its result, not to the typed 60.
    entry.open(slider, "40", "Gain", "%", [](double v) { return v / 2.0; });
    entry.getEditor()->setText("60", false);
    slider.setRange(0.0, 20.0);
    EXPECT_TRUE(entry.commit());
    EXPECT_EQ(slider.getValue(), 20.0);  // 60 mapped to 30, clamped to the new maximum

    // A mapping that answers NaN stores nothing.
    slider.setValue(10.0, juce::dontSendNotification);
    entry.open(slider, "10", "Gain", "", [](double) { return std::nan(""); });
    entry.getEditor()->setText("5", false);
    // The text itself was readable, so commit reports success even though the NaN from the mapping
    // is dropped.
    EXPECT_TRUE(entry.commit());
    EXPECT_EQ(slider.getValue(), 10.0);
}

TEST_F(ValueEntryTest, RefusesDisabledSlidersAndEmptyRanges)
{
    entry.open(slider, "40", "Gain", "", {});
    ASSERT_TRUE(entry.isOpen());
    // The slider's own flag stays on; a JUCE component also counts as disabled when a parent is.
    panel.setEnabled(false);
    entry.open(slider, "40", "Gain", "", {});
    EXPECT_FALSE(entry.isOpen());  // the earlier editor went too
    // Enabled again so that the refusal below can only come from the range of zero length.
    panel.setEnabled(true);

    juce::Slider empty(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    panel.addAndMakeVisible(empty);
    empty.setRange(5.0, 5.0);
    entry.open(empty, "5", "", "", {});
    EXPECT_FALSE(entry.isOpen());
}

TEST_F(ValueEntryTest, DisplayNameFallsBack)
{
    // With neither a title nor a name argument the editor falls back to "Value"; further down, the
    // argument "Pan" is enough on its own.
    slider.setTitle("");
    entry.open(slider, "40", "", "", {});
    EXPECT_EQ(entry.getEditor()->getName(), "Value: type a value");
    EXPECT_EQ(entry.getEditor()->getTooltip(), juce::String::fromUTF8("0 \xE2\x80\x93 100"));
    entry.open(slider, "40", "Pan", "", {});
    EXPECT_EQ(entry.getEditor()->getName(), "Pan: type a value");
}

TEST_F(ValueEntryTest, DestroyingTheEntryDropsTheEditor)
{
    {
        ValueEntry local;
        local.open(slider, "40", "Gain", "", {});
        // The 90 is never committed. Destroying the entry must throw it away, so the slider has to
        // read 40 afterwards.
        local.getEditor()->setText("90", false);
        EXPECT_EQ(window.getNumChildComponents(), 2);
    }
    EXPECT_EQ(window.getNumChildComponents(), 1);
    EXPECT_EQ(slider.getValue(), 40.0);
}

TEST_F(ValueEntryTest, ReturnAndEscapeKeys)
{
    GestureCount count(slider);
    entry.open(slider, "40", "Gain", "", {});
    entry.getEditor()->setText("70", false);
    entry.getEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // JUCE's text editor reports Return and Escape through a posted message, so nothing has
    // happened yet when keyPressed returns and the queue has to run first.
    pumpMessages(50);
    EXPECT_FALSE(entry.isOpen());
    EXPECT_EQ(slider.getValue(), 70.0);
    EXPECT_EQ(count.starts, 1);
    EXPECT_EQ(window.getNumChildComponents(), 1);

    entry.open(slider, "70", "Gain", "", {});
    entry.getEditor()->setText("bad", false);
    entry.getEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pumpMessages(50);
    EXPECT_TRUE(entry.isOpen());  // unreadable: stays for correction

    // Escape drops the unreadable text without a commit, so the 70 from the first half stays.
    entry.getEditor()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    pumpMessages(50);
    EXPECT_FALSE(entry.isOpen());
    EXPECT_EQ(slider.getValue(), 70.0);
}

}  // namespace
}  // namespace kv6::test
