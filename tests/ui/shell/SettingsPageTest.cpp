// The settings page: its table and bindings, undo of host-parameter rows, the
// locations list with its two-step remove, the layout and the path shortening.
#include "EngineFixture.h"

#include "ui/widgets/K6Knob.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Theme.h"

#include <cmath>

using namespace kv6::ui::shell;
using kv6::test::EngineShellTest;
using kv6::test::settle;
using kv6::test::settleUntil;
using EngineSettings = kv6::settings::EngineSettings;

namespace {

// U+2212, the typographic minus, spelled as UTF-8 bytes and wrapped in CharPointer_UTF8 because
// juce::String expects plain ASCII from a bare char pointer. The expected texts need this
// character: an ASCII hyphen would not compare equal.
const juce::String minus = juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));
const juce::String ellipsis = juce::String(juce::CharPointer_UTF8("\xe2\x80\xa6"));

class SettingsPageTest : public EngineShellTest {
protected:
    // The engine state the page reads and writes through the hooks. Tests also change it directly,
    // and the page does not follow until syncFromState runs.
    EngineSettings engine;
    int applied = 0, changed = 0, closes = 0;
    // What the libraryLocations hook returns in the tests that install it. After editing it, call
    // refreshLocations or syncFromState, or the page keeps showing the old list.
    SettingsPage::Hooks::LibraryLocationsView locations;
    std::vector<juce::String> removed;

    // The closures capture this, so a page made from them must not outlive the fixture. With
    // withParameters false the page gets neither the parameter state nor the undo host, but the
    // apply hook below still writes both ducking parameters.
    SettingsPage::Hooks hooks(bool withParameters = true)
    {
        SettingsPage::Hooks h;
        h.store = &settings;
        h.close = [this] { ++closes; };
        h.readEngineSettings = [this] { return engine; };
        h.applyEngineSettings = [this](const EngineSettings& s) {
            engine = s;
            ++applied;
            // Mirrors the ducking values into the host parameters, which is what the undo tests
            // observe. setValueNotifyingHost takes a 0 to 1 value, hence convertTo0to1. The mirror
            // runs one way: undoing a step moves the parameter and leaves engine as it was.
            auto* level = processor.state.getParameter("duck.level");
            level->setValueNotifyingHost(level->convertTo0to1(s.duckLevelDb));
            auto* group = processor.state.getParameter("duck.group");
            group->setValueNotifyingHost(group->convertTo0to1(static_cast<float>(s.duckGroup)));
        };
        h.engineSettingsChanged = [this] { ++changed; };
        if (withParameters) {
            h.parameters = &processor.state;
            h.undoHost = &shell->undoHost;
        }
        return h;
    }
    std::unique_ptr<SettingsPage> make(SettingsPage::Hooks h)
    {
        auto page = std::make_unique<SettingsPage>(std::move(h));
        // Without a size the page has no layout to test. 1480 by 844 gives the narrow, two-column
        // arrangement that Layout checks.
        page->setSize(1480, 844);
        return page;
    }
    // Looks a row up by id. The reference points into the table behind sections(), so that table
    // has to outlive the call. An unknown id throws, which fails the test instead of handing back
    // some other row.
    static const SettingsRow& row(SettingId id)
    {
        for (const auto& s : SettingsPage::sections())
            for (const auto& r : s.rows)
                if (r.id == id)
                    return r;
        throw std::runtime_error("no row");
    }
};

TEST_F(SettingsPageTest, Table)
{
    const auto& table = SettingsPage::sections();
    int rows = 0;
    for (const auto& s : table)
        rows += static_cast<int>(s.rows.size());
    EXPECT_EQ(table.size(), 6u);
    EXPECT_EQ(rows, 18);  // ids 1 to 19 but 4
    // The slider works in decibels while the engine stores a linear level: 20 * log10(0.030517) is
    // about -30.31 dB.
    EXPECT_FLOAT_EQ(row(7).defaultValue, 20.0f * std::log10(0.030517f));
    // The engine's 0.01 to 1 threshold is spread over 0 to 100 percent, so 0.15 becomes 0.14 /
    // 0.99 * 100, about 14.14.
    EXPECT_FLOAT_EQ(row(9).defaultValue, (0.15f - 0.01f) / 0.99f * 100.0f);
    EXPECT_EQ(row(18).choices[6], minus + "60 dB");
    EXPECT_EQ(row(19).choices.size(), 11);
    EXPECT_EQ(versionLine(), "Kolvaren 6    Version 6.0.13");
}

