// Text styles, the theme's palettes, its selection rule, its listeners and the settings
// it reads.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/Theme.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::test {
namespace {

using ui::Theme;
using namespace ui::widgets;

// Theme::get() hands out one shared theme, and the knob mode is static too, so these tests change
// state that outlives their own locals. A test that needs a certain starting index or flag has to
// set it or rely on the defaults being in force when it begins: index 0 and colour-safe off, which
// the listener tests below depend on.
class FontsThemeTest : public WidgetTest {};

// FontSpec holds size, weight and letter spacing in that order. The cases pin how makeFont turns
// them into JUCE attributes, with weights 699 and 700 on either side of the bold threshold.
TEST_F(FontsThemeTest, MakeFontFollowsWeightAndSpacing)
{
    struct Case {
        FontSpec spec;
        bool bold;
        // JUCE expresses extra kerning as a fraction of the font height, so spacing in pixels is
        // divided by the size: 1.5 px at size 10.5 gives about 0.143. Negative spacing yields 0,
        // not tighter text.
        float kerning;
        float height;
    };
    const Case cases[] = {
        {{10.5f, 800, 1.5f}, true, 1.5f / 10.5f, 10.5f},
        {{14.0f, 400, 0.0f}, false, 0.0f, 14.0f},
        {{12.0f, 699, 1.0f}, false, 1.0f / 12.0f, 12.0f},
        {{12.0f, 700, 1.0f}, true, 1.0f / 12.0f, 12.0f},
        {{13.0f, 700, -2.0f}, true, 0.0f, 13.0f},
        // JUCE keeps font heights at 0.1 px or more: size 0 is its smallest font, and
        // no kerning is set since the size is not above 0.
        {{0.0f, 700, 2.0f}, true, 0.0f, 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.spec.size) + "/" + juce::String(c.spec.weight));
        const juce::Font f = makeFont(c.spec);
        EXPECT_EQ(f.isBold(), c.bold);
        EXPECT_FALSE(f.isItalic());
        EXPECT_NEAR(f.getExtraKerningFactor(), c.kerning, 1e-6);
        EXPECT_NEAR(f.getHeight(), c.height, 1e-6);
        // This compares JUCE's generic sans-serif name, not the installed typeface it resolves to,
        // so it holds on a machine with other fonts.
        EXPECT_EQ(f.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}

TEST_F(FontsThemeTest, DefaultSansSerifIsDejaVuSans)
{
    // The platform's sans-serif on this system; measured metrics in other tests rest on it.
    EXPECT_EQ(makeFont({13.0f, 700, 0.0f}).getTypefacePtr()->getName(), "DejaVu Sans");
}

// A caption's trailing space must add width; a measure of the inked bounds alone would give "a "
// and "a" the same result.
TEST_F(FontsThemeTest, TextWidthCountsWhitespaceAndSpacing)
{
    const juce::Font plain = makeFont({14.0f, 400, 0.0f});
    EXPECT_GT(textWidth(plain, "a ").width, textWidth(plain, "a").width);
    EXPECT_GT(textWidth(plain, "Kit ").width, textWidth(plain, "Kit").width);
    EXPECT_NEAR(textWidth(plain, "MIX").width, plain.getStringWidthFloat("MIX"), 0.01f);
    EXPECT_EQ(textWidth(plain, "MIX").height, plain.getHeight());
    // Spacing of 2 px over three letters adds 6 px when counted after each letter and 4 px when
    // counted only between them. The strict bound above 4 px requires more than the two inner
    // gaps.
    EXPECT_GT(textWidth(makeFont({14.0f, 400, 2.0f}), "MIX").width, textWidth(plain, "MIX").width + 4.0f);
    // Multi-byte UTF-8 is read as characters, not bytes: "é" is one glyph.
    EXPECT_NEAR(textWidth(plain, "\xc3\xa9").width, plain.getStringWidthFloat(juce::String::fromUTF8("\xc3\xa9")),
                0.01f);
}

// Widths and fonts are kept per process: every font attribute that moves glyphs keeps
// its own width, and a font handed out is the caller's to change.
TEST_F(FontsThemeTest, KeptWidthsAndFontsMatchFreshOnes)
{
    // An independent measure to compare textWidth with: it lays the text out anew on each call.
    // The count -1 takes in all glyphs, and true includes whitespace, without which the trailing
    // part of a text would be lost.
    const auto laidOut = [](const juce::Font& font, const juce::String& text) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox(0, -1, true).getWidth();
    };
    const juce::Font base = makeFont({14.0f, 400, 0.0f});
    struct Case {
        const char* what;
        juce::Font font;
    };
    // Each case changes one attribute of the base font, so a failure names the attribute that the
    // kept width ignored.
    const Case cases[] = {
        {"height", base.withHeight(21.0f)},
        {"kerning", base.withExtraKerningFactor(0.25f)},
        {"horizontal scale", base.withHorizontalScale(1.5f)},
        {"bold", base.boldened()},
        {"typeface", juce::Font(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain)},
    };
    for (const char* text : {"WIDE MMMM", "iiii 1.0 dB"}) {
        // The base font's width is measured first, so a key that missed the attribute
        // would hand it to the changed font.
        EXPECT_FLOAT_EQ(textWidth(base, text).width, laidOut(base, text)) << text;
        for (const auto& c : cases) {
            const float expected = laidOut(c.font, text);
            // Guards the case itself: if the changed font happened to be as wide as the base, a
            // width wrongly shared between them would go unnoticed.
            ASSERT_NE(expected, laidOut(base, text)) << c.what << " / " << text;
            EXPECT_FLOAT_EQ(textWidth(c.font, text).width, expected) << c.what << " / " << text;
            // The second call with the same font and text must give the same answer when the width
            // may come from the store instead of a new layout.
            EXPECT_FLOAT_EQ(textWidth(c.font, text).width, expected) << c.what << " / " << text << " (again)";
            EXPECT_EQ(textWidth(c.font, text).height, c.font.getHeight()) << c.what;
        }
    }
    // Far more texts than are kept: each still measures as laid out.
    const juce::Font small = makeFont({10.5f, 400, 0.0f});
    // Steps of 7 from 0 to 9996 give 1429 different texts, enough to push earlier widths out.
    // ASSERT stops at the first mismatch instead of printing hundreds.
    for (int i = 0; i < 10000; i += 7) {
        const juce::String text = juce::String(i) + " ms";
        ASSERT_FLOAT_EQ(textWidth(small, text.toRawUTF8()).width, laidOut(small, text)) << i;
    }
    // 1 is not a multiple of 7, so the loop never measured this text; it has to be added correctly
    // after the store has been filled.
    ASSERT_FLOAT_EQ(textWidth(small, "1 ms").width, laidOut(small, "1 ms"));

    // A font made twice is equal to one built afresh, and changing a copy leaves the next.
    const FontSpec spec{12.0f, 700, 1.9f};
    juce::Font first = makeFont(spec);
    // These three setters touch height, kerning and style, the same attributes checked on the
    // second font below. If makeFont handed out a shared object, they would show up there.
    first.setHeight(30.0f);
    first.setExtraKerningFactor(0.0f);
    first.setItalic(true);
    const juce::Font second = makeFont(spec);
    EXPECT_EQ(second.getHeight(), 12.0f);
    EXPECT_NEAR(second.getExtraKerningFactor(), 1.9f / 12.0f, 1e-6);
    EXPECT_TRUE(second.isBold());
    EXPECT_FALSE(second.isItalic());
    // Built with JUCE alone, so that equality does not compare makeFont with itself. The kerning
    // is 1.9 / 12, about 0.158.
    juce::Font fresh(12.0f, juce::Font::bold);
    fresh.setExtraKerningFactor(1.9f / 12.0f);
    EXPECT_TRUE(second == fresh);
    // The changed copy is now 30 px, italic and without spacing. Its width must follow those
    // attributes and not the spec it was made from.
    EXPECT_FLOAT_EQ(textWidth(first, "KICK").width, laidOut(first, "KICK"));
    EXPECT_FLOAT_EQ(textWidth(second, "KICK").width, laidOut(fresh, "KICK"));
}

// Null and empty text give zero height as well as zero width, while malformed but non-empty text
// keeps the full font height. Callers can therefore tell "no text" from "unreadable text" by the
// height.
TEST_F(FontsThemeTest, TextWidthOfBadText)
{
    const juce::Font plain = makeFont({14.0f, 400, 0.0f});
    // Nothing to measure: no size at all.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        const TextSize size = textWidth(plain, none);
        EXPECT_EQ(size.width, 0.0f);
        EXPECT_EQ(size.height, 0.0f);
    }
    // Broken sequences, a lone continuation byte, bytes no UTF-8 uses, and a sequence
    // cut off by the terminator: finite sizes, nothing read past the end.
    const char* const broken[] = {"\xc3\x28 bad", "\x80", "\xff\xfe", "ok\xe2\x82", "\xf0\x9f", "\xc3"};
    for (size_t i = 0; i < std::size(broken); ++i) {
        const TextSize size = textWidth(plain, broken[i]);
        // The exact width is left open because it depends on how the bad bytes are decoded; only a
        // finite value of 0 or more is required.
        EXPECT_TRUE(std::isfinite(size.width) && size.width >= 0.0f) << i;
        EXPECT_EQ(size.height, plain.getHeight()) << i;
    }
}

