/*
 * Builds, lays out and paints a scrolling page of settings cards from one static table of sections
 * and rows. buildRows() creates the controls once, in vectors that run parallel to the table, and
 * wires them to the property store, the engine settings or the library hooks. syncFromState()
 * carries values the other way without sending notifications. resized() works out the positions
 * that painting, the image cache key and the location buttons rely on, so a change to the
 * locations needs new buttons, then a layout, then a repaint. Labels, help and value texts are
 * painted by the canvas, not by the controls.
 */
#include "ui/shell/SettingsPage.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::shell {

namespace {

using Kind = SettingsRow::Kind;

const juce::String kMinus = juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));
const juce::String kEllipsis = juce::String(juce::CharPointer_UTF8("\xe2\x80\xa6"));

juce::String dbText(int db)
{
    return (db < 0 ? kMinus + juce::String(-db) : juce::String(db)) + " dB";
}

// Items fall in steps of 6 dB: -24 with nine items runs to -72, -60 with eleven runs to -120.
// wireChoice() turns an index back into dB with the same formula and snapThresholdIndex() inverts
// it, so the step has to change in all three.
juce::StringArray thresholdTexts(int first, int count)
{
    juce::StringArray out;
    for (int i = 0; i < count; ++i)
        out.add(dbText(first - 6 * i));
    return out;
}

// The default index is used by currentChoiceIndex() just for ids it has no case for. For the ids
// it handles, the fallback written there decides what a fresh page shows.
SettingsRow choice(const char* label, const char* help, SettingId id, juce::StringArray items, int def)
{
    SettingsRow r;
    r.label = label;
    r.help = juce::String(juce::CharPointer_UTF8(help));
    r.kind = Kind::Choice;
    r.id = id;
    r.choices = std::move(items);
    r.defaultIndex = def;
    return r;
}

SettingsRow slider(const char* label, const char* help, SettingId id, float lo, float hi, float def, const char* unit,
                   int decimals)
{
    SettingsRow r;
    r.label = label;
    r.help = help;
    r.kind = Kind::Slider;
    r.id = id;
    r.minimum = lo;
    r.maximum = hi;
    r.defaultValue = def;
    r.unit = unit;
    r.decimals = decimals;
    return r;
}

// The host parameter a row's undo records, or empty.
juce::String undoParameter(SettingId id)
{
    // The ids must match those in sections(). An id that is not listed gives an empty name, and
    // buildRows() and wireSlider() then leave that row without undo.
    switch (id) {
        case 6: return "global.handtiming";
        case 7: return "global.stealth.level";
        case 8: return "global.stealth.fade";
        case 9: return "global.autohh.threshold";
        case 10: return "global.autohh.choke";
        case 11: return "duck.mode";
        case 12: return "duck.group";
        case 13: return "duck.level";
        case 14: return "bleed.mode";
        case 16: return "global.resamplerquality";
        default: return {};
    }
}

juce::Colour settingsColour(int role) { return Theme::get().colour(role); }

// A negative accent means the general accent colour. Others count up from laneKick, so the six
// lane roles have to stay consecutive; 2 gives the third of them.
juce::Colour sectionAccent(int accent) { return settingsColour(accent < 0 ? ui::accent : laneKick + juce::jmin(accent, 5)); }

// Room around a card for its soft shadow.
constexpr int kCardMargin = 8;

float textW(const widgets::FontSpec& spec, const juce::String& text)
{
    return static_cast<float>(widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width);
}

}  // namespace

// Built on first use and constant after that, so references to rows stay valid. The order of
// sections matters: the control vectors are matched by index and the five-column layout places
// sections by position.
const std::vector<SettingsSection>& SettingsPage::sections()
{
    static const std::vector<SettingsSection> table = [] {
        // These run the engine defaults through the formulas of sliderValueFor(), giving about
        // -30.3 dB and 14.1%. storeSliderValue() recognises the same floats and stores the exact
        // engine defaults for them.
        const float stealthDefault = 20.0f * std::log10(0.030517f);
        const float thresholdDefault = (0.15f - 0.01f) / 0.99f * 100.0f;
        std::vector<SettingsSection> t;
        t.push_back({"TRIGGERING", -1, 0,
                     {choice("Hand switching", "Alternate hands on the selected drum when hits arrive quickly", 5,
                             {"OFF", "ON"}, 1),
                      slider("Hand timing", "Switch hands when hits arrive faster than this", 6, 0, 1000, 670, "ms", 0),
                      slider("Stealth response", "Level the replacement must fall to before the track returns", 7, -60,
                             0, stealthDefault, "dB", 1),
                      slider("Stealth crossfade", "Fade between the replacement and the track", 8, 0.1f, 45, 34.0136f,
                             "ms", 1)}});
        t.push_back({"HI-HAT", 2, 0,
                     {slider("Auto HH threshold", "Sensitivity of the automatic hi-hat tracking", 9, 0, 100,
                             thresholdDefault, "%", 0),
                      slider("Auto HH choke", "How quickly an open hi-hat is choked", 10, 0, 100, 100, "%", 0)}});
        // An indicator row gets no control. Its first choice is the text painted beside the dot,
        // and syncFromState() updates its lit state.
        SettingsRow receiving;
        receiving.label = "Receiving";
        receiving.help = "Lit while a send instance in this group is ducking this one";
        receiving.kind = Kind::Indicator;
        receiving.id = 15;
        receiving.choices = {"RECEIVING"};
        t.push_back({"DUCKING & BLEED", 3, 0,
                     {choice("Auto ducking", "A receive instance ducks its track when a send instance triggers", 11,
                             {"OFF", "SEND", "RECEIVE"}, 0),
                      receiving,
                      choice("Ducking group", "Instances duck within their group", 12, {"A", "B", "C", "D"}, 0),
                      slider("Ducking level", "How far the track ducks", 13, -60, 0, -12, "dB", 1),
                      choice("Bleed reduction", "A receive instance vetoes triggers when a send instance fires first",
                             14, {"OFF", "SEND", "RECEIVE"}, 0)}});
        t.push_back({"RESAMPLING", -1, 0,
                     {choice("Quality", "Interpolation used when PITCH or SPEED is off zero", 16, {"BETTER", "BEST"},
                             0)}});
        t.push_back({"CONTROLS", 4, 1,
                     {choice("Knob mode", "How every knob follows the mouse", 1, {"CIRCULAR", "LINEAR"}, 1),
                      choice("Preview hits", "Play a hit when you nudge or use the tab key", 2, {"OFF", "ON"}, 1)}});
        SettingsRow locations;
        locations.label = "Sample library";
        locations.help = "Kolvaren uses the ZEMs in every folder below. New ZEMs go in the first.";
        locations.kind = Kind::Locations;
        locations.id = 3;
        // The first choice serves as the caption of the row's button in buildRows().
        locations.choices = {"+ ADD LOCATION"};
        t.push_back({"SAMPLE LIBRARY", 5, 1,
                     {locations, choice("Auto-trim samples on import", "", 17, {"OFF", "ON"}, 1),
                      choice("Auto-trim start threshold", "", 18, thresholdTexts(-24, 9), 6),
                      choice("Auto-trim end threshold", "", 19, thresholdTexts(-60, 11), 5)}});
        return t;
    }();
    return table;
}