TEST_F(SettingsPageTest, ThresholdSnapping)
{
    auto page = make(hooks());
    struct Case {
        const char* key;
        juce::var stored;
        SettingId id;
        juce::String shown;
    };
    // A stored number that is not a choice shows the nearest one, and a tie goes to the choice
    // closer to zero: -27 lies midway between -24 and -30 and shows -24. Values beyond the list
    // stop at its ends, so -200 shows -72 in the start row and -500 shows -120 in the end row.
    // Text that is no number shows -24.
    const Case cases[] = {
        {"ui.library.autoTrimStartDb", -27, 18, minus + "24 dB"}, {"ui.library.autoTrimStartDb", -63, 18, minus + "60 dB"},
        {"ui.library.autoTrimStartDb", -200, 18, minus + "72 dB"}, {"ui.library.autoTrimStartDb", "loud", 18, minus + "24 dB"},
        {"ui.library.autoTrimEndDb", -63, 19, minus + "60 dB"},    {"ui.library.autoTrimEndDb", 0, 19, minus + "60 dB"},
        {"ui.library.autoTrimEndDb", -93, 19, minus + "90 dB"},    {"ui.library.autoTrimEndDb", -500, 19, minus + "120 dB"},
    };
    for (const auto& c : cases) {
        settings.setValue(c.key, c.stored);
        page->syncFromState();
        EXPECT_EQ(page->controlsFor(c.id)->chip->getText(), c.shown) << c.key << " " << c.stored.toString();
    }
}

TEST_F(SettingsPageTest, SliderMappings)
{
    // Engine to slider.
    EngineSettings s;
    // Level 0 has no finite decibel value, so the slider's floor of -60 dB stands for it.
    s.stealthLevel = 0.0f;
    EXPECT_FLOAT_EQ(SettingsPage::sliderValueFor(7, s), -60.0f);
    s.stealthLevel = 1.0f;
    EXPECT_FLOAT_EQ(SettingsPage::sliderValueFor(7, s), 0.0f);
    s.autohhThreshold = 0.01f;
    EXPECT_FLOAT_EQ(SettingsPage::sliderValueFor(9, s), 0.0f);
    // The choke slider runs opposite to the engine field: engine 0 is 100 on the slider, and 25 on
    // the slider is stored as 0.75.
    s.autohhChoke = 0.0f;
    EXPECT_FLOAT_EQ(SettingsPage::sliderValueFor(10, s), 100.0f);

    // Slider to engine: the defaults store the exact values.
    struct Case {
        SettingId id;
        float value;
        // A pointer to member lets one loop check a different engine field in each case.
        float EngineSettings::*field;
        float stored;
    };
    // Away from the defaults the inverse formulas apply: -20 dB gives 10^(-20/20) = 0.1, and 100
    // percent gives 0.01 + 0.99 = 1. Row 13 is in decibels on both sides and passes through
    // unchanged.
    const Case cases[] = {{7, row(7).defaultValue, &EngineSettings::stealthLevel, 0.030517f},
                          {7, -20.0f, &EngineSettings::stealthLevel, 0.1f},
                          {9, row(9).defaultValue, &EngineSettings::autohhThreshold, 0.15f},
                          {9, 100.0f, &EngineSettings::autohhThreshold, 1.0f},
                          {10, 100.0f, &EngineSettings::autohhChoke, 0.0f},
                          {10, 25.0f, &EngineSettings::autohhChoke, 0.75f},
                          {13, -40.0f, &EngineSettings::duckLevelDb, -40.0f}};
    for (const auto& c : cases) {
        EngineSettings e;
        // -1 is not an expected result in any case, so a field that storeSliderValue left
        // untouched shows up as a failure.
        e.*c.field = -1.0f;
        SettingsPage::storeSliderValue(c.id, c.value, row(c.id).defaultValue, e);
        EXPECT_FLOAT_EQ(e.*c.field, c.stored) << c.id << " " << c.value;
    }
    EngineSettings e;
    // Not-a-number must not reach the engine; the default passed in, here -12, is stored in its
    // place.
    SettingsPage::storeSliderValue(13, std::nanf(""), -12.0f, e);
    EXPECT_FLOAT_EQ(e.duckLevelDb, -12.0f);

    // Moving "Stealth response" back to its default through the page.
    auto page = make(hooks());
    // Moves away first because juce::Slider notifies only when its value changes; a slider already
    // at its default would send nothing on the second call.
    page->controlsFor(7)->slider->setValue(-6.0, juce::sendNotificationSync);
    page->controlsFor(7)->slider->setValue(row(7).defaultValue, juce::sendNotificationSync);
    // Compared exactly, not with float tolerance: a trip through log10 and pow could land on a
    // neighbouring float, so the default has to be stored as the constant itself.
    EXPECT_EQ(engine.stealthLevel, 0.030517f);
    EXPECT_GE(changed, 2);
}