TEST_F(FontsThemeTest, PaletteWordsAndInvariants)
{
    // Spot words from each palette, and the table's stated properties.
    EXPECT_EQ(Theme::darkPalette[ui::bgDeep], 0xFF050C19u);
    // Palette words are laid out as alpha, red, green, blue from the top byte down. 0xFF is
    // opaque, while the 0x14 of the light accentSoft is 20 of 255, about 8% opacity.
    EXPECT_EQ(Theme::darkPalette[ui::accent], 0xFFFD683Fu);
    EXPECT_EQ(Theme::darkPalette[ui::scrim], 0xA6030812u);
    EXPECT_EQ(Theme::lightPalette[ui::accentSoft], 0x14191919u);
    EXPECT_EQ(Theme::lightPalette[ui::curve], 0xFF26261Fu);
    EXPECT_EQ(Theme::colourSafePalette[ui::laneKick], 0xFFE69F00u);
    EXPECT_EQ(Theme::colourSafePalette[ui::good], 0xFF4DC3FFu);
    EXPECT_EQ(Theme::colourSafePalette[ui::veil], 0x1FFFFFFFu);

    for (const auto* p : {&Theme::darkPalette, &Theme::lightPalette, &Theme::colourSafePalette})
        EXPECT_EQ((*p)[ui::info], (*p)[ui::laneRide]);
    // Shifting right by 24 leaves the alpha byte. At 0 the light palette's glows are invisible
    // whatever their red, green and blue values.
    for (int r : {ui::glowViolet, ui::glowCyan, ui::glowPale})
        EXPECT_EQ(Theme::lightPalette[static_cast<std::size_t>(r)] >> 24, 0u) << r;

    // The roles in which the colour-safe palette departs from the dark one. The check below works
    // both ways: a listed role that matches fails, and so does an unlisted one that differs. A
    // change to a shared dark colour must therefore be made in both tables, or the role added
    // here.
    const std::vector<int> differing = {4, 5, 6, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 36};
    for (int r = 0; r < ui::kPaletteSize; ++r) {
        const bool listed = std::find(differing.begin(), differing.end(), r) != differing.end();
        EXPECT_EQ(Theme::colourSafePalette[static_cast<std::size_t>(r)] != Theme::darkPalette[static_cast<std::size_t>(r)],
                  listed)
            << "role " << r;
    }
    auto& theme = Theme::get();
    EXPECT_EQ(theme.radiusCard, 16);
    EXPECT_EQ(theme.radiusControl, 10);
    EXPECT_EQ(theme.radiusSheet, 20);
    EXPECT_EQ(theme.radiusPill, 99);
    EXPECT_EQ(theme.radiusSmall, 6);
}