int SettingsPage::snapThresholdIndex(int db, int first, int count)
{
    // Nearest item; a tie takes the one nearer 0 dB (the smaller index).
    const double steps = (static_cast<double>(first) - db) / 6.0;
    // From -24 with nine items, -60 gives 6 steps and index 6. The midpoint -27 gives 0.5 and
    // ceil(0) = 0, which is -24, while -28 gives index 1. A value of 0 dB gives -4 and is limited
    // to index 0.
    const int index = static_cast<int>(std::ceil(steps - 0.5));
    return juce::jlimit(0, count - 1, index);
}

// Formats what the card shows beside a slider. Decimals other than 0 produce one decimal place,
// whatever their number.
juce::String SettingsPage::valueText(const SettingsRow& row, double value)
{
    juce::String text;
    if (!std::isfinite(value)) {
        text = "0";
    } else if (row.decimals == 0) {
        text = juce::String(static_cast<long long>(std::nearbyint(value)));  // halves to even
    } else {
        const double v = std::abs(value) < 0.000001 ? 0.0 : value;
        // Rounding to whole tenths before taking the sign keeps a minus off zero: -0.04 becomes
        // zero tenths and reads 0.0. 34.0136 becomes 340 tenths, so 34.0.
        const double tenths = std::nearbyint(v * 10.0);
        const long long whole = static_cast<long long>(std::abs(tenths)) / 10;
        const long long frac = static_cast<long long>(std::abs(tenths)) % 10;
        text = (tenths < 0 ? "-" : "") + juce::String(whole) + "." + juce::String(frac);
    }
    // The sign is swapped for the typographic minus at the end, to match the threshold texts.
    if (text.startsWithChar('-'))
        text = kMinus + text.substring(1);
    return text + " " + row.unit;
}

// Converts engine values to the units of the slider rows; storeSliderValue() is its inverse, and
// the two must be changed together.
float SettingsPage::sliderValueFor(SettingId id, const settings::EngineSettings& s)
{
    switch (id) {
        case 6: return s.handTimingMs;
        case 8: return s.stealthCrossfadeMs;
        case 13: return s.duckLevelDb;
        case 7: {
            // A level of zero has no finite logarithm, so tiny or non-finite levels become -120
            // dB, which the clamp below turns into the slider's lower end of -60.
            const float db = s.stealthLevel <= 0.000001f || !std::isfinite(s.stealthLevel)
                                 ? -120.0f
                                 : 20.0f * std::log10(s.stealthLevel);
            return juce::jlimit(-60.0f, 0.0f, db);
        }
        // The engine range 0.01..1 is spread over 0..100%, so 0.505 shows as 50%.
        case 9: return juce::jlimit(0.0f, 100.0f, (s.autohhThreshold - 0.01f) / 0.99f * 100.0f);
        // The scale is reversed: an engine value of 0 is a choke of 100%, and 0.25 is 75%.
        case 10: return juce::jlimit(0.0f, 100.0f, (1.0f - s.autohhChoke) * 100.0f);
        default: return 0.0f;
    }
}

void SettingsPage::storeSliderValue(SettingId id, float value, float rowDefault, settings::EngineSettings& s)
{
    // A non-finite value leaves the settings as they were.
    if (!std::isfinite(value))
        return;
    switch (id) {
        case 6: s.handTimingMs = value; break;
        case 8: s.stealthCrossfadeMs = value; break;
        case 13: s.duckLevelDb = value; break;
        // At the row's default the exact engine constant is stored, because going to decibels and
        // back in float need not return the same number. A double-click on the slider, which
        // restores the row default, thus restores the engine default too.
        case 7: s.stealthLevel = value == rowDefault ? 0.030517f : std::pow(10.0f, value / 20.0f); break;
        case 9: s.autohhThreshold = value == rowDefault ? 0.15f : value / 100.0f * 0.99f + 0.01f; break;
        case 10: s.autohhChoke = value == rowDefault ? 0.0f : 1.0f - value / 100.0f; break;
        default: break;
    }
}