TEST_F(SettingsPageTest, ValueTexts)
{
    struct Case {
        SettingId id;
        double value;
        juce::String text;
    };
    // Ties round to the even digit: 2.5 gives 2 but 3.5 gives 4, and -12.25 gives 12.2 but -12.75
    // gives 12.8. These values are exact in binary, so they are true ties. A tiny negative that
    // rounds to zero must lose its minus sign. Row 6 shows whole milliseconds, row 8 one decimal.
    const Case cases[] = {{6, 670.0, "670 ms"},           {6, 2.5, "2 ms"},       {6, 3.5, "4 ms"},
                          {7, -30.309162, minus + "30.3 dB"}, {13, -0.0000001, "0.0 dB"}, {9, 14.141414, "14 %"},
                          {8, 34.0136, "34.0 ms"},        {13, -12.25, minus + "12.2 dB"}, {13, -12.75, minus + "12.8 dB"}};
    for (const auto& c : cases)
        EXPECT_EQ(SettingsPage::valueText(row(c.id), c.value), c.text) << c.value;
}

TEST_F(SettingsPageTest, DragIsOneUndoStepTypingIsNone)
{
    auto page = make(hooks());
    auto& history = shell->undoHost.history;
    // Starts from an empty history so that the counts below come from this gesture alone.
    history.clearUndoHistory();
    auto* level = processor.state.getParameter("duck.level");
    const float start = level->getValue();
    auto& slider = *page->controlsFor(13)->slider;
    // Calls the drag callbacks directly, as no mouse is involved. Everything between onDragStart
    // and onDragEnd belongs to one gesture: three value changes must end up as one undo step.
    slider.onDragStart();
    EXPECT_TRUE(page->controlsFor(13)->dragging);
    for (const double v : {-20.0, -30.0, -40.0})
        slider.setValue(v, juce::sendNotificationSync);
    // A sync while dragging leaves the slider alone.
    engine.duckLevelDb = -5.0f;
    page->syncFromState();
    EXPECT_DOUBLE_EQ(slider.getValue(), -40.0);
    // Puts the engine back in agreement with the slider before the gesture ends, since the -5
    // above was there just to tempt the sync.
    engine.duckLevelDb = -40.0f;
    slider.onDragEnd();
    EXPECT_EQ(history.getUndoDescription(), "Ducking level");
    EXPECT_EQ(history.getUndoDescriptions().size(), 1);
    // One undo must return the parameter to its value before the drag, not to an intermediate -30
    // or -20.
    history.undo();
    EXPECT_FLOAT_EQ(level->getValue(), start);

    // Typed (no drag): applied, no new step.
    history.clearUndoHistory();
    // No onDragStart precedes this change, which is how the page tells typing from dragging.
    slider.setValue(-3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(engine.duckLevelDb, -3.0f);
    EXPECT_FALSE(history.canUndo());
    // Not dragging: a sync follows the engine.
    engine.duckLevelDb = -7.0f;
    page->syncFromState();
    EXPECT_DOUBLE_EQ(slider.getValue(), -7.0);
}

// Scrolling the page passes the wheel over its sliders: the page moves and the
// values stay. A dragged slider keeps the wheel (and, dragged, ignores it); a
// slider on no scrolling page still turns with it.
TEST_F(SettingsPageTest, TheWheelOverASliderScrollsThePage)
{
    auto page = make(hooks());
    auto& choke = *page->controlsFor(10)->slider;
    // If the canvas fitted the viewport there would be nothing to scroll, and the cases that
    // expect movement would fail for the wrong reason.
    ASSERT_GT(page->canvas.getHeight(), page->viewport.getHeight());
    // A negative vertical delta turns the wheel downwards: the page moves towards its end, and a
    // slider that accepts the wheel decreases.
    const juce::MouseWheelDetails down{0.0f, -0.25f, false, false, false};
    struct Case {
        const char* name;
        bool viaTouchArea;
        juce::ModifierKeys mods;
        bool scrolls;
    };
    const Case cases[] = {
        {"over the slider", false, {}, true},
        {"over its touch area", true, {}, true},
        {"while it is dragged", false, juce::ModifierKeys::leftButtonModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one page, so the scroll position and the value are reset each time. The
        // value is set silently to keep the engine out of it.
        page->viewport.setViewPosition(0, 0);
        choke.setValue(50.0, juce::dontSendNotification);
        if (c.viaTouchArea) {
            // The touch area is a component of its own that receives wheel events itself, so it
            // has to pass them on just as the slider does.
            auto& area = choke.getTouchTarget().surface();
            area.mouseWheelMove(kv6::test::mouseAt(area, {2.0f, 2.0f}, c.mods), down);
        } else {
            choke.mouseWheelMove(kv6::test::mouseAt(choke, choke.getLocalBounds().getCentre().toFloat(), c.mods), down);
        }
        EXPECT_EQ(page->viewport.getViewPositionY() > 0, c.scrolls);
        EXPECT_EQ(choke.getValue(), 50.0);
    }

    // This slider has no parent, hence no viewport to hand the wheel to, and turns by itself.
    kv6::ui::widgets::K6HSlider loose("Loose", kv6::ui::widgets::K6HSlider::Fill::gradient);
    loose.setRange(0.0, 100.0);
    loose.setValue(50.0, juce::dontSendNotification);
    loose.setSize(220, 30);
    loose.mouseWheelMove(kv6::test::mouseAt(loose, {110.0f, 15.0f}), down);
    EXPECT_LT(loose.getValue(), 50.0);
}

TEST_F(SettingsPageTest, ChoicesAndTrimRows)
{
    // These locals are captured by reference in the hooks, so they are declared before the page
    // and are destroyed after it.
    std::vector<std::pair<int, int>> thresholds;
    bool trimOn = true;
    auto h = hooks();
    h.autoTrim.onImport = [&trimOn] { return trimOn; };
    h.autoTrim.setOnImport = [&trimOn](bool on) { trimOn = on; };
    h.autoTrim.startDb = [] { return -60; };
    h.autoTrim.endDb = [] { return -90; };
    h.autoTrim.setThresholds = [&thresholds](int s, int e) { thresholds.emplace_back(s, e); };
    auto page = make(std::move(h));
    auto& trim = *page->controlsFor(17)->chip;
    EXPECT_TRUE(page->controlsFor(18)->chip->isEnabled());
    // Index 0 is off and 1 is on. The choice has to reach both the hook and the stored setting,
    // and while it is off both threshold rows are disabled.
    trim.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_FALSE(trimOn);
    EXPECT_FALSE(settings.getBoolValue("ui.library.autoTrimOnImport", true));
    EXPECT_FALSE(page->controlsFor(18)->chip->isEnabled());
    EXPECT_FALSE(page->controlsFor(19)->chip->isEnabled());
    trim.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_TRUE(page->controlsFor(19)->chip->isEnabled());

    // Index 2 of the start row is -36. setThresholds takes both ends at once, so changing the
    // start must send the current end, -90, along with it.
    page->controlsFor(18)->chip->setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(settings.getIntValue("ui.library.autoTrimStartDb"), -36);
    EXPECT_EQ(thresholds.back(), std::make_pair(-36, -90));

    // Engine choices write through the hooks, with one undo step on the host parameter.
    shell->undoHost.history.clearUndoHistory();
    page->controlsFor(12)->chip->setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(engine.duckGroup, 3);
    EXPECT_EQ(shell->undoHost.history.getUndoDescription(), "Ducking group");
    page->controlsFor(16)->chip->setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(engine.resamplerQuality, 1);

    // Preview hits writes its key; the hand-switching chip needs both hooks.
    page->controlsFor(2)->chip->setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_FALSE(settings.getBoolValue("ui.previewHits", true));
    EXPECT_FALSE(page->controlsFor(5)->chip->isEnabled());
}

TEST_F(SettingsPageTest, KnobModeRestylesLiveKnobs)
{
    // Created before the mode changes and not touched afterwards, so its style can change only if
    // the page's choice reaches knobs that already exist.
    kv6::ui::widgets::K6Knob knob;
    auto page = make(hooks());
    auto& chip = *page->controlsFor(1)->chip;
    chip.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(settings.getValue("ui.knobMode"), "circular");
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::Rotary);
    chip.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(settings.getValue("ui.knobMode"), "linear");
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
}

TEST_F(SettingsPageTest, HandSwitchingThroughTheShell)
{
    shell->openSettings();
    auto* page = dynamic_cast<SettingsPage*>(shell->overlayHost.page.get());
    // An assertion, not an expectation, because the lines below dereference the page.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shell->settingsPage.getComponent(), page);
    model().selectedLane = 2;
    auto& chip = *page->controlsFor(5)->chip;
    EXPECT_TRUE(chip.isEnabled());
    // Reads the current state and then picks the opposite choice. Selecting the item already shown
    // would send no change and prove nothing.
    const bool on = processor.raw("hat.hand") >= 0.5f;
    chip.setSelectedItemIndex(on ? 0 : 1, juce::sendNotificationSync);
    EXPECT_EQ(processor.raw("hat.hand") >= 0.5f, !on);
    EXPECT_EQ(shell->undoHost.history.getUndoDescription(), "Zem setting");
    // Closing destroys the page, so page and chip dangle from here on. The shell's own pointer
    // must have become null by itself.
    shell->closePage();
    EXPECT_EQ(shell->settingsPage.getComponent(), nullptr);
}

TEST_F(SettingsPageTest, RemoveConfirmCancel)
{
    // The first flag marks a permanent location, which gets no buttons; the second marks a missing
    // one, which also gets RELINK.
    locations.locations = {{"Factory", "/opt/kv6/factory", "12 kits", true, false},
                           {"Drums", "/home/a/drums", "3 kits", false, false},
                           {"Old", "/mnt/gone", "Not found", false, true}};
    auto h = hooks();
    h.libraryLocations = [this] { return locations; };
    h.removeLibraryLocation = [this](const juce::String& p) {
        removed.push_back(p);
        std::erase_if(locations.locations, [&p](const LibraryLocation& l) { return l.path == p; });
    };
    h.relinkLibraryLocation = [](const juce::String&) {};
    auto page = make(std::move(h));
    // Lists the names of the buttons that exist in a row, in a fixed order. A null pointer means
    // the button is not offered, so the result shows which step of the removal the row is in.
    auto buttons = [&](size_t i) {
        std::vector<juce::String> names;
        auto& b = page->locationButtons[i];
        for (auto* x : {b.relink.get(), b.remove.get(), b.confirm.get(), b.cancel.get()})
            if (x != nullptr)
                names.push_back(x->getName());
        return names;
    };
    EXPECT_TRUE(buttons(0).empty());  // permanent: nothing to remove
    EXPECT_EQ(buttons(1), std::vector<juce::String>{"Remove Drums"});
    EXPECT_EQ(buttons(2), (std::vector<juce::String>{"Relink Old", "Remove Old"}));
    // RELINK is the rightmost.
    EXPECT_GT(page->locationButtons[2].relink->getX(), page->locationButtons[2].remove->getX());

    page->locationButtons[1].remove->onClick();
    // A click does not replace the buttons on the spot: the refresh arrives through the message
    // loop, and settle lets it run before they are read again.
    settle(20);
    // The pending removal is remembered by path, not by row number, so it still names the right
    // location when the list shifts.
    EXPECT_EQ(page->pendingRemove, "/home/a/drums");
    EXPECT_EQ(buttons(1), (std::vector<juce::String>{"Confirm removing Drums", "Keep Drums"}));
    // REMOVE on another location moves the confirmation.
    page->locationButtons[2].remove->onClick();
    settle(20);
    EXPECT_EQ(page->pendingRemove, "/mnt/gone");
    EXPECT_EQ(buttons(1), std::vector<juce::String>{"Remove Drums"});
    // Cancel leaves it; confirm removes.
    page->locationButtons[2].cancel->onClick();
    settle(20);
    EXPECT_TRUE(page->pendingRemove.isEmpty());
    page->locationButtons[1].remove->onClick();
    settle(20);
    // Only this second step calls the remove hook. The list then shrinks from three rows to two,
    // and Old moves from index 2 to index 1.
    page->locationButtons[1].confirm->onClick();
    settle(20);
    EXPECT_EQ(removed, std::vector<juce::String>{"/home/a/drums"});
    EXPECT_EQ(page->locationButtons.size(), 2u);
    // Removed by other means: the confirmation clears at the next sync.
    page->locationButtons[1].remove->onClick();
    settle(20);
    // Takes Old away behind the page's back while its confirmation is open.
    locations.locations.pop_back();
    page->syncFromState();
    EXPECT_TRUE(page->pendingRemove.isEmpty());
    // A late refresh after the page is gone does nothing.
    page->locationButtons[0].relink = nullptr;
    page->rebuildLocationButtons();
    // Adds a removable last row. Its click queues a refresh, the page is destroyed before the
    // message loop runs, and settle then delivers that refresh to a page that no longer exists.
    locations.locations.push_back({"X", "/x", "", false, false});
    page->refreshLocations();
    page->locationButtons.back().remove->onClick();
    page.reset();
    settle(20);
}

TEST_F(SettingsPageTest, Layout)
{
    auto h = hooks();
    h.libraryLocations = [this] { return locations; };
    auto page = make(std::move(h));
    struct Case {
        int width;
        bool wide;
        int columns, columnWidth, contentWidth;
    };
    // 1899 and 1900 pin the switch to the wide layout. Below it the content stays 1456 wide; from
    // there on it is the page width less 24. Columns share what is left after 24 and a gap of 20
    // between neighbours: (1876 - 24 - 2 * 20) / 3 = 604, and (2904 - 24 - 4 * 20) / 5 = 560.
    for (const Case c : {Case{1480, false, 2, 706, 1456}, Case{1899, false, 2, 706, 1456},
                         Case{1900, true, 3, 604, 1876}, Case{2928, true, 5, 560, 2904}}) {
        page->setSize(c.width, 900);
        EXPECT_EQ(page->wide, c.wide) << c.width;
        EXPECT_EQ(page->columns, c.columns) << c.width;
        EXPECT_EQ(page->columnWidth, c.columnWidth) << c.width;
        EXPECT_EQ(page->contentWidth, c.contentWidth) << c.width;
    }
    // Indexed by section, holding the column each one went to. This is still the layout of the
    // last case, 2928 wide, where sections 1 and 3 share column 1.
    EXPECT_EQ(page->sectionColumns, (std::vector<int>{0, 1, 2, 1, 3, 4}));
    EXPECT_EQ(page->footerY, 900);
    page->setSize(1480, 844);
    // In the narrow layout the footer starts 54 above the bottom, 844 - 54 = 790, and the viewport
    // ends at 74 + 710 = 784, just above it. In the wide layout footerY equals the page height.
    EXPECT_EQ(page->footerY, 790);
    EXPECT_EQ(page->viewport.getBounds(), juce::Rectangle<int>(0, 74, 1480, 710));
    EXPECT_EQ(page->sectionColumns, (std::vector<int>{0, 0, 0, 0, 1, 1}));

    // Row heights: 54, the locations row 92 + 52n less 26 without a note.
    EXPECT_EQ(page->rowHeight(row(6)), 54);
    // With no locations and no note: 92 + 0 - 26 = 66.
    EXPECT_EQ(page->rowHeight(row(3)), 66);
    locations.locations = {{"A", "/a", "", false, false}, {"B", "/b", "", false, false}};
    page->refreshLocations();
    EXPECT_EQ(page->rowHeight(row(3)), 92 + 104 - 26);
    locations.note = "Some folders are missing";
    page->refreshLocations();
    EXPECT_EQ(page->rowHeight(row(3)), 92 + 104);

    // A slider row's controls hang off the card's right edge.
    const auto card = page->sectionControls[0].card;
    const int m = card.getRight();
    // Row 6 is the second in its card: 50 for the heading, 54 for the row above, then 12 of inset.
    // A control 30 high with 12 above and below fills the 54 of a row.
    EXPECT_EQ(page->controlsFor(6)->slider->getBounds(), juce::Rectangle<int>(m - 316, card.getY() + 50 + 54 + 12, 220, 30));
    EXPECT_EQ(page->controlsFor(5)->chip->getBounds(), juce::Rectangle<int>(m - 176, card.getY() + 50 + 12, 160, 30));

    // The cards paint with finite geometry, long and odd paths included.
    locations.locations.push_back({juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9 \xe2\x80\xa6")),
                                   juce::String::repeatedString("/deep", 800), "", false, true});
    // Empty name, path and status together, the other extreme from the path of 4000 characters
    // above.
    locations.locations.push_back({"", "", "", false, false});
    page->refreshLocations();
    kv6::test::RecordingContext context;
    {
        juce::Graphics g(context);
        page->paintEntireComponent(g, true);
    }
    EXPECT_NE(context.findText("SETTINGS"), nullptr);
    EXPECT_NE(context.findText("TRIGGERING"), nullptr);
}

// The cards are blended from cached pixels while what they show holds. Every frame, the
// first after a change included, must give the pixels of drawing the page directly: a
// stale card (a value, the indicator, a location or a confirmation not redrawn) fails.
TEST_F(SettingsPageTest, CachedCardsMatchDirectDrawing)
{
    locations.locations = {{"Factory", "/opt/kv6/factory", "12 kits", true, false},
                           {"Drums", "/home/a/" + juce::String::repeatedString("Samples/", 30), "3 kits", false, false},
                           {"Old", "/mnt/gone", "Not found", false, true}};
    locations.note = "Some folders are missing";
    auto makePage = [this] {
        auto h = hooks(false);
        h.libraryLocations = [this] { return locations; };
        h.removeLibraryLocation = [](const juce::String&) {};
        return make(std::move(h));
    };
    // The reference page draws directly; switching caches off drops only its own images.
    auto cachedPage = makePage(), directPage = makePage();
    const auto background = kv6::ui::Theme::get().colour(kv6::ui::bgDeep);
    auto frame = [&](SettingsPage& page) {
        // The image is created without clearing, so its pixels are undefined until the next line
        // fills them.
        juce::Image image(juce::Image::ARGB, page.getWidth(), page.getHeight(), false);
        image.clear(image.getBounds(), background);
        juce::Graphics g(image);
        page.paintEntireComponent(g, false);
        return image;
    };
    // Caches are switched off just for this frame and back on before returning; otherwise the
    // cached page would draw directly too and the comparison would prove nothing.
    auto direct = [&] {
        kv6::ui::widgets::setImageCachesEnabled(false);
        auto image = frame(*directPage);
        kv6::ui::widgets::setImageCachesEnabled(true);
        return image;
    };
    // The largest difference in any one colour channel over the whole image. Alpha is not
    // compared, and both images must have the same size.
    auto largestDifference = [](const juce::Image& a, const juce::Image& b) {
        int most = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x) {
                const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                for (const int d : {p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue()})
                    most = std::max(most, std::abs(d));
            }
        return most;
    };
    struct Change {
        const char* what;
        std::function<void(SettingsPage&)> apply;
    };
    // Changes add up: each is applied to both pages on top of the earlier ones, so the pages stay
    // in the same state and the order matters.
    const std::vector<Change> changes{
        {"first paint", [](SettingsPage&) {}},
        {"slider value", [](SettingsPage& p) { p.controlsFor(6)->slider->setValue(120.0, juce::dontSendNotification); }},
        {"receiving lit", [](SettingsPage& p) { p.receiving = true; }},
        {"status text",
         [this](SettingsPage& p) {
             locations.locations[1].status = "4 kits";
             p.refreshLocations();
         }},
        {"remove pending",
         [](SettingsPage& p) {
             p.locationButtons[1].remove->onClick();
             settle(20);
         }},
        {"scrolled", [](SettingsPage& p) { p.viewport.setViewPosition(0, 200); }},
    };
    for (const auto& change : changes) {
        change.apply(*cachedPage);
        change.apply(*directPage);
        const auto expected = direct();
        // Painting three times covers the frame right after the change as well as later ones that
        // can reuse cached pixels. A difference of 2 out of 255 leaves room for rounding when
        // those pixels are blended.
        for (int paint = 0; paint < 3; ++paint)
            EXPECT_LE(largestDifference(frame(*cachedPage), expected), 2) << change.what << ", paint " << paint;
    }
    // Shows that the click really opened the confirmation. Had it done nothing, both pages would
    // still have matched.
    EXPECT_EQ(cachedPage->pendingRemove, locations.locations[1].path);
}