// The colour-safe flag outranks the index. Without it, 0 selects dark, 1 selects light, and the
// other tested values, 2, 5 and -1, fall to the colour-safe palette.
TEST_F(FontsThemeTest, SelectionRule)
{
    struct Case {
        bool safe;
        int index;
        const ui::Palette* expected;
    };
    const Case cases[] = {
        {false, 0, &Theme::darkPalette},       {false, 1, &Theme::lightPalette},
        {false, 2, &Theme::colourSafePalette}, {false, 5, &Theme::colourSafePalette},
        {false, -1, &Theme::colourSafePalette}, {true, 0, &Theme::colourSafePalette},
        {true, 1, &Theme::colourSafePalette},  {true, 5, &Theme::colourSafePalette},
    };
    auto& theme = Theme::get();
    for (const auto& c : cases) {
        theme.setColourSafe(c.safe);
        theme.setThemeIndex(c.index);
        // Comparing addresses requires palette() to return a reference to the static table itself;
        // a copy with equal colours would fail.
        EXPECT_EQ(&theme.palette(), c.expected) << c.safe << " " << c.index;
        EXPECT_EQ(theme.colour(ui::accentSoft), juce::Colour((*c.expected)[ui::accentSoft]));
    }
    // Valid roles run from 0 to 36, so -1 and 37 are the nearest values outside. Both give JUCE's
    // default colour, transparent black, and no read beyond the table.
    EXPECT_EQ(theme.colour(-1), juce::Colour());
    EXPECT_EQ(theme.colour(37), juce::Colour());
}