// Shortens a path in the middle by a binary search for the largest number of characters that still
// fits, keeping its beginning and its end.
juce::String SettingsPage::fittedPath(const juce::String& path, float maxWidth)
{
    const widgets::FontSpec spec{13.0f, 400, 0.0f};
    if (textW(spec, path) <= maxWidth)
        return path;
    const int n = path.length();
    // Keeps k characters, with the odd one at the front. For a path of 40 and k = 9 that is the
    // first 5 and the last 4.
    auto candidate = [&](int k) {
        return path.substring(0, (k + 1) / 2) + kEllipsis + path.substring(n - k / 2);
    };
    // The ellipsis is the least that is returned, even when it is wider than the room given.
    if (textW(spec, kEllipsis) > maxWidth)
        return kEllipsis;
    // The full path was too wide, so at least one character goes. Through the loop candidate(lo)
    // fits; k = 0 is the ellipsis alone, which was just measured.
    int lo = 0, hi = juce::jmax(0, n - 1);
    while (lo < hi) {
        // Rounds up, so the loop ends: with lo = 3 and hi = 4 it tries 4, where rounding down
        // would try 3 again and never move on.
        const int mid = (lo + hi + 1) / 2;
        if (textW(spec, candidate(mid)) <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return candidate(lo);
}

// --- construction ----------------------------------------------------------------------------

SettingsPage::CardsCanvas::CardsCanvas(SettingsPage& p) : page(p)
{
    setName("Settings cards");
    setTitle("Settings cards");
}

SettingsPage::SettingsPage(Hooks h) : hooks(std::move(h))
{
    setName("Settings");
    setTitle("Settings");
    setWantsKeyboardFocus(true);
    backPill.onClick = [this] {
        if (hooks.close)
            hooks.close();
    };
    addAndMakeVisible(backPill);
    // The false keeps ownership of the canvas with the page, as it is a member; the destructor
    // detaches it from the viewport.
    viewport.setViewedComponent(&canvas, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(8);
    addAndMakeVisible(viewport);
    // Under the version line, which sits top right on a wide page and in the footer
    // otherwise.
    updateNotice.place = [this](int) {
        return wide ? juce::Rectangle<int>(contentWidth - 360, 46, 360, 16)
                    : juce::Rectangle<int>(24, footerY + 38, 520, 14);
    };
    updateNotice.onClick = [this] {
        if (hooks.openUpdatePage)
            hooks.openUpdatePage();
    };
    addChildComponent(updateNotice);
    refreshUpdateText();
    // Has to come before buildRows(), which looks at paramUndo to decide whether a row's handlers
    // record undo. Both hooks are needed, and the destructor removes the listener under the
    // matching condition.
    if (hooks.parameters != nullptr && hooks.undoHost != nullptr) {
        paramUndo = std::make_unique<ParamUndo>(hooks.parameters);
        paramUndo->host = hooks.undoHost;
        hooks.undoHost->history.addChangeListener(this);
    }
    // Controls must exist before syncFromState(), which indexes sectionControls by the table's
    // sizes.
    buildRows();
    syncFromState();
}

SettingsPage::~SettingsPage()
{
    if (paramUndo != nullptr && hooks.undoHost != nullptr)
        hooks.undoHost->history.removeChangeListener(this);
    // The controls hang on the canvas as children, so they are destroyed here while the canvas
    // still exists, and the canvas is detached after them.
    locationButtons.clear();
    sectionControls.clear();
    viewport.setViewedComponent(nullptr, false);
}

void SettingsPage::refreshUpdateText()
{
    updateNotice.setText(hooks.updateText ? hooks.updateText() : juce::String());
}

// The user's settings come first, then the common ones, then the plain store from the hooks. The
// result may be null, so callers test it before they read or write.
juce::PropertySet* SettingsPage::store() const
{
    if (hooks.appSettings != nullptr) {
        if (auto* user = hooks.appSettings->getUserSettings())
            return user;
        return hooks.appSettings->getCommonSettings(false);
    }
    return hooks.store;
}

void SettingsPage::saveStore()
{
    if (hooks.appSettings != nullptr) {
        if (auto* user = hooks.appSettings->getUserSettings())
            user->saveIfNeeded();
    } else if (auto* file = dynamic_cast<juce::PropertiesFile*>(hooks.store)) {
        // A plain PropertySet has no file behind it, so the cast decides whether there is
        // something to write.
        file->saveIfNeeded();
    }
}

bool SettingsPage::trimOnImport() const { return hooks.autoTrim.onImport ? hooks.autoTrim.onImport() : ownTrimOnImport; }
int SettingsPage::trimStart() const { return hooks.autoTrim.startDb ? hooks.autoTrim.startDb() : ownStartDb; }
int SettingsPage::trimEnd() const { return hooks.autoTrim.endDb ? hooks.autoTrim.endDb() : ownEndDb; }

// Keeps the page's own copies up to date even when a hook takes the values, since trimStart() and
// trimEnd() fall back to those copies. The two thresholds travel together, so a caller changing
// one passes the other's current value.
void SettingsPage::setThresholds(int start, int end)
{
    ownStartDb = start;
    ownEndDb = end;
    if (hooks.autoTrim.setThresholds)
        hooks.autoTrim.setThresholds(start, end);
}

// Finds controls by walking the table and using the same indices in sectionControls. Gives null
// for an unknown id or before the rows are built.
SettingsPage::RowControls* SettingsPage::controlsFor(SettingId id)
{
    const auto& table = sections();
    for (size_t s = 0; s < table.size() && s < sectionControls.size(); ++s)
        for (size_t r = 0; r < table[s].rows.size(); ++r)
            if (table[s].rows[r].id == id)
                return &sectionControls[s].rows[r];
    return nullptr;
}

void SettingsPage::buildRows()
{
    const auto& table = sections();
    // The vectors get their final sizes before wiring, because wireSlider() keeps a pointer to a
    // RowControls in its drag handlers. Growing them later would leave those pointers dangling.
    sectionControls.resize(table.size());
    const auto engine = hooks.readEngineSettings ? std::optional(hooks.readEngineSettings()) : std::nullopt;
    for (size_t s = 0; s < table.size(); ++s) {
        sectionControls[s].rows.resize(table[s].rows.size());
        for (size_t r = 0; r < table[s].rows.size(); ++r) {
            const auto& row = table[s].rows[r];
            auto& rc = sectionControls[s].rows[r];
            switch (row.kind) {
                case Kind::Choice: {
                    rc.chip = std::make_unique<widgets::K6DropChip>(row.label);
                    int id = 1;
                    for (const auto& item : row.choices)
                        if (item.isNotEmpty())
                            rc.chip->addItem(item, id++);
                    rc.chip->setSelectedItemIndex(currentChoiceIndex(row), juce::dontSendNotification);
                    rc.chip->setTooltip(row.help);
                    wireChoice(row, *rc.chip);
                    const juce::String param = undoParameter(row.id);
                    if (paramUndo != nullptr && param.isNotEmpty()) {
                        auto wrapped = std::move(rc.chip->onChange);
                        // Wraps the handler so that the change falls between setParameters, which
                        // names what to record, and commit. Wiring must therefore have set
                        // onChange before this point.
                        rc.chip->onChange = [this, param, wrapped, label = row.label] {
                            paramUndo->setParameters(juce::StringArray{param});
                            if (wrapped)
                                wrapped();
                            paramUndo->commit(label, false);
                        };
                    }
                    canvas.addAndMakeVisible(*rc.chip);
                    break;
                }
                case Kind::Slider: {
                    rc.slider = std::make_unique<widgets::K6HSlider>(row.label, widgets::K6HSlider::Fill::gradient);
                    auto& sl = *rc.slider;
                    sl.setName(row.label);
                    sl.setTitle(row.label);
                    // The range is set before the value, because a JUCE slider limits values to
                    // its current range. The interval of 0 makes the slider continuous.
                    sl.setRange(row.minimum, row.maximum, 0.0);
                    sl.setValue(engine ? sliderValueFor(row.id, *engine) : row.defaultValue,
                                juce::dontSendNotification);
                    sl.setDoubleClickReturnValue(true, row.defaultValue);
                    sl.setTooltip(row.help);
                    sl.laneIndex = table[s].accent;
                    sl.unit = row.unit;
                    sl.valueFormatter = [](double v) { return juce::String(v, 2); };
                    wireSlider(row, sl, rc);
                    rc.hotspot = std::make_unique<widgets::ValueTextHotspot>();
                    rc.hotspot->setTooltip("Double-click to type a value");
                    // The hotspot lies over the painted value text and opens text entry on this
                    // slider. Both belong to the same RowControls.
                    auto* target = rc.slider.get();
                    rc.hotspot->bind(target, row.label, [target] { widgets::openSliderValueEntry(*target); });
                    canvas.addAndMakeVisible(sl);
                    canvas.addAndMakeVisible(*rc.hotspot);
                    break;
                }
                case Kind::Indicator: break;
                case Kind::Locations: {
                    rc.button = std::make_unique<widgets::K6Button>(row.choices[0]);
                    rc.button->setTitle("Add a sample library location");
                    rc.button->onClick = [this] {
                        if (hooks.addLibraryLocation)
                            hooks.addLibraryLocation();
                        canvas.repaint();
                    };
                    rc.button->setEnabled(static_cast<bool>(hooks.addLibraryLocation));
                    canvas.addAndMakeVisible(*rc.button);
                    if (hooks.libraryLocations)
                        locationsView = hooks.libraryLocations();
                    // Needs locationsView to be read first, since it makes one set of buttons per
                    // location in it.
                    rebuildLocationButtons();
                    break;
                }
            }
        }
    }
    // Runs after the loop because it looks up the chips of rows 18 and 19, which must exist by
    // then.
    updateTrimRowsEnabled();
}

// Connects a choice row to where its value lives: some ids write the property store, some the
// engine settings, others a hook. The index order here must match the items in sections() and the
// reading side in currentChoiceIndex().
void SettingsPage::wireChoice(const SettingsRow& row, widgets::K6DropChip& chip)
{
    auto* c = &chip;
    switch (row.id) {
        case 1:
            chip.onChange = [this, c] { widgets::applyKnobModeChoice(c->getSelectedItemIndex() != 0, store()); };
            break;
        case 2:
            chip.onChange = [this, c] {
                if (auto* st = store())
                    st->setValue("ui.previewHits", c->getSelectedItemIndex() == 1);
            };
            break;
        case 5:
            chip.onChange = [this, c] {
                if (hooks.setHandSwitching)
                    hooks.setHandSwitching(c->getSelectedItemIndex() == 1);
            };
            // Without both the reading and the writing hook the chip is shown but cannot be used.
            chip.setEnabled(hooks.handSwitching && hooks.setHandSwitching);
            break;
        case 11:
        case 12:
        case 14:
        case 16:
            chip.onChange = [this, c, id = row.id] {
                if (!hooks.readEngineSettings || !hooks.applyEngineSettings)
                    return;
                // Reads the current settings anew for the change, so fields altered elsewhere
                // since the page opened are kept when the whole struct is applied. An index of -1,
                // no selection, is limited to 0.
                auto s = hooks.readEngineSettings();
                const int i = c->getSelectedItemIndex();
                if (id == 11)
                    s.duckMode = juce::jlimit(0, 2, i);
                else if (id == 12)
                    s.duckGroup = juce::jlimit(0, 3, i);
                else if (id == 14)
                    s.bleedMode = juce::jlimit(0, 2, i);
                else
                    s.resamplerQuality = i > 0 ? 1 : 0;
                hooks.applyEngineSettings(s);
                if (hooks.engineSettingsChanged)
                    hooks.engineSettingsChanged();
            };
            break;
        case 17:
            chip.onChange = [this, c] {
                const bool on = c->getSelectedItemIndex() == 1;
                // The store has to be written before updateTrimRowsEnabled() below, which reads
                // the switch back from the store when there is one.
                if (auto* st = store()) {
                    st->setValue("ui.library.autoTrimOnImport", on);
                    saveStore();
                }
                ownTrimOnImport = on;
                if (hooks.autoTrim.setOnImport)
                    hooks.autoTrim.setOnImport(on);
                updateTrimRowsEnabled();
            };
            break;
        case 18:
        case 19:
            // The first value must equal the one given to thresholdTexts() for that row. Index 6
            // of the start row is -24 - 36 = -60 dB; index 5 of the end row is -90 dB.
            chip.onChange = [this, c, id = row.id, first = row.id == 18 ? -24 : -60, count = row.choices.size()] {
                const int i = juce::jlimit(0, count - 1, c->getSelectedItemIndex());
                const int db = first - 6 * i;
                if (auto* st = store()) {
                    st->setValue(id == 18 ? "ui.library.autoTrimStartDb" : "ui.library.autoTrimEndDb", db);
                    saveStore();
                }
                if (id == 18)
                    setThresholds(db, trimEnd());
                else
                    setThresholds(trimStart(), db);
            };
            break;
        default: break;
    }
}

void SettingsPage::wireSlider(const SettingsRow& row, widgets::K6HSlider& sl, RowControls& controls)
{
    auto* s = &sl;
    // Applies each value as it changes, also in the middle of a drag, so the engine follows the
    // slider. The read before the write keeps the other settings.
    sl.onValueChange = [this, s, id = row.id, def = row.defaultValue] {
        if (hooks.readEngineSettings && hooks.applyEngineSettings) {
            auto settings = hooks.readEngineSettings();
            storeSliderValue(id, static_cast<float>(s->getValue()), def, settings);
            hooks.applyEngineSettings(settings);
            if (hooks.engineSettingsChanged)
                hooks.engineSettingsChanged();
        }
        // The number beside the slider is painted by the canvas, so it would stay old without
        // this.
        canvas.repaint();
    };
    const juce::String param = undoParameter(row.id);
    if (paramUndo == nullptr || param.isEmpty())
        return;
    auto* rc = &controls;
    // A drag becomes one undo step: the parameter is named at its start and committed at its end.
    // The dragging flag stops syncFromState() from moving the slider under the mouse in between.
    sl.onDragStart = [this, rc, param] {
        rc->dragging = true;
        paramUndo->setParameters(juce::StringArray{param});
    };
    sl.onDragEnd = [this, rc, label = row.label] {
        rc->dragging = false;
        paramUndo->commit(label, false);
    };
}

// The reading side of wireChoice(). With a store, the stored value wins over the hooks for the
// trim rows; without one, hooks or the page's own copies are used.
int SettingsPage::currentChoiceIndex(const SettingsRow& row) const
{
    auto* st = store();
    switch (row.id) {
        // Knob mode 1 is the first item, CIRCULAR; other modes select LINEAR.
        case 1: return (st != nullptr ? widgets::knobModeSetting(st) : widgets::K6Knob::knobMode()) == 1 ? 0 : 1;
        case 2: return st == nullptr || st->getBoolValue("ui.previewHits", true) ? 1 : 0;
        case 5: return !hooks.handSwitching || hooks.handSwitching() ? 1 : 0;
        case 11:
        case 12:
        case 14:
        case 16: {
            if (!hooks.readEngineSettings)
                return 0;
            const auto s = hooks.readEngineSettings();
            if (row.id == 11)
                return juce::jlimit(0, 2, s.duckMode);
            if (row.id == 12)
                return juce::jlimit(0, row.choices.size() - 1, s.duckGroup);
            if (row.id == 14)
                return juce::jlimit(0, 2, s.bleedMode);
            return s.resamplerQuality > 0 ? 1 : 0;
        }
        case 17: return (st != nullptr ? st->getBoolValue("ui.library.autoTrimOnImport", true) : trimOnImport()) ? 1 : 0;
        case 18:
            // The stored value may lie off the 6 dB grid, so it is snapped to the nearest item for
            // display and not written back. The fallback -60 gives index 6, and -90 in the end row
            // gives index 5.
            return snapThresholdIndex(st != nullptr ? st->getIntValue("ui.library.autoTrimStartDb", -60) : trimStart(),
                                      -24, row.choices.size());
        case 19:
            return snapThresholdIndex(st != nullptr ? st->getIntValue("ui.library.autoTrimEndDb", -90) : trimEnd(), -60,
                                      row.choices.size());
        default: return row.defaultIndex;
    }
}

// The two threshold chips are usable while auto-trim on import is on. The state is taken from
// currentChoiceIndex(), so the result is the same at start-up and after a click.
void SettingsPage::updateTrimRowsEnabled()
{
    const SettingsRow* trimRow = nullptr;
    for (const auto& s : sections())
        for (const auto& r : s.rows)
            if (r.id == 17)
                trimRow = &r;
    const bool on = trimRow != nullptr && currentChoiceIndex(*trimRow) == 1;
    for (SettingId id : {18, 19})
        if (auto* rc = controlsFor(id); rc != nullptr && rc->chip != nullptr)
            rc->chip->setEnabled(on);
}

// Brings the controls in line with the store, the engine and the library. Values are set without
// notification; otherwise showing a value would run its handler and write it back.
void SettingsPage::syncFromState()
{
    const auto& table = sections();
    const auto engine = hooks.readEngineSettings ? std::optional(hooks.readEngineSettings()) : std::nullopt;
    for (size_t s = 0; s < table.size(); ++s)
        for (size_t r = 0; r < table[s].rows.size(); ++r) {
            const auto& row = table[s].rows[r];
            auto& rc = sectionControls[s].rows[r];
            if (rc.chip != nullptr)
                rc.chip->setSelectedItemIndex(currentChoiceIndex(row), juce::dontSendNotification);
            if (rc.slider != nullptr && !rc.dragging)
                rc.slider->setValue(engine ? sliderValueFor(row.id, *engine) : row.defaultValue,
                                    juce::dontSendNotification);
        }
    updateTrimRowsEnabled();
    if (hooks.libraryLocations) {
        auto view = hooks.libraryLocations();
        if (!(view == locationsView))
            locationsView = std::move(view);
        bool stillThere = false;
        // A pending removal is dropped once its location has left the list or become permanent, so
        // the question does not linger for a row that is gone.
        for (const auto& l : locationsView.locations)
            stillThere = stillThere || (!l.permanent && l.path == pendingRemove);
        if (!stillThere)
            pendingRemove.clear();
        rebuildLocationButtons();
        // The new buttons have no bounds until resized() runs. Before the page has a size this is
        // skipped, and the first real layout places them.
        if (getWidth() > 0)
            resized();
        canvas.repaint();
    }
    if (hooks.duckingReceiving) {
        const bool r = hooks.duckingReceiving();
        if (r != receiving) {
            receiving = r;
            canvas.repaint();
        }
    }
}

void SettingsPage::refresh()
{
    syncFromState();
    canvas.repaint();
}

// --- locations -------------------------------------------------------------------------------

void SettingsPage::rebuildLocationButtons()
{
    // The old buttons are taken off the canvas before they are destroyed, then made again from
    // locationsView and pendingRemove.
    for (auto& b : locationButtons)
        for (auto* p : {b.relink.get(), b.remove.get(), b.confirm.get(), b.cancel.get()})
            if (p != nullptr)
                canvas.removeChildComponent(p);
    locationButtons.clear();
    juce::WeakReference<SettingsPage> weak(this);
    // A rebuild destroys the button whose click asked for it, so it is posted to run after the
    // click handler has returned. The weak reference covers a page closed in the meantime.
    auto later = [weak] {
        juce::MessageManager::callAsync([weak] {
            if (auto* page = weak.get())
                page->refreshLocations();
        });
    };
    auto make = [this](std::unique_ptr<widgets::K6Button>& out, const juce::String& word, const juce::String& longer,
                       int style) {
        out = std::make_unique<widgets::K6Button>(word, style);
        out->setName(longer);
        out->setTitle(longer);
        canvas.addAndMakeVisible(*out);
    };
    for (const auto& l : locationsView.locations) {
        LocationButtons b;
        const juce::String path = l.path;
        // A row is either normal, with RELINK if missing and REMOVE unless permanent, or it asks
        // for confirmation. A permanent location never reaches the question.
        if (l.permanent || l.path != pendingRemove) {
            if (l.missing) {
                make(b.relink, "RELINK", "Relink " + l.name, widgets::K6Button::Outline);
                b.relink->setEnabled(static_cast<bool>(hooks.relinkLibraryLocation));
                b.relink->onClick = [this, path] {
                    if (hooks.relinkLibraryLocation)
                        hooks.relinkLibraryLocation(path);
                };
            }
            if (!l.permanent) {
                make(b.remove, "REMOVE", "Remove " + l.name, widgets::K6Button::Outline);
                b.remove->setEnabled(static_cast<bool>(hooks.removeLibraryLocation));
                // The first click removes nothing; it marks the path and rebuilds the row with the
                // question. The removal hook runs from the confirm button.
                b.remove->onClick = [this, path, later] {
                    pendingRemove = path;
                    later();
                };
            }
        } else {
            make(b.confirm, "REMOVE", "Confirm removing " + l.name, widgets::K6Button::Primary);
            b.confirm->onClick = [this, path, later] {
                pendingRemove.clear();
                if (hooks.removeLibraryLocation)
                    hooks.removeLibraryLocation(path);
                later();
            };
            make(b.cancel, "CANCEL", "Keep " + l.name, widgets::K6Button::Outline);
            b.cancel->onClick = [this, later] {
                pendingRemove.clear();
                later();
            };
        }
        // Pushed even when the location has no buttons, so that index i means the same location
        // here and in resized().
        locationButtons.push_back(std::move(b));
    }
}

// Reads the locations again, then rebuilds, lays out and repaints in that order, as the layout
// indexes the buttons by location.
void SettingsPage::refreshLocations()
{
    if (hooks.libraryLocations)
        locationsView = hooks.libraryLocations();
    rebuildLocationButtons();
    if (getWidth() > 0)
        resized();
    canvas.repaint();
}

// --- layout ----------------------------------------------------------------------------------

int SettingsPage::rowHeight(const SettingsRow& row) const
{
    if (row.kind != Kind::Locations)
        return 54;
    const int n = static_cast<int>(locationsView.locations.size());
    // Two locations without a note give 92 + 104 - 26 = 170, with a note 196. The 26 px are the
    // strip below the list where paintRow() draws the note.
    return 92 + 52 * n - (locationsView.note.isEmpty() ? 26 : 0);
}

void SettingsPage::resized()
{
    const int width = getWidth(), height = getHeight();
    backPill.setBounds(24, 16, 92, 34);
    wide = width > 1899;
    // Below 1900 px the content keeps a fixed width of 1456 and two columns.
    contentWidth = width < 1900 ? 1456 : width - 24;
    if (wide) {
        // A page 1900 px wide has 1876 for content: 1872 / 580 gives 3 columns of (1876 - 60 - 4)
        // / 3 = 604, and the last one ends at 1876. Five columns need a content width of 2904.
        columns = contentWidth < 1164 ? 2 : juce::jmin(5, (contentWidth - 4) / 580);
        columns = juce::jmax(1, columns);
        columnWidth = (contentWidth - 20 * columns - 4) / columns;
    } else {
        columns = 2;
        columnWidth = (contentWidth - 44) / 2;
    }
    // Holds the next free y for each column; cards are stacked by raising it.
    std::vector<int> running(static_cast<size_t>(columns), 8);
    const auto& table = sections();
    sectionColumns.assign(table.size(), 0);
    // The location vectors are filled again below, one entry per location, and painting reads them
    // by a common index.
    listBox = {};
    locationRows.clear();
    statusRects.clear();
    pathRights.clear();
    fittedPaths.clear();
    int contentBottom = 0;
    // Column per section position: the fourth section goes under the second, in column 1.
    // Reordering the table changes what these numbers refer to.
    static const int fiveColumns[] = {0, 1, 2, 1, 3, 4};
    for (size_t s = 0; s < table.size(); ++s) {
        // A narrow page uses the table's column. A wide one with fewer than five columns takes the
        // shortest so far, the leftmost on a tie, so the first sections fill the columns from left
        // to right.
        int col = 0;
        if (!wide)
            col = juce::jlimit(0, columns - 1, table[s].column);
        else if (columns == 5 && s < 6)
            col = fiveColumns[s];
        else
            col = static_cast<int>(std::min_element(running.begin(), running.end()) - running.begin());
        sectionColumns[s] = col;
        const int x = 24 + col * (columnWidth + 20);
        const int m = x + columnWidth;
        const int top = running[static_cast<size_t>(col)];
        int y = top + 50;
        for (size_t r = 0; r < table[s].rows.size(); ++r) {
            const auto& row = table[s].rows[r];
            auto& rc = sectionControls[s].rows[r];
            switch (row.kind) {
                case Kind::Choice:
                    rc.chip->setBounds(m - 176, y + 12, 160, 30);
                    rc.controlX = m - 176;
                    break;
                case Kind::Slider:
                    rc.slider->setBounds(m - 316, y + 12, 220, 30);
                    // Covers exactly the 72 px in which paintRow() draws the value, ending at
                    // valueRight.
                    rc.hotspot->setBounds(m - 88, y + 12, 72, 30);
                    rc.controlX = m - 316;
                    rc.valueRight = m - 16;
                    break;
                case Kind::Indicator: rc.controlX = m - 126; break;
                case Kind::Locations: {
                    const int w = rc.button->idealWidth();
                    rc.button->setBounds(m - 16 - w, y + 1, w, 30);
                    rc.controlX = m - 16 - w;
                    const int count = static_cast<int>(locationsView.locations.size());
                    listBox = {x + 16, y + 56, columnWidth - 32, 52 * count + 2};
                    for (int i = 0; i < count; ++i) {
                        const juce::Rectangle<int> rowRect(x + 16, y + 57 + 52 * i, columnWidth - 32, 52);
                        locationRows.push_back(rowRect);
                        // Right edge still free in this row; it moves left past each button and an
                        // 8 px gap. RELINK or the confirming REMOVE is thus placed furthest right.
                        int R = m - 28;
                        if (static_cast<size_t>(i) < locationButtons.size()) {
                            auto& b = locationButtons[static_cast<size_t>(i)];
                            for (auto* btn : {b.relink.get(), b.remove.get(), b.confirm.get(), b.cancel.get()}) {
                                if (btn == nullptr)
                                    continue;
                                const int bw = static_cast<int>(
                                    std::ceil(textW({13.0f, 700, 1.5f}, btn->getButtonText()) + 2 * 14));
                                btn->setBounds(R - bw, rowRect.getY() + 11, bw, 30);
                                R -= bw + 8;
                            }
                        }
                        const auto& l = locationsView.locations[static_cast<size_t>(i)];
                        if (l.permanent || l.path != pendingRemove) {
                            // The status text takes at most half of the room left, so a long one
                            // cannot push out the name and path.
                            const int sw = juce::jmin(static_cast<int>(std::ceil(textW({14.0f, 400}, l.status))) + 2,
                                                      (R - rowRect.getX() - 12) / 2);
                            statusRects.push_back({R - sw, rowRect.getY(), sw, 52});
                            pathRights.push_back(R - sw - 16);
                        } else {
                            // An empty rectangle keeps the vectors in step for a row that is
                            // asking for confirmation.
                            statusRects.push_back({});
                            pathRights.push_back(R - 4);
                        }
                        const int pathW = juce::jmax(0, pathRights.back() - (rowRect.getX() + 12));
                        // Measured once per layout, so that painting need not search for the
                        // fitting length again.
                        fittedPaths.push_back(fittedPath(l.path, static_cast<float>(pathW)));
                    }
                    break;
                }
            }
            y += rowHeight(row);
        }
        // The card ends 12 px below its last row and the next starts at y + 32, which leaves a gap
        // of 20 px.
        sectionControls[s].card = {x, top, columnWidth, y - top + 12};
        running[static_cast<size_t>(col)] = y + 32;
        contentBottom = juce::jmax(contentBottom, sectionControls[s].card.getBottom() + 6);
    }
    footerY = wide ? height : height - 54;
    // At a height of 900 on a narrow page the footer starts at 846 and the viewport is 766 high,
    // ending at 840. Very low pages still get 40 px.
    const int h = footerY < 121 ? 40 : footerY - 80;
    viewport.setBounds(0, 74, width, h);
    // At least as high as the viewport, so the canvas fills it when the cards are short.
    canvas.setSize(width, juce::jmax(h, contentBottom));
}

// --- painting --------------------------------------------------------------------------------

void SettingsPage::paint(juce::Graphics& g)
{
    g.setColour(settingsColour(textBright));
    g.setFont(widgets::makeFont({20.0f, 800, 3.0f}));
    g.drawText("SETTINGS", 136, 16, 420, 34, juce::Justification::centredLeft, false);
    g.setColour(settingsColour(borderSoft));
    g.fillRect(22, 66, contentWidth - 20, 1);
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    if (wide) {
        g.setColour(settingsColour(text));
        g.drawText(versionLine(), contentWidth - 360, 16, 360, 34, juce::Justification::centredRight, false);
    } else {
        g.setColour(settingsColour(borderSoft));
        g.fillRect(22, footerY, 1436, 1);
        g.setColour(settingsColour(text));
        g.drawText(versionLine(), 24, footerY + 12, 520, 30, juce::Justification::centredLeft, false);
    }
}

void SettingsPage::CardsCanvas::paint(juce::Graphics& g)
{
    // Text layout, glyphs and the shadow's gradient rings cost most of a frame; a card
    // whose inputs held since the last paint is blended from its pixels instead.
    const int scale = widgets::imageCacheScale(g);
    const auto& table = sections();
    for (size_t s = 0; s < table.size() && s < page.sectionControls.size(); ++s) {
        auto& sc = page.sectionControls[s];
        const auto card = sc.card;
        if (card.isEmpty())
            continue;
        // The shadow's rings reach 6 px beyond the card.
        const auto area = card.expanded(kCardMargin);
        if (scale > 0) {
            if (!g.clipRegionIntersects(area))
                continue;  // scrolled out of the viewport: nothing of it reaches the pixels
            page.writeCardKey(s, sc.key);
        }
        const juce::Graphics::ScopedSaveState save(g);
        // The cached image has its own origin at the card's corner. The callback shifts back by
        // the same amount, so paintCard() works in canvas coordinates in both cases.
        g.setOrigin(area.getPosition());
        // The small dots stay out of the image: JUCE flattens a 7 px ellipse differently
        // at another place on the device, so they are drawn where they land.
        const bool cached = sc.look->paint(g, sc.key, area.getWidth(), area.getHeight(), scale,
                                           [this, s, area](juce::Graphics& look) {
                                               look.setOrigin(-area.getPosition());
                                               page.paintCard(look, s, false);
                                           });
        g.setOrigin(-area.getPosition());
        // The image leaves out the dots, so they are added on top of it. When no image was used,
        // the whole card is drawn directly, with its dots.
        if (cached)
            page.paintCardDots(g, s);
        else
            page.paintCard(g, s, true);
    }
}

// Must contain whatever changeable input paintCard() draws from; an input left out would keep old
// pixels on screen. Titles, labels and help come from the constant table and need no place in it.
void SettingsPage::writeCardKey(size_t s, widgets::CacheKey& key) const
{
    const auto& section = sections()[s];
    const auto& sc = sectionControls[s];
    auto addRect = [&key](juce::Rectangle<int> r) { key.add(r.getX()).add(r.getY()).add(r.getWidth()).add(r.getHeight()); };
    key.clear();
    key.add(widgets::themeGeneration()).add(static_cast<int>(Theme::get().radiusCard))
        .add(static_cast<int>(Theme::get().radiusControl));
    addRect(sc.card);
    for (size_t r = 0; r < section.rows.size() && r < sc.rows.size(); ++r) {
        const auto& row = section.rows[r];
        const auto& rc = sc.rows[r];
        key.add(rc.controlX).add(rc.valueRight).add(rowHeight(row));
        // Uses the shown text, not the raw value, so a move from 34.01 to 34.04, both 34.0, keeps
        // the image.
        if (row.kind == Kind::Slider && rc.slider != nullptr)
            key.add(valueText(row, rc.slider->getValue()));
        // Needed although the dots are drawn separately, because the indicator's text changes
        // colour as well.
        if (row.kind == Kind::Indicator)
            key.add(receiving);
        if (row.kind != Kind::Locations)
            continue;
        addRect(listBox);
        key.add(locationsView.note).add(static_cast<int>(locationsView.locations.size()));
        for (size_t i = 0; i < locationsView.locations.size(); ++i) {
            const auto& l = locationsView.locations[i];
            key.add(l.name).add(l.status).add(l.missing).add(l.permanent || l.path != pendingRemove);
            key.add(i < fittedPaths.size() ? fittedPaths[i] : l.path);
            if (i < locationRows.size()) {
                addRect(locationRows[i]);
                key.add(pathRights[i]);
                addRect(statusRects[i]);
            }
        }
    }
}

// Finds the dot by the same walk as paintCard(): 50 px of header, then the row heights. The offset
// of 23.5 and the size of 7 centre it in a 54 px row and must match paintRow(), or the dot would
// jump between cached and direct painting.
void SettingsPage::paintCardDots(juce::Graphics& g, size_t s) const
{
    const auto& table = sections();
    for (size_t r = 0; r < table[s].rows.size(); ++r) {
        const auto& row = table[s].rows[r];
        if (row.kind != Kind::Indicator)
            continue;
        const auto card = sectionControls[s].card;
        int y = card.getY() + 50;
        for (size_t k = 0; k < r; ++k)
            y += rowHeight(table[s].rows[k]);
        g.setColour(settingsColour(row.id == 15 && receiving ? good : border));
        g.fillEllipse(static_cast<float>(sectionControls[s].rows[r].controlX), static_cast<float>(y) + 23.5f, 7.0f,
                      7.0f);
    }
}

// Draws one card in canvas coordinates from the layout made by resized(). With dots false the
// result can be kept as an image.
void SettingsPage::paintCard(juce::Graphics& g, size_t s, bool dots) const
{
    const auto& table = sections();
    const float corner = static_cast<float>(Theme::get().radiusCard);
    const auto card = sectionControls[s].card;
    const juce::Colour accentColour = sectionAccent(table[s].accent);
    widgets::paintSoftShadow(g, card.toFloat(), corner);
    widgets::paintRoundedBox(g, bgPanel, border, card.toFloat(), corner);
    g.setColour(accentColour);
    g.setFont(widgets::makeFont({14.0f, 700, 2.6f}));
    g.drawText(table[s].title, card.getX() + 16, card.getY() + 9, card.getWidth() - 32, 25,
               juce::Justification::centredLeft, false);
    g.setColour(accentColour.withAlpha(static_cast<juce::uint8>(0xA6)));
    g.fillRect(static_cast<float>(card.getX() + 12), static_cast<float>(card.getY()) + 40.75f,
               static_cast<float>(card.getWidth() - 24), 2.5f);
    int y = card.getY() + 50;
    for (size_t r = 0; r < table[s].rows.size(); ++r) {
        paintRow(g, table[s].rows[r], sectionControls[s].rows[r], card, y, dots);
        y += rowHeight(table[s].rows[r]);
    }
}

void SettingsPage::paintRow(juce::Graphics& g, const SettingsRow& row, const RowControls& rc,
                            juce::Rectangle<int> card, int y, bool dots) const
{
    const int x = card.getX(), w = card.getWidth();
    const int C = rc.controlX;
    // Labels and help end 12 px before the row's control.
    const int labelW = C - 12 - (x + 16);
    auto drawLabel = [&](int labelY) {
        g.setColour(settingsColour(textBright));
        g.setFont(widgets::makeFont({15.0f, 400, 0.0f}));
        g.drawText(row.label, x + 16, labelY, labelW, 20, juce::Justification::centredLeft, false);
    };
    switch (row.kind) {
        case Kind::Choice:
        case Kind::Slider:
        case Kind::Indicator:
            // A row without help centres its 20 px label in the 54 px height, 17 px from the top;
            // with help the label moves up to make room for the second line.
            drawLabel(row.help.isEmpty() && row.kind != Kind::Indicator ? y + 17 : y + 7);
            if (row.help.isNotEmpty()) {
                g.setColour(settingsColour(textMuted));
                g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
                g.drawText(row.help, x + 16, y + 29, labelW, 17, juce::Justification::centredLeft, false);
            }
            if (row.kind == Kind::Slider && rc.slider != nullptr) {
                g.setColour(settingsColour(text));
                g.setFont(widgets::makeFont({14.0f, 700, 0.0f}));
                g.drawText(valueText(row, rc.slider->getValue()), rc.valueRight - 72, y + 12, 72, 30,
                           juce::Justification::centredRight, false);
            }
            if (row.kind == Kind::Indicator) {
                const bool lit = row.id == 15 && receiving;
                if (dots) {
                    g.setColour(settingsColour(lit ? good : border));
                    g.fillEllipse(static_cast<float>(C), static_cast<float>(y) + 23.5f, 7.0f, 7.0f);
                }
                // The text starts 14 px after the dot's left edge, or less if the card ends
                // sooner.
                const int tx = C + juce::jmin(14, x + w - 16 - C);
                g.setColour(settingsColour(lit ? textBright : text));
                g.setFont(widgets::makeFont({10.5f, 800, 1.5f}));
                g.drawText(row.choices[0], tx, y, juce::jmax(0, x + w - 16 - tx), 54, juce::Justification::centredLeft,
                           false);
            }
            return;
        case Kind::Locations: break;
    }
    drawLabel(y + 6);
    g.setColour(settingsColour(textMuted));
    g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
    g.drawText(row.help, x + 16, y + 34, w - 32, 17, juce::Justification::centredLeft, false);
    const auto& locs = locationsView.locations;
    if (!locs.empty() && !listBox.isEmpty()) {
        const auto box = listBox.toFloat();
        g.setColour(settingsColour(bgInset));
        g.fillRoundedRectangle(box, static_cast<float>(Theme::get().radiusControl));
        g.setColour(settingsColour(borderSoft));
        g.drawRoundedRectangle(box.reduced(0.5f), static_cast<float>(Theme::get().radiusControl), 1.0f);
    }
    for (size_t i = 0; i < locs.size() && i < locationRows.size(); ++i) {
        const auto& l = locs[i];
        const auto rr = locationRows[i];
        const int lx = rr.getX(), t = rr.getY(), p = pathRights[i];
        // Never negative, even when the buttons and the status use up the whole row.
        const int tw = juce::jmax(0, p - (lx + 12));
        if (i > 0) {
            g.setColour(settingsColour(borderSoft));
            g.fillRect(lx + 12, t, rr.getWidth() - 24, 1);
        }
        g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
        if (l.permanent || l.path != pendingRemove) {
            g.setColour(settingsColour(l.missing ? text : textBright));
            g.drawText(l.name, lx + 12, t + 7, tw, 18, juce::Justification::centredLeft, true);
            g.setColour(settingsColour(textMuted));
            g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
            // The path fitted during layout is used if there is one; otherwise it is fitted on the
            // spot.
            g.drawText(i < fittedPaths.size() ? fittedPaths[i] : fittedPath(l.path, static_cast<float>(tw)), lx + 12, t + 27, tw, 17,
                       juce::Justification::centredLeft, false);
            g.setColour(settingsColour(l.missing ? warn : text));
            g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
            g.drawText(l.status, statusRects[i], juce::Justification::centredRight, true);
        } else {
            g.setColour(settingsColour(textBright));
            g.drawText("Remove " + l.name + " from your sample library?", lx + 12, t + 7, tw, 18,
                       juce::Justification::centredLeft, true);
            g.setColour(settingsColour(textMuted));
            g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
            g.drawText("Its files stay where they are.", lx + 12, t + 27, tw, 17, juce::Justification::centredLeft,
                       false);
        }
    }
    if (locationsView.note.isNotEmpty()) {
        g.setColour(settingsColour(warn));
        g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
        g.drawText(locationsView.note, x + 16, listBox.getBottom() + 6, w - 32, 18, juce::Justification::centredLeft,
                   true);
    }
}

bool SettingsPage::keyPressed(const juce::KeyPress& key)
{
    // Without a close hook, Escape is reported as unused and can go on to a parent.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown() && hooks.close) {
        hooks.close();
        return true;
    }
    return false;
}

void SettingsPage::visibilityChanged()
{
    // Focus is taken when the page becomes visible by either route, here or through its parent, so
    // that Escape reaches keyPressed().
    if (isShowing())
        grabKeyboardFocus();
}

void SettingsPage::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

std::unique_ptr<juce::AccessibilityHandler> SettingsPage::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::shell