TEST_F(SettingsPageTest, FittedPath)
{
    const juce::String longPath = "/home/someone/Music/Samples/Drums/Acoustic/Kits/Maple";
    const float full = 10000.0f;
    EXPECT_EQ(SettingsPage::fittedPath(longPath, full), longPath);
    // With no room at all just the ellipsis remains, while an empty path stays empty and gains
    // none.
    EXPECT_EQ(SettingsPage::fittedPath(longPath, 0.0f), ellipsis);
    EXPECT_EQ(SettingsPage::fittedPath("", 0.0f), "");
    for (const float width : {40.0f, 120.0f, 200.0f}) {
        const auto shown = SettingsPage::fittedPath(longPath, width);
        EXPECT_TRUE(shown.contains(ellipsis)) << width;
        EXPECT_LT(shown.length(), longPath.length());
        EXPECT_TRUE(shown.startsWith("/")) << shown;
        // The limit means something only if this is the font fittedPath measures with, so the two
        // must stay the same.
        const auto font = kv6::ui::widgets::makeFont({13.0f, 400, 0.0f});
        EXPECT_LE(kv6::ui::widgets::textWidth(font, shown.toRawUTF8()).width, width);
    }
    // Holds two-byte and three-byte characters, including an ellipsis of its own. Shortening must
    // cut between characters; a cut by bytes could leave half of one, which the validity check
    // rejects.
    const juce::String utf = juce::String(juce::CharPointer_UTF8("/m\xc3\xbcsik/\xe2\x80\xa6/d\xc3\xa9j\xc3\xa0/kits"));
    const auto shown = SettingsPage::fittedPath(utf, 60.0f);
    EXPECT_TRUE(shown.toUTF8().getAddress() != nullptr);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(shown.toRawUTF8(), 1000));
}

TEST_F(SettingsPageTest, EscapeAndFocus)
{
    auto page = make(hooks());
    // Escape with a modifier is not the page's key. Returning false leaves it to other handlers,
    // and the close hook is not called.
    EXPECT_FALSE(page->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(page->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(page->keyPressed(juce::KeyPress('a')));

    // Without hooks nothing fails: defaults shown, changes only repaint.
    SettingsPage bare{SettingsPage::Hooks{}};
    bare.setSize(1480, 844);
    EXPECT_EQ(bare.controlsFor(11)->chip->getSelectedItemIndex(), 0);
    EXPECT_DOUBLE_EQ(bare.controlsFor(6)->slider->getValue(), 670.0);
    // There is no engine to write to, so this passes as long as the empty hooks are not called.
    bare.controlsFor(6)->slider->setValue(100.0, juce::sendNotificationSync);
    EXPECT_FALSE(bare.controlsFor(3)->button->isEnabled());
    // Without a close hook Escape has nothing to do, so the key is reported as not handled.
    EXPECT_FALSE(bare.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
}

}  // namespace