// Logs its id first and then runs the optional action, so a listener that removes itself during a
// pass still appears in the log.
struct Recorder : Theme::Listener {
    // Dereferenced without a check, so it must be set before the recorder can be notified. A
    // recorder that is never registered may leave it null.
    std::vector<int>* calls = nullptr;
    int id = 0;
    // Runs inside the notification pass; the tests use it to add or remove listeners while the
    // theme is still going through them.
    std::function<void()> during;
    void themeChanged() override
    {
        calls->push_back(id);
        if (during)
            during();
    }
};

// The theme refers to listeners by address, so this fixture ties registration to the lifetime of
// its vector. Recorders share one log, which makes the order of calls across listeners visible.
class ListenerTest : public WidgetTest {
protected:
    // Unregisters the recorders while they still exist. Otherwise the shared theme would keep
    // pointers to destroyed objects and call them on its next change. Doing this before the base
    // teardown keeps them out of anything that it triggers.
    void TearDown() override
    {
        for (auto& r : listeners)
            Theme::removeListener(&r);
        WidgetTest::TearDown();
    }
    // Replaces the recorders with count new ones, ids 0 to count - 1, registered in that order.
    // The old ones are removed first because clearing the vector destroys them. The count must be
    // at least 1, since front() of an empty vector is undefined.
    Recorder& make(int count)
    {
        for (auto& r : listeners)
            Theme::removeListener(&r);
        listeners.clear();
        // The vector gets its final size before any address is registered; growing it afterwards
        // could move the recorders and leave the theme with stale pointers.
        listeners.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            listeners[static_cast<std::size_t>(i)].calls = &calls;
            listeners[static_cast<std::size_t>(i)].id = i;
            Theme::addListener(&listeners[static_cast<std::size_t>(i)]);
        }
        return listeners.front();
    }
    std::vector<Recorder> listeners;
    std::vector<int> calls;
};

TEST_F(ListenerTest, OnlyChangesNotifyInRegistrationOrder)
{
    make(3);
    auto& theme = Theme::get();
    // These are the values already in force, so setting them again must stay silent.
    theme.setColourSafe(false);
    theme.setThemeIndex(0);
    EXPECT_TRUE(calls.empty());
    theme.setColourSafe(true);
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
    calls.clear();
    // With colour-safe on, moving from index 0 to 1 leaves the same palette in use, yet listeners
    // are still told: the trigger is a changed setting, not a changed palette.
    theme.setThemeIndex(1);
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
}

TEST_F(ListenerTest, AddTwiceKeepsOneRemoveUnknownChangesNothing)
{
    make(2);
    // Counting relative to this value, not to 2, keeps the test independent of listeners
    // registered elsewhere.
    const int before = Theme::get().listenerCount();
    Theme::addListener(&listeners[0]);
    Theme::addListener(nullptr);
    EXPECT_EQ(Theme::get().listenerCount(), before);
    Recorder stranger;
    Theme::removeListener(&stranger);
    EXPECT_EQ(Theme::get().listenerCount(), before);
    Theme::get().setThemeIndex(1);
    // A single 0 in the log confirms that the second registration of listener 0 did not make it be
    // called twice.
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
}

// A listener removed before its turn is skipped, one added during the pass waits for a later
// change, and removing one already passed must not make the loop skip another: when 2 removes 0,
// listener 3 is still called.
TEST_F(ListenerTest, RemovalsAndAdditionsDuringAPass)
{
    struct Case {
        const char* what;
        // Takes the fixture's vector by reference, and the actions capture that vector. It must
        // keep its size until the pass ends, because the actions take addresses inside it.
        std::function<void(std::vector<Recorder>&)> arrange;
        std::vector<int> expected;
    };
    // Declared outside the loop so that it outlives the pass in which it is added. Since the
    // fixture's teardown does not know it, it is removed by hand at the end.
    Recorder late;
    const Case cases[] = {
        {"0 removes 2, not reached yet", [](auto& l) { l[0].during = [&l] { Theme::removeListener(&l[2]); }; },
         {0, 1, 3}},
        {"1 removes itself", [](auto& l) { l[1].during = [&l] { Theme::removeListener(&l[1]); }; }, {0, 1, 2, 3}},
        {"2 removes 0, already called", [](auto& l) { l[2].during = [&l] { Theme::removeListener(&l[0]); }; },
         {0, 1, 2, 3}},
        {"1 adds a listener", [&late](auto& l) { l[1].during = [&late] { Theme::addListener(&late); }; },
         {0, 1, 2, 3}},
    };
    // Alternates 1, 0, 1, 0 so that each case really changes the index; repeating a value would
    // notify nobody and leave the log empty.
    int flip = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Theme::removeListener(&late);
        calls.clear();
        // New recorders also drop the previous case's action, which would otherwise run again
        // here.
        make(4);
        late.calls = &calls;
        late.id = 9;
        c.arrange(listeners);
        Theme::get().setThemeIndex(flip);
        flip = 1 - flip;
        EXPECT_EQ(calls, c.expected);
    }
    Theme::removeListener(&late);
}

// Mode 1 needs the exact text "circular"; a capital letter or trailing space is enough to fall
// back to 2. Missing keys, unknown words and null settings give 2 as well.
TEST_F(FontsThemeTest, KnobModeSetting)
{
    struct Case {
        const char* value;  // null: key missing
        int mode;
    };
    const Case cases[] = {{nullptr, 2}, {"linear", 2}, {"circular", 1}, {"Circular", 2}, {"circular ", 2}, {"", 2},
                          {"rotary", 2}};
    for (const auto& c : cases) {
        juce::PropertySet settings;
        if (c.value != nullptr)
            settings.setValue("ui.knobMode", c.value);
        EXPECT_EQ(knobModeSetting(&settings), c.mode) << (c.value ? c.value : "(missing)");
    }
    EXPECT_EQ(knobModeSetting(nullptr), 2);
}

TEST_F(FontsThemeTest, SavedPreferencesApplyAsTheEditorDoes)
{
    auto& theme = Theme::get();
    K6Knob early;  // built before the settings are read: both directions
    EXPECT_EQ(early.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);

    // Moves off the default first, so that applying empty settings has to bring the index back to
    // 0 instead of merely leaving it there.
    theme.setThemeIndex(1);
    juce::PropertySet settings;
    applyThemePreferences(&settings);
    EXPECT_EQ(theme.themeIndex(), 0);
    EXPECT_FALSE(theme.colourSafe());
    EXPECT_EQ(&theme.palette(), &Theme::darkPalette);
    // The knob was built before the call, so the mode must reach knobs that already exist, not
    // just those made later.
    EXPECT_EQ(early.getSliderStyle(), juce::Slider::RotaryVerticalDrag);

    settings.setValue("ui.colorSafe", true);
    settings.setValue("ui.knobMode", "circular");
    applyThemePreferences(&settings);
    EXPECT_EQ(&theme.palette(), &Theme::colourSafePalette);
    // Mode 1 shows as JUCE's Rotary style, which follows the pointer around the knob; mode 2 above
    // shows as vertical drag.
    EXPECT_EQ(early.getSliderStyle(), juce::Slider::Rotary);

    applyKnobModeChoice(true, &settings);
    EXPECT_EQ(settings.getValue("ui.knobMode"), "linear");
    EXPECT_EQ(K6Knob::knobMode(), 2);
    // Without settings the choice still takes effect in this process but is not stored: the mode
    // becomes 1 while the saved value stays "linear".
    applyKnobModeChoice(false, nullptr);
    EXPECT_EQ(K6Knob::knobMode(), 1);
    EXPECT_EQ(settings.getValue("ui.knobMode"), "linear");
}

}  // namespace
}  // namespace kv6::test
